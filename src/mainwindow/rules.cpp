/*
 * Works out from the model's state which buttons, menu items, drags and pop-ups are open to the
 * operator. ApplySelectionRules and SelectionShownEmpty write their answers into the model's
 * command flags and then announce the change. The query functions write nothing and answer from
 * the model as it stands at the call. Drive numbers count from 1.
 */
#include "mainwindow/rules.h"

namespace vintrel::mainwindow {
using namespace inventory;

namespace {
void DriveButtons(MainModel& model, int drive) {
  const bool loaded = !model.Drive(drive).IsEmpty();
  const std::string n = std::to_string(drive);
  // Another program keeps the disk there on purpose.
  model.commands.buttons["eject" + n] = loaded && model.heldBy[static_cast<std::size_t>(drive)].empty();
  // A loaded drive that another program holds ends with both buttons off: not free to eject, not
  // empty for cleaning.
  model.commands.buttons["clean" + n] = !loaded;
}

// The selected row's cartridge is at home and is not the cleaning cartridge.
bool SelectedRowMayGoToADrive(const MainModel& model) {
  const int index = model.List1.ListIndex();
  if (!model.List1.HasRow(index)) return false;
  const int32_t v = model.List1.ItemData(index);
  const bool atHome = v != kItemNotAvailable && v != kItemEmpty;
  return atHome && KindOfRow(model.List1.Text(index)) != RowKind::kCleaning;
}
}  // namespace

void ApplySelectionRules(MainModel& model, int16_t driveCount) {
  DriveButtons(model, 1);
  if (driveCount == 2) DriveButtons(model, 2);

  const int index = model.List1.ListIndex();
  // Without a selected row, export and import keep their earlier state here; SelectionShownEmpty
  // is what switches them off.
  if (index != -1 && model.List1.HasRow(index)) {
    const int32_t v = model.List1.ItemData(index);
    const std::string& text = model.List1.Text(index);
    bool exportOn = false;
    bool importOn = false;
    // An empty disk cell gives import on and export off; if the slot is full, import goes off too.
    if (v == kItemEmpty) {
      importOn = KindOfRow(text) == RowKind::kDiskCell;
    } else if (v != kItemNotAvailable) {
      exportOn = KindOfRow(text) != RowKind::kSlot;  // the slot's disk is already at the slot
    }
    // Both need the slot: a tray that stays out has none, and a full slot has no room.
    if (model.trayOut) exportOn = importOn = false;
    if (model.SlotFull()) importOn = false;
    model.commands.mnuExport = exportOn;
    model.commands.buttons["export"] = exportOn;
    model.commands.mnuImport = importOn;
    model.commands.buttons["import"] = importOn;
  }
  model.Changed();
}

void InstallSelectionRules(MainModel& model, const int16_t& driveCount) {
  // Both are captured by reference: the count is read afresh at each selection change, and model
  // and count must outlive the handler.
  model.List1.onClick = [&model, &driveCount] { ApplySelectionRules(model, driveCount); };
}

bool CanReturnSlotDisk(const MainModel& model) {
  return model.SlotFull() && !model.trayOut;
}

bool TrayCommandsEnabled(const MainModel& model) {
  return !model.trayOut;
}

bool CanStartDrag(const MainModel& model, int pressedRow, int buttons) {
  // The button state must equal the left bit exactly: left and right together give 3 and start no
  // drag.
  return pressedRow == model.List1.ListIndex() && SelectedRowMayGoToADrive(model) &&
         buttons == kLeftButton;
}

bool OpensPopup(const MainModel& model, int drive, int button) {
  return button == kRightButton && !model.Drive(drive).IsEmpty();
}

bool CanLoadInto(const MainModel& model, int drive, int16_t driveCount) {
  return drive >= 1 && drive <= PanelCount(driveCount) && SelectedRowMayGoToADrive(model);
}

bool CanSendHome(const MainModel& model, int drive, int16_t driveCount) {
  return drive >= 1 && drive <= PanelCount(driveCount) && !model.Drive(drive).IsEmpty() &&
         HeldDriveText(model, drive).empty();
}

std::string HeldDriveText(const MainModel& model, int drive) {
  // Out of range gives the same empty text as a drive nobody holds, so callers must check the
  // range themselves.
  if (drive < 1 || drive > kMaxDrives) return {};
  const std::string& holder = model.heldBy[static_cast<std::size_t>(drive)];
  return holder.empty() ? std::string()
                        : "Drive " + std::to_string(drive) + " is in use by " + holder;
}

bool CanToggleMount(const MainModel& model, int drive, int16_t driveCount) {
  // CanSendHome comes first because its range check guards the index into volumes.
  return CanSendHome(model, drive, driveCount) &&
         !model.volumes.at(static_cast<std::size_t>(drive)).text.empty();
}

void SelectionShownEmpty(MainModel& model) {
  // The row goes first, so that whatever a selection change sets, the flags end up off.
  model.List1.SetListIndex(-1);
  model.commands.mnuExport = model.commands.buttons["export"] = false;
  model.commands.mnuImport = model.commands.buttons["import"] = false;
  model.Changed();
}

}  // namespace vintrel::mainwindow
