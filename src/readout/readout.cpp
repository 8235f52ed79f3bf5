/*
 * Images a list of disks from the library into the bag, working the drives side by side. One loop
 * in Go calls Step, which moves each drive through its phases: take a disk from pending_, wait
 * until it is ready, image and checksum it, send it home. Robot moves and model changes stay on
 * the calling thread; just ddrescue's run and the SHA-256 after it have a thread per disk, which
 * reports back through Hashing. Stop and the cancel flag do not leave the loop: they turn each
 * drive towards returning its disk, and Finish then settles the outcomes and the bag's tags.
 */
#include "readout/readout.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <thread>

#include "catalog/catalog.h"
#include "common/identity.h"
#include "common/screen.h"
#include "identity/probe.h"
#include "inventory/cells.h"
#include "operations/workflow_support.h"
#include "readout/bag.h"
#include "readout/ddrescue.h"
#include "readout/sha256.h"
#include "scsi/commands.h"
#include "volumes/volumes.h"

namespace vintrel::readout {
namespace {

using Clock = std::chrono::steady_clock;
using inventory::CellLabel;
using inventory::ELEMENT_OFFSET;

// ISO 8601 in UTC, to the millisecond: "2027-01-01T10:00:00.250Z".
std::string Now() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  char full[48];
  // Padding the milliseconds to three digits, 7 as "007", keeps the strings of equal length, so
  // they sort in time order.
  std::snprintf(full, sizeof full, "%s.%03dZ", text, static_cast<int>(millis));
  return full;
}

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// The bytes of a block device, or of a file standing for one.
std::optional<uint64_t> DeviceSize(const std::string& device, std::string& error) {
  // Opened rather than just looked up, because BLKGETSIZE64 needs a descriptor. A block device's
  // st_size does not give its capacity.
  const int fd = open(device.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = device + ": " + std::strerror(errno);
    return std::nullopt;
  }
  struct stat st {};
  uint64_t size = 0;
  bool known = fstat(fd, &st) == 0;
  if (known && S_ISBLK(st.st_mode))
    known = ioctl(fd, BLKGETSIZE64, &size) == 0;
  else if (known)
    size = static_cast<uint64_t>(st.st_size);
  // Has to come before close, which may overwrite errno.
  if (!known) error = device + ": " + std::strerror(errno);
  close(fd);
  if (!known) return std::nullopt;
  return size;
}

// The bytes a file already holds on its file system.
uint64_t Allocated(const std::string& path) {
  // st_blocks counts units of 512 bytes whatever the file system's block size, and holes in a
  // sparse image are not in it. A file that does not exist yet holds 0.
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_blocks) * 512 : 0;
}

// Room for the mapfile, the record and the tag files beside an image.
constexpr uint64_t kSlack = 1 << 20;

int16_t DriveScsiId(int drive) {
  return drive == 1 ? LibraryIdentity.drive1ScsiId : LibraryIdentity.drive2ScsiId;
}

// A drive goes from kIdle through kSpinning and kImaging to kReturning and back to kIdle for the
// next disk. The checksum runs while the phase is still kImaging; Hashing::hashing tells the two
// apart. kDone is final: Step gives such a drive nothing more to do.
enum class Phase { kIdle, kSpinning, kImaging, kHashing, kReturning, kDone };

// ddrescue's run and the image's SHA-256 right after it, on a thread of their own: a disk is
// checksummed as soon as it is imaged, also while the robot is busy with a move.
struct Hashing {
  // The atomics may be read while the thread runs. The plain fields (status, errors, digest,
  // error, ended) belong to the thread until it sets `finished`; the main thread reads them after
  // that and after a join.
  std::thread thread;
  Rescue* rescue = nullptr;
  int status = 0;  // ddrescue's wait status
  std::string errors;
  std::atomic<bool> hashing{false};
  std::atomic<uint64_t> done{0};
  std::atomic<bool> stop{false};
  std::atomic<bool> finished{false};
  std::optional<std::string> digest;
  std::string error;
  std::string ended;  // when the image was checksummed
  // `stop` goes first, so that the thread does not begin a checksum after the interrupted ddrescue
  // ends. The join then makes sure that nothing uses this object or the Rescue any longer.
  ~Hashing() {
    stop = true;
    if (rescue) rescue->Interrupt();
    if (thread.joinable()) thread.join();
  }
};

struct DriveWork {
  int drive = 0;
  Phase phase = Phase::kIdle;
  int cell = 0;
  // An index and not a pointer, because Go may still append to the disks and so move them in
  // memory.
  std::size_t outcome = 0;  // index into the summary's disks
  Clock::time_point since;  // of the phase
  Clock::time_point imagingSince;
  uint64_t startBytes = 0;  // read before this run
  std::string device;
  DiskRecord record;
  std::unique_ptr<Rescue> rescue;
  // Declared after `rescue` and so destroyed before it: the thread joined here still uses that
  // object.
  std::unique_ptr<Hashing> hashing;
  RescueMap map;
  Clock::time_point mapRead;
  bool loadedHere = false;             // the read-out moved it into the drive
  std::unique_ptr<lock::Claim> claim;  // the drive, held for the read-out while it has a disk
  std::string diskKey;                 // the catalogue's key of the disk in the drive
};

// Holds the state of a single read-out. Options, observer and cancel flag are references and have
// to outlive it. The members are used from the calling thread alone; a worker thread touches just
// its own Hashing and Rescue and a copy of the image's path.
class Run {
 public:
  Run(operations::AppContext& ctx, const ReadoutOptions& options, ReadoutObserver& observer,
      const std::atomic<bool>& cancel)
      : ctx_(ctx), options_(options), observer_(observer), cancel_(cancel) {}

  ReadoutSummary Go();

