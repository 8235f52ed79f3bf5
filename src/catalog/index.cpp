#include "catalog/index.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "volumes/loop.h"

namespace vintrel::catalog {
namespace {

int64_t Nanoseconds(const timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

EntryType TypeOf(mode_t mode) {
  if (S_ISREG(mode)) return EntryType::kFile;
  if (S_ISDIR(mode)) return EntryType::kDirectory;
  if (S_ISLNK(mode)) return EntryType::kSymlink;
  return EntryType::kOther;
}

FileEntry EntryOf(const std::string& path, const struct stat& info) {
  FileEntry entry;
  entry.path = path;
  entry.type = TypeOf(info.st_mode);
  entry.mode = info.st_mode;
  entry.size = static_cast<uint64_t>(info.st_size);
  entry.mtimeNs = Nanoseconds(info.st_mtim);
  entry.atimeNs = Nanoseconds(info.st_atim);
  entry.ctimeNs = Nanoseconds(info.st_ctim);
  entry.uid = info.st_uid;
  entry.gid = info.st_gid;
  entry.links = static_cast<uint32_t>(info.st_nlink);
  return entry;
}

std::string Child(const std::string& folder, const char* name) {
  return folder == "/" ? "/" + std::string(name) : folder + "/" + name;
}

// Where one file system of several on a disk sits in its index: "/partition-2".
std::string PartitionFolder(const identity::Volume& volume) {
  return volume.partition > 0 ? "/partition-" + std::to_string(volume.partition) : "/disk";
}

std::string Grouped(int64_t n) {
  std::string digits = std::to_string(n);
  for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3)
    digits.insert(static_cast<std::size_t>(i), ",");
  return digits;
}

}  // namespace

namespace {

// One disk's walk, over one file system or several: what it has added so far, against its limit.
struct Walk {
  FileIndexWriter& writer;
  int64_t limit;
  int64_t entries = 0;
  bool truncated = false;
};

// Adds the tree under the folder `root` to the walk, its root as `at` ("/", or "/partition-2"
// for one file system of several). False with `error` where the root cannot be read or the
// writer fails.
bool WalkTree(const std::string& root, const std::string& at, Walk& walk, std::string& error) {
  const int rootFd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct stat rootInfo {};
  if (rootFd < 0 || fstat(rootFd, &rootInfo) != 0) {
    error = root + ": " + std::strerror(errno);
    if (rootFd >= 0) close(rootFd);
    return false;
  }
  if (walk.entries >= walk.limit) {
    close(rootFd);
    walk.truncated = true;
    return true;
  }
  if (!walk.writer.Add(EntryOf(at, rootInfo), error)) {
    close(rootFd);
    return false;
  }
  ++walk.entries;
  // Folders still to read: their descriptor and their path from the root.
  struct Pending {
    int fd;
    std::string path;
  };
  std::vector<Pending> pending{{rootFd, at}};
  while (!pending.empty()) {
    Pending folder = std::move(pending.back());
    pending.pop_back();
    DIR* dir = fdopendir(folder.fd);
    if (!dir) {
      close(folder.fd);
      continue;
    }
    while (const dirent* child = readdir(dir)) {
      if (!std::strcmp(child->d_name, ".") || !std::strcmp(child->d_name, "..")) continue;
      if (walk.entries >= walk.limit) {
        walk.truncated = true;
        break;
      }
      struct stat info {};
      if (fstatat(dirfd(dir), child->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
      FileEntry entry = EntryOf(Child(folder.path, child->d_name), info);
      if (entry.type == EntryType::kSymlink) {
        std::string target(4096, '\0');
        const ssize_t n = readlinkat(dirfd(dir), child->d_name, target.data(), target.size());
        entry.linkTarget = n > 0 ? target.substr(0, static_cast<std::size_t>(n)) : std::string();
      }
      if (!walk.writer.Add(entry, error)) {
        closedir(dir);
        for (const Pending& p : pending) close(p.fd);
        return false;
      }
      ++walk.entries;
      // Into folders of the same file system only, never through a link.
      if (entry.type == EntryType::kDirectory && info.st_dev == rootInfo.st_dev) {
        const int fd =
            openat(dirfd(dir), child->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) pending.push_back({fd, entry.path});
      }
    }
    closedir(dir);
    if (walk.truncated) break;
  }
  for (const Pending& p : pending) close(p.fd);
  return true;
}

// The walk's end: committed, or the reason it was not.
Indexed Finish(Walk& walk, bool walked, const std::string& walkError) {
  Indexed result;
  result.entries = walk.entries;
  result.truncated = walk.truncated;
  std::string error;
  if (!walked)
    result.error = walkError;
  else if (!walk.writer.Commit(walk.truncated, error))
    result.error = error;
  else
    result.ok = true;
  return result;
}

// Reads the file system in the folder it is given, for as long as it is mounted there.
using Reader = std::function<bool(const std::string& folder, std::string& error)>;

// Runs `read` on `device` mounted read-only in a mount namespace of a thread's own, so that no
// other process sees the mount and it goes with the thread; with `part`, on that part of `device`
// through a read-only loop device of the walk's own. `mayNotMount` where this process lacks the
// right: nothing was done, and the caller may ask the front end's mounter instead.
bool ReadInPrivateMount(const std::string& device, const volumes::LoopSpan* part,
                        const std::string& type, const Reader& read, std::string& error,
                        bool& mayNotMount) {
  bool done = false;
  mayNotMount = false;
  std::thread walker([&] {
    if (unshare(CLONE_NEWNS) != 0) {
      mayNotMount = errno == EPERM;
      error = std::string("no mount namespace of its own: ") + std::strerror(errno);
      return;
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      error = std::string("no mount namespace of its own: ") + std::strerror(errno);
      return;
    }
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/vintrel-index-XXXXXX";
    if (!mkdtemp(folder.data())) {
      error = std::string("no folder to mount on: ") + std::strerror(errno);
      return;
    }
    volumes::LoopDevice loop;
    std::string loopError;
    if (part && !loop.Attach(device, loopError, *part)) {
      error = "no loop device over " + device + ": " + loopError;
      rmdir(folder.c_str());
      return;
    }
    const std::string node = part ? loop.device() : device;
    if (mount(node.c_str(), folder.c_str(), type.c_str(),
              MS_RDONLY | MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
      // Root in a container may make a namespace and still not mount a disk.
      mayNotMount = errno == EPERM;
      error = node + " could not be mounted read-only (" + type + "): " + std::strerror(errno);
      rmdir(folder.c_str());
      return;
    }
    done = read(folder, error);
    // Unmounted at once, so that the loop device goes with it; lazily should something hold it.
    if (umount2(folder.c_str(), 0) != 0) umount2(folder.c_str(), MNT_DETACH);
    rmdir(folder.c_str());
  });
  walker.join();
  return done;
}

// Runs `read` on the file system on the node `device`: where the system has it mounted, else
// mounted read-only for the read as the header says. `note` what stays wrong after a read.
bool ReadNode(const std::string& device, const std::string& type, const Mounting& mounting,
              const Reader& read, std::string& error, std::string& note) {
  // Mounted already, perhaps read-write: read where it is, never mounted a second time.
  std::string mountPoint;
  if (!volumes::MountPointOf(mounting.system, device, mountPoint)) {
    error = "the mount table could not be read, so " + device + " is not mounted for it";
    return false;
  }
  if (!mountPoint.empty()) return read(mountPoint, error);

  bool mayNotMount = false;
  const bool done = ReadInPrivateMount(device, nullptr, type, read, error, mayNotMount);
  if (!mayNotMount) return done;
  volumes::Mounter* mounter = mounting.mounter;
  if (!mounter) {
    error = "mounting " + device + " to read it needs root or the desktop's disk service";
    return false;
  }
  std::string why;
  switch (mounter->MountReadOnly(device, mountPoint, why)) {
    case volumes::MountResult::kMounted:
      break;
    case volumes::MountResult::kNoFileSystem:
      error = "the system finds no file system on " + device + " to mount";
      return false;
    case volumes::MountResult::kFailed: {
      // Mounted by someone else meanwhile: read where it is, and left to them.
      std::string theirs;
      if (volumes::MountPointOf(mounting.system, device, theirs) && !theirs.empty())
        return read(theirs, error);
      error = device + " could not be mounted read-only: " + why;
      return false;
    }
  }
  if (mountPoint.empty() && !volumes::MountPointOf(mounting.system, device, mountPoint))
    mountPoint.clear();
  bool readIt = false;
  if (mountPoint.empty())
    error = device + " was mounted, but the system does not say where";
  else
    readIt = read(mountPoint, error);
  if (!mounter->Unmount(device, why)) {
    const std::string stays = "still mounted at " + mountPoint + ": " + why;
    if (readIt)
      note = stays;
    else
      error += "; " + stays;
  }
  return readIt;
}

// Runs `read` on the file system `volume` of the disk at `device`: by the node it is on, or for
// a partition without one by a loop device over its part of the disk (root only).
bool ReadVolume(const std::string& device, const identity::Volume& volume, const Mounting& mounting,
                const Reader& read, std::string& error, std::string& note) {
  const std::string node = identity::VolumeDevice(device, volume);
  if (!node.empty()) return ReadNode(node, volume.type, mounting, read, error, note);
  // Another program's loop device over the partition, mounted: read where it is.
  const std::string theirs = volumes::LoopShowing(mounting.system, device, volume.offset);
  std::string mountPoint;
  if (!theirs.empty() && volumes::MountPointOf(mounting.system, theirs, mountPoint) &&
      !mountPoint.empty())
    return read(mountPoint, error);
  const volumes::LoopSpan part{volume.offset, volume.size, false};
  bool mayNotMount = false;
  const bool done = ReadInPrivateMount(device, &part, volume.type, read, error, mayNotMount);
  if (mayNotMount)
    error = "partition " + std::to_string(volume.partition) + " of " + device +
            " has no device node, and a loop device for it needs root";
  return done;
}

}  // namespace

Indexed IndexTree(const std::string& root, FileIndexWriter& writer, int64_t limit) {
  Walk walk{writer, limit};
  std::string error;
  const bool walked = WalkTree(root, "/", walk, error);
  return Finish(walk, walked, error);
}

Indexed IndexDisk(Catalog& catalog, const std::string& diskKey, const std::string& device,
                  const std::string& type, const Mounting& mounting, int64_t limit) {
  std::string error, note;
  auto writer = catalog.IndexFiles(diskKey, error);
  if (!writer) {
    Indexed result;
    result.error = error;
    return result;
  }
  Walk walk{*writer, limit};
  const bool walked = ReadNode(
      device, type, mounting,
      [&](const std::string& folder, std::string& why) { return WalkTree(folder, "/", walk, why); },
      error, note);
  Indexed result = Finish(walk, walked, error);
  result.note = note;
  return result;
}

Indexed IndexVolume(Catalog& catalog, const std::string& diskKey, const std::string& device,
                    const identity::Volume& volume, const Mounting& mounting, int64_t limit) {
  identity::DiskIdentity one;
  one.volumes = {volume};
  return IndexContents(catalog, diskKey, device, one, mounting, limit);
}

Indexed IndexContents(Catalog& catalog, const std::string& diskKey, const std::string& device,
                      const identity::DiskIdentity& identity, const Mounting& mounting,
                      int64_t limit) {
  Indexed result;
  const std::vector<identity::Volume>& volumes = identity.volumes;
  if (volumes.empty()) {
    result.error = "no file system to walk";
    return result;
  }
  std::string error;
  auto writer = catalog.IndexFiles(diskKey, error);
  if (!writer) {
    result.error = error;
    return result;
  }
  Walk walk{*writer, limit};
  const bool several = volumes.size() > 1;
  if (several) {
    // A folder of its own for each file system under a root that none of them has.
    FileEntry root;
    root.path = "/";
    root.type = EntryType::kDirectory;
    root.mode = S_IFDIR | 0555;
    root.links = 2;
    if (!writer->Add(root, error)) {
      result.error = error;
      return result;
    }
    ++walk.entries;
  }
  std::vector<std::string> failures, notes;
  bool anyWalked = false;
  for (const identity::Volume& volume : volumes) {
    const std::string at = several ? PartitionFolder(volume) : "/";
    std::string why, note;
    const bool walked = ReadVolume(
        device, volume, mounting,
        [&](const std::string& folder, std::string& e) { return WalkTree(folder, at, walk, e); },
        why, note);
    const std::string whose = several ? at.substr(1) + ": " : "";
    if (walked)
      anyWalked = true;
    else
      failures.push_back(whose + why);
    if (!note.empty()) notes.push_back(whose + note);
  }
  auto joined = [](const std::vector<std::string>& parts) {
    std::string text;
    for (const std::string& part : parts) text += (text.empty() ? "" : "; ") + part;
    return text;
  };
  // A file system that could not be read is said; what the others hold is kept.
  if (anyWalked) notes.insert(notes.begin(), failures.begin(), failures.end());
  result = Finish(walk, anyWalked, joined(failures));
  result.note = joined(notes);
  return result;
}

std::string IndexedText(const Indexed& indexed) {
  if (!indexed.ok) return "not indexed: " + indexed.error;
  std::string text = Grouped(indexed.entries) + " entries indexed";
  if (indexed.truncated) text += " (the walk stopped at " + Grouped(indexed.entries) + ")";
  if (!indexed.note.empty()) text += "; " + indexed.note;
  return text;
}

}  // namespace vintrel::catalog
