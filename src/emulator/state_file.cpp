// The emulated library's state file: what a real library keeps while it stays switched on, so
// that scripts can run against the emulated library from one process to the next.
//
// A JSON object:
//   "format": "vintrel-library-state", "version": 1
//   "drive-count": 1 or 2 (the profile's; a file for another count is refused)
//   "elements": one object per full element, in address order:
//       {"element": E, "cartridge": "D05", "source": S}
//       E: 1 and 2 the drives, 3 to 38 the cells 0 to 35; S: the element it was last moved
//       from (0 unknown). Cartridges: "CLN", "D05" (started in cell 5), "U1", "N1", ...
//   "tray": "in", "whole-out", "magazine-out", "two-magazines-out" or "slot-out"
//   "locked": whether PREVENT MEDIUM REMOVAL is in force
//   "tray-eject-capacity": 0 to 35
//   "head-cleaning-count": [drive 1, drive 2], 0 to 255 each
//   "needs-cleaning": [drive 1, drive 2]
//   "next-new-disk": the number of the next disk the simulated operator inserts ("N<n>")
//   "resets", "media-changes": how often the library powered on again and a magazine was
//       opened by hand (faults), so that every process on the file hears of each; 0 when missing
//   "drive-loads": [drive 1, drive 2], how many disks have arrived in each drive, so that each
//       process's drive reports each arrival once; "drive-ready-at-ms": [drive 1, drive 2], when
//       each drive has spun its disk up, in milliseconds since 1970; 0 when missing
//
// Several processes may share one file as one library: each command runs under an flock(2) of
// FILE.lock on the state as last written, and writes it again before the lock is let go.
// Everything else (the temperature, unavailable cells, faults, device time) comes from the
// profile on every start.
#include "emulator/state_file.h"

#include <fcntl.h>
#ifndef _WIN32
#include <sys/file.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>

#include "common/json.h"
#include "common/text.h"
#include "emulator/target.h"

namespace vintrel::emulator {
namespace {

constexpr const char* kFormat = "vintrel-library-state";
constexpr int kVersion = 1;
constexpr std::size_t kMaxStateBytes = 64 * 1024;
constexpr std::size_t kMaxCartridgeName = 16;

struct TrayName {
  TrayState tray;
  const char* name;
};
constexpr TrayName kTrayNames[] = {{TrayState::In, "in"},
                                   {TrayState::WholeOut, "whole-out"},
                                   {TrayState::MagazineOut, "magazine-out"},
                                   {TrayState::TwoMagazinesOut, "two-magazines-out"},
                                   {TrayState::SlotOut, "slot-out"}};

json::Value PairOf(int first, int second) {
  json::Value pair = json::Value::Array();
  pair.Append(first);
  pair.Append(second);
  return pair;
}

json::Value PairOf(bool first, bool second) {
  json::Value pair = json::Value::Array();
  pair.Append(first);
  pair.Append(second);
  return pair;
}

// An integer member within [low, high].
bool IntegerMember(const json::Value& object, const char* name, int64_t low, int64_t high, int& out,
                   std::string& error) {
  const json::Value* value = object.Find(name);
  if (!value || !value->IsInteger() || value->AsInteger() < low || value->AsInteger() > high) {
    error = "'" + std::string(name) + "' must be a whole number from " + std::to_string(low) +
            " to " + std::to_string(high);
    return false;
  }
  out = static_cast<int>(value->AsInteger());
  return true;
}

// Two items of one kind.
const json::Value* PairMember(const json::Value& object, const char* name, json::Value::Kind kind,
                              std::string& error) {
  const json::Value* value = object.Find(name);
  if (!value || !value->IsArray() || value->Items().size() != 2 ||
      value->Items()[0].kind() != kind || value->Items()[1].kind() != kind) {
    error = "'" + std::string(name) + "' must be a list of two values, drive 1 and drive 2";
    return nullptr;
  }
  return value;
}

bool PrintableName(const std::string& name) {
  if (name.empty() || name.size() > kMaxCartridgeName) return false;
  for (const unsigned char c : name)
    if (c <= ' ' || c > '~') return false;
  return true;
}

bool ReadStateFile(const std::string& path, std::string& text, std::string& error) {
#ifdef _WIN32
  const int fd = ::open(path.c_str(), O_RDONLY | O_BINARY);  // no FIFOs, no terminals to take
#else
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
#endif
  if (fd < 0) {
    error = path + ": cannot read the state (" + std::strerror(errno) + ")";
    return false;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    error = path + ": not a regular file";
    return false;
  }
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.size() > kMaxStateBytes) {
      ::close(fd);
      error = path + ": larger than 64 KiB, no state file";
      return false;
    }
  }
  ::close(fd);
  return true;
}

}  // namespace

