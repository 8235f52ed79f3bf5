// Loading a disk by dropping its row on a drive panel, returning it by "Send disk home" or the
// drive's eject button, and the toolbar's dispatch.
#include "catalog/catalog.h"
#include "common/screen.h"
#include "operations/disk_support.h"
#include "operations/workflow_support.h"
#include "scsi/commands.h"
#include "volumes/volumes.h"

namespace vintrel::operations {
using namespace inventory;
using namespace detail;

namespace {

// The selected row may be loaded into a drive: its cartridge is at home and it is not the
// cleaning cartridge. Anything else (also no row at all, after a failed inventory read) is not
// loaded.
bool SelectedRowLoadable(const CellList& list) {
  const int row = list.ListIndex();
  if (!list.HasRow(row)) return false;
  return list.ItemData(row) > 0 && KindOfRow(list.Text(row)) != RowKind::kCleaning;
}

// The drive's eject button, under the toolbar's busy pointer.
void EjectButton(AppContext& ctx, int drive) {
  if (!EnsureCertain(ctx)) return;
  // Nothing the application put there: there is no home cell to send it to.
  if (ctx.model.Drive(drive).IsEmpty()) return;
  int16_t cell = 0;
  if (ReturnDisk(ctx, drive, "", cell) == Returned::kHome)
    Reselect(ctx.model, cell - ELEMENT_OFFSET);
}

}  // namespace

void DropOnDrive(AppContext& ctx, int drive) {
  MainModel& model = ctx.model;
  CellList& list = model.List1;
  const int dragged = list.ListIndex();
  const bool certain = EnsureCertain(ctx);

  auto finish = [&] {
    model.Drive(drive).borderStyle = 0;
    model.Changed();
    Reselect(model, dragged);
    SetPointer(Pointer::Default);
  };

  if (!certain || RefuseNotReported(ctx, dragged) || !SelectedRowLoadable(list)) {
    finish();
    return;
  }

  if (!model.Drive(drive).IsEmpty()) {
    const DrivePanel& panel = model.Drive(drive);
    const Numbering& numbers = ctx.numbering;
    const std::string disk = panel.HasKnownHome()
                                 ? numbers.Disk(panel.HomeElement() - ELEMENT_OFFSET)
                                 : std::string("disk ????");
    const std::string question = numbers.Drive(drive, "Drive") + " is already occupied by " + disk +
                                 ". Do you want to return it to its slot? " + kCrLf +
                                 "Take care as there may be open files on this volume.";
    if (MsgBox(question, kStyleInformationOkCancel) != kAnswerOk) {
      finish();
      return;
    }
    SetPointer(Pointer::Hourglass);
    // The old disk still in the drive (or nowhere to put it): the new one is not sent.
    int16_t cell = 0;
    if (ReturnDisk(ctx, drive, "EMPTY", cell, /*failureBoxNormalPointer=*/true) !=
        Returned::kHome) {
      finish();
      return;
    }
  } else {
    SetPointer(Pointer::Hourglass);
  }

  const int32_t source = list.ItemData(dragged);
  volumes::ShowDriveEmptyToKernel(DriveVolumeOf(ctx, drive).device);
  std::string errorText;
  if (!scsi::jbMoveMedium(Ha(), Id(), ctx.aspi, errorText, static_cast<int16_t>(source),
                          static_cast<int16_t>(drive))) {
    SetPointer(Pointer::Default);
    ShowMoveFailed(errorText);
    RereadAfterFailure(ctx);
    finish();
    return;
  }

  ShowMovedIntoDrive(model, dragged, drive);
  model.commands.mnuExport = false;
  // The disk is known by what it holds: the drive is waited for, the disk probed and recorded.
  IdentifyDisk(ctx, drive, catalog::How::kLoad);
  finish();
}

void SendDiskHome(AppContext& ctx) {
  MainModel& model = ctx.model;
  SetPointer(Pointer::Hourglass);
  const int drive = model.PopupDrive;
  int16_t cell = 0;
  if (EnsureCertain(ctx) && drive >= 1 && drive <= kMaxDrives && !model.Drive(drive).IsEmpty() &&
      ReturnDisk(ctx, drive, "EMPTY", cell) == Returned::kHome)
    Reselect(model, cell - ELEMENT_OFFSET);
  SetPointer(Pointer::Default);
}

void ToolbarButtonClick(AppContext& ctx, const std::string& key) {
  SetPointer(Pointer::Hourglass);
  if (key == "eject1" || key == "eject2") {
    EjectButton(ctx, key == "eject1" ? 1 : 2);
  } else if (key == "import") {
    ImportDisk(ctx);
  } else if (key == "export") {
    ExportDisk(ctx);
  } else if (key == "info") {
    ctx.windows.ShowHardwareInformation();
  } else if (key == "clean1" || key == "clean2") {
    CleanDrive(ctx, key == "clean1" ? 1 : 2);
  }
  SetPointer(Pointer::Default);
}

}  // namespace vintrel::operations
