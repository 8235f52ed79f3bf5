// Every workflow on the emulated library with one fault, or two, at its commands: a command that
// fails before the library acts, one whose reply is lost after it acted, one the library refuses
// with sense data of several kinds, one lost to the transport. After each run the rows and panels
// must say where the library holds every cartridge and where each came from; then the close runs,
// and every disk must be home or named in its box, the tray released or named. The same for
// vintrelctl, one command a run on the library the earlier commands left. Among the starting
// states is a library whose report leaves cells out, one holding a drive's home; vintrelctl runs
// in mtx's numbers too, where a disk is named by its storage element.
//
// The default run takes a representative part of the matrix; VINTREL_FULL_SWEEP=1 (the ctest label
// "sweep") runs all of it. A run that disagrees prints its reproduction as profile lines.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/identity.h"
#include "common/screen.h"
#include "ctl/command_line.h"
#include "ctl/commands.h"
#include "emulator/library.h"
#include "inventory/cells.h"
#include "inventory/model.h"
#include "inventory/numbering.h"
#include "mainwindow/rules.h"
#include "mainwindow/startup.h"
#include "operations/workflows.h"
#include "scsi/trace.h"
#include "support/captured_stream.h"
#include "support/screen_script.h"
#include "support/scripted_windows.h"
#include "support/short_report.h"
#include "support/temp_dir.h"

