// Knowing each disk: the drive waited for until it is ready after a load, its disk probed, the
// catalogue told where the disk was seen, and the operator told when the library holds a disk
// elsewhere than the catalogue had it. The library is the truth: the catalogue follows it.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>
#include <utility>

#include "catalog/catalog.h"
#include "catalog/index.h"
#include "common/screen.h"
#include "common/text.h"
#include "identity/probe.h"
#include "operations/disk_support.h"
#include "operations/workflow_support.h"
#include "scsi/cdb.h"
#include "scsi/command.h"
#include "scsi/sense.h"

namespace vintrel::operations {
using namespace inventory;
using namespace detail;

namespace {

// The deadline is checked only after a probe, so this pause is also part of how far a wait can run
// past its timeout.
constexpr double kProbePause = 0.5;  // seconds between two probes of a drive spinning up

// Every number other than 1 gets drive 2's id, so the range must be checked before the call, as
// IdentifyDisk does.
int16_t DriveScsiId(int drive) {
  return drive == 1 ? LibraryIdentity.drive1ScsiId : LibraryIdentity.drive2ScsiId;
}

void Log(const DiskKnowledge& disks, const std::string& line) {
  if (disks.log)
    disks.log(line);
  else
    std::fprintf(stderr, "%s\n", line.c_str());
}

// What the box and the tool tip call a disk: its label, else its UUID.
std::string DiskName(const catalog::DiskFacts& facts) {
  if (!facts.label.empty()) return ShownLabel(facts.label);
  if (!facts.uuid.empty()) return "the disk with UUID " + Printable(facts.uuid);
  return "a disk without label or UUID";
}

// "cell 0007", "cell 0007 of QUORVEN K471-B1 serial 42", "a drive".
std::string PlaceText(const catalog::Place& place, int64_t library, const Numbering& numbering) {
  // IdentifyDisk uses cell -1 for a disk whose home is unknown; a negative cell therefore reads as
  // "a drive".
  std::string text = place.cell >= 0 ? numbering.Cell(place.cell) : "a drive";
  if (place.library != library) text += " of " + Printable(place.libraryIdentity);
  return text;
}

// The range check drops the -1 of a disk without a known home, which as an unsigned index would
// land far outside the array.
void ShowDisk(MainModel& model, int cell, const catalog::Disk& disk) {
  if (cell < 0 || cell >= kCellCount) return;
  model.disks[static_cast<std::size_t>(cell)] = DiskShownOf(disk);
}

// Changes the model alone; the list follows when onRowsChanged is raised, which IdentifyDisk does
// after its last change.
void Forget(MainModel& model, int cell) {
  if (cell >= 0 && cell < kCellCount) model.disks[static_cast<std::size_t>(cell)] = {};
}

// The disk's files into the catalogue, where it is mounted or mounted read-only for the walk; a
// disk that cannot be walked is named in the log, never in a box.
void IndexContents(AppContext& ctx, int drive, const std::string& device,
                   const identity::DiskIdentity& identity, const std::string& key) {
  if (!identity.HasFileSystem()) return;
  catalog::Mounting mounting;
  if (ctx.volumes) mounting = {ctx.volumes->system(), ctx.volumes->mounter()};
  catalog::Indexed indexed;
  // The work writes `indexed` through a reference and the log line below reads it at once, so this
  // relies on RunShowing returning only when the work is done.
  ctx.windows.RunShowing("Indexing the disk in " + ctx.numbering.Drive(drive), [&] {
    indexed = catalog::IndexContents(*ctx.disks->catalog, key, device, identity, mounting);
  });
  Log(*ctx.disks, ctx.numbering.Drive(drive, "Drive") + ": " + catalog::IndexedText(indexed));
}

}  // namespace

namespace detail {

// The label is handed on as it is, while the details carry its printable form. Absent facts are
// left out except the label: a disk with only the file system "udf" gets an empty label and the
// details "no label, udf".
inventory::DiskShown DiskShownOf(const catalog::Disk& disk) {
  const catalog::DiskFacts& f = disk.facts;
  std::string details = f.label.empty() ? "no label" : ShownLabel(f.label);
  if (!f.fileSystem.empty()) details += ", " + Printable(f.fileSystem);
  if (f.size) details += ", " + identity::SizeText(f.size);
  if (!f.uuid.empty()) details += ", UUID " + Printable(f.uuid);
  if (disk.lastSeen) details += ", last seen " + catalog::DateText(disk.lastSeen);
  return {f.label, details};
}

// Each probe either ends the wait or allows another one. The deadline is looked at only after a
// probe that allows waiting, so even a timeout of 0 sends one probe, and a drive that is ready at
// once costs no pause.
Readiness WaitUntilReady(scsi::PassThrough& aspi, int16_t hostAdapter, int16_t driveId,
                         double timeoutSeconds, const std::function<void(double)>& pause,
                         std::string& errorText) {
  using Clock = std::chrono::steady_clock;
  // The steady clock keeps the timeout right when the system's time of day is set during the wait.
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(timeoutSeconds));
  for (;;) {
    int error = 0;
    std::string text;
    if (scsi::ExecuteCommand(
            hostAdapter, driveId, aspi, text,
            scsi::Command::NoData(scsi::TestUnitReadyCdb(), scsi::TimeoutClass::Probe), nullptr,
            &error))
      return Readiness::kReady;
    errorText = text;
    // A probe that itself timed out counts as a drive still busy, not as a failure.
    bool waiting = error == scsi::kErrorTimeout;
    if (error == scsi::kErrorCheckCondition) {
      const auto code = scsi::SenseCodeOf(aspi.SenseBuffer());
      // Without sense data there is nothing to tell spinning up from a fault, so the wait ends.
      if (!code) return Readiness::kFailed;
      if (code->key == scsi::sense_key::kUnitAttention) continue;  // heard once, asked again
      // 02/3A is "medium not present": no amount of waiting changes it, so it ends the wait before
      // the deadline.
      if (code->key == scsi::sense_key::kNotReady && code->asc == 0x3A) return Readiness::kNoMedium;
      // Becoming ready, or another "in progress" state of a drive spinning up.
      waiting = code->key == scsi::sense_key::kNotReady && code->asc == 0x04;
    }
    // Any other error ends the wait at once instead of using up the timeout: 02/04 goes on, while
    // a medium error (key 03) fails on its first probe.
    if (!waiting) return Readiness::kFailed;
    if (Clock::now() >= deadline) return Readiness::kTimedOut;
    if (pause)
      pause(kProbePause);
    else
      std::this_thread::sleep_for(std::chrono::duration<double>(kProbePause));
  }
}

// Two comparisons in order of interest: first where this disk was last seen, then which disk this
// cell held. `before` must be the catalogue's state from before the present sighting was recorded,
// else both would compare the disk with itself.
std::string SwappedText(int cell, const catalog::DiskFacts& facts, const catalog::Before& before,
                        int64_t library, const Numbering& numbering) {
  if (cell < 0) return {};
  const std::string here = "The disk in " + numbering.Cell(cell) + " is " + DiskName(facts);
  if (before.disk && before.disk->last && !before.disk->Out()) {
    const catalog::Place& last = *before.disk->last;
    // With a last place of cell 7 and the disk now in cell 5 this reports the move; the same cell
    // number in another library counts as a move too.
    if (last.library != library || last.cell != cell)
      return here + ", last seen in " + PlaceText(last, library, numbering) + " on " +
             catalog::DateText(last.when) + ".";
  }
  // Reached when the disk is new to the catalogue, is out, or was last seen right here. If cell 5
  // had disk A and a never seen disk B is found, the text says that it is B, not A.
  if (before.cellDisk && before.cellDisk->facts.key != facts.key)
    return here + ", not " + DiskName(before.cellDisk->facts) + " as on " +
           catalog::DateText(before.cellDisk->lastSeen) + ".";
  return {};
}

void RecordReturn(AppContext& ctx, int drive, int16_t homeElement) {
  DiskKnowledge* disks = ctx.disks;
  if (!disks || drive < 1 || drive > kMaxDrives) return;
  // Taking the key out empties the entry, so one load gives at most one recorded return. The entry
  // is emptied even when there is no catalogue to tell.
  const std::string key = std::exchange(disks->inDrive[static_cast<std::size_t>(drive)], {});
  // An empty key means that the disk was never identified in this drive; no return is recorded for
  // it.
  if (!disks->catalog || key.empty()) return;
  std::string error;
  if (!disks->catalog->RecordCell(disks->library, homeElement - ELEMENT_OFFSET, key,
                                  catalog::How::kReturn, catalog::Now(), error))
    Log(*disks, "The catalogue could not record a return: " + error);
}

// The row loses its label even without a catalogue. The empty key passed on says that the event
// concerns the cell and names no disk.
void RecordCellEvent(AppContext& ctx, int cell, catalog::How how) {
  Forget(ctx.model, cell);
  DiskKnowledge* disks = ctx.disks;
  if (!disks || !disks->catalog) return;
  std::string error;
  if (!disks->catalog->RecordCell(disks->library, cell, {}, how, catalog::Now(), error))
    Log(*disks,
        "The catalogue could not record an " + std::string(catalog::HowName(how)) + ": " + error);
}

}  // namespace detail