 private:
  // True for a cancel as well as for a fault that concerns the whole read-out. The reasons differ
  // in the text: a cancel leaves summary_.stopped empty.
  bool Stopping() const { return cancel_.load() || !summary_.stopped.empty(); }
  // The first reason stays, as later ones are often its consequences.
  void Stop(const std::string& why) {
    if (summary_.stopped.empty()) summary_.stopped = why;
  }
  DiskOutcome& Outcome(const DriveWork& w) { return summary_.disks[w.outcome]; }
  void End(DriveWork& w, DiskResult result, const std::string& reason = {});
  // For a fault of one disk: the disk goes home and the drive carries on with the next. A fault
  // that would hit every disk calls Stop as well.
  void Fail(DriveWork& w, const std::string& reason) {
    End(w, DiskResult::kFailed, reason);
    w.phase = Phase::kReturning;
  }

  bool Step();
  ReadoutSummary Finish();
  bool NextDisk(DriveWork& w);
  bool Load(DriveWork& w);
  void Spinning(DriveWork& w);
  void StartImage(DriveWork& w);
  void Imaging(DriveWork& w);
  void Hashed(DriveWork& w);
  void Return(DriveWork& w);
  void ReportProgress();
  uint64_t OthersNeed(const DriveWork& self) const;
  // The library's lock for one step; waits for another program (the window keeps painting),
  // and reads the library again when another program changed it meanwhile. False only when
  // `giveUp` while waiting.
  bool TakeLock(const std::string& doing, bool wait = true);
  void ReleaseLock(bool changed);
  bool HeldByOthers(int drive) const;
  void ReadModel();
  void Hold(DriveWork& w);

  operations::AppContext& ctx_;
  const ReadoutOptions& options_;
  ReadoutObserver& observer_;
  const std::atomic<bool>& cancel_;
  ReadoutSummary summary_;
  std::unique_ptr<Bag> bag_;
  std::string version_;
  std::vector<std::size_t> pending_;  // indexes into summary_.disks, in order
  std::vector<DriveWork> drives_;
  // What the progress estimate learns as disks go by.
  uint64_t bytesImaged_ = 0;
  // Summed over disks and not over the clock: two drives imaging for 100 s side by side add 200 s,
  // so bytes divided by seconds is the rate of one drive.
  double secondsImaging_ = 0;
  uint64_t sizesSeen_ = 0;
  int disksSized_ = 0;
  Clock::time_point started_;
  uint64_t generation_ = 0;  // of the library as this read-out last left it
  bool knowGeneration_ = false;
};

// A caller that waits may find the model changed afterwards, so whatever it checked before has to
// be checked again, as Load does. Until the first ReleaseLock there is no generation to compare
// with, and the first take does not read the library again.
bool Run::TakeLock(const std::string& doing, bool wait) {
  lock::LibraryLock* lock = options_.lock;
  if (!lock) return true;
  while (!lock->TryTake(doing)) {
    if (!wait) return false;
    observer_.Pause(options_.pollInterval);
  }
  const uint64_t now = lock->Read().generation;
  if (knowGeneration_ && now != generation_) ReadModel();
  return true;
}

void Run::ReleaseLock(bool changed) {
  lock::LibraryLock* lock = options_.lock;
  if (!lock || !lock->held()) return;
  lock->Release(changed);
  // Read after Release, so that the count left by this run's own step is the one the next TakeLock
  // compares with.
  generation_ = lock->Read().generation;
  knowGeneration_ = true;
}

bool Run::HeldByOthers(int drive) const {
  return options_.lock && options_.lock->DrivesHeldByOthers().count(drive) != 0;
}

// Another program changed the library: the cells and drives as it reports them now. The drives
// this read-out holds keep their disks; a cell it has yet to read may have been emptied.
void Run::ReadModel() {
  const inventory::InventoryRead read = inventory::ReadInventory(ctx_.aspi);
  // A failed inventory leaves the model as it was, which is better than an empty list that would
  // make every pending disk look gone.
  if (read.failed != inventory::InventoryRead::kNone) return;
  ctx_.model.List1.Clear();
  inventory::AddRows(ctx_.model.List1, read.rows);
  inventory::FollowDrives(ctx_.model, read.driveStatus, "EMPTY");
  ctx_.model.Changed();
}

void Run::Hold(DriveWork& w) {
  if (!options_.lock || w.claim) return;
  std::string error;
  w.claim = options_.lock->HoldDrive(
      w.drive, "reading out disk " + CellLabel(w.cell) + " in drive " + std::to_string(w.drive),
      error);
}

// Records the result and tells the observer, but leaves the phase to the caller. Return may still
// add to the reason later.
void Run::End(DriveWork& w, DiskResult result, const std::string& reason) {
  DiskOutcome& o = Outcome(w);
  o.result = result;
  o.reason = reason;
  observer_.DiskEnded(o);
}