namespace vintrel::testing {
namespace {

using emulator::CellElement;
using operations::AppContext;

bool FullSweep() {
  const char* full = std::getenv("VINTREL_FULL_SWEEP");
  return full && std::string(full) == "1";
}

// --- The dimensions -----------------------------------------------------------------------------

struct Preload {
  const char* name;
  std::string profile;
  bool dropFirst;  // the disk of cell 5 is dropped on drive 1 before the workflow
  int reported = inventory::kCellCount;  // the storage report's cells, from cell 0
};
const std::vector<Preload>& Preloads() {
  static const std::vector<Preload> table = {
      {"nothing loaded", "", false},
      {"drive 1 loaded at power-on", "drive1.disk = 15\n", false},
      {"drive 2 loaded at power-on", "drive2.disk = 15\n", false},
      {"both loaded at power-on", "drive1.disk = 14\ndrive2.disk = 15\n", false},
      {"drive 1 loaded by a drop", "", true},
      {"a disk of unknown origin in drive 1", "drive1.disk = unknown\n", false},
      {"drive 1 loaded from a cell the report leaves out", "drive1.disk = 33\n", false, 32},
  };
  return table;
}

// How a fault answers, in the profile's words.
const std::vector<std::string>& Answers() {
  static const std::vector<std::string> table = {
      "timeout",
      "timeout after",
      "check 04/15/01",
      "check 06/29/00",
      "check 02/04/01",
      "check 72 05 24 00 00 00 00 00",  // descriptor format
      "check 70 00 05",                 // too short to name a key
      "error 1008",                     // the transport failed
      "error 1008 after",
  };
  return table;
}
// The part of the matrix the default run takes: every answer with nothing loaded; the first three
// answers with a disk in drive 2, with one of unknown origin in drive 1 and with one from a cell
// the report leaves out.
bool InDefaultRun(std::size_t preload, std::size_t answer) {
  return preload == 0 || ((preload == 2 || preload == 5 || preload == 6) && answer < 3);
}

struct Workflow {
  const char* name;
  std::string profile;  // further profile lines
  std::function<void(AppContext&)> run;
  bool startUp = false;  // the faults fall into the start-up itself
};

void Select(AppContext& ctx, int row) {
  ctx.model.List1.SetListIndex(row);
}

const std::vector<Workflow>& Workflows() {
  using namespace operations;
  static const std::vector<Workflow> table = {
      {"start-up", "", [](AppContext&) {}, true},
      {"drop on an empty drive", "",
       [](AppContext& c) {
         Select(c, 7);
         DropOnDrive(c, 2);
       }},
      {"drop on an occupied drive", "",
       [](AppContext& c) {
         Select(c, 7);
         DropOnDrive(c, 1);
       }},
      {"send disk home", "",
       [](AppContext& c) {
         c.model.PopupDrive = 1;
         SendDiskHome(c);
       }},
      {"eject button", "", [](AppContext& c) { ToolbarButtonClick(c, "eject1"); }},
      {"export, taken", "",
       [](AppContext& c) {
         Select(c, 10);
         ExportDisk(c);
       }},
      {"export, left in the slot", "operator.take-exported = no\n",
       [](AppContext& c) {
         Select(c, 10);
         ExportDisk(c);
       }},
      {"import", "",
       [](AppContext& c) {
         Select(c, 21);
         ImportDisk(c);
       }},
      {"import, nothing inserted", "operator.insert = no\n",
       [](AppContext& c) {
         Select(c, 21);
         ImportDisk(c);
       }},
      {"eject tray", "", [](AppContext& c) { MenuEjectAll(c); }},
      {"eject 1 magazine", "", [](AppContext& c) { MenuEject1(c); }},
      {"eject 2 magazines", "", [](AppContext& c) { MenuEject2(c); }},
      {"cleaning", "", [](AppContext& c) { ToolbarButtonClick(c, "clean2"); }},
      {"load tray", "", [](AppContext& c) { LoadTray(c); }},
      {"read inventory", "", [](AppContext& c) { MenuReadInventory(c); }},
      {"return slot disk", "disks = 1-9, 11-13, 16-20, 35\n",
       [](AppContext& c) { ReturnSlotDisk(c); }},
      {"close", "", [](AppContext&) {}},
  };
  return table;
}

struct Fault {
  uint8_t opcode;
  int occurrence;  // of this operation code at the library since power-on
  std::string answer;
  std::string Line() const {
    char text[96];
    std::snprintf(text, sizeof text, "fault = %02X target 5 occurrence %d %s\n", opcode, occurrence,
                  answer.c_str());
    return text;
  }
};

// The library's commands in a trace, by operation code.
std::vector<uint8_t> Opcodes(const std::string& trace) {
  std::vector<uint8_t> out;
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("0:5 ", 0) == 0)
      out.push_back(static_cast<uint8_t>(std::stoi(line.substr(4, 2), nullptr, 16)));
  return out;
}

// A fault at each command of a run, by its occurrence since power-on.
struct Position {
  uint8_t opcode;
  int occurrence;
};
std::vector<Position> Positions(const std::vector<uint8_t>& before,
                                const std::vector<uint8_t>& during) {
  std::map<uint8_t, int> seen;
  for (uint8_t op : before) ++seen[op];
  std::vector<Position> out;
  for (uint8_t op : during) out.push_back({op, ++seen[op]});
  return out;
}

// --- What the library holds, against what was shown and said ----------------------------------

// A disk that sits in a cell other than its own, by the identities the emulated library gives.
std::vector<std::string> MisplacedUnnamed(const emulator::EmulatedBus& bus, const std::string& said,
                                          const inventory::Numbering& numbers = {}) {
  std::vector<std::string> out;
  for (int cell = 1; cell <= inventory::kLastDiskCell; ++cell) {
    const std::string disk = bus.CartridgeAt(CellElement(cell));
    if (disk.empty() || disk == emulator::DiskId(cell)) continue;
    const std::string label = numbers.Label(cell);
    const bool named = numbers.mtx ? said.find("torage element " + label) != std::string::npos
                                   : said.find("slot " + label) != std::string::npos ||
                                         said.find("cell " + label) != std::string::npos;
    if (!named)
      out.push_back("disk " + disk + " put into " + numbers.Cell(cell) + " without a word");
  }
  return out;
}

// --- The window ---------------------------------------------------------------------------------

class WindowRun {
 public:
  WindowRun(const std::string& profileText, const Preload& preload, const Workflow& workflow)
      : preload_(preload), workflow_(workflow) {
    std::string error;
    auto profile = emulator::ParseProfile("time-scale = 0\n" + profileText, "sweep", error);
    EXPECT_TRUE(profile) << error << "\n" << profileText;
    if (!profile) return;
    bus_ = std::make_shared<emulator::EmulatedBus>(*profile);
    library_ = std::make_unique<ShortReport>(std::make_unique<emulator::EmulatedPassThrough>(bus_),
                                             std::make_shared<const int>(preload.reported));
    aspi_ = std::make_unique<scsi::TracePassThrough>(stream_.get(), *library_);
    ctx_ = std::make_unique<AppContext>(AppContext{*aspi_, model_, windows_});
  }
  ~WindowRun() {
    ctx_.reset();
    aspi_.reset();
    ResetLibraryIdentity();
  }

