/*
 * Steps shared by the disk and tray workflows: each sends its SCSI command, shows a box on failure
 * and records the outcome in MainModel. A command the library refused leaves the recorded state
 * alone, while one whose outcome is open marks it unknown or uncertain. RereadAfterFailure then
 * settles the model through ReadLibraryAgain, which compares two Placement snapshots and reports
 * what the window had wrong. EnsureCertain repeats that read for as long as the model is still
 * marked uncertain.
 */
#include "operations/workflow_support.h"

#include <cctype>

#include "common/screen.h"
#include "operations/disk_support.h"
#include "scsi/commands.h"
#include "scsi/replies.h"

namespace vintrel::operations::detail {
using namespace inventory;

// Leaves the pointer as it is, so a caller that wants the normal one must set it first, as
// ReturnDisk does on request.
void ShowMoveFailed(const std::string& errorText) {
  MsgBox(WithError(MoveFailedText(), errorText), kStyleExclamation);
}

void ShowWithNormalPointer(const std::string& text, int style, const std::string& title,
                           BoxKind kind) {
  const Pointer before = CurrentPointer();
  SetPointer(Pointer::Default);
  MsgBox(text, style, title, kind);
  SetPointer(before);
}

// Takes an element address, not a row. The row's item data becomes that address, and a value above
// 0 is what PlacementOf counts as a disk at home.
void RestoreHomeRow(MainModel& model, int16_t home) {
  const int row = home - ELEMENT_OFFSET;
  model.List1.SetItemData(row, home);
  // The text of a full cell, also for a free cell that a disk of no known home came to.
  model.List1.SetText(
      row, CellRowFor(row, scsi::element_status::kAccessible | scsi::element_status::kFull).text);
  model.List1.SetLabel(row, CellLabel(row));
}

// Callers take this prefix as the library's own answer that the command was not carried out. With
// any other error text the command may still have taken effect.
bool Refused(const std::string& errorText) {
  return errorText.starts_with("[EC ");
}

namespace {
bool SendTrayLock(AppContext& ctx, std::string& errorText, int16_t prevent) {
  const bool done = scsi::jbPreventAllow(Ha(), Id(), ctx.aspi, errorText, prevent);
  // Success sets the state that was asked for, and a refusal keeps the old one. Any other failure
  // gives kUnknown, because the library may have acted although the reply was lost.
  if (done)
    ctx.model.trayLock = prevent ? TrayLock::kHeld : TrayLock::kReleased;
  else if (!Refused(errorText))
    ctx.model.trayLock = TrayLock::kUnknown;
  return done;
}
}  // namespace

bool LockTray(AppContext& ctx, std::string& errorText) {
  return SendTrayLock(ctx, errorText, 1);
}

bool UnlockTray(AppContext& ctx, std::string& errorText) {
  return SendTrayLock(ctx, errorText, 0);
}

// Unlocks first, because a library told to prevent removal holds on to its tray. When the ejection
// fails the tray stays unlocked. After true the tray is out, and the caller has to load it and
// lock it again.
bool UnlockAndEjectTray(AppContext& ctx, int16_t capacity,
                        const std::function<void(const std::string& errorText)>& unlockFailed) {
  std::string errorText;
  if (!UnlockTray(ctx, errorText)) {
    SetPointer(Pointer::Default);
    unlockFailed(errorText);
    return false;
  }
  if (!scsi::jbTrayEject(Ha(), Id(), ctx.aspi, errorText, capacity)) {
    SetPointer(Pointer::Default);
    MsgBox(WithError("Command failed jbTrayEject", errorText), kStyleCritical, AppTitle);
    // Without a clear refusal the tray may have come out, so it is recorded as out before the
    // library is read again.
    if (!Refused(errorText)) TrayReloaded(ctx, false);
    RereadAfterFailure(ctx);
    return false;
  }
  return true;
}

bool RefuseHomeOutOfReach(AppContext& ctx, int drive) {
  if (!HomeOutOfReach(ctx.model, drive)) return false;
  const int home = ctx.model.Drive(drive).HomeElement();
  const std::string whose = "The home " + ctx.numbering.Cell(home - ELEMENT_OFFSET) +
                            " of the disk in " + ctx.numbering.Drive(drive);
  ShowWithNormalPointer(
      ctx.model.List1.Reported(home - ELEMENT_OFFSET)
          ? whose + " is not available; the tray or a magazine may be out. Load the tray first."
          : whose + " was not reported by the library; the disk stays in its drive. " +
                ctx.readAgain,
      kStyleExclamation, AppTitle);
  return true;
}

std::string NotReportedText(int cell, const Numbering& numbering) {
  // The name opens the sentence, so "the import/export slot" needs its capital. The cast to
  // unsigned char keeps toupper defined for negative char values.
  std::string where = cell == kImpxCell ? "the import/export slot" : numbering.Cell(cell);
  where[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(where[0])));
  return where +
         " was not reported by the library, so whether it holds a disk is not known: no disk is "
         "moved to or from it.";
}

