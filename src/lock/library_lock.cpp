/*
 * Lets processes take turns at one library through flock on a file named after it, and announce
 * held trays and drives through claim files beside it. The kernel's lock decides who may act; the
 * text in the files only tells others who that is and how often the library changed. TryTake and
 * Release nest by depth_, and only the outermost pair locks and unlocks. Claims do not depend on
 * that lock: each counts while its own file stays locked, and LiveClaims deletes abandoned ones.
 * On Windows Open answers null and the methods are empty.
 */
#include "lock/library_lock.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sstream>
#include <thread>

#ifndef _WIN32
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vintrel::lock {
namespace {

constexpr const char* kMagic = "vintrel-lock 1";
// ReadAll stops once it has this much, so a lock file grown huge cannot fill the memory.
constexpr std::size_t kMaxFileBytes = 4096;
constexpr std::size_t kMaxNameStem = 64;
constexpr std::size_t kMaxDoing = 200;

// One line of text: no line breaks, at most kMaxDoing bytes.
std::string OneLine(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (out.size() >= kMaxDoing) break;
    out += (c == '\n' || c == '\r' || c == '\0') ? ' ' : c;
  }
  return out;
}

// A program name is one word.
std::string Word(const std::string& text) {
  // ParseHolder splits the line at blanks, so "my tool" is written "my_tool" and an empty name
  // "?"; otherwise the PID would not be the second word.
  std::string out;
  for (const char c : text) out += (c == ' ' || c == '\t' || c == '\n' || c == '\r') ? '_' : c;
  return out.empty() ? "?" : out.substr(0, 40);
}

std::string HolderLine(const Holder& h) {
  std::string line = Word(h.program) + " " + std::to_string(h.pid) + " " + std::to_string(h.since);
  if (!h.doing.empty()) line += " " + OneLine(h.doing);
  return line;
}

bool ParseNumber(const std::string& text, int64_t& out) {
  if (text.empty() || text.size() > 19) return false;
  int64_t value = 0;
  for (const char c : text) {
    // A sign or a blank is refused too: "-5" is no number here.
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  out = value;
  return true;
}

// "PROGRAM PID SINCE [DOING...]"
std::optional<Holder> ParseHolder(const std::string& line) {
  std::istringstream in(line);
  std::string program, pid, since;
  if (!(in >> program >> pid >> since)) return std::nullopt;
  Holder h;
  int64_t number = 0;
  if (!ParseNumber(pid, number) || number <= 0) return std::nullopt;
  h.pid = static_cast<long>(number);
  if (!ParseNumber(since, h.since)) return std::nullopt;
  h.program = program;
  std::string rest;
  // What follows the third word is free text with blanks of its own. It goes through OneLine
  // again, as another program wrote it.
  std::getline(in, rest);
  const std::size_t start = rest.find_first_not_of(' ');
  if (start != std::string::npos) h.doing = OneLine(rest.substr(start));
  return h;
}

// 64-bit FNV-1a. The value ends up in file names that separate programs must agree on, which
// std::hash does not promise.
uint64_t Fnv1a(const std::string& text) {
  uint64_t hash = 0xcbf29ce484222325ULL;
  for (const unsigned char c : text) {
    hash ^= c;
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

int64_t Now() {
  return static_cast<int64_t>(std::time(nullptr));
}

#ifndef _WIN32
// Reads from the start with pread, so the descriptor, open for as long as the lock object lives,
// needs no rewinding between calls.
bool ReadAll(int fd, std::string& text) {
  text.clear();
  char buffer[1024];
  for (off_t offset = 0; text.size() < kMaxFileBytes;) {
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    offset += n;
  }
  return true;
}

// Overwrites from the start and cuts the file to the new length last, which removes the tail of a
// longer old text. A reader without the lock may meanwhile see a mix of both.
bool WriteAll(int fd, const std::string& text) {
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n =
        ::pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return ::ftruncate(fd, static_cast<off_t>(text.size())) == 0;
}

// Tries again after a signal, which would otherwise look like a lock held by someone else.
int Flock(int fd, int operation) {
  int result;
  do result = ::flock(fd, operation);
  while (result != 0 && errno == EINTR);
  return result;
}

// Opens a directory candidate, making it (and no parent) when missing.
bool UsableDirectory(const std::string& path) {
  // mkdir takes the umask off the mode, hence the chmod after it. A directory that was already
  // there keeps its mode.
  if (::mkdir(path.c_str(), 01777) == 0) {
    // Shared by every user of the machine, as /tmp is; files keep their owners.
    ::chmod(path.c_str(), 01777);
  } else if (errno != EEXIST) {
    return false;
  }
  struct stat info {};
  // lstat does not follow a link, so a link is refused even when it leads to a directory.
  if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
  return ::access(path.c_str(), W_OK | X_OK) == 0;
}
#endif

}  // namespace

std::string Holder::Name() const {
  return program + " (" + std::to_string(pid) + ")";
}

std::string Holder::Sentence() const {
  // For example "vintrelctl (4711) is moving a disk", or just "vintrelctl (4711)" when nothing is
  // said of the work.
  return doing.empty() ? Name() : Name() + " is " + doing;
}

// The time set here is provisional: TryTake and MakeClaim put in their own.
Holder ThisProcess(const std::string& program) {
#ifdef _WIN32
  return {program, 0, Now(), {}};
#else
  return {program, static_cast<long>(::getpid()), Now(), {}};
#endif
}

// Tolerant by design of the format: without the first line's mark the record stays empty with its
// default generation, and lines with an unknown key or no blank are skipped. When a key occurs
// twice, the later line is the one that counts.
Record ParseRecord(const std::string& text) {
  Record record;
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line) || line != kMagic) return record;
  while (std::getline(in, line)) {
    const std::size_t space = line.find(' ');
    if (space == std::string::npos) continue;
    const std::string key = line.substr(0, space), value = line.substr(space + 1);
    int64_t number = 0;
    if (key == "generation" && ParseNumber(value, number))
      record.generation = static_cast<uint64_t>(number);
    else if (key == "changed-by")
      record.changedBy = ParseHolder(value);
    else if (key == "holder")
      record.holder = ParseHolder(value);
  }
  return record;
}

std::string RecordText(const Record& record) {
  std::string text = std::string(kMagic) + "\n";
  text += "generation " + std::to_string(record.generation) + "\n";
  if (record.changedBy) text += "changed-by " + HolderLine(*record.changedBy) + "\n";
  if (record.holder) text += "holder " + HolderLine(*record.holder) + "\n";
  return text;
}

// "QUORVEN K471 serial 12/34" gives "QUORVEN_K471_serial_12_34-", 16 hex digits and ".lock". The
// readable part is cut at 64 characters and folds each run of other characters into one
// underscore, so different identities can share it; the hash over the whole identity tells them
// apart.
std::string LockFileName(const std::string& identity) {
  std::string stem;
  for (const char c : identity) {
    if (stem.size() >= kMaxNameStem) break;
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_';
    if (plain)
      stem += c;
    else if (!stem.empty() && stem.back() != '_')
      stem += '_';
  }
  static const char kHex[] = "0123456789abcdef";
  std::string hash;
  // Takes the lowest four bits first and puts each digit in front, so the number reads from the
  // high end and keeps its leading zeros.
  for (uint64_t h = Fnv1a(identity), i = 0; i < 16; ++i, h >>= 4)
    hash.insert(hash.begin(), kHex[h & 0xF]);
  return (stem.empty() ? "library" : stem) + "-" + hash + ".lock";
}

std::string LibraryKey(const std::string& vendor, const std::string& product,
                       const std::string& serial, const std::string& place) {
  // The place counts only without a serial number. The words "at" and "serial" keep a place and a
  // serial number of the same text apart.
  return vendor + " " + product + " " + (serial.empty() ? "at " + place : "serial " + serial);
}

std::vector<std::string> DefaultLockDirectories() {
  std::vector<std::string> out{"/run/lock/vintrel"};
  // The runtime directory belongs to one user, so programs of different users do not meet there;
  // that is why it comes second. A relative path is ignored.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime == '/') out.push_back(std::string(runtime) + "/vintrel");
  return out;
}

// The first usable candidate wins, so programs that are to share a lock need the same candidates
// in the same order. `error` is written only when none can be used.
std::string FindLockDirectory(const std::vector<std::string>& candidates, std::string& error) {
#ifndef _WIN32
  for (const std::string& candidate : candidates)
    if (UsableDirectory(candidate)) return candidate;
#endif
  std::string tried;
  for (const std::string& candidate : candidates) tried += (tried.empty() ? "" : ", ") + candidate;
  error =
      "no lock directory can be used (" + (tried.empty() ? std::string("none given") : tried) + ")";
  return {};
}

// --- claims

Claim::~Claim() {
#ifndef _WIN32
  ::unlink(path_.c_str());
  ::close(fd_);
#endif
}

// --- the lock

LibraryLock::LibraryLock(int fd, std::string directory, std::string name, Holder me)
    : fd_(fd),
      directory_(std::move(directory)),
      name_(std::move(name)),
      path_(directory_ + "/" + name_ + ".lock"),
      me_(std::move(me)) {}

#ifdef _WIN32

// No lock object is made on this system; the methods below exist so that callers build unchanged.
std::unique_ptr<LibraryLock> LibraryLock::Open(const std::string&, const std::string&, Holder,
                                               std::string& error) {
  error = "programs on one library do not share a lock on this system";
  return nullptr;
}
LibraryLock::~LibraryLock() = default;
bool LibraryLock::TryTake(const std::string&) {
  return false;
}
bool LibraryLock::Take(const std::string&, const WaitReport&, std::chrono::milliseconds) {
  return false;
}
void LibraryLock::Release(bool) {}
void LibraryLock::SetDoing(const std::string&) {}
Record LibraryLock::Read() const {
  return {};
}
std::unique_ptr<Claim> LibraryLock::HoldTray(const std::string&, std::string&) {
  return nullptr;
}
std::vector<Holder> LibraryLock::OtherTrayHolders() const {
  return {};
}
std::unique_ptr<Claim> LibraryLock::HoldDrive(int, const std::string&, std::string&) {
  return nullptr;
}
std::map<int, Holder> LibraryLock::DrivesHeldByOthers() const {
  return {};
}

#else

// Opens or creates the file without locking it. flock belongs to the open file, not to the
// process, so two LibraryLock objects on one library exclude each other even within one program.
std::unique_ptr<LibraryLock> LibraryLock::Open(const std::string& directory,
                                               const std::string& identity, Holder me,
                                               std::string& error) {
  std::string name = LockFileName(identity);
  // Kept without its ending because claim files start with the same name: NAME.tray.PID-N beside
  // NAME.lock.
  name.resize(name.size() - 5);  // ".lock"
  const std::string path = directory + "/" + name + ".lock";
  // Never through a link, never a FIFO or a device: another user may have put anything there.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666);
  if (fd < 0) {
    error = path + ": cannot open the library's lock file (" + std::strerror(errno) + ")";
    return nullptr;
  }
  struct stat info {};
  // Checks the open descriptor rather than the path, so what is checked is the very file that will
  // be locked.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    error = path + ": not a regular file";
    return nullptr;
  }
  // Readable and writable by every user of the library, whatever the umask.
  if (info.st_uid == ::geteuid()) ::fchmod(fd, 0666);
  return std::unique_ptr<LibraryLock>(
      new LibraryLock(fd, directory, std::move(name), std::move(me)));
}

