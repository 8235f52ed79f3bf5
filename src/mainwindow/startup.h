#pragma once
// Start-up of the application: the search for the library on every bus, the identity and titles,
// the library's inventory, the tray lock and the main window's first state. Runs once, inside the
// main window's load, before the window is first shown.

#include <cstdint>
#include <string>

#include "common/windows.h"
#include "inventory/model.h"
#include "library/identify.h"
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
  // The library is known (LibraryIdentity set): the program may take what it shares with other
  // programs on it. False ends the start-up without a word.
  virtual bool LibraryFound() { return true; }
  // Another program keeps the tray locked: the start-up does not lock it again.
  virtual bool TrayLockedByOthers() { return false; }
  // The operator gave the start-up up (the wait window's Cancel). The start-up sends nothing more,
  // but the release of a tray lock it took, and ends as it ends without a library, without a word.
  virtual bool StartupCancelled() { return false; }
  // After a cancel: commands pass again, for that release.
  virtual void ResumeCommands() {}
};

enum class LoadResult {
  kReady,  // the main window may be shown
  kEnded,  // a failure box was shown, or the operator cancelled; EndApplication called
};

// The main window's load. Sets LibraryIdentity, AppTitle and DefaultTitle, builds the cell list,
// prepares the drive panels and ends by selecting row 1 (which runs the model's selection change).
LoadResult LoadMainWindow(scsi::PassThrough& aspi, inventory::MainModel& model,
                          WindowServices& windows, StartupWindow& window);

}  // namespace vintrel::mainwindow