ReadoutSummary Run::Go() {
  started_ = Clock::now();
  // Each disk starts as kNotDone with no reason; whatever is still so at the end gets its reason
  // in Finish.
  for (int cell : options_.cells)
    summary_.disks.push_back({cell, DiskResult::kNotDone, {}, 0, 0, {}});
  auto version = DdrescueVersion();
  if (!version) {
    Stop(kDdrescueMissingText);
    // Returns directly, since Finish works on the bag and none is open yet.
    return summary_;
  }
  version_ = *version;
  std::string error;
  bag_ = Bag::Open(options_.folder, options_.identifier, error);
  if (!bag_) {
    Stop(error);
    return summary_;
  }

  // Disks a drive already holds are read where they are; other loaded drives are left alone.
  const int panels = inventory::PanelCount(LibraryIdentity.driveCount);
  bool unknownTaken = false;
  for (int d = 1; d <= panels; ++d) {
    DriveWork w;
    w.drive = d;
    const inventory::DrivePanel& panel = ctx_.model.Drive(d);
    if (!panel.IsEmpty()) {
      // A loaded drive is out of the run unless its disk turns out to be one of those asked for;
      // this is overwritten below in that case.
      w.phase = Phase::kDone;
      if (panel.HasKnownHome()) {
        const int home = panel.HomeElement() - ELEMENT_OFFSET;
        for (std::size_t i = 0; i < summary_.disks.size(); ++i)
          if (summary_.disks[i].cell == home) {
            w.cell = home;
            w.outcome = i;
            w.phase = Phase::kSpinning;
            w.since = Clock::now();
            Hold(w);
          }
      } else if (options_.unknownHome && !unknownTaken) {
        // Read as the cell it will go to, the first free one, as every return of such a disk
        // does; one a run, so that a second such disk cannot take that cell first.
        const int16_t free = inventory::FindFreeCell(ctx_.model.List1);
        // Without a free cell the disk could not be sent anywhere later, so it is left alone.
        if (free > 0) {
          unknownTaken = true;
          w.cell = free - ELEMENT_OFFSET;
          // This disk was not among the cells asked for, so it gets an outcome of its own at the
          // end of the list.
          summary_.disks.push_back({w.cell, DiskResult::kNotDone, {}, 0, 0, {}});
          w.outcome = summary_.disks.size() - 1;
          w.phase = Phase::kSpinning;
          w.since = Clock::now();
          Hold(w);
          observer_.DiskStarted(w.cell, d);
        }
      }
    }
    drives_.push_back(std::move(w));
  }
  // What sits in a drive already has its DriveWork; leaving it in pending_ as well would have a
  // drive look for it in its empty cell.
  for (std::size_t i = 0; i < summary_.disks.size(); ++i) {
    bool inDrive = false;
    for (const DriveWork& w : drives_)
      inDrive = inDrive || (w.phase == Phase::kSpinning && w.outcome == i);
    if (!inDrive) pending_.push_back(i);
  }
  summary_.cancelled = false;

  // Disks an earlier run finished: passed over while their image still matches.
  for (auto it = pending_.begin(); it != pending_.end();) {
    DiskOutcome& o = summary_.disks[*it];
    if (!bag_->Finished(o.cell)) {
      ++it;
      continue;
    }
    std::string hashError;
    // This reads whole images before the first disk is loaded, which can take long; the cancel
    // flag ends it early.
    const auto digest = Sha256OfFile(bag_->ImagePath(o.cell), hashError, nullptr, &cancel_);
    // The digest of a cancelled check says nothing about the image, so this disk and those after
    // it stay pending and end as not done.
    if (cancel_) break;
    if (digest && *digest == bag_->ImageDigest(o.cell)) {
      o.result = DiskResult::kPassedOver;
      o.sha256 = *digest;
      if (const auto record = bag_->Record(o.cell)) {
        o.size = record->size;
        o.bytesNotRead = record->bytesNotRead;
      }
    } else {
      // A finished image that no longer matches is reported and not replaced, since imaging again
      // would write over the files the manifest lists.
      o.result = DiskResult::kFailed;
      o.reason = digest ? "its image in the folder no longer matches its checksum; left as it is"
                        : "its image in the folder cannot be read (" + hashError + ")";
    }
    observer_.DiskEnded(o);
    it = pending_.erase(it);
  }
  // With cells 3, 5 and 8 pending the order becomes 8, 5, 3, and pop_back hands out 3 first
  // without shifting the rest.
  std::reverse(pending_.begin(), pending_.end());  // taken from the back

  bool anyDrive = false;
  for (const DriveWork& w : drives_) anyDrive = anyDrive || w.phase != Phase::kDone;
  // Every drive is kDone here, so Step would end at once and leave the disks without a reason.
  if (!anyDrive && !pending_.empty())
    Stop("No drive is free: send the disks in the drives home first.");

  // After a fault the loop goes on, because the rounds that follow are what sends the disks home.
  // The first three faults are survived and the fourth ends the loop.
  for (int faults = 0;;) {
    try {
      if (!Step()) break;
    } catch (const std::exception& e) {
      // Not expected of the core: the read-out stops, and its disks still go home; a fault that
      // comes back each round ends it with them where they are, said.
      Stop(std::string("The read-out stopped: ") + e.what());
      if (++faults > 3) break;
    }
    ReportProgress();
    observer_.Pause(options_.pollInterval);
  }
  return Finish();
}

// One round over the drives; false once none has anything left to do.
bool Run::Step() {
  {
    bool busy = false;
    // Returns first, so that a drive is free for the next disk as soon as it can be.
    for (DriveWork& w : drives_)
      if (w.phase == Phase::kReturning) Return(w);
    // A drive that Return has just emptied is kIdle by now and takes its next disk in this same
    // round.
    for (DriveWork& w : drives_) {
      switch (w.phase) {
        case Phase::kIdle:
          // A drive kept waiting by another program also gets true and stays kIdle, so it counts
          // as busy and is asked again next round.
          if (!NextDisk(w)) w.phase = Phase::kDone;
          break;

        case Phase::kSpinning:
          Spinning(w);
          break;
        case Phase::kImaging:
          Imaging(w);
          break;
        case Phase::kHashing:
          if (w.hashing->finished)
            Hashed(w);
          else if (Stopping()) {
            w.hashing.reset();
            End(w, DiskResult::kNotDone, summary_.stopped.empty() ? "stopped" : summary_.stopped);
            w.phase = Phase::kReturning;
          }
          break;
        case Phase::kReturning:
          Return(w);
          break;
        case Phase::kDone:
          break;
      }
      busy = busy || w.phase != Phase::kDone;
    }
    return busy;
  }
}