namespace {

std::string CannotWrite(const std::string& path, int error) {
  return Shown(path) + ": cannot write the state (" + std::strerror(error) + ")";
}

#ifdef _WIN32
constexpr const char* kSeparators = "/\\";
#else
constexpr const char* kSeparators = "/";
#endif

// "." for a name without a folder.
std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of(kSeparators);
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

#ifndef _WIN32
std::string LinkText(const std::string& path) {
  char target[4096];
  const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
  return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}
#endif

// The file a write replaces: `path` itself, or the file its link names at the end of the chain.
bool ResolveStateFile(const std::string& path, std::string& file, std::string& error) {
  file = path;
  struct stat info {};
#ifndef _WIN32
  if (::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real) {
      error = errno == ENOENT ? Shown(path) + ": the state file's link points to nothing (" +
                                    Shown(LinkText(path)) + ")"
                              : CannotWrite(path, errno);
      return false;
    }
    file = real;
    std::free(real);
  }
#endif
  if (::stat(file.c_str(), &info) != 0) {
    if (errno != ENOENT) {
      error = CannotWrite(path, errno);
      return false;
    }
  } else if (!S_ISREG(info.st_mode)) {
    error = Shown(path) + ": not a regular file";
    return false;
  } else if ((info.st_mode & 0222) == 0 || ::access(file.c_str(), W_OK) != 0) {
    // The mode as well: access() lets root write anything.
    error = Shown(path) + " is read-only";
    return false;
  }
#ifdef _WIN32
  const int folderAccess = 2;  // W_OK
#else
  const int folderAccess = W_OK | X_OK;
#endif
  if (::access(FolderOf(file).c_str(), folderAccess) != 0) {
    error = CannotWrite(path, errno);
    return false;
  }
  return true;
}

// A name no other writer guesses, so that nothing can be planted at it beforehand.
std::string FreshName(const std::string& file) {
  thread_local std::mt19937_64 random{std::random_device{}()};
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  const std::size_t slash = file.find_last_of(kSeparators);
  const std::string folder = slash == std::string::npos ? "" : file.substr(0, slash + 1);
  // Room for the dot and the suffix within a name's 255 bytes.
  const std::string base = file.substr(slash == std::string::npos ? 0 : slash + 1).substr(0, 200);
  std::string suffix(12, 'x');
  for (char& c : suffix) c = kLetters[random() % (sizeof kLetters - 1)];
  return folder + "." + base + "." + suffix;
}

bool WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const auto n = ::write(fd, text.data() + done, static_cast<unsigned>(text.size() - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// FILE.lock beside the state file: flock'd by a process for each of its commands, so that
// processes on one file act one at a time. The state file itself is replaced at every write, so
// it cannot carry the lock.
class StateFileLock {
 public:
  StateFileLock() = default;
  StateFileLock(const StateFileLock&) = delete;
  StateFileLock& operator=(const StateFileLock&) = delete;
  ~StateFileLock() {
    if (fd_ >= 0) ::close(fd_);
  }

  bool Open(const std::string& statePath, std::string& error) {
#ifndef _WIN32
    const std::string path = statePath + ".lock";
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666);
    struct stat info {};
    if (fd_ < 0 || ::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) {
      // Named by the state file: the lock beside it is that file's business.
      error = Shown(statePath) + ": cannot write the state (" +
              (fd_ < 0 ? std::string(std::strerror(errno)) : path + " is not a regular file") + ")";
      return false;
    }
#else
    (void)statePath;
    (void)error;
#endif
    return true;
  }
  void Lock() {
#ifndef _WIN32
    while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
#endif
  }
  void Unlock() {
#ifndef _WIN32
    ::flock(fd_, LOCK_UN);
#endif
  }

 private:
  int fd_ = -1;
};

// The state file's state into `bus`, when there is a file; `locked`: from a command hook.
bool ReadInto(EmulatedBus& bus, const std::string& statePath, std::string& error, bool locked) {
  struct stat info {};
  if (::stat(statePath.c_str(), &info) != 0) return true;
  std::string text;
  if (!ReadStateFile(statePath, text, error)) return false;
  if (!(locked ? bus.RestoreStateLocked(text, error) : bus.RestoreState(text, error))) {
    error = Shown(statePath) + ": " + error;
    return false;
  }
  return true;
}

}  // namespace

