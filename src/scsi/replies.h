#pragma once
// Offsets of every reply byte the application reads, written once. Readers go through
// ByteAt/TextAt (scsi/bytes.h), which never look past the data.

#include <cstddef>
#include <cstdint>

#include "scsi/bytes.h"
#include "scsi/vendor_page.h"  // the offsets of page 0x30

namespace vintrel::scsi {

namespace inquiry {
constexpr std::size_t kDeviceType = 0;  // low 5 bits
constexpr uint8_t kDeviceTypeMask = 0x1F;
constexpr uint8_t kMediumChangerType = 0x08;
constexpr std::size_t kVendor = 8;
constexpr std::size_t kVendorLength = 8;
constexpr std::size_t kProduct = 16;
constexpr std::size_t kProductLength = 16;
constexpr std::size_t kRevision = 32;
constexpr std::size_t kRevisionLength = 4;
// Library's reply.
constexpr std::size_t kDrive1Id = 45;  // low 3 bits
constexpr std::size_t kDrive2Id = 46;  // low 3 bits
constexpr uint8_t kDriveIdMask = 0x07;
constexpr std::size_t kOwnId = 47;
// A drive's reply.
constexpr std::size_t kBlockSize = 47;  // 16 bits, most significant byte first
constexpr std::size_t kBlocksPerTrack = 49;
}  // namespace inquiry

namespace element_status {
constexpr std::size_t kFirstDescriptor = 16;  // after the data header and the page header
// This library's descriptor lengths; a reply says its own in the page header.
constexpr std::size_t kStorageDescriptorLength = 4;
constexpr std::size_t kDriveDescriptorLength = 16;
constexpr std::size_t kTransportDescriptorLength = 12;
constexpr std::size_t kPageDescriptorLength = 10;  // bytes 2-3 of the page header at offset 8
// Within one descriptor.
constexpr std::size_t kAddressLow = 1;  // byte 0 is the high byte
constexpr std::size_t kFlags = 2;
constexpr std::size_t kSourceAddress = 10;  // of a drive descriptor, high byte first
constexpr std::size_t kSourceAddressLow = 11;
constexpr std::size_t kCleaning = 14;  // of a drive descriptor
// Flags bits.
constexpr uint8_t kFull = 0x01;
constexpr uint8_t kAbnormal = 0x04;
constexpr uint8_t kAccessible = 0x08;
// Cleaning byte bits.
constexpr uint8_t kCleaningValid = 0x80;
constexpr uint8_t kCleaningNeeded = 0x40;

// The descriptor length the reply's page header gives. A length too short for the bytes read
// (`needed`, e.g. 0 from a library that leaves it empty) or too long for one descriptor to fit
// the reply is none: `fixed` then holds.
inline std::size_t DescriptorLength(const Bytes& reply, std::size_t fixed, std::size_t needed) {
  const std::size_t length = Word16At(reply, kPageDescriptorLength);
  const bool fits = reply.size() >= kFirstDescriptor && length <= reply.size() - kFirstDescriptor;
  return length >= needed && fits ? length : fixed;
}
inline std::size_t StorageDescriptorLength(const Bytes& reply) {
  return DescriptorLength(reply, kStorageDescriptorLength, kFlags + 1);
}
inline std::size_t DriveDescriptorLength(const Bytes& reply) {
  return DescriptorLength(reply, kDriveDescriptorLength, kCleaning + 1);
}

// The data header's count of the whole report (bytes 5 to 7, after the header itself) and the
// first page's count of its descriptors' bytes (bytes 13 to 15): what the library has to tell,
// not what one reply holds.
constexpr std::size_t kDataHeaderLength = 8;
constexpr std::size_t kReportByteCount = 5;
constexpr std::size_t kPageByteCount = 13;
inline std::size_t WholeReportLength(const Bytes& reply) {
  return Holds(reply, kReportByteCount, 3) ? kDataHeaderLength + Word24At(reply, kReportByteCount)
                                           : 0;
}
// Whether the reply holds the whole descriptor at `index` (0 the first) of its first page: the
// page counts it and its bytes came.
inline bool DescriptorReported(const Bytes& reply, std::size_t index, std::size_t length) {
  const std::size_t end = length * (index + 1);
  return Holds(reply, kPageByteCount, 3) && end <= Word24At(reply, kPageByteCount) &&
         kFirstDescriptor + end <= reply.size();
}

// Whether the storage reply reports `cell` (0 the first descriptor). A reply whose page counts no
// bytes at all says nothing of its length (some libraries leave the headers empty): it reports
// every cell whose flags byte it holds.
inline bool CellReported(const Bytes& reply, int cell, std::size_t length) {
  const auto index = static_cast<std::size_t>(cell);
  if (Word24At(reply, kPageByteCount) == 0)
    return kFirstDescriptor + length * index + kFlags < reply.size();
  return DescriptorReported(reply, index, length);
}

constexpr std::size_t StorageFlags(int cell, std::size_t length = kStorageDescriptorLength) {
  return kFirstDescriptor + length * static_cast<std::size_t>(cell) + kFlags;
}
// Of a drive descriptor: bit 7 of byte 9 says that bytes 10 and 11 name the source element.
constexpr std::size_t kSourceValidByte = 9;
constexpr uint8_t kSourceValid = 0x80;
// drive: 1 or 2.
constexpr std::size_t DriveDescriptor(int drive, std::size_t length = kDriveDescriptorLength) {
  return kFirstDescriptor + length * static_cast<std::size_t>(drive - 1);
}
}  // namespace element_status

namespace sense {
constexpr std::size_t kResponseCode = 0;  // low 7 bits; bit 7 is VALID in fixed format
constexpr uint8_t kResponseCodeMask = 0x7F;
constexpr uint8_t kSenseKeyMask = 0x0F;
constexpr uint8_t kFixedCurrent = 0x70;
constexpr uint8_t kFixedDeferred = 0x71;
constexpr uint8_t kDescriptorCurrent = 0x72;
constexpr uint8_t kDescriptorDeferred = 0x73;
// Fixed format.
constexpr std::size_t kSenseKey = 2;  // low 4 bits
constexpr std::size_t kAsc = 12;
constexpr std::size_t kAscq = 13;
constexpr std::size_t kMinimumLength = 14;
constexpr std::size_t kFixedLength = 18;
// Descriptor format.
constexpr std::size_t kDescriptorSenseKey = 1;  // low 4 bits
constexpr std::size_t kDescriptorAsc = 2;
constexpr std::size_t kDescriptorAscq = 3;
constexpr std::size_t kDescriptorMinimumLength = 4;
}  // namespace sense

}  // namespace vintrel::scsi