ReadoutSummary Run::Finish() {
  ReportProgress();
  // Read once, so that all reasons below agree even when the cancel comes during this step.
  summary_.cancelled = cancel_.load();
  for (DiskOutcome& o : summary_.disks)
    if (o.result == DiskResult::kNotDone && o.reason.empty())
      o.reason = summary_.cancelled ? "cancelled" : summary_.stopped;
  // Both views have to agree: the bag also knows disks begun by earlier runs, while the summary
  // knows those asked for that were not begun at all. Unreadable bytes do not count against
  // completeness, because such a disk has had all its retries.
  bool allDone = bag_->AllFinished();
  for (const DiskOutcome& o : summary_.disks)
    allDone = allDone && (o.result == DiskResult::kWhole || o.result == DiskResult::kNotReadable ||
                          o.result == DiskResult::kPassedOver);
  std::string tagError;
  if (allDone && bag_->WriteTags(true, tagError)) summary_.complete = true;
  if (!tagError.empty()) Stop(tagError);
  return summary_;
}

bool Run::NextDisk(DriveWork& w) {
  // A drive another program keeps is left alone until it lets it go.
  if (!pending_.empty() && !Stopping() &&
      (HeldByOthers(w.drive) || !ctx_.model.Drive(w.drive).IsEmpty()))
    return true;
  // A disk that cannot be loaded has had its outcome set by Load, so the next one is tried at once
  // and the drive does not lose a round.
  while (!pending_.empty() && !Stopping()) {
    const std::size_t index = pending_.back();
    pending_.pop_back();
    w.outcome = index;
    w.cell = summary_.disks[index].cell;
    if (Load(w)) return true;
  }
  w.cell = 0;
  return false;
}

// Into the drive, as a drop on its panel does; false when the disk cannot be loaded (its
// outcome then says why).
bool Run::Load(DriveWork& w) {
  inventory::MainModel& model = ctx_.model;
  inventory::CellList& list = model.List1;
  const int cell = w.cell;
  // Positive item data is the element address the disk is fetched from, as used for the move
  // below; other values mark a cell without a disk to take.
  if (!list.HasRow(cell) || list.ItemData(cell) <= 0 ||
      inventory::KindOfRow(list.Text(cell)) == inventory::RowKind::kCleaning) {
    End(w, DiskResult::kFailed,
        list.HasRow(cell) && list.ItemData(cell) == inventory::kItemNotAvailable
            ? "the cell is not available"
            : "the cell holds no disk");
    return false;
  }
  observer_.DiskStarted(cell, w.drive);
  TakeLock("loading disk " + CellLabel(cell) + " into drive " + std::to_string(w.drive) +
           " for a read-out");
  // What another program did meanwhile may have taken the disk from its cell.
  if (!list.HasRow(cell) || list.ItemData(cell) <= 0) {
    // Nothing was moved, so the release reports no change and other programs need not read the
    // library again.
    ReleaseLock(false);
    End(w, DiskResult::kFailed, "the cell holds no disk");
    return false;
  }
  volumes::ShowDriveEmptyToKernel(operations::DriveVolumeOf(ctx_, w.drive).device);
  std::string errorText;
  const int32_t source = list.ItemData(cell);
  if (!scsi::jbMoveMedium(LibraryIdentity.hostAdapter, LibraryIdentity.scsiId, ctx_.aspi, errorText,
                          static_cast<int16_t>(source), static_cast<int16_t>(w.drive))) {
    End(w, DiskResult::kFailed,
        operations::detail::WithError(operations::detail::MoveFailedText(), errorText));
    operations::detail::RereadAfterFailure(ctx_);
    // The library may have moved it all the same.
    const inventory::DrivePanel& panel = model.Drive(w.drive);
    // The home element tells whether the disk now in the drive is the one asked for. If so it has
    // to go home although its outcome stays failed, and the result is true because the drive has
    // work left.
    if (!panel.IsEmpty() && panel.HomeElement() == source) {
      Hold(w);
      ReleaseLock(true);
      w.loadedHere = true;
      w.phase = Phase::kReturning;
      return true;
    }
    ReleaseLock(true);
    return false;
  }
  inventory::ShowMovedIntoDrive(model, cell, w.drive);
  model.Changed();
  // The drive is claimed before the library's lock is let go, so no other program can use it in
  // between.
  Hold(w);
  ReleaseLock(true);
  w.loadedHere = true;
  w.phase = Phase::kSpinning;
  // The ready timeout counts from here, after the move, so a slow robot does not use it up.
  w.since = Clock::now();
  return true;
}

void Run::Spinning(DriveWork& w) {
  if (Stopping()) {
    End(w, DiskResult::kNotDone, cancel_ ? "cancelled" : summary_.stopped);
    w.phase = Phase::kReturning;
    return;
  }
  // A probe waits for no one: another program's step ends first, and the next poll asks again.
  if (!TakeLock("waiting for drive " + std::to_string(w.drive) + " to become ready", false)) return;
  std::string errorText;
  const bool ready = scsi::jbTestUnitReady(LibraryIdentity.hostAdapter, DriveScsiId(w.drive),
                                           ctx_.aspi, errorText);
  // Released before StartImage, which takes the lock itself when it identifies the disk.
  ReleaseLock(false);
  if (ready) {
    StartImage(w);
    return;
  }
  // A drive that reports a fault of its own (a medium or hardware error) will not become ready.
  const auto key = errorText.find("[SK 0x");
  // Takes the two hexadecimal digits after the six characters of the mark: "[SK 0x03" gives 3, a
  // medium error. Text without the mark gives -1, which counts as not ready yet.
  const int senseKey =
      key == std::string::npos ? -1 : std::stoi(errorText.substr(key + 6, 2), nullptr, 16);
  if (senseKey == 3 || senseKey == 4) {
    Fail(w, ctx_.numbering.Drive(w.drive, "Drive") + " cannot read the disk." + kCrLf + errorText);
    return;
  }
  if (Clock::now() - w.since > options_.readyTimeout) {
    Fail(w,
         ctx_.numbering.Drive(w.drive, "Drive") + " did not become ready within " +
             std::to_string(
                 std::chrono::duration_cast<std::chrono::seconds>(options_.readyTimeout).count()) +
             " s." + kCrLf + errorText);
  }
}

