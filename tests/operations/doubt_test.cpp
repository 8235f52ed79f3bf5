// The library's report is the truth: a read that fails is tried again, a disk keeps a home that
// is out of reach, a disk in the slot is not forgotten, and the close reads before it acts and
// names whatever it could not put home. Each case runs the workflows on the emulated library,
// set up by profile lines, and looks at the library afterwards.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/identity.h"
#include "emulator/library.h"
#include "emulator/profile.h"
#include "inventory/cells.h"
#include "mainwindow/rules.h"
#include "mainwindow/startup.h"
#include "operations/workflows.h"
#include "support/screen_script.h"
#include "support/scripted_windows.h"

namespace vintrel::testing {
namespace {

using emulator::CellElement;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// The window's side of one session: the library of a profile, started up.
class Session {
 public:
  explicit Session(const std::string& profileLines) {
    std::string error;
    auto profile = emulator::ParseProfile("time-scale = 0\n" + profileLines, "test", error);
    EXPECT_TRUE(profile) << error;
    bus = std::make_shared<emulator::EmulatedBus>(*profile);
    aspi = std::make_unique<emulator::EmulatedPassThrough>(bus);
    ctx = std::make_unique<operations::AppContext>(operations::AppContext{*aspi, model, windows});
    ResetLibraryIdentity();
    mainwindow::InstallSelectionRules(model, LibraryIdentity.driveCount);
    NoStartupWindow startup;
    started = mainwindow::LoadMainWindow(*aspi, model, windows, startup) ==
              mainwindow::LoadResult::kReady;
  }
  ~Session() { ResetLibraryIdentity(); }

  std::string Shown() const {
    std::string all;
    for (const ShownBox& box : screen.boxes) all += box.text + "\n";
    return all;
  }
  std::string Row(int row) const { return model.List1.Text(row); }
  void Select(int row) { model.List1.SetListIndex(row); }

