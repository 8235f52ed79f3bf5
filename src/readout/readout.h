#pragma once
// The read-out of a library: every chosen disk loaded into a free drive, waited for until the
// drive is ready, imaged whole with ddrescue into the bag, checksummed, recorded and sent home.
// With two drives one disk is imaged while the robot brings the next to the other drive; the
// robot is asked for one move at a time. Whatever happens, every disk the read-out loaded is
// sent home before it returns (a mounted one only with the operator's consent).

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "inventory/model.h"
#include "library/options.h"
#include "lock/library_lock.h"
#include "operations/workflows.h"

namespace vintrel::readout {

struct ReadoutOptions {
  std::string folder;      // the bag
  std::vector<int> cells;  // disk cells, in the order to read them
  int retries = 3;
  bool direct = true;  // -d where the device allows it
  // The library's name in the bag (External-Identifier).
  std::string identifier;
  // How long a drive may take to become ready after a load.
  std::chrono::milliseconds readyTimeout{std::chrono::seconds(90)};
  std::chrono::milliseconds pollInterval{std::chrono::milliseconds(100)};
  // A disk in a drive whose cell the library does not know is read too, as the first free cell
  // it then goes to (one such disk a run).
  bool unknownHome = false;
  // The library's lock shared with other programs, taken for each move and readiness probe and
  // released in between; a drive holding a disk of the read-out is held for it. None: alone.
  lock::LibraryLock* lock = nullptr;
  // Where each disk's identity is recorded as it is loaded and returned; none: nowhere.
  catalog::Catalog* catalog = nullptr;
  int64_t catalogLibrary = 0;  // the library's number in it
};

enum class DiskResult {
  kWhole,        // every byte read
  kNotReadable,  // read, with bytes the drive could not read after every retry
  kFailed,       // not imaged: the reason says why
  kPassedOver,   // finished by an earlier run and its image still matches
  kNotDone,      // the read-out stopped before it was finished
};

struct DiskOutcome {
  int cell = 0;
  DiskResult result = DiskResult::kNotDone;
  std::string reason;  // kFailed, kNotDone: why
  uint64_t size = 0;
  uint64_t bytesNotRead = 0;
  std::string sha256;
};

// What the front ends show while it runs.
struct DriveActivity {
  int cell = 0;        // 0: idle
  std::string phase;   // "loading", "spinning up", "imaging", "checksumming", "returning"
  uint64_t done = 0;   // bytes of this disk imaged (or checksummed)
  uint64_t total = 0;  // the disk's size; 0 until known
  double rate = 0;     // bytes per second
  double secondsLeft = -1;
};
struct Progress {
  std::array<DriveActivity, inventory::kMaxDrives + 1> drives{};  // 1 and 2
  int disksDone = 0;
  int disksTotal = 0;
  double fraction = 0;      // of the whole read-out, 0 to 1
  double secondsLeft = -1;  // of the whole read-out; -1 until it can be told
};

class ReadoutObserver {
 public:
  virtual ~ReadoutObserver() = default;
  virtual void DiskStarted(int /*cell*/, int /*drive*/) {}
  // What the probe of its drive found: "ext4 ARCHIVE-05, 64 MiB" or "no file system found".
  virtual void DiskProbed(int /*cell*/, const std::string& /*identity*/) {}
  virtual void DiskEnded(const DiskOutcome& /*outcome*/) {}
  // The disk could not be sent home and stays in its drive: why ("it is mounted").
  virtual void DiskStays(int /*cell*/, int /*drive*/, const std::string& /*why*/) {}
  virtual void Progressed(const Progress& /*progress*/) {}
  // Waits about `interval` (the window keeps painting meanwhile).
  virtual void Pause(std::chrono::milliseconds interval);
};

struct ReadoutSummary {
  std::vector<DiskOutcome> disks;  // in the order of the cells chosen
  std::string stopped;             // why the read-out stopped early; empty when it did not
  bool cancelled = false;
  bool complete = false;  // the bag holds every disk, finished, and says so
  int Count(DiskResult result) const;
};

// Checks that can refuse a read-out before anything moves: ddrescue present, the folder a
// bag of this library or empty. Empty when it may start.
std::string RefusalBeforeStart(const ReadoutOptions& options);

// Runs the read-out on the window's context; `cancel` becoming true stops it after every disk is
// home, leaving a bag the next run goes on with.
ReadoutSummary ReadOut(operations::AppContext& ctx, const ReadoutOptions& options,
                       ReadoutObserver& observer, const std::atomic<bool>& cancel);

// The bag's name for the library of LibraryIdentity: vendor, product and where it is reached.
std::string BagIdentifier(const library::Options& options);

// "1 disk read whole, 1 with unreadable bytes, 0 failed."
std::string SummaryText(const ReadoutSummary& summary);
// "0:42" or "1:02:03"
std::string Duration(double seconds);

}  // namespace vintrel::readout
