#pragma once
// The operator's workflows on the library. Each runs synchronously inside the window event that
// starts it and talks to the screen only through MsgBox, the pointer state and WindowServices.

#include <cstdint>
#include <string>

#include "common/windows.h"
#include "inventory/model.h"
#include "scsi/passthrough.h"
#include "volumes/volumes.h"

namespace vintrel::operations {

// What every workflow works on: the main window's pass-through instance, its model, its windows.
// Commands go to the library of LibraryIdentity. Without `volumes` no drive's block device is
// known, and a disk leaves its drive unchecked.
struct AppContext {
  scsi::PassThrough& aspi;
  inventory::MainModel& model;
  WindowServices& windows;
  volumes::VolumeAccess* volumes = nullptr;
};

// A row dragged from the list is dropped on drive panel n.
void DropOnDrive(AppContext& ctx, int drive);
// "Send disk home" of the drive panels' pop-up, for model.PopupDrive.
void SendDiskHome(AppContext& ctx);
// A toolbar button, by key.
void ToolbarButtonClick(AppContext& ctx, const std::string& key);

void ExportDisk(AppContext& ctx);
void ImportDisk(AppContext& ctx);
// Tray eject capacity: 0 the whole tray, 12 one magazine, 24 two magazines.
void EjectTray(AppContext& ctx, int16_t capacity);
// The Disk menu's tray commands: EjectTray, then row 1 selected whatever happened.
void MenuEjectAll(AppContext& ctx);
void MenuEject1(AppContext& ctx);
void MenuEject2(AppContext& ctx);
// The Disk menu's "&Load Tray", for a tray left out: reload, lock, read the inventory again.
void LoadTray(AppContext& ctx);

// Disk > Read Inventory: the library read again (no INITIALIZE ELEMENT STATUS), rows and panels
// rebuilt, the selection kept (row 1 when there was none), a box for any disk the library holds
// elsewhere than the window showed it.
void MenuReadInventory(AppContext& ctx);
// Disk > Return Slot Disk: the disk in the import/export slot to the cell it came from, else to
// the first free cell, with a box that names the cell.
void ReturnSlotDisk(AppContext& ctx);

// Cleans drive n with the wait window shown and the main window disabled.
void CleanDrive(AppContext& ctx, int drive);

// The drive's disk as the system sees it: its block device and mounts; unknown without volumes.
volumes::DriveVolume DriveVolumeOf(const AppContext& ctx, int drive);
// Each loaded panel's `volume` text from the drive's volume now; true when one changed.
bool RefreshVolumes(AppContext& ctx);
// The drive panels' "&Mount" / "&Unmount": unmounts a mounted disk, mounts one that is not; a
// failure shows its box.
void ToggleMount(AppContext& ctx, int drive);

// The close request: asks the operator; true when the close may go on.
bool ConfirmClose();
// After a confirmed close: capacity 0, every loaded disk home, tray unlocked.
void ClosingSequence(AppContext& ctx);

}  // namespace vintrel::operations
