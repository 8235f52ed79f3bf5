// vintrelfs: the library as one read-only folder, through libfuse's high-level interface and its
// multithreaded loop. Paths map onto the folder view (fs/folder_view.h); a present disk's files
// are answered from its read-only mount in this program's own mount namespace.

#define FUSE_USE_VERSION 312
#include <dirent.h>
#include <fcntl.h>
#include <fuse.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/identity.h"
#include "common/text.h"
#include "fs/folder_view.h"
#include "library/backend.h"
#include "library/disk_catalog.h"
#include "library/identify.h"
#include "library/options.h"
#include "library/sharing.h"
#include "resources/strings.h"

namespace vintrel::fs {
namespace {

constexpr int kExitDone = 0;
constexpr int kExitFailed = 1;
constexpr int kExitBadCommandLine = 2;
constexpr int kExitNoLibrary = 3;

FolderView* view = nullptr;

void Say(const std::string& line) {
  std::fprintf(stderr, "vintrelfs: %s\n", line.c_str());
  std::fflush(stderr);
}

void FromEntry(const catalog::FileEntry& entry, struct stat& st) {
  st = {};
  st.st_mode = entry.mode;
  st.st_size = static_cast<off_t>(entry.size);
  st.st_nlink = entry.links;
  st.st_uid = entry.uid;
  st.st_gid = entry.gid;
  st.st_mtim = {static_cast<time_t>(entry.mtimeNs / 1000000000), entry.mtimeNs % 1000000000};
  st.st_atim = {static_cast<time_t>(entry.atimeNs / 1000000000), entry.atimeNs % 1000000000};
  st.st_ctim = {static_cast<time_t>(entry.ctimeNs / 1000000000), entry.ctimeNs % 1000000000};
  st.st_blocks = static_cast<blkcnt_t>((entry.size + 511) / 512);
}

// The disk's mount folder for `place`, making it present; 0 or a negative errno.
int Real(const Place& place, const char* path, std::string& real) {
  std::string dir;
  const int rc = view->Present(place.cell, path, dir);
  if (rc != 0) return rc;
  real = dir + (place.inside == "/" ? std::string() : place.inside);
  return 0;
}

bool DiskListed(int cell) {
  for (const std::string& name : view->Cells())
    if (name == inventory::CellLabel(cell)) return true;
  return false;
}

int GetAttr(const char* path, struct stat* st, fuse_file_info*) {
  const Place place = view->Resolve(path);
  switch (place.kind) {
    case Place::kRoot:
    case Place::kLabels:
      return view->RootAttributes(*st);
    case Place::kLabelLink:
      for (const auto& [name, target] : view->Labels())
        if (name == place.inside) {
          view->RootAttributes(*st);
          st->st_mode = S_IFLNK | 0777;
          st->st_nlink = 1;
          st->st_size = static_cast<off_t>(target.size());
          return 0;
        }
      return -ENOENT;
    case Place::kNone:
      return -ENOENT;
    case Place::kDisk:
      break;
  }
  if (!DiskListed(place.cell)) return -ENOENT;
  std::string dir;
  const std::vector<int> present = view->PresentCells();
  const bool isPresent = std::find(present.begin(), present.end(), place.cell) != present.end();
  if (!isPresent) {
    int error = 0;
    if (const auto entry = view->Indexed(place.cell, place.inside, error)) {
      FromEntry(*entry, *st);
      return 0;
    }
    if (error != 0) return error;
    // Not indexed: the disk's own folder is answered without it; what is inside needs it.
    if (place.inside == "/") return view->RootAttributes(*st);
  }
  std::string real;
  if (const int rc = Real(place, path, real); rc != 0) return rc;
  return lstat(real.c_str(), st) == 0 ? 0 : -errno;
}

int ReadDir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*,
            fuse_readdir_flags flags) {
  const Place place = view->Resolve(path);
  fill(buffer, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  fill(buffer, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  const auto add = [&](const std::string& name) {
    fill(buffer, name.c_str(), nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  };
  if (place.kind == Place::kRoot) {
    for (const std::string& name : view->Cells()) add(name);
    add("by-label");
    return 0;
  }
  if (place.kind == Place::kLabels) {
    for (const auto& [name, target] : view->Labels()) add(name);
    return 0;
  }
  if (place.kind != Place::kDisk || !DiskListed(place.cell)) return -ENOENT;
  const std::vector<int> present = view->PresentCells();
  if (std::find(present.begin(), present.end(), place.cell) == present.end()) {
    if (const auto entries = view->IndexedFolder(place.cell, place.inside)) {
      for (const catalog::FileEntry& entry : *entries)
        add(entry.path.substr(entry.path.rfind('/') + 1));
      return 0;
    }
  }
  std::string real;
  if (const int rc = Real(place, path, real); rc != 0) return rc;
  DIR* dir = opendir(real.c_str());
  if (dir == nullptr) return -errno;
  // With each name its attributes, so that a listing needs no lookup per entry.
  const bool plus = (flags & FUSE_READDIR_PLUS) != 0;
  while (const dirent* entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    struct stat st {};
    if (plus && fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
      fill(buffer, entry->d_name, &st, 0, FUSE_FILL_DIR_PLUS);
    else
      add(entry->d_name);
  }
  closedir(dir);
  return 0;
}

int ReadLink(const char* path, char* buffer, size_t size) {
  if (size == 0) return -EINVAL;
  const Place place = view->Resolve(path);
  std::string target;
  if (place.kind == Place::kLabelLink) {
    for (const auto& [name, to] : view->Labels())
      if (name == place.inside) target = to;
    if (target.empty()) return -ENOENT;
  } else if (place.kind == Place::kDisk && place.inside != "/") {
    const std::vector<int> present = view->PresentCells();
    int error = 0;
    if (std::find(present.begin(), present.end(), place.cell) == present.end())
      if (const auto entry = view->Indexed(place.cell, place.inside, error)) {
        if (entry->type != catalog::EntryType::kSymlink) return -EINVAL;
        target = entry->linkTarget;
      }
    if (target.empty()) {
      if (error != 0) return error;
      std::string real;
      if (const int rc = Real(place, path, real); rc != 0) return rc;
      std::vector<char> link(size);
      const ssize_t n = readlink(real.c_str(), link.data(), size - 1);
      if (n < 0) return -errno;
      target.assign(link.data(), static_cast<std::size_t>(n));
    }
  } else {
    return -EINVAL;
  }
  const std::size_t n = std::min(target.size(), size - 1);
  std::memcpy(buffer, target.data(), n);
  buffer[n] = '\0';
  return 0;
}

int Open(const char* path, fuse_file_info* fi) {
  if ((fi->flags & O_ACCMODE) != O_RDONLY || (fi->flags & (O_TRUNC | O_CREAT)) != 0) return -EROFS;
  const Place place = view->Resolve(path);
  if (place.kind != Place::kDisk || place.inside == "/") return -EISDIR;
  if (!DiskListed(place.cell)) return -ENOENT;
  std::string real;
  if (const int rc = Real(place, path, real); rc != 0) return rc;
  const int fd = open(real.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -errno;
  fi->fh = static_cast<uint64_t>(fd);
  view->Opened(place.cell);
  return 0;
}

int Read(const char* path, char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
  const ssize_t n = pread(static_cast<int>(fi->fh), buffer, size, offset);
  if (n < 0) return -errno;
  view->Touch(view->Resolve(path).cell);
  return static_cast<int>(n);
}

int Release(const char* path, fuse_file_info* fi) {
  close(static_cast<int>(fi->fh));
  view->Closed(view->Resolve(path).cell);
  return 0;
}

int StatFs(const char* path, struct statvfs* st) {
  const Place place = view->Resolve(path);
  *st = {};
  st->f_namemax = 255;
  st->f_bsize = 4096;
  st->f_flag = ST_RDONLY;
  if (place.kind != Place::kDisk) return 0;
  const std::vector<int> present = view->PresentCells();
  if (std::find(present.begin(), present.end(), place.cell) == present.end()) return 0;
  std::string real;
  if (Real(place, path, real) != 0) return 0;
  return statvfs(real.c_str(), st) == 0 ? 0 : -errno;
}

// Nothing is ever written.
int ReadOnlyPath(const char*) {
  return -EROFS;
}
int ReadOnlyTwo(const char*, const char*) {
  return -EROFS;
}

// Nothing in the folder is ever written, so the kernel may keep what it read: file contents for
// as long as it likes, names and attributes for a few seconds (an operator may swap a cell's
// disk by hand).
void* Init(fuse_conn_info*, fuse_config* config) {
  config->kernel_cache = 1;
  config->entry_timeout = 5;
  config->attr_timeout = 5;
  config->negative_timeout = 1;
  return nullptr;
}

fuse_operations Operations() {
  fuse_operations ops{};
  ops.init = Init;
  ops.getattr = GetAttr;
  ops.readdir = ReadDir;
  ops.readlink = ReadLink;
  ops.open = Open;
  ops.read = Read;
  ops.release = Release;
  ops.statfs = StatFs;
  ops.mknod = [](const char*, mode_t, dev_t) { return -EROFS; };
  ops.mkdir = [](const char*, mode_t) { return -EROFS; };
  ops.unlink = ReadOnlyPath;
  ops.rmdir = ReadOnlyPath;
  ops.symlink = ReadOnlyTwo;
  ops.rename = [](const char*, const char*, unsigned) { return -EROFS; };
  ops.link = ReadOnlyTwo;
  ops.chmod = [](const char*, mode_t, fuse_file_info*) { return -EROFS; };
  ops.chown = [](const char*, uid_t, gid_t, fuse_file_info*) { return -EROFS; };
  ops.truncate = [](const char*, off_t, fuse_file_info*) { return -EROFS; };
  ops.write = [](const char*, const char*, size_t, off_t, fuse_file_info*) { return -EROFS; };
  ops.create = [](const char*, mode_t, fuse_file_info*) { return -EROFS; };
  ops.utimens = [](const char*, const timespec[2], fuse_file_info*) { return -EROFS; };
  ops.setxattr = [](const char*, const char*, const char*, size_t, int) { return -EROFS; };
  ops.removexattr = [](const char*, const char*) { return -EROFS; };
  return ops;
}

const char* kUsage =
    "Usage: vintrelfs MOUNTPOINT [--simulate[=PROFILE] [--state FILE] | --iscsi URL]\n"
    "                 [--catalog PATH] [--trace FILE] [-o OPTION[,OPTION...]]\n"
    "The library as one read-only folder: a folder per disk (0005, ...) and by-label links.\n"
    "Opening a file loads its disk into a free drive; a disk idle for a while goes home, and\n"
    "every disk goes home when the folder is unmounted (fusermount3 -u MOUNTPOINT).\n"
    "Options (-o): idle=SECONDS (300), wait=SECONDS (120), trace=FILE, foreground (the\n"
    "program always runs in the foreground), allow_other.\n";

struct FsOptions {
  std::string mountPoint;
  int idle = 300;
  int wait = 120;
  bool allowOther = false;
  std::vector<std::string> backendArgs;
};

bool ParseSeconds(const std::string& text, int& out) {
  if (text.empty() || text.size() > 7 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  out = std::stoi(text);
  return true;
}

bool ParseFsOptions(const std::vector<std::string>& args, FsOptions& fs, std::string& error) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "-o") {
      if (i + 1 >= args.size()) {
        error = "-o needs options";
        return false;
      }
      const std::string list = args[++i];
      std::size_t start = 0;
      while (start <= list.size()) {
        const std::size_t comma = list.find(',', start);
        const std::string option = list.substr(start, comma - start);
        start = comma == std::string::npos ? list.size() + 1 : comma + 1;
        if (option.empty() || option == "foreground" || option == "ro") continue;
        if (option == "allow_other") {
          fs.allowOther = true;
        } else if (option.rfind("idle=", 0) == 0) {
          if (!ParseSeconds(option.substr(5), fs.idle)) {
            error = "idle= needs a number of seconds";
            return false;
          }
        } else if (option.rfind("wait=", 0) == 0) {
          if (!ParseSeconds(option.substr(5), fs.wait)) {
            error = "wait= needs a number of seconds";
            return false;
          }
        } else if (option.rfind("trace=", 0) == 0) {
          fs.backendArgs.push_back("--trace=" + option.substr(6));
        } else {
          error = "unknown option '" + Shown(option) + "'";
          return false;
        }
      }
    } else if (arg == "-f") {
      continue;
    } else if (!arg.empty() && arg[0] != '-' && fs.mountPoint.empty() &&
               (i == 0 || (args[i - 1] != "--state" && args[i - 1] != "--iscsi" &&
                           args[i - 1] != "--trace" && args[i - 1] != "--catalog"))) {
      fs.mountPoint = arg;
    } else {
      fs.backendArgs.push_back(arg);
    }
  }
  if (fs.mountPoint.empty()) {
    error = "no mount point given";
    return false;
  }
  return true;
}

// The mount point must be an empty folder.
std::string MountPointProblem(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0)
    return Shown(path) + ": " + (errno == ENOENT ? "no such folder" : std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) return Shown(path) + ": not a folder";
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return Shown(path) + ": " + std::strerror(errno);
  bool empty = true;
  while (const dirent* entry = readdir(dir))
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
      empty = false;
  closedir(dir);
  return empty ? std::string() : Shown(path) + ": the folder is not empty";
}

std::string FuseDeviceProblem() {
  const int fd = open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (fd >= 0) {
    close(fd);
    return {};
  }
  if (errno == ENOENT)
    return "/dev/fuse is missing: load the fuse module (modprobe fuse) or give the container "
           "the device";
  return std::string("/dev/fuse cannot be opened (") + std::strerror(errno) +
         "): install fuse3 and be in a group that may use it";
}

}  // namespace

int Main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  for (const std::string& arg : args)
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return kExitDone;
    }
  FsOptions fs;
  std::string error;
  if (!ParseFsOptions(args, fs, error)) {
    std::fprintf(stderr, "vintrelfs: %s\n%s", error.c_str(), kUsage);
    return kExitBadCommandLine;
  }
  const auto options = library::ParseOptions(fs.backendArgs, error);
  if (!options) {
    std::fprintf(stderr, "vintrelfs: %s\n", error.c_str());
    return kExitBadCommandLine;
  }
  if (const std::string problem = MountPointProblem(fs.mountPoint); !problem.empty()) {
    std::fprintf(stderr, "vintrelfs: %s\n", problem.c_str());
    return kExitBadCommandLine;
  }
  if (const std::string problem = FuseDeviceProblem(); !problem.empty()) {
    std::fprintf(stderr, "vintrelfs: %s\n", problem.c_str());
    return kExitFailed;
  }
  if (geteuid() != 0) {
    std::fprintf(stderr,
                 "vintrelfs: mounting the disks read-only in a namespace of its own needs root "
                 "(run it as a service: vintrelfs@.service)\n");
    return kExitFailed;
  }

