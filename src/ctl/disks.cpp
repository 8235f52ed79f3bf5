/*
 * Formats catalogue listings and search hits as plain text or JSON, and scans the disks of a
 * library. Scan moves disks from their cells into free drives from the calling thread, while a
 * thread per loaded disk waits for the drive and probes it. Each finished job returns to the
 * calling thread, which reports and records the disk, indexes its files if asked, and sends it
 * home so that the drive can take the next one.
 */
#include "ctl/disks.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "catalog/index.h"
#include "common/identity.h"
#include "common/json.h"
#include "common/text.h"
#include "identity/probe.h"
#include "inventory/model.h"
#include "operations/disk_support.h"
#include "operations/workflow_support.h"
#include "resources/strings.h"
#include "scsi/commands.h"
#include "volumes/volumes.h"

namespace vintrel::ctl {
namespace {

using inventory::ELEMENT_OFFSET;
using inventory::Numbering;

// A disk's own texts, safe for a terminal and for JSON.
std::string Safe(const std::string& text) {
  return Printable(text);
}

std::string DiskLine(const catalog::DiskFacts& facts) {
  std::string line = facts.label.empty() ? "(no label)" : Safe(facts.label);
  if (!facts.fileSystem.empty()) line += "  " + Safe(facts.fileSystem);
  if (facts.size) line += "  " + identity::SizeText(facts.size);
  if (!facts.uuid.empty()) line += "  UUID " + Safe(facts.uuid);
  return line;
}

json::Value TimeValue(catalog::Time when) {
  // A zero time means no date is known and becomes a default json::Value instead of a formatted
  // date.
  return when ? json::Value(catalog::DateText(when)) : json::Value();
}

// The disk's members, after "cell" when it is in one.
json::Value DiskJson(const catalog::Disk& disk, std::optional<int> cell = std::nullopt) {
  json::Value out = json::Value::Object();
  if (cell) out.Set("cell", *cell);
  out.Set("label", Safe(disk.facts.label));
  out.Set("uuid", disk.facts.uuid.empty() ? json::Value() : json::Value(Safe(disk.facts.uuid)));
  out.Set("fingerprint", disk.facts.fingerprint);
  out.Set("file-system", Safe(disk.facts.fileSystem));
  out.Set("size", static_cast<int64_t>(disk.facts.size));
  out.Set("first-seen", TimeValue(disk.firstSeen));
  out.Set("last-seen", TimeValue(disk.lastSeen));
  out.Set("indexed", disk.indexed);
  out.Set("files", disk.fileCount);
  return out;
}

// Where a match's disk is: "0005", or where it was last seen when not in this library's cells.
// The JSON's "where" keeps the program's own numbers, as its "cell" does.
std::string WhereText(const catalog::Disk& disk, int64_t library, const Numbering& numbering = {}) {
  // The checks run from least to most known: no place at all gives "----", then exported, then
  // another library, then this library's cell.
  if (!disk.last) return "----";
  const catalog::Place& place = *disk.last;
  // Comes before the library comparison, so an exported disk reads as out whichever library it
  // left.
  if (disk.Out()) return "out (exported from " + numbering.Label(place.cell) + ")";
  // Another library of the catalogue (a site's, on a server): which one, and on which host.
  if (place.library != library)
    return Safe(place.libraryIdentity) +
           (place.libraryHost.empty() ? "" : " on " + Safe(place.libraryHost)) +
           (place.cell >= 0 ? " " + numbering.Label(place.cell) : "");
  return place.cell >= 0 ? numbering.Label(place.cell) : "????";
}

}  // namespace

std::string PlainCatalogue(const std::vector<catalog::CellDisk>& cells,
                           const Numbering& numbering) {
  std::string text;
  for (const catalog::CellDisk& cell : cells) {
    text += numbering.Label(cell.cell) + "  " + DiskLine(cell.disk.facts);
    if (cell.disk.lastSeen) text += "  last seen " + catalog::DateText(cell.disk.lastSeen);
    // Depends on the indexed flag, not on the count, so an indexed disk without files still shows
    // "0 files".
    if (cell.disk.indexed) text += "  " + std::to_string(cell.disk.fileCount) + " files";
    text += "\n";
  }
  return text;
}

std::string JsonCatalogue(const catalog::LibraryKey& library, const std::string& location,
                          const std::vector<catalog::CellDisk>& cells) {
  json::Value root = json::Value::Object();
  json::Value lib = json::Value::Object();
  lib.Set("vendor", Safe(library.vendor));
  lib.Set("product", Safe(library.product));
  lib.Set("serial", library.serial.empty() ? json::Value() : json::Value(Safe(library.serial)));
  lib.Set("address", Safe(library.address));
  lib.Set("identity", Safe(library.Identity()));
  root.Set("library", lib);
  root.Set("catalogue", Safe(location));
  json::Value list = json::Value::Array();
  for (const catalog::CellDisk& cell : cells) {
    // Cells go out as raw numbers, without the Numbering that the plain listing applies.
    list.Append(DiskJson(cell.disk, cell.cell));
  }
  root.Set("cells", list);
  return root.Write() + "\n";
}

std::string PlainHits(const std::vector<catalog::Hit>& hits, int64_t library,
                      const Numbering& numbering) {
  std::string text;
  for (const catalog::Hit& hit : hits) {
    text += WhereText(hit.disk, library, numbering) + "  " +
            (hit.disk.facts.label.empty() ? "(no label)" : Safe(hit.disk.facts.label));
    // A hit without a path is a match on the disk itself, so its line ends after the label.
    if (!hit.path.empty()) text += "  " + Safe(hit.path);
    text += "\n";
  }
  return text;
}

std::string JsonHits(const std::vector<catalog::Hit>& hits, int64_t library) {
  json::Value list = json::Value::Array();
  for (const catalog::Hit& hit : hits) {
    json::Value item = json::Value::Object();
    // The cell number is given only for a disk last placed in this library and not exported. A
    // disk in cell 7 of another library gets a default value for "cell", and only "where" tells
    // its place.
    const bool here = hit.disk.last && hit.disk.last->library == library && !hit.disk.Out();
    item.Set("cell",
             here && hit.disk.last->cell >= 0 ? json::Value(hit.disk.last->cell) : json::Value());
    item.Set("where", WhereText(hit.disk, library));
    item.Set("disk", DiskJson(hit.disk));
    item.Set("path", hit.path.empty() ? json::Value() : json::Value(Safe(hit.path)));
    list.Append(item);
  }
  return list.Write() + "\n";
}

namespace {

// One disk in a drive being identified beside the robot's work.
struct Identification {
  // Counted from 1 and used directly as the drive's element address, whereas a cell needs
  // ELEMENT_OFFSET added.
  int drive = 0;
  int cell = 0;
  std::string device;
  std::thread thread;
  // The worker fills in ready, errorText and probed before it sets this, and the calling thread
  // reads them only after joining the worker.
  bool done = false;  // under the scan's mutex
  operations::detail::Readiness ready = operations::detail::Readiness::kFailed;
  std::string errorText;
  identity::Probed probed;
  std::string key;  // the disk's, once recorded
};

// Only the calling thread touches running_, the catalogue and failed_; the workers write to their
// own Identification and share nothing but the mutex and the condition variable.
class Scan {
 public:
  Scan(operations::AppContext& ctx, const scsi::PassThroughFactory& factory,
       const ScanRequest& request)
      : ctx_(ctx), factory_(factory), request_(request) {}

