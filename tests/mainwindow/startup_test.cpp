// Start-up on a scripted bus: the search for the library, the identity and titles, the drive
// count, the failures that end the application and those that do not, and the order of it all.
#include "mainwindow/startup.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "common/identity.h"
#include "common/screen.h"
#include "mainwindow/rules.h"
#include "scsi/bytes.h"
#include "support/screen_script.h"
#include "support/scripted_library_bus.h"
#include "support/scripted_passthrough.h"

namespace vintrel::mainwindow {
namespace {
using scsi::Bytes;
using testing::ScriptedCall;
using testing::ScriptedResult;

using testing::Bus;
using testing::Device;

// The bus of the emulated library: a disk at 0, drives at 3 and 4, the library at 5, the
// adapter at 7.
Bus StandardBus(const std::string& product = "K471-B2") {
  Bus bus;
  bus.devices[{0, 0}] = Device{"DISKCO", "HARD DISK", 0};
  bus.devices[{0, 3}] = Device{"QUORVEN", "QMO-640 OPTICAL", 7};
  bus.devices[{0, 4}] = Device{"QUORVEN", "QMO-640 OPTICAL", 7};
  bus.devices[{0, 5}] = Device{"QUORVEN", product};
  // Only the library's product varies between tests. Start-up reads the drive count from it, so
  // another product changes what is done with the same two drives at 3 and 4.
  return bus;
}

// Stands in for the windows; everything they are asked, every box, every pointer change and every
// selection change goes into one log, in order, with the commands.
class Recorder : public WindowServices, public StartupWindow {
 public:
  // Run also gives this vector to the bus, so SCSI commands and window calls land in one sequence
  // and their order relative to each other can be compared.
  std::vector<std::string> log;
  bool ended = false;

  Recorder() {
    // A box becomes "box STYLE [TITLE] TEXT", so a test that compares the line checks the icon
    // style and the exact title along with the words.
    screen.onBox = [this](const testing::ShownBox& box) {
      log.push_back("box " + std::to_string(box.style) + " [" + box.title + "] " + box.text);
    };
    // Setting a handler returns the one it replaces. It is kept because this lambda holds a
    // pointer to the Recorder and must not stay installed after it is destroyed.
    previousPointer = SetPointerHandler(
        [this](Pointer p) { log.push_back(p == Pointer::Hourglass ? "hourglass" : "default"); });
  }
  ~Recorder() override { SetPointerHandler(std::move(previousPointer)); }

  void ShowWaitWindow(const std::string& label) override {
    // The two pointer changes follow the label in the log, which is why "hourglass" and "default"
    // come straight after "wait Initialising..." in the expected order.
    log.push_back("wait " + label);
    SetPointer(Pointer::Hourglass);  // its load centres it
    SetPointer(Pointer::Default);
  }
  void CloseWaitWindow() override { log.push_back("wait closed"); }
  // The argument is dropped, so the log cannot tell enabling from disabling.
  void SetMainWindowEnabled(bool) override { log.push_back("enabled"); }
  void ShowHardwareInformation() override { log.push_back("hwinfo"); }
  // This only records the request and returns. Start-up therefore has to stop by itself, and tests
  // that look for "end" as the last entry prove that nothing ran after it.
  void EndApplication() override {
    ended = true;
    log.push_back("end");
  }
  void BuildToolbar() override { log.push_back("toolbar"); }
  void CenterMainWindow() override {
    log.push_back("centre");
    SetPointer(Pointer::Hourglass);
    SetPointer(Pointer::Default);
  }

  testing::ScreenScript screen;

 private:
  PointerHandler previousPointer;
};

class StartupTest : public ::testing::Test {
 protected:
  // LibraryIdentity is global and start-up fills it in, so it is reset on both sides of a test to
  // keep one test's library out of the next.
  void SetUp() override { ResetLibraryIdentity(); }
  void TearDown() override { ResetLibraryIdentity(); }

  // Wires the scripted bus to the pass-through, installs the selection rules as start-up needs
  // them, and runs the load. The rules are wrapped so that each selection change is logged before
  // they act on it.
  LoadResult Run(Bus& bus) {
    bus.Attach(aspi, windows.log);
    InstallSelectionRules(model, LibraryIdentity.driveCount);
    // Copied out before onClick is replaced, and captured by value, so that the wrapper calls the
    // real rules and not itself.
    auto rules = model.List1.onClick;
    model.List1.onClick = [this, rules] {
      windows.log.push_back("select " + std::to_string(model.List1.ListIndex()));
      rules();
    };
    return LoadMainWindow(aspi, model, windows, windows);
  }

