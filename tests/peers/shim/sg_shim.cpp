// A stand-in for the kernel's sg driver, preloaded into a SCSI tool or a SCSI target daemon:
// the nodes named in VINTREL_SG_NODES reach an emulated library instead of a device; every other
// file goes to the C library as usual.
//
//   VINTREL_SG_NODES    PATH=ID[,PATH=ID...]  each node and the target ID it opens (the paths
//                       need not exist)
//   VINTREL_SG_STATE    the file that keeps the library between processes (see journal.h)
//   VINTREL_SG_PROFILE  the profile, as --simulate takes it; "" the built-in library
//
// Both of the driver's interfaces: SG_IO runs a command and fills sg_io_hdr as the driver does
// (SCSI status, sense, residual count, host status for a time-out or another failure); write()
// of an sg_io_hdr starts one, and read() returns its header once done, with epoll's EPOLLIN on
// the node while a finished command waits to be read. Commands started by write() run one at a
// time on a thread of the shim's own, so that the caller's event loop goes on while the library
// takes its device time. stat() of a node path answers a character device of the sg driver's
// major number.
//
// The fd of a node is an eventfd counting the finished commands not yet read: epoll watches it
// as it is, and fstat sees neither a device nor a file.

#include <dlfcn.h>
#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "journal.h"

namespace {

using vintrel::scsi::Bytes;

constexpr int kSgVersion = 30536;           // the driver's 3.5.36
constexpr unsigned kScsiGenericMajor = 21;  // the sg driver's character major (linux/major.h)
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

using ReadFn = ssize_t (*)(int, void*, size_t);
using WriteFn = ssize_t (*)(int, const void*, size_t);
ReadFn RealRead() {
  static const ReadFn fn = Real<ReadFn>("read");
  return fn;
}
WriteFn RealWrite() {
  static const WriteFn fn = Real<WriteFn>("write");
  return fn;
}

// One open of a node. `done` holds the headers of the commands started by write() and finished,
// oldest first; the eventfd counts them. After close, a command still running is dropped.
struct OpenNode {
  int fd = -1;
  int scsiId = 0;
  bool closed = false;
  std::deque<sg_io_hdr_t> done;
};

// A command started by write(), with its CDB and data-out taken at once, as the driver takes them:
// the caller may reuse those buffers as soon as write() returns.
struct Started {
  std::shared_ptr<OpenNode> node;
  sg_io_hdr_t header;
  Bytes cdb;
  std::optional<Bytes> dataOut;
};

struct Shim {
  std::map<std::string, int> nodes;  // path -> SCSI ID
  // Guards openNodes and every OpenNode; never held while the library runs a command.
  std::mutex nodesMutex;
  std::map<int, std::shared_ptr<OpenNode>> openNodes;  // fd -> node
  std::atomic<int> openCount{0};  // spares every other file's read and write the lock
  // One command at a time reaches the library, from SG_IO or from the worker.
  std::mutex libraryMutex;
  std::unique_ptr<vintrel::peers::JournaledLibrary> library;
  std::mutex startedMutex;
  std::condition_variable startedReady;
  std::deque<Started> started;
  bool workerRunning = false;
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
    std::lock_guard<std::mutex> lock(libraryMutex);
    if (!library) {
      const char* state = std::getenv("VINTREL_SG_STATE");
      const char* profile = std::getenv("VINTREL_SG_PROFILE");
      library = std::make_unique<vintrel::peers::JournaledLibrary>(
          profile ? profile : "", state ? state : "vintrel-sg.state");
      if (!library->ok()) std::fprintf(stderr, "sg shim: %s\n", library->error().c_str());
    }
    return library->ok() ? library.get() : nullptr;
  }

  std::shared_ptr<OpenNode> Find(int fd) {
    if (openCount.load(std::memory_order_relaxed) == 0) return nullptr;
    std::lock_guard<std::mutex> lock(nodesMutex);
    const auto node = openNodes.find(fd);
    return node == openNodes.end() ? nullptr : node->second;
  }
};