  const library::Backend backend = library::MakeBackend(*options, error);
  if (!backend.factory) {
    std::fprintf(stderr, "vintrelfs: %s\n", error.c_str());
    return backend.failed ? kExitFailed : kExitBadCommandLine;
  }
  std::unique_ptr<scsi::PassThrough> aspi = backend.factory();
  scsi::Bytes inquiry;
  if (library::IdentifyLibrary(*aspi, inquiry) != library::IdentifyResult::kFound) {
    std::fprintf(stderr, "vintrelfs: %s\n",
                 resources::LoadResString(resources::kStringLibraryNotFound).c_str());
    return kExitNoLibrary;
  }
  std::string lockError;
  auto lock = library::OpenLibraryLock(*options, "vintrelfs", lockError);
  if (!lock && !lockError.empty())
    Say(lockError + "; going on without the lock other programs share");
  std::string problem;
  auto catalog = library::OpenCatalogFor(*options, problem);
  if (!catalog && !problem.empty()) Say(problem + "; going on without a catalogue");
  int64_t catalogLibrary = 0;
  if (catalog)
    if (const auto id = catalog->Library(library::LibraryKeyFor(*options), error))
      catalogLibrary = *id;

  // FUSE's mount first, where everybody sees it; then a mount namespace of our own, in which
  // the disks are mounted and our copy of the FUSE mount is let go (so that an unmount outside
  // ends the session).
  std::vector<std::string> fuseArgs = {"vintrelfs", "-o",
                                       "ro,default_permissions,fsname=vintrelfs"};
  if (fs.allowOther) fuseArgs.back() += ",allow_other";
  std::vector<char*> fuseArgv;
  for (std::string& arg : fuseArgs) fuseArgv.push_back(arg.data());
  fuse_args fargs = FUSE_ARGS_INIT(static_cast<int>(fuseArgv.size()), fuseArgv.data());
  const fuse_operations ops = Operations();
  fuse* session = fuse_new(&fargs, &ops, sizeof ops, nullptr);
  fuse_opt_free_args(&fargs);
  if (session == nullptr) {
    std::fprintf(stderr, "vintrelfs: FUSE did not start\n");
    return kExitFailed;
  }
  char realMount[PATH_MAX];
  if (realpath(fs.mountPoint.c_str(), realMount) == nullptr ||
      fuse_mount(session, realMount) != 0) {
    std::fprintf(stderr, "vintrelfs: %s cannot be mounted\n", Shown(fs.mountPoint).c_str());
    fuse_destroy(session);
    return kExitFailed;
  }
  char work[] = "/tmp/vintrelfs.XXXXXX";
  if (unshare(CLONE_NEWNS) != 0 ||
      mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 || mkdtemp(work) == nullptr) {
    std::fprintf(stderr, "vintrelfs: no mount namespace of its own: %s\n", std::strerror(errno));
    fuse_unmount(session);
    fuse_destroy(session);
    return kExitFailed;
  }
  umount2(realMount, MNT_DETACH);