  // Start-up and the preparation; false when they did not come through (only a run whose fault
  // falls into the start-up may end there).
  bool Prepare() {
    if (!bus_) return false;
    ResetLibraryIdentity();
    mainwindow::InstallSelectionRules(model_, LibraryIdentity.driveCount);
    NoStartupWindow startup;
    const bool ready = mainwindow::LoadMainWindow(*aspi_, model_, windows_, startup) ==
                       mainwindow::LoadResult::kReady;
    if (!ready) return workflow_.startUp;
    if (preload_.dropFirst && !workflow_.startUp) {
      Select(*ctx_, 5);
      operations::DropOnDrive(*ctx_, 1);
      if (bus_->CartridgeAt(1).empty()) return false;
    }
    if (!workflow_.startUp) preparedAt_ = stream_.Text().size();
    return true;
  }

  void Go() {
    if (!windows_.ended) workflow_.run(*ctx_);
  }

  std::vector<uint8_t> Before() { return Opcodes(stream_.Text().substr(0, preparedAt_)); }
  std::vector<uint8_t> During() { return Opcodes(stream_.Text().substr(preparedAt_)); }

  // What disagrees after the workflow and again after the close; `uncertain` counts a model that
  // says it could not read the library (its facts are then not compared).
  std::vector<std::string> Disagreements(bool& uncertain) {
    std::vector<std::string> out;
    Idle(out);
    if (windows_.ended) {
      if (bus_->removalPrevented() &&
          Said().find("The tray may still be locked") == std::string::npos)
        out.push_back("ended with the tray locked, unsaid");
      return out;
    }
    if (workflow_.name != std::string("close")) {
      uncertain = model_.uncertain;
      if (!uncertain) ModelDisagreements(out);
      // A tray left out is loaded again from the Disk menu, and the model still agrees.
      if (out.empty() && bus_->tray() != emulator::TrayState::In) {
        operations::LoadTray(*ctx_);
        if (!model_.uncertain) ModelDisagreements(out);
      }
    }
    for (const std::string& m : MisplacedUnnamed(*bus_, Said())) out.push_back(m);
    // The close, after every run.
    screen_.boxes.clear();
    operations::ClosingSequence(*ctx_);
    Idle(out);
    const std::string said = Said();
    for (int n = 1; n <= 2; ++n)
      if (!bus_->CartridgeAt(n).empty() &&
          said.find("drive " + std::to_string(n)) == std::string::npos)
        out.push_back("closed with a disk in drive " + std::to_string(n) + ", unnamed");
    if (!bus_->CartridgeAt(CellElement(35)).empty() &&
        said.find("import/export slot") == std::string::npos)
      out.push_back("closed with a disk in the slot, unnamed");
    if (bus_->removalPrevented() && said.find("The tray may still be locked") == std::string::npos)
      out.push_back("closed with the tray locked, unsaid");
    for (const std::string& m : MisplacedUnnamed(*bus_, allSaid_ + said)) out.push_back(m);
    return out;
  }