LibraryLock::~LibraryLock() {
  // Ends all nested takes at once: with depth_ at 1, Release does the outermost work. A change
  // reported by an earlier inner Release is still in changed_ and still counts.
  if (depth_ > 0) {
    depth_ = 1;
    Release(false);
  }
  ::close(fd_);
}

bool LibraryLock::TryTake(const std::string& doing) {
  // A nested take only counts; the holder line keeps the text of the outermost one until SetDoing
  // changes it.
  if (depth_ > 0) {
    ++depth_;
    return true;
  }
  if (Flock(fd_, LOCK_EX | LOCK_NB) != 0) return false;
  depth_ = 1;
  changed_ = false;
  // Read only once the lock is held, so no other holder's update can fall between this read and
  // the write below. Release needs the generation found here.
  Record record = Read();
  generation_ = record.generation;
  me_.since = Now();
  me_.doing = OneLine(doing);
  record.holder = me_;
  Write(record);
  return true;
}

bool LibraryLock::Take(const std::string& doing, const WaitReport& keepWaiting,
                       std::chrono::milliseconds poll) {
  const auto start = std::chrono::steady_clock::now();
  // Polls instead of blocking in flock, so that keepWaiting is asked after each failed try and can
  // give up. Without a callback the wait has no limit. The holder passed on may be empty, as when
  // another program has the lock but has not yet written its record.
  while (!TryTake(doing)) {
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    if (keepWaiting && !keepWaiting(Read().holder, waited)) return false;
    std::this_thread::sleep_for(poll);
  }
  return true;
}