  // Answers 1 if anything failed along the way, else 0. One disk's failure does not stop the
  // others.
  int Run() {
    const inventory::CellList& list = ctx_.model.List1;
    std::vector<int> queue;
    for (const int cell : request_.cells) {
      // Passed-over cells are named only in requests of fewer than 34 cells: with 33 each one gets
      // a line, with 34 none does.
      if (list.HasRow(cell) && list.ItemData(cell) > 0)
        queue.push_back(cell);
      else if (request_.cells.size() < 34)
        Say(request_.numbering.Label(cell) + "  holds no disk at home: passed over");
    }
    std::vector<int> free;
    for (int d = 1; d <= inventory::PanelCount(LibraryIdentity.driveCount); ++d)
      if (ctx_.model.Drive(d).IsEmpty()) free.push_back(d);
    // Having no free drive is an error only when there is something to load; an empty queue falls
    // through and ends normally.
    if (free.empty() && !queue.empty()) {
      Fail("No drive is free for the scan: send the drives' disks home first.");
      return 1;
    }
    std::size_t next = 0;
    while (true) {
      // The robot loads while a drive is free; identifications run meanwhile.
      while (!free.empty() && next < queue.size() && !Stopping()) {
        const int drive = free.front();
        free.erase(free.begin());
        // The index advances even when the load fails, so that cell is not tried again, and its
        // drive goes to the back of the free list.
        if (!Load(queue[next++], drive)) free.push_back(drive);
      }
      // With nothing running after the loading loop, the queue is used up, a stop was requested or
      // no drive is left, so waiting would never end.
      if (running_.empty()) break;
      std::unique_ptr<Identification> done = WaitForOne();
      // Recording precedes the move home because indexing reads the files from the disk while it
      // is still in the drive.
      Record(*done);
      // A drive whose disk could not be sent home stays off the free list, so no second disk is
      // moved into it.
      if (SendHome(*done)) free.push_back(done->drive);
    }
    // A stop only prevents further loads; disks already in drives are still recorded and sent
    // home. With 10 queued and 4 taken, the message says 6.
    if (Stopping() && next < queue.size())
      Say("Stopped: " + std::to_string(queue.size() - next) + " disks were not scanned.");
    return failed_ ? 1 : 0;
  }

