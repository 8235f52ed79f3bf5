/*
 * Runs one vintrelctl command from its arguments to its exit code. RunVintrelctl answers help,
 * version and catalog-copy without reaching a library; for the rest it builds a backend, a lock
 * opener and a catalogue and hands them to RunCommand, which makes one Session. The session
 * identifies the library, takes its lock, then runs a reading command at once or a moving command
 * under the tray lock. Moving commands check their operands against model_, set the selection
 * there and call a workflow, whose result comes back through console_. Identification has to come
 * first, because the later steps take the library's address and drive count from the global
 * LibraryIdentity.
 */
#include "ctl/commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>

#include "common/identity.h"
#include "common/output_file.h"
#include "common/program.h"
#include "common/screen.h"
#include "common/text.h"
#include "ctl/check.h"
#include "ctl/disks.h"
#ifdef VINTREL_HAVE_READOUT
#include "ctl/image.h"
#endif
#include "ctl/status.h"
#include "ctl/tray_guard.h"
#include "ctl/udisksctl_mounter.h"
#include "hwinfo/pages.h"
#include "hwinfo/report.h"
#include "inventory/cells.h"
#include "library/backend.h"
#include "library/disk_catalog.h"
#include "library/identify.h"
#include "library/sharing.h"
#include "library/texts.h"
#include "library/watch.h"
#include "operations/workflow_support.h"
#include "operations/workflows.h"
#include "resources/strings.h"
#include "scsi/commands.h"