void LibraryLock::Release(bool changed) {
  if (depth_ == 0) return;
  // A change reported at any level is kept for the outermost release: after two takes,
  // Release(true) only lowers the depth to 1, and Release(false) then raises the generation.
  changed_ = changed_ || changed;
  if (--depth_ > 0) return;
  // Taken at generation 7 and finding an unreadable file, which parses as 0, this writes 8 after a
  // change and 7 without one, so the number does not fall back.
  Record record = Read();
  // The file may hold garbage that someone wrote meanwhile: the generation taken counts.
  record.generation = std::max(record.generation, generation_) + (changed_ ? 1 : 0);
  if (changed_) {
    // The time in this line is when the lock was taken, not when it was released.
    Holder who = me_;
    who.doing.clear();
    record.changedBy = who;
  }
  // The record is written before the unlock, so the next holder reads it complete and without a
  // stale holder.
  record.holder.reset();
  Write(record);
  Flock(fd_, LOCK_UN);
}

void LibraryLock::SetDoing(const std::string& doing) {
  // Without the lock the file is another holder's to write.
  if (depth_ == 0) return;
  me_.doing = OneLine(doing);
  Record record = Read();
  record.holder = me_;
  Write(record);
}

// Takes no lock, so waiting programs can see who holds it. It may catch the holder in the middle
// of a write; ParseRecord then gives what it can make out.
Record LibraryLock::Read() const {
  std::string text;
  if (!ReadAll(fd_, text)) return {};
  return ParseRecord(text);
}