// Free space alone would promise the same bytes twice when two drives image at once. An image of
// 600 MiB with 200 MiB on disk still claims 400 MiB.
uint64_t Run::OthersNeed(const DriveWork& self) const {
  uint64_t need = 0;
  for (const DriveWork& w : drives_) {
    if (&w == &self || w.phase != Phase::kImaging) continue;
    const uint64_t have = Allocated(bag_->ImagePath(w.cell));
    // Blocks on disk can exceed the size through rounding; the test keeps the unsigned difference
    // from wrapping.
    if (w.record.size > have) need += w.record.size - have;
  }
  return need;
}

// The checks run from cheap to lasting: nothing is made in the bag until the device, the room and
// the identity of the disk have passed. From Begin on, the disk counts as begun and the bag stays
// incomplete until it is finished.
void Run::StartImage(DriveWork& w) {
  const int cell = w.cell;
  // A disk found in its drive that an earlier run finished: checked as the others, never
  // imaged again over its finished files.
  if (bag_->Finished(cell)) {
    std::string hashError;
    const auto digest = Sha256OfFile(bag_->ImagePath(cell), hashError);
    DiskOutcome& o = Outcome(w);
    if (digest && *digest == bag_->ImageDigest(cell)) {
      o.sha256 = *digest;
      if (const auto record = bag_->Record(cell)) {
        o.size = record->size;
        o.bytesNotRead = record->bytesNotRead;
      }
      End(w, DiskResult::kPassedOver);
    } else {
      End(w, DiskResult::kFailed,
          digest ? "its image in the folder no longer matches its checksum; left as it is"
                 : "its image in the folder cannot be read (" + hashError + ")");
    }
    w.phase = Phase::kReturning;
    return;
  }
  const volumes::DriveVolume volume = operations::DriveVolumeOf(ctx_, w.drive);
  if (!volume.Known()) {
    Fail(w, "The block device of " + ctx_.numbering.Drive(w.drive) + " is not known.");
    return;
  }
  w.device = volume.device;
  std::string error;
  const auto size = DeviceSize(w.device, error);
  if (!size) {
    Fail(w, "The disk in " + ctx_.numbering.Drive(w.drive) + " cannot be read (" + error + ").");
    return;
  }
  // The image would otherwise be written to the very disk being read, changing it while it is
  // copied.
  if (OnDevice(options_.folder, w.device)) {
    Fail(w, "The folder " + options_.folder + " is on the disk of " + ctx_.numbering.Cell(cell) +
                " itself.");
    return;
  }
  const std::string image = bag_->ImagePath(cell);
  const uint64_t have = Allocated(image);
  // What an earlier run wrote is not needed again: a disk of 600 MiB with 200 MiB already on disk
  // needs 400 MiB plus the 1 MiB of slack.
  const uint64_t need = (*size > have ? *size - have : 0) + kSlack;
  const uint64_t free = FreeBytes(options_.folder);
  const uint64_t others = OthersNeed(w);
  if (free < need + others) {
    const std::string why =
        "The folder " + options_.folder + " has " + Size(free) + " free; the disk of " +
        ctx_.numbering.Cell(cell) + " needs " + Size(need) +
        (others ? " beyond the " + Size(others) + " the disk being read still needs"
                : std::string()) +
        ".";
    // Lack of room ends the whole read-out, not just this disk. The result is kNotDone and not
    // kFailed, since nothing is wrong with the disk and a later run can take it up.
    Stop(why);
    End(w, DiskResult::kNotDone, why);
    w.phase = Phase::kReturning;
    return;
  }
  // Who the disk is: into the workflows' knowledge of the disks (the catalogue, the row's label,
  // a disk found elsewhere than the catalogue had it), its record and the front end's line.
  if (ctx_.disks) {
    TakeLock("identifying the disk in drive " + std::to_string(w.drive));
    operations::IdentifyDisk(ctx_, w.drive, catalog::How::kLoad);
    ReleaseLock(false);
    // When the drive turns out empty there is no disk to send home, so it skips kReturning and is
    // ready for the next one.
    if (ctx_.model.Drive(w.drive).IsEmpty()) {
      End(w, DiskResult::kFailed, ctx_.numbering.Drive(w.drive) + " did not become ready");
      w.phase = Phase::kIdle;
      return;
    }
  }
  const identity::Probed probed = identity::ProbeDisk(w.device);
  if (const identity::Volume* main = probed.identity.Main()) {
    w.record.uuid = main->uuid;
    w.record.fileSystem = main->type;
  }
  w.record.label = probed.identity.Label();
  w.record.fingerprint = probed.identity.fingerprint;
  observer_.DiskProbed(cell, probed.Summary());
  // Without the workflows' own knowledge of the disks, the catalogue is written directly. The key
  // is kept just when that worked, and Return uses it to note the cell the disk goes back to.
  if (!ctx_.disks && options_.catalog && probed.status != identity::ProbeStatus::kUnreadable) {
    catalog::Before before;
    std::string catalogError;
    const catalog::DiskFacts facts = catalog::FactsOf(probed.identity);
    if (options_.catalog->RecordDisk(options_.catalogLibrary, cell, facts, catalog::How::kLoad,
                                     catalog::Now(), before, catalogError))
      w.diskKey = facts.key;
  }
  // A disk begun before goes on only where it is the same disk.
  if (bag_->Begun(cell)) {
    // An unknown value on either side is no contradiction. The size has to match exactly, and the
    // fingerprint is compared just when the earlier record has no UUID. Going on with another disk
    // would mix two disks in one image.
    auto differs = [](const std::string& a, const std::string& b) {
      return !a.empty() && !b.empty() && a != b;
    };
    if (const auto before = bag_->Record(cell);
        before && (before->size != *size || differs(before->uuid, w.record.uuid) ||
                   (before->uuid.empty() && differs(before->fingerprint, w.record.fingerprint)))) {
      Fail(w, "The disk in " + ctx_.numbering.Cell(cell) +
                  " is not the one whose image the folder holds; left as it is.");
      return;
    }
  }
  if (!bag_->Begin(cell, error)) {
    Fail(w, error);
    return;
  }
  std::string mapError;
  if (const auto map = ReadMapfile(bag_->MapPath(cell), mapError)) w.startBytes = map->BytesRead();
  w.record.cell = cell;
  w.record.size = *size;
  // This is the start of the present run, also for a disk that an earlier run began.
  w.record.started = Now();
  w.record.ended.clear();
  w.record.ddrescueVersion = version_;
  w.record.sha256.clear();
  // Written before ddrescue starts, so that an interrupted run leaves the record by which the next
  // one recognises the disk.
  if (!bag_->Write(w.record, false, error)) {
    Stop(error);
    Fail(w, error);
    return;
  }
  RescueOptions rescue;
  rescue.retries = options_.retries;
  rescue.direct = options_.direct && DirectAccessWorks(w.device);
  rescue.sectorSize = SectorSize(w.device);
  w.rescue = std::make_unique<Rescue>();
  if (!w.rescue->Start(DdrescueArguments(w.device, image, bag_->MapPath(cell), rescue), error)) {
    Stop(error);
    Fail(w, error);
    return;
  }
  w.hashing = std::make_unique<Hashing>();
  // The thread keeps this pointer, which stays good when the DriveWork moves because the Hashing
  // is on the heap. Its destructor joins the thread before the memory goes.
  Hashing* h = w.hashing.get();
  h->rescue = w.rescue.get();
  h->thread = std::thread([h, image] {
    h->status = h->rescue->RunToEnd();
    h->errors = h->rescue->Errors();
    // A run that failed or was told to stop has an image not worth a checksum; `digest` then stays
    // empty.
    if (WIFEXITED(h->status) && WEXITSTATUS(h->status) == 0 && !h->stop) {
      h->hashing = true;
      h->digest = Sha256OfFile(image, h->error, &h->done, &h->stop);
    }
    h->ended = Now();
    // Has to be the last store: once the main thread sees it, all the results above are complete.
    h->finished = true;
  });
  w.phase = Phase::kImaging;
  w.since = w.imagingSince = Clock::now();
  // Clears the map of the drive's disk before, which would otherwise count as this one's progress
  // until the first mapfile is read.
  w.map = {};
  Outcome(w).size = *size;
  sizesSeen_ += *size;
  ++disksSized_;
}