bool CheckStateFile(const std::string& path, std::string& error) {
  std::string file;
  return ResolveStateFile(path, file, error);
}

bool WriteStateFile(const std::string& path, const std::string& text, std::string& error) {
  std::string file;
  if (!ResolveStateFile(path, file, error)) return false;
  struct stat old {};
  const bool replacing = ::stat(file.c_str(), &old) == 0;
#ifdef _WIN32
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_BINARY;
#else
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
#endif
  std::string fresh;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    fresh = FreshName(file);
    fd = ::open(fresh.c_str(), kFlags, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    error = CannotWrite(path, errno);
    return false;
  }
  bool ok = true;
#ifndef _WIN32
  if (replacing) {
    ok = ::fchmod(fd, old.st_mode & 07777) == 0;
    // Root keeping a user's file leaves it the user's; anyone else cannot, and need not.
    if (ok && (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) &&
        ::fchown(fd, old.st_uid, old.st_gid) != 0) {
    }
  }
#endif
  ok = ok && WriteAll(fd, text);
#ifdef _WIN32
  ok = ok && ::_commit(fd) == 0;
#else
  ok = ok && ::fsync(fd) == 0;
#endif
  int failure = ok ? 0 : errno;
  if (::close(fd) != 0 && ok) ok = false, failure = errno;
#ifdef _WIN32
  // rename(3) there refuses an existing target; the file system library replaces it.
  std::error_code renameError;
  if (ok) std::filesystem::rename(fresh, file, renameError);
  if (renameError) ok = false, failure = renameError.value();
#else
  if (ok && std::rename(fresh.c_str(), file.c_str()) != 0) ok = false, failure = errno;
#endif
  if (!ok) {
    ::unlink(fresh.c_str());
    error = CannotWrite(path, failure);
    return false;
  }
#ifndef _WIN32
  // The rename itself reaches the disk with the folder's entry.
  const int folder = ::open(FolderOf(file).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
#endif
  return true;
}

std::string EmulatedBus::StateJson() const {
  const LibraryState& s = *state_;
  json::Value root = json::Value::Object();
  root.Set("format", kFormat);
  root.Set("version", kVersion);
  root.Set("drive-count", s.driveCount);
  json::Value& elements = root.Set("elements", json::Value::Array());
  for (int e = 0; e < kElementCount; ++e) {
    if (s.elements[e].cartridge.empty()) continue;
    json::Value element = json::Value::Object();
    element.Set("element", e);
    element.Set("cartridge", s.elements[e].cartridge);
    element.Set("source", s.elements[e].source);
    elements.Append(std::move(element));
  }
  for (const TrayName& t : kTrayNames)
    if (t.tray == s.tray) root.Set("tray", t.name);
  root.Set("locked", s.prevent);
  root.Set("tray-eject-capacity", s.capacity);
  root.Set("head-cleaning-count", PairOf(s.cleaningCount[0], s.cleaningCount[1]));
  root.Set("needs-cleaning", PairOf(s.needsCleaning[0], s.needsCleaning[1]));
  root.Set("next-new-disk", s.nextNewDisk);
  root.Set("resets", s.resets);
  root.Set("media-changes", s.mediaChanges);
  root.Set("drive-loads", PairOf(s.loads[0], s.loads[1]));
  json::Value readyAt = json::Value::Array();
  for (double at : s.readyAt) readyAt.Append(static_cast<int64_t>(at * 1000));
  root.Set("drive-ready-at-ms", std::move(readyAt));
  return root.Write() + "\n";
}

bool EmulatedBus::RestoreState(const std::string& text, std::string& error) {
  LibraryState s = *state_;
  if (!ParseState(text, s, error)) return false;
  const std::lock_guard<std::mutex> lock(mutex_);
  *state_ = std::move(s);
  AnnounceRecordedEvents();
  return true;
}

bool EmulatedBus::RestoreStateLocked(const std::string& text, std::string& error) {
  LibraryState s = *state_;
  if (!ParseState(text, s, error)) return false;
  *state_ = std::move(s);
  AnnounceRecordedEvents();
  return true;
}

// Into `s`, which holds what the file does not keep; `s` is left half-filled on failure.
bool EmulatedBus::ParseState(const std::string& text, LibraryState& s, std::string& error) const {
  const std::optional<json::Value> root =
      json::Parse(text.starts_with(kByteOrderMark) ? text.substr(3) : text, error);
  if (!root) return false;
  if (!root->IsObject()) {
    error = "not a JSON object";
    return false;
  }
  const json::Value* format = root->Find("format");
  const json::Value* version = root->Find("version");
  if (!format || !format->IsString() || format->AsString() != kFormat || !version ||
      !version->IsInteger() || version->AsInteger() != kVersion) {
    error = "not a library state of version 1";
    return false;
  }
  int driveCount = 0;
  if (!IntegerMember(*root, "drive-count", 1, kMaxDrives, driveCount, error)) return false;
  if (driveCount != s.driveCount) {
    error = "kept for a library with " + std::to_string(driveCount) +
            (driveCount == 1 ? " drive" : " drives") + ", the profile has " +
            std::to_string(s.driveCount);
    return false;
  }

  const json::Value* elements = root->Find("elements");
  if (!elements || !elements->IsArray()) {
    error = "'elements' must be a list";
    return false;
  }
  for (Element& e : s.elements) e = {};
  std::set<std::string> seen;
  for (const json::Value& item : elements->Items()) {
    int element = 0;
    int source = 0;
    const json::Value* cartridge = item.IsObject() ? item.Find("cartridge") : nullptr;
    if (!item.IsObject() || !IntegerMember(item, "element", 1, kElementCount - 1, element, error) ||
        !IntegerMember(item, "source", 0, kElementCount - 1, source, error))
      return false;
    if (!s.Exists(element)) {
      error = "element " + std::to_string(element) + " is not in this library";
      return false;
    }
    if (!cartridge || !cartridge->IsString() || !PrintableName(cartridge->AsString())) {
      error = "element " + std::to_string(element) +
              ": 'cartridge' must be a name of 1 to 16 printable characters";
      return false;
    }
    if (!s.elements[element].cartridge.empty() || !seen.insert(cartridge->AsString()).second) {
      error = "element " + std::to_string(element) + " or cartridge '" + cartridge->AsString() +
              "' is listed twice";
      return false;
    }
    s.elements[element] = {cartridge->AsString(), source};
  }

  const json::Value* tray = root->Find("tray");
  bool trayKnown = false;
  for (const TrayName& t : kTrayNames) {
    if (tray && tray->IsString() && tray->AsString() == t.name) {
      s.tray = t.tray;
      trayKnown = true;
    }
  }
  if (!trayKnown) {
    error = "'tray' must be one of in, whole-out, magazine-out, two-magazines-out, slot-out";
    return false;
  }
  const json::Value* locked = root->Find("locked");
  if (!locked || !locked->IsBool()) {
    error = "'locked' must be true or false";
    return false;
  }
  s.prevent = locked->AsBool();
  if (!IntegerMember(*root, "tray-eject-capacity", 0, 35, s.capacity, error) ||
      !IntegerMember(*root, "next-new-disk", 1, 999999, s.nextNewDisk, error))
    return false;
  const json::Value* counts =
      PairMember(*root, "head-cleaning-count", json::Value::Kind::Integer, error);
  const json::Value* needs =
      counts ? PairMember(*root, "needs-cleaning", json::Value::Kind::Bool, error) : nullptr;
  if (!needs) return false;
  for (std::size_t d = 0; d < kMaxDrives; ++d) {
    const int64_t count = counts->Items()[d].AsInteger();
    if (count < 0 || count > 255) {
      error = "'head-cleaning-count' values must be from 0 to 255";
      return false;
    }
    s.cleaningCount[d] = static_cast<int>(count);
    s.needsCleaning[d] = needs->Items()[d].AsBool();
  }
  s.resets = s.mediaChanges = 0;
  if ((root->Find("resets") && !IntegerMember(*root, "resets", 0, 1 << 30, s.resets, error)) ||
      (root->Find("media-changes") &&
       !IntegerMember(*root, "media-changes", 0, 1 << 30, s.mediaChanges, error)))
    return false;
  s.loads = {};
  s.readyAt = {};
  if (root->Find("drive-loads")) {
    const json::Value* loads = PairMember(*root, "drive-loads", json::Value::Kind::Integer, error);
    if (!loads) return false;
    for (std::size_t d = 0; d < kMaxDrives; ++d)
      s.loads[d] = static_cast<int>(std::clamp<int64_t>(loads->Items()[d].AsInteger(), 0, 1 << 30));
  }
  if (root->Find("drive-ready-at-ms")) {
    const json::Value* at =
        PairMember(*root, "drive-ready-at-ms", json::Value::Kind::Integer, error);
    if (!at) return false;
    for (std::size_t d = 0; d < kMaxDrives; ++d)
      s.readyAt[d] = static_cast<double>(at->Items()[d].AsInteger()) / 1000;
  }
  return true;
}

StatefulEmulator MakeStatefulEmulator(const std::string& profileArg, const std::string& statePath,
                                      std::string& error) {
  StatefulEmulator made;
  auto profile = LoadProfile(profileArg, error);
  if (!profile) return made;
  if (!CheckStateFile(statePath, error)) return made;
  auto bus = std::make_shared<EmulatedBus>(std::move(*profile));
  made.bus = bus;
  auto lock = std::make_shared<StateFileLock>();
  if (!lock->Open(statePath, error)) return made;
  lock->Lock();
  const bool read = ReadInto(*bus, statePath, error, false);
  // Written at once: a state that cannot be kept is known before the first command.
  const bool written = read && WriteStateFile(statePath, bus->StateJson(), error);
  lock->Unlock();
  if (!read) return made;
  if (!written) {
    made.writeFailed = true;
    return made;
  }
  // The last write's failure; a later write that succeeds saves everything again.
  struct Unsaved {
    std::mutex mutex;
    std::string error;
    bool named = false;
    bool unreadNamed = false;
  };
  auto unsaved = std::make_shared<Unsaved>();
  EmulatedBus* raw = bus.get();
  // Each command on the state as the last process to run one left it, under the file's lock.
  bus->SetCommandHooks(
      [raw, lock, statePath, unsaved] {
        lock->Lock();
        std::string readError;
        if (ReadInto(*raw, statePath, readError, true)) return;
        const std::lock_guard<std::mutex> guard(unsaved->mutex);
        if (unsaved->unreadNamed) return;
        // Named once; the process goes on with the state it has.
        std::fprintf(stderr, "%s; this process goes on with the state it last knew\n",
                     readError.c_str());
        unsaved->unreadNamed = true;
      },
      [raw, lock, statePath, unsaved] {
        std::string writeError;
        const bool written = WriteStateFile(statePath, raw->StateJson(), writeError);
        lock->Unlock();
        const std::lock_guard<std::mutex> guard(unsaved->mutex);
        unsaved->error = written ? std::string() : writeError;
        if (written || unsaved->named) return;
        // Named once; the library goes on and the file keeps the state of the last write.
        std::fprintf(stderr, "%s; the library's state after this command is not saved\n",
                     writeError.c_str());
        unsaved->named = true;
      });
  made.unsaved = [unsaved] {
    const std::lock_guard<std::mutex> lock(unsaved->mutex);
    return unsaved->error;
  };
  made.factory = MakeEmulatorFactory(bus);
  return made;
}

scsi::PassThroughFactory MakeEmulatorFactory(const std::string& profileArg,
                                             const std::string& statePath, std::string& error) {
  return MakeStatefulEmulator(profileArg, statePath, error).factory;
}

}  // namespace vintrel::emulator