void LibraryLock::Write(const Record& record) {
  // A lock file that cannot be written still locks; others only see less of who holds it.
  WriteAll(fd_, RecordText(record));
}

std::unique_ptr<Claim> LibraryLock::MakeClaim(const std::string& kind, const std::string& doing,
                                              std::string& error) {
  // Numbers the claims of this process, so it can hold several of one kind: NAME.drive1.4711-2 is
  // the second claim made by process 4711.
  static int serial = 0;
  const std::string stem = directory_ + "/" + name_ + "." + kind + "." + std::to_string(me_.pid) +
                           "-" + std::to_string(++serial);
  // Made under a name no one reads, locked, then renamed: a claim is never seen unlocked.
  const std::string fresh = stem + ".new";
  // O_EXCL makes this fail rather than reuse a file of that name. Others may read the file, which
  // is enough for LiveClaims to test its lock.
  const int fd = ::open(fresh.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    error = fresh + ": " + std::strerror(errno);
    return nullptr;
  }
  // A copy, so the claim's time and text leave the lock's own holder line alone.
  Holder h = me_;
  h.since = Now();
  h.doing = OneLine(doing);
  if (Flock(fd, LOCK_EX) != 0 || !WriteAll(fd, HolderLine(h) + "\n") ||
      ::rename(fresh.c_str(), stem.c_str()) != 0) {
    error = stem + ": " + std::strerror(errno);
    ::unlink(fresh.c_str());
    ::close(fd);
    return nullptr;
  }
  // The Claim takes over the descriptor, and with it the lock; destroying it deletes the file and
  // closes it.
  return std::unique_ptr<Claim>(new Claim(fd, stem));
}

