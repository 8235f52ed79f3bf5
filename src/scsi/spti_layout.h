#pragma once
// Windows' SCSI pass-through interface as bytes: the IOCTL codes, the request block of
// IOCTL_SCSI_PASS_THROUGH_DIRECT, the offsets of the replies the bus reads parse, and the Windows
// error numbers the backend tells apart. Written here with fixed-width types, so that the backend's
// logic builds on any system; the Windows build checks them against the system's own headers
// (spti_system.cpp).

#include <cstddef>
#include <cstdint>

namespace vintrel::scsi::spti {

// CTL_CODE(FILE_DEVICE_CONTROLLER, function, METHOD_BUFFERED, access).
constexpr uint32_t ControlCode(uint32_t function, uint32_t access) {
  constexpr uint32_t kDeviceController = 0x0004;
  return kDeviceController << 16 | access << 14 | function << 2;
}
constexpr uint32_t kAnyAccess = 0;
constexpr uint32_t kReadWriteAccess = 3;

constexpr uint32_t kIoctlGetInquiryData = ControlCode(0x0403, kAnyAccess);
constexpr uint32_t kIoctlGetCapabilities = ControlCode(0x0404, kAnyAccess);
constexpr uint32_t kIoctlPassThroughDirect = ControlCode(0x0405, kReadWriteAccess);
constexpr uint32_t kIoctlGetAddress = ControlCode(0x0406, kAnyAccess);

// SCSI_PASS_THROUGH_DIRECT, field for field; the data buffer is the caller's own memory.
struct PassThroughDirect {
  uint16_t length;  // of this structure
  uint8_t scsiStatus;
  uint8_t pathId;
  uint8_t targetId;
  uint8_t lun;
  uint8_t cdbLength;
  uint8_t senseInfoLength;      // the sense buffer's size; on return the bytes written to it
  uint8_t dataIn;               // kDataOut, kDataIn, kDataUnspecified
  uint32_t dataTransferLength;  // on return the bytes transferred
  uint32_t timeOutValue;        // seconds
  void* dataBuffer;
  uint32_t senseInfoOffset;  // from the start of this structure
  uint8_t cdb[16];
};
constexpr uint8_t kDataOut = 0;
constexpr uint8_t kDataIn = 1;
constexpr uint8_t kDataUnspecified = 2;

// The request block with its sense buffer behind it, as the IOCTL's in and out buffer.
constexpr std::size_t kSenseCapacity = 96;
struct PassThroughDirectWithSense {
  PassThroughDirect request;
  uint32_t filler;  // keeps the sense buffer aligned
  uint8_t sense[kSenseCapacity];
};

// SCSI_ADAPTER_BUS_INFO, the answer of kIoctlGetInquiryData: a count of buses, one SCSI_BUS_DATA
// per bus, and for each bus a chain of SCSI_INQUIRY_DATA, one per logical unit found.
namespace bus_info {
constexpr std::size_t kBusCount = 0;  // byte
constexpr std::size_t kFirstBus = 4;  // SCSI_BUS_DATA[0], aligned to its offset field
constexpr std::size_t kBusSize = 8;
// SCSI_BUS_DATA
constexpr std::size_t kLogicalUnitCount = 0;   // byte
constexpr std::size_t kInitiatorBusId = 1;     // byte: the adapter's own id on this bus
constexpr std::size_t kInquiryDataOffset = 4;  // 32 bits; 0 when the bus has no unit
}  // namespace bus_info
namespace inquiry_data {
constexpr std::size_t kPathId = 0;
constexpr std::size_t kTargetId = 1;
constexpr std::size_t kLun = 2;
constexpr std::size_t kDeviceClaimed = 3;      // a class driver owns the unit
constexpr std::size_t kInquiryDataLength = 4;  // 32 bits
constexpr std::size_t kNextOffset = 8;         // 32 bits; 0 at the end of the chain
constexpr std::size_t kInquiryData = 12;       // the unit's standard INQUIRY data
}  // namespace inquiry_data

// IO_SCSI_CAPABILITIES, the answer of kIoctlGetCapabilities.
namespace capabilities {
constexpr std::size_t kMaximumTransferLength = 4;  // 32 bits
constexpr std::size_t kAlignmentMask = 16;         // 32 bits
constexpr std::size_t kSize = 24;
}  // namespace capabilities

// SCSI_ADDRESS, the answer of kIoctlGetAddress on a class driver's device.
namespace address {
constexpr std::size_t kPortNumber = 4;
constexpr std::size_t kPathId = 5;
constexpr std::size_t kTargetId = 6;
constexpr std::size_t kLun = 7;
constexpr std::size_t kSize = 8;
}  // namespace address

// Windows error numbers (winerror.h) the backend tells apart.
namespace win_error {
constexpr uint32_t kInvalidFunction = 1;
constexpr uint32_t kFileNotFound = 2;
constexpr uint32_t kPathNotFound = 3;
constexpr uint32_t kAccessDenied = 5;
constexpr uint32_t kInvalidHandle = 6;
constexpr uint32_t kCrc = 23;
constexpr uint32_t kGenFailure = 31;
constexpr uint32_t kSharingViolation = 32;
constexpr uint32_t kDevNotExist = 55;
constexpr uint32_t kAdapterHardwareError = 57;
constexpr uint32_t kInvalidParameter = 87;
constexpr uint32_t kSemTimeout = 121;
constexpr uint32_t kInsufficientBuffer = 122;
constexpr uint32_t kMoreData = 234;
constexpr uint32_t kNoSuchDevice = 433;
constexpr uint32_t kOperationAborted = 995;
constexpr uint32_t kBusReset = 1111;
constexpr uint32_t kIoDevice = 1117;
constexpr uint32_t kDeviceNotConnected = 1167;
constexpr uint32_t kRequestAborted = 1235;
constexpr uint32_t kTimeout = 1460;
constexpr uint32_t kDeviceRemoved = 1617;
}  // namespace win_error

}  // namespace vintrel::scsi::spti