 private:
  bool Stopping() const { return request_.stop && request_.stop->load(); }

  void Say(const std::string& line) {
    std::fprintf(request_.out, "%s\n", line.c_str());
    std::fflush(request_.out);
  }
  void Fail(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    failed_ = true;
  }

  bool Load(int cell, int drive) {
    if (ctx_.volumes) volumes::ShowDriveEmptyToKernel(ctx_.volumes->Of(drive).device);
    std::string errorText;
    // The source address comes before the destination: cell 5 to drive 1 moves from 5 +
    // ELEMENT_OFFSET to 1. SendHome passes the same pair the other way round.
    if (!scsi::jbMoveMedium(LibraryIdentity.hostAdapter, LibraryIdentity.scsiId, ctx_.aspi,
                            errorText, static_cast<int16_t>(cell + ELEMENT_OFFSET),
                            static_cast<int16_t>(drive))) {
      Fail(request_.numbering.Label(cell) + "  not loaded: " +
           resources::LoadResString(resources::kStringMoveMediumFailed) + " " + errorText);
      return false;
    }
    auto job = std::make_unique<Identification>();
    job->drive = drive;
    job->cell = cell;
    // Left empty when the volumes are not available; the worker then skips the probe and Record
    // reports the unknown device.
    job->device = ctx_.volumes ? ctx_.volumes->Of(drive).device : std::string();
    // The thread keeps this plain pointer. It stays valid when the unique_ptr moves into running_
    // or the vector shifts, because the object itself does not move.
    Identification* raw = job.get();
    const double timeout = ctx_.disks ? ctx_.disks->spinUpTimeoutSeconds : 120;
    std::function<void(double)> pause = ctx_.disks ? ctx_.disks->pause : nullptr;
    raw->thread = std::thread([this, raw, timeout, pause] {
      // The drive is probed through an instance of its own, beside the robot's moves.
      std::unique_ptr<scsi::PassThrough> aspi = factory_();
      const int16_t id =
          raw->drive == 1 ? LibraryIdentity.drive1ScsiId : LibraryIdentity.drive2ScsiId;
      raw->ready = operations::detail::WaitUntilReady(*aspi, LibraryIdentity.hostAdapter, id,
                                                      timeout, pause, raw->errorText);
      // Only a timeout rules out the probe; any other readiness result still lets the device be
      // read, and Record draws the line at the same point.
      if (raw->ready != operations::detail::Readiness::kTimedOut && !raw->device.empty())
        raw->probed = identity::ProbeDisk(raw->device);
      // The flag is set and the signal sent under the mutex, so neither can fall between
      // WaitForOne's check and its wait and be missed.
      const std::lock_guard<std::mutex> lock(mutex_);
      raw->done = true;
      finished_.notify_all();
    });
    running_.push_back(std::move(job));
    return true;
  }

