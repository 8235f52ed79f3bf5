// Single disks out of and into the library through the import/export slot (cell 35).
#include "catalog/catalog.h"
#include "common/screen.h"
#include "operations/disk_support.h"
#include "operations/workflow_support.h"
#include "scsi/commands.h"
#include "scsi/replies.h"

namespace vintrel::operations {
using namespace inventory;
using namespace detail;

namespace {

constexpr int16_t kSlotCapacity = 1;  // tray eject capacity: the import/export slot only

// The element address of the selected row's disk, or 0 when no row with a disk at home is
// selected (also when a failed inventory read left the list without rows).
int16_t SelectedDiskAtHome(const CellList& list) {
  const int row = list.ListIndex();
  if (!list.HasRow(row) || list.ItemData(row) <= 0) return 0;
  return static_cast<int16_t>(list.ItemData(row));
}

// Whether the selected row is an empty disk cell that a disk may be imported to. A cell whose
// disk is in a drive is not: the disk would have no home to come back to.
bool ImportTarget(const CellList& list, int row) {
  return row >= kFirstDiskCell && row <= kLastDiskCell && list.HasRow(row) &&
         list.ItemData(row) == kItemEmpty && KindOfRow(list.Text(row)) != RowKind::kInDrive;
}

}  // namespace

Outcome detail::RunExport(AppContext& ctx) {
  MainModel& model = ctx.model;
  if (!EnsureCertain(ctx)) return Outcome::kFinished;
  const int remembered = model.List1.ListIndex();
  const int16_t home = SelectedDiskAtHome(model.List1);
  // The slot's own disk has nowhere to be exported to.
  if (home == 0 || home == IMPX_ELEMENT) return Outcome::kFinished;

  SetPointer(Pointer::Hourglass);
  std::string errorText;
  if (!UnlockTray(ctx, errorText)) {
    SetPointer(Pointer::Default);
    MsgBox(WithError("Failed to unlock tray in mnuTrayEjectAll ", errorText), kStyleInformation,
           AppTitle);
    return Outcome::kFinished;
  }

  // Sent, the disk may be in the slot whatever the reply: the slot's disk is known by its home.
  model.slotDiskHome = home;
  if (!scsi::jbMoveMedium(Ha(), Id(), ctx.aspi, errorText, home, IMPX_ELEMENT)) {
    // The disk may or may not have reached the slot: lock the tray again and ask the library.
    const std::string moveError = errorText;
    LockTray(ctx, errorText);
    SetPointer(Pointer::Default);
    MsgBox(WithError(MoveFailedText(), moveError), kStyleInformation);
    RereadAfterFailure(ctx);
    return Outcome::kFinished;
  }

  if (!scsi::jbTrayEject(Ha(), Id(), ctx.aspi, errorText, kSlotCapacity)) {
    const std::string ejectError = errorText;
    LockTray(ctx, errorText);
    scsi::jbMoveMedium(Ha(), Id(), ctx.aspi, errorText, IMPX_ELEMENT, home);
    SetPointer(Pointer::Default);
    MsgBox(WithError(MoveFailedText(), ejectError), kStyleInformation);
    RereadAfterFailure(ctx);
    return Outcome::kFinished;
  }

  SetPointer(Pointer::Default);
  MsgBox(std::string("A disk will be present in the import/export slot - marked 35.") + kCrLf +
             "Remove the disk and click OK - to reload the tray.",
         kStyleInformation, BoxKind::kTrayWait);

  const bool reloaded = scsi::jbTrayLoad(Ha(), Id(), ctx.aspi, errorText);
  TrayReloaded(ctx, reloaded);
  if (!reloaded) {
    SetPointer(Pointer::Default);
    MsgBox(WithError("Failed to load tray in mnuExport ", errorText), kStyleCritical, AppTitle);
    RereadAfterFailure(ctx);
    return Outcome::kFinished;
  }

  errorText.clear();
  if (!LockTray(ctx, errorText)) {
    SetPointer(Pointer::Default);
    MsgBox(WithError("Failed to lock tray in mnuImport ", errorText), kStyleInformation, AppTitle);
  }

  if (Reread(ctx, "") == RefreshResult::kApplicationEnded) return Outcome::kApplicationEnded;

  CellList& list = model.List1;
  // Taken out of the slot: the disk has left the library.
  if (list.HasRow(kImpxCell) && list.ItemData(kImpxCell) <= 0 &&
      !(list.HasRow(home - ELEMENT_OFFSET) && list.ItemData(home - ELEMENT_OFFSET) > 0))
    RecordCellEvent(ctx, home - ELEMENT_OFFSET, catalog::How::kExport);
  if (list.HasRow(kImpxCell) && list.ItemData(kImpxCell) > 0) {
    // The operator left the disk in the slot: give it the first free cell.
    const int16_t freeCell = FindFreeCell(list);
    std::string moveError;
    bool moved = false;
    if (freeCell != 0)
      moved = scsi::jbMoveMedium(Ha(), Id(), ctx.aspi, moveError, IMPX_ELEMENT, freeCell);
    if (Reread(ctx, "") == RefreshResult::kApplicationEnded) return Outcome::kApplicationEnded;
    if (freeCell == 0) {
      MsgBox("A disk was found in the import/export slot and stays there, as no slot is free.",
             kStyleExclamation, AppTitle);
    } else if (!moved) {
      ShowMoveFailed(moveError);
    } else {
      MsgBox("A disk was found in the import/export slot and was moved to " +
                 ctx.numbering.Cell(freeCell - ELEMENT_OFFSET, "slot"),
             kStyleInformation, AppTitle);
    }
  }

  Reselect(model, remembered);
  SetPointer(Pointer::Default);
  return Outcome::kFinished;
}

Outcome detail::RunImport(AppContext& ctx) {
  MainModel& model = ctx.model;
  if (!EnsureCertain(ctx)) return Outcome::kFinished;
  const int row = model.List1.ListIndex();
  if (row == kImpxCell && model.List1.HasRow(row)) {
    MsgBox(std::string("Cannot complete your request as this slot is reserved for the") +
               " import and export " + kCrLf + "of disks to and from the library. " +
               "Select an empty slot and try again.",
           kStyleExclamation);
    return Outcome::kFinished;
  }
  if (RefuseNotReported(ctx, row) || !ImportTarget(model.List1, row)) return Outcome::kFinished;
  const auto destination = static_cast<int16_t>(row + ELEMENT_OFFSET);
  // A disk in the slot would be carried into the chosen cell in place of the new one.
  if (model.SlotFull()) {
    SetPointer(Pointer::Default);
    MsgBox(model.slotDiskHome != 0
               ? "The import/export slot holds the disk of " +
                     ctx.numbering.Cell(model.slotDiskHome - ELEMENT_OFFSET) +
                     ". Disk, Return Slot Disk brings it home."
               : std::string("The import/export slot holds a disk. Disk, Return Slot Disk brings "
                             "it to a free cell."),
           kStyleExclamation, AppTitle);
    return Outcome::kFinished;
  }

  // No busy pointer of its own before the operator box: from the toolbar the toolbar's shows.
  if (!UnlockAndEjectTray(ctx, kSlotCapacity, [](const std::string& errorText) {
        MsgBox(std::string("Failed to export the disk because the tray is most probably locked "
                           "with the key. ") +
                   kCrLf + "Unlock it before attempting the command again." + kCrLf + errorText,
               kStyleInformation);
      }))
    return Outcome::kFinished;
  std::string errorText;

  SetPointer(Pointer::Default);
  MsgBox("A disk will be imported to " + ctx.numbering.Cell(row, "slot") + "." + kCrLf +
             "Insert the disk into the slot marked 35 and click OK - to reload the tray.",
         kStyleInformation, AppTitle, BoxKind::kTrayWait);
  SetPointer(Pointer::Hourglass);

  const bool reloaded = scsi::jbTrayLoad(Ha(), Id(), ctx.aspi, errorText);
  TrayReloaded(ctx, reloaded);
  if (!reloaded) {
    SetPointer(Pointer::Default);
    MsgBox(WithError("Failed to load tray in mnuImport ", errorText), kStyleCritical, AppTitle);
    RereadAfterFailure(ctx);
    SetPointer(Pointer::Default);
    return Outcome::kFinished;
  }

  errorText.clear();
  if (!LockTray(ctx, errorText)) {
    SetPointer(Pointer::Default);
    MsgBox(WithError("Failed to lock tray in mnuImport ", errorText), kStyleInformation, AppTitle);
  }

  std::string moveError;
  if (!scsi::jbMoveMedium(Ha(), Id(), ctx.aspi, moveError, IMPX_ELEMENT, destination)) {
    const Pointer running = CurrentPointer();
    SetPointer(Pointer::Default);
    ShowMoveFailed(moveError);
    SetPointer(running);
  }

  // The inventory read shows where the disk went, also when the move failed.
  if (Reread(ctx, nullptr) == RefreshResult::kApplicationEnded) {
    SetPointer(Pointer::Default);
    return Outcome::kApplicationEnded;
  }
  // A disk came in: who it is, its first probe tells.
  if (model.List1.HasRow(row) && model.List1.ItemData(row) > 0)
    RecordCellEvent(ctx, row, catalog::How::kImport);
  Reselect(model, row);
  SetPointer(Pointer::Default);
  return Outcome::kFinished;
}

void ReturnSlotDisk(AppContext& ctx) {
  MainModel& model = ctx.model;
  SetPointer(Pointer::Hourglass);
  if (!EnsureCertain(ctx) || !model.SlotFull()) {
    SetPointer(Pointer::Default);
    return;
  }
  const int16_t cell = SlotDiskDestination(model);
  if (cell == 0) {
    SetPointer(Pointer::Default);
    MsgBox("A disk was found in the import/export slot and stays there, as no slot is free.",
           kStyleExclamation, AppTitle);
    return;
  }
  std::string errorText;
  if (!scsi::jbMoveMedium(Ha(), Id(), ctx.aspi, errorText, IMPX_ELEMENT, cell)) {
    SetPointer(Pointer::Default);
    ShowMoveFailed(errorText);
    RereadAfterFailure(ctx);
    SetPointer(Pointer::Default);
    return;
  }
  RestoreHomeRow(model, cell);
  const CellRow slot = CellRowFor(kImpxCell, scsi::element_status::kAccessible);
  model.List1.SetText(kImpxCell, slot.text);
  model.List1.SetItemData(kImpxCell, slot.itemData);
  model.slotDiskHome = 0;
  SetPointer(Pointer::Default);
  MsgBox("A disk was found in the import/export slot and was moved to " +
             ctx.numbering.Cell(cell - ELEMENT_OFFSET, "slot"),
         kStyleInformation, AppTitle);
  Reselect(model, cell - ELEMENT_OFFSET);
}

void ExportDisk(AppContext& ctx) {
  RunExport(ctx);
}

void ImportDisk(AppContext& ctx) {
  RunImport(ctx);
}

}  // namespace vintrel::operations