// Lists the claims of one kind that a process still holds, this one's included, and deletes the
// abandoned ones on the way. An empty list also results when the directory cannot be read.
std::vector<std::pair<std::string, Holder>> LibraryLock::LiveClaims(
    const std::string& kind) const {
  std::vector<std::pair<std::string, Holder>> out;
  const std::string prefix = name_ + "." + kind;
  DIR* dir = ::opendir(directory_.c_str());
  if (!dir) return out;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string file = entry->d_name;
    // A ".new" file may not be locked yet; testing it would take it for abandoned and delete a
    // claim in the making.
    const bool fresh = file.size() > 4 && file.compare(file.size() - 4, 4, ".new") == 0;
    if (file.rfind(prefix, 0) != 0 || fresh)
      continue;
    const std::string path = directory_ + "/" + file;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) continue;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
      ::close(fd);
      continue;
    }
    // This is a separate open of the file, so the lock is refused even when this very process
    // holds the claim. Getting it means that no one does.
    if (Flock(fd, LOCK_EX | LOCK_NB) == 0) {
      // Nobody keeps it: left by a program that ended.
      ::unlink(path.c_str());
      ::close(fd);
      continue;
    }
    std::string text;
    ReadAll(fd, text);
    ::close(fd);
    // A held claim whose text cannot be parsed is still listed, with a default Holder: the lock
    // counts, not the text.
    Holder h;
    if (auto parsed = ParseHolder(text.substr(0, text.find('\n')))) h = *parsed;
    // For kind "drive1", NAME.drive1.4711-2 leaves ".4711-2", by which callers recognise their own
    // claims.
    out.emplace_back(file.substr(prefix.size()), h);
  }
  ::closedir(dir);
  return out;
}

std::unique_ptr<Claim> LibraryLock::HoldTray(const std::string& doing, std::string& error) {
  return MakeClaim("tray", doing, error);
}

std::vector<Holder> LibraryLock::OtherTrayHolders() const {
  std::vector<Holder> out;
  // The dot in front and the dash behind make the PID match whole: ".47-" does not fit ".4711-2".
  const std::string mine = "." + std::to_string(me_.pid) + "-";
  for (const auto& [rest, holder] : LiveClaims("tray"))
    if (rest.rfind(mine, 0) != 0) out.push_back(holder);
  return out;
}

std::unique_ptr<Claim> LibraryLock::HoldDrive(int drive, const std::string& doing,
                                              std::string& error) {
  return MakeClaim("drive" + std::to_string(drive), doing, error);
}

std::map<int, Holder> LibraryLock::DrivesHeldByOthers() const {
  std::map<int, Holder> out;
  const std::string mine = "." + std::to_string(me_.pid) + "-";
  // Looks at drives 1 and 2, numbered from 1 as in HoldDrive. If several others claim one drive,
  // emplace keeps the first one found.
  for (int drive = 1; drive <= 2; ++drive)
    for (const auto& [rest, holder] : LiveClaims("drive" + std::to_string(drive)))
      if (rest.rfind(mine, 0) != 0) out.emplace(drive, holder);
  return out;
}

#endif

}  // namespace vintrel::lock
