#pragma once
// The pass-through on Windows' SCSI pass-through interface: IOCTL_SCSI_PASS_THROUGH_DIRECT on the
// port \\.\ScsiN: or, for a unit a class driver has claimed (a changer, a disk drive), on that
// driver's own device; the bus layout from IOCTL_SCSI_GET_INQUIRY_DATA. Host adapter = the port
// number N, SCSI ID = the target id (path 0, LUN 0).
//
// Error numbers are those of scsi/results.h; Windows' answers map to them as follows:
//   1000  the IOCTL timed out or found no target (ERROR_SEM_TIMEOUT, ERROR_TIMEOUT,
//         ERROR_DEVICE_NOT_CONNECTED); also, at once and without a command, no unit at that
//         HA:ID or a device that cannot be opened
//   1001 to 1005  by the SCSI status, as for every backend
//   1006  ERROR_BUS_RESET
//   1007  ERROR_OPERATION_ABORTED, ERROR_REQUEST_ABORTED
//   1008  ERROR_IO_DEVICE, ERROR_CRC, ERROR_ADAP_HDW_ERR, ERROR_GEN_FAILURE
//   1010  any other failure of the IOCTL itself (ERROR_INVALID_PARAMETER, ERROR_ACCESS_DENIED,
//         a handle that went away, ...)
//   1011  the command cannot be formed: a CDB length outside 6 to 16
// The transport status keeps the SCSI status, the residual and, as the driver status, the
// Windows error of the IOCTL (0 when it succeeded).
//
// The logic builds on every system against SptiSystem; only WindowsSptiSystem() needs Windows.
// Not thread-safe: every instance and its bus are used from one thread.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "scsi/passthrough.h"

namespace vintrel::scsi {

// An open device as the system hands it out; opaque here.
using SptiHandle = std::uintptr_t;

// What the backend calls on the host.
struct SptiSystem {
  // Opens a device shared for reading and writing, or with no access at all (`readWrite` false:
  // enough for the bus reads, and allowed to every user): 0 and the handle, or a Windows error.
  std::function<uint32_t(const std::string& path, bool readWrite, SptiHandle& handle)> open;
  // One DeviceIoControl: 0 and the bytes written to `out`, or a Windows error.
  std::function<uint32_t(SptiHandle handle, uint32_t code, void* in, uint32_t inSize, void* out,
                         uint32_t outSize, uint32_t& returned)>
      ioctl;
  std::function<void(SptiHandle handle)> close;
  // The system's text for a Windows error, without a final full stop; may be empty.
  std::function<std::string(uint32_t error)> errorText;
  // One message for the user, several lines without the final line break.
  std::function<void(const std::string& message)> report;
};

// CreateFile, DeviceIoControl, CloseHandle, FormatMessage and standard error. Windows only.
SptiSystem WindowsSptiSystem();

// Time-outs in whole seconds, as the request block takes them.
uint32_t SptiTimeoutSeconds(TimeoutClass timeout);

struct SptiUnit {
  int deviceType = 0;  // peripheral device type from the unit's INQUIRY data
  bool claimed = false;
};

struct SptiPort {
  bool readable = false;           // whether the inquiry data could be read
  int ownId = -1;                  // the adapter's id on path 0, -1 when unknown
  std::map<int, SptiUnit> units;   // target id -> the unit at LUN 0 of path 0
  uint32_t maxTransferLength = 0;  // 0 when unknown
  uint32_t alignmentMask = 0;
};

struct SptiBusLayout {
  std::map<int, SptiPort> ports;  // every port that exists, readable or not

  int AdapterCount() const;  // one more than the highest port number, 0 with none
  int MaxTargetCount(int port) const;
  int OwnId(int port) const;
  const SptiUnit* Unit(int port, int target) const;
};

// Path 0's units and the adapter's id from an IOCTL_SCSI_GET_INQUIRY_DATA answer; only LUN 0 of
// units that say they are present counts. A chain that leaves the buffer or loops ends there.
SptiPort ReadSptiInquiryData(const std::string& answer);

// The port's device name: "\\.\Scsi2:".
std::string SptiPortPath(int port);

// The devices of the host, shared by every pass-through instance of the program: the layout
// (read at the first use), the open devices (opened at the first command, kept until the end)
// and the devices already named as unopenable.
class SptiBus {
 public:
  explicit SptiBus(SptiSystem system);
  ~SptiBus();
  SptiBus(const SptiBus&) = delete;
  SptiBus& operator=(const SptiBus&) = delete;

  const SptiBusLayout& Layout();
  // The open device that takes commands for port:target, opened at the first call; nothing when
  // there is no unit or it cannot be opened (named once to the user).
  std::optional<SptiHandle> Handle(int port, int target);
  // Closes the device of port:target, so that the next command opens it afresh.
  void Forget(int port, int target);
  uint32_t Io(SptiHandle handle, uint32_t code, void* in, uint32_t inSize, void* out,
              uint32_t outSize, uint32_t& returned) {
    return system_.ioctl(handle, code, in, inSize, out, outSize, returned);
  }

 private:
  static constexpr int kMaxPorts = 32;
  static constexpr int kMaxClassDevices = 32;

  SptiPort ReadPort(SptiHandle handle);
  // The class driver's device of a claimed unit, found by its address; the port otherwise.
  std::string DevicePath(int port, int target, const SptiUnit& unit);
  void ReportOpenFailure(const std::string& path, int port, int target, uint32_t error);

  SptiSystem system_;
  std::optional<SptiBusLayout> layout_;
  std::map<std::pair<int, int>, std::string> paths_;
  std::map<std::string, SptiHandle> open_;
  std::set<std::string> reported_;
};

class SptiPassThrough : public PassThrough {
 public:
  explicit SptiPassThrough(std::shared_ptr<SptiBus> bus);

  int Transfer(DataPhase phase, const Bytes& dataOut, int length, Bytes& dataIn) noexcept override;

  int AdapterCount() override;
  int HostAdapterMaxSCSIID() override;
  int HostAdapterSCSIID() override;
  std::string HostAdapterName() override;
  std::string ManagerDescription() override;
  int32_t MaxTransferLength() override;

 private:
  std::shared_ptr<SptiBus> bus_;
};

}  // namespace vintrel::scsi
