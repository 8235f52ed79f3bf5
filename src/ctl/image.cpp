/*
 * Turns the `image` command line into a read-out and reports it on the console. RunImage builds
 * the options, narrows the cells for "all" and passes a Lines object to readout::ReadOut, whose
 * callbacks print the disks' lines and redraw a progress line on a terminal. The summary that
 * comes back gives the closing lines and the exit code. ImageRefusal goes through the same
 * OptionsOf, so the check before the start and the run itself use the same folder and identifier.
 */
#include "ctl/image.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "common/identity.h"
#include "inventory/model.h"
#include "readout/bag.h"
#include "readout/readout.h"

namespace vintrel::ctl {
namespace {

using readout::DiskOutcome;
using readout::DiskResult;
using readout::Size;

readout::ReadoutOptions OptionsOf(const CommandLine& line) {
  readout::ReadoutOptions options;
  std::string error;
  // Operands that ImageCells cannot read give an empty list here, and the error text goes no
  // further.
  options.cells = ImageCells(line.operands, error, line.numbering).value_or(std::vector<int>{});
  // Trailing slashes are dropped next, so "/bags/a//" becomes "/bags/a", while a lone "/" stays.
  options.folder = line.Value("to");
  while (options.folder.size() > 1 && options.folder.back() == '/') options.folder.pop_back();
  // std::stoi throws on text that does not start with a number, so the value has to be numeric by
  // now.
  options.retries = std::stoi(line.Value("retries", "3"));
  options.direct = !line.Has("no-direct");
  options.identifier = BagIdentifier(line);
  return options;
}

// Writes position+size for the first eight stretches: {0, 512} and {4096, 1024} give "0+512,
// 4096+1024". A ninth adds only ", ...".
std::string Stretches(const std::vector<readout::Extent>& extents) {
  std::string text;
  for (std::size_t i = 0; i < extents.size() && i < 8; ++i) {
    // Two 20-digit numbers, the plus, the separator and the terminator take 44 bytes, so nothing
    // is cut off.
    char part[64];
    std::snprintf(part, sizeof part, "%s%llu+%llu", i ? ", " : "",
                  static_cast<unsigned long long>(extents[i].position),
                  static_cast<unsigned long long>(extents[i].size));
    text += part;
  }
  if (extents.size() > 8) text += ", ...";
  return text;
}

// While shown_ is true an unfinished progress line stands on the terminal; Say clears it first, so
// that a disk's line never runs on from it.
class Lines : public readout::ReadoutObserver {
 public:
  Lines(std::FILE* out, const std::string& folder, const std::string& identifier,
        const inventory::Numbering& numbering)
      : out_(out),
        folder_(folder),
        identifier_(identifier),
        numbering_(numbering),
        terminal_(isatty(fileno(out)) != 0) {}

  void DiskStarted(int cell, int drive) override {
    Say(numbering_.Label(cell) + "  into " + numbering_.Drive(drive));
  }

  void DiskProbed(int cell, const std::string& identity) override {
    Say(numbering_.Label(cell) + "  " + ConsoleText(identity));
  }

  void DiskEnded(const DiskOutcome& o) override {
    const std::string cell = numbering_.Label(o.cell);
    switch (o.result) {
      case DiskResult::kWhole:
        Say(cell + "  read whole, " + Size(o.size) + ", SHA-256 " + o.sha256);
        break;
      case DiskResult::kNotReadable: {
        std::string where;
        // The positions come from the bag's record of the cell; if the bag does not open or has no
        // record, the line gives the byte count alone.
        if (const auto record = ReadRecord(o.cell)) where = " at " + Stretches(record->notRead);
        Say(cell + "  read, " + Size(o.bytesNotRead) + " not readable" + where + ", SHA-256 " +
            o.sha256);
        break;
      }
      case DiskResult::kPassedOver:
        Say(cell + "  finished before, its image still matches");
        break;
      case DiskResult::kFailed:
        Say(cell + "  failed: " + ConsoleText(o.reason));
        break;
      case DiskResult::kNotDone:
        Say(cell + "  not finished: " + ConsoleText(o.reason));
        break;
    }
  }

  void DiskStays(int cell, int, const std::string& why) override {
    Say(numbering_.Label(cell) + "  " + ConsoleText(why));
  }

