// The close request and, once confirmed, the return of every loaded disk before the end.
#include <algorithm>
#include <vector>

#include "common/screen.h"
#include "inventory/cells.h"
#include "operations/workflow_support.h"
#include "scsi/bytes.h"
#include "scsi/cdb.h"
#include "scsi/commands.h"
#include "scsi/replies.h"

namespace vintrel::operations {
using namespace inventory;
using namespace detail;

bool ConfirmClose() {
  const std::string question =
      std::string("Closing down this application will remove all mounted disks from") +
      " their respective drives and make their contents unavailable " +
      "to the Operating System. Are you sure you want to continue?";
  return MsgBox(question, kStyleQuestionOkCancel) == kAnswerOk;
}

namespace {

namespace es = scsi::element_status;

// What the close read of the library: each element type on its own, so that the drives are read
// also when the cells are not.
struct CloseRead {
  bool cells = false;
  bool drives = false;
  std::string cellsFailure;  // the read's sentence, a line break and its error text
  std::string drivesFailure;
  scsi::Bytes driveStatus;
  bool DriveFull(int drive) const {
    return scsi::ByteAt(
               driveStatus,
               es::DriveDescriptor(drive, es::DriveDescriptorLength(driveStatus)) + es::kFlags) &
           es::kFull;
  }
};

// Reads the cells and the drives (each retried once after a TEST UNIT READY) into the model:
// rows and panels as the library reports them; with the cells unread, each full drive's home is
// the source the library reports. Nothing is shown.
CloseRead ReadForClose(AppContext& ctx) {
  MainModel& model = ctx.model;
  CloseRead read;
  std::string errorText;
  scsi::Bytes storage;
  read.cells = ReadElementStatusRetried(ctx.aspi, errorText, storage, scsi::kElementTypeStorage);
  if (!read.cells)
    read.cellsFailure = WithError("Command failed to Read Element Status for Cells", errorText);
  errorText.clear();
  read.drives = ReadElementStatusRetried(ctx.aspi, errorText, read.driveStatus,
                                         scsi::kElementTypeDataTransfer);
  if (!read.drives)
    read.drivesFailure = WithError("Command failed to Read Element Status for Drives", errorText);
  if (read.cells) {
    model.List1.Clear();
    AddRows(model.List1, RowsFromStatus(storage));
  }
  if (read.drives && read.cells) {
    FollowDrives(model, read.driveStatus, nullptr);
  } else if (read.drives) {
    for (int n = 1; n <= DrivePanels(); ++n) {
      DrivePanel& panel = model.Drive(n);
      if (!read.DriveFull(n)) {
        panel.ShowEmpty();
        continue;
      }
      const std::size_t d = es::DriveDescriptor(n, es::DriveDescriptorLength(read.driveStatus));
      const int source = scsi::Word16At(read.driveStatus, d + es::kSourceAddress);
      panel.picture = DRV_FULL_UP;
      panel.tag =
          " " + std::to_string(source >= CLN_ELEMENT && source <= IMPX_ELEMENT ? source : 0);
    }
  }
  model.uncertain = !(read.cells && read.drives);
  return read;
}

std::string DiskInDrive(int drive, const Numbering& numbering) {
  return "The disk in " + numbering.Drive(drive);
}

}  // namespace

void ClosingSequence(AppContext& ctx) {
  MainModel& model = ctx.model;
  const Numbering& numbers = ctx.numbering;
  ctx.windows.ShowWaitWindow("Closing down. Please wait...");
  SetPointer(Pointer::Hourglass);

  std::string errorText;
  scsi::jbModeSelect(Ha(), Id(), ctx.aspi, errorText, 0);

  // What the library holds decides, not what the model last knew.
  CloseRead read = ReadForClose(ctx);

  // One line per disk not put home (kept in the order of the drives, then the slot), and the
  // moves whose outcome a read may still settle.
  struct Line {
    int source;  // drive 1 or 2, or IMPX_ELEMENT
    std::string text;
    bool unsure = false;      // a move that failed: the library may have carried it out
    std::string ifDone = {};  // what to say instead when it did; nothing for a disk gone home
  };
  std::vector<Line> lines;
  int16_t lastFreeCell = 0;
  // Each drive on its own: a failed return does not stop the next one. A disk of no known home
  // goes to the first free cell, the next such disk to the one after it.
  for (int n = 1; n <= DrivePanels(); ++n) {
    const DrivePanel& panel = model.Drive(n);
    if (panel.IsEmpty()) continue;
    if (const std::string& holder = model.heldBy.at(static_cast<std::size_t>(n)); !holder.empty()) {
      lines.push_back(
          {n, DiskInDrive(n, numbers) + " stays in the drive, in use by " + holder + "."});
      continue;
    }
    // Another program put it there after this one last moved it: it is that program's to return.
    if (const std::string& putBy = model.loadedBy.at(static_cast<std::size_t>(n)); !putBy.empty()) {
      lines.push_back(
          {n, DiskInDrive(n, numbers) + " stays in the drive: " + putBy + " put it there."});
      continue;
    }
    if (HomeOutOfReach(model, n)) {
      const int home = panel.HomeElement() - ELEMENT_OFFSET;
      lines.push_back({n, "The home " + numbers.Cell(home) + " of the disk in " + numbers.Drive(n) +
                              (model.List1.Reported(home)
                                   ? " is not available; the tray or a magazine may be out."
                                   : " was not reported by the library; the disk stays in its "
                                     "drive.")});
      continue;
    }
    const bool known = panel.HasKnownHome();
    int16_t cell = panel.HomeElement();
    if (!known) {
      cell = read.cells ? FindFreeCell(model.List1, lastFreeCell) : int16_t{0};
      if (cell == 0) {
        lines.push_back({n, DiskInDrive(n, numbers) + " has no known cell and no slot is free."});
        continue;
      }
      lastFreeCell = cell;
    }
    // A mounted disk stays unless the operator agrees and the unmount succeeds.
    const Released released = ReleaseVolume(ctx, n);
    if (!released.MayGo()) {
      if (released.error.empty())
        lines.push_back({n, DiskInDrive(n, numbers) + " stays in the drive, mounted at " +
                                released.mountPoints + "."});
      else
        lines.push_back({n, DiskInDrive(n, numbers) +
                                " could not be unmounted and stays in the drive, mounted at " +
                                released.mountPoints + "." + kCrLf + released.error});
      continue;
    }
    std::string moveError;
    const std::string moved = known ? std::string()
                                    : DiskInDrive(n, numbers) +
                                          " had no known cell and was moved to " +
                                          numbers.Cell(cell - ELEMENT_OFFSET, "slot") + ".";
    if (!scsi::jbMoveMedium(Ha(), Id(), ctx.aspi, moveError, static_cast<int16_t>(n), cell))
      lines.push_back({n,
                       DiskInDrive(n, numbers) + " could not be returned to " +
                           numbers.Cell(cell - ELEMENT_OFFSET) + "." + kCrLf + moveError,
                       true, moved});
    else if (!known)
      lines.push_back({n, moved});
  }

  // The slot out with the tray: whatever it holds stays there, and the box says so.
  if (read.cells && model.List1.HasRow(kImpxCell) &&
      model.List1.ItemData(kImpxCell) == kItemNotAvailable)
    lines.push_back({IMPX_ELEMENT,
                     "The import/export slot is not available; the tray may be out, and a disk "
                     "in the slot stays there."});
  // A disk in the import/export slot goes to the cell it came from, else the first free one.
  if (read.cells && model.SlotFull()) {
    const int16_t cell = SlotDiskDestination(model, lastFreeCell);
    std::string moveError;
    const std::string moved = "A disk was found in the import/export slot and was moved to " +
                              numbers.Cell(cell - ELEMENT_OFFSET, "slot");
    if (cell == 0)
      lines.push_back({IMPX_ELEMENT,
                       "A disk was found in the import/export slot and stays there, as no slot "
                       "is free."});
    else if (!scsi::jbMoveMedium(Ha(), Id(), ctx.aspi, moveError, IMPX_ELEMENT, cell))
      lines.push_back({IMPX_ELEMENT,
                       "The disk in the import/export slot could not be moved to " +
                           numbers.Cell(cell - ELEMENT_OFFSET) + "." + kCrLf + moveError,
                       true, moved});
    else
      lines.push_back({IMPX_ELEMENT, moved});
  }

  // A move whose reply was lost may have been carried out, and what the first read missed may
  // hold a disk: read again, and name what the library still holds outside its cells.
  const bool moveFailed =
      std::any_of(lines.begin(), lines.end(), [](const Line& l) { return l.unsure; });
  std::vector<std::string> unread;
  if (moveFailed || !read.cells || !read.drives) {
    read = ReadForClose(ctx);
    // A move the library carried out: a disk gone home needs no word, one gone elsewhere does.
    for (Line& l : lines) {
      if (!l.unsure) continue;
      const bool done = l.source == IMPX_ELEMENT ? read.cells && !model.SlotFull()
                                                 : read.drives && !read.DriveFull(l.source);
      if (done) l = {l.source, l.ifDone};
    }
    std::erase_if(lines, [](const Line& l) { return l.text.empty(); });
    for (int n = 1; n <= DrivePanels() && read.drives; ++n) {
      const bool named =
          std::any_of(lines.begin(), lines.end(), [n](const Line& l) { return l.source == n; });
      if (read.DriveFull(n) && !named)
        lines.push_back({n, DiskInDrive(n, numbers) + " stays in the drive."});
    }
    const bool slotNamed = std::any_of(lines.begin(), lines.end(),
                                       [](const Line& l) { return l.source == IMPX_ELEMENT; });
    if (read.cells && model.SlotFull() && !slotNamed)
      lines.push_back({IMPX_ELEMENT, "A disk stays in the import/export slot."});
    if (!read.cells) unread.push_back(read.cellsFailure);
    if (!read.drives) unread.push_back(read.drivesFailure);
  }

  // The release last, whatever the model believes of the lock; a lost reply is sent once more.
  // Where another program keeps the tray locked it stays locked for it: the last to leave
  // releases it.
  errorText.clear();
  bool released = true;
  if (model.othersKeepTrayLocked)
    model.trayLock = TrayLock::kReleased;
  else
    released = ReleaseTray(ctx.aspi, model, errorText);

  std::string text;
  auto add = [&text](const std::string& line) { text += (text.empty() ? "" : kCrLf) + line; };
  for (const Line& line : lines) add(line.text);
  for (const std::string& failure : unread) add(failure);
  if (!released) add(TrayMayBeLockedText(errorText));
  if (!text.empty()) {
    SetPointer(Pointer::Default);
    MsgBox(text, kStyleExclamation);
    SetPointer(Pointer::Hourglass);
  }

  SetPointer(Pointer::Default);
  ctx.windows.CloseWaitWindow();
}

}  // namespace vintrel::operations