void Run::Imaging(DriveWork& w) {
  if (Stopping()) {
    w.hashing->stop = true;
    // Repeated each round until the thread is through, which does no harm: Interrupt sends nothing
    // once the process has ended.
    w.rescue->Interrupt();
  }
  if (!w.hashing->finished) {
    if (Clock::now() - w.mapRead > std::chrono::milliseconds(500)) {
      std::string error;
      // A mapfile that cannot be read or parsed at this moment leaves the last good map in place,
      // so the progress does not fall back to zero.
      if (auto map = ReadMapfile(bag_->MapPath(w.cell), error)) w.map = std::move(*map);
      w.mapRead = Clock::now();
    }
    return;
  }
  w.hashing->thread.join();
  // Cleared before w.rescue is destroyed below, because the destructor of Hashing would interrupt
  // through it.
  w.hashing->rescue = nullptr;
  const int status = w.hashing->status;
  const std::string errors = w.hashing->errors;
  w.rescue.reset();
  std::string error;
  auto map = ReadMapfile(bag_->MapPath(w.cell), error);
  if (map) w.map = *map;
  // The time runs until the checksum is done, so the learned rate covers both steps and suits an
  // estimate for disks still to come.
  const double seconds = Seconds(Clock::now() - w.imagingSince);
  // Counts just what this run added; a resumed disk would otherwise seem to have been read far too
  // fast. The comparison also keeps the difference from wrapping.
  if (map && map->BytesRead() > w.startBytes) {
    bytesImaged_ += map->BytesRead() - w.startBytes;
    secondsImaging_ += seconds;
  }
  // A stop counts even when the image was completed meanwhile. The image and the mapfile stay in
  // the bag, so a later run can go on from them.
  if (Stopping()) {
    End(w, DiskResult::kNotDone, cancel_ ? "cancelled" : summary_.stopped);
    w.phase = Phase::kReturning;
    return;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    // Two signs of a full folder: ddrescue says so, or less than the slack is left. This stops the
    // read-out as a whole, while other failures cost just the one disk.
    const bool full =
        errors.find("No space left") != std::string::npos || FreeBytes(options_.folder) < kSlack;
    if (full) {
      // Without a mapfile nothing is known to be read, so the whole disk is taken as still needed.
      const uint64_t left = map ? map->BytesNotRead() : w.record.size;
      const std::string why = "The folder " + options_.folder + " is full; the disk of " +
                              ctx_.numbering.Cell(w.cell) + " needs " + Size(left + kSlack) +
                              " more.";
      Stop(why);
      End(w, DiskResult::kNotDone, why);
      w.phase = Phase::kReturning;
      return;
    }
    Fail(w, DescribeEnd(status, errors));
    return;
  }
  if (!map) {
    Fail(w, "ddrescue's mapfile cannot be read (" + error + ").");
    return;
  }
  w.record.bytesRead = map->BytesRead();
  w.record.bytesNotRead = map->BytesNotRead();
  w.record.notRead = map->NotRead();
  Hashed(w);
}