  std::vector<std::string> Boxes() const {
    std::vector<std::string> out;
    for (const auto& line : windows.log)
      if (line.rfind("box ", 0) == 0) out.push_back(line);
    return out;
  }
  std::size_t Count(const std::string& prefix) const {
    std::size_t n = 0;
    // rfind with position 0 matches only at the start of the line, and the comparison adds 1 or 0.
    // The prefix sets how narrow the count is: "0:5" takes every command to the library, "0:5 1E"
    // only its tray lock.
    for (const auto& line : windows.log) n += line.rfind(prefix, 0) == 0;
    return n;
  }

  testing::ScriptedPassThrough aspi;
  inventory::MainModel model;
  Recorder windows;
};

TEST_F(StartupTest, EveryStepInOrderOnTheStandardBus) {
  Bus bus = StandardBus();
  ASSERT_EQ(Run(bus), LoadResult::kReady);

  // Commands read as adapter:id and then the command bytes. 12 is the inquiry that finds the
  // devices and 07 makes the library take its inventory. B8 reads element status: type 02 is the
  // cells from element 3, 04 the drives from element 1, 01 the transport from element 0. 1E with a
  // final 01 locks the tray. The first row is selected only after the wait window has closed.
  const std::vector<std::string> expected = {
      "hourglass",
      "wait Initialising...",
      "hourglass",
      "default",
      "0:0 12 00 00 00 3F 00",
      "0:3 12 00 00 00 3F 00",
      "0:4 12 00 00 00 3F 00",
      "0:5 12 00 00 00 3F 00",
      "0:5 12 01 00 00 FF 00",  // standard data again: no list of pages, no serial number
      "0:5 07 00 00 00 00 00",
      "0:5 B8 02 00 03 00 00 00 00 00 FF 00 00",
      "0:5 B8 04 00 01 00 00 00 00 00 FF 00 00",
      "0:5 B8 01 00 00 00 00 00 00 00 FF 00 00",
      "0:5 1E 00 00 00 01 00",
      "toolbar",
      "centre",
      "hourglass",
      "default",
      "wait closed",
      "select 1",
  };
  // The whole log is compared, so an extra, missing or reordered step fails here even if the final
  // state is right.
  EXPECT_EQ(windows.log, expected);

  EXPECT_EQ(LibraryIdentity.hostAdapter, 0);
  EXPECT_EQ(LibraryIdentity.scsiId, 5);
  EXPECT_EQ(LibraryIdentity.productIdentification, "K471-B2");
  EXPECT_EQ(LibraryIdentity.driveCount, 2);
  EXPECT_EQ(LibraryIdentity.drive1ScsiId, 3);
  EXPECT_EQ(LibraryIdentity.drive2ScsiId, 4);
  // The two titles differ by one space before the product. The failure boxes below use one or the
  // other, so the spacing is part of what is checked.
  EXPECT_EQ(AppTitle, "Quorven Vintrel for K471-B2");
  EXPECT_EQ(DefaultTitle, "Quorven Vintrel for  K471-B2");
  EXPECT_EQ(model.caption, AppTitle);

  for (int n : {1, 2}) {
    EXPECT_EQ(model.Drive(n).tag, "Empty");
    EXPECT_EQ(model.Drive(n).picture, "DRV_EMPTY_UP");
    EXPECT_EQ(model.Drive(n).caption, "EMPTY");
    EXPECT_TRUE(model.Drive(n).frameVisible);
    EXPECT_TRUE(model.Drive(n).pictureVisible);
  }
  // Row 1 holds a disk: export on, import off; both drives empty.
  EXPECT_EQ(model.List1.ListIndex(), 1);
  EXPECT_EQ(model.List1.ListCount(), 36);
  EXPECT_TRUE(model.commands.mnuExport);
  EXPECT_FALSE(model.commands.mnuImport);
  // The full map is compared, so a button added to the toolbar has to be added here too. Both
  // ejects are off because the drives are empty.
  const std::map<std::string, bool> buttons = {
      {"import", false}, {"export", true}, {"eject1", false}, {"eject2", false},
      {"clean1", true},  {"clean2", true}, {"info", true}};
  EXPECT_EQ(model.commands.buttons, buttons);
}

TEST_F(StartupTest, WaitWindowAndPointerBeforeAnyCommand) {
  Bus bus = StandardBus();
  Run(bus);
  ASSERT_GE(windows.log.size(), 2u);
  EXPECT_EQ(windows.log[0], "hourglass");
  EXPECT_EQ(windows.log[1], "wait Initialising...");
}

// --- The drive count ----------------------------------------------------------------------------

TEST_F(StartupTest, DriveCountFromTheSeventhCharacter) {
  // The count is the digit at index 6 of the trimmed product: "K471-B2" gives 2. "K471-BX" has a
  // letter there, "K471-B 2" a blank and "K471-B" nothing, so all three give 0 and end start-up.
  struct Case {
    const char* product;
    int16_t count;
    bool ends;
    bool frame2;
    bool picture2;
    // The id is 4 only when the count is exactly 2. It is -1 for other counts that let start-up go
    // on, five included, and 0 where start-up ends.
    int16_t drive2Id;
  };
  const Case cases[] = {
      {"K471-B2", 2, false, true, true, 4},        {"K471-B1", 1, false, false, false, -1},
      {"K471-B5", 5, false, true, false, -1},      {"K471-BX", 0, true, true, true, 0},
      {"K471-B 2", 0, true, true, true, 0},        {"K471-B", 0, true, true, true, 0},
      {"  K471-B1  ", 1, false, false, false, -1},  // blanks trimmed first
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.product);
    // All cases share one fixture, so the identity, model, log and recorded calls of the previous
    // start-up are cleared by hand.
    ResetLibraryIdentity();
    model = inventory::MainModel{};
    windows.log.clear();
    aspi.calls.clear();
    Bus bus = StandardBus(c.product);
    const LoadResult result = Run(bus);

    EXPECT_EQ(result, c.ends ? LoadResult::kEnded : LoadResult::kReady);
    EXPECT_EQ(LibraryIdentity.driveCount, c.count);
    EXPECT_EQ(model.Drive(2).frameVisible, c.frame2);
    EXPECT_EQ(model.Drive(2).pictureVisible, c.picture2);
    EXPECT_EQ(LibraryIdentity.drive2ScsiId, c.drive2Id);
    if (!c.ends) {
      EXPECT_EQ(LibraryIdentity.drive1ScsiId, 3);
      EXPECT_EQ(model.Drive(1).caption, "EMPTY");
      // Panel 2 is prepared only for a second drive; with one, eject2 and clean2 keep their
      // initial state.
      EXPECT_EQ(model.Drive(2).caption, c.count == 2 ? "EMPTY" : " ");
      EXPECT_EQ(model.Drive(2).picture, c.count == 2 ? "DRV_EMPTY_UP" : "");
      if (c.count != 2) {
        EXPECT_TRUE(model.commands.buttons["eject2"]);
        EXPECT_TRUE(model.commands.buttons["clean2"]);
      }
    }
  }
}

// --- Failures -----------------------------------------------------------------------------------

TEST_F(StartupTest, NoLibraryShowsTheBuildTimeTitleAndEndsAtOnce) {
  Bus bus = StandardBus();
  // The disk and the drives still answer, so the scan runs to its end and finds devices, but no
  // library among them.
  bus.devices.erase({0, 5});
  EXPECT_EQ(Run(bus), LoadResult::kEnded);

  EXPECT_EQ(Boxes(), (std::vector<std::string>{
                         "box 16 [Quorven Vintrel for K471?B?] This program is designed to "
                         "control a Quorven MO Library. One was not found on any SCSI bus to "
                         "your system and therefore is unable to run."}));
  // The last two entries are the close and the end, so the single box was shown while the wait
  // window was still up.
  const std::vector<std::string> tail(windows.log.end() - 3, windows.log.end());
  EXPECT_EQ(tail[1], "wait closed");
  EXPECT_EQ(tail[2], "end");
  EXPECT_TRUE(windows.ended);
  EXPECT_EQ(Count("0:5"), 0u);
  EXPECT_EQ(LibraryIdentity.productIdentification, "");
}

TEST_F(StartupTest, ZeroDrivesShowsTheProductTitleAndEndsAtOnce) {
  // The X stands where the drive count is read, so the library is found and named in the title but
  // counts zero drives.
  Bus bus = StandardBus("K471-BX");
  EXPECT_EQ(Run(bus), LoadResult::kEnded);
  EXPECT_EQ(
      Boxes(),
      (std::vector<std::string>{"box 0 [Quorven Vintrel for  K471-BX] Internal Error : 0X44"}));
  const std::vector<std::string> tail(windows.log.end() - 2, windows.log.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"wait closed", "end"}));
  EXPECT_EQ(Count("0:5 07"), 0u);
}

