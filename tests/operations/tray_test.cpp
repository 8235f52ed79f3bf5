// Ejecting the tray from the Disk menu.
#include <algorithm>

#include "fixture.h"

namespace vintrel::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

const Box kTrayOutBox{"Tray ejected. Click OK when you have finished - to reload the tray.", 64,
                      kAppTitle, BoxKind::kTrayWait};

struct MenuCase {
  const char* name;
  void (*command)(operations::AppContext&);
  int capacity;
};
// googletest calls this for a parameter in its messages; without it the struct would be printed as
// raw bytes.
void PrintTo(const MenuCase& c, std::ostream* os) {
  *os << c.name;
}

class TrayMenu : public WorkflowTest, public ::testing::WithParamInterface<MenuCase> {};

TEST_P(TrayMenu, EjectsReloadsLocksAndRereads) {
  const MenuCase& c = GetParam();
  Mount(1, 4);
  model.List1.SetListIndex(9);
  // Runs while the box is up, between eject and load. Cell 2 changes without a command, so row 2
  // can read empty below only if the inventory was really read again.
  screen.onBox = [&](const ShownBox&) { flags[2] = kEmptyCell; };  // a disk taken out by hand
  c.command(ctx);

  // Five tray commands and three of the inventory read make the eight entries that
  // pointerAtCommand is compared with below: four busy, then the lock and the three reads.
  EXPECT_THAT(aspi.CommandLog(),
              ElementsAreArray(Cat({{kUnlock, kSelect, kEject, kLoad, kLock}, Inventory()})));
  // Opcode 0x15 is MODE SELECT(6). Its data carries the wanted capacity in byte 11, compared
  // below; the search must succeed before the iterator may be dereferenced.
  const auto select = std::find_if(aspi.calls.begin(), aspi.calls.end(),
                                   [](const ScriptedCall& call) { return call.opcode() == 0x15; });
  ASSERT_NE(select, aspi.calls.end());
  // The cast to uint8_t keeps a byte above 127 from turning negative, the one to int makes a
  // failure print a number. The at call throws if the data is shorter than 12 bytes.
  EXPECT_EQ(static_cast<int>(static_cast<uint8_t>(select->dataOut.at(11))), c.capacity);
  EXPECT_THAT(Boxes(), ElementsAre(kTrayOutBox));
  EXPECT_EQ(screen.boxes[0].pointer, Pointer::Default);
  // Busy up to the box and for the reload; the lock and the read run under the normal pointer.
  EXPECT_THAT(
      pointerAtCommand,
      ElementsAre(Pointer::Hourglass, Pointer::Hourglass, Pointer::Hourglass, Pointer::Hourglass,
                  Pointer::Default, Pointer::Default, Pointer::Default, Pointer::Default));
  EXPECT_EQ(model.List1.Text(2), "0002 : Empty");
  // The disk still in drive 1 keeps its panel and its home row; drive 2 reads empty.
  EXPECT_EQ(model.List1.Text(4), "DRV1 : MO Disk");
  EXPECT_EQ(model.List1.ItemData(4), 0);
  EXPECT_EQ(Panel(1), (PanelState{" 7", "DRV_FULL_UP", "CELL : 0004"}));
  EXPECT_EQ(Panel(2), (PanelState{"Empty", "DRV_EMPTY_UP", ""}));
  // Row 9 was selected before, so 1 is the command's own choice and not a leftover.
  EXPECT_EQ(model.List1.ListIndex(), 1);
  EXPECT_TRUE(model.commands.buttons["eject1"]);
  EXPECT_EQ(CurrentPointer(), Pointer::Default);
}

// The capacity is 12 per magazine, so two give 24; the whole tray is asked for with 0. The case
// names become part of the test names, which googletest limits to letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Commands, TrayMenu,
                         ::testing::Values(MenuCase{"WholeTray", operations::MenuEjectAll, 0},
                                           MenuCase{"OneMagazine", operations::MenuEject1, 12},
                                           MenuCase{"TwoMagazines", operations::MenuEject2, 24}),
                         [](const auto& info) { return std::string(info.param.name); });

// The failing field is the command made to fail, commands the full log expected with it, and
// reread tells whether the inventory read follows, which decides if the rows are compared with
// their earlier texts.
struct TrayFailure {
  const char* name;
  std::string failing;
  std::vector<std::string> commands;
  std::vector<Box> boxes;
  bool reread;
};
void PrintTo(const TrayFailure& c, std::ostream* os) {
  *os << c.name;
}

class TrayFailures : public WorkflowTest, public ::testing::WithParamInterface<TrayFailure> {};

TEST_P(TrayFailures, ShowsItsBoxAndRowOneIsSelectedAfterwards) {
  const TrayFailure& c = GetParam();
  Mount(2, 6);
  model.List1.SetListIndex(9);
  // Taken after Mount, so the copy already shows the disk of cell 6 in drive 2. The failure is
  // armed after that too and cannot hit the preparation.
  const auto rows = Rows();
  FailOn(c.failing);
  operations::MenuEjectAll(ctx);

  EXPECT_THAT(aspi.CommandLog(), ElementsAreArray(c.commands));
  EXPECT_THAT(Boxes(), ElementsAreArray(c.boxes));
  for (const auto& box : screen.boxes) EXPECT_EQ(box.pointer, Pointer::Default) << box.text;
  if (!c.reread) {
    EXPECT_EQ(Rows(), rows);
  }
  EXPECT_EQ(Panel(2), (PanelState{" 9", "DRV_FULL_UP", "CELL : 0006"}));
  EXPECT_EQ(model.List1.Text(6), "DRV2 : MO Disk");
  EXPECT_EQ(model.List1.ListIndex(), 1);
  EXPECT_EQ(CurrentPointer(), Pointer::Default);
}