void Run::Hashed(DriveWork& w) {
  // Imaging has joined already when it calls this, and a second join would throw.
  if (w.hashing->thread.joinable()) w.hashing->thread.join();
  const std::optional<std::string> digest = w.hashing->digest;
  const std::string hashError = w.hashing->error;
  const std::string ended = w.hashing->ended;
  // Frees the Hashing, so what is needed from it has been copied above.
  w.hashing.reset();
  if (!digest) {
    Fail(w, "The image of " + ctx_.numbering.Cell(w.cell) + " cannot be read (" + hashError + ").");
    return;
  }
  w.record.sha256 = *digest;
  w.record.ended = ended.empty() ? Now() : ended;
  std::string error;
  // With `true` the disk enters the manifest, and from then on Finished holds for it. The record
  // has to be complete at this point, checksum included.
  if (!bag_->Write(w.record, true, error)) {
    Stop(error);
    End(w, DiskResult::kNotDone, error);
    w.phase = Phase::kReturning;
    return;
  }
  DiskOutcome& o = Outcome(w);
  o.sha256 = *digest;
  o.bytesNotRead = w.record.bytesNotRead;
  End(w, w.record.bytesNotRead ? DiskResult::kNotReadable : DiskResult::kWhole);
  w.phase = Phase::kReturning;
}

void Run::Return(DriveWork& w) {
  // The next disk in this drive starts with an empty record; fields a probe does not fill would
  // otherwise keep the values of the disk before.
  w.record = {};
  w.device.clear();
  if (ctx_.model.Drive(w.drive).IsEmpty()) {
    w.phase = Phase::kIdle;
    return;
  }
  int16_t cell = 0;
  TakeLock("returning the disk of drive " + std::to_string(w.drive) + " after its read-out");
  const operations::detail::Returned returned =
      operations::detail::ReturnDisk(ctx_, w.drive, "EMPTY", cell);
  // The claim goes just when the drive is empty again, and still under the library's lock.
  if (returned == operations::detail::Returned::kHome) w.claim.reset();
  // Nothing moved in these two cases, so other programs are not told of a change. The remaining
  // results, failures included, count as one to be on the safe side.
  ReleaseLock(returned != operations::detail::Returned::kStillMounted &&
              returned != operations::detail::Returned::kNoFreeCell);
  if (returned == operations::detail::Returned::kHome && !ctx_.disks && options_.catalog &&
      !w.diskKey.empty()) {
    std::string catalogError;
    // ReturnDisk reports an element address, while the catalogue counts cells.
    options_.catalog->RecordCell(options_.catalogLibrary, cell - ELEMENT_OFFSET, w.diskKey,
                                 catalog::How::kReturn, catalog::Now(), catalogError);
  }
  w.diskKey.clear();
  DiskOutcome& o = Outcome(w);
  // A disk that stays behind does not spoil a good image: its result is kept and the read-out
  // stops with this reason. A failed or unfinished disk gets it appended, as in "cancelled; the
  // disk stays in ...".
  auto note = [&](const std::string& why) {
    observer_.DiskStays(o.cell, w.drive, why);
    if (o.result == DiskResult::kFailed || o.result == DiskResult::kNotDone)
      o.reason += (o.reason.empty() ? "" : "; ") + why;
    else
      Stop(why);
  };
  switch (returned) {
    case operations::detail::Returned::kHome:
      w.phase = Phase::kIdle;
      return;
    case operations::detail::Returned::kStillMounted:
      note("the disk stays in " + ctx_.numbering.Drive(w.drive) + ": it is mounted");
      break;
    case operations::detail::Returned::kHeld:
      note("the disk stays in " + ctx_.numbering.Drive(w.drive) +
           ": another program holds the drive");
      break;
    case operations::detail::Returned::kNoFreeCell:
      note("the disk stays in " + ctx_.numbering.Drive(w.drive) + ": no cell is free");
      break;
    case operations::detail::Returned::kFailed:
      note("the disk could not be sent home from " + ctx_.numbering.Drive(w.drive));
      break;
    case operations::detail::Returned::kHomeOutOfReach:
      note("the disk stays in " + ctx_.numbering.Drive(w.drive) +
           ": its home cell is not available");
      break;
  }
  // A drive whose disk stays takes no other.
  w.phase = Phase::kDone;
}