TEST_F(StartupTest, FailuresAfterTheScan) {
  struct Case {
    const char* name;
    uint8_t opcode;
    ScriptedResult answer;
    std::vector<std::string> boxes;
    bool ends;
    // Says whether the lock command went out, not whether it worked: it is true for the refused
    // lock as well.
    bool lockSent;
    int rows;
  };
  // The sense bytes in the first case can be followed into its box: byte 0 is EC 0x70, byte 2 is
  // SK 0x04, byte 12 is ASC 0x15 and byte 13 is ASCQ 0x01.
  const Case cases[] = {
      {"inventory refused",
       0x07,
       ScriptedResult::Check(scsi::MakeBytes({0x70, 0, 4, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x15, 1})),
       {"box 16 [Quorven Vintrel for  K471-B2] Error : Failed to correctly initialise the "
        "jukebox.\r\n[EC 0x70] : [SK 0x04] : [ASC 0x15] : [ASCQ 0x01]"},
       true,
       false,
       0},
      {"tray lock refused",
       0x1E,
       ScriptedResult::Timeout(),
       {"box 64 [Quorven Vintrel for K471-B2] Failed to lock tray in form_load : Program may not "
        "work as expected.\r\nSCSI Timeout - HA : 0 ID : 5"},
       false,
       true,
       36},
      {"storage read refused: no rows, start-up goes on",
       0xB8,
       ScriptedResult::Error(7),
       {"box 16 [Quorven Vintrel for  K471-B2] Command failed to Read Element Status for "
        "Cells\r\nUnknown SCSI error"},
       false,
       true,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetLibraryIdentity();
    model = inventory::MainModel{};
    windows.log.clear();
    // Cleared here because this test checks the flag, and a case that ended would otherwise make
    // the next one look ended too.
    windows.ended = false;
    Bus bus = StandardBus();
    bus.libraryFaults[c.opcode] = c.answer;
    const LoadResult result = Run(bus);

    EXPECT_EQ(Boxes(), c.boxes);
    EXPECT_EQ(result, c.ends ? LoadResult::kEnded : LoadResult::kReady);
    EXPECT_EQ(windows.ended, c.ends);
    EXPECT_EQ(Count("0:5 1E"), c.lockSent ? 1u : 0u);
    EXPECT_EQ(model.List1.ListCount(), c.rows);
    if (c.ends) {
      EXPECT_EQ(windows.log.back(), "end");
      EXPECT_EQ(Count("0:5 B8"), 0u);
    } else {
      // The window is complete, titled and centred, and the wait window gone.
      EXPECT_EQ(Count("toolbar"), 1u);
      EXPECT_EQ(model.caption, "Quorven Vintrel for K471-B2");
      EXPECT_EQ(model.Drive(1).caption, "EMPTY");
      EXPECT_EQ(Count("wait closed"), 1u);
      // Without rows there is nothing to select, and the index stays at -1.
      EXPECT_EQ(model.List1.ListIndex(), c.rows ? 1 : -1);
    }
  }
}

TEST_F(StartupTest, FailedDriveReadEndsBeforeTheTrayLock) {
  Bus bus = StandardBus();
  bus.Attach(aspi, windows.log);
  // The fault table is keyed by opcode alone, and B8 reads cells, drives and transport alike. To
  // fail one of them, the bus's own responder is kept and wrapped, which is why this test does not
  // use Run.
  auto inner = aspi.responder;
  aspi.responder = [inner](const ScriptedCall& call) {
    // The second command byte is the element type, and 4 means the drives; other commands go on to
    // the bus.
    if (call.opcode() == 0xB8 && call.cdb[1] == 4) return ScriptedResult::Timeout();
    return inner(call);
  };
  InstallSelectionRules(model, LibraryIdentity.driveCount);
  EXPECT_EQ(LoadMainWindow(aspi, model, windows, windows), LoadResult::kEnded);
  EXPECT_EQ(Boxes().size(), 1u);
  EXPECT_EQ(Count("0:5 1E"), 0u);
  EXPECT_EQ(Count("toolbar"), 0u);
  EXPECT_EQ(windows.log.back(), "end");
}

}  // namespace
}  // namespace vintrel::mainwindow
