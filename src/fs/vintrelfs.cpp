// vintrelfs: the library as one read-only folder, through libfuse's low-level interface and its
// multithreaded loop. Paths map onto the folder view (fs/folder_view.h); a present disk's files
// are answered from its read-only mount in this program's own mount namespace.
//
// The low-level interface because a folder read must cost no round trip once the kernel has it:
// directories are opened without asking (opendir answers ENOSYS, so the kernel keeps each
// folder's listing in its own cache), and a listing carries every entry's attributes
// (readdirplus), so that a walk such as `ls -R` or `find` asks nothing per entry either.

#define FUSE_USE_VERSION 312
#include <dirent.h>
#include <fcntl.h>
#include <fuse_lowlevel.h>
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
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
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

// How long the kernel may keep what it was told. Nothing in the folder is written through it, so
// what changes it is the catalogue (a disk indexed again, a label changed) or an operator's hand
// (a cell's disk swapped): names, attributes and listings are kept for a few seconds, a name that
// is not there for one, file contents for as long as the file's attributes stay the same.
constexpr double kEntrySeconds = 5;
constexpr double kAttrSeconds = 5;
constexpr double kNegativeSeconds = 1;
// A folder's listing stays in the kernel's cache until the folder is told to be read again: this
// program tells it once the listing is older than the attributes may be.
constexpr auto kListingLife = std::chrono::seconds(5);

using Clock = std::chrono::steady_clock;

// The inode number of an entry listed without attributes (what libfuse itself answers then).
constexpr ino_t kUnknownInode = 0xffffffff;

FolderView* view = nullptr;
fuse_session* session = nullptr;

void Say(const std::string& line) {
  std::fprintf(stderr, "vintrelfs: %s\n", line.c_str());
  std::fflush(stderr);
}

// --- the kernel's inode numbers: one per path it has been told of, until it forgets it

struct Node {
  std::string path;
  uint64_t lookups = 0;
};

std::mutex nodesMutex;
std::unordered_map<fuse_ino_t, Node> nodes{{FUSE_ROOT_ID, Node{"/", 1}}};
std::unordered_map<std::string, fuse_ino_t> inodeOf{{"/", FUSE_ROOT_ID}};
fuse_ino_t nextInode = FUSE_ROOT_ID + 1;
// The folders whose listings the kernel may hold, and when each was given.
std::unordered_map<fuse_ino_t, Clock::time_point> listedAt;

std::string PathOf(fuse_ino_t ino) {
  std::lock_guard lock(nodesMutex);
  const auto it = nodes.find(ino);
  return it == nodes.end() ? std::string() : it->second.path;
}

std::string ChildPath(const std::string& parent, const char* name) {
  std::string path = parent;
  if (path != "/") path += '/';
  return path += name;
}

// The inode of `path`, counted once more as known to the kernel.
fuse_ino_t Remember(const std::string& path) {
  std::lock_guard lock(nodesMutex);
  auto [it, added] = inodeOf.try_emplace(path, nextInode);
  if (added) {
    nodes[nextInode] = Node{path, 0};
    ++nextInode;
  }
  ++nodes[it->second].lookups;
  return it->second;
}

void Forget(fuse_ino_t ino, uint64_t count) {
  std::lock_guard lock(nodesMutex);
  const auto it = nodes.find(ino);
  if (it == nodes.end() || ino == FUSE_ROOT_ID) return;
  it->second.lookups -= std::min(count, it->second.lookups);
  if (it->second.lookups == 0) {
    inodeOf.erase(it->second.path);
    nodes.erase(it);
    listedAt.erase(ino);
  }
}

void MarkListed(fuse_ino_t ino) {
  std::lock_guard lock(nodesMutex);
  if (nodes.count(ino) != 0) listedAt[ino] = Clock::now();
}

// Folders whose listing the kernel has kept for longer than it may are read again at their next
// use. Called from the housekeeping thread, never from a request (the kernel may wait on it).
void ExpireListings() {
  std::vector<fuse_ino_t> stale;
  {
    std::lock_guard lock(nodesMutex);
    const auto now = Clock::now();
    for (auto it = listedAt.begin(); it != listedAt.end();)
      if (now - it->second >= kListingLife) {
        stale.push_back(it->first);
        it = listedAt.erase(it);
      } else {
        ++it;
      }
  }
  for (const fuse_ino_t ino : stale) fuse_lowlevel_notify_inval_inode(session, ino, 0, 0);
}

