// Every workflow on the emulated library with one fault at each of its commands in turn: a
// command that fails before the library acts, one whose reply is lost after it acted, and one that
// the library refuses. After each run the rows and panels must say where the library holds every
// cartridge, and the window must be usable again.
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
#include "emulator/library.h"
#include "inventory/model.h"
#include "mainwindow/rules.h"
#include "mainwindow/startup.h"
#include "operations/workflows.h"
#include "scsi/cdb.h"
#include "scsi/sense.h"
#include "scsi/trace.h"
#include "support/captured_stream.h"
#include "support/screen_script.h"
#include "support/scripted_windows.h"

namespace vintrel::testing {
namespace {

using emulator::CellElement;
using emulator::FaultAnswer;
using operations::AppContext;

constexpr int kHomeOfPreloaded = 15;  // drive 2 holds this cell's disk at power-on

struct Workflow {
  const char* name;
  bool driveOneLoaded;  // the disk of cell 5 is dropped on drive 1 first
  bool operatorTakes;   // at a slot eject the operator takes an exported disk out
  bool closes;          // the closing sequence: nothing is shown afterwards
  std::function<void(AppContext&)> run;
};

void Select(AppContext& ctx, int row) {
  ctx.model.List1.SetListIndex(row);
}

const std::vector<Workflow>& Workflows() {
  using namespace operations;
  static const std::vector<Workflow> table = {
      {"drop on an empty drive", false, true, false,
       [](AppContext& c) {
         Select(c, 7);
         DropOnDrive(c, 1);
       }},
      {"drop on an occupied drive", true, true, false,
       [](AppContext& c) {
         Select(c, 7);
         DropOnDrive(c, 1);
       }},
      {"send disk home", true, true, false,
       [](AppContext& c) {
         c.model.PopupDrive = 1;
         SendDiskHome(c);
       }},
      {"eject button", true, true, false, [](AppContext& c) { ToolbarButtonClick(c, "eject1"); }},
      {"export, taken", false, true, false,
       [](AppContext& c) {
         Select(c, 10);
         ExportDisk(c);
       }},
      {"export, left in the slot", false, false, false,
       [](AppContext& c) {
         Select(c, 10);
         ExportDisk(c);
       }},
      {"import", false, true, false,
       [](AppContext& c) {
         Select(c, 21);
         ImportDisk(c);
       }},
      {"eject tray", false, true, false, [](AppContext& c) { MenuEjectAll(c); }},
      {"eject 1 magazine", false, true, false, [](AppContext& c) { MenuEject1(c); }},
      {"eject 2 magazines", false, true, false, [](AppContext& c) { MenuEject2(c); }},
      {"cleaning", false, true, false, [](AppContext& c) { ToolbarButtonClick(c, "clean1"); }},
      {"shutdown", true, true, true, [](AppContext& c) { ClosingSequence(c); }},
  };
  return table;
}

struct Injected {
  uint8_t opcode;
  int occurrence;  // of this operation code at the library since power-on
  FaultAnswer answer;
  bool after;
};

std::string Describe(const Injected& f) {
  char text[64];
  std::snprintf(text, sizeof text, "%02X #%d %s%s", f.opcode, f.occurrence,
                f.answer == FaultAnswer::Timeout ? "timeout" : "check 04/15/01",
                f.after ? " after" : "");
  return text;
}

// One run: power-on, start-up, the workflow's preparation, the workflow; then what disagrees
// with the library, one text each.
class SweepRun {
 public:
  SweepRun(const Workflow& workflow, bool preloaded, const std::optional<Injected>& fault)
      : workflow_(workflow) {
    emulator::Profile profile = emulator::TwoDriveProfile();
    profile.operatorTakesExported = workflow.operatorTakes;
    if (preloaded) {
      profile.diskCells.erase(kHomeOfPreloaded);
      profile.drives[1].diskFromCell = kHomeOfPreloaded;
    }
    if (fault) {
      emulator::Fault f;
      f.opcode = fault->opcode;
      f.target = emulator::kLibraryId;
      f.occurrence = fault->occurrence;
      f.answer = fault->answer;
      f.afterRunning = fault->after;
      if (f.answer == FaultAnswer::CheckCondition) f.sense = scsi::FixedSense({0x04, 0x15, 0x01});
      profile.faults.push_back(f);
    }
    bus_ = std::make_shared<emulator::EmulatedBus>(profile);
    library_ = std::make_unique<emulator::EmulatedPassThrough>(bus_);
    aspi_ = std::make_unique<scsi::TracePassThrough>(stream_.get(), *library_);
    ctx_ = std::make_unique<AppContext>(AppContext{*aspi_, model_, windows_});
  }
  ~SweepRun() {
    ctx_.reset();
    aspi_.reset();
    ResetLibraryIdentity();
  }