// Never destroyed: a tool may still close files while the process's destructors run.
Shim& TheShim() {
  static Shim* shim = new Shim;
  return *shim;
}

int OpenNodePath(const char* path) {
  Shim& shim = TheShim();
  const auto id = shim.nodes.find(path);
  if (id == shim.nodes.end()) return -2;
  if (!shim.Library()) {
    errno = ENXIO;
    return -1;
  }
  const int fd = eventfd(0, EFD_CLOEXEC | EFD_SEMAPHORE);
  if (fd < 0) return fd;
  auto node = std::make_shared<OpenNode>();
  node->fd = fd;
  node->scsiId = id->second;
  std::lock_guard<std::mutex> lock(shim.nodesMutex);
  shim.openNodes[fd] = node;
  shim.openCount = static_cast<int>(shim.openNodes.size());
  return fd;
}

// The header's own faults, which the driver refuses before the command starts.
int HeaderError(const sg_io_hdr_t* h) {
  if (!h || h->interface_id != 'S') return ENOSYS;
  if (h->iovec_count != 0 || h->cmd_len == 0 || !h->cmdp) return EINVAL;
  return 0;
}

Bytes CdbOf(const sg_io_hdr_t* h) {
  return Bytes(reinterpret_cast<const char*>(h->cmdp), h->cmd_len);
}
std::optional<Bytes> DataOutOf(const sg_io_hdr_t* h) {
  if (h->dxfer_direction != SG_DXFER_TO_DEV || h->dxfer_len == 0) return std::nullopt;
  return Bytes(static_cast<const char*>(h->dxferp), h->dxfer_len);
}

// Runs a command of a checked header on the library and fills in the header's results.
void RunCommand(int scsiId, sg_io_hdr_t* h, const Bytes& cdb, const std::optional<Bytes>& out) {
  const bool in =
      h->dxfer_direction == SG_DXFER_FROM_DEV || h->dxfer_direction == SG_DXFER_TO_FROM_DEV;

  Shim& shim = TheShim();
  const auto started = std::chrono::steady_clock::now();
  vintrel::emulator::BusReply reply;
  {
    std::lock_guard<std::mutex> lock(shim.libraryMutex);
    reply = shim.library->Run(scsiId, cdb, out);
  }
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
}

int SgIo(int scsiId, sg_io_hdr_t* h) {
  if (const int error = HeaderError(h)) {
    errno = error;
    return -1;
  }
  RunCommand(scsiId, h, CdbOf(h), DataOutOf(h));
  return 0;
}

// The worker: runs the started commands in order and hands each header to its node's queue.
void RunStarted() {
  Shim& shim = TheShim();
  for (;;) {
    Started next;
    {
      std::unique_lock<std::mutex> lock(shim.startedMutex);
      shim.startedReady.wait(lock, [&] { return !shim.started.empty(); });
      next = std::move(shim.started.front());
      shim.started.pop_front();
    }
    RunCommand(next.node->scsiId, &next.header, next.cdb, next.dataOut);
    std::lock_guard<std::mutex> lock(shim.nodesMutex);
    if (next.node->closed) continue;
    next.node->done.push_back(next.header);
    const uint64_t one = 1;
    RealWrite()(next.node->fd, &one, sizeof one);
  }
}

// write(): one header starts one command; the driver answers at once, the result comes by read().
ssize_t StartCommand(const std::shared_ptr<OpenNode>& node, const void* buffer, size_t count) {
  if (count < sizeof(sg_io_hdr_t)) {
    errno = EINVAL;
    return -1;
  }
  Started command{node, {}, {}, {}};
  std::memcpy(&command.header, buffer, sizeof command.header);
  if (const int error = HeaderError(&command.header)) {
    errno = error;
    return -1;
  }
  command.cdb = CdbOf(&command.header);
  command.dataOut = DataOutOf(&command.header);
  Shim& shim = TheShim();
  {
    std::lock_guard<std::mutex> lock(shim.startedMutex);
    shim.started.push_back(std::move(command));
    if (!shim.workerRunning) {
      std::thread(RunStarted).detach();
      shim.workerRunning = true;
    }
  }
  shim.startedReady.notify_one();
  return static_cast<ssize_t>(count);
}