const std::string kFailed = "\r\n" + kEmptySourceText;

// A failed unlock stops the sequence before anything moves, so no read follows. A failed reload
// does not skip the lock here, unlike in LoadTray, where the lock is left out when the load fails.
INSTANTIATE_TEST_SUITE_P(
    Steps, TrayFailures,
    ::testing::Values(
        TrayFailure{"Unlock",
                    kUnlock,
                    {kUnlock},
                    {{"Failed to unlock tray in mnuTrayEjectAll " + kFailed, 64, kAppTitle}},
                    false},
        // Left unlocked: no lock follows. Whether the tray went out is not known: read again.
        TrayFailure{"Eject",
                    kEject,
                    Cat({{kUnlock, kSelect, kEject}, Inventory()}),
                    {{"Command failed jbTrayEject" + kFailed, 16, kAppTitle}},
                    true},
        TrayFailure{
            "Reload",
            kLoad,
            Cat({{kUnlock, kSelect, kEject, kLoad, kLock}, Inventory()}),
            {kTrayOutBox, {"Failed to load tray in mnuTrayEjectAll " + kFailed, 16, kAppTitle}},
            true},
        TrayFailure{
            "Lock",
            kLock,
            Cat({{kUnlock, kSelect, kEject, kLoad, kLock}, Inventory()}),
            {kTrayOutBox, {"Failed to lock tray in mnuTrayEjectAll " + kFailed, 64, kAppTitle}},
            true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WorkflowTest, TrayEjectionResetsOnlyThePanelsOfTheDrivesThereAre) {
  SetDriveCount(1);
  // A marker text: a reset reaching beyond the drive count would overwrite it.
  model.Drive(2).caption = "untouched";
  int16_t capacity = 0;
  operations::EjectTray(ctx, capacity);
  EXPECT_EQ(Panel(1), (PanelState{"Empty", "DRV_EMPTY_UP", ""}));
  EXPECT_EQ(model.Drive(2).caption, "untouched");
  EXPECT_EQ(model.List1.ListIndex(), 1);  // the row selected before
}

TEST_F(WorkflowTest, TrayEjectionThatEndsTheApplicationReturnsAtOnce) {
  FailOn(Inventory()[1], EmptySource(), /*every=*/true);  // the drives' element status
  model.List1.SetListIndex(-1);
  operations::MenuEject1(ctx);
  EXPECT_TRUE(windows.ended);
  // The lock taken before the read is released, so that the operator can open the tray.
  EXPECT_THAT(aspi.CommandLog(),
              ElementsAreArray(Cat({{kUnlock, kSelect, kEject, kLoad, kLock},
                                    {Inventory()[0], Inventory()[1], Inventory()[1], kUnlock}})));
  EXPECT_EQ(model.List1.ListIndex(), -1);  // no row 1 selected after the end
  EXPECT_EQ(model.Drive(1).caption, "EMPTY");
}

// "&Load Tray" for a tray left out: reload, lock, read again, the selection kept.
TEST_F(WorkflowTest, LoadTrayReloadsLocksAndReadsAgain) {
  struct Case {
    const char* name;
    std::string failing;
    std::vector<std::string> commands;
    std::vector<Box> boxes;
  };
  const Case cases[] = {
      {"Loads", "", Cat({{kLoad, kLock}, Inventory()}), {}},
      {"LoadFails",
       kLoad,
       Cat({{kLoad}, Inventory()}),
       {{"Failed to load tray in mnuLoadTray \r\n" + kEmptySourceText, 16, kAppTitle}}},
      {"LockFails",
       kLock,
       Cat({{kLoad, kLock}, Inventory()}),
       {{"Failed to lock tray in mnuLoadTray \r\n" + kEmptySourceText, 64, kAppTitle}}},
  };
  Mount(2, 6);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    aspi.calls.clear();
    screen.boxes.clear();
    model.List1.SetListIndex(9);
    // The fixture is shared by the three cases, so an armed failure must not last into the next
    // one: LockFails expects its load to succeed.
    if (!c.failing.empty()) FailOn(c.failing);
    operations::LoadTray(ctx);
    EXPECT_THAT(aspi.CommandLog(), ElementsAreArray(c.commands));
    EXPECT_THAT(Boxes(), ElementsAreArray(c.boxes));
    for (const auto& box : screen.boxes) EXPECT_EQ(box.pointer, Pointer::Default);
    EXPECT_EQ(Panel(2), (PanelState{" 9", "DRV_FULL_UP", "CELL : 0006"}));
    // Unlike the eject commands, which end on row 1.
    EXPECT_EQ(model.List1.ListIndex(), 9);
    EXPECT_EQ(CurrentPointer(), Pointer::Default);
  }
}

}  // namespace
}  // namespace vintrel::testing
