#pragma once
// The operator's workflows on the library. Each runs synchronously inside the window event that
// starts it and talks to the screen only through MsgBox, the pointer state and WindowServices.

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "common/windows.h"
#include "inventory/model.h"
#include "inventory/numbering.h"
#include "scsi/passthrough.h"
#include "scsi/results.h"
#include "volumes/volumes.h"

namespace vintrel::catalog {
class Catalog;
enum class How;
}  // namespace vintrel::catalog

namespace vintrel::operations {

// How the workflows know each disk: after every load, and at start-up for a loaded drive, the
// drive is waited for until it is ready, its disk probed and what the probe read recorded.
// Without a catalogue disks are probed and shown for the run, and nothing is kept.
struct DiskKnowledge {
  catalog::Catalog* catalog = nullptr;
  int64_t library = 0;  // the library's number in the catalogue
  // Each probed disk's files are indexed too (mounted read-only for the walk where they are not).
  bool indexContents = false;
  // How long a drive may take to become ready after a load.
  double spinUpTimeoutSeconds = scsi::timeout_ms::kSpinUp / 1000.0;
  // Between two readiness probes of a drive that is spinning up; by default a sleep.
  std::function<void(double seconds)> pause;
  // The key of the disk probed in each drive (1 and 2) while it stays there, for its return.
  std::array<std::string, 3> inDrive{};
  // Where a line for the log goes (a catalogue that fails); by default standard error.
  std::function<void(const std::string& line)> log;
};

// What every workflow works on: the main window's pass-through instance, its model, its windows.
// Commands go to the library of LibraryIdentity. Without `volumes` no drive's block device is
// known, and a disk leaves its drive unchecked. Every text shown names cells and drives in the
// front end's `numbering`.
struct AppContext {
  scsi::PassThrough& aspi;
  inventory::MainModel& model;
  WindowServices& windows;
  volumes::VolumeAccess* volumes = nullptr;
  DiskKnowledge* disks = nullptr;
  inventory::Numbering numbering{};
  // How the operator has the library read again, in the front end's own terms.
  std::string readAgain = "Disk, Read Inventory asks the library again.";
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

// After a load or at start-up: waits until drive n is ready, probes its disk and records it
// (`how`: load or probe). A drive that does not become ready in time says so and its disk goes
// home, as after a failed load. Nothing without a known block device.
void IdentifyDisk(AppContext& ctx, int drive, catalog::How how);
// At start-up: every drive holding a disk, then each row's disk from the catalogue.
void IdentifyLoadedDisks(AppContext& ctx);
// Every row's disk as the catalogue has it (model.disks).
void ShowCatalogue(AppContext& ctx);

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
