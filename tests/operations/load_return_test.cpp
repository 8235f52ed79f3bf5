// Dropping a disk on a drive, sending it home, the eject buttons and the toolbar's dispatch.
#include "fixture.h"

namespace vintrel::testing {
namespace {

using operations::DropOnDrive;
using operations::SendDiskHome;
using operations::ToolbarButtonClick;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

using LoadReturnTest = WorkflowTest;

// Builds the box expected when a move fails: the fixed first line, then the error text the caller
// passes, which the tests vary between an empty source and a timeout.
const Box MoveFailed(const std::string& error) {
  return {"Move Medium command (0x00A5) failed.\r\n" + error, 48, kDefaultTitle};
}

// The numbers in this suite follow one rule: the row of cell n stands for element n + 3. Row 5 is
// therefore sent as element 8, the command is Move(8, 1), and the panel shows " 8" beside cell
// 0005.
TEST_F(LoadReturnTest, DropOnEmptyDriveLoadsTheSelectedDisk) {
  model.List1.SetListIndex(5);
  // Set to 1 beforehand, so that the check for 0 after the drop proves the handler resets the
  // border itself.
  model.Drive(1).borderStyle = 1;
  DropOnDrive(ctx, 1);

  EXPECT_THAT(aspi.CommandLog(), ElementsAre(Move(8, 1)));
  EXPECT_THAT(screen.boxes, IsEmpty());
  EXPECT_EQ(Panel(1), (PanelState{" 8", "DRV_FULL_UP", "CELL : 0005"}));
  EXPECT_EQ(model.Drive(1).HomeElement(), 8);
  EXPECT_EQ(model.Drive(1).borderStyle, 0);
  EXPECT_EQ(model.List1.Text(5), "DRV1 : MO Disk");
  // A row whose disk sits in a drive gives up its element number: the text names the drive and the
  // item data falls to 0. The home element survives only in the drive, as HomeElement() shows.
  EXPECT_EQ(model.List1.ItemData(5), 0);
  EXPECT_EQ(model.List1.ListIndex(), 5);
  // The rules ran again on the dragged row: both disabled, drive 1 may be ejected, not cleaned.
  EXPECT_FALSE(model.commands.mnuExport);
  EXPECT_FALSE(model.commands.mnuImport);
  EXPECT_TRUE(model.commands.buttons["eject1"]);
  EXPECT_FALSE(model.commands.buttons["clean1"]);
  // The fixture notes the pointer at each command. One entry means one command went out, and the
  // hourglass was already showing when it did.
  EXPECT_THAT(pointerAtCommand, ElementsAre(Pointer::Hourglass));
  EXPECT_EQ(CurrentPointer(), Pointer::Default);
}

// Row 35 is the import/export position. Its panel reads IMPX instead of a cell number, so the
// round trip checks that the row gets back "0035" and element 38 (35 + 3) and not the panel's
// wording.
TEST_F(LoadReturnTest, DropFromTheImportExportRowAndBackLeavesItNumbered) {
  // The flag has to be set before BuildList runs, because the rows are made from the flags at that
  // moment.
  flags[35] = kFull;
  BuildList();
  model.List1.SetListIndex(35);
  DropOnDrive(ctx, 2);
  EXPECT_EQ(Panel(2), (PanelState{" 38", "DRV_FULL_UP", "CELL : IMPX"}));
  EXPECT_EQ(model.List1.Text(35), "DRV2 : Occupied");

  // SendDiskHome takes no drive argument; it works on the drive stored in PopupDrive, so this must
  // be set before the call.
  model.PopupDrive = 2;
  SendDiskHome(ctx);
  EXPECT_THAT(aspi.CommandLog(), ElementsAre(Move(38, 2), Move(2, 38)));
  EXPECT_EQ(model.List1.Text(35), "0035 : Occupied");
  EXPECT_EQ(model.List1.ItemData(35), 38);
}

// One answer to the "already occupied" question with its expected outcome: the commands sent, in
// order, and whether the rows and the panel change.
struct OccupiedCase {
  const char* name;
  int answer;
  std::vector<std::string> commands;
  bool swapped;
};
// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in a
// failure instead of the raw bytes of the struct.
void PrintTo(const OccupiedCase& c, std::ostream* os) {
  *os << c.name;
}

class DropOnOccupied : public WorkflowTest, public ::testing::WithParamInterface<OccupiedCase> {};

// A drop on a full drive is two moves behind one question. With Ok, the disk of cell 12 goes home
// first (1 to 15), then row 5 is loaded (8 to 1). With Cancel neither move is sent.
TEST_P(DropOnOccupied, AsksThenSwapsOnlyOnOk) {
  const OccupiedCase& c = GetParam();
  Mount(1, 12);
  model.List1.SetListIndex(5);
  model.Drive(1).borderStyle = 1;
  // Taken after Mount, so the snapshot already holds row 12 as a disk in drive 1. Cancel must
  // leave exactly this state.
  const auto before = Rows();
  screen.answers = {c.answer};
  DropOnDrive(ctx, 1);

  EXPECT_THAT(Boxes(), ElementsAre(Box{"Drive 1 is already occupied by disk 0012. Do you want to "
                                       "return it to its slot? \r\nTake care as there may be open "
                                       "files on this volume.",
                                       65, kDefaultTitle}));
  // The question must appear with the normal pointer; an hourglass over a box that waits for the
  // operator would look like a hang.
  EXPECT_EQ(screen.boxes[0].pointer, Pointer::Default);
  EXPECT_THAT(aspi.CommandLog(), ElementsAreArray(c.commands));
  if (c.swapped) {
    EXPECT_EQ(model.List1.Text(12), "0012 : MO Disk");
    EXPECT_EQ(model.List1.ItemData(12), 15);
    EXPECT_EQ(model.List1.Text(5), "DRV1 : MO Disk");
    EXPECT_EQ(Panel(1), (PanelState{" 8", "DRV_FULL_UP", "CELL : 0005"}));
  } else {
    EXPECT_EQ(Rows(), before);
    EXPECT_EQ(Panel(1), (PanelState{" 15", "DRV_FULL_UP", "CELL : 0012"}));
  }
  // These three hold for both answers: the border is reset, the dragged row stays selected and the
  // pointer is restored, even when nothing was moved.
  EXPECT_EQ(model.Drive(1).borderStyle, 0);
  EXPECT_EQ(model.List1.ListIndex(), 5);
  EXPECT_EQ(CurrentPointer(), Pointer::Default);
}

// The last argument names each instance after its case. GoogleTest accepts only letters, digits
// and underscores there, so the case names have no spaces.
INSTANTIATE_TEST_SUITE_P(Answers, DropOnOccupied,
                         ::testing::Values(OccupiedCase{"Cancel", kAnswerCancel, {}, false},
                                           OccupiedCase{
                                               "Ok", kAnswerOk, {Move(1, 15), Move(8, 1)}, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Both moves of a drop are examined.
TEST_F(LoadReturnTest, DropWhoseReturnFailsChangesNothingAndDoesNotLoad) {
  // No answer is scripted here, yet the return is expected to go out: a question without a
  // scripted answer counts as Ok.
  Mount(1, 12);
  model.List1.SetListIndex(5);
  const auto before = Rows();
  FailOn(Move(1, 15));
  DropOnDrive(ctx, 1);

  // The library is asked where the disk is; it is still in the drive.
  EXPECT_THAT(aspi.CommandLog(), ElementsAreArray(Cat({{Move(1, 15)}, Inventory()})));
  // An assertion that stops the test, because the next line indexes the second box. The first box
  // is the question about the occupied drive, the second the failed move.
  ASSERT_EQ(screen.boxes.size(), 2u);
  EXPECT_EQ(Boxes()[1], MoveFailed(kEmptySourceText));
  // The load must not be tried after a failed return, since the drive is still full. Rows, panel
  // and selection keep their values from before the drop.
  EXPECT_EQ(Rows(), before);
  EXPECT_EQ(Panel(1), (PanelState{" 15", "DRV_FULL_UP", "CELL : 0012"}));
  EXPECT_EQ(model.List1.ListIndex(), 5);
  EXPECT_EQ(CurrentPointer(), Pointer::Default);
}

// Runs the same failing load with drive 2 empty and with drive 2 full. In the full case the return
// succeeds and only the second move fails, so the model must keep the first half and drop the
// second.
TEST_F(LoadReturnTest, DropWhoseLoadFailsLeavesTheDraggedRowAtHome) {
  for (bool occupied : {false, true}) {
    SCOPED_TRACE(occupied ? "occupied drive" : "empty drive");
    // The passes share one fixture, so rows, panels, boxes and calls are all put back here.
    // Otherwise the second pass would see what the first one left.
    BuildList();
    for (int n = 1; n <= 2; ++n) model.Drive(n) = {"Empty", "DRV_EMPTY_UP", "EMPTY"};
    if (occupied) Mount(2, 12);
    model.List1.SetListIndex(5);
    screen.boxes.clear();
    aspi.calls.clear();
    FailOn(Move(8, 2));
    DropOnDrive(ctx, 2);

    ASSERT_FALSE(screen.boxes.empty());
    // The last box is compared because the counts differ: the full drive brings up its question
    // before the failure, the empty one does not.
    EXPECT_EQ(Boxes().back(), MoveFailed(kEmptySourceText));
    EXPECT_EQ(model.List1.Text(5), "0005 : MO Disk");
    EXPECT_EQ(model.List1.ItemData(5), 8);
    // A disk returned before the failed load has left the drive.
    EXPECT_EQ(Panel(2), (PanelState{"Empty", "DRV_EMPTY_UP", "EMPTY"}));
    if (occupied) {
      EXPECT_EQ(model.List1.Text(12), "0012 : MO Disk");
      EXPECT_EQ(model.List1.ItemData(12), 15);
    }
    // The disk is still at home, so export stays open for it.
    EXPECT_TRUE(model.commands.mnuExport);
    EXPECT_EQ(CurrentPointer(), Pointer::Default);
  }
}

// Two ways to have nothing to load: an empty list with no selection, and row 0. Neither may send a
// command or show a box, and the checks at the end cover both drops together.
TEST_F(LoadReturnTest, DropWithNothingToLoadSendsNothing) {
  model.List1.Clear();  // a failed inventory read
  DropOnDrive(ctx, 1);
  BuildList();
  model.List1.SetListIndex(0);  // the cleaning cartridge is never loaded
  DropOnDrive(ctx, 1);
  EXPECT_THAT(aspi.CommandLog(), IsEmpty());
  EXPECT_THAT(screen.boxes, IsEmpty());
  EXPECT_EQ(Panel(1), (PanelState{"Empty", "DRV_EMPTY_UP", "EMPTY"}));
}

// The two examined ways home: from the pop-up of drive 2 and from drive 2's eject button.
struct ReturnCase {
  // The two flags are independent and the suite below runs all four combinations, so each way home
  // is tried with a working and a failing move.
  const char* name;
  bool popup;
  bool fails;
};
void PrintTo(const ReturnCase& c, std::ostream* os) {
  *os << c.name;
}

class ReturnHome : public WorkflowTest, public ::testing::WithParamInterface<ReturnCase> {};

TEST_P(ReturnHome, MovesTheDiskHomeOrShowsWhyNot) {
  const ReturnCase& c = GetParam();
  Mount(2, 7);
  // Row 20 has nothing to do with the move. It makes the selection tell the outcomes apart:
  // success selects the home row 7, failure leaves 20.
  model.List1.SetListIndex(20);
  const auto before = Rows();
  if (c.fails) FailOn(Move(2, 10), ScriptedResult::Timeout());
  if (c.popup) {
    model.PopupDrive = 2;
    SendDiskHome(ctx);
  } else {
    ToolbarButtonClick(ctx, "eject2");
  }

  // Each would also pass on an empty list; the command checks in both branches prove that
  // something was sent. It is used because a failure adds the inventory commands to the move.
  EXPECT_THAT(pointerAtCommand, ::testing::Each(Pointer::Hourglass));
  if (c.fails) {
    // After the failed move the inventory is read. Here it finds the disk still in drive 2, so no
    // second box follows and the model stays as it was.
    EXPECT_THAT(aspi.CommandLog(), ElementsAreArray(Cat({{Move(2, 10)}, Inventory()})));
    EXPECT_THAT(Boxes(), ElementsAre(MoveFailed(kTimeoutText)));
    EXPECT_EQ(Rows(), before);
    EXPECT_EQ(Panel(2), (PanelState{" 10", "DRV_FULL_UP", "CELL : 0007"}));
    EXPECT_EQ(model.List1.ListIndex(), 20);
  } else {
    EXPECT_THAT(aspi.CommandLog(), ElementsAre(Move(2, 10)));
    EXPECT_THAT(screen.boxes, IsEmpty());
    EXPECT_EQ(model.List1.Text(7), "0007 : MO Disk");
    EXPECT_EQ(model.List1.ItemData(7), 10);
    // The two ways leave a different last text on the emptied panel: the pop-up writes "EMPTY",
    // the eject button leaves it blank.
    EXPECT_EQ(Panel(2), (PanelState{"Empty", "DRV_EMPTY_UP", c.popup ? "EMPTY" : ""}));
    EXPECT_EQ(model.List1.ListIndex(), 7);
    EXPECT_TRUE(model.commands.mnuExport);
    // An empty drive has nothing to eject but can take the cleaning cartridge, so the two buttons
    // change places.
    EXPECT_FALSE(model.commands.buttons["eject2"]);
    EXPECT_TRUE(model.commands.buttons["clean2"]);
  }
  EXPECT_EQ(CurrentPointer(), Pointer::Default);
}

INSTANTIATE_TEST_SUITE_P(Ways, ReturnHome,
                         ::testing::Values(ReturnCase{"SendHome", true, false},
                                           ReturnCase{"SendHomeFails", true, true},
                                           ReturnCase{"EjectButton", false, false},
                                           ReturnCase{"EjectButtonFails", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A disk that the library reported with no source cell goes to the first free cell, by every
// way home; with no free cell nothing is sent.
TEST_F(LoadReturnTest, ADiskOfNoKnownCellGoesToTheFirstFreeCell) {
  const Box moved{"The disk in drive 1 had no known cell and was moved to slot 0021.", 64,
                  kAppTitle, BoxKind::kNote};
  const Box noCell{"The disk in drive 1 has no known cell and no slot is free.", 48, kAppTitle};
  const Box question{
      "Drive 1 is already occupied by disk ????. Do you want to return it to its "
      "slot? \r\nTake care as there may be open files on this volume.",
      65, kDefaultTitle};
  enum Way { kPopup, kEject, kDrop };
  struct Case {
    const char* name;
    Way way;
    bool freeCell;
    std::vector<std::string> commands;
    std::vector<Box> boxes;
    PanelState panel;
  };
  // What a drive shows for a disk without a home: element 0 and question marks for the cell. When
  // no cell is free, this panel must survive unchanged.
  const PanelState unknown{" 0", "DRV_FULL_UP", "CELL : ????"};
  const Case cases[] = {
      {"pop-up", kPopup, true, {Move(1, 24)}, {moved}, {"Empty", "DRV_EMPTY_UP", "EMPTY"}},
      {"eject button", kEject, true, {Move(1, 24)}, {moved}, {"Empty", "DRV_EMPTY_UP", ""}},
      {"drop",
       kDrop,
       true,
       {Move(1, 24), Move(8, 1)},
       {question, moved},
       {" 8", "DRV_FULL_UP", "CELL : 0005"}},
      {"pop-up, no free cell", kPopup, false, {}, {noCell}, unknown},
      {"eject button, no free cell", kEject, false, {}, {noCell}, unknown},
      {"drop, no free cell", kDrop, false, {}, {question, noCell}, unknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cells 0 to 20 are always full. Cells 21 to 34 are empty only when the case wants a free
    // cell, which makes 21 the first one, element 24. The condition groups as (cell <= 20 ||
    // !c.freeCell) before the choice.
    for (int cell = 0; cell <= 34; ++cell)
      flags[cell] = cell <= 20 || !c.freeCell ? kFull : kEmptyCell;
    BuildList();
    Mount(1, kNoKnownCell);
    // Only the drop uses this selection. In its case with a free cell, the load of element 8 must
    // follow the move to 24; with none free, it must not be sent either.
    model.List1.SetListIndex(5);
    aspi.calls.clear();
    screen.boxes.clear();
    if (c.way == kPopup) {
      model.PopupDrive = 1;
      SendDiskHome(ctx);
    } else if (c.way == kEject) {
      ToolbarButtonClick(ctx, "eject1");
    } else {
      DropOnDrive(ctx, 1);
    }
    EXPECT_THAT(aspi.CommandLog(), ElementsAreArray(c.commands));
    EXPECT_THAT(Boxes(), ElementsAreArray(c.boxes));
    EXPECT_EQ(Panel(1), c.panel);
    if (c.freeCell) {
      EXPECT_EQ(model.List1.Text(21), "0021 : MO Disk");
      EXPECT_EQ(model.List1.ItemData(21), 24);
    }
    EXPECT_EQ(screen.boxes.back().pointer, Pointer::Default);
    EXPECT_EQ(CurrentPointer(), Pointer::Default);
  }
}

// After a failed move the library is asked; a move whose reply was lost is found done.
TEST_F(LoadReturnTest, AMoveWhoseReplyWasLostIsFoundByTheInventoryRead) {
  // The move is carried out but its reply times out. The operator first sees the failure, then a
  // second box with what the inventory found, and the model ends up as after a normal load.
  model.List1.SetListIndex(5);
  LoseReplyOf(Move(8, 1));
  DropOnDrive(ctx, 1);
  EXPECT_THAT(aspi.CommandLog(), ElementsAreArray(Cat({{Move(8, 1)}, Inventory()})));
  EXPECT_THAT(Boxes(), ElementsAre(MoveFailed(kTimeoutText),
                                   Box{"The library reports the disk of cell 0005 in drive 1.", 48,
                                       kAppTitle}));
  EXPECT_EQ(Panel(1), (PanelState{" 8", "DRV_FULL_UP", "CELL : 0005"}));
  EXPECT_EQ(model.List1.Text(5), "DRV1 : MO Disk");
  EXPECT_EQ(model.List1.ListIndex(), 5);

  // Home again by the pop-up, whose reply is lost too.
  Mount(2, 7);
  model.List1.SetListIndex(20);
  aspi.calls.clear();
  screen.boxes.clear();
  LoseReplyOf(Move(2, 10));
  model.PopupDrive = 2;
  SendDiskHome(ctx);
  EXPECT_THAT(Boxes(), ElementsAre(MoveFailed(kTimeoutText),
                                   Box{"The library reports the disk of drive 2 in cell 0007.", 48,
                                       kAppTitle}));
  EXPECT_EQ(Panel(2), (PanelState{"Empty", "DRV_EMPTY_UP", "EMPTY"}));
  EXPECT_EQ(model.List1.Text(7), "0007 : MO Disk");
  // Unlike a return that succeeds directly, one found by the inventory read does not move the
  // selection to the home row.
  EXPECT_EQ(model.List1.ListIndex(), 20);
  // Drive 1 was loaded in the first half; reading the inventory for drive 2 must not disturb what
  // is known about it.
  EXPECT_EQ(Panel(1), (PanelState{" 8", "DRV_FULL_UP", "CELL : 0005"}));

  // A read that fails itself shows its box, keeps the model and does not end the application.
  const auto rows = Rows();
  screen.boxes.clear();
  // The eject fails and so does the read meant to settle it. With no new knowledge, the rows and
  // the panel from before must stand.
  FailOn(Move(1, 8));
  FailOn(Inventory()[1], EmptySource(), /*every=*/true);  // also when it is tried again
  ToolbarButtonClick(ctx, "eject1");
  EXPECT_THAT(Boxes(), ElementsAre(MoveFailed(kEmptySourceText),
                                   Box{"Command failed to Read Element Status for Drives\r\n" +
                                           kEmptySourceText,
                                       16, kDefaultTitle}));
  EXPECT_EQ(Rows(), rows);
  EXPECT_EQ(Panel(1), (PanelState{" 8", "DRV_FULL_UP", "CELL : 0005"}));
  EXPECT_FALSE(windows.ended);
}

TEST_F(LoadReturnTest, EjectButtonOfAnEmptyDriveSendsNothing) {
  Mount(1, 3);
  ToolbarButtonClick(ctx, "eject2");
  // With one drive configured, "eject2" names a drive that does not exist. The button must then be
  // ignored, just as it is for an empty drive 2.
  SetDriveCount(1);
  ToolbarButtonClick(ctx, "eject2");
  EXPECT_THAT(aspi.CommandLog(), IsEmpty());
  EXPECT_THAT(screen.boxes, IsEmpty());
  EXPECT_EQ(Panel(1), (PanelState{" 6", "DRV_FULL_UP", "CELL : 0003"}));
  EXPECT_EQ(CurrentPointer(), Pointer::Default);
}

TEST_F(LoadReturnTest, ToolbarMakesThePointerBusyAroundEveryAction) {
  Pointer duringDialog = Pointer::Default;
  // Samples the pointer while the dialog is open and then resets it, as the real dialog does. The
  // toolbar must cope with a pointer that is already back to normal when the action ends.
  windows.onHardwareInformation = [&] {
    duringDialog = CurrentPointer();
    SetPointer(Pointer::Default);  // the dialog centres itself
  };
  ToolbarButtonClick(ctx, "info");
  EXPECT_EQ(duringDialog, Pointer::Hourglass);
  EXPECT_THAT(windows.events, ElementsAre("hwinfo"));
  EXPECT_EQ(screen.pointerChanges.back(), Pointer::Default);

  screen.pointerChanges.clear();
  // An unknown key still passes through the pointer change and its reset, exactly once each, but
  // starts no action.
  ToolbarButtonClick(ctx, "nothing");
  EXPECT_THAT(screen.pointerChanges, ElementsAre(Pointer::Hourglass, Pointer::Default));
  EXPECT_THAT(aspi.CommandLog(), IsEmpty());

  // Pressed in the order 2, 1, so the log shows that the drive comes from the button's key.
  ToolbarButtonClick(ctx, "clean2");
  ToolbarButtonClick(ctx, "clean1");
  EXPECT_THAT(aspi.CommandLog(), ElementsAre(Clean(2), Clean(1)));
  EXPECT_EQ(CurrentPointer(), Pointer::Default);
}

}  // namespace
}  // namespace vintrel::testing