 private:
  std::string Said() {
    std::string all;
    for (const ShownBox& box : screen_.boxes) all += box.text + "\n";
    allSaid_ += all;
    return all;
  }

  void Idle(std::vector<std::string>& out) const {
    if (CurrentPointer() != Pointer::Default) out.push_back("the pointer stays busy");
    if (!windows_.mainWindowEnabled) out.push_back("the main window stays disabled");
    // An end closes the wait window with the main window (frm1::EndApplication).
    if (windows_.waitWindowShown && !windows_.ended) out.push_back("the wait window stays open");
  }

  void ModelDisagreements(std::vector<std::string>& out) {
    const inventory::CellList& list = model_.List1;
    auto drv = [&](int row) { return list.Text(row).rfind("DRV", 0) == 0; };
    if (list.ListCount() == 36) {
      for (int cell = 0; cell < 36; ++cell) {
        const bool held = !bus_->CartridgeAt(CellElement(cell)).empty();
        const int32_t item = list.ItemData(cell);
        const std::string where = "cell " + std::to_string(cell);
        if (cell >= preload_.reported) {
          if (item != inventory::kItemNotAvailable) out.push_back(where + " not reported, shown");
        } else if (item == inventory::kItemNotAvailable) {
          if (bus_->CellAccessible(cell)) out.push_back(where + " shown not available");
        } else if (held && item <= 0) {
          out.push_back(where + " holds a cartridge shown " + (drv(cell) ? "in a drive" : "empty"));
        } else if (!held && item > 0) {
          out.push_back(where + " is empty, shown full");
        }
      }
    } else if (list.ListCount() != 0) {
      out.push_back("the list has " + std::to_string(list.ListCount()) + " rows");
    }
    for (int n = 1; n <= 2; ++n) {
      const std::string drive = "drive " + std::to_string(n);
      const inventory::DrivePanel& panel = model_.Drive(n);
      const std::string disk = bus_->CartridgeAt(n);
      if (disk.empty()) {
        if (!panel.IsEmpty()) out.push_back(drive + " is empty, shown loaded");
        continue;
      }
      if (panel.IsEmpty()) {
        out.push_back(drive + " holds a disk, shown empty");
        continue;
      }
      if (!panel.HasKnownHome()) {
        if (disk[0] == 'D') out.push_back(drive + " holds " + disk + ", shown of no known cell");
        continue;
      }
      const int row = panel.HomeElement() - inventory::ELEMENT_OFFSET;
      if (disk != emulator::DiskId(row))
        out.push_back(drive + " holds " + disk + ", shown from cell " + std::to_string(row));
      if (list.ListCount() == 0) continue;
      if (!bus_->CartridgeAt(panel.HomeElement()).empty())
        out.push_back(drive + "'s home cell " + std::to_string(row) + " is full");
      // A home out of reach stays the disk's home and its row reads as the library reports it.
      if (list.ItemData(row) == inventory::kItemNotAvailable) continue;
      if (list.Text(row).substr(0, 4) != "DRV" + std::to_string(n) || list.ItemData(row) != 0)
        out.push_back(drive + "'s home row " + std::to_string(row) + " is not in the drive");
    }
  }

  const Preload& preload_;
  const Workflow& workflow_;
  std::shared_ptr<emulator::EmulatedBus> bus_;
  std::unique_ptr<scsi::PassThrough> library_;
  CapturedStream stream_;
  std::size_t preparedAt_ = 0;
  std::unique_ptr<scsi::TracePassThrough> aspi_;
  ScreenScript screen_;
  ScriptedWindows windows_;
  inventory::MainModel model_;
  std::unique_ptr<AppContext> ctx_;
  std::string allSaid_;
};

struct Tally {
  int runs = 0;
  int disagreeing = 0;
  int uncertain = 0;  // the model said it could not read the library
  std::map<std::string, int> byWorkflow;
  std::vector<std::string> examples;