// Adds up bytes over all disks for the bar and the time left. Finished disks come from the summary
// and running ones from their mapfile; those without a known size are estimated.
void Run::ReportProgress() {
  Progress p;
  const Clock::time_point now = Clock::now();
  uint64_t doneAll = 0;
  double rate = secondsImaging_ > 0 ? static_cast<double>(bytesImaged_) / secondsImaging_ : 0;
  double aggregate = 0;
  for (const DriveWork& w : drives_) {
    DriveActivity& a = p.drives[static_cast<std::size_t>(w.drive)];
    a.cell = w.phase == Phase::kDone || w.phase == Phase::kIdle ? 0 : w.cell;
    a.total = w.record.size;
    switch (w.phase) {
      case Phase::kSpinning:
        a.phase = "spinning up";
        break;
      case Phase::kImaging: {
        if (w.hashing && w.hashing->hashing) {
          a.phase = "checksumming";
          a.done = w.hashing->done.load();
          break;
        }
        a.phase = "imaging";
        a.done = w.map.BytesRead() + w.map.BytesNotRead() > 0 ? w.map.BytesRead() : 0;
        // The first half second is left out, as a rate over so short a time jumps about. From 100
        // to 160 MiB in 30 s gives 2 MiB/s.
        const double s = Seconds(now - w.imagingSince);
        if (s > 0.5 && a.done > w.startBytes)
          a.rate = static_cast<double>(a.done - w.startBytes) / s;
        if (a.rate > 0 && a.total >= a.done)
          a.secondsLeft = static_cast<double>(a.total - a.done) / a.rate;
        aggregate += a.rate;
        break;
      }
      case Phase::kHashing:
        a.phase = "checksumming";
        a.done = w.hashing ? w.hashing->done.load() : 0;
        break;
      case Phase::kReturning:
        a.phase = "returning";
        break;
      default:
        break;
    }
    // During the checksum the disk counts as fully read; taking a.done there would send the
    // overall bar back to zero for it.
    if (w.phase == Phase::kImaging)
      doneAll += w.hashing && w.hashing->hashing ? w.record.size : a.done;
    if (w.phase == Phase::kHashing || w.phase == Phase::kReturning) doneAll += w.record.size;
  }
  // Sizes not known yet are taken to be those of the disks seen so far.
  const double average = disksSized_ ? static_cast<double>(sizesSeen_) / disksSized_ : 0;
  double total = 0, done = static_cast<double>(doneAll);
  for (const DiskOutcome& o : summary_.disks) {
    const bool finished = o.result != DiskResult::kNotDone;
    if (finished) ++p.disksDone;
    // Failed and passed-over disks add to neither sum, so they do not make the read-out look
    // faster or further on.
    if (o.result == DiskResult::kWhole || o.result == DiskResult::kNotReadable) {
      total += static_cast<double>(o.size);
      done += static_cast<double>(o.size);
    } else if (o.result == DiskResult::kNotDone) {
      total += o.size ? static_cast<double>(o.size) : average;
    }
  }
  p.disksTotal = static_cast<int>(summary_.disks.size());
  // One disk of 600 MiB done, one at 300 of 600 and one of unknown size, taken as 600, give 900 of
  // 1800, or 0.5. Before any size is known, the share of finished disks stands in.
  p.fraction = total > 0 ? std::min(1.0, done / total)
                         : static_cast<double>(p.disksDone) / std::max(1, p.disksTotal);
  // The drives' present rates are summed, since they work side by side; between images the learned
  // rate of one drive has to do.
  const double speed = aggregate > 0 ? aggregate : rate;
  if (speed > 0 && total >= done) p.secondsLeft = (total - done) / speed;
  observer_.Progressed(p);
}

}  // namespace

// Both the rounds of the read-out and the waits for the library's lock pause here, so the interval
// bounds how late a cancel is noticed between steps.
void ReadoutObserver::Pause(std::chrono::milliseconds interval) {
  std::this_thread::sleep_for(interval);
}

int ReadoutSummary::Count(DiskResult result) const {
  int n = 0;
  for (const DiskOutcome& o : disks) n += o.result == result;
  return n;
}

// Runs the same two checks that Go begins with. Opening the bag is not without effect: a missing
// or empty folder becomes a bag here already.
std::string RefusalBeforeStart(const ReadoutOptions& options) {
  if (!DdrescueVersion()) return kDdrescueMissingText;
  std::string error;
  if (!Bag::Open(options.folder, options.identifier, error)) return error;
  return {};
}

ReadoutSummary ReadOut(operations::AppContext& ctx, const ReadoutOptions& options,
                       ReadoutObserver& observer, const std::atomic<bool>& cancel) {
  Run run(ctx, options, observer, cancel);
  return run.Go();
}

// The bag is tied to this text, and a later run goes on with the bag just when the text matches.
// Changing its wording would make existing bags look like another library's.
std::string BagIdentifier(const library::Options& options) {
  const LibraryIdentityRecord& id = LibraryIdentity;
  std::string where;
  if (options.simulate) {
    where = "the emulated library";
  } else if (!options.iscsiUrl.empty()) {
    // The target's name, never the user before it.
    where = options.iscsiUrl.substr(options.iscsiUrl.rfind('/') + 1);
  } else {
    where = "SCSI " + std::to_string(id.hostAdapter) + ":" + std::to_string(id.scsiId);
  }
  return id.vendorIdentification + " " + id.productIdentification + ", " + where;
}

// Disks passed over are counted by what their record says: one without unread bytes joins the
// whole ones, so two read now and one from an earlier run give "3 disks read whole".
std::string SummaryText(const ReadoutSummary& s) {
  int whole = s.Count(DiskResult::kWhole);
  int partly = s.Count(DiskResult::kNotReadable);
  for (const DiskOutcome& o : s.disks)
    if (o.result == DiskResult::kPassedOver) ++(o.bytesNotRead ? partly : whole);
  const int failed = s.Count(DiskResult::kFailed);
  const int notDone = s.Count(DiskResult::kNotDone);
  std::string text = std::to_string(whole) + (whole == 1 ? " disk" : " disks") + " read whole, " +
                     std::to_string(partly) + " with unreadable bytes, " + std::to_string(failed) +
                     " failed";
  if (notDone) text += ", " + std::to_string(notDone) + " not read";
  return text + ".";
}

// Rounds to whole seconds before splitting, so 59.6 becomes "1:00" and not "0:60"; 3725 gives
// "1:02:05". A negative value stands for a time not known.
std::string Duration(double seconds) {
  if (seconds < 0) return "--:--";
  const long total = static_cast<long>(seconds + 0.5);
  char text[32];
  if (total >= 3600)
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
  else
    std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
  return text;
}

}  // namespace vintrel::readout