namespace vintrel::ctl {
namespace {

using inventory::CellLabel;
using inventory::ELEMENT_OFFSET;
using inventory::kImpxCell;
using inventory::MainModel;

constexpr const char* kOneDriveText = "The library has one drive.";

// Changes an ASCII a to z only, so an empty text or one that starts with a digit or capital comes
// back as it was: "drive 1" becomes "Drive 1".
std::string Capitalised(std::string text) {
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 32);
  return text;
}

// The report into a file the user named: like the trace, a FIFO with no reader is refused at
// once rather than waited for.
bool WriteReport(const std::string& path, const std::string& report, std::string& error) {
  bool noReader = false;
  const int fd = OpenOutputFile(path, noReader);
  if (fd < 0) {
    error = noReader ? "no process reads the FIFO" : std::strerror(errno);
    return false;
  }
  // One write may take less than it was given, so the loop goes on from `done`; a write
  // interrupted by a signal is simply tried again. Leaving the loop with `done` short of the size
  // is what marks a failure below.
  std::size_t done = 0;
  while (done < report.size()) {
    const auto n = ::write(fd, report.data() + done, static_cast<unsigned>(report.size() - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  // Saved before close, which may overwrite errno. The result of close counts too, since some file
  // systems report a failed write only there; the text then comes from whichever of the two calls
  // failed.
  const int reason = errno;
  const bool closed = ::close(fd) == 0;
  if (done != report.size() || !closed) {
    error = std::strerror(done != report.size() ? reason : errno);
    return false;
  }
  return true;
}

// What the command does, for others who find the library busy.
std::string Doing(const CommandLine& line) {
  const std::string& c = line.command;
  const std::vector<std::string>& ops = line.operands;
  // Gives an empty string for an operand that was left out, as with a bare eject-tray. The two
  // helpers below throw instead when the operand is missing or no number, so they are called only
  // in the branches of commands that must have one.
  auto op = [&](std::size_t i) { return i < ops.size() ? ops[i] : std::string(); };
  // Others read it in the program's own numbers, whatever this command line's are.
  auto cellOf = [&](std::size_t i) { return CellLabel(line.CellOperand(i)); };
  auto driveOf = [&](std::size_t i) { return std::to_string(line.DriveOperand(i)); };
  if (c == "status") return "reading the inventory";
  if (c == "info") return "reading hardware information";
  if (c == "unlock") return "unlocking the tray";
  if (c == "load") return "loading disk " + cellOf(0) + " into drive " + driveOf(1);
  if (c == "unload") return "returning the disk of drive " + driveOf(0) + " to its cell";
  if (c == "export") return "exporting disk " + cellOf(0);
  if (c == "import") return "importing a disk into cell " + cellOf(0);
  if (c == "eject-tray")
    return op(0) == "1"   ? "ejecting one magazine"
           : op(0) == "2" ? "ejecting two magazines"
                          : "ejecting the tray";
  if (c == "load-tray") return "loading the tray";
  if (c == "clean") return "cleaning drive " + driveOf(0);
  if (c == "image") return "reading out disks";
  if (c == "scan") return "identifying disks";
  if (c == "catalog") return "reading the catalogue";
  if (c == "find") return "searching the catalogue";
  return c;
}

// One command's run: the library found, a pass-through instance, the console, the model.
class Session {
 public:
  // The pass-through is made in the body from the guard's factory, which itself wraps the one
  // watch_ wrapped, so commands sent through aspi_ pass both. Signal handling is switched on
  // before that instance exists. `line` is kept by reference and has to outlive the session.
  Session(const CommandLine& line, const scsi::PassThroughFactory& factory,
          const volumes::DriveDevices& driveDevices, const volumes::VolumeSystem& system,
          ConsoleSettings settings, bool handleSignals, LockOpener openLock,
          catalog::Catalog* catalog)
      : line_(line),
        catalog_(catalog),
        guard_(watch_.Wrap(factory)),
        console_(settings),
        settings_(settings),
        volumes_(driveDevices, system, &mounter_),
        openLock_(std::move(openLock)) {
    if (handleSignals) guard_.HandleSignals();
    aspi_ = guard_.Factory()();
  }

  // check and report branch off before Connect because they must also have something to say when
  // no library answers; neither takes the lock. For the others the lock is held from here until
  // Locked returns, and its release passes on whether the library changed, be it seen by the watch
  // or by AfterAttention.
  int Run() {
    if (line_.command == "check") return Check();
    if (line_.command == "report") return Report();
    const int found = Connect();
    if (found != kExitDone) return found;
    if (!TakeLibrary()) return kExitBusy;
    const int code = Locked();
    if (lock_) lock_->Release(watch_.TakeChanged() || changedUnderUs_);
    return code;
  }

 private:
  // The library's lock for this command, waiting up to --wait for another program. Without a
  // lock directory the command goes on alone.
  bool TakeLibrary() {
    // Three cases go on without a lock: no opener was given, the opener gave none and no reason
    // (silent), or it gave a reason, which is printed. Later code therefore tests lock_ before
    // each use.
    if (!openLock_) return true;
    std::string error;
    lock_ = openLock_(*aspi_, error);
    if (!lock_) {
      if (!error.empty())
        std::fprintf(settings_.err,
                     "vintrelctl: %s; going on without the lock other programs share\n",
                     error.c_str());
      return true;
    }
    // The check captures the raw pointer, so lock_ must not be reset or replaced while the guard
    // may still ask it.
    guard_.SetLastHolderCheck([lock = lock_.get()] { return lock->OtherTrayHolders().empty(); });
    const auto limit = std::chrono::seconds(line_.waitSeconds);
    std::optional<lock::Holder> last;
    bool said = false;
    // The callback's answer decides whether waiting goes on. It remembers the latest holder for
    // the final message and prints the waiting notice once, however often it is called. With
    // --wait 0 its first call already answers false, as no waited time is below zero.
    const bool taken = lock_->Take(Doing(line_), [&](const std::optional<lock::Holder>& holder,
                                                     std::chrono::milliseconds waited) {
      last = holder;
      if (!said) {
        std::fprintf(settings_.err, "vintrelctl: %s; waiting up to %d s.\n",
                     BusyText(holder).c_str(), line_.waitSeconds);
        std::fflush(settings_.err);
        said = true;
      }
      return waited < limit;
    });
    if (taken) return true;
    std::fprintf(settings_.err, "vintrelctl: %s, for longer than %d s.\n", BusyText(last).c_str(),
                 line_.waitSeconds);
    return false;
  }

  static std::string BusyText(const std::optional<lock::Holder>& holder) {
    return "The library is busy" + (holder ? ": " + holder->Sentence() : std::string());
  }

  // Runs with the library's lock taken, if there is one. The commands that return early never
  // reach the tray lock; a new command that moves anything must be dispatched in Moving, so that
  // the guard is taken before it and released after it.
  int Locked() {
    const std::string& c = line_.command;
    // The disks: every program that loads one identifies it, as the window does.
    KnowDisks();
    if (c == "catalog") return Catalogue();
    if (c == "find") return Find();
    if (c == "status") return Status();
    if (c == "info") return Info();
    if (c == "unlock") return Unlock();
#ifdef VINTREL_HAVE_READOUT
    // Nothing moves for a read-out that cannot start.
    if (c == "image")
      if (const std::string why = ImageRefusal(line_); !why.empty()) return Refuse(why);
#endif
    // Everything else moves cartridges or the tray: under the tray lock, released on every way
    // out; a tray another program keeps locked stays locked, and this one is counted among them.
    const bool lockedByOthers = lock_ && !lock_->OtherTrayHolders().empty();
    // The other holders were counted above, before this claim is added. The claim is made before
    // the guard locks the tray and dropped after the guard has released it, so it covers the whole
    // time this command has the tray locked.
    if (lock_) {
      std::string error;
      trayClaim_ = lock_->HoldTray(Doing(line_), error);
    }
    guard_.Take(*aspi_, lockedByOthers);
    model_.trayLock = inventory::TrayLock::kHeld;
    int code = kExitDone;
    // Exceptions stop here so that the attention check and the release below still run.
    // TrayLeftOut counts as done: the tray was left out on purpose, and the method that passed it
    // on has already printed how to reload it.
    try {
      code = Moving();
    } catch (const TrayLeftOut&) {
      code = kExitDone;
    } catch (const std::exception& e) {
      // Not expected of the core; the lock is released all the same.
      console_.Fail(std::string("vintrelctl: ") + e.what());
      code = kExitFailed;
    }
    // Has to precede the release, since after a reset it locks the tray again and that lock must
    // be given back too. A change under the command makes the exit code 1 even when the moves
    // themselves succeeded.
    if (AfterAttention()) code = kExitFailed;
    std::string errorText;
    if (!guard_.Release(*aspi_, errorText)) {
      console_.Fail("SCSI error - " + std::string(kCrLf) + errorText);
      code = kExitFailed;
    }
    trayClaim_.reset();
    return code;
  }

  // The library said it changed under this command: read it again (after a reset it takes its
  // inventory first), lock the tray again (a reset releases it) and say so. True when it did.
  bool AfterAttention() {
    // Taking the attention and disarming the watch come first, so that what the library answers to
    // the commands sent from here is not taken for another change. A failed initialisation is
    // reported, but the model is read again all the same.
    const library::Attention attention = watch_.TakeAttention();
    if (attention == library::Attention::kNone) return false;
    watch_.Arm(false);
    changedUnderUs_ = true;
    std::string errorText;
    if (attention == library::Attention::kReset &&
        !scsi::jbInitElementStatus(LibraryIdentity.hostAdapter, LibraryIdentity.scsiId, *aspi_,
                                   errorText))
      console_.Fail(std::string(library::kInitialiseFailedText) + kCrLf + errorText);
    ReadModel();
    if (attention == library::Attention::kReset) guard_.Retake(*aspi_);
    std::fprintf(settings_.err, "%s\n", library::AttentionText(attention).c_str());
    return true;
  }

  // A cell or drive named as this command line numbers them.
  std::string Cell(int cell) const {
    return line_.numbering.Cell(cell);
  }
  std::string Drive(int drive) const {
    return line_.numbering.Drive(drive);
  }
  // "disk 0005", as the window names a disk, or "the disk of storage element 6".
  std::string Disk(int cell) const {
    return line_.numbering.Disk(cell);
  }

  // Another program holds `drive`: its disk stays.
  std::string HeldBy(int drive) const {
    // Empty when the drive is free or no lock is shared; otherwise the finished sentence, which
    // the callers pass straight to Refuse. They ask before anything moves.
    if (!lock_) return {};
    const auto held = lock_->DrivesHeldByOthers();
    const auto it = held.find(drive);
    if (it == held.end()) return {};
    return Capitalised(Drive(drive)) + " is in use by " + it->second.Name() + ".";
  }

 private:
  int Refuse(const std::string& text) {
    console_.Fail(text);
    return kExitFailed;
  }
  // The workflows called here hand back no result. A failure they showed, or an input that ended,
  // is recorded in the console, so this has to be asked after the workflow has returned.
  int Outcome() const {
    return console_.failed() || console_.ended() ? kExitFailed : kExitDone;
  }
  void Say(const std::string& text) {
    std::fprintf(settings_.out, "%s\n", text.c_str());
    std::fflush(settings_.out);
  }

  int Connect() {
    scsi::Bytes inquiry;
    // A library that answers but names no drives ends with 1, not 3: code 3 is kept for finding no
    // library at all.
    switch (library::IdentifyLibrary(*aspi_, inquiry)) {
      case library::IdentifyResult::kNotFound:
        // A bus that could not be reached at all has said why on standard error already.
        if (aspi_->UnreachableMessage().empty())
          console_.Fail(resources::LoadResString(resources::kStringLibraryNotFound));
        return kExitNoLibrary;
      case library::IdentifyResult::kNoDrives:
        return Refuse(library::kNoDrivesText);
      case library::IdentifyResult::kFound:
        break;
    }
    return kExitDone;
  }

  // Also without a library: the report then shows what the bus answered.
  int Report() {
    scsi::Bytes inquiry;
    library::IdentifyLibrary(*aspi_, inquiry);
    // VersionText ends in the line break that --version prints; the last character is cut so that
    // the version can stand inside a line of the report.
    const hwinfo::ReportSource source{VersionText().substr(0, VersionText().size() - 1),
                                      library::BackendDescription(line_.backend),
                                      line_.backend.tracePath};
    const std::string report = hwinfo::DiagnosticReport(*aspi_, source);
    if (line_.operands.empty()) {
      std::fputs(report.c_str(), settings_.out);
      return kExitDone;
    }
    const std::string& path = line_.operands[0];
    std::string error;
    if (!WriteReport(path, report, error))
      return Refuse("The report could not be written to " + Shown(path) + " (" + error + ").");
    return kExitDone;
  }

  // The nodes (not with the emulated library), then whether the library answers.
  int Check() {
    // One finding that is not ok is enough to make `fine` false for good, yet the rest are still
    // printed, so a single run shows every problem with the nodes. A missing library overrides
    // this with code 3; one without a drive count is a finding like the others and gives 1.
    bool fine = true;
    auto say = [&](const Finding& finding) {
      std::fprintf(settings_.out, "%s\n", FindingLine(finding).c_str());
      fine = fine && finding.ok;
    };
    if (line_.backend.simulate)
      say({true, "the emulated library needs no SCSI-generic nodes"});
    else if (!line_.backend.iscsiUrl.empty())
      say({true, "over iSCSI no SCSI-generic nodes are needed"});
    else
      for (const Finding& finding : CheckNodes(RealCheckSystem(VINTREL_UDEV_RULE))) say(finding);
    scsi::Bytes inquiry;
    const library::IdentifyResult found = library::IdentifyLibrary(*aspi_, inquiry);
    if (found == library::IdentifyResult::kNotFound) {
      say({false, "no library answers on any bus: see the lines above"});
      return kExitNoLibrary;
    }
    const LibraryIdentityRecord& id = LibraryIdentity;
    say({found == library::IdentifyResult::kFound,
         "the library answers at " + std::to_string(id.hostAdapter) + ":" +
             std::to_string(id.scsiId) + ": " + id.vendorIdentification + " " +
             id.productIdentification +
             (found == library::IdentifyResult::kFound
                  ? ", " + std::to_string(Drives()) + (Drives() == 1 ? " drive" : " drives")
                  : ", but names no drive count: this program cannot run it")});
    return fine ? kExitDone : kExitFailed;
  }

  // Valid only after IdentifyLibrary has filled LibraryIdentity. Drives are numbered from 1, so
  // this count is also the highest drive number.
  int Drives() const {
    return inventory::PanelCount(LibraryIdentity.driveCount);
  }

  // --- the disks

  void KnowDisks() {
    // disks_.catalog is set only together with a valid disks_.library, so a non-null pointer means
    // both can be used. A catalogue that fails here costs a line on standard error and no more:
    // load or status go on, and only catalog and find turn it into a failure through
    // NeedCatalogue.
    disks_.catalog = nullptr;
    if (catalog_) {
      std::string error;
      if (const auto library = catalog_->Library(library::LibraryKeyFor(line_.backend), error)) {
        disks_.catalog = catalog_;
        disks_.library = *library;
      } else {
        std::fprintf(stderr, "vintrelctl: %s: %s\n", Shown(catalog_->Location()).c_str(),
                     error.c_str());
      }
    }
  }

  bool NeedCatalogue() {
    if (disks_.catalog) return true;
    console_.Fail("There is no catalogue to read (see the line above).");
    return false;
  }

  int Catalogue() {
    if (!NeedCatalogue()) return kExitFailed;
    std::string error;
    const auto cells = catalog_->Cells(disks_.library, error);
    if (!cells) return Refuse("The catalogue could not be read: " + error);
    const std::string text =
        line_.Has("json")
            ? JsonCatalogue(library::LibraryKeyFor(line_.backend), catalog_->Location(), *cells)
            : PlainCatalogue(*cells, line_.numbering);
    std::fputs(text.c_str(), settings_.out);
    return kExitDone;
  }

  int Find() {
    if (!NeedCatalogue()) return kExitFailed;
    constexpr int kMaxHits = 1000;
    std::string error;
    const auto hits = catalog_->Find(line_.operands[0], kMaxHits, error);
    if (!hits) return Refuse("The catalogue could not be searched: " + error);
    std::fputs((line_.Has("json") ? JsonHits(*hits, disks_.library)
                                  : PlainHits(*hits, disks_.library, line_.numbering))
                   .c_str(),
               settings_.out);
    // As with grep, no hit gives exit code 1. With --json an empty result is still a complete
    // answer for the reading program, so the code is 0.
    return hits->empty() && !line_.Has("json") ? kExitFailed : kExitDone;
  }

  // Ctrl+C (or SIGTERM, SIGHUP) finishes the disks in the drives and sends them home.
  int Scan(operations::AppContext& ctx) {
    std::string error;
    ScanRequest request;
    request.files = line_.Has("files");
    if (line_.operands.empty()) {
      for (int cell = inventory::kFirstDiskCell; cell <= inventory::kLastDiskCell; ++cell)
        request.cells.push_back(cell);
    } else {
      // The result is used without a test: this relies on ParseCommandLine having refused operands
      // of the wrong form. They are converted to the program's own cells here, and
      // request.numbering is for the output.
      request.cells = *ImageCells(line_.operands, error, line_.numbering);
    }
    request.out = settings_.out;
    request.numbering = line_.numbering;
    std::atomic<bool> stop{false};
    request.stop = &stop;
    // The guard gets the address of a local variable, so it is taken back with nullptr before this
    // method returns; otherwise a later signal would write to a dead object.
    guard_.StopOnSignal(&stop);
    const int code = ScanDisks(ctx, guard_.Factory(), request);
    guard_.StopOnSignal(nullptr);
    // A signal decides the code even if the scan ended well, by the shell's convention: SIGINT (2)
    // gives 130, SIGTERM (15) gives 143.
    return guard_.StopSignal() ? 128 + guard_.StopSignal() : code == 0 ? kExitDone : kExitFailed;
  }

  // --- commands that only read, or only unlock

  int Status() {
    std::string errorText;
    // --init makes the library take its inventory anew before the status is read. The text is
    // printed in one go after both steps succeeded, so a failure never leaves half a status on the
    // output.
    if (line_.Has("init") && !scsi::jbInitElementStatus(LibraryIdentity.hostAdapter,
                                                        LibraryIdentity.scsiId, *aspi_, errorText))
      return Refuse(std::string(library::kInitialiseFailedText) + kCrLf + errorText);
    LibraryStatus status;
    if (!ReadLibraryStatus(*aspi_, status, errorText)) return Refuse(errorText);
    const std::string text = line_.Has("json")  ? JsonStatus(status)
                             : line_.Has("mtx") ? MtxStatus(status)
                                                : PlainStatus(status, line_.numbering);
    std::fputs(text.c_str(), settings_.out);
    return kExitDone;
  }

  int Info() {
    const std::vector<std::string>& ops = line_.operands;
    struct Page {
      std::string title;
      hwinfo::Lines lines;
    };
    std::vector<Page> pages;
    // Without operands every page is shown, with a title and indented lines; a single page is
    // printed bare, which is easier for scripts to read.
    const bool all = ops.empty();
    if (all || ops[0] == "accessor")
      pages.push_back({"Accessor", hwinfo::AccessorPage(*aspi_, LibraryIdentity, line_.numbering)});
    // ops[0] is compared before DriveOperand(1) is read, so the second operand is touched only
    // where "drive" requires one. A drive beyond the count matches no turn of the loop: with one
    // drive, "drive 2" leaves `pages` empty and is refused below.
    for (int d = 1; d <= Drives(); ++d) {
      if (all || (ops[0] == "drive" && line_.DriveOperand(1) == d))
        pages.push_back(
            {line_.numbering.Drive(d, "Drive"), hwinfo::DrivePage(*aspi_, LibraryIdentity, d)});
    }
    if (!all && ops[0] == "drive" && pages.empty()) return Refuse(kOneDriveText);
    if (all || ops[0] == "bus")
      pages.push_back({"SCSI Bus", hwinfo::BusPage(*aspi_, LibraryIdentity, ",")});
    bool failed = false;
    for (std::size_t p = 0; p < pages.size(); ++p) {
      if (all) std::fprintf(settings_.out, "%s%s:\n", p ? "\n" : "", pages[p].title.c_str());
      for (const std::string& text : pages[p].lines) {
        std::fprintf(settings_.out, "%s%s\n", all ? "  " : "", text.c_str());
        // The pages carry their errors as ordinary lines, so a failure is found by comparing
        // texts. Printing goes on after one, and what could be read is still shown along with exit
        // code 1.
        failed = failed || text == hwinfo::kInquiryErrorLine ||
                 text == hwinfo::kModeSenseErrorLine || text == hwinfo::kElementStatusErrorLine;
      }
    }
    return failed ? kExitFailed : kExitDone;
  }

  int Unlock() {
    // Sends the allow command (the final 0) without the tray guard, so nothing here would keep it
    // from undoing the lock another program relies on; that is why the other holders are asked
    // first.
    if (lock_) {
      const std::vector<lock::Holder> others = lock_->OtherTrayHolders();
      if (!others.empty())
        return Refuse("The tray is kept locked by " + others.front().Name() +
                      "; it stays locked until that program lets it go.");
    }
    std::string errorText;
    if (!scsi::jbPreventAllow(LibraryIdentity.hostAdapter, LibraryIdentity.scsiId, *aspi_,
                              errorText, 0))
      return Refuse("SCSI error - " + std::string(kCrLf) + errorText);
    return kExitDone;
  }

  // --- commands that move

  // The cell list and the drive panels as the window shows them after an inventory read.
  bool ReadModel() {
    // The list is cleared before the read, so old rows cannot survive next to new ones. A failed
    // read leaves the list empty and the drive panels as they were; the rows are added before the
    // panels are brought in line.
    model_.List1.Clear();
    const inventory::InventoryRead read = inventory::ReadInventory(*aspi_);
    if (read.failed != inventory::InventoryRead::kNone) return false;
    inventory::AddRows(model_.List1, read.rows);
    inventory::FollowDrives(model_, read.driveStatus, "EMPTY");
    return true;
  }

  // Tests the upper bound only, and the text fits because the command line knows drives 1 and 2:
  // the one number that can be too high is 2 in a library with one drive.
  bool DriveExists(int drive) {
    if (drive <= Drives()) return true;
    console_.Fail(kOneDriveText);
    return false;
  }

  int Moving() {
    if (!ReadModel()) return kExitFailed;
    // What the library reports from here on is news: it changed under the command.
    watch_.Arm(true);
    // The context refers to the session's own members, so what a workflow changes in the model or
    // records in the console is seen here afterwards. It must not outlive this call.
    operations::AppContext ctx{*aspi_,
                               model_,
                               console_,
                               &volumes_,
                               &disks_,
                               line_.numbering,
                               "vintrelctl status asks the library again."};
    const std::string& c = line_.command;
    const std::vector<std::string>& ops = line_.operands;
    if (c == "load") return Load(ctx, line_.CellOperand(0), line_.DriveOperand(1));
    if (c == "unload") return Unload(ctx, line_.DriveOperand(0));
    if (c == "export") return Export(ctx, line_.CellOperand(0));
    if (c == "import") return Import(ctx, line_.CellOperand(0));
    if (c == "eject-tray") return EjectTray(ctx, ops.empty() ? "all" : ops[0]);
    // -1 stands for no cell, as 0 is a real one; LoadTray then reloads the tray and moves no disk.
    if (c == "load-tray") return LoadTray(ctx, ops.empty() ? -1 : line_.CellOperand(0));
    if (c == "clean") return Clean(ctx, line_.DriveOperand(0));
    if (c == "scan") return Scan(ctx);
#ifdef VINTREL_HAVE_READOUT
    if (c == "image") return Image(ctx);
#endif
    return kExitBadCommandLine;
  }

  // Why the disk of `cell` cannot leave it; empty when it can.
  std::string NoDiskAtHome(int cell) const {
    // The order matters: item data above 0 means a disk at home and settles it, and a row is
    // looked at only once it is known to be reported. The fourth character of an in-drive row is
    // the drive in the program's own numbers, so Drive() still has to translate it: "2" is shown
    // as drive 1 with --mtx-numbers.
    const inventory::CellList& list = model_.List1;
    if (list.ItemData(cell) > 0) return {};
    if (!list.Reported(cell)) return operations::detail::NotReportedText(cell, line_.numbering);
    if (inventory::KindOfRow(list.Text(cell)) == inventory::RowKind::kInDrive)
      return "The disk of " + Cell(cell) + " is in " +
             Drive(std::stoi(list.Text(cell).substr(3, 1))) + ".";
    if (list.ItemData(cell) == inventory::kItemNotAvailable)
      return Capitalised(Cell(cell)) + " is not available.";
    return Capitalised(Cell(cell)) + " is empty.";
  }

  // Why a disk cannot be imported to `cell` (not the slot); empty when it can.
  std::string NotAnImportCell(int cell) const {
    // Cell 0 is ruled out because it belongs to the cleaning cartridge. A cell whose disk is in a
    // drive is ruled out too, although it has no disk in it now, because that disk still has to
    // come back to it.
    const inventory::CellList& list = model_.List1;
    if (!list.Reported(cell)) return operations::detail::NotReportedText(cell, line_.numbering);
    if (cell != 0 && list.ItemData(cell) == inventory::kItemEmpty &&
        inventory::KindOfRow(list.Text(cell)) != inventory::RowKind::kInDrive)
      return {};
    return "A disk is imported to an empty " + line_.numbering.DiskCells() + "; " + Cell(cell) +
           " is not one.";
  }

  int Load(operations::AppContext& ctx, int cell, int drive) {
    if (!DriveExists(drive)) return kExitFailed;
    if (const std::string held = HeldBy(drive); !held.empty()) return Refuse(held);
    if (cell == 0)
      return Refuse(Capitalised(Cell(0)) + " holds the cleaning cartridge: use 'clean DRIVE'.");
    if (const std::string why = NoDiskAtHome(cell); !why.empty()) return Refuse(why);
    // An occupied drive is refused unless --swap was given. The home is an element address, so
    // ELEMENT_OFFSET is taken off to get the cell; a disk without a known home has no such address
    // and gets the other text.
    const inventory::DrivePanel& panel = model_.Drive(drive);
    if (!panel.IsEmpty() && !line_.Has("swap"))
      return Refuse(Capitalised(Drive(drive)) +
                    (panel.HasKnownHome()
                         ? " is already occupied by " + Disk(panel.HomeElement() - ELEMENT_OFFSET) +
                               "; --swap returns it to its cell first."
                         : " holds a disk of no known cell; --swap moves it to the first free "
                           "cell first."));
    console_.set_answer(kAnswerOk);  // the question before a swap
    // DropOnDrive is told only the drive; the disk to load is the selected row of the list, so the
    // selection has to be set before the call. Export and Import pass their cell in the same way.
    model_.List1.SetListIndex(cell);
    operations::DropOnDrive(ctx, drive);
    return Outcome();
  }

  int Unload(operations::AppContext& ctx, int drive) {
    if (!DriveExists(drive)) return kExitFailed;
    if (const std::string held = HeldBy(drive); !held.empty()) return Refuse(held);
    if (model_.Drive(drive).IsEmpty()) return Refuse(Capitalised(Drive(drive)) + " is empty.");
    // SendDiskHome takes no drive either: it reads the one set here, as if the drive's popup menu
    // had been opened in the window.
    model_.PopupDrive = static_cast<int16_t>(drive);
    operations::SendDiskHome(ctx);
    return Outcome();
  }

  int Export(operations::AppContext& ctx, int cell) {
    if (cell == kImpxCell) return Refuse("The disk is already in the import/export slot.");
    if (const std::string why = NoDiskAtHome(cell); !why.empty()) return Refuse(why);
    model_.List1.SetListIndex(cell);
    // The hint is printed and the exception passed on, so that Locked ends the command as done;
    // swallowing it here would let Outcome judge a workflow that was left half-way.
    try {
      operations::ExportDisk(ctx);
    } catch (const TrayLeftOut&) {
      Say("The slot stays out; 'vintrelctl load-tray' reloads the tray.");
      throw;
    }
    return Outcome();
  }

  int Import(operations::AppContext& ctx, int cell) {
    // The slot itself is a valid target and skips the test, which would refuse it; the disk then
    // stays in the slot.
    if (cell != kImpxCell)
      if (const std::string why = NotAnImportCell(cell); !why.empty()) return Refuse(why);
    model_.List1.SetListIndex(cell);
    try {
      operations::ImportDisk(ctx);
    } catch (const TrayLeftOut&) {
      // The suggested command must work as typed, so it repeats --mtx-numbers when this command
      // line used it and gives the cell in the same numbering: cell 5 becomes "--mtx-numbers
      // load-tray 6".
      Say("The slot stays out; 'vintrelctl " +
          std::string(line_.numbering.mtx ? "--mtx-numbers " : "") + "load-tray " +
          std::to_string(line_.numbering.CellNumber(cell)) +
          "' reloads the tray and moves the disk to " + Cell(cell) + ".");
      throw;
    }
    return Outcome();
  }

  int EjectTray(operations::AppContext& ctx, const std::string& which) {
    try {
      if (which == "1")
        operations::MenuEject1(ctx);
      else if (which == "2")
        operations::MenuEject2(ctx);
      else
        operations::MenuEjectAll(ctx);
    } catch (const TrayLeftOut&) {
      Say("The tray stays out; 'vintrelctl load-tray' reloads it.");
      throw;
    }
    return Outcome();
  }

  // A tray left out by a command that did not wait: the Disk menu's Load Tray, and with a cell,
  // the move that ends an import.
  int LoadTray(operations::AppContext& ctx, int cell) {
    // The tray goes in first, because only then can the list tell what lies in the slot. The
    // target is checked after that as well, so a refusal here leaves the tray loaded and the disk
    // in the slot.
    operations::LoadTray(ctx);
    if (cell < 0 || console_.failed() || console_.ended()) return Outcome();
    const inventory::CellList& list = model_.List1;
    if (!list.HasRow(kImpxCell) || list.ItemData(kImpxCell) <= 0)
      return Refuse("The import/export slot holds no disk.");
    if (cell == kImpxCell) return kExitDone;
    if (const std::string why = NotAnImportCell(cell); !why.empty()) return Refuse(why);
    std::string errorText;
    // The move command takes element addresses, so ELEMENT_OFFSET is added to the cell, the
    // reverse of what Load does with a disk's home.
    if (!scsi::jbMoveMedium(LibraryIdentity.hostAdapter, LibraryIdentity.scsiId, *aspi_, errorText,
                            inventory::IMPX_ELEMENT, static_cast<int16_t>(cell + ELEMENT_OFFSET)))
      return Refuse(resources::LoadResString(resources::kStringMoveMediumFailed) +
                    std::string(kCrLf) + errorText);
    return kExitDone;
  }

  int Clean(operations::AppContext& ctx, int drive) {
    if (!DriveExists(drive)) return kExitFailed;
    if (const std::string held = HeldBy(drive); !held.empty()) return Refuse(held);
    operations::CleanDrive(ctx, drive);
    return Outcome();
  }

#ifdef VINTREL_HAVE_READOUT
  // Ctrl+C (or SIGTERM, SIGHUP) ends it once every disk is home: 128 + the signal.
  // The library's lock only for each of its steps: others may use the library in between,
  // except the drives it holds.
  int Image(operations::AppContext& ctx) {
    std::atomic<bool> stop{false};
    guard_.StopOnSignal(&stop);
    // Gives up the lock Run took, so that RunImage can take it for single steps through the
    // pointer it gets. The tray claim stays, so others still see the tray as held.
    if (lock_) lock_->Release(watch_.TakeChanged());
    const int code = RunImage(ctx, line_, settings_, stop, lock_.get());
    // Taken again before returning, since Locked still has to release the tray and Run then
    // releases this lock. The callback always answers true, so this waits as long as needed:
    // --wait does not apply, as the clean-up must not be skipped.
    if (lock_) lock_->Take(Doing(line_), [](const auto&, auto) { return true; });
    guard_.StopOnSignal(nullptr);
    return guard_.StopSignal() ? 128 + guard_.StopSignal() : code;
  }
#endif

  // The order of these members matters: they are initialised from top to bottom. guard_ is built
  // from watch_ and volumes_ from the address of mounter_, so those come first. Destruction runs
  // the other way, so the tray claim goes before the lock, and the lock before the pass-through.
  const CommandLine& line_;
  catalog::Catalog* catalog_;
  operations::DiskKnowledge disks_;
  library::LibraryWatch watch_;
  TrayGuard guard_;
  Console console_;
  ConsoleSettings settings_;
  std::unique_ptr<scsi::PassThrough> aspi_;
  MainModel model_;
  UdisksctlMounter mounter_;
  volumes::VolumeAccess volumes_;
  LockOpener openLock_;
  std::unique_ptr<lock::LibraryLock> lock_;
  std::unique_ptr<lock::Claim> trayClaim_;
  bool changedUnderUs_ = false;
};

}  // namespace

int RunCommand(const CommandLine& line, const scsi::PassThroughFactory& factory,
               const volumes::DriveDevices& driveDevices, const volumes::VolumeSystem& system,
               ConsoleSettings settings, bool handleSignals, LockOpener openLock,
               catalog::Catalog* catalog) {
  // The identity is global, so a second command run in the same process would otherwise start with
  // the library found by the one before.
  ResetLibraryIdentity();
  // --no-wait can only switch waiting off, so a caller who passed waitAtTray as false keeps it
  // that way. unmountMounted, in contrast, is always overwritten by the command line.
  if (line.Has("no-wait")) settings.waitAtTray = false;
  settings.unmountMounted = line.Has("unmount");
  Session session(line, factory, driveDevices, system, settings, handleSignals, std::move(openLock),
                  catalog);
  return session.Run();
}

namespace {

// catalog-copy: no library is reached. A catalogue that cannot serve, or a copy that fails
// part-way (what was copied stays: a second run goes on), ends with 1.
int CopyCatalogue(const CommandLine& line) {
  const std::string from = line.Value("from"), to = line.Value("to");
  if (from.empty() || to.empty()) {
    std::fprintf(stderr, "vintrelctl: 'catalog-copy' needs --from and --to\n");
    return kExitBadCommandLine;
  }
  std::string problem;
  auto source = catalog::OpenCatalog(from, problem);
  if (!source) {
    std::fprintf(stderr, "vintrelctl: %s\n", problem.c_str());
    return kExitFailed;
  }
  auto target = catalog::OpenCatalog(to, problem);
  if (!target) {
    std::fprintf(stderr, "vintrelctl: %s\n", problem.c_str());
    return kExitFailed;
  }
  // Compares where the opened catalogues are, not the two arguments, which may be spelled
  // differently and still lead to the same place.
  if (source->Location() == target->Location()) {
    std::fprintf(stderr, "vintrelctl: --from and --to name the same catalogue\n");
    return kExitBadCommandLine;
  }
  catalog::CopyCounts counts;
  std::string error;
  const bool copied = catalog::CopyCatalog(*source, *target, counts, error);
  // Printed before the result is looked at, so that a copy which stopped part-way also tells how
  // much it had done.
  std::printf("%d libraries, %d disks, %d sightings added, %d files indexes copied\n",
              counts.libraries, counts.disks, counts.sightingsAdded, counts.indexesCopied);
  if (copied) return kExitDone;
  std::fprintf(stderr, "vintrelctl: the copy stopped: %s\n", error.c_str());
  return kExitFailed;
}

}  // namespace

int RunVintrelctl(const std::vector<std::string>& args, const volumes::VolumeSystem& system) {
  SetProgramName("vintrelctl");
  std::string error;
  const auto line = ParseCommandLine(args, error);
  if (!line) {
    std::fprintf(stderr, "vintrelctl: %s\nTry 'vintrelctl --help' for the commands.\n",
                 error.c_str());
    return kExitBadCommandLine;
  }
  // Help is tested before version, and both before any backend is made, so they work without a
  // library and with backend options that could not be used.
  if (line->help) {
    std::fputs((line->command.empty() ? UsageText(line->numbering)
                                      : CommandUsage(line->command, line->numbering))
                   .c_str(),
               stdout);
    return kExitDone;
  }
  if (line->backend.version) {
    std::fputs(VersionText().c_str(), stdout);
    return kExitDone;
  }
  if (line->command == "catalog-copy") return CopyCatalogue(*line);
  library::Options options = line->backend;
  // The report's destination is passed on with the backend options, which is why a copy is
  // changed: the parsed line itself is const.
  if (line->command == "report" && !line->operands.empty()) options.reportPath = line->operands[0];
  const library::Backend backend = library::MakeBackend(options, error);
  // An empty factory means there is no backend. `failed` separates options that were right but
  // could not be carried out (1) from options that make no sense (2).
  if (!backend.factory) {
    std::fprintf(stderr, "vintrelctl: %s\n", error.c_str());
    return backend.failed ? kExitFailed : kExitBadCommandLine;
  }
  // The opener captures its own copy of the options, so it does not depend on a local of this
  // function once it is moved into the session.
  const library::Options lockOptions = options;
  LockOpener openLock = [lockOptions](scsi::PassThrough&, std::string& lockError) {
    return library::OpenLibraryLock(lockOptions, "vintrelctl", lockError);
  };
  // A catalogue that cannot serve is named once; the commands go on without one.
  std::string problem;
  // Owned here and lent to RunCommand as a plain pointer, so it outlives the session that uses it.
  // A null result without a text is not reported.
  const std::unique_ptr<catalog::Catalog> catalog = library::OpenCatalogFor(options, problem);
  if (!catalog && !problem.empty())
    std::fprintf(stderr, "vintrelctl: %s; going on without a catalogue\n", problem.c_str());
  // An unsaved state turns only a success into 1; any other code is kept, because it already tells
  // of an earlier and more exact reason.
  const int code = RunCommand(*line, backend.factory, backend.driveDevices, system,
                              ConsoleSettings{}, true, std::move(openLock), catalog.get());
  // The state file was named when its write failed; what the library did is not kept.
  return code == kExitDone && !backend.unsavedState().empty() ? kExitFailed : code;
}

}  // namespace vintrel::ctl
