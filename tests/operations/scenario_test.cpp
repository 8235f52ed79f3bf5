// A working session on the emulated library, from start-up to shutdown: loads, swaps, returns,
// exports, an import, a tray ejection and a cleaning, with injected faults on the way. After
// every step the rows and panels must say where the library holds each cartridge, and every
// cartridge must be accounted for.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>

#include "common/identity.h"
#include "common/screen.h"
#include "emulator/library.h"
#include "inventory/cells.h"
#include "inventory/model.h"
#include "mainwindow/rules.h"
#include "mainwindow/startup.h"
#include "operations/workflows.h"
#include "scsi/bytes.h"
#include "scsi/cdb.h"
#include "scsi/commands.h"
#include "scsi/sense.h"
#include "scsi/trace.h"
#include "support/captured_stream.h"
#include "support/screen_script.h"
#include "support/scripted_windows.h"

namespace vintrel::testing {
namespace {

using emulator::CellElement;
using emulator::DiskId;
using inventory::ELEMENT_OFFSET;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr uint8_t kMove = scsi::opcode::kMoveMedium;
const std::string kNotReadyText = "[EC 0x70] : [SK 0x02] : [ASC 0x04] : [ASCQ 0x01]";
const std::string kTimeout = "SCSI Timeout - HA : 0 ID : 5";
const std::string kMoveFailed = "Move Medium command (0x00A5) failed.\r\n";

emulator::Fault FailNth(uint8_t opcode, int occurrence, emulator::FaultAnswer answer) {
  emulator::Fault fault;
  fault.opcode = opcode;
  fault.target = emulator::kLibraryId;
  fault.occurrence = occurrence;
  fault.answer = answer;
  if (answer == emulator::FaultAnswer::CheckCondition)
    fault.sense = scsi::FixedSense(scsi::kSenseBecomingReady);
  return fault;
}

class Scenario : public ::testing::Test {
 protected:
  Scenario() {
    emulator::Profile profile = emulator::TwoDriveProfile();
    // The operator at the tray is this test: it takes and inserts disks while the boxes wait.
    profile.operatorTakesExported = false;
    profile.operatorInserts = false;
    using emulator::FaultAnswer;
    // Occurrences count the library's MOVE MEDIUM commands from power-on, in the order below.
    profile.faults = {FailNth(kMove, 7, FaultAnswer::CheckCondition),   // a load
                      FailNth(kMove, 9, FaultAnswer::CheckCondition),   // an eject button
                      FailNth(kMove, 20, FaultAnswer::CheckCondition),  // drive 2 at shutdown
                      FailNth(scsi::opcode::kTrayEject, 1, FaultAnswer::Timeout),
                      FailNth(scsi::opcode::kCleanDrive, 1, FaultAnswer::CheckCondition)};
    bus = std::make_shared<emulator::EmulatedBus>(profile);
    aspi = std::make_unique<emulator::EmulatedPassThrough>(bus);
    ctx = std::make_unique<operations::AppContext>(operations::AppContext{*aspi, model, windows});
    startCartridges = bus->Cartridges().size();
  }
  ~Scenario() override { ResetLibraryIdentity(); }

  // The application's own start-up: identity, inventory, tray locked, panels, row 1 selected.
  void StartUp() {
    ResetLibraryIdentity();
    mainwindow::InstallSelectionRules(model, LibraryIdentity.driveCount);
    ASSERT_EQ(mainwindow::LoadMainWindow(*aspi, model, windows, startupWindow),
              mainwindow::LoadResult::kReady);
    ASSERT_TRUE(bus->removalPrevented());
  }

  // The rows and panels against the library, and every cartridge accounted for.
  void ExpectAgrees() {
    ASSERT_EQ(model.List1.ListCount(), 36);
    std::multiset<std::string> shown;
    for (int cell = 0; cell < 36; ++cell) {
      const std::string held = bus->CartridgeAt(CellElement(cell));
      const int32_t item = model.List1.ItemData(cell);
      if (!held.empty()) {
        EXPECT_EQ(item, CellElement(cell)) << "cell " << cell << " holds " << held;
        shown.insert(held);
      } else {
        EXPECT_LE(item, 0) << "cell " << cell << " is empty";
      }
    }
    for (int n = 1; n <= 2; ++n) {
      const std::string held = bus->CartridgeAt(n);
      const inventory::DrivePanel& panel = model.Drive(n);
      if (held.empty()) {
        EXPECT_TRUE(panel.IsEmpty()) << "drive " << n << " is empty";
        continue;
      }
      ASSERT_FALSE(panel.IsEmpty()) << "drive " << n << " holds " << held;
      const int home = panel.HomeElement();
      const int row = home - ELEMENT_OFFSET;
      EXPECT_TRUE(bus->CartridgeAt(home).empty()) << "the home of the disk in drive " << n;
      EXPECT_EQ(model.List1.Text(row).substr(0, 4), "DRV" + std::to_string(n));
      EXPECT_EQ(model.List1.ItemData(row), 0);
      shown.insert(held);
    }
    const auto all = bus->Cartridges();
    EXPECT_EQ(shown, std::multiset<std::string>(all.begin(), all.end()));
    EXPECT_EQ(all.size(), startCartridges + bus->inserted().size() - bus->takenOut().size());
  }

