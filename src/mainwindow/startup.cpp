#include "mainwindow/startup.h"

#include "common/identity.h"
#include "common/screen.h"
#include "inventory/cells.h"
#include "library/texts.h"
#include "resources/strings.h"
#include "scsi/bytes.h"
#include "scsi/commands.h"

namespace vintrel::mainwindow {
namespace {
using inventory::MainModel;

constexpr const char* kInitialising = "Initialising...";
constexpr const char* kEmptyDriveCaption = "EMPTY";

void ShowEmptyDrive(inventory::DrivePanel& panel) {
  panel.ShowEmpty();
  panel.caption = kEmptyDriveCaption;
}

// The end of a start-up that goes no further: after its box, if any, the wait window goes and the
// application ends. A cancelled start-up ends so without a box.
bool EndStartup(WindowServices& windows) {
  windows.CloseWaitWindow();
  windows.EndApplication();
  return false;
}

// First half of the load: the library, its identity, the titles and the drive panels for the drive
// count.
bool Identify(scsi::PassThrough& aspi, MainModel& model, WindowServices& windows,
              StartupWindow& window) {
  SetPointer(Pointer::Hourglass);
  windows.ShowWaitWindow(kInitialising);

  scsi::Bytes inquiry;
  const library::IdentifyResult found = library::IdentifyLibrary(aspi, inquiry);
  if (window.StartupCancelled()) return EndStartup(windows);
  if (found == library::IdentifyResult::kNotFound) {
    // DefaultTitle still holds its build-time value here. A bus that could not be reached at
    // all has said why; that is the one message.
    const std::string unreachable = aspi.UnreachableMessage();
    MsgBox(unreachable.empty() ? resources::LoadResString(resources::kStringLibraryNotFound)
                               : unreachable,
           kStyleCritical);
    return EndStartup(windows);
  }

  if (LibraryIdentity.driveCount == 1) model.Drive(2).frameVisible = false;
  if (found == library::IdentifyResult::kNoDrives) {
    MsgBox(library::kNoDrivesText, kStylePlain);
    return EndStartup(windows);
  }
  if (LibraryIdentity.driveCount != 2) model.Drive(2).pictureVisible = false;
  model.Changed();
  return true;
}

// A cancel once this program has locked the tray (or may have: a lost reply): the release, a lost
// reply sent once more; only its failure is said, since the operator must be able to open the
// tray once the application has gone.
bool ReleaseAndEnd(scsi::PassThrough& aspi, MainModel& model, WindowServices& windows,
                   StartupWindow& window) {
  window.ResumeCommands();
  std::string errorText;
  if (model.trayLock != inventory::TrayLock::kReleased &&
      !inventory::ReleaseTray(aspi, model, errorText)) {
    windows.CloseWaitWindow();
    MsgBox(inventory::TrayMayBeLockedText(errorText), kStyleExclamation);
  }
  return EndStartup(windows);
}

// Second half of the load: the inventory, the tray lock, the toolbar, the panels, the caption and
// row 1.
bool Complete(scsi::PassThrough& aspi, MainModel& model, WindowServices& windows,
              StartupWindow& window) {
  const int16_t ha = LibraryIdentity.hostAdapter;
  const int16_t id = LibraryIdentity.scsiId;

  std::string errorText;
  const bool initialised = scsi::jbInitElementStatus(ha, id, aspi, errorText);
  if (window.StartupCancelled()) return EndStartup(windows);
  if (!initialised) {
    MsgBox(std::string(library::kInitialiseFailedText) + kCrLf + errorText, kStyleCritical);
    windows.EndApplication();
    return false;
  }

  // The panels show what the drives hold. A failed storage read leaves the list empty, reads no
  // drive and start-up goes on with empty panels; a failed drive or accessor read has already
  // ended the application.
  const inventory::RefreshResult refresh =
      inventory::RefreshCells(aspi, model, windows, kEmptyDriveCaption);
  if (refresh == inventory::RefreshResult::kApplicationEnded) return false;
  if (window.StartupCancelled()) return EndStartup(windows);

  errorText.clear();
  if (window.TrayLockedByOthers()) {
    model.trayLock = inventory::TrayLock::kHeld;
  } else if (scsi::jbPreventAllow(ha, id, aspi, errorText, 1)) {
    model.trayLock = inventory::TrayLock::kHeld;
    // Given up meanwhile: the tray is unlocked again as the close unlocks it.
    if (window.StartupCancelled()) return ReleaseAndEnd(aspi, model, windows, window);
  } else {
    // A lock whose reply was lost may be held all the same.
    if (!errorText.starts_with("[EC ")) model.trayLock = inventory::TrayLock::kUnknown;
    if (window.StartupCancelled()) return ReleaseAndEnd(aspi, model, windows, window);
    MsgBox(std::string(library::kTrayLockFailedText) + kCrLf + errorText, kStyleInformation,
           AppTitle);
  }

  window.BuildToolbar();

  if (refresh == inventory::RefreshResult::kCellsFailed) {
    ShowEmptyDrive(model.Drive(1));
    if (LibraryIdentity.driveCount == 2) ShowEmptyDrive(model.Drive(2));
  }
  model.caption = AppTitle;
  model.Changed();

  window.CenterMainWindow();
  windows.CloseWaitWindow();
  // On an empty list there is no row 1 and nothing happens.
  model.List1.SetListIndex(1);
  return true;
}
}  // namespace

LoadResult LoadMainWindow(scsi::PassThrough& aspi, MainModel& model, WindowServices& windows,
                          StartupWindow& window) {
  if (!Identify(aspi, model, windows, window)) return LoadResult::kEnded;
  if (!window.LibraryFound() || window.StartupCancelled()) {
    EndStartup(windows);
    return LoadResult::kEnded;
  }
  if (!Complete(aspi, model, windows, window)) return LoadResult::kEnded;
  return LoadResult::kReady;
}

}  // namespace vintrel::mainwindow