  // Answers false when start-up or the preparation did not come through.
  bool Prepare() {
    ResetLibraryIdentity();
    mainwindow::InstallSelectionRules(model_, LibraryIdentity.driveCount);
    NoStartupWindow startup;
    if (mainwindow::LoadMainWindow(*aspi_, model_, windows_, startup) !=
        mainwindow::LoadResult::kReady)
      return false;
    if (workflow_.driveOneLoaded) {
      Select(*ctx_, 5);
      operations::DropOnDrive(*ctx_, 1);
      if (bus_->CartridgeAt(1).empty()) return false;
    }
    screen_.boxes.clear();
    preparedAt_ = stream_.Text().size();
    for (int n = 1; n <= 2; ++n) loadedBefore_[n] = !bus_->CartridgeAt(n).empty();
    return true;
  }

  void Go() { workflow_.run(*ctx_); }

  // The library's commands since Prepare, by operation code.
  std::vector<uint8_t> Commands() { return Opcodes(stream_.Text().substr(preparedAt_)); }
  // How many commands with each operation code the library had received before the workflow.
  std::map<uint8_t, int> CountsBefore() {
    std::map<uint8_t, int> counts;
    for (uint8_t op : Opcodes(stream_.Text().substr(0, preparedAt_))) ++counts[op];
    return counts;
  }

  std::vector<std::string> Disagreements() {
    std::vector<std::string> out;
    if (CurrentPointer() != Pointer::Default) out.push_back("the pointer stays busy");
    if (!windows_.mainWindowEnabled) out.push_back("the main window stays disabled");
    if (windows_.waitWindowShown) out.push_back("the wait window stays open");
    if (windows_.ended) {
      if (bus_->removalPrevented()) out.push_back("ended with the tray locked");
      return out;
    }
    if (workflow_.closes) {
      ClosingDisagreements(out);
      return out;
    }
    ModelDisagreements(out);
    // A tray left out is loaded again from the Disk menu, and the model still agrees.
    if (out.empty() && bus_->tray() != emulator::TrayState::In) {
      operations::LoadTray(*ctx_);
      if (bus_->tray() != emulator::TrayState::In) out.push_back("Load Tray left the tray out");
      ModelDisagreements(out);
    }
    return out;
  }

 private:
  static std::vector<uint8_t> Opcodes(const std::string& trace) {
    std::vector<uint8_t> out;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("0:5 ", 0) == 0)
        out.push_back(static_cast<uint8_t>(std::stoi(line.substr(4, 2), nullptr, 16)));
    return out;
  }