  // Needs at least one running job, or it would wait forever; Run checks that first. If several
  // are finished, the one loaded earliest is returned.
  std::unique_ptr<Identification> WaitForOne() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      for (auto it = running_.begin(); it != running_.end(); ++it) {
        if (!(*it)->done) continue;
        std::unique_ptr<Identification> done = std::move(*it);
        running_.erase(it);
        lock.unlock();
        // Destroying a joinable std::thread ends the program, so the join must come before the job
        // is released.
        done->thread.join();
        return done;
      }
      // Each wake-up leads to a fresh search of the list, so a spurious one does no harm.
      finished_.wait(lock);
    }
  }

  void Record(Identification& job) {
    const std::string cell = request_.numbering.Label(job.cell);
    if (job.ready == operations::detail::Readiness::kTimedOut) {
      Fail(cell + "  " + request_.numbering.Drive(job.drive) +
           " did not become ready: " + job.errorText);
      return;
    }
    if (job.device.empty()) {
      Fail(cell + "  the block device of " + request_.numbering.Drive(job.drive) + " is not known");
      return;
    }
    operations::DiskKnowledge* disks = ctx_.disks;
    // Finding no file system is a result, not a failure: the cell is recorded with empty facts,
    // and only a failed write to the catalogue affects the exit code.
    if (!job.probed.Found()) {
      Say(cell + "  " + identity::kNoFileSystemText);
      std::string error;
      if (disks && disks->catalog &&
          !disks->catalog->RecordCell(disks->library, job.cell, {}, catalog::How::kProbe,
                                      catalog::Now(), error))
        Fail(cell + "  not recorded: " + error);
      return;
    }
    const catalog::DiskFacts facts = catalog::FactsOf(job.probed.identity);
    job.key = facts.key;
    Say(cell + "  " + DiskLine(facts));
    // Without a catalogue the disk is just printed. Index relies on this return, as it
    // dereferences the catalogue unchecked.
    if (!disks || !disks->catalog) return;
    catalog::Before before;
    std::string error;
    if (!disks->catalog->RecordDisk(disks->library, job.cell, facts, catalog::How::kProbe,
                                    catalog::Now(), before, error)) {
      Fail(cell + "  not recorded: " + error);
      return;
    }
    // Uses what RecordDisk put into `before`, so it has to follow the recording.
    const std::string swapped = operations::detail::SwappedText(job.cell, facts, before,
                                                                disks->library, request_.numbering);
    if (!swapped.empty()) Say("      " + swapped);
    // Reached only after the disk was recorded, so its files are never indexed under a key that
    // failed to be stored.
    if (request_.files) Index(job, facts.key);
  }

  // The disk's files: where the system has it mounted, else mounted read-only for the walk.
  void Index(const Identification& job, const std::string& key) {
    // Stays at its defaults when there are no volumes to supply the system and the mounter.
    catalog::Mounting mounting;
    if (ctx_.volumes) mounting = {ctx_.volumes->system(), ctx_.volumes->mounter()};
    const catalog::Indexed indexed = catalog::IndexContents(*ctx_.disks->catalog, key, job.device,
                                                            job.probed.identity, mounting);
    Say("      " + catalog::IndexedText(indexed));
    // Sets the flag directly because the line above has already printed the outcome; Fail would
    // print another.
    if (!indexed.ok) failed_ = true;
  }

  bool SendHome(const Identification& job) {
    std::string errorText;
    if (!scsi::jbMoveMedium(LibraryIdentity.hostAdapter, LibraryIdentity.scsiId, ctx_.aspi,
                            errorText, static_cast<int16_t>(job.drive),
                            static_cast<int16_t>(job.cell + ELEMENT_OFFSET))) {
      Fail(request_.numbering.Label(job.cell) + "  is still in " +
           request_.numbering.Drive(job.drive) + ": " +
           resources::LoadResString(resources::kStringMoveMediumFailed) + " " + errorText);
      return false;
    }
    return true;
  }

  operations::AppContext& ctx_;
  const scsi::PassThroughFactory& factory_;
  // The three references are not copies, so the caller's objects must outlive the scan; ScanDisks
  // runs it to its end within one expression.
  const ScanRequest& request_;
  std::mutex mutex_;
  std::condition_variable finished_;
  std::vector<std::unique_ptr<Identification>> running_;
  bool failed_ = false;
};

}  // namespace

int ScanDisks(operations::AppContext& ctx, const scsi::PassThroughFactory& factory,
              const ScanRequest& request) {
  return Scan(ctx, factory, request).Run();
}

}  // namespace vintrel::ctl
