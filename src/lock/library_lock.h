#pragma once
// One library, several programs: a lock file per library that every program takes for each
// workflow, inventory read or command it sends (never for its whole life), with who holds it
// and what it does, a generation number that goes up after every change, and the longer claims
// programs keep: the tray lock (the last holder to leave unlocks the tray) and drives kept
// loaded on purpose.
//
// The lock is flock(2) on a file in /run/lock/vintrel/ (else $XDG_RUNTIME_DIR/vintrel/), so a
// program that dies frees it. Lock file, written by its holder:
//   vintrel-lock 1
//   generation N
//   changed-by PROGRAM PID
//   holder PROGRAM PID SINCE DOING...
// Claims are files beside it, NAME.tray.PID-N and NAME.driveD.PID-N, each flock'd by its
// holder for as long as it keeps the claim, and holding one line: PROGRAM PID SINCE DOING...
// Text that is not in this form is passed over; the lock works all the same.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vintrel::lock {

// A program that holds the lock or a claim.
struct Holder {
  std::string program;  // "vintrelctl", "vintrel", "vintrelfs"
  long pid = 0;
  int64_t since = 0;  // seconds since the epoch
  std::string doing;  // "loading disk 0007 into drive 2"; may be empty

  // "vintrelctl (1234)"
  std::string Name() const;
  // "vintrelctl (1234) is loading disk 0007 into drive 2", or "vintrelctl (1234)" when it says
  // nothing of what it does.
  std::string Sentence() const;
};

// This process as a holder, for `program`.
Holder ThisProcess(const std::string& program);

// What the lock file says now.
struct Record {
  uint64_t generation = 0;
  std::optional<Holder> changedBy;  // who made the last change
  std::optional<Holder> holder;     // who wrote that it holds the lock (it may have died since)
};
// Reads a lock file's text; anything unreadable in it is left out.
Record ParseRecord(const std::string& text);
std::string RecordText(const Record& record);

// The name of the lock file of a library: the identity's letters and digits, then a hash of the
// whole identity, ".lock". `identity` is whatever tells libraries apart (see LibraryKey).
std::string LockFileName(const std::string& identity);

// What tells one library from another: its vendor and product, and its unit serial number
// where it has one, else where it is reached (host adapter and SCSI ID; iSCSI target and LUN;
// the emulated library's state file or the run).
std::string LibraryKey(const std::string& vendor, const std::string& product,
                       const std::string& serial, const std::string& place);

// Where lock files go: the first of `candidates` that is (or can be made) a writable
// directory. By default /run/lock/vintrel, then $XDG_RUNTIME_DIR/vintrel. Empty, with `error`
// naming what was tried, when none can be used.
std::vector<std::string> DefaultLockDirectories();
std::string FindLockDirectory(const std::vector<std::string>& candidates, std::string& error);

class LibraryLock;

// A claim kept by this process (the tray lock, a drive) for as long as the object lives.
class Claim {
 public:
  ~Claim();
  Claim(const Claim&) = delete;
  Claim& operator=(const Claim&) = delete;
  const std::string& path() const { return path_; }

 private:
  friend class LibraryLock;
  Claim(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  std::string path_;
};

class LibraryLock {
 public:
  // The lock of the library `identity` in `directory`, for the program `me`; the file is made
  // when missing. Null, with `error` set, when it cannot be opened.
  static std::unique_ptr<LibraryLock> Open(const std::string& directory,
                                           const std::string& identity, Holder me,
                                           std::string& error);
  ~LibraryLock();
  LibraryLock(const LibraryLock&) = delete;
  LibraryLock& operator=(const LibraryLock&) = delete;

  const std::string& path() const { return path_; }
  const Holder& me() const { return me_; }

  // One attempt, without waiting: true when this program holds the lock now (also when it
  // held it already: takes nest, and only the outermost Release lets it go). `doing` is
  // written into the file for others to see.
  bool TryTake(const std::string& doing);
  // Takes the lock, waiting for it; every `poll` while it waits `keepWaiting` hears who holds
  // it and for how long it has waited, and answers false to give up. True once it is held.
  using WaitReport =
      std::function<bool(const std::optional<Holder>& holder, std::chrono::milliseconds waited)>;
  bool Take(const std::string& doing, const WaitReport& keepWaiting,
            std::chrono::milliseconds poll = std::chrono::milliseconds(100));
  // Lets it go (the outermost take); with `changed`, the generation goes up and this program
  // is named as the one who changed the library. A change in a nested take counts as well.
  void Release(bool changed);
  bool held() const { return depth_ > 0; }
  // While held: says what the holder does now.
  void SetDoing(const std::string& doing);

  // What the file says now (who holds it, the generation); read without taking it.
  Record Read() const;

  // --- claims. Claims of processes that have ended are removed when found.

  // Records that this program keeps the tray locked.
  std::unique_ptr<Claim> HoldTray(const std::string& doing, std::string& error);
  // Programs other than this one that keep the tray locked.
  std::vector<Holder> OtherTrayHolders() const;

  // Records that this program keeps the disk of `drive` (1 or 2) in its drive: others never
  // move it.
  std::unique_ptr<Claim> HoldDrive(int drive, const std::string& doing, std::string& error);
  // The drives held by programs other than this one, by drive number.
  std::map<int, Holder> DrivesHeldByOthers() const;

 private:
  LibraryLock(int fd, std::string directory, std::string name, Holder me);
  void Write(const Record& record);
  std::unique_ptr<Claim> MakeClaim(const std::string& kind, const std::string& doing,
                                   std::string& error);
  std::vector<std::pair<std::string, Holder>> LiveClaims(const std::string& kind) const;

  int fd_;
  std::string directory_;
  std::string name_;  // the lock file's name, without ".lock"
  std::string path_;
  Holder me_;
  int depth_ = 0;
  bool changed_ = false;
  uint64_t generation_ = 0;  // read when taken
};

}  // namespace vintrel::lock