  void Select(int row) { model.List1.SetListIndex(row); }
  std::vector<std::string> BoxTexts() {
    std::vector<std::string> out;
    for (const auto& b : screen.boxes) out.push_back(b.text);
    screen.boxes.clear();
    return out;
  }

  NoStartupWindow startupWindow;
  std::shared_ptr<emulator::EmulatedBus> bus;
  std::unique_ptr<emulator::EmulatedPassThrough> aspi;
  ScreenScript screen;
  ScriptedWindows windows;
  inventory::MainModel model;
  std::unique_ptr<operations::AppContext> ctx;
  std::size_t startCartridges = 0;
};

TEST_F(Scenario, AWorkingSession) {
  using namespace operations;
  StartUp();
  ExpectAgrees();

  // Loads (moves 1 and 2).
  Select(5);
  DropOnDrive(*ctx, 1);
  Select(6);
  DropOnDrive(*ctx, 2);
  EXPECT_EQ(bus->CartridgeAt(1), DiskId(5));
  EXPECT_EQ(bus->CartridgeAt(2), DiskId(6));
  EXPECT_EQ(model.Drive(1).caption, "CELL : 0005");
  ExpectAgrees();

  // A swap on an occupied drive, refused and then accepted (moves 3 and 4).
  Select(7);
  screen.answers = {kAnswerCancel};
  DropOnDrive(*ctx, 1);
  EXPECT_EQ(bus->CartridgeAt(1), DiskId(5));
  ExpectAgrees();
  DropOnDrive(*ctx, 1);
  EXPECT_EQ(bus->CartridgeAt(1), DiskId(7));
  EXPECT_EQ(bus->CartridgeAt(CellElement(5)), DiskId(5));
  EXPECT_EQ(BoxTexts().size(), 2u);  // the two questions
  ExpectAgrees();

  // Home by the pop-up and by the eject button (moves 5 and 6).
  model.PopupDrive = 2;
  SendDiskHome(*ctx);
  ToolbarButtonClick(*ctx, "eject1");
  EXPECT_EQ(bus->CartridgeAt(CellElement(6)), DiskId(6));
  EXPECT_EQ(bus->CartridgeAt(CellElement(7)), DiskId(7));
  EXPECT_EQ(model.Drive(2).caption, "EMPTY");
  EXPECT_EQ(model.Drive(1).caption, "");
  ExpectAgrees();

  // A load that fails (move 7), then succeeds (8); an eject that fails (9), then a return (10).
  Select(5);
  DropOnDrive(*ctx, 1);
  EXPECT_THAT(BoxTexts(), ElementsAre(kMoveFailed + kNotReadyText));
  EXPECT_EQ(model.List1.Text(5), "0005 : MO Disk");
  ExpectAgrees();
  DropOnDrive(*ctx, 1);
  ToolbarButtonClick(*ctx, "eject1");
  EXPECT_THAT(BoxTexts(), ElementsAre(kMoveFailed + kNotReadyText));
  EXPECT_EQ(bus->CartridgeAt(1), DiskId(5));
  ExpectAgrees();
  model.PopupDrive = 1;
  SendDiskHome(*ctx);
  ExpectAgrees();

  // From here on drive 2 holds the disk of cell 8 through the tray workflows (move 11): its panel
  // and its home row stay as they are, and its home cell is never offered for an import.
  Select(8);
  DropOnDrive(*ctx, 2);
  ExpectAgrees();
  auto expectDisk8InDrive2 = [&] {
    EXPECT_EQ(bus->CartridgeAt(2), DiskId(8));
    EXPECT_EQ(model.Drive(2).caption, "CELL : 0008");
    EXPECT_EQ(model.List1.Text(8), "DRV2 : MO Disk");
  };

  // An export whose tray eject times out: the disk goes back home (moves 12 and 13).
  Select(10);
  ExportDisk(*ctx);
  EXPECT_THAT(BoxTexts(), ElementsAre(kMoveFailed + kTimeout));
  expectDisk8InDrive2();
  EXPECT_EQ(bus->CartridgeAt(CellElement(10)), DiskId(10));
  EXPECT_TRUE(bus->removalPrevented());
  ExpectAgrees();

  // An export whose disk the operator takes (move 14).
  screen.onBox = [&](const ShownBox&) { EXPECT_TRUE(bus->HandTake(35)); };
  ExportDisk(*ctx);
  screen.onBox = nullptr;
  EXPECT_THAT(bus->takenOut(), ElementsAre(DiskId(10)));
  EXPECT_EQ(model.List1.Text(10), "0010 : Empty");
  EXPECT_TRUE(bus->removalPrevented());
  BoxTexts();
  expectDisk8InDrive2();
  ExpectAgrees();

  // An export whose disk is left in the slot: it goes to the first free cell (moves 15, 16),
  // never to the home of the disk in drive 2.
  Select(11);
  ExportDisk(*ctx);
  EXPECT_EQ(BoxTexts().back(),
            "A disk was found in the import/export slot and was moved to slot 0010");
  EXPECT_EQ(bus->CartridgeAt(CellElement(10)), DiskId(11));
  EXPECT_EQ(model.List1.Text(11), "0011 : Empty");
  expectDisk8InDrive2();
  ExpectAgrees();

  // The home cell of the disk in drive 2 is refused for an import; cell 21 takes one (move 17).
  Select(8);
  int commandsSent = 0;
  bus->SetCommandHooks({}, [&] { ++commandsSent; });
  ImportDisk(*ctx);
  EXPECT_EQ(commandsSent, 0);
  bus->SetCommandHooks({}, {});
  Select(21);
  screen.onBox = [&](const ShownBox&) { EXPECT_TRUE(bus->HandInsert(35)); };
  ImportDisk(*ctx);
  screen.onBox = nullptr;
  ASSERT_EQ(bus->inserted().size(), 1u);
  EXPECT_EQ(bus->CartridgeAt(CellElement(21)), bus->inserted()[0]);
  EXPECT_EQ(model.List1.Text(21), "0021 : MO Disk");
  EXPECT_EQ(model.List1.ListIndex(), 21);
  // The reload's unit attention goes to the lock's probes: the operator sees only the tray box.
  EXPECT_THAT(BoxTexts(),
              ElementsAre("A disk will be imported to slot 0021.\r\nInsert the disk "
                          "into the slot marked 35 and click OK - to reload the tray."));
  expectDisk8InDrive2();
  ExpectAgrees();

  // One magazine out: a disk taken from cell 3, another put into cell 11.
  screen.onBox = [&](const ShownBox&) {
    EXPECT_TRUE(bus->CellOut(3));
    EXPECT_FALSE(bus->CellOut(12));
    EXPECT_TRUE(bus->HandTake(3));
    EXPECT_TRUE(bus->HandInsert(11));
  };
  MenuEject1(*ctx);
  screen.onBox = nullptr;
  EXPECT_EQ(bus->tray(), emulator::TrayState::In);
  EXPECT_TRUE(bus->removalPrevented());
  EXPECT_EQ(model.List1.Text(3), "0003 : Empty");
  EXPECT_EQ(model.List1.Text(11), "0011 : MO Disk");
  EXPECT_EQ(model.List1.ListIndex(), 1);
  EXPECT_THAT(BoxTexts(),
              ElementsAre("Tray ejected. Click OK when you have finished - to reload the tray."));
  expectDisk8InDrive2();
  ExpectAgrees();

  // A cleaning of drive 1 that fails, then one that works.
  const int cleanings = bus->headCleaningCount(1);
  ToolbarButtonClick(*ctx, "clean1");
  EXPECT_THAT(BoxTexts(), ElementsAre("The cleaning of drive 1 failed.\r\n" + kNotReadyText));
  ToolbarButtonClick(*ctx, "clean1");
  EXPECT_THAT(BoxTexts(), IsEmpty());
  EXPECT_EQ(bus->headCleaningCount(1), cleanings + 1);
  EXPECT_TRUE(windows.mainWindowEnabled);
  ExpectAgrees();

  // Drive 1 loaded too (move 18), then the close: refused once, then confirmed; drive 2's
  // return fails (move 20) and is named before the tray is unlocked.
  Select(5);
  DropOnDrive(*ctx, 1);
  ExpectAgrees();
  int commands = 0;
  bus->SetCommandHooks({}, [&] { ++commands; });
  screen.answers = {kAnswerCancel};
  EXPECT_FALSE(ConfirmClose());
  EXPECT_EQ(commands, 0);
  bus->SetCommandHooks({}, {});
  EXPECT_TRUE(ConfirmClose());
  BoxTexts();
  ClosingSequence(*ctx);
  EXPECT_THAT(
      BoxTexts(),
      ElementsAre("The disk in drive 2 could not be returned to cell 0008.\r\n" + kNotReadyText));
  EXPECT_EQ(bus->CartridgeAt(CellElement(5)), DiskId(5));
  EXPECT_EQ(bus->CartridgeAt(2), DiskId(8));  // the one the box named
  EXPECT_FALSE(bus->removalPrevented());
  EXPECT_EQ(bus->trayEjectCapacity(), 0);
  EXPECT_FALSE(windows.waitWindowShown);
  EXPECT_EQ(CurrentPointer(), Pointer::Default);
}

// The library's commands other than TEST UNIT READY, as CDBs, from a trace.
std::vector<std::string> LibraryCommands(const std::string& trace) {
  std::vector<std::string> out;
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("0:5 ", 0) != 0 || line.rfind("0:5 00 ", 0) == 0) continue;
    const std::string rest = line.substr(4);
    out.push_back(rest.substr(0, std::min(rest.find(" |"), rest.find(" =>"))));
  }
  return out;
}

