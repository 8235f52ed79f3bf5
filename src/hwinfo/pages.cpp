#include "hwinfo/pages.h"

#include "common/text.h"
#include "scsi/bytes.h"
#include "scsi/cdb.h"
#include "scsi/command.h"
#include "scsi/commands.h"
#include "scsi/replies.h"

namespace vintrel::hwinfo {
namespace {

using scsi::ByteAt;
using scsi::Bytes;
namespace inquiry = scsi::inquiry;
namespace element_status = scsi::element_status;
namespace mode_page30 = scsi::mode_page30;

constexpr int16_t kVendorPage = scsi::kVendorModePage;
constexpr int16_t kMediumTransport = scsi::kElementTypeTransport;
constexpr int16_t kDataTransfer = scsi::kElementTypeDataTransfer;

std::string ReplyText(const Bytes& data, std::size_t offset, std::size_t length) {
  return DeviceText(scsi::TextAt(data, offset, length));
}

// Takes a signed 64-bit value, so bytes print as decimal numbers and a negative word keeps its
// minus sign.
std::string Number(int64_t value) {
  return std::to_string(value);
}

// Adds exactly two lines, even when the error text is empty, so a failed section has a fixed
// length.
void AddFailure(Lines& lines, const char* errorLine, const std::string& errorText) {
  lines.emplace_back(errorLine);
  lines.push_back(errorText);
}

// Device type, vendor, product and revision: the first four lines of every INQUIRY section.
void AddIdentification(Lines& lines, const Bytes& data) {
  // The mask drops the other bits of this byte, which would otherwise select a wrong name.
  lines.push_back(
      "Peripheral device type : " +
      scsi::DeviceTypeName(ByteAt(data, inquiry::kDeviceType) & inquiry::kDeviceTypeMask));
  lines.push_back("Vendor : " + ReplyText(data, inquiry::kVendor, inquiry::kVendorLength));
  lines.push_back("Product identification : " +
                  ReplyText(data, inquiry::kProduct, inquiry::kProductLength));
  lines.push_back("Product revision : " +
                  ReplyText(data, inquiry::kRevision, inquiry::kRevisionLength));
}

// Codes 1 to 4 step from 50 to 65 degrees by fives; 0 and every other code read "Not set".
std::string TemperatureText(uint8_t code) {
  switch (code) {
    case 1:
      return "50";
    case 2:
      return "55";
    case 3:
      return "60";
    case 4:
      return "65";
    default:
      return "Not set";
  }
}

// Element address, status and occupancy of the descriptor at `descriptor`.
void AddElementState(Lines& lines, const Bytes& data, std::size_t descriptor) {
  // One flags byte carries both the status and the occupancy. The two bits are tested apart, so an
  // element can read as abnormal and full at once. The address shown is the low byte alone, 0 to
  // 255.
  const uint8_t flags = ByteAt(data, descriptor + element_status::kFlags);
  lines.push_back("Element address : " +
                  Number(ByteAt(data, descriptor + element_status::kAddressLow)));
  lines.push_back(std::string("Element status : ") +
                  ((flags & element_status::kAbnormal) ? "Abnormal condition" : "Good"));
  lines.push_back(std::string("Element occupancy : ") +
                  ((flags & element_status::kFull) ? "Full" : "Empty"));
}

// Changes a to z only, whatever the locale. Bytes of 0x80 and above pass unchanged, so multi-byte
// UTF-8 characters stay whole.
std::string UpperAscii(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

}  // namespace

Lines AccessorPage(scsi::PassThrough& aspi, const LibraryIdentityRecord& identity,
                   const inventory::Numbering& numbering) {
  const int16_t ha = identity.hostAdapter;
  const int16_t id = identity.scsiId;
  Lines lines;

  std::string error;
  Bytes data;
  if (scsi::jbInquiry(ha, id, aspi, error, data)) {
    AddIdentification(lines, data);
    lines.push_back("SCSI ID : " + Number(ByteAt(data, inquiry::kOwnId)));
    lines.push_back(numbering.Drive(1, "Drive") + " SCSI ID : " +
                    Number(ByteAt(data, inquiry::kDrive1Id) & inquiry::kDriveIdMask));
    if (identity.driveCount > 1)
      lines.push_back(numbering.Drive(2, "Drive") + " SCSI ID : " +
                      Number(ByteAt(data, inquiry::kDrive2Id) & inquiry::kDriveIdMask));
  } else {
    AddFailure(lines, kInquiryErrorLine, error);
  }

  error.clear();
  data.clear();
  if (scsi::jbModeSense(ha, id, aspi, error, data, kVendorPage)) {
    lines.push_back("Error detection temperature setting (deg.C) : " +
                    TemperatureText(ByteAt(data, mode_page30::kTemperatureCode)));
    lines.push_back("Tray eject capacity setting : " +
                    Number(ByteAt(data, mode_page30::kTrayEjectCapacity)));
  } else {
    AddFailure(lines, kModeSenseErrorLine, error);
  }

  error.clear();
  data.clear();
  if (scsi::jbReadElementStatus(ha, id, aspi, error, data, kMediumTransport)) {
    AddElementState(lines, data, element_status::kFirstDescriptor);
  } else {
    AddFailure(lines, kElementStatusErrorLine, error);
  }
  return lines;
}

// Any number other than 1 is treated as drive 2, for the SCSI ID and for the cleaning count alike,
// so the caller has to keep to 1 and 2.
Lines DrivePage(scsi::PassThrough& aspi, const LibraryIdentityRecord& identity, int drive) {
  const int16_t ha = identity.hostAdapter;
  const int16_t library = identity.scsiId;
  const int16_t driveId = drive == 1 ? identity.drive1ScsiId : identity.drive2ScsiId;
  Lines lines;

  std::string error;
  Bytes data;
  if (scsi::jbInquiry(ha, driveId, aspi, error, data)) {
    AddIdentification(lines, data);
    // A signed 16-bit word: 0x80 0x00 is -32768, 0xFF 0xFF is -1.
    const auto blockSize = static_cast<int16_t>(scsi::Word16At(data, inquiry::kBlockSize));
    lines.push_back("Reported block size : " + Number(blockSize));
    lines.push_back("Reported blocks per track : " +
                    Number(ByteAt(data, inquiry::kBlocksPerTrack)));
  } else {
    AddFailure(lines, kInquiryErrorLine, error);
  }

  error.clear();
  data.clear();
  if (scsi::jbModeSense(ha, library, aspi, error, data, kVendorPage)) {
    const std::size_t count =
        drive == 1 ? mode_page30::kDrive1CleaningCount : mode_page30::kDrive2CleaningCount;
    lines.push_back("Head cleaning count : " + Number(ByteAt(data, count)));
  } else {
    AddFailure(lines, kModeSenseErrorLine, error);
  }

  error.clear();
  data.clear();
  if (scsi::jbReadElementStatus(ha, library, aspi, error, data, kDataTransfer)) {
    // The descriptor length is taken from this reply, and the drive's position follows from it.
    // Every field below is an offset from that position, so drive 2 is read by the same code as
    // drive 1.
    const std::size_t descriptor =
        element_status::DriveDescriptor(drive, element_status::DriveDescriptorLength(data));
    AddElementState(lines, data, descriptor);
    lines.push_back("Last element address : " +
                    Number(ByteAt(data, descriptor + element_status::kSourceAddressLow)));
    // The "needed" bit counts only while the "valid" bit is set, which gives three outcomes: yes,
    // no, or no valid information.
    const uint8_t cleaning = ByteAt(data, descriptor + element_status::kCleaning);
    if (cleaning & element_status::kCleaningValid)
      lines.push_back(std::string("Cleaning required? : ") +
                      ((cleaning & element_status::kCleaningNeeded) ? "Yes" : "No"));
    else
      lines.emplace_back("Cleaning information invalid");
  } else {
    AddFailure(lines, kElementStatusErrorLine, error);
  }
  return lines;
}

Lines CellsPage() {
  return {kCellsLine};
}

Lines BusPage(scsi::PassThrough& aspi, const LibraryIdentityRecord& identity,
              const std::string& groupSeparator) {
  // The adapter name describes the selected adapter: the library's, whichever page ran before.
  aspi.SetHostAdapter(identity.hostAdapter);
  Lines lines;
  lines.push_back("Number of SCSI cards    : " + Number(static_cast<int16_t>(aspi.AdapterCount())));
  lines.push_back("Host adapter name       : " + Printable(UpperAscii(aspi.HostAdapterName())));
  lines.push_back("Windows ASPI Manager    : " + Printable(aspi.ManagerDescription()));
  const int32_t maxTransfer = aspi.MaxTransferLength();
  lines.push_back("Max. data transfer size : " + GroupThousands(maxTransfer, groupSeparator) +
                  " bytes");
  return lines;
}

std::string GroupThousands(int64_t value, const std::string& groupSeparator) {
  // Has to come before the conversion, which would give "0" where the pattern gives no digit.
  if (value == 0) return {};
  const bool negative = value < 0;
  // Digits from the magnitude, computed unsigned so that the smallest value has one too.
  uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  const std::string digits = std::to_string(magnitude);
  std::string out = negative ? "-" : "";
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A separator goes in front of a digit when the digits left, this one included, are a multiple
    // of three. For 65536 that is at i = 2, giving "65,536"; for 123456 it is at i = 3, and the
    // test i > 0 prevents a leading separator at i = 0.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += groupSeparator;
    out.push_back(digits[i]);
  }
  return out;
}

}  // namespace vintrel::hwinfo
