#include "scsi/spti_passthrough.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "scsi/bus_layout.h"
#include "scsi/bytes.h"
#include "scsi/cdb.h"
#include "scsi/results.h"
#include "scsi/spti_layout.h"

namespace vintrel::scsi {
namespace {

using namespace spti;

constexpr int kMaxCdbLength = 16;
constexpr uint32_t kDefaultMaxTransfer = 64 * 1024;
// Caps the alignment taken from the port's mask, and with it the extra memory for each command.
constexpr uint32_t kMaxAlignment = 4096;
// The answer of the inquiry data read grows up to this size when the port asks for more.
constexpr uint32_t kFirstInquiryBuffer = 4096;
constexpr uint32_t kMaxInquiryBuffer = 256 * 1024;

// Peripheral device types of the units the library brings.
constexpr int kTypeDisk = 0x00;
constexpr int kTypeTape = 0x01;
constexpr int kTypeCdRom = 0x05;
constexpr int kTypeOptical = 0x07;
constexpr int kTypeChanger = 0x08;
constexpr int kTypeSimplifiedDisk = 0x0E;

// Little-endian 32-bit value at `offset`; 0 unless all four bytes lie within the data.
uint32_t Le32At(const Bytes& data, std::size_t offset) {
  if (!Holds(data, offset, 4)) return 0;
  return uint32_t(ByteAt(data, offset)) | uint32_t(ByteAt(data, offset + 1)) << 8 |
         uint32_t(ByteAt(data, offset + 2)) << 16 | uint32_t(ByteAt(data, offset + 3)) << 24;
}

// The error number of a failed IOCTL: the transport's failures as every backend names them,
// anything else as a failed request.
int IoctlFailureNumber(uint32_t error) {
  // A lost handle such as kInvalidHandle has no case here and ends in the default; Transfer tests
  // for it separately, before asking for the number.
  switch (error) {
    case win_error::kSemTimeout:
    case win_error::kTimeout:
    case win_error::kDeviceNotConnected:
      return ResultNumber(Delivery::kNoAnswer, 0, 0);
    case win_error::kBusReset:
      return ResultNumber(Delivery::kReset, 0, 0);
    case win_error::kOperationAborted:
    case win_error::kRequestAborted:
      return ResultNumber(Delivery::kAborted, 0, 0);
    case win_error::kIoDevice:
    case win_error::kCrc:
    case win_error::kAdapterHardwareError:
    case win_error::kGenFailure:
      return ResultNumber(Delivery::kFailed, 0, 0);
    default:
      return error::kRequestFailed;
  }
}

// A device that went away with its handle: the next command opens it afresh.
bool IsLostHandle(uint32_t error) {
  return error == win_error::kInvalidHandle || error == win_error::kDevNotExist ||
         error == win_error::kNoSuchDevice || error == win_error::kDeviceRemoved;
}

// Separates "nothing there" from "there but refused": Layout leaves out an absent port, and Handle
// stays silent about an absent device.
bool IsAbsent(uint32_t error) {
  return error == win_error::kFileNotFound || error == win_error::kPathNotFound ||
         error == win_error::kDevNotExist || error == win_error::kNoSuchDevice;
}

// The class driver's device names for a unit of `deviceType`, without their number.
const char* ClassDevicePrefix(int deviceType) {
  // On nullptr, DevicePath stays with the port's own device.
  switch (deviceType) {
    case kTypeChanger:
      return "\\\\.\\Changer";
    case kTypeDisk:
    case kTypeOptical:
    case kTypeSimplifiedDisk:
      return "\\\\.\\PhysicalDrive";
    case kTypeCdRom:
      return "\\\\.\\CdRom";
    case kTypeTape:
      return "\\\\.\\Tape";
    default:
      return nullptr;
  }
}

}  // namespace

uint32_t SptiTimeoutSeconds(TimeoutClass timeout) {
  // Rounds up, so that a time-out under a second does not become 0: 500 ms gives 1, 1500 ms gives
  // 2.
  return (TimeoutMs(timeout) + 999) / 1000;
}

int SptiBusLayout::AdapterCount() const {
  return AdapterCountOf(ports);
}

int SptiBusLayout::MaxTargetCount(int port) const {
  return TargetCountOf(
      ports, port, [](const SptiPort& p) -> const auto& { return p.units; });
}

int SptiBusLayout::OwnId(int port) const {
  const auto it = ports.find(port);
  return it == ports.end() ? -1 : OwnIdOf(it->second.ownId, it->second.units);
}

const SptiUnit* SptiBusLayout::Unit(int port, int target) const {
  const auto it = ports.find(port);
  if (it == ports.end()) return nullptr;
  const auto unit = it->second.units.find(target);
  // The pointer leads into the layout's own map and lasts only as long as that entry.
  return unit == it->second.units.end() ? nullptr : &unit->second;
}

SptiPort ReadSptiInquiryData(const std::string& answer) {
  SptiPort port;
  // Set before the bounds checks, so an answer too short for a bus still counts as readable, with
  // no units.
  port.readable = true;
  const int buses = ByteAt(answer, bus_info::kBusCount);
  // Path 0 only: the bus the adapter numbers its target ids on.
  if (buses < 1 || !Holds(answer, bus_info::kFirstBus, bus_info::kBusSize)) return port;
  const std::size_t bus = bus_info::kFirstBus;
  port.ownId = ByteAt(answer, bus + bus_info::kInitiatorBusId);
  std::size_t offset = Le32At(answer, bus + bus_info::kInquiryDataOffset);
  // Each entry lies past the bus table; a chain longer than the buffer can hold loops.
  const std::size_t maxEntries = answer.size() / inquiry_data::kInquiryData;
  // Offset 0 ends the chain. The count stops one that points back into itself: an answer of 4096
  // bytes allows at most 341 entries of 12 bytes.
  for (std::size_t seen = 0; offset != 0 && seen < maxEntries; ++seen) {
    if (!Holds(answer, offset, inquiry_data::kInquiryData)) break;
    const int path = ByteAt(answer, offset + inquiry_data::kPathId);
    const int target = ByteAt(answer, offset + inquiry_data::kTargetId);
    const int lun = ByteAt(answer, offset + inquiry_data::kLun);
    const uint32_t length = Le32At(answer, offset + inquiry_data::kInquiryDataLength);
    const std::size_t data = offset + inquiry_data::kInquiryData;
    // Other paths and LUNs are left out because Transfer addresses path 0, LUN 0. The device type
    // needs only the first inquiry byte, so one byte is enough.
    if (path == 0 && lun == 0 && length > 0 && Holds(answer, data, 1)) {
      // The upper three bits are the qualifier, the lower five the device type: 0x08 is a
      // connected changer, while 0x7F has qualifier 3 and is skipped.
      const int peripheral = ByteAt(answer, data);
      // Qualifier 0: a unit is connected at this address.
      if ((peripheral >> 5) == 0) {
        port.units[target] = {peripheral & 0x1F,
                              ByteAt(answer, offset + inquiry_data::kDeviceClaimed) != 0};
      }
    }
    // Counted from the start of the answer, not from this entry.
    offset = Le32At(answer, offset + inquiry_data::kNextOffset);
  }
  return port;
}

std::string SptiPortPath(int port) {
  return "\\\\.\\Scsi" + std::to_string(port) + ":";
}

SptiBus::SptiBus(SptiSystem system) : system_(std::move(system)) {}

SptiBus::~SptiBus() {
  for (const auto& [path, handle] : open_) system_.close(handle);
}

// The inquiry data must be read before the capabilities, since its result replaces the whole port.
// A failure other than a short buffer returns the default port without asking for capabilities; if
// even the largest buffer is too small, they are still read.
SptiPort SptiBus::ReadPort(SptiHandle handle) {
  SptiPort port;
  // Tries 4096, 16384, 65536 and 262144 bytes.
  for (uint32_t size = kFirstInquiryBuffer; size <= kMaxInquiryBuffer; size *= 4) {
    std::string answer(size, '\0');
    uint32_t returned = 0;
    const uint32_t error =
        system_.ioctl(handle, kIoctlGetInquiryData, nullptr, 0, answer.data(), size, returned);
    if (error == win_error::kInsufficientBuffer || error == win_error::kMoreData) continue;
    if (error != 0) return port;
    // Cut to what was returned, so the parser's bounds checks also reject offsets into the unused
    // part of the buffer.
    answer.resize(std::min(returned, size));
    port = ReadSptiInquiryData(answer);
    break;
  }
  std::string caps(capabilities::kSize, '\0');
  uint32_t returned = 0;
  // On failure both values keep their defaults; a short answer reads as 0, which MaxTransferLength
  // takes as no limit given.
  if (system_.ioctl(handle, kIoctlGetCapabilities, nullptr, 0, caps.data(),
                    static_cast<uint32_t>(caps.size()), returned) == 0) {
    caps.resize(std::min<std::size_t>(returned, caps.size()));
    port.maxTransferLength = Le32At(caps, capabilities::kMaximumTransferLength);
    port.alignmentMask = Le32At(caps, capabilities::kAlignmentMask);
  }
  return port;
}

const SptiBusLayout& SptiBus::Layout() {
  if (layout_) return *layout_;
  layout_.emplace();
  for (int number = 0; number < kMaxPorts; ++number) {
    // No access asked: the bus reads need none, so the layout shows for every user.
    SptiHandle handle = 0;
    const uint32_t error = system_.open(SptiPortPath(number), false, handle);
    if (error != 0) {
      // A port that exists but cannot be opened keeps its number, with no units.
      if (!IsAbsent(error)) layout_->ports[number] = SptiPort{};
      // Port numbers may have gaps, so a missing one does not end the search.
      continue;
    }
    layout_->ports[number] = ReadPort(handle);
    system_.close(handle);
  }
  return *layout_;
}

std::string SptiBus::DevicePath(int port, int target, const SptiUnit& unit) {
  const auto key = std::make_pair(port, target);
  // The search below can open many devices, so its result is kept for each unit, including a
  // fallback to the port's path.
  if (const auto it = paths_.find(key); it != paths_.end()) return it->second;
  std::string path = SptiPortPath(port);
  // The port refuses commands for a unit that a class driver owns; its own device takes them.
  if (const char* prefix = unit.claimed ? ClassDevicePrefix(unit.deviceType) : nullptr) {
    for (int number = 0; number < kMaxClassDevices; ++number) {
      // A class device's number says nothing about its SCSI address, so each candidate is asked
      // for its own: Changer0 may sit at port 3, target 4.
      const std::string candidate = prefix + std::to_string(number);
      SptiHandle handle = 0;
      if (system_.open(candidate, false, handle) != 0) continue;
      std::string where(address::kSize, '\0');
      uint32_t returned = 0;
      const uint32_t error = system_.ioctl(handle, kIoctlGetAddress, nullptr, 0, where.data(),
                                           static_cast<uint32_t>(where.size()), returned);
      system_.close(handle);
      // The buffer starts zero-filled, so a short answer could otherwise pass for port 0, target
      // 0.
      if (error != 0 || returned < address::kSize) continue;
      if (ByteAt(where, address::kPortNumber) == port && ByteAt(where, address::kPathId) == 0 &&
          ByteAt(where, address::kTargetId) == target && ByteAt(where, address::kLun) == 0) {
        path = candidate;
        break;
      }
    }
  }
  paths_.emplace(key, path);
  return path;
}

std::optional<SptiHandle> SptiBus::Handle(int port, int target) {
  const SptiUnit* unit = Layout().Unit(port, target);
  // An address without a unit ends here, before any device is opened.
  if (!unit) return std::nullopt;
  const std::string path = DevicePath(port, target, *unit);
  // Keyed by path, not by address: units reached through the port's own device share one handle.
  if (const auto it = open_.find(path); it != open_.end()) return it->second;
  SptiHandle handle = 0;
  if (const uint32_t error = system_.open(path, true, handle); error != 0) {
    // The failure itself is not remembered: the next command tries to open the device again, but
    // the user is told only once per path.
    if (!IsAbsent(error)) ReportOpenFailure(path, port, target, error);
    return std::nullopt;
  }
  open_.emplace(path, handle);
  return handle;
}

// The path stays known, so reopening needs no new search. If the handle was the port's, the other
// units sharing it get a new one too.
void SptiBus::Forget(int port, int target) {
  const auto path = paths_.find(std::make_pair(port, target));
  if (path == paths_.end()) return;
  const auto it = open_.find(path->second);
  if (it == open_.end()) return;
  system_.close(it->second);
  open_.erase(it);
}

void SptiBus::ReportOpenFailure(const std::string& path, int port, int target, uint32_t error) {
  if (!reported_.insert(path).second) return;
  std::string reason = system_.errorText ? system_.errorText(error) : std::string();
  if (reason.empty()) reason = "Windows error " + std::to_string(error);
  std::string message = "vintrel: passing over " + path + " (SCSI port " + std::to_string(port) +
                        ", target " + std::to_string(target) +
                        "): it cannot be opened for reading and writing: " + reason;
  if (error == win_error::kAccessDenied) {
    message +=
        "\nvintrel: SCSI pass-through needs the program started as an administrator (Run as "
        "administrator), unless the device's security lets your user read and write it";
  } else if (error == win_error::kSharingViolation) {
    message += "\nvintrel: another program holds the device; close it and start again";
  }
  system_.report(message);
}

SptiPassThrough::SptiPassThrough(std::shared_ptr<SptiBus> bus) : bus_(std::move(bus)) {}

int SptiPassThrough::Transfer(DataPhase phase, const Bytes& dataOut, int length,
                              Bytes& dataIn) noexcept {
  // No exception on this path: an absent target is the common case of a bus scan.
  KeepTransport({});
  if (cdbSize() < kCdb6 || cdbSize() > kMaxCdbLength) return error::kBadCommand;
  try {
    const std::optional<SptiHandle> handle = bus_->Handle(hostAdapter(), scsiId());
    if (!handle) return kErrorTimeout;
    const auto size = static_cast<uint32_t>(phase == DataPhase::None ? 0 : std::max(length, 0));

    // The data buffer at the adapter's alignment, zero-filled.
    const SptiPort& port = bus_->Layout().ports.at(hostAdapter());
    const std::size_t alignment = std::min<std::size_t>(port.alignmentMask, kMaxAlignment - 1) + 1;
    std::vector<char> storage(size + alignment, '\0');
    char* data = storage.data();
    if (const auto misfit = reinterpret_cast<std::uintptr_t>(data) % alignment) {
      data += alignment - misfit;
    }
    if (phase == DataPhase::Out) {
      std::memcpy(data, dataOut.data(), std::min<std::size_t>(dataOut.size(), size));
    }

    PassThroughDirectWithSense block{};
    PassThroughDirect& request = block.request;
    request.length = sizeof request;
    request.pathId = 0;
    request.targetId = static_cast<uint8_t>(scsiId());
    request.lun = 0;
    const Bytes cdb = SizedCdb();
    request.cdbLength = static_cast<uint8_t>(cdbSize());
    std::copy(cdb.begin(), cdb.end(), request.cdb);
    request.senseInfoLength = kSenseCapacity;
    request.senseInfoOffset = offsetof(PassThroughDirectWithSense, sense);
    request.dataIn = size == 0 ? kDataUnspecified : phase == DataPhase::In ? kDataIn : kDataOut;
    request.dataTransferLength = size;
    request.dataBuffer = size == 0 ? nullptr : data;
    request.timeOutValue = SptiTimeoutSeconds(timeoutClass());

    uint32_t returned = 0;
    const uint32_t failure = bus_->Io(*handle, kIoctlPassThroughDirect, &block, sizeof block,
                                      &block, sizeof block, returned);
    if (failure == 0 && returned < sizeof request) {
      KeepTransport(
          {TransportStatus::kUnknown, TransportStatus::kUnknown, 0, TransportStatus::kUnknown});
      return error::kRequestFailed;
    }
    if (failure != 0) {
      if (IsLostHandle(failure)) bus_->Forget(hostAdapter(), scsiId());
      KeepTransport({TransportStatus::kUnknown, TransportStatus::kUnknown,
                     static_cast<int>(failure), TransportStatus::kUnknown});
      return IoctlFailureNumber(failure);
    }

    const uint32_t transferred = std::min(request.dataTransferLength, size);
    const int residual = static_cast<int>(size - transferred);
    KeepTransport({request.scsiStatus, TransportStatus::kUnknown, 0, residual});
    const std::size_t senseLength = std::min<std::size_t>(request.senseInfoLength, kSenseCapacity);
    const int number = ResultNumber(Delivery::kDelivered, request.scsiStatus, senseLength);
    if (number == kErrorCheckCondition) {
      KeepSense(PaddedSense(Bytes(reinterpret_cast<const char*>(block.sense), senseLength)));
    }
    if (number == 0 && phase == DataPhase::In) {
      // Whatever lies past what the device sent is not its answer.
      dataIn.assign(data, transferred);
      dataIn.resize(size, '\0');
    }
    return number;
  } catch (...) {
  }
  return error::kRequestFailed;
}

int SptiPassThrough::AdapterCount() {
  return bus_->Layout().AdapterCount();
}

int SptiPassThrough::HostAdapterMaxSCSIID() {
  return bus_->Layout().MaxTargetCount(hostAdapter());
}

int SptiPassThrough::HostAdapterSCSIID() {
  return bus_->Layout().OwnId(hostAdapter());
}

std::string SptiPassThrough::HostAdapterName() {
  const auto& ports = bus_->Layout().ports;
  return ports.count(hostAdapter()) ? SptiPortPath(hostAdapter()) : std::string();
}

std::string SptiPassThrough::ManagerDescription() {
  return "Windows SCSI pass-through interface (SPTI)";
}

int32_t SptiPassThrough::MaxTransferLength() {
  const auto& ports = bus_->Layout().ports;
  const auto it = ports.find(hostAdapter());
  const uint32_t limit = it == ports.end() || it->second.maxTransferLength == 0
                             ? kDefaultMaxTransfer
                             : it->second.maxTransferLength;
  // Capped because a port's limit of 0xFFFFFFFF would turn negative as a signed value.
  return static_cast<int32_t>(std::min<uint32_t>(limit, 0x7FFFFFFF));
}

}  // namespace vintrel::scsi