  ScreenScript screen;
  ScriptedWindows windows;
  inventory::MainModel model;
  std::shared_ptr<emulator::EmulatedBus> bus;
  std::unique_ptr<emulator::EmulatedPassThrough> aspi;
  std::unique_ptr<operations::AppContext> ctx;
  bool started = false;
};

constexpr const char* kDiskIn19 = "disks = 1-18, 20\ndrive1.disk = 19\n";
const std::string kHome19OutOfReach =
    "The home cell 0019 of the disk in drive 1 is not available; the tray or a magazine may be "
    "out.";

// A magazine out (an eject whose reply was lost, or a reload that failed): the disk keeps its home
// cell, is refused its return with a box, and stays in its drive at the close, named.
TEST(HomeOutOfReach, TheDiskWaitsInItsDriveAndIsNamed) {
  struct Case {
    const char* name;
    std::string profile;
    int loadRow;  // dropped on drive 1 first; 0 none
    int homeCell;
    void (*eject)(operations::AppContext&);
  };
  const Case cases[] = {
      {"eject reply lost", std::string(kDiskIn19) + "fault = 05 occurrence 1 timeout after\n", 0,
       19, operations::MenuEject2},
      {"reload refused", "fault = 06 occurrence 1 check 04/15/01\n", 10, 10,
       operations::MenuEject1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session s(c.profile);
    ASSERT_TRUE(s.started);
    if (c.loadRow) {
      s.Select(c.loadRow);
      operations::DropOnDrive(*s.ctx, 1);
    }
    c.eject(*s.ctx);
    const std::string cell = inventory::CellLabel(c.homeCell);
    EXPECT_EQ(s.model.Drive(1).caption, "CELL : " + cell);
    EXPECT_EQ(s.Row(c.homeCell), cell + " : Not available");
    EXPECT_TRUE(inventory::HomeOutOfReach(s.model, 1));

    s.screen.boxes.clear();
    s.model.PopupDrive = 1;
    operations::SendDiskHome(*s.ctx);
    ASSERT_EQ(s.screen.boxes.size(), 1u);
    EXPECT_EQ(s.screen.boxes[0].text, "The home cell " + cell +
                                          " of the disk in drive 1 is not available; the tray or a "
                                          "magazine may be out. Load the tray first.");
    EXPECT_EQ(s.screen.boxes[0].style, 48);
    EXPECT_EQ(s.screen.boxes[0].title, AppTitle);

    s.screen.boxes.clear();
    operations::ClosingSequence(*s.ctx);
    EXPECT_EQ(s.bus->CartridgeAt(1), emulator::DiskId(c.homeCell));
    EXPECT_THAT(s.Shown(), HasSubstr("The home cell " + cell + " of the disk in drive 1"));
    EXPECT_FALSE(s.bus->removalPrevented());
  }
}

// Once the tray is in again the home is reachable: Load Tray says nothing of the disk (it never
// left its drive) and the return goes to its own cell.
TEST(HomeOutOfReach, LoadTrayBringsTheHomeBack) {
  Session s(std::string(kDiskIn19) + "fault = 06 occurrence 1 check 04/15/01\n");
  operations::MenuEject2(*s.ctx);
  EXPECT_TRUE(s.model.trayOut);
  EXPECT_FALSE(s.model.commands.mnuImport);
  s.screen.boxes.clear();
  operations::LoadTray(*s.ctx);
  EXPECT_FALSE(s.model.trayOut);
  EXPECT_THAT(s.screen.boxes, IsEmpty());
  EXPECT_EQ(s.Row(19), "DRV1 : MO Disk");
  s.model.PopupDrive = 1;
  operations::SendDiskHome(*s.ctx);
  EXPECT_EQ(s.bus->CartridgeAt(CellElement(19)), "D19");
}

// A failed read is tried again after a TEST UNIT READY; a read that fails twice leaves the model
// uncertain, and the close reads the library before it acts.
TEST(FailedRead, IsTriedAgainAndTheCloseReadsFirst) {
  struct Case {
    const char* name;
    std::string profile;
    bool drop;         // row 5 dropped on drive 1 after the start
    int driveOneHome;  // where the close must have put drive 1's disk
  };
  const Case cases[] = {
      {"start-up read once", std::string(kDiskIn19) + "fault = B8 occurrence 1 timeout\n", false,
       19},
      {"start-up read twice",
       std::string(kDiskIn19) +
           "fault = B8 occurrence 1 timeout\nfault = B8 occurrence 2 timeout\n",
       false, 19},
      {"lost move, read once",
       "fault = A5 occurrence 1 timeout after\nfault = B8 occurrence 4 timeout\n", true, 5},
      {"lost move, read twice",
       "fault = A5 occurrence 1 timeout after\nfault = B8 occurrence 4 timeout\n"
       "fault = B8 occurrence 5 timeout\n",
       true, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session s(c.profile);
    ASSERT_TRUE(s.started);
    if (c.drop) {
      s.Select(5);
      operations::DropOnDrive(*s.ctx, 1);
    }
    const bool readOnce = std::string(c.name).ends_with("once");
    EXPECT_EQ(s.model.uncertain, !readOnce);
    if (readOnce) {
      const std::string cell = inventory::CellLabel(c.driveOneHome);
      EXPECT_EQ(s.model.Drive(1).caption, "CELL : " + cell);
      EXPECT_EQ(s.Row(c.driveOneHome), "DRV1 : MO Disk");
    }
    s.screen.boxes.clear();
    operations::ClosingSequence(*s.ctx);
    EXPECT_TRUE(s.bus->CartridgeAt(1).empty());
    EXPECT_EQ(s.bus->CartridgeAt(CellElement(c.driveOneHome)), emulator::DiskId(c.driveOneHome));
    EXPECT_THAT(s.screen.boxes, IsEmpty());
  }
}

// An export whose move reply was lost leaves the disk in the slot: the model says so, offers no
// import to its cell and no export of the slot, and the close brings it home.
TEST(SlotDisk, IsNeverForgotten) {
  Session s("fault = A5 occurrence 1 timeout after\n");
  s.Select(6);
  operations::ExportDisk(*s.ctx);
  EXPECT_EQ(s.bus->CartridgeAt(CellElement(35)), "D06");
  EXPECT_EQ(s.Row(35), "IMPX : Occupied");
  EXPECT_EQ(s.model.slotDiskHome, CellElement(6));

  s.Select(6);
  EXPECT_FALSE(s.model.commands.mnuImport);
  s.screen.boxes.clear();
  operations::ImportDisk(*s.ctx);
  EXPECT_THAT(s.Shown(), HasSubstr("The import/export slot holds the disk of cell 0006."));
  s.Select(35);
  EXPECT_FALSE(s.model.commands.mnuExport);
  int commands = 0;
  s.bus->SetCommandHooks({}, [&] { ++commands; });
  operations::ExportDisk(*s.ctx);
  EXPECT_EQ(commands, 0);
  s.bus->SetCommandHooks({}, {});

  s.screen.boxes.clear();
  operations::ClosingSequence(*s.ctx);
  EXPECT_EQ(s.bus->CartridgeAt(CellElement(6)), "D06");
  EXPECT_THAT(s.Shown(),
              HasSubstr("A disk was found in the import/export slot and was moved to slot 0006"));
}

// The discrepancy box names the slot as the slot.
TEST(SlotDisk, DiscrepancyNamesTheSlot) {
  Session s("fault = A5 occurrence 1 timeout after\n");
  s.Select(6);
  operations::ExportDisk(*s.ctx);
  EXPECT_THAT(s.Shown(), HasSubstr("The library reports a disk in the import/export slot."));
  EXPECT_THAT(s.Shown(), Not(HasSubstr("0035")));
}

// The application ends on a failed drive read: the lock it holds is released, and a release that
// does not come through is said.
TEST(TrayLock, ReleasedOrNamedWhenTheApplicationEnds) {
  Session s(
      "fault = B8 occurrence 5 timeout\nfault = B8 occurrence 6 timeout\n"
      "fault = 1E occurrence 4 timeout\n");
  operations::MenuEject1(*s.ctx);
  EXPECT_TRUE(s.windows.ended);
  EXPECT_FALSE(s.bus->removalPrevented());  // the second release came through

  Session t(
      "fault = B8 occurrence 5 timeout\nfault = B8 occurrence 6 timeout\n"
      "fault = 1E occurrence 4 timeout\nfault = 1E occurrence 5 timeout\n");
  operations::MenuEject1(*t.ctx);
  EXPECT_TRUE(t.windows.ended);
  EXPECT_TRUE(t.bus->removalPrevented());
  EXPECT_THAT(t.Shown(), HasSubstr("The tray may still be locked: Disk, Load Tray, or switch the "
                                   "library off and on."));
}

}  // namespace
}  // namespace vintrel::testing