  volumes::VolumeAccess volumes(backend.driveDevices, volumes::VolumeSystem{}, nullptr);
  ViewOptions viewOptions;
  viewOptions.idle = std::chrono::seconds(fs.idle);
  viewOptions.wait = std::chrono::seconds(fs.wait);
  viewOptions.mountRoot = work;
  viewOptions.mountPoint = realMount;
  FolderView folder(*aspi, volumes, std::move(lock), catalog.get(), catalogLibrary, viewOptions,
                    Say);
  if (!folder.Start(error)) {
    Say(error);
    fuse_unmount(session);
    fuse_destroy(session);
    rmdir(work);
    return kExitFailed;
  }
  view = &folder;
  Say("serving " + LibraryIdentity.vendorIdentification + " " +
      LibraryIdentity.productIdentification + " at " + realMount);

  std::atomic<bool> running{true};
  std::thread idle([&] {
    while (running) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      if (running) folder.SendIdleHome();
    }
  });
  fuse_set_signal_handlers(fuse_get_session(session));
  fuse_loop_config* config = fuse_loop_cfg_create();
  fuse_loop_cfg_set_clone_fd(config, 0);
  fuse_loop_cfg_set_max_threads(config, 16);
  const int loop = fuse_loop_mt(session, config);
  fuse_loop_cfg_destroy(config);
  running = false;
  idle.join();
  const bool home = folder.Stop();
  view = nullptr;
  fuse_remove_signal_handlers(fuse_get_session(session));
  fuse_unmount(session);
  fuse_destroy(session);
  rmdir(work);
  const std::string unsaved = backend.unsavedState();
  if (!unsaved.empty()) Say(unsaved);
  return home && loop >= 0 && unsaved.empty() ? kExitDone : kExitFailed;
}

}  // namespace vintrel::fs

int main(int argc, char** argv) {
  return vintrel::fs::Main(argc, argv);
}
