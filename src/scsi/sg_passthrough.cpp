#include "scsi/sg_passthrough.h"

#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <vector>

#include "scsi/cdb.h"

namespace vintrel::scsi {
namespace {

// Host status (the kernel's DID_ codes).
constexpr int kHostOk = 0x00;
constexpr int kHostNoConnect = 0x01;
constexpr int kHostTimeOut = 0x03;
constexpr int kHostBadTarget = 0x04;
constexpr int kHostAbort = 0x05;
constexpr int kHostReset = 0x08;

// Driver status, low four bits; the high bits are only suggestions.
constexpr int kDriverMask = 0x0F;
constexpr int kDriverOk = 0x00;
constexpr int kDriverTimeout = 0x06;
constexpr int kDriverSense = 0x08;

constexpr std::size_t kSenseCapacity = 96;
constexpr int kMaxCdbLength = 16;
constexpr int32_t kDefaultReservedSize = 32768;  // the sg driver's own default

// 0 for success, else the error number of the shared table (scsi/results.h).
int SgResultNumber(const sg_io_hdr& reply) {
  // The host status decides first, then a driver time-out may turn a delivered command into one
  // without an answer, and only then does the SCSI status count.
  Delivery delivery = Delivery::kDelivered;
  switch (reply.host_status) {
    case kHostOk:
      break;
    case kHostNoConnect:
    case kHostTimeOut:
    case kHostBadTarget:
      delivery = Delivery::kNoAnswer;
      break;
    case kHostReset:
      delivery = Delivery::kReset;
      break;
    case kHostAbort:
      delivery = Delivery::kAborted;
      break;
    default:
      delivery = Delivery::kFailed;
      break;
  }
  const int driver = reply.driver_status & kDriverMask;
  if (delivery == Delivery::kDelivered && driver == kDriverTimeout) delivery = Delivery::kNoAnswer;
  const int number = ResultNumber(delivery, reply.status, reply.sb_len_wr);
  // A driver status is reported only when nothing else explains a failure. kDriverSense is exempt
  // because it merely says that sense data came along, which ResultNumber has already weighed.
  if (number == 0 && driver != kDriverOk && driver != kDriverSense) return sgerror::kDriver;
  return number;
}

// The group's name from /etc/group alone: no name service, so that a static program links.
std::string EtcGroupName(gid_t gid) {
  std::ifstream in("/etc/group");
  const std::string id = std::to_string(gid);
  for (std::string line; std::getline(in, line);) {
    // name:password:gid:members
    const std::size_t first = line.find(':');
    // A missing colon is passed along as npos, so a line with fewer than three colons matches
    // nothing.
    const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    const std::size_t third = second == std::string::npos ? second : line.find(':', second + 1);
    // The whole field is compared, so group 10 does not match a line for group 100.
    if (third != std::string::npos && line.compare(second + 1, third - second - 1, id) == 0) {
      return line.substr(0, first);
    }
  }
  return {};
}

// The group the permission message proposes for the library's nodes.
constexpr const char* kDedicatedGroup = "mo-library";

// Bounds the value from above only. A max_sectors_kb of 2097152 is 2147483648 bytes, one more than
// fits, and becomes 2147483647.
int32_t ClampToInt32(int64_t value) {
  return static_cast<int32_t>(std::min<int64_t>(value, std::numeric_limits<int32_t>::max()));
}

}  // namespace

unsigned SgTimeoutMs(TimeoutClass timeout) {
  return TimeoutMs(timeout);
}

// open and sgIo return a failure as a negative errno, because Descriptor and Send compare their
// results with values such as -ENXIO. Functions put in their place have to keep to that.
SgSystem::SgSystem()
    : sysfsRoot("/sys"),
      devRoot("/dev"),
      procSgRoot("/proc/scsi/sg"),
      open([](const std::string& path) {
        const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        return fd < 0 ? -errno : fd;
      }),
      sgIo(
          [](int fd, sg_io_hdr& request) { return ::ioctl(fd, SG_IO, &request) < 0 ? -errno : 0; }),
      close([](int fd) { ::close(fd); }),
      report([](const std::string& message) { std::fprintf(stderr, "%s\n", message.c_str()); }),
      groupName(EtcGroupName),
      udevRule(VINTREL_UDEV_RULE) {}

SgBus::SgBus() : SgBus(SgSystem()) {}

SgBus::SgBus(SgSystem system) : system_(std::move(system)) {}

// Forget removes what it closes from open_, so no descriptor is closed twice here.
SgBus::~SgBus() {
  for (const auto& [address, fd] : open_) system_.close(fd);
}

// The layout is read at the first call and kept for the life of the bus, so a device that appears
// later is not found, and the message about passed-over numbers comes once.
const SgBusLayout& SgBus::Layout() {
  if (!layout_) {
    layout_ = ReadSgBusLayout(system_.sysfsRoot);
    if (!layout_->passedOver.empty()) {
      std::string names;
      for (std::size_t i = 0; i < layout_->passedOver.size(); ++i) {
        // Joins the names as "a, b and c": the last one is preceded by " and ", those between by a
        // comma.
        if (i > 0) names += i + 1 == layout_->passedOver.size() ? " and " : ", ";
        names += layout_->passedOver[i];
      }
      system_.report("vintrel: passing over SCSI " + names + ": numbers above " +
                     std::to_string(kMaxBusNumber) + " do not fit the adapter interface");
    }
  }
  return *layout_;
}

// Returns an open descriptor that the bus goes on owning, or -1 for a target without a usable
// node. A failed opening is not remembered, so the next command to that target tries again.
int SgBus::Descriptor(int host, int target) {
  const auto key = std::make_pair(host, target);
  if (const auto it = open_.find(key); it != open_.end()) return it->second;
  const std::string* node = Layout().Node(host, target);
  if (!node) return -1;
  const std::string path = system_.devRoot + "/" + *node;
  const int fd = system_.open(path);
  if (fd < 0) {
    // A node that went away with its device is as absent as one that never was.
    if (fd != -ENOENT && fd != -ENXIO && fd != -ENODEV) {
      ReportOpenFailure(path, *node, host, target, -fd);
    }
    return -1;
  }
  open_.emplace(key, fd);
  return fd;
}

// Drops a dead descriptor so that the next command opens the node afresh. The layout stays as it
// was, so the same node name is used again.
void SgBus::Forget(int host, int target) {
  const auto it = open_.find(std::make_pair(host, target));
  if (it == open_.end()) return;
  system_.close(it->second);
  open_.erase(it);
}

void SgBus::ReportOpenFailure(const std::string& path, const std::string& node, int host,
                              int target, int error) {
  // The insertion fails for a path that is already in the set, which limits the messages to one
  // per node however often a scan comes by.
  if (!reported_.insert(path).second) return;
  std::string message = "vintrel: passing over " + path + " (SCSI host " + std::to_string(host) +
                        ", target " + std::to_string(target) +
                        "): it cannot be opened for reading and writing: " + std::strerror(error);
  if (error == EACCES || error == EPERM) {
    struct stat info {};
    // Group 0 is treated as no group, so the message never proposes adding a user to root's group.
    const std::string group = ::stat(path.c_str(), &info) == 0 && info.st_gid != 0
                                  ? system_.groupName(info.st_gid)
                                  : std::string();
    std::string vendor =
        ReadSysfsLine(system_.sysfsRoot + "/class/scsi_generic/" + node + "/device/vendor");
    // With nothing but blanks, or no text, find_last_not_of gives npos, and npos + 1 wraps to 0,
    // which erases the whole string.
    vendor.erase(vendor.find_last_not_of(' ') + 1);  // udev matches it without the padding
    if (vendor.empty()) vendor = "QUORVEN";
    // The device chooses its vendor text: only a plain one goes into a rule to copy.
    const bool plainVendor = IsPlainDeviceText(vendor);
    // First the rule that needs no group: the desktop's user gets the nodes of the library.
    struct stat rule {};
    // Only the wording depends on whether the rule file is installed: with it the advice is to
    // switch the library off and on, without it to install the rule.
    if (::stat(system_.udevRule.c_str(), &rule) == 0) {
      message += "\nvintrel: if the library or one of its drives is there: the udev rule " +
                 system_.udevRule +
                 " gives the user at the desktop access to them once the library appears; switch "
                 "the library off and on, and start the program from the desktop";
    } else {
      message += "\nvintrel: if the library or one of its drives is there, install the udev rule " +
                 system_.udevRule +
                 " that comes with the program: it gives the user at the desktop access to them, "
                 "with no group change";
    }
    // Then a group of the library's own, never the one that holds every disk.
    if (!group.empty() && group != "disk") {
      message += "\nvintrel: or, where the node's group \"" + group +
                 "\" is meant for the library, add your user to it and log in again";
    } else {
      message += "\nvintrel: or give the nodes a dedicated group with a udev rule";
      // Both branches must end so that " and add your user" can follow: the first starts a new
      // "vintrel:" line after the rule, the second ends in a comma.
      if (plainVendor) {
        message +=
            ", for instance in /etc/udev/rules.d/60-mo-library.rules:\n    "
            "SUBSYSTEM==\"scsi_generic\", ATTRS{vendor}==\"" +
            vendor + "\", GROUP=\"" + kDedicatedGroup + "\", MODE=\"0660\"\nvintrel:";
      } else {
        message += " (none is suggested: the node's vendor text \"" + PrintableDeviceText(vendor) +
                   "\" is not plain letters, digits and blanks),";
      }
      message += " and add your user to the group \"" + std::string(kDedicatedGroup) +
                 "\", then log in again (not to \"disk\": it opens every disk of the machine)";
    }
  }
  system_.report(message);
}

std::string SgBus::ManagerDescription() {
  // /proc/scsi/sg/version reads "30536\t3.5.36 [20140603]".
  std::string version = ReadSysfsLine(system_.procSgRoot + "/version");
  // Keeps what follows the tab, the readable version; a line without a tab is kept whole.
  if (const std::size_t tab = version.find('\t'); tab != std::string::npos) {
    version.erase(0, tab + 1);
  }
  if (version.empty()) version = ReadSysfsLine(system_.sysfsRoot + "/module/sg/version");
  std::string text = "Linux SCSI generic (sg) driver";
  if (!version.empty()) text += " " + version;
  return text;
}

// Tries the queue limit of a block device on the host first, then the sg driver's reserved size
// from procfs, then the module parameter, and last the fixed default. The result is therefore
// positive even where nothing can be read.
int32_t SgBus::MaxTransferLength(int host) {
  if (const int64_t limit = ReadSgQueueLimit(system_.sysfsRoot, Layout(), host); limit > 0) {
    return ClampToInt32(limit);
  }
  for (const std::string& path : {system_.procSgRoot + "/def_reserved_size",
                                  system_.sysfsRoot + "/module/sg/parameters/def_reserved_size"}) {
    if (const auto size = ReadSysfsNumber(path, 1, std::numeric_limits<int32_t>::max())) {
      return static_cast<int32_t>(*size);
    }
  }
  return kDefaultReservedSize;
}

// Gets a bus of its own, so two objects made this way each read the layout and open the nodes for
// themselves.
SgPassThrough::SgPassThrough() : SgPassThrough(std::make_shared<SgBus>()) {}

SgPassThrough::SgPassThrough(std::shared_ptr<SgBus> bus) : bus_(std::move(bus)) {}

int SgPassThrough::Transfer(DataPhase phase, const Bytes& dataOut, int length,
                            Bytes& dataIn) noexcept {
  // No exception on this path: an absent target is the common case of a bus scan.
  KeepTransport({});
  // Send copies the CDB into an array of kMaxCdbLength bytes, so a longer one has to be turned
  // away before it gets there.
  if (cdbSize() < kCdb6 || cdbSize() > kMaxCdbLength) return sgerror::kBadCommand;
  // The function is noexcept, so an exception that left it, say from a failed allocation, would
  // end the program. Caught here, it becomes kRequestFailed.
  try {
    const int fd = bus_->Descriptor(hostAdapter(), scsiId());
    if (fd < 0) return kErrorTimeout;
    // A negative length counts as 0, which Send issues as a command without data.
    const auto size = static_cast<std::size_t>(std::max(length, 0));
    int residual = 0;
    switch (phase) {
      case DataPhase::None:
        return Send(fd, SG_DXFER_NONE, nullptr, 0, residual);
      case DataPhase::In: {
        Bytes data(size, '\0');
        const int number = Send(fd, SG_DXFER_FROM_DEV, data.data(), data.size(), residual);
        // dataIn is left untouched on failure; it is replaced only after the command has
        // succeeded.
        if (number != 0) return number;
        // Whatever lies past what the device sent is not its answer.
        std::fill(data.end() - residual, data.end(), '\0');
        dataIn = std::move(data);
        return 0;
      }
      case DataPhase::Out: {
        // The device is told to take exactly `size` bytes, so longer data is cut and shorter data
        // filled up with zeros: 20 bytes for a length of 24 gain four.
        Bytes out = dataOut.substr(0, size);
        out.resize(size, '\0');
        return Send(fd, SG_DXFER_TO_DEV, out.data(), out.size(), residual);
      }
    }
  } catch (...) {
  }
  return sgerror::kRequestFailed;
}

int SgPassThrough::Send(int fd, int direction, char* data, std::size_t length, int& residual) {
  unsigned char cdb[kMaxCdbLength] = {};
  const Bytes sized = SizedCdb();
  std::copy(sized.begin(), sized.end(), cdb);
  unsigned char sense[kSenseCapacity] = {};

  sg_io_hdr request{};
  request.interface_id = 'S';
  request.dxfer_direction = length == 0 ? SG_DXFER_NONE : direction;
  request.cmd_len = static_cast<unsigned char>(cdbSize());
  request.mx_sb_len = sizeof sense;
  request.dxfer_len = static_cast<unsigned>(length);
  request.dxferp = length == 0 ? nullptr : data;
  request.cmdp = cdb;
  request.sbp = sense;
  request.timeout = SgTimeoutMs(timeoutClass());

  if (const int rc = bus_->Io(fd, request); rc < 0) {
    if (rc == -ENODEV || rc == -ENXIO || rc == -EBADF) bus_->Forget(hostAdapter(), scsiId());
    return sgerror::kRequestFailed;
  }
  residual = std::clamp(request.resid, 0, static_cast<int>(length));
  KeepTransport({request.status, request.host_status, request.driver_status, residual});
  const int number = SgResultNumber(request);
  if (number == kErrorCheckCondition) {
    const std::size_t written = std::min<std::size_t>(request.sb_len_wr, sizeof sense);
    KeepSense(PaddedSense(Bytes(reinterpret_cast<const char*>(sense), written)));
  }
  return number;
}

int SgPassThrough::AdapterCount() {
  return bus_->Layout().AdapterCount();
}

int SgPassThrough::HostAdapterMaxSCSIID() {
  // This is a count, not an id: with the highest target at 5 it returns 6, and 0 on a host without
  // targets.
  return bus_->Layout().MaxTargetCount(hostAdapter());
}

int SgPassThrough::HostAdapterSCSIID() {
  return bus_->Layout().OwnId(hostAdapter());
}

std::string SgPassThrough::HostAdapterName() {
  return bus_->Layout().Name(hostAdapter());
}

std::string SgPassThrough::ManagerDescription() {
  return bus_->ManagerDescription();
}

int32_t SgPassThrough::MaxTransferLength() {
  return bus_->MaxTransferLength(hostAdapter());
}

}  // namespace vintrel::scsi
