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

std::string Grouped(int64_t n) {
  std::string digits = std::to_string(n);
  for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3)
    digits.insert(static_cast<std::size_t>(i), ",");
  return digits;
}

}  // namespace

Indexed IndexTree(const std::string& root, FileIndexWriter& writer, int64_t limit) {
  Indexed result;
  const int rootFd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct stat rootInfo {};
  if (rootFd < 0 || fstat(rootFd, &rootInfo) != 0) {
    result.error = root + ": " + std::strerror(errno);
    if (rootFd >= 0) close(rootFd);
    return result;
  }
  std::string error;
  if (!writer.Add(EntryOf("/", rootInfo), error)) {
    close(rootFd);
    result.error = error;
    return result;
  }
  result.entries = 1;
  // Folders still to read: their descriptor and their path from the root.
  struct Pending {
    int fd;
    std::string path;
  };
  std::vector<Pending> pending{{rootFd, "/"}};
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
      if (result.entries >= limit) {
        result.truncated = true;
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
      if (!writer.Add(entry, error)) {
        closedir(dir);
        for (const Pending& p : pending) close(p.fd);
        result.error = error;
        return result;
      }
      ++result.entries;
      // Into folders of the same file system only, never through a link.
      if (entry.type == EntryType::kDirectory && info.st_dev == rootInfo.st_dev) {
        const int fd =
            openat(dirfd(dir), child->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) pending.push_back({fd, entry.path});
      }
    }
    closedir(dir);
    if (result.truncated) break;
  }
  for (const Pending& p : pending) close(p.fd);
  if (!writer.Commit(result.truncated, error)) {
    result.error = error;
    return result;
  }
  result.ok = true;
  return result;
}

namespace {

// The walk of `device` mounted read-only in a mount namespace of a thread's own, so that no other
// process sees the mount and it goes with the thread; with `part`, of that part of `device` on a
// read-only loop device of the walk's own. `mayNotMount` where this process lacks the right:
// nothing was done, and the caller may ask the front end's mounter instead.
Indexed IndexInPrivateMount(const std::string& device, const volumes::LoopSpan* part,
                            const std::string& type, FileIndexWriter& writer, int64_t limit,
                            bool& mayNotMount) {
  Indexed result;
  mayNotMount = false;
  std::thread walker([&] {
    if (unshare(CLONE_NEWNS) != 0) {
      mayNotMount = errno == EPERM;
      result.error = std::string("no mount namespace of its own: ") + std::strerror(errno);
      return;
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      result.error = std::string("no mount namespace of its own: ") + std::strerror(errno);
      return;
    }
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/vintrel-index-XXXXXX";
    if (!mkdtemp(folder.data())) {
      result.error = std::string("no folder to mount on: ") + std::strerror(errno);
      return;
    }
    volumes::LoopDevice loop;
    std::string error;
    if (part && !loop.Attach(device, error, *part)) {
      result.error = "no loop device over " + device + ": " + error;
      rmdir(folder.c_str());
      return;
    }
    const std::string node = part ? loop.device() : device;
    if (mount(node.c_str(), folder.c_str(), type.c_str(),
              MS_RDONLY | MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
      // Root in a container may make a namespace and still not mount a disk.
      mayNotMount = errno == EPERM;
      result.error =
          node + " could not be mounted read-only (" + type + "): " + std::strerror(errno);
      rmdir(folder.c_str());
      return;
    }
    result = IndexTree(folder, writer, limit);
    // Unmounted at once, so that the loop device goes with it; lazily should something hold it.
    if (umount2(folder.c_str(), 0) != 0) umount2(folder.c_str(), MNT_DETACH);
    rmdir(folder.c_str());
  });
  walker.join();
  return result;
}

}  // namespace

Indexed IndexDisk(Catalog& catalog, const std::string& diskKey, const std::string& device,
                  const std::string& type, const Mounting& mounting, int64_t limit) {
  Indexed result;
  std::string error;
  auto writer = catalog.IndexFiles(diskKey, error);
  if (!writer) {
    result.error = error;
    return result;
  }
  // Mounted already, perhaps read-write: walked where it is, never mounted a second time.
  std::string mountPoint;
  if (!volumes::MountPointOf(mounting.system, device, mountPoint)) {
    result.error = "the mount table could not be read, so " + device + " is not mounted for it";
    return result;
  }
  if (!mountPoint.empty()) return IndexTree(mountPoint, *writer, limit);

  bool mayNotMount = false;
  result = IndexInPrivateMount(device, nullptr, type, *writer, limit, mayNotMount);
  if (!mayNotMount) return result;
  result = {};
  volumes::Mounter* mounter = mounting.mounter;
  if (!mounter) {
    result.error = "mounting " + device + " to read it needs root or the desktop's disk service";
    return result;
  }
  switch (mounter->MountReadOnly(device, mountPoint, error)) {
    case volumes::MountResult::kMounted:
      break;
    case volumes::MountResult::kNoFileSystem:
      result.error = "the system finds no file system on " + device + " to mount";
      return result;
    case volumes::MountResult::kFailed: {
      // Mounted by someone else meanwhile: walked where it is, and left to them.
      std::string theirs;
      if (volumes::MountPointOf(mounting.system, device, theirs) && !theirs.empty())
        return IndexTree(theirs, *writer, limit);
      result.error = device + " could not be mounted read-only: " + error;
      return result;
    }
  }
  if (mountPoint.empty() && !volumes::MountPointOf(mounting.system, device, mountPoint))
    mountPoint.clear();
  if (mountPoint.empty()) {
    result.error = device + " was mounted, but the system does not say where";
  } else {
    result = IndexTree(mountPoint, *writer, limit);
  }
  if (!mounter->Unmount(device, error)) {
    const std::string stays = "still mounted at " + mountPoint + ": " + error;
    if (result.ok)
      result.note = stays;
    else
      result.error += "; " + stays;
  }
  return result;
}

Indexed IndexVolume(Catalog& catalog, const std::string& diskKey, const std::string& device,
                    const identity::Volume& volume, const Mounting& mounting, int64_t limit) {
  const std::string node = identity::VolumeDevice(device, volume);
  if (!node.empty()) return IndexDisk(catalog, diskKey, node, volume.type, mounting, limit);
  Indexed result;
  std::string error;
  auto writer = catalog.IndexFiles(diskKey, error);
  if (!writer) {
    result.error = error;
    return result;
  }
  // Another program's loop device over the partition, mounted: walked where it is.
  const std::string theirs = volumes::LoopShowing(mounting.system, device, volume.offset);
  std::string mountPoint;
  if (!theirs.empty() && volumes::MountPointOf(mounting.system, theirs, mountPoint) &&
      !mountPoint.empty())
    return IndexTree(mountPoint, *writer, limit);
  const volumes::LoopSpan part{volume.offset, volume.size, false};
  bool mayNotMount = false;
  result = IndexInPrivateMount(device, &part, volume.type, *writer, limit, mayNotMount);
  if (mayNotMount)
    result.error = "partition " + std::to_string(volume.partition) + " of " + device +
                   " has no device node, and a loop device for it needs root";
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