bool RefuseNotReported(AppContext& ctx, int row) {
  const CellList& list = ctx.model.List1;
  // A row missing from the list is not refused here, so false does not prove that the row exists.
  if (!list.HasRow(row) || list.Reported(row)) return false;
  ShowWithNormalPointer(NotReportedText(row, ctx.numbering) + kCrLf + ctx.readAgain,
                        kStyleExclamation, AppTitle);
  return true;
}

void TrayReloaded(AppContext& ctx, bool reloaded) {
  // Notifies only on a real change: with trayOut already true, another failed load returns here.
  if (ctx.model.trayOut == !reloaded) return;
  ctx.model.trayOut = !reloaded;
  ctx.model.Changed();
}

void EmptyPanel(MainModel& model, int drive, const std::string& caption) {
  DrivePanel& panel = model.Drive(drive);
  panel.ShowEmpty();
  panel.caption = caption;
  model.Changed();
}

int16_t SlotDiskDestination(const MainModel& model, int16_t after) {
  const CellList& list = model.List1;
  const int home = model.slotDiskHome - ELEMENT_OFFSET;
  // The old home counts as free only if it is a listed disk cell, empty, and not waiting for a
  // disk that sits in a drive. A slotDiskHome of 0, for no known origin, falls outside the range,
  // and the search for a free cell takes over.
  const bool homeFree = home >= kFirstDiskCell && home <= kLastDiskCell && list.HasRow(home) &&
                        list.ItemData(home) == kItemEmpty &&
                        KindOfRow(list.Text(home)) != RowKind::kInDrive;
  return homeFree ? model.slotDiskHome : FindFreeCell(list, after);
}

// Going through -1 makes the second call a change of selection even when the row was already the
// selected one.
void Reselect(MainModel& model, int row) {
  model.List1.SetListIndex(-1);
  model.List1.SetListIndex(row);
}

// Makes every check before the disk moves: drive in use, home out of reach, no free cell, volume
// still mounted. The model changes only once the move has succeeded. `cell` is left unset for
// kHeld and kHomeOutOfReach, and is 0 for kNoFreeCell.
Returned ReturnDisk(AppContext& ctx, int drive, const std::string& caption, int16_t& cell,
                    bool failureBoxNormalPointer) {
  MainModel& model = ctx.model;
  const Numbering& numbers = ctx.numbering;
  if (const std::string& holder = model.heldBy.at(static_cast<std::size_t>(drive));
      !holder.empty()) {
    ShowWithNormalPointer(
        numbers.Drive(drive, "Drive") + " is in use by " + holder + "; its disk stays there.",
        kStyleExclamation, AppTitle);
    return Returned::kHeld;
  }
  const bool known = model.Drive(drive).HasKnownHome();
  // The disk waits in its drive until its own cell can be reached again.
  if (RefuseHomeOutOfReach(ctx, drive)) return Returned::kHomeOutOfReach;
  cell = known ? model.Drive(drive).HomeElement() : FindFreeCell(model.List1);
  if (cell == 0) {
    ShowWithNormalPointer(
        "The disk in " + numbers.Drive(drive) + " has no known cell and no slot is free.",
        kStyleExclamation, AppTitle);
    return Returned::kNoFreeCell;
  }
  const Released released = ReleaseVolume(ctx, drive);
  // Only a failed unmount gets a box here; a disk that may not go for another reason ends in
  // kStillMounted without one.
  if (released.result == Release::kUnmountFailed)
    AskWithNormalPointer(UnmountFailedText(drive, released.error, numbers), kStyleExclamation);
  if (!released.MayGo()) return Returned::kStillMounted;
  std::string errorText;
  if (!scsi::jbMoveMedium(Ha(), Id(), ctx.aspi, errorText, static_cast<int16_t>(drive), cell)) {
    if (failureBoxNormalPointer) SetPointer(Pointer::Default);
    ShowMoveFailed(errorText);
    // The library may have carried out the move despite the error, so its own report decides where
    // the disk is now.
    RereadAfterFailure(ctx);
    return Returned::kFailed;
  }
  // The row is filled before the panel is emptied, so the change EmptyPanel announces already
  // shows the disk in its cell.
  RestoreHomeRow(model, cell);
  EmptyPanel(model, drive, caption);
  RecordReturn(ctx, drive, cell);
  if (!known)
    ShowWithNormalPointer("The disk in " + numbers.Drive(drive) +
                              " had no known cell and was moved to " +
                              numbers.Cell(cell - ELEMENT_OFFSET, "slot") + ".",
                          kStyleInformation, AppTitle, BoxKind::kNote);
  return Returned::kHome;
}

RefreshResult Reread(AppContext& ctx, const char* emptyCaption) {
  // The old rows go before the read, whatever it brings. ReadLibraryAgain, by contrast, clears
  // them only after a successful read.
  ctx.model.List1.Clear();
  return RefreshCells(ctx.aspi, ctx.model, ctx.windows, emptyCaption);
}

