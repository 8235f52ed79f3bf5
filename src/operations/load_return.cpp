// Loading a disk by dropping its row on a drive panel, returning it by "Send disk home" or the
// drive's eject button, and the toolbar's dispatch.
#include "common/screen.h"
#include "operations/workflow_support.h"
#include "scsi/commands.h"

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
  return list.ItemData(row) > 0 && !StartsWith(list.Text(row), " CLN");
}

// The drive's eject button, under the toolbar's busy pointer.
void EjectButton(AppContext& ctx, int drive) {
  MainModel& model = ctx.model;
  // Nothing the application put there: there is no home cell to send it to.
  if (model.Drive(drive).IsEmpty()) return;
  const int16_t home = model.Drive(drive).HomeElement();
  std::string errorText;
  if (!scsi::jbMoveMedium(Ha(), Id(), ctx.aspi, errorText, static_cast<int16_t>(drive), home)) {
    ShowMoveFailed(errorText);
    return;
  }
  RestoreHomeRow(model, home);
  EmptyPanel(model, drive, "");
  Reselect(model, home - ELEMENT_OFFSET);
}

}  // namespace

void DropOnDrive(AppContext& ctx, int drive) {
  MainModel& model = ctx.model;
  CellList& list = model.List1;
  const int dragged = list.ListIndex();

  auto finish = [&] {
    model.Drive(drive).borderStyle = 0;
    model.Changed();
    Reselect(model, dragged);
    SetPointer(Pointer::Default);
  };

  if (!SelectedRowLoadable(list)) {
    finish();
    return;
  }

  bool returnedOld = false;
  if (!model.Drive(drive).IsEmpty()) {
    const int16_t home = model.Drive(drive).HomeElement();
    const std::string question =
        "Drive " + std::to_string(drive) + " is already occupied by disk " +
        CellLabel(home - ELEMENT_OFFSET) + ". Do you want to return it to its slot? " + kCrLf +
        "Take care as there may be open files on this volume.";
    if (MsgBox(question, kStyleInformationOkCancel) != kAnswerOk) {
      finish();
      return;
    }
    SetPointer(Pointer::Hourglass);
    std::string errorText;
    if (!scsi::jbMoveMedium(Ha(), Id(), ctx.aspi, errorText, static_cast<int16_t>(drive), home)) {
      // The old disk is still in the drive: nothing changes and the new one is not sent.
      SetPointer(Pointer::Default);
      ShowMoveFailed(errorText);
      finish();
      return;
    }
    RestoreHomeRow(model, home);
    returnedOld = true;
  } else {
    SetPointer(Pointer::Hourglass);
  }

  const int32_t source = list.ItemData(dragged);
  std::string errorText;
  if (!scsi::jbMoveMedium(Ha(), Id(), ctx.aspi, errorText, static_cast<int16_t>(source),
                          static_cast<int16_t>(drive))) {
    // The dragged disk stays at home; a disk returned just before has left the drive.
    if (returnedOld) EmptyPanel(model, drive, "EMPTY");
    SetPointer(Pointer::Default);
    ShowMoveFailed(errorText);
    finish();
    return;
  }

  DrivePanel& panel = model.Drive(drive);
  panel.tag = " " + std::to_string(source);
  list.SetItemData(dragged, kItemEmpty);
  panel.picture = DRV_FULL_UP;
  panel.caption = "CELL : " + list.Text(dragged).substr(0, 4);
  list.SetLabel(dragged, "DRV" + std::to_string(drive));
  model.commands.mnuExport = false;
  finish();
}

void SendDiskHome(AppContext& ctx) {
  MainModel& model = ctx.model;
  SetPointer(Pointer::Hourglass);
  const int drive = model.PopupDrive;
  if (drive >= 1 && drive <= kMaxDrives && !model.Drive(drive).IsEmpty()) {
    const int16_t home = model.Drive(drive).HomeElement();
    std::string errorText;
    if (scsi::jbMoveMedium(Ha(), Id(), ctx.aspi, errorText, static_cast<int16_t>(drive), home)) {
      RestoreHomeRow(model, home);
      EmptyPanel(model, drive, "EMPTY");
      Reselect(model, home - ELEMENT_OFFSET);
    } else {
      ShowMoveFailed(errorText);
    }
  }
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
