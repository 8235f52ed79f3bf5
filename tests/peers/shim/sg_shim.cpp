// A stand-in for the kernel's sg driver, preloaded into a SCSI tool: open, ioctl and close on
// the nodes named in VINTREL_SG_NODES reach an emulated library instead of a device; every other
// file goes to the C library as usual.
//
//   VINTREL_SG_NODES    PATH=ID[,PATH=ID...]  each node and the target ID it opens (the paths
//                       need not exist)
//   VINTREL_SG_STATE    the file that keeps the library between processes (see journal.h)
//   VINTREL_SG_PROFILE  the profile, as --simulate takes it; "" the built-in library
//
// SG_IO fills sg_io_hdr as the driver does: SCSI status, sense, residual count, host status for
// a time-out or another failure. The fd of a node is a memfd, so fstat sees a file and close
// needs no special care beyond forgetting the node.

#include <dlfcn.h>
#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "journal.h"

namespace {

using vintrel::scsi::Bytes;

constexpr int kSgVersion = 30536;  // the driver's 3.5.36
constexpr uint8_t kStatusGood = 0x00;
constexpr uint8_t kStatusCheckCondition = 0x02;
constexpr uint16_t kHostOk = 0x00;
constexpr uint16_t kHostTimeOut = 0x03;
constexpr uint16_t kHostError = 0x07;
constexpr uint16_t kDriverSense = 0x08;
// The SCSI mid-layer's own ioctls on any SCSI node (the kernel's scsi/scsi_ioctl.h).
constexpr unsigned long kScsiIoctlGetIdLun = 0x5382;
constexpr unsigned long kScsiIoctlGetBusNumber = 0x5386;

template <typename F>
F Real(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

struct Shim {
  std::map<std::string, int> nodes;  // path -> SCSI ID
  std::map<int, int> openNodes;      // fd -> SCSI ID
  std::unique_ptr<vintrel::peers::JournaledLibrary> library;
  int timeoutMs = 60000;
  int reservedSize = SG_DEF_RESERVED_SIZE;

  Shim() {
    const char* list = std::getenv("VINTREL_SG_NODES");
    std::string text = list ? list : "";
    for (std::size_t at = 0; at < text.size();) {
      std::size_t end = text.find(',', at);
      if (end == std::string::npos) end = text.size();
      const std::string item = text.substr(at, end - at);
      const std::size_t eq = item.rfind('=');
      if (eq != std::string::npos) nodes[item.substr(0, eq)] = std::atoi(item.c_str() + eq + 1);
      at = end + 1;
    }
  }

  vintrel::peers::JournaledLibrary* Library() {
    if (!library) {
      const char* state = std::getenv("VINTREL_SG_STATE");
      const char* profile = std::getenv("VINTREL_SG_PROFILE");
      library = std::make_unique<vintrel::peers::JournaledLibrary>(
          profile ? profile : "", state ? state : "vintrel-sg.state");
      if (!library->ok()) std::fprintf(stderr, "sg shim: %s\n", library->error().c_str());
    }
    return library->ok() ? library.get() : nullptr;
  }
};

// Never destroyed: a tool may still close files while the process's destructors run.
Shim& TheShim() {
  static Shim* shim = new Shim;
  return *shim;
}

int OpenNode(const char* path) {
  Shim& shim = TheShim();
  const auto node = shim.nodes.find(path);
  if (node == shim.nodes.end()) return -2;
  if (!shim.Library()) {
    errno = ENXIO;
    return -1;
  }
  const int fd = memfd_create("vintrel-sg", MFD_CLOEXEC);
  if (fd >= 0) shim.openNodes[fd] = node->second;
  return fd;
}

int SgIo(int scsiId, sg_io_hdr_t* h) {
  if (!h || h->interface_id != 'S') {
    errno = ENOSYS;
    return -1;
  }
  if (h->iovec_count != 0 || h->cmd_len == 0 || !h->cmdp) {
    errno = EINVAL;
    return -1;
  }
  const Bytes cdb(reinterpret_cast<const char*>(h->cmdp), h->cmd_len);
  std::optional<Bytes> out;
  const bool in =
      h->dxfer_direction == SG_DXFER_FROM_DEV || h->dxfer_direction == SG_DXFER_TO_FROM_DEV;
  if (h->dxfer_direction == SG_DXFER_TO_DEV && h->dxfer_len > 0)
    out = Bytes(static_cast<const char*>(h->dxferp), h->dxfer_len);

  const auto started = std::chrono::steady_clock::now();
  const auto reply = TheShim().Library()->Run(scsiId, cdb, out);
  const auto elapsed = std::chrono::steady_clock::now() - started;

  h->status = kStatusGood;
  h->masked_status = 0;
  h->msg_status = 0;
  h->sb_len_wr = 0;
  h->host_status = kHostOk;
  h->driver_status = 0;
  h->resid = 0;
  h->duration = static_cast<unsigned int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  h->info = SG_INFO_OK;
  if (in && h->dxfer_len > 0) {
    // The driver's buffers start zeroed: past what the device sent, the caller reads zeros.
    const std::size_t sent = std::min<std::size_t>(reply.data.size(), h->dxfer_len);
    std::memset(h->dxferp, 0, h->dxfer_len);
    std::memcpy(h->dxferp, reply.data.data(), sent);
    h->resid = static_cast<int>(h->dxfer_len - sent);
  }
  if (reply.error == vintrel::scsi::kErrorCheckCondition) {
    h->status = kStatusCheckCondition;
    h->masked_status = kStatusCheckCondition >> 1;
    const std::size_t n = std::min<std::size_t>(reply.sense.size(), h->mx_sb_len);
    if (h->sbp && n > 0) {
      std::memcpy(h->sbp, reply.sense.data(), n);
      h->sb_len_wr = static_cast<unsigned char>(n);
      h->driver_status = kDriverSense;
    }
    if (in) h->resid = static_cast<int>(h->dxfer_len);
  } else if (reply.error == vintrel::scsi::kErrorTimeout) {
    h->host_status = kHostTimeOut;
  } else if (reply.error != 0) {
    h->host_status = kHostError;
  }
  if (h->status || h->host_status || h->driver_status) h->info = SG_INFO_CHECK;
  return 0;
}

int NodeIoctl(int scsiId, unsigned long request, void* arg) {
  Shim& shim = TheShim();
  switch (request) {
    case SG_IO:
      return SgIo(scsiId, static_cast<sg_io_hdr_t*>(arg));
    case SG_GET_VERSION_NUM:
      *static_cast<int*>(arg) = kSgVersion;
      return 0;
    case SG_SET_TIMEOUT:
      shim.timeoutMs = *static_cast<int*>(arg);
      return 0;
    case SG_GET_TIMEOUT:
      return shim.timeoutMs;
    case SG_GET_RESERVED_SIZE:
      *static_cast<int*>(arg) = shim.reservedSize;
      return 0;
    case SG_SET_RESERVED_SIZE:
      shim.reservedSize = *static_cast<int*>(arg);
      return 0;
    case SG_EMULATED_HOST:
      *static_cast<int*>(arg) = 0;
      return 0;
    case SG_GET_SCSI_ID: {
      sg_scsi_id id{};
      id.scsi_id = scsiId;
      id.scsi_type = 0x08;
      id.h_cmd_per_lun = 1;
      id.d_queue_depth = 1;
      std::memcpy(arg, &id, sizeof id);
      return 0;
    }
    case kScsiIoctlGetIdLun: {
      // The ID, LUN 0, channel 0, host 0 in one word, and the host's unique number.
      const int idLun[2] = {scsiId, 0};
      std::memcpy(arg, idLun, sizeof idLun);
      return 0;
    }
    case kScsiIoctlGetBusNumber:
      *static_cast<int*>(arg) = 0;
      return 0;
    default:
      std::fprintf(stderr, "sg shim: ioctl 0x%lx not answered\n", request);
      errno = ENOTTY;
      return -1;
  }
}

int OpenOrPass(const char* path, int flags, mode_t mode, const char* real) {
  const int fd = OpenNode(path);
  if (fd != -2) return fd;
  using OpenFn = int (*)(const char*, int, ...);
  return Real<OpenFn>(real)(path, flags, mode);
}

mode_t ModeOf(int flags, va_list args) {
  return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(args, mode_t) : 0;
}

}  // namespace

#define VINTREL_EXPORT extern "C" __attribute__((visibility("default")))

VINTREL_EXPORT int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeOf(flags, args);
  va_end(args);
  return OpenOrPass(path, flags, mode, "open");
}

VINTREL_EXPORT int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeOf(flags, args);
  va_end(args);
  return OpenOrPass(path, flags, mode, "open64");
}

// What fortified callers reach instead of open.
VINTREL_EXPORT int __open_2(const char* path, int flags) {
  return OpenOrPass(path, flags, 0, "open");
}
VINTREL_EXPORT int __open64_2(const char* path, int flags) {
  return OpenOrPass(path, flags, 0, "open64");
}

VINTREL_EXPORT int close(int fd) {
  TheShim().openNodes.erase(fd);
  return Real<int (*)(int)>("close")(fd);
}

VINTREL_EXPORT int ioctl(int fd, unsigned long request, ...) noexcept {
  va_list args;
  va_start(args, request);
  void* arg = va_arg(args, void*);
  va_end(args);
  const auto node = TheShim().openNodes.find(fd);
  if (node != TheShim().openNodes.end()) return NodeIoctl(node->second, request, arg);
  return Real<int (*)(int, unsigned long, ...)>("ioctl")(fd, request, arg);
}