// A disk left in a drive when the program last ended: start-up shows it, closing returns it.
TEST(PowerOn, ADiskInADriveIsShownAndReturnedAtTheClose) {
  struct Case {
    const char* name;
    int drive;
    std::optional<int> cell;  // none: a disk of unknown origin
    std::string caption;
    int homeRow;  // the row in the in-drive state, -1 none
    int returnedTo;
    std::string closingBox;  // "" none
  };
  const Case cases[] = {
      {"drive 2 from cell 19", 2, 19, "CELL : 0019", 19, CellElement(19), ""},
      {"drive 1, origin unknown", 1, std::nullopt, "CELL : ????", -1, CellElement(21),
       "The disk in drive 1 had no known cell and was moved to slot 0021."}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    emulator::Profile profile = emulator::TwoDriveProfile();
    auto& setup = profile.drives[c.drive - 1];
    setup.diskFromCell = c.cell;
    setup.diskOfUnknownOrigin = !c.cell;
    if (c.cell) profile.diskCells.erase(*c.cell);
    auto bus = std::make_shared<emulator::EmulatedBus>(profile);
    emulator::EmulatedPassThrough library(bus);
    CapturedStream trace;
    ASSERT_NE(trace.get(), nullptr);
    {
      scsi::TracePassThrough aspi(trace.get(), library);
      ScreenScript screen;
      ScriptedWindows windows;
      inventory::MainModel model;
      NoStartupWindow startupWindow;
      ResetLibraryIdentity();
      mainwindow::InstallSelectionRules(model, LibraryIdentity.driveCount);
      ASSERT_EQ(mainwindow::LoadMainWindow(aspi, model, windows, startupWindow),
                mainwindow::LoadResult::kReady);

      const inventory::DrivePanel& panel = model.Drive(c.drive);
      EXPECT_EQ(panel.picture, "DRV_FULL_UP");
      EXPECT_EQ(panel.caption, c.caption);
      EXPECT_EQ(model.Drive(3 - c.drive).caption, "EMPTY");
      if (c.homeRow >= 0) {
        EXPECT_EQ(model.List1.Text(c.homeRow), "DRV" + std::to_string(c.drive) + " : MO Disk");
        EXPECT_EQ(model.List1.ItemData(c.homeRow), 0);
      }
      EXPECT_TRUE(model.commands.buttons["eject" + std::to_string(c.drive)]);

      const std::size_t startedAt = trace.Text().size();
      operations::AppContext ctx{aspi, model, windows};
      operations::ClosingSequence(ctx);
      EXPECT_THAT(
          LibraryCommands(trace.Text().substr(startedAt)),
          ElementsAre("15 00 00 00 12 00", "B8 02 00 03 00 00 00 00 00 FF 00 00",
                      "B8 04 00 01 00 00 00 00 00 FF 00 00",
                      scsi::HexDump(scsi::MoveMediumCdb(static_cast<int16_t>(c.drive),
                                                        static_cast<int16_t>(c.returnedTo))),
                      "1E 00 00 00 00 00"));
      if (c.closingBox.empty()) {
        EXPECT_THAT(screen.boxes, IsEmpty());
      } else {
        ASSERT_EQ(screen.boxes.size(), 1u);
        EXPECT_EQ(screen.boxes[0].text, c.closingBox);
      }
    }
    EXPECT_TRUE(bus->CartridgeAt(c.drive).empty());
    EXPECT_FALSE(bus->CartridgeAt(c.returnedTo).empty());
    ResetLibraryIdentity();
  }
}

}  // namespace
}  // namespace vintrel::testing