// Rows come first, then drives overwrite them: with the disk of cell 7 in drive 2, the row pass
// leaves disk[7] at kAway and the drive pass sets it to 2. Cells without a row stay kAway.
Placement PlacementOf(const MainModel& model) {
  Placement p;
  p.disk.fill(Placement::kAway);
  const CellList& list = model.List1;
  for (int row = 0; row < kCellCount && list.HasRow(row); ++row) {
    p.available[static_cast<std::size_t>(row)] = list.ItemData(row) != kItemNotAvailable;
    if (list.ItemData(row) > 0) p.disk[static_cast<std::size_t>(row)] = Placement::kAtHome;
  }
  for (int n = 1; n <= DrivePanels(); ++n) {
    const DrivePanel& panel = model.Drive(n);
    p.loaded[static_cast<std::size_t>(n)] = !panel.IsEmpty();
    if (panel.HasKnownHome())
      p.disk[static_cast<std::size_t>(panel.HomeElement() - ELEMENT_OFFSET)] = n;
    else if (!panel.IsEmpty())
      p.noKnownHome[static_cast<std::size_t>(n)] = true;
  }
  return p;
}

std::vector<std::string> PlacementChanges(const Placement& before, const Placement& after,
                                          const Numbering& numbers) {
  auto where = [&](int cell) {
    return cell == kImpxCell ? std::string("the import/export slot") : numbers.Cell(cell);
  };
  auto drive = [&](int n) { return numbers.Drive(n); };
  const std::string reports = "The library reports ";
  std::vector<std::string> lines;
  for (int cell = 0; cell < kCellCount; ++cell) {
    const auto c = static_cast<std::size_t>(cell);
    const int was = before.disk[c];
    const int is = after.disk[c];
    if (was == is) continue;
    if (is >= 1) {
      // The window showed that drive loaded with a disk of no known cell: this one.
      if (before.noKnownHome[static_cast<std::size_t>(is)]) continue;
      lines.push_back(reports + "the disk of " + where(cell) + " in " + drive(is) + ".");
    } else if (is == Placement::kAtHome) {
      // A disk that appears in a cell which was out of reach before is no news, so it needs
      // before.available.
      if (was >= 1)
        lines.push_back(reports + "the disk of " + drive(was) + " in " + where(cell) + ".");
      else if (before.available[c])
        lines.push_back(reports + "a disk in " + where(cell) + ".");
    } else if (was >= 1) {
      // If the drive is still loaded, "empty" would be false; another disk there is reported under
      // its own cell when that is known.
      if (!after.loaded[static_cast<std::size_t>(was)])
        lines.push_back(reports + drive(was) + " empty.");
    } else if (after.available[c]) {
      // A cell that went out of reach is not called empty, since its disk may still be in it.
      lines.push_back(reports + where(cell) + " empty.");
    }
  }
  for (int n = 1; n <= kMaxDrives; ++n) {
    const auto d = static_cast<std::size_t>(n);
    // A drive the window showed loaded still is: only its disk's home is no longer known.
    if (after.noKnownHome[d] && !before.loaded[d])
      lines.push_back(reports + "a disk of no known cell in " + drive(n) + ".");
    else if (before.noKnownHome[d] && !after.loaded[d])
      lines.push_back(reports + drive(n) + " empty.");
  }
  return lines;
}

bool ReadLibraryAgain(AppContext& ctx, bool reportChanges, bool quiet) {
  MainModel& model = ctx.model;
  const Pointer pointer = CurrentPointer();
  const int selected = model.List1.ListIndex();
  const Placement before = PlacementOf(model);
  SetPointer(Pointer::Hourglass);
  const InventoryRead read = ReadInventory(ctx.aspi, quiet);
  const bool done = read.failed == InventoryRead::kNone;
  if (done) {
    model.List1.Clear();
    AddRows(model.List1, read.rows);
    model.uncertain = false;
    // An empty slot forgets the origin of its last disk; otherwise SlotDiskDestination could send
    // the next one to the wrong cell.
    if (!model.SlotFull()) model.slotDiskHome = 0;
    FollowDrives(model, read.driveStatus, nullptr);
    model.List1.SetListIndex(selected);
    std::string text;
    if (reportChanges)
      for (const std::string& line : PlacementChanges(before, PlacementOf(model), ctx.numbering))
        text += (text.empty() ? "" : kCrLf) + line;
    if (!text.empty()) ShowWithNormalPointer(text, kStyleExclamation, AppTitle);
  } else {
    // The old rows and panels stay on view, but marked as uncertain.
    model.uncertain = true;
    model.Changed();
  }
  SetPointer(pointer);
  return done;
}

void RereadAfterFailure(AppContext& ctx) {
  // A successful read clears this mark. If the read fails too, it stays, and the next
  // EnsureCertain tries again.
  ctx.model.uncertain = true;
  ReadLibraryAgain(ctx);
}

// Reads only when the model is in doubt; false means that read failed and the model still cannot
// be relied on.
bool EnsureCertain(AppContext& ctx) {
  return !ctx.model.uncertain || ReadLibraryAgain(ctx);
}

}  // namespace vintrel::operations::detail
