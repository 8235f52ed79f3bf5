#pragma once
// Which commands the operator may use, when a row may be dragged, and when a drive panel offers
// its pop-up: small functions of the model, called from the event handlers.

#include <cstdint>
#include <string>

#include "inventory/model.h"

namespace vintrel::mainwindow {

// Mouse button state bits.
constexpr int kLeftButton = 1;
constexpr int kRightButton = 2;

// The selection change: drive buttons first, then export and import (menu item before button).
void ApplySelectionRules(inventory::MainModel& model, int16_t driveCount);
// Makes every selection change of the model's list run the rules.
void InstallSelectionRules(inventory::MainModel& model, const int16_t& driveCount);

// Disk > Return Slot Disk: while the list shows a disk in the import/export slot.
bool CanReturnSlotDisk(const inventory::MainModel& model);
// The tray ejections: not while the tray stays out after a failed reload (Load Tray is for that).
bool TrayCommandsEnabled(const inventory::MainModel& model);

// Whether a mouse move over the list with `buttons` held, after the button went down on row
// `pressedRow`, starts a drag of the selected row. Only the pressed row itself can be dragged.
bool CanStartDrag(const inventory::MainModel& model, int pressedRow, int buttons);
// Whether a button press on drive panel n opens the pop-up menu.
bool OpensPopup(const inventory::MainModel& model, int drive, int button);

// The Drive menu, per drive panel n:
// loading the selected row into drive n, enabled exactly when dropping that row on panel n would
// load it (a panel that is shown, a row whose cartridge is at home and may go to a drive);
bool CanLoadInto(const inventory::MainModel& model, int drive, int16_t driveCount);
// sending the disk of drive n home, as the panel's pop-up does, while the panel holds a disk that
// no other program holds there.
bool CanSendHome(const inventory::MainModel& model, int drive, int16_t driveCount);
// "Drive 1 is in use by vintrelfs (5678)" while another program holds drive n; else empty.
std::string HeldDriveText(const inventory::MainModel& model, int drive);
// Mounting or unmounting the disk of drive n: while the panel holds a disk whose block device
// is known.
bool CanToggleMount(const inventory::MainModel& model, int drive, int16_t driveCount);

// The list shows no selected row (the operator took it away): the model follows with no row,
// and the commands that act on the selected row are disabled.
void SelectionShownEmpty(inventory::MainModel& model);

}  // namespace vintrel::mainwindow
