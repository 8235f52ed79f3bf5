#pragma once
// Start-up of the application: the search for the library on every bus, the identity and titles,
// the library's inventory, the tray lock and the main window's first state. Runs once, inside the
// main window's load, before the window is first shown.

#include <cstdint>
#include <string>

#include "common/windows.h"
#include "inventory/model.h"
#include "scsi/passthrough.h"

namespace vintrel::mainwindow {

// The parts of the main window that only start-up needs.
class StartupWindow {
 public:
  virtual ~StartupWindow() = default;
  // Gives the toolbar its images, adds its buttons in order with both texts, shows tool tips and
  // turns customising off.
  virtual void BuildToolbar() = 0;
  // CenterForm on the main window (leaves the default pointer).
  virtual void CenterMainWindow() = 0;
};

// Scans adapters in ascending order, then IDs from 0 to HostAdapterMaxSCSIID - 1 (2 when the
// adapter reports 0), skipping the adapter's own ID. The first target whose INQUIRY names
// "QUORVEN" in its vendor field and "K471" in its product field, exact case, anywhere in each, is
// the library: answers true with its adapter, ID and INQUIRY data. Otherwise false, data empty.
bool FindLibrary(int16_t& hostAdapter, int16_t& scsiId, scsi::PassThrough& aspi,
                 scsi::Bytes& inquiryData);

enum class IdentifyResult {
  kFound,     // LibraryIdentity, DefaultTitle and AppTitle set
  kNotFound,  // nothing set
  kNoDrives,  // identity and titles set, the drive count 0: the library cannot be run
};
inline constexpr const char* kNoDrivesText = "Internal Error : 0X44";

// The search (FindLibrary) and the identity and titles from the library's INQUIRY data, which
// `inquiry` receives; sends nothing after the scan and shows nothing.
IdentifyResult IdentifyLibrary(scsi::PassThrough& aspi, scsi::Bytes& inquiry);

// The numeric value of the 7th character of the product identification: a digit's value, else 0.
int16_t DriveCountOf(const std::string& productIdentification);

enum class LoadResult {
  kReady,  // the main window may be shown
  kEnded,  // a failure box was shown and EndApplication called
};

// The main window's load. Sets LibraryIdentity, AppTitle and DefaultTitle, builds the cell list,
// prepares the drive panels and ends by selecting row 1 (which runs the model's selection change).
LoadResult LoadMainWindow(scsi::PassThrough& aspi, inventory::MainModel& model,
                          WindowServices& windows, StartupWindow& window);

}  // namespace vintrel::mainwindow