  void Progressed(const readout::Progress& p) override {
    if (!terminal_) return;
    std::string line;
    for (int d = 1; d <= inventory::kMaxDrives; ++d) {
      const readout::DriveActivity& a = p.drives[static_cast<std::size_t>(d)];
      if (a.cell == 0) continue;
      if (!line.empty()) line += " | ";
      line += numbering_.Label(a.cell) + " " + a.phase;
      if (a.phase == "imaging" || a.phase == "checksumming") {
        // A total of 0 leaves out "of ...", a rate of 0 the speed, and a negative secondsLeft the
        // time left.
        line += " " + Size(a.done) + (a.total ? " of " + Size(a.total) : "");
        if (a.rate > 0) line += ", " + Size(static_cast<uint64_t>(a.rate)) + "/s";
        if (a.secondsLeft >= 0) line += ", " + readout::Duration(a.secondsLeft) + " left";
      }
    }
    if (!line.empty()) line += " | ";
    line +=
        "all: " + std::to_string(p.disksDone) + " of " + std::to_string(p.disksTotal) + " disks";
    if (p.secondsLeft >= 0) line += ", " + readout::Duration(p.secondsLeft) + " left";
    // The carriage return goes back to the line's start and ESC [K erases what a longer earlier
    // line left behind; with no newline the next redraw overwrites this one.
    std::fprintf(out_, "\r%s\033[K", line.c_str());
    std::fflush(out_);
    shown_ = true;
  }

  // Writes nothing unless a progress line is showing, which keeps control sequences out of
  // redirected output.
  void Clear() {
    if (!shown_) return;
    std::fputs("\r\033[K", out_);
    shown_ = false;
  }

 private:
  std::optional<readout::DiskRecord> ReadRecord(int cell) {
    std::string error;
    const auto bag = readout::Bag::Open(folder_, identifier_, error);
    return bag ? bag->Record(cell) : std::nullopt;
  }

  void Say(const std::string& text) {
    Clear();
    std::fprintf(out_, "%s\n", text.c_str());
    std::fflush(out_);
  }

  std::FILE* out_;
  std::string folder_;
  std::string identifier_;
  inventory::Numbering numbering_;
  bool terminal_;
  bool shown_ = false;
};

}  // namespace

std::string BagIdentifier(const CommandLine& line) {
  return readout::BagIdentifier(line.backend);
}

std::string ImageRefusal(const CommandLine& line) {
  return readout::RefusalBeforeStart(OptionsOf(line));
}

int RunImage(operations::AppContext& ctx, const CommandLine& line, const ConsoleSettings& settings,
             const std::atomic<bool>& stop, lock::LibraryLock* lock) {
  readout::ReadoutOptions options = OptionsOf(line);
  options.lock = lock;
  // "all" is every cell that holds a disk; a cell named on its own is read or says why not.
  if (std::find(line.operands.begin(), line.operands.end(), "all") != line.operands.end()) {
    options.unknownHome = true;
    const inventory::CellList& list = ctx.model.List1;
    // Drops cells without a row and cells whose item data is 0 or less, except where the row says
    // the disk is in a drive: that disk still belongs to the cell.
    std::erase_if(options.cells, [&](int cell) {
      return !list.HasRow(cell) ||
             (list.ItemData(cell) <= 0 &&
              inventory::KindOfRow(list.Text(cell)) != inventory::RowKind::kInDrive);
    });
  }
  Lines lines(settings.out, options.folder, options.identifier, line.numbering);
  const readout::ReadoutSummary summary = readout::ReadOut(ctx, options, lines, stop);
  lines.Clear();
  if (!summary.stopped.empty())
    std::fprintf(settings.err, "%s\n", ConsoleText(summary.stopped).c_str());
  std::fprintf(settings.out, "%s\n", readout::SummaryText(summary).c_str());
  bool whole = summary.stopped.empty() && !summary.cancelled;
  std::string listed;
  for (const DiskOutcome& o : summary.disks) {
    // A disk passed over is fine only if its earlier image lacks no bytes: with 512 not read it is
    // listed below and the command fails.
    const bool fine = o.result == DiskResult::kWhole ||
                      (o.result == DiskResult::kPassedOver && o.bytesNotRead == 0);
    if (fine) continue;
    whole = false;
    listed += (listed.empty() ? "" : " ") + line.numbering.Label(o.cell);
  }
  if (!listed.empty()) std::fprintf(settings.err, "Disks not read whole: %s\n", listed.c_str());
  // Completeness is only reported here; the exit code rests on how this run ended and on its
  // disks' outcomes.
  std::fprintf(settings.out, "%s %s\n",
               summary.complete ? "The bag is complete:" : "The bag is not complete yet:",
               options.folder.c_str());
  std::fflush(settings.out);
  return whole ? kExitDone : kExitFailed;
}

}  // namespace vintrel::ctl