  void Add(const std::string& workflow, const std::string& profile,
           const std::vector<std::string>& wrong, bool wasUncertain) {
    ++runs;
    uncertain += wasUncertain;
    if (wrong.empty()) return;
    ++disagreeing;
    ++byWorkflow[workflow];
    if (examples.size() < 12)
      examples.push_back(workflow + ": " + wrong.front() + "\n      " + profile);
  }
  std::string Summary() const {
    std::string text;
    for (const auto& [name, count] : byWorkflow)
      text += "\n  " + name + ": " + std::to_string(count);
    for (const std::string& example : examples) text += "\n    " + example;
    return text;
  }
};

std::string Indented(std::string text) {
  for (std::size_t at = 0; (at = text.find('\n', at)) != std::string::npos && at + 1 < text.size();)
    text.replace(at, 1, " / "), at += 3;
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

void SweepWindow(bool pairs) {
  const bool full = FullSweep();
  Tally tally;
  for (std::size_t p = 0; p < Preloads().size(); ++p) {
    if (!full && !InDefaultRun(p, 0)) continue;
    const Preload& preload = Preloads()[p];
    for (const Workflow& workflow : Workflows()) {
      const std::string name = std::string(workflow.name) + ", " + preload.name;
      const std::string base = preload.profile + workflow.profile;
      std::vector<Position> positions;
      {
        WindowRun dry(base, preload, workflow);
        ASSERT_TRUE(dry.Prepare()) << name;
        dry.Go();
        positions = Positions(dry.Before(), dry.During());
        bool uncertain = false;
        EXPECT_THAT(dry.Disagreements(uncertain), ::testing::IsEmpty())
            << name << " without a fault";
      }
      auto one = [&](const std::string& faults) {
        WindowRun run(base + faults, preload, workflow);
        ASSERT_TRUE(run.Prepare()) << name << "\n" << faults;
        run.Go();
        bool uncertain = false;
        tally.Add(name, Indented(base + faults), run.Disagreements(uncertain), uncertain);
      };
      if (!pairs) {
        for (const Position& at : positions)
          for (std::size_t a = 0; a < Answers().size(); ++a)
            if (full || InDefaultRun(p, a))
              one(Fault{at.opcode, at.occurrence, Answers()[a]}.Line());
        continue;
      }
      // Pairs: two commands other than the probes, each failing in one of two ways.
      std::vector<Position> commands;
      for (const Position& at : positions)
        if (at.opcode != 0x00) commands.push_back(at);
      const char* pairAnswers[] = {"timeout after", "check 04/15/01"};
      for (std::size_t i = 0; i < commands.size(); ++i)
        for (std::size_t j = i + 1; j < commands.size(); ++j)
          for (const char* a : pairAnswers)
            for (const char* b : pairAnswers) {
              if (!full && (std::string(a) != b || p != 0)) continue;
              one(Fault{commands[i].opcode, commands[i].occurrence, a}.Line() +
                  Fault{commands[j].opcode, commands[j].occurrence, b}.Line());
            }
    }
  }
  std::printf("window fault sweep%s%s: %d runs, %d with a disagreement, %d left uncertain\n",
              pairs ? ", pairs" : "", full ? " (full)" : "", tally.runs, tally.disagreeing,
              tally.uncertain);
  EXPECT_EQ(tally.disagreeing, 0) << "of " << tally.runs << " runs" << tally.Summary();
}

TEST(FaultSweep, EveryWorkflowKeepsTrackOfEveryDiskWhateverCommandFails) {
  SweepWindow(false);
}

TEST(FaultSweep, TwoFaultsInOneWorkflow) {
  SweepWindow(true);
}

// --- vintrelctl ---------------------------------------------------------------------------------

struct CtlCommand {
  const char* args;
  std::string profile;
  // What must hold when the command answers 0.
  std::function<std::string(const emulator::EmulatedBus&)> done;
  int reported = inventory::kCellCount;  // the storage report's cells, from cell 0
  inventory::Numbering Numbers() const {
    return {std::string(args).rfind("--mtx-numbers", 0) == 0};
  }
};

const std::vector<CtlCommand>& CtlCommands() {
  auto at = [](int element, std::string disk) {
    return [element, disk](const emulator::EmulatedBus& bus) {
      return bus.CartridgeAt(element) == disk ? std::string()
                                              : "element " + std::to_string(element) + " holds '" +
                                                    bus.CartridgeAt(element) + "', not " + disk;
    };
  };
  static const std::vector<CtlCommand> table = {
      {"load 5 2", "", at(2, "D05")},
      {"load --swap 5 1", "drive1.disk = 15\n", at(1, "D05")},
      {"unload 1", "drive1.disk = 15\n", at(CellElement(15), "D15")},
      {"unload 1", "drive1.disk = unknown\n", at(1, "")},
      {"export 10", "", at(CellElement(10), "")},
      {"export --no-wait 10", "", at(CellElement(10), "")},
      {"import 21", "", at(CellElement(21), "N1")},
      {"eject-tray 1", "", at(CellElement(1), "D01")},
      {"eject-tray --no-wait 2", "", at(CellElement(1), "D01")},
      {"clean 1", "", at(1, "")},
      {"load-tray", "", at(CellElement(1), "D01")},
      {"--mtx-numbers load 6 1", "", at(2, "D05")},
      {"--mtx-numbers unload 0", "drive1.disk = 15\n", at(CellElement(15), "D15")},
      {"--mtx-numbers export 11", "", at(CellElement(10), "")},
      {"load 5 2", "", at(2, "D05"), 20},
  };
  return table;
}

class CtlRun {
 public:
  explicit CtlRun(const std::string& profileText, int reported = inventory::kCellCount)
      : reported_(std::make_shared<const int>(reported)) {
    std::string error;
    auto profile = emulator::ParseProfile("time-scale = 0\n" + profileText, "sweep", error);
    EXPECT_TRUE(profile) << error;
    if (profile) bus = std::make_shared<emulator::EmulatedBus>(*profile);
  }

  int Run(const std::string& args) {
    std::vector<std::string> words;
    std::istringstream in(args);
    for (std::string w; in >> w;) words.push_back(w);
    std::string error;
    const auto line = ctl::ParseCommandLine(words, error);
    EXPECT_TRUE(line) << error;
    if (!line) return -1;
    auto base = emulator::MakeEmulatorFactory(bus);
    auto file = std::make_shared<scsi::TraceFile>(stream.get(), "sweep", false);
    scsi::PassThroughFactory factory =
        [file, base, reported = reported_]() -> std::unique_ptr<scsi::PassThrough> {
      return std::make_unique<scsi::TracePassThrough>(
          file, std::make_unique<ShortReport>(base(), reported));
    };
    ctl::ConsoleSettings settings;
    std::FILE* out = std::fopen((dir / "out").c_str(), "w+e");
    std::FILE* err = std::fopen((dir / "err").c_str(), "w+e");
    std::FILE* none = std::fopen("/dev/null", "re");
    settings.out = out;
    settings.err = err;
    settings.in = none;
    const int code = ctl::RunCommand(
        *line, factory, [](int) { return std::string(); }, volumes::VolumeSystem{}, settings,
        false);
    said = Read(out) + Read(err);
    std::fclose(out);
    std::fclose(err);
    std::fclose(none);
    ResetLibraryIdentity();
    return code;
  }

  std::shared_ptr<emulator::EmulatedBus> bus;
  CapturedStream stream;
  std::string said;

 private:
  static std::string Read(std::FILE* file) {
    std::fflush(file);
    std::rewind(file);
    std::string text;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
      text.append(buffer, n);
    return text;
  }
  TempDir dir;
  std::shared_ptr<const int> reported_;
};

void SweepVintrelctl(bool pairs) {
  const bool full = FullSweep();
  Tally tally;
  for (const CtlCommand& command : CtlCommands()) {
    // eject-tray --no-wait leaves the tray out: load-tray runs after it.
    const bool afterEject = command.args == std::string("load-tray");
    const std::string name =
        std::string("vintrelctl ") + command.args +
        (command.profile.empty() ? "" : " (" + Indented(command.profile) + ")") +
        (command.reported < inventory::kCellCount
             ? " (cells from " + std::to_string(command.reported) + " not reported)"
             : "");
    std::vector<Position> positions;
    {
      CtlRun dry(command.profile, command.reported);
      if (afterEject) {
        ASSERT_EQ(dry.Run("eject-tray --no-wait 1"), 0);
      }
      const std::size_t before = dry.stream.Text().size();
      ASSERT_EQ(dry.Run(command.args), 0) << name << "\n" << dry.said;
      EXPECT_EQ(command.done(*dry.bus), "") << name;
      positions = Positions(Opcodes(dry.stream.Text().substr(0, before)),
                            Opcodes(dry.stream.Text().substr(before)));
    }
    auto one = [&](const std::string& faults) {
      CtlRun run(command.profile + faults, command.reported);
      if (afterEject) run.Run("eject-tray --no-wait 1");
      const int code = run.Run(command.args);
      std::vector<std::string> wrong;
      if (code == 0) {
        if (run.bus->removalPrevented()) wrong.push_back("exit 0 with the tray locked");
        if (const std::string why = command.done(*run.bus); !why.empty())
          wrong.push_back("exit 0, but " + why);
      } else if (run.said.empty()) {
        wrong.push_back("exit " + std::to_string(code) + " without a word");
      } else if (run.bus->removalPrevented() && run.said.find("SCSI error") == std::string::npos &&
                 run.said.find("could not be unlocked") == std::string::npos) {
        wrong.push_back("the tray stays locked, unsaid");
      }
      for (const std::string& m : MisplacedUnnamed(*run.bus, run.said, command.Numbers()))
        wrong.push_back(m);
      tally.Add(name, Indented(command.profile + faults) + " / " + command.args, wrong, false);
    };
    if (!pairs) {
      for (const Position& at : positions)
        for (std::size_t a = 0; a < Answers().size(); ++a) {
          if (!full && at.opcode == 0x00 && a != 0) continue;  // the probes: one answer by default
          one(Fault{at.opcode, at.occurrence, Answers()[a]}.Line());
        }
      continue;
    }
    // Pairs of commands other than the probes: a lost reply, then another or a time-out.
    std::vector<Position> commands;
    for (const Position& at : positions)
      if (at.opcode != 0x00) commands.push_back(at);
    const char* firsts[] = {"timeout after", "check 04/15/01"};
    const char* seconds[] = {"timeout", "timeout after"};
    for (std::size_t i = 0; i < commands.size(); ++i)
      for (std::size_t j = i + 1; j < commands.size(); ++j)
        for (const char* a : firsts)
          for (const char* b : seconds) {
            if (!full && (std::string(a) != "timeout after" || std::string(b) != "timeout"))
              continue;
            one(Fault{commands[i].opcode, commands[i].occurrence, a}.Line() +
                Fault{commands[j].opcode, commands[j].occurrence, b}.Line());
          }
  }
  std::printf("vintrelctl fault sweep%s%s: %d runs, %d with a disagreement\n",
              pairs ? ", pairs" : "", full ? " (full)" : "", tally.runs, tally.disagreeing);
  EXPECT_EQ(tally.disagreeing, 0) << "of " << tally.runs << " runs" << tally.Summary();
}

TEST(FaultSweep, VintrelctlKeepsTrackOfEveryDiskWhateverCommandFails) {
  SweepVintrelctl(false);
}

TEST(FaultSweep, VintrelctlWithTwoFaults) {
  SweepVintrelctl(true);
}

}  // namespace
}  // namespace vintrel::testing
