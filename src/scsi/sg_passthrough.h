#pragma once
// The pass-through on the Linux SCSI-generic driver: SG_IO on /dev/sgN, the bus layout from
// sysfs. Host adapter = the kernel's SCSI host number, SCSI ID = the target id (channel 0, LUN 0).
//
// Error numbers: the table of scsi/results.h, shared with the other backends. This backend's part:
//   1000  host DID_TIME_OUT, DID_NO_CONNECT or DID_BAD_TARGET, driver DRIVER_TIMEOUT; also, at
//         once and without a command, no node at that HA:ID or a node that cannot be opened
//   1006  DID_RESET;  1007  DID_ABORT;  1008  any other host status (DID_ERROR, DID_PARITY,
//         DID_BUS_BUSY, DID_TRANSPORT_DISRUPTED, ...)
//   1009  a driver status other than time-out and sense (DRIVER_ERROR, DRIVER_INVALID, ...)
//   1010  the SG_IO request itself failed with an errno (EIO, ENOMEM, ENODEV, ...)
//   1011  the command cannot be formed: a CDB length outside 6 to 16
//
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
#include "scsi/results.h"
#include "scsi/sg_bus.h"

struct sg_io_hdr;

namespace vintrel::scsi {

namespace sgerror = error;  // the shared table, by this backend's earlier name

// Time-outs by command class: the shared ones (scsi/results.h).
namespace sgtimeout {
constexpr unsigned kProbeMs = timeout_ms::kProbe;
constexpr unsigned kStatusMs = timeout_ms::kStatus;
constexpr unsigned kMotionMs = timeout_ms::kMotion;
}  // namespace sgtimeout
unsigned SgTimeoutMs(TimeoutClass timeout);

// What the backend reads and calls on the host. The default is the real system.
struct SgSystem {
  SgSystem();  // /sys, /dev, /proc/scsi/sg; open(2), ioctl(SG_IO), close(2); standard error

  std::string sysfsRoot;
  std::string devRoot;
  std::string procSgRoot;  // holds "version" and "def_reserved_size"
  // Opens a node for reading and writing without blocking: a descriptor, or -errno.
  std::function<int(const std::string& path)> open;
  // One SG_IO request: 0, or -errno.
  std::function<int(int fd, sg_io_hdr& request)> sgIo;
  std::function<void(int fd)> close;
  // One message for the user, several lines without the final line break.
  std::function<void(const std::string& message)> report;
  // A group's name, empty when unknown. The default reads /etc/group, which a static program
  // can do; the application asks the system's group database instead (LDAP and the like).
  std::function<std::string(gid_t gid)> groupName;
  // The udev rule, installed with the program, that gives the user at the desktop the nodes of
  // the library and its drives.
  std::string udevRule;
};

// The group database's name of `gid` (getgrgid_r: files, LDAP, ...); empty when unknown.
std::string GroupDatabaseName(gid_t gid);

// The devices of the host, shared by every pass-through instance of the program: the layout
// (read at the first use), the open nodes (opened at the first command, kept until the end) and
// the nodes already named as unopenable.
class SgBus {
 public:
  SgBus();
  explicit SgBus(SgSystem system);
  ~SgBus();
  SgBus(const SgBus&) = delete;
  SgBus& operator=(const SgBus&) = delete;

  const SgBusLayout& Layout();
  // The open node at host:target, opened at the first call; -1 when there is none or it
  // cannot be opened (named once to the user).
  int Descriptor(int host, int target);
  // Closes the node at host:target, so that the next command opens it afresh.
  void Forget(int host, int target);
  int Io(int fd, sg_io_hdr& request) { return system_.sgIo(fd, request); }

  std::string ManagerDescription();
  int32_t MaxTransferLength(int host);

 private:
  void ReportOpenFailure(const std::string& path, const std::string& node, int host, int target,
                         int error);

  SgSystem system_;
  std::optional<SgBusLayout> layout_;
  std::map<std::pair<int, int>, int> open_;
  std::set<std::string> reported_;
};

// The transport status keeps the SCSI, host and driver status and the residual of the SG_IO
// reply; all unknown when no request reached the driver.
class SgPassThrough : public PassThrough {
 public:
  SgPassThrough();  // the real system, with a bus of its own
  explicit SgPassThrough(std::shared_ptr<SgBus> bus);

  int Transfer(DataPhase phase, const Bytes& dataOut, int length, Bytes& dataIn) noexcept override;

  int AdapterCount() override;
  int HostAdapterMaxSCSIID() override;
  int HostAdapterSCSIID() override;
  std::string HostAdapterName() override;
  std::string ManagerDescription() override;
  int32_t MaxTransferLength() override;

 private:
  // Sends the CDB to `fd` with `length` bytes at `data` as the data phase in `direction`;
  // answers the error number (0 on success) and the count of bytes the device did not transfer.
  int Send(int fd, int direction, char* data, std::size_t length, int& residual);

  std::shared_ptr<SgBus> bus_;
};

}  // namespace vintrel::scsi