  void ModelDisagreements(std::vector<std::string>& out) {
    const inventory::CellList& list = model_.List1;
    auto drv = [&](int row) { return list.Text(row).rfind("DRV", 0) == 0; };
    if (list.ListCount() == 36) {
      for (int cell = 0; cell < 36; ++cell) {
        const bool held = !bus_->CartridgeAt(CellElement(cell)).empty();
        const int32_t item = list.ItemData(cell);
        const std::string where = "cell " + std::to_string(cell);
        // A cell the library cannot reach may read as not available.
        if (item == inventory::kItemNotAvailable) {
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
      if (bus_->CartridgeAt(n).empty()) {
        if (!panel.IsEmpty()) out.push_back(drive + " is empty, shown loaded");
        continue;
      }
      if (panel.IsEmpty()) {
        out.push_back(drive + " holds a disk, shown empty");
        continue;
      }
      if (!panel.HasKnownHome() || list.ListCount() == 0) continue;
      const int row = panel.HomeElement() - inventory::ELEMENT_OFFSET;
      if (!bus_->CartridgeAt(panel.HomeElement()).empty())
        out.push_back(drive + "'s home cell " + std::to_string(row) + " is full");
      // A home out of reach stays the disk's home and its row reads as the library reports it.
      if (list.ItemData(row) == inventory::kItemNotAvailable) continue;
      if (list.Text(row).substr(0, 4) != "DRV" + std::to_string(n) || list.ItemData(row) != 0)
        out.push_back(drive + "'s home row " + std::to_string(row) + " is not in the drive");
    }
  }

  // The one box of disks not returned names exactly the drives that still hold one, and the tray
  // is unlocked unless the unlock was reported.
  void ClosingDisagreements(std::vector<std::string>& out) {
    std::string shown;
    for (const ShownBox& box : screen_.boxes) shown += box.text + "\n";
    for (int n = 1; n <= 2; ++n) {
      if (!loadedBefore_[n]) continue;
      const bool named = shown.find("The disk in drive " + std::to_string(n)) != std::string::npos;
      const bool full = !bus_->CartridgeAt(n).empty();
      if (full && !named) out.push_back("drive " + std::to_string(n) + " not returned, not named");
      if (!full && named) out.push_back("drive " + std::to_string(n) + " returned, named");
    }
    const bool unlockReported = shown.find("The tray may still be locked") != std::string::npos;
    if (bus_->removalPrevented() && !unlockReported) out.push_back("closed with the tray locked");
  }

  const Workflow& workflow_;
  std::shared_ptr<emulator::EmulatedBus> bus_;
  std::unique_ptr<emulator::EmulatedPassThrough> library_;
  CapturedStream stream_;
  std::size_t preparedAt_ = 0;
  std::unique_ptr<scsi::TracePassThrough> aspi_;
  ScreenScript screen_;
  ScriptedWindows windows_;
  inventory::MainModel model_;
  std::unique_ptr<AppContext> ctx_;
  bool loadedBefore_[3] = {false, false, false};
};

TEST(FaultSweep, EveryWorkflowKeepsTrackOfEveryDiskWhateverCommandFails) {
  const std::pair<FaultAnswer, bool> answers[] = {{FaultAnswer::Timeout, false},
                                                  {FaultAnswer::Timeout, true},
                                                  {FaultAnswer::CheckCondition, false}};
  int runs = 0;
  int disagreeing = 0;
  std::vector<std::string> examples;
  std::map<std::string, int> byWorkflow;
  for (const Workflow& workflow : Workflows()) {
    for (bool preloaded : {false, true}) {
      const std::string name = std::string(workflow.name) + (preloaded ? ", drive 2 loaded" : "");
      // A run without a fault gives the command positions.
      std::vector<uint8_t> commands;
      std::map<uint8_t, int> before;
      {
        SweepRun dry(workflow, preloaded, std::nullopt);
        ASSERT_TRUE(dry.Prepare()) << name;
        dry.Go();
        commands = dry.Commands();
        EXPECT_FALSE(commands.empty()) << name;
        before = dry.CountsBefore();
        const auto wrong = dry.Disagreements();
        EXPECT_THAT(wrong, ::testing::IsEmpty()) << name << " without a fault";
      }
      std::map<uint8_t, int> seen = before;
      for (uint8_t opcode : commands) {
        const int occurrence = ++seen[opcode];
        for (const auto& [answer, after] : answers) {
          const Injected fault{opcode, occurrence, answer, after};
          SweepRun run(workflow, preloaded, fault);
          ASSERT_TRUE(run.Prepare()) << name;
          run.Go();
          ++runs;
          const auto wrong = run.Disagreements();
          if (wrong.empty()) continue;
          ++disagreeing;
          ++byWorkflow[name];
          if (examples.size() < 12)
            examples.push_back(name + ", " + Describe(fault) + ": " + wrong.front());
        }
      }
    }
  }
  std::string summary;
  for (const auto& [name, count] : byWorkflow)
    summary += "\n  " + name + ": " + std::to_string(count);
  for (const std::string& example : examples) summary += "\n    " + example;
  std::printf("fault sweep: %d runs, %d with a disagreement\n", runs, disagreeing);
  EXPECT_EQ(disagreeing, 0) << "of " << runs << " runs" << summary;
}

}  // namespace
}  // namespace vintrel::testing
