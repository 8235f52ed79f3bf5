/*
 * Finds the library on the bus by its INQUIRY reply and records who and where it is.
 * IdentifyLibrary scans the adapters, asks the device it found for its serial number, and then
 * fills the global LibraryIdentity and the window titles from the same reply. Other code takes the
 * address, the drive count and the drive IDs from there, so it has to run before them. FindLibrary
 * does the scan alone and leaves the globals untouched.
 */
#include "library/identify.h"

#include "common/identity.h"
#include "common/text.h"
#include "resources/strings.h"
#include "scsi/bytes.h"
#include "scsi/commands.h"
#include "scsi/replies.h"
#include "scsi/vpd.h"

namespace vintrel::library {
namespace {
namespace inq = scsi::inquiry;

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

// FindLibrary's scan, its commands all sent through `aspi`.
bool ScanBus(int16_t& hostAdapter, int16_t& scsiId, scsi::PassThrough& aspi,
             scsi::Bytes& inquiryData) {
  // Emptied first, so that a scan without a match leaves no earlier reply behind. The address is
  // written only on a match, and the first match in order of adapter and ID wins.
  inquiryData.clear();
  const int adapters = aspi.AdapterCount();
  for (int adapter = 0; adapter < adapters; ++adapter) {
    const auto ha = static_cast<int16_t>(adapter);
    aspi.SetHostAdapter(ha);
    int ids = aspi.HostAdapterMaxSCSIID();
    // An adapter that reports 0 is still tried, at targets 0 and 1.
    if (ids == 0) ids = 2;
    const int own = aspi.HostAdapterSCSIID();  // the adapter's, the same for every target
    for (int target = 0; target < ids; ++target) {
      if (own == target) continue;
      const auto id = static_cast<int16_t>(target);
      std::string errorText;  // the scan's own; never shown
      scsi::Bytes reply;
      // A target that does not answer is passed over, and the scan goes on with the next ID.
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

}  // namespace

std::string UnitSerialNumberOf(int16_t hostAdapter, int16_t scsiId, scsi::PassThrough& aspi) {
  std::string errorText;  // a library without the pages has no number; nothing is shown
  scsi::Bytes pages;
  // The serial number page is requested only when the device's own list of pages names it. Each
  // failure on the way gives an empty number, which does not stop the identification.
  if (!scsi::jbInquiryVpd(hostAdapter, scsiId, aspi, errorText, pages,
                          scsi::vpd::kSupportedPages) ||
      !scsi::vpd::ListsPage(pages, scsi::vpd::kUnitSerialNumber))
    return {};
  scsi::Bytes page;
  if (!scsi::jbInquiryVpd(hostAdapter, scsiId, aspi, errorText, page, scsi::vpd::kUnitSerialNumber))
    return {};
  return scsi::vpd::UnitSerialNumber(page);
}

bool FindLibrary(int16_t& hostAdapter, int16_t& scsiId, scsi::PassThrough& aspi,
                 scsi::Bytes& inquiryData) {
  bool found = false;
  aspi.RunSeries(
      [&](scsi::PassThrough& bus) { found = ScanBus(hostAdapter, scsiId, bus, inquiryData); });
  return found;
}

IdentifyResult IdentifyLibrary(scsi::PassThrough& aspi, scsi::Bytes& inquiry) {
  int16_t hostAdapter = 0;
  int16_t scsiId = 0;
  bool found = false;
  std::string serial;
  // The scan and the serial number query share one series, and both send through the `bus` it
  // hands in. Their results are kept in the captured variables for use after it ends.
  aspi.RunSeries([&](scsi::PassThrough& bus) {
    found = ScanBus(hostAdapter, scsiId, bus, inquiry);
    if (found) serial = UnitSerialNumberOf(hostAdapter, scsiId, bus);
  });
  // Leaves before the first global is written, so an unsuccessful scan keeps the earlier identity
  // and titles.
  if (!found) return IdentifyResult::kNotFound;

  LibraryIdentity.hostAdapter = hostAdapter;
  LibraryIdentity.scsiId = scsiId;
  // Shown in titles, pages, reports and terminals: never the device's raw bytes.
  const std::string product =
      DeviceText(TrimBlanks(scsi::TextAt(inquiry, inq::kProduct, inq::kProductLength)));
  LibraryIdentity.productIdentification = product;
  LibraryIdentity.vendorIdentification =
      DeviceText(TrimBlanks(scsi::TextAt(inquiry, inq::kVendor, inq::kVendorLength)));
  // Printable ASCII by then; the same rule as the texts above all the same.
  LibraryIdentity.unitSerialNumber = DeviceText(serial);
  DefaultTitle = resources::LoadResString(resources::kStringTitlePrefix) + " " + product;
  AppTitle = "Quorven Vintrel for " + product;

  // Counted from the trimmed text, because DriveCountOf looks at a fixed position that leading
  // blanks would shift. On a count of 0 the address, names and titles are already set, but the
  // drive IDs keep their former values.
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

// The seventh character is the drive count: "K471-A2" gives 2. A shorter text or another character
// there gives 0, the same as a digit 0, and IdentifyLibrary then answers kNoDrives.
int16_t DriveCountOf(const std::string& productIdentification) {
  if (productIdentification.size() < 7) return 0;
  const char c = productIdentification[6];
  return c >= '0' && c <= '9' ? static_cast<int16_t>(c - '0') : 0;
}

}  // namespace vintrel::library
