// The real system behind the SPTI backend: Win32 calls only.
#include <windows.h>
// windows.h first: the driver interface header needs its types.
#include <ntddscsi.h>

#include <cstddef>
#include <cstdio>
#include <string>

#include "scsi/spti_layout.h"
#include "scsi/spti_passthrough.h"

namespace vintrel::scsi {
namespace {

// The backend's own layouts are the system's.
static_assert(spti::kIoctlGetInquiryData == IOCTL_SCSI_GET_INQUIRY_DATA);
static_assert(spti::kIoctlGetCapabilities == IOCTL_SCSI_GET_CAPABILITIES);
static_assert(spti::kIoctlPassThroughDirect == IOCTL_SCSI_PASS_THROUGH_DIRECT);
static_assert(spti::kIoctlGetAddress == IOCTL_SCSI_GET_ADDRESS);
static_assert(spti::kDataIn == SCSI_IOCTL_DATA_IN && spti::kDataOut == SCSI_IOCTL_DATA_OUT &&
              spti::kDataUnspecified == SCSI_IOCTL_DATA_UNSPECIFIED);
static_assert(sizeof(spti::PassThroughDirect) == sizeof(SCSI_PASS_THROUGH_DIRECT));
#define VINTREL_SAME_OFFSET(ours, theirs)                  \
  static_assert(offsetof(spti::PassThroughDirect, ours) == \
                offsetof(SCSI_PASS_THROUGH_DIRECT, theirs))
VINTREL_SAME_OFFSET(scsiStatus, ScsiStatus);
VINTREL_SAME_OFFSET(targetId, TargetId);
VINTREL_SAME_OFFSET(senseInfoLength, SenseInfoLength);
VINTREL_SAME_OFFSET(dataIn, DataIn);
VINTREL_SAME_OFFSET(dataTransferLength, DataTransferLength);
VINTREL_SAME_OFFSET(timeOutValue, TimeOutValue);
VINTREL_SAME_OFFSET(dataBuffer, DataBuffer);
VINTREL_SAME_OFFSET(senseInfoOffset, SenseInfoOffset);
VINTREL_SAME_OFFSET(cdb, Cdb);
#undef VINTREL_SAME_OFFSET
static_assert(spti::bus_info::kFirstBus == offsetof(SCSI_ADAPTER_BUS_INFO, BusData));
static_assert(spti::bus_info::kBusSize == sizeof(SCSI_BUS_DATA));
static_assert(spti::bus_info::kInitiatorBusId == offsetof(SCSI_BUS_DATA, InitiatorBusId));
static_assert(spti::bus_info::kInquiryDataOffset == offsetof(SCSI_BUS_DATA, InquiryDataOffset));
static_assert(spti::inquiry_data::kDeviceClaimed == offsetof(SCSI_INQUIRY_DATA, DeviceClaimed));
static_assert(spti::inquiry_data::kInquiryDataLength ==
              offsetof(SCSI_INQUIRY_DATA, InquiryDataLength));
static_assert(spti::inquiry_data::kNextOffset ==
              offsetof(SCSI_INQUIRY_DATA, NextInquiryDataOffset));
static_assert(spti::inquiry_data::kInquiryData == offsetof(SCSI_INQUIRY_DATA, InquiryData));
static_assert(spti::capabilities::kMaximumTransferLength ==
              offsetof(IO_SCSI_CAPABILITIES, MaximumTransferLength));
static_assert(spti::capabilities::kAlignmentMask == offsetof(IO_SCSI_CAPABILITIES, AlignmentMask));
static_assert(spti::capabilities::kSize >= sizeof(IO_SCSI_CAPABILITIES));
static_assert(spti::address::kPortNumber == offsetof(SCSI_ADDRESS, PortNumber));
static_assert(spti::address::kTargetId == offsetof(SCSI_ADDRESS, TargetId));
static_assert(spti::address::kSize == sizeof(SCSI_ADDRESS));

HANDLE AsHandle(SptiHandle handle) {
  return reinterpret_cast<HANDLE>(handle);
}

std::string ErrorText(uint32_t error) {
  char* text = nullptr;
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<char*>(&text), 0,
      nullptr);
  std::string message = length > 0 && text ? std::string(text, length) : std::string();
  if (text) LocalFree(text);
  message.erase(message.find_last_not_of(" .\r\n") + 1);
  return message;
}

}  // namespace

SptiSystem WindowsSptiSystem() {
  SptiSystem system;
  system.open = [](const std::string& path, bool readWrite, SptiHandle& handle) -> uint32_t {
    const HANDLE opened =
        CreateFileA(path.c_str(), readWrite ? GENERIC_READ | GENERIC_WRITE : 0,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (opened == INVALID_HANDLE_VALUE) return GetLastError();
    handle = reinterpret_cast<SptiHandle>(opened);
    return 0;
  };
  system.ioctl = [](SptiHandle handle, uint32_t code, void* in, uint32_t inSize, void* out,
                    uint32_t outSize, uint32_t& returned) -> uint32_t {
    DWORD count = 0;
    if (!DeviceIoControl(AsHandle(handle), code, in, inSize, out, outSize, &count, nullptr)) {
      return GetLastError();
    }
    returned = count;
    return 0;
  };
  system.close = [](SptiHandle handle) { CloseHandle(AsHandle(handle)); };
  system.errorText = ErrorText;
  system.report = [](const std::string& message) { std::fprintf(stderr, "%s\n", message.c_str()); };
  return system;
}

}  // namespace vintrel::scsi