// Waits for the drive, probes the disk, records it and updates its row, in that order, because
// each step needs the one before. An empty drive or one without a block device is left without a
// message.
void IdentifyDisk(AppContext& ctx, int drive, catalog::How how) {
  DiskKnowledge* disks = ctx.disks;
  if (!disks || drive < 1 || drive > DrivePanels()) return;
  MainModel& model = ctx.model;
  const DrivePanel& panel = model.Drive(drive);
  if (panel.IsEmpty()) return;
  const int cell = panel.HasKnownHome() ? panel.HomeElement() - ELEMENT_OFFSET : -1;
  const std::string device = DriveVolumeOf(ctx, drive).device;
  if (device.empty()) return;
  // Emptied before the wait and the probe, which can both fail: a key left from the previous disk
  // would make RecordReturn book that disk into this one's home cell.
  disks->inDrive[static_cast<std::size_t>(drive)].clear();

  const std::string n = ctx.numbering.DriveText(drive);
  Readiness ready = Readiness::kFailed;
  std::string errorText;
  ctx.windows.RunShowing("Waiting for drive " + n + " to spin up", [&] {
    ready = WaitUntilReady(ctx.aspi, Ha(), DriveScsiId(drive), disks->spinUpTimeoutSeconds,
                           disks->pause, errorText);
  });
  // Only a timeout sends the disk home. kNoMedium and kFailed go on to the probe, which then finds
  // a disk or leaves it unidentified.
  if (ready == Readiness::kTimedOut) {
    // As after a failed load: the disk goes home.
    const long seconds = std::lround(disks->spinUpTimeoutSeconds);
    ShowWithNormalPointer("Drive " + n + " did not become ready within " + std::to_string(seconds) +
                              " s." + kCrLf + errorText,
                          kStyleExclamation, DefaultTitle);
    int16_t home = 0;
    if (ReturnDisk(ctx, drive, "EMPTY", home) == Returned::kHome)
      Reselect(model, home - ELEMENT_OFFSET);
    return;
  }

  identity::Probed probed;
  ctx.windows.RunShowing("Identifying the disk in drive " + n,
                         [&] { probed = identity::ProbeDisk(device); });
  if (!probed.Found()) {
    // Blank, unreadable or damaged: nothing to know it by, and no box of its own.
    if (!probed.reason.empty()) Log(*disks, "Drive " + n + ": " + probed.Summary());
    // The cell's old label no longer holds for a disk that cannot be identified, so it is cleared
    // and the catalogue gets the event without a key.
    if (cell >= 0) RecordCellEvent(ctx, cell, how);
    if (model.List1.onRowsChanged) model.List1.onRowsChanged();
    return;
  }
  const catalog::DiskFacts facts = catalog::FactsOf(probed.identity);
  // Kept for RecordReturn, and set before the catalogue is asked, so that a failed recording now
  // does not prevent the return from being recorded later.
  disks->inDrive[static_cast<std::size_t>(drive)] = facts.key;
  catalog::Disk disk;
  disk.facts = facts;
  // A provisional entry from the probe alone; it is what the row shows when there is no catalogue
  // or the recording fails.
  disk.firstSeen = disk.lastSeen = catalog::Now();
  if (disks->catalog) {
    catalog::Before before;
    std::string error;
    // `before` receives what the catalogue held until this call, the only chance to learn the old
    // place.
    if (!disks->catalog->RecordDisk(disks->library, cell, facts, how, catalog::Now(), before,
                                    error)) {
      Log(*disks, "The catalogue could not record the disk in drive " + n + ": " + error);
    } else {
      if (before.disk) disk.firstSeen = before.disk->firstSeen;
      // Where the catalogue had it is no longer where it is.
      if (before.disk && before.disk->last && before.disk->last->library == disks->library &&
          before.disk->last->cell != cell)
        Forget(model, before.disk->last->cell);
      // Built from `before` here but shown last, so that the rows are already up to date when the
      // box appears.
      const std::string swapped = SwappedText(cell, facts, before, disks->library, ctx.numbering);
      if (disks->indexContents) IndexContents(ctx, drive, device, probed.identity, facts.key);
      // Read back after recording and indexing; when that finds nothing, the provisional entry
      // stays.
      if (const auto known = disks->catalog->FindDisk(facts.key, error)) disk = *known;
      ShowDisk(model, cell, disk);
      if (model.List1.onRowsChanged) model.List1.onRowsChanged();
      if (!swapped.empty()) ShowWithNormalPointer(swapped, kStyleInformation, AppTitle);
      return;
    }
  }
  ShowDisk(model, cell, disk);
  if (model.List1.onRowsChanged) model.List1.onRowsChanged();
}

// The catalogue's rows come first because ShowCatalogue replaces them all: run afterwards, it
// would wipe the label of a probed disk that could not be recorded.
void IdentifyLoadedDisks(AppContext& ctx) {
  ShowCatalogue(ctx);
  for (int drive = 1; drive <= DrivePanels(); ++drive)
    if (!ctx.model.Drive(drive).IsEmpty()) IdentifyDisk(ctx, drive, catalog::How::kProbe);
}

void ShowCatalogue(AppContext& ctx) {
  DiskKnowledge* disks = ctx.disks;
  if (!disks || !disks->catalog) return;
  std::string error;
  const auto cells = disks->catalog->Cells(disks->library, error);
  if (!cells) {
    Log(*disks, "The catalogue could not be read: " + error);
    return;
  }
  // Cleared only once the read has succeeded, so a failed read leaves the old labels; a cell that
  // the catalogue does not list ends up blank.
  ctx.model.disks = {};
  for (const catalog::CellDisk& cell : *cells) ShowDisk(ctx.model, cell.cell, cell.disk);
  if (ctx.model.List1.onRowsChanged) ctx.model.List1.onRowsChanged();
}

}  // namespace vintrel::operations