// --- what a path is, as the folder view answers it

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
int Real(const Place& place, const std::string& path, std::string& real) {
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

bool IsPresent(int cell) {
  const std::vector<int> present = view->PresentCells();
  return std::find(present.begin(), present.end(), cell) != present.end();
}

void LinkAttributes(const std::string& target, struct stat& st) {
  view->RootAttributes(st);
  st.st_mode = S_IFLNK | 0777;
  st.st_nlink = 1;
  st.st_size = static_cast<off_t>(target.size());
}

int Attributes(const std::string& path, struct stat& st) {
  const Place place = view->Resolve(path);
  switch (place.kind) {
    case Place::kRoot:
    case Place::kLabels:
      return view->RootAttributes(st);
    case Place::kLabelLink:
      for (const auto& [name, target] : view->Labels())
        if (name == place.inside) {
          LinkAttributes(target, st);
          return 0;
        }
      return -ENOENT;
    case Place::kNone:
      return -ENOENT;
    case Place::kDisk:
      break;
  }
  if (!DiskListed(place.cell)) return -ENOENT;
  if (!IsPresent(place.cell)) {
    int error = 0;
    if (const auto entry = view->Indexed(place.cell, place.inside, error)) {
      FromEntry(*entry, st);
      return 0;
    }
    if (error != 0) return error;
    // Not indexed: the disk's own folder is answered without it; what is inside needs it.
    if (place.inside == "/") return view->RootAttributes(st);
  }
  std::string real;
  if (const int rc = Real(place, path, real); rc != 0) return rc;
  return lstat(real.c_str(), &st) == 0 ? 0 : -errno;
}

struct Child {
  std::string name;
  struct stat st {};
  bool known = false;  // `st` holds the entry's attributes, not only its type
};

// The entries of the folder `path`, each with its attributes where they come at no extra cost.
int Listing(const std::string& path, std::vector<Child>& children) {
  const Place place = view->Resolve(path);
  const auto add = [&](const std::string& name, const struct stat* st) {
    Child child{name, {}, st != nullptr};
    if (st != nullptr) child.st = *st;
    children.push_back(std::move(child));
  };
  if (place.kind == Place::kRoot) {
    for (const std::string& name : view->Cells()) {
      struct stat st {};
      if (Attributes("/" + name, st) == 0) add(name, &st);
    }
    struct stat st {};
    view->RootAttributes(st);
    add("by-label", &st);
    return 0;
  }
  if (place.kind == Place::kLabels) {
    for (const auto& [name, target] : view->Labels()) {
      struct stat st {};
      LinkAttributes(target, st);
      add(name, &st);
    }
    return 0;
  }
  if (place.kind != Place::kDisk || !DiskListed(place.cell)) return -ENOENT;
  if (!IsPresent(place.cell)) {
    if (const auto entries = view->IndexedFolder(place.cell, place.inside)) {
      for (const catalog::FileEntry& entry : *entries) {
        struct stat st {};
        FromEntry(entry, st);
        add(entry.path.substr(entry.path.rfind('/') + 1), &st);
      }
      return 0;
    }
  }
  std::string real;
  if (const int rc = Real(place, path, real); rc != 0) return rc;
  DIR* dir = opendir(real.c_str());
  if (dir == nullptr) return -errno;
  while (const dirent* entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    struct stat st {};
    if (fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      add(entry->d_name, &st);
    } else {
      st.st_mode = static_cast<mode_t>(DTTOIF(entry->d_type));
      Child child{entry->d_name, st, false};
      children.push_back(std::move(child));
    }
  }
  closedir(dir);
  return 0;
}

int LinkTarget(const std::string& path, std::string& target) {
  const Place place = view->Resolve(path);
  if (place.kind == Place::kLabelLink) {
    for (const auto& [name, to] : view->Labels())
      if (name == place.inside) target = to;
    return target.empty() ? -ENOENT : 0;
  }
  if (place.kind != Place::kDisk || place.inside == "/") return -EINVAL;
  int error = 0;
  if (!IsPresent(place.cell))
    if (const auto entry = view->Indexed(place.cell, place.inside, error)) {
      if (entry->type != catalog::EntryType::kSymlink) return -EINVAL;
      target = entry->linkTarget;
      return 0;
    }
  if (error != 0) return error;
  std::string real;
  if (const int rc = Real(place, path, real); rc != 0) return rc;
  std::vector<char> link(PATH_MAX);
  const ssize_t n = readlink(real.c_str(), link.data(), link.size());
  if (n < 0) return -errno;
  target.assign(link.data(), static_cast<std::size_t>(n));
  return 0;
}

// --- the kernel's requests

// The kernel reads a listing a page at a time: a listing is made once, for its first page, and
// the pages after it are answered from it (in the order it had then).
struct Pieces {
  std::shared_ptr<const std::vector<Child>> children;
  Clock::time_point made;
};
std::mutex piecesMutex;
std::unordered_map<fuse_ino_t, Pieces> pieces;

// Listings read only in part are let go after a while.
void DropOldPieces() {
  std::lock_guard lock(piecesMutex);
  const auto now = Clock::now();
  for (auto it = pieces.begin(); it != pieces.end();)
    it = now - it->second.made >= kListingLife ? pieces.erase(it) : std::next(it);
}

fuse_entry_param Entry(fuse_ino_t ino, const struct stat& st) {
  fuse_entry_param e{};
  e.ino = ino;
  e.attr = st;
  e.attr.st_ino = ino;
  e.attr_timeout = kAttrSeconds;
  e.entry_timeout = kEntrySeconds;
  return e;
}

void Init(void*, fuse_conn_info* conn) {
  // Every page of a listing with its entries' attributes, not the first alone: they come with
  // the listing at no extra cost here, while a lookup per entry would cost a round trip each.
  if (conn->capable & FUSE_CAP_READDIRPLUS) conn->want |= FUSE_CAP_READDIRPLUS;
  conn->want &= ~FUSE_CAP_READDIRPLUS_AUTO;
}

void LookUp(fuse_req_t req, fuse_ino_t parent, const char* name) {
  const std::string parentPath = PathOf(parent);
  if (parentPath.empty()) {
    fuse_reply_err(req, ENOENT);
    return;
  }
  const std::string path = ChildPath(parentPath, name);
  struct stat st {};
  if (const int rc = Attributes(path, st); rc != 0) {
    if (rc != -ENOENT) {
      fuse_reply_err(req, -rc);
      return;
    }
    // Not there: the kernel may remember that for a moment.
    fuse_entry_param none{};
    none.entry_timeout = kNegativeSeconds;
    fuse_reply_entry(req, &none);
    return;
  }
  const fuse_ino_t ino = Remember(path);
  const fuse_entry_param e = Entry(ino, st);
  if (fuse_reply_entry(req, &e) != 0) Forget(ino, 1);
}

void ForgetOne(fuse_req_t req, fuse_ino_t ino, uint64_t count) {
  Forget(ino, count);
  fuse_reply_none(req);
}

void ForgetMany(fuse_req_t req, size_t count, fuse_forget_data* forgets) {
  for (size_t i = 0; i < count; ++i) Forget(forgets[i].ino, forgets[i].nlookup);
  fuse_reply_none(req);
}

void GetAttr(fuse_req_t req, fuse_ino_t ino, fuse_file_info*) {
  const std::string path = PathOf(ino);
  struct stat st {};
  const int rc = path.empty() ? -ENOENT : Attributes(path, st);
  if (rc != 0) {
    fuse_reply_err(req, -rc);
    return;
  }
  st.st_ino = ino;
  fuse_reply_attr(req, &st, kAttrSeconds);
}

void ReadLink(fuse_req_t req, fuse_ino_t ino) {
  const std::string path = PathOf(ino);
  std::string target;
  const int rc = path.empty() ? -ENOENT : LinkTarget(path, target);
  if (rc != 0)
    fuse_reply_err(req, -rc);
  else
    fuse_reply_readlink(req, target.c_str());
}

// Directories need no handle: the kernel opens them by itself from now on and keeps their
// listings.
void OpenDir(fuse_req_t req, fuse_ino_t, fuse_file_info*) {
  fuse_reply_err(req, ENOSYS);
}

// Entry `i` of a listing is at offset i + 1; "." and ".." come first.
void ReadDirCommon(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset, bool plus) {
  const std::string path = PathOf(ino);
  std::shared_ptr<const std::vector<Child>> listing;
  if (offset > 0) {
    std::lock_guard lock(piecesMutex);
    if (const auto it = pieces.find(ino); it != pieces.end()) listing = it->second.children;
  }
  if (listing == nullptr) {
    std::vector<Child> children;
    const int rc = path.empty() ? -ENOENT : Listing(path, children);
    if (rc != 0) {
      fuse_reply_err(req, -rc);
      return;
    }
    struct stat self {};
    self.st_mode = S_IFDIR;
    self.st_ino = ino;
    children.insert(children.begin(), {Child{".", self, false}, Child{"..", self, false}});
    listing = std::make_shared<const std::vector<Child>>(std::move(children));
  }
  const std::vector<Child>& children = *listing;
  std::vector<char> buffer(size);
  size_t used = 0;
  std::size_t i = static_cast<std::size_t>(std::max<off_t>(offset, 0));
  for (; i < children.size(); ++i) {
    const Child& child = children[i];
    const off_t next = static_cast<off_t>(i + 1);
    char* at = buffer.data() + used;
    const size_t room = size - used;
    size_t length = 0;
    if (plus) {
      fuse_entry_param e{};
      e.attr.st_mode = child.st.st_mode;
      fuse_ino_t remembered = 0;
      if (child.known) {
        remembered = Remember(ChildPath(path, child.name.c_str()));
        e = Entry(remembered, child.st);
      } else {
        // No attributes: the kernel asks for them by name when it needs them.
        e.attr.st_ino = child.name == "." || child.name == ".." ? ino : kUnknownInode;
      }
      length = fuse_add_direntry_plus(req, at, room, child.name.c_str(), &e, next);
      if (length > room && remembered != 0) Forget(remembered, 1);
    } else {
      struct stat st = child.st;
      if (child.name != "." && child.name != "..") st.st_ino = kUnknownInode;
      length = fuse_add_direntry(req, at, room, child.name.c_str(), &st, next);
    }
    if (length > room) break;
    used += length;
  }
  {
    std::lock_guard lock(piecesMutex);
    if (i < children.size())
      pieces[ino] = Pieces{listing, Clock::now()};
    else
      pieces.erase(ino);
  }
  if (offset == 0) MarkListed(ino);
  fuse_reply_buf(req, buffer.data(), used);
}

void ReadDir(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset, fuse_file_info*) {
  ReadDirCommon(req, ino, size, offset, false);
}

void ReadDirPlus(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset, fuse_file_info*) {
  ReadDirCommon(req, ino, size, offset, true);
}

struct OpenFile {
  int fd = -1;
  int cell = 0;
};

void Open(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
  if ((fi->flags & O_ACCMODE) != O_RDONLY || (fi->flags & (O_TRUNC | O_CREAT)) != 0) {
    fuse_reply_err(req, EROFS);
    return;
  }
  const std::string path = PathOf(ino);
  const Place place = view->Resolve(path);
  if (path.empty() || place.kind != Place::kDisk || place.inside == "/") {
    fuse_reply_err(req, path.empty() ? ENOENT : EISDIR);
    return;
  }
  if (!DiskListed(place.cell)) {
    fuse_reply_err(req, ENOENT);
    return;
  }
  std::string real;
  if (const int rc = Real(place, path, real); rc != 0) {
    fuse_reply_err(req, -rc);
    return;
  }
  const int fd = open(real.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    fuse_reply_err(req, errno);
    return;
  }
  // Nothing is ever written: what the kernel read of a file stays valid while its attributes do.
  fi->keep_cache = 1;
  fi->fh = reinterpret_cast<uint64_t>(new OpenFile{fd, place.cell});
  view->Opened(place.cell);
  if (fuse_reply_open(req, fi) != 0) {
    view->Closed(place.cell);
    close(fd);
    delete reinterpret_cast<OpenFile*>(fi->fh);
  }
}

void Read(fuse_req_t req, fuse_ino_t, size_t size, off_t offset, fuse_file_info* fi) {
  // Once answered, the file may be released at once by another thread.
  const OpenFile file = *reinterpret_cast<OpenFile*>(fi->fh);
  view->Touch(file.cell);
  fuse_bufvec data = FUSE_BUFVEC_INIT(size);
  data.buf[0].flags = static_cast<fuse_buf_flags>(FUSE_BUF_IS_FD | FUSE_BUF_FD_SEEK);
  data.buf[0].fd = file.fd;
  data.buf[0].pos = offset;
  fuse_reply_data(req, &data, FUSE_BUF_SPLICE_MOVE);
}

void Release(fuse_req_t req, fuse_ino_t, fuse_file_info* fi) {
  const OpenFile* file = reinterpret_cast<OpenFile*>(fi->fh);
  close(file->fd);
  view->Closed(file->cell);
  delete file;
  fuse_reply_err(req, 0);
}

void StatFs(fuse_req_t req, fuse_ino_t ino) {
  struct statvfs st {};
  st.f_namemax = 255;
  st.f_bsize = 4096;
  st.f_flag = ST_RDONLY;
  const std::string path = PathOf(ino);
  const Place place = view->Resolve(path.empty() ? "/" : path);
  std::string real;
  if (place.kind == Place::kDisk && IsPresent(place.cell) && Real(place, path, real) == 0 &&
      statvfs(real.c_str(), &st) != 0) {
    fuse_reply_err(req, errno);
    return;
  }
  fuse_reply_statfs(req, &st);
}

// Nothing is ever written (the mount is read-only as well): one answer for every operation that
// would write, whatever else it is given.
constexpr auto kReadOnly = [](fuse_req_t req, auto...) { fuse_reply_err(req, EROFS); };

fuse_lowlevel_ops Operations() {
  fuse_lowlevel_ops ops{};
  ops.init = Init;
  ops.lookup = LookUp;
  ops.forget = ForgetOne;
  ops.forget_multi = ForgetMany;
  ops.getattr = GetAttr;
  ops.readlink = ReadLink;
  ops.opendir = OpenDir;
  ops.readdir = ReadDir;
  ops.readdirplus = ReadDirPlus;
  ops.open = Open;
  ops.read = Read;
  ops.release = Release;
  ops.statfs = StatFs;
  ops.setattr = kReadOnly;
  ops.mknod = kReadOnly;
  ops.mkdir = kReadOnly;
  ops.unlink = kReadOnly;
  ops.rmdir = kReadOnly;
  ops.symlink = kReadOnly;
  ops.rename = kReadOnly;
  ops.link = kReadOnly;
  ops.write = kReadOnly;
  ops.create = kReadOnly;
  ops.setxattr = kReadOnly;
  ops.removexattr = kReadOnly;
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
  const fuse_lowlevel_ops ops = Operations();
  session = fuse_session_new(&fargs, &ops, sizeof ops, nullptr);
  fuse_opt_free_args(&fargs);
  if (session == nullptr) {
    std::fprintf(stderr, "vintrelfs: FUSE did not start\n");
    return kExitFailed;
  }
  char realMount[PATH_MAX];
  if (realpath(fs.mountPoint.c_str(), realMount) == nullptr ||
      fuse_session_mount(session, realMount) != 0) {
    std::fprintf(stderr, "vintrelfs: %s cannot be mounted\n", Shown(fs.mountPoint).c_str());
    fuse_session_destroy(session);
    return kExitFailed;
  }
  char work[] = "/tmp/vintrelfs.XXXXXX";
  if (unshare(CLONE_NEWNS) != 0 ||
      mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 || mkdtemp(work) == nullptr) {
    std::fprintf(stderr, "vintrelfs: no mount namespace of its own: %s\n", std::strerror(errno));
    fuse_session_unmount(session);
    fuse_session_destroy(session);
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
    fuse_session_unmount(session);
    fuse_session_destroy(session);
    rmdir(work);
    return kExitFailed;
  }
  view = &folder;
  Say("serving " + LibraryIdentity.vendorIdentification + " " +
      LibraryIdentity.productIdentification + " at " + realMount);

  std::atomic<bool> running{true};
  std::thread housekeeping([&] {
    while (running) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      if (!running) break;
      folder.SendIdleHome();
      ExpireListings();
      DropOldPieces();
    }
  });
  fuse_set_signal_handlers(session);
  fuse_loop_config* config = fuse_loop_cfg_create();
  fuse_loop_cfg_set_clone_fd(config, 0);
  fuse_loop_cfg_set_max_threads(config, 16);
  const int loop = fuse_session_loop_mt(session, config);
  fuse_loop_cfg_destroy(config);
  running = false;
  housekeeping.join();
  const bool home = folder.Stop();
  view = nullptr;
  fuse_remove_signal_handlers(session);
  fuse_session_unmount(session);
  fuse_session_destroy(session);
  session = nullptr;
  rmdir(work);
  const std::string unsaved = backend.unsavedState();
  if (!unsaved.empty()) Say(unsaved);
  return home && loop >= 0 && unsaved.empty() ? kExitDone : kExitFailed;
}

}  // namespace vintrel::fs

int main(int argc, char** argv) {
  return vintrel::fs::Main(argc, argv);
}
