// The close request and, once confirmed, the return of every loaded disk before the end.
#include <algorithm>
#include <vector>

#include "common/screen.h"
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

void ClosingSequence(AppContext& ctx) {
  ctx.windows.ShowWaitWindow("Closing down. Please wait...");
  SetPointer(Pointer::Hourglass);

  std::string errorText;
  scsi::jbModeSelect(Ha(), Id(), ctx.aspi, errorText, 0);

  // Each drive on its own: a failed return does not stop the next one. A disk of no known home
  // goes to the first free cell, the next such disk to the one after it.
  struct NotReturned {
    int drive;
    int16_t cell;  // 0: no free cell was left for it
    std::string error;
    std::string mountedAt;  // kept in the drive, mounted there; `error` why it was not unmounted
    std::string heldBy = {};  // kept in the drive for another program
  };
  std::vector<NotReturned> failures;
  int16_t lastFreeCell = 0;
  for (int n = 1; n <= DrivePanels(); ++n) {
    const DrivePanel& panel = ctx.model.Drive(n);
    if (panel.IsEmpty()) continue;
    int16_t cell = panel.HomeElement();
    if (const std::string& holder = ctx.model.heldBy.at(static_cast<std::size_t>(n));
        !holder.empty()) {
      failures.push_back({n, cell, {}, {}, holder});
      continue;
    }
    if (!panel.HasKnownHome()) {
      cell = FindFreeCell(ctx.model.List1, lastFreeCell);
      if (cell == 0) {
        failures.push_back({n, 0, {}, {}});
        continue;
      }
      lastFreeCell = cell;
    }
    // A mounted disk stays unless the operator agrees and the unmount succeeds.
    const Released released = ReleaseVolume(ctx, n);
    if (!released.MayGo()) {
      failures.push_back({n, cell, released.error, released.mountPoints});
      continue;
    }
    std::string moveError;
    if (!scsi::jbMoveMedium(Ha(), Id(), ctx.aspi, moveError, static_cast<int16_t>(n), cell))
      failures.push_back({n, cell, moveError, {}});
  }

  // A move whose reply was lost may have been carried out: name only the drives that the library
  // still reports full.
  auto sent = [](const NotReturned& f) {
    return f.cell != 0 && f.mountedAt.empty() && f.heldBy.empty();
  };
  const bool moveFailed = std::any_of(failures.begin(), failures.end(), sent);
  scsi::Bytes drives;
  std::string readError;
  if (moveFailed && scsi::jbReadElementStatus(Ha(), Id(), ctx.aspi, readError, drives,
                                              scsi::kElementTypeDataTransfer)) {
    std::erase_if(failures, [&drives, &sent](const NotReturned& f) {
      namespace es = scsi::element_status;
      const std::size_t flags =
          es::DriveDescriptor(f.drive, es::DriveDescriptorLength(drives)) + es::kFlags;
      return sent(f) && !(scsi::ByteAt(drives, flags) & scsi::element_status::kFull);
    });
  }

  std::string notReturned;
  for (const NotReturned& f : failures) {
    if (!notReturned.empty()) notReturned += kCrLf;
    const std::string drive = "The disk in drive " + std::to_string(f.drive);
    if (!f.heldBy.empty())
      notReturned += drive + " stays in the drive, in use by " + f.heldBy + ".";
    else if (f.cell == 0)
      notReturned += drive + " has no known cell and no slot is free.";
    else if (!f.mountedAt.empty() && f.error.empty())
      notReturned += drive + " stays in the drive, mounted at " + f.mountedAt + ".";
    else if (!f.mountedAt.empty())
      notReturned += drive + " could not be unmounted and stays in the drive, mounted at " +
                     f.mountedAt + "." + kCrLf + f.error;
    else
      notReturned += drive + " could not be returned to cell " +
                     CellLabel(f.cell - ELEMENT_OFFSET) + "." + kCrLf + f.error;
  }
  if (!notReturned.empty()) {
    SetPointer(Pointer::Default);
    MsgBox(notReturned, kStyleExclamation);
    SetPointer(Pointer::Hourglass);
  }

  errorText.clear();
  if (ctx.model.othersKeepTrayLocked)
    ctx.model.trayLocked = false;  // it stays locked for them; the last to leave unlocks it
  else if (scsi::jbPreventAllow(Ha(), Id(), ctx.aspi, errorText, 0))
    ctx.model.trayLocked = false;
  else
    MsgBox(WithError("SCSI error - ", errorText), kStyleInformation);

  SetPointer(Pointer::Default);
  ctx.windows.CloseWaitWindow();
}

}  // namespace vintrel::operations
