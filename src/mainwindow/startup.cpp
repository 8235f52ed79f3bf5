#include "mainwindow/startup.h"

#include "common/identity.h"
#include "common/screen.h"
#include "inventory/cells.h"
#include "resources/strings.h"
#include "scsi/bytes.h"
#include "scsi/commands.h"
#include "scsi/replies.h"

namespace vintrel::mainwindow {
namespace {
namespace inq = scsi::inquiry;
using inventory::MainModel;

constexpr const char* kInitialising = "Initialising...";
constexpr const char* kVendorMark = "QUORVEN";
constexpr const char* kProductMark = "K471";

bool Contains(const std::string& field, const char* mark) {
  return field.find(mark) != std::string::npos;
}

// Blanks only: other characters of a padded field stay.
std::string TrimBlanks(const std::string& text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

constexpr const char* kEmptyDriveCaption = "EMPTY";

void ShowEmptyDrive(inventory::DrivePanel& panel) {
  panel.ShowEmpty();
  panel.caption = kEmptyDriveCaption;
}

// First half of the load: the library, its identity, the titles and the drive panels for the drive
// count.
bool Identify(scsi::PassThrough& aspi, MainModel& model, WindowServices& windows) {
  SetPointer(Pointer::Hourglass);
  windows.ShowWaitWindow(kInitialising);

  scsi::Bytes inquiry;
  const IdentifyResult found = IdentifyLibrary(aspi, inquiry);
  if (found == IdentifyResult::kNotFound) {
    // DefaultTitle still holds its build-time value here.
    MsgBox(resources::LoadResString(resources::kStringLibraryNotFound), kStyleCritical);
    windows.CloseWaitWindow();
    windows.EndApplication();
    return false;
  }

  if (LibraryIdentity.driveCount == 1) model.Drive(2).frameVisible = false;
  if (found == IdentifyResult::kNoDrives) {
    MsgBox(kNoDrivesText, kStylePlain);
    windows.CloseWaitWindow();
    windows.EndApplication();
    return false;
  }
  if (LibraryIdentity.driveCount != 2) model.Drive(2).pictureVisible = false;
  model.Changed();
  return true;
}

// Second half of the load: the inventory, the tray lock, the toolbar, the panels, the caption and
// row 1.
bool Complete(scsi::PassThrough& aspi, MainModel& model, WindowServices& windows,
              StartupWindow& window) {
  const int16_t ha = LibraryIdentity.hostAdapter;
  const int16_t id = LibraryIdentity.scsiId;

  std::string errorText;
  if (!scsi::jbInitElementStatus(ha, id, aspi, errorText)) {
    MsgBox("Error : Failed to correctly initialise the jukebox." + std::string(kCrLf) + errorText,
           kStyleCritical);
    windows.EndApplication();
    return false;
  }

  // The panels show what the drives hold. A failed storage read leaves the list empty, reads no
  // drive and start-up goes on with empty panels; a failed drive or accessor read has already
  // ended the application.
  const inventory::RefreshResult refresh =
      inventory::RefreshCells(aspi, model, windows, kEmptyDriveCaption);
  if (refresh == inventory::RefreshResult::kApplicationEnded) return false;

  errorText.clear();
  model.trayLocked = true;
  if (!scsi::jbPreventAllow(ha, id, aspi, errorText, 1)) {
    MsgBox("Failed to lock tray in form_load : Program may not work as expected." +
               std::string(kCrLf) + errorText,
           kStyleInformation, AppTitle);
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

bool FindLibrary(int16_t& hostAdapter, int16_t& scsiId, scsi::PassThrough& aspi,
                 scsi::Bytes& inquiryData) {
  inquiryData.clear();
  const int adapters = aspi.AdapterCount();
  for (int adapter = 0; adapter < adapters; ++adapter) {
    const auto ha = static_cast<int16_t>(adapter);
    aspi.SetHostAdapter(ha);
    int ids = aspi.HostAdapterMaxSCSIID();
    if (ids == 0) ids = 2;
    for (int target = 0; target < ids; ++target) {
      if (aspi.HostAdapterSCSIID() == target) continue;
      const auto id = static_cast<int16_t>(target);
      std::string errorText;  // the scan's own; never shown
      scsi::Bytes reply;
      if (!scsi::jbInquiry(ha, id, aspi, errorText, reply)) continue;
      if (Contains(scsi::TextAt(reply, inq::kVendor, inq::kVendorLength), kVendorMark) &&
          Contains(scsi::TextAt(reply, inq::kProduct, inq::kProductLength), kProductMark)) {
        inquiryData = reply;
        hostAdapter = ha;
        scsiId = id;
        return true;
      }
    }
  }
  return false;
}

IdentifyResult IdentifyLibrary(scsi::PassThrough& aspi, scsi::Bytes& inquiry) {
  int16_t hostAdapter = 0;
  int16_t scsiId = 0;
  if (!FindLibrary(hostAdapter, scsiId, aspi, inquiry)) return IdentifyResult::kNotFound;

  LibraryIdentity.hostAdapter = hostAdapter;
  LibraryIdentity.scsiId = scsiId;
  const std::string product = TrimBlanks(scsi::TextAt(inquiry, inq::kProduct, inq::kProductLength));
  LibraryIdentity.productIdentification = product;
  LibraryIdentity.vendorIdentification =
      TrimBlanks(scsi::TextAt(inquiry, inq::kVendor, inq::kVendorLength));
  DefaultTitle = resources::LoadResString(resources::kStringTitlePrefix) + " " + product;
  AppTitle = "Quorven Vintrel for " + product;

  LibraryIdentity.driveCount = DriveCountOf(product);
  if (LibraryIdentity.driveCount == 0) return IdentifyResult::kNoDrives;
  LibraryIdentity.drive1ScsiId =
      static_cast<int16_t>(scsi::ByteAt(inquiry, inq::kDrive1Id) & inq::kDriveIdMask);
  // One drive, or a count from 3 to 9: the library is run with drive 1 alone.
  LibraryIdentity.drive2ScsiId =
      LibraryIdentity.driveCount == 2
          ? static_cast<int16_t>(scsi::ByteAt(inquiry, inq::kDrive2Id) & inq::kDriveIdMask)
          : int16_t{-1};
  return IdentifyResult::kFound;
}

int16_t DriveCountOf(const std::string& productIdentification) {
  if (productIdentification.size() < 7) return 0;
  const char c = productIdentification[6];
  return c >= '0' && c <= '9' ? static_cast<int16_t>(c - '0') : 0;
}

LoadResult LoadMainWindow(scsi::PassThrough& aspi, MainModel& model, WindowServices& windows,
                          StartupWindow& window) {
  if (!Identify(aspi, model, windows)) return LoadResult::kEnded;
  if (!Complete(aspi, model, windows, window)) return LoadResult::kEnded;
  return LoadResult::kReady;
}

}  // namespace vintrel::mainwindow