// read(): the oldest finished command's header; EAGAIN while none has finished.
ssize_t FinishedCommand(const std::shared_ptr<OpenNode>& node, void* buffer, size_t count) {
  if (count < sizeof(sg_io_hdr_t)) {
    errno = EINVAL;
    return -1;
  }
  std::lock_guard<std::mutex> lock(TheShim().nodesMutex);
  if (node->done.empty()) {
    errno = EAGAIN;
    return -1;
  }
  std::memcpy(buffer, &node->done.front(), sizeof(sg_io_hdr_t));
  node->done.pop_front();
  uint64_t counted = 0;
  RealRead()(node->fd, &counted, sizeof counted);  // one less to read: never blocks
  return static_cast<ssize_t>(sizeof(sg_io_hdr_t));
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
  const int fd = OpenNodePath(path);
  if (fd != -2) return fd;
  using OpenFn = int (*)(const char*, int, ...);
  return Real<OpenFn>(real)(path, flags, mode);
}

mode_t ModeOf(int flags, va_list args) {
  return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(args, mode_t) : 0;
}

// A node path as the driver's device node: a character device of major 21, minor the ID.
template <typename Stat>
bool StatNode(const char* path, Stat* st) {
  const auto id = TheShim().nodes.find(path ? path : "");
  if (id == TheShim().nodes.end()) return false;
  std::memset(st, 0, sizeof *st);
  st->st_mode = S_IFCHR | 0660;
  st->st_nlink = 1;
  st->st_rdev = makedev(kScsiGenericMajor, static_cast<unsigned>(id->second));
  st->st_blksize = 4096;
  return true;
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
  Shim& shim = TheShim();
  if (shim.openCount.load(std::memory_order_relaxed) != 0) {
    std::lock_guard<std::mutex> lock(shim.nodesMutex);
    const auto node = shim.openNodes.find(fd);
    if (node != shim.openNodes.end()) {
      // Under the lock, so that the worker never signals an fd number reused meanwhile.
      node->second->closed = true;
      shim.openNodes.erase(node);
      shim.openCount = static_cast<int>(shim.openNodes.size());
      return Real<int (*)(int)>("close")(fd);
    }
  }
  return Real<int (*)(int)>("close")(fd);
}

VINTREL_EXPORT int ioctl(int fd, unsigned long request, ...) noexcept {
  va_list args;
  va_start(args, request);
  void* arg = va_arg(args, void*);
  va_end(args);
  if (const auto node = TheShim().Find(fd)) return NodeIoctl(node->scsiId, request, arg);
  return Real<int (*)(int, unsigned long, ...)>("ioctl")(fd, request, arg);
}

VINTREL_EXPORT ssize_t read(int fd, void* buffer, size_t count) {
  if (const auto node = TheShim().Find(fd)) return FinishedCommand(node, buffer, count);
  return RealRead()(fd, buffer, count);
}

VINTREL_EXPORT ssize_t write(int fd, const void* buffer, size_t count) {
  if (const auto node = TheShim().Find(fd)) return StartCommand(node, buffer, count);
  return RealWrite()(fd, buffer, count);
}

// glibc 2.33 and later export stat itself (older ones only __xstat, which no caller here needs).
VINTREL_EXPORT int stat(const char* path, struct stat* st) noexcept {
  if (StatNode(path, st)) return 0;
  return Real<int (*)(const char*, struct stat*)>("stat")(path, st);
}
VINTREL_EXPORT int stat64(const char* path, struct stat64* st) noexcept {
  if (StatNode(path, st)) return 0;
  return Real<int (*)(const char*, struct stat64*)>("stat64")(path, st);
}
