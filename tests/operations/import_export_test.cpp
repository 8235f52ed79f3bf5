// Export and import through the import/export slot.
#include <functional>

#include "fixture.h"

namespace vintrel::testing {
namespace {

using operations::DropOnDrive;
using operations::ExportDisk;
using operations::ImportDisk;
using operations::MenuReadInventory;
using operations::ToolbarButtonClick;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

using ExportTest = WorkflowTest;
using ImportTest = WorkflowTest;

// The tests below also compare shown boxes with this text to decide when the operator acts, so a
// change of wording affects what the simulated operator does as well as the expected box.
const Box kExportOperatorBox{
    "A disk will be present in the import/export slot - marked 35.\r\nRemove the disk and click "
    "OK - to reload the tray.",
    64, kDefaultTitle, BoxKind::kTrayWait};

// `cell` is the four-digit label as the list shows it, such as "0007", not an element number. The
// title is kAppTitle, while the export box has kDefaultTitle; the two differ by one space, so they
// cannot be swapped.
Box ImportOperatorBox(const std::string& cell) {
  return {"A disk will be imported to slot " + cell +
              ".\r\nInsert the disk into the slot marked 35 and click OK - to reload the tray.",
          64, kAppTitle, BoxKind::kTrayWait};
}

// The commands of a complete export of the disk at home in `home`, up to the first inventory read.
std::vector<std::string> ExportRun(int home) {
  // `home` is an element address, the cell number plus 3: cell 5 is passed as 8, and the slot,
  // cell 35, is 38. The disk moves to the slot before the eject, and the lock comes after the
  // load. The three reads at the end let the model learn what the operator did.
  return Cat({{kUnlock, Move(home, 38), kSelect, kEject, kLoad, kLock}, Inventory()});
}

// The disk of cell 5 goes out while another disk sits in drive 1. The inventory read rebuilds the
// list and the panels, so the drive's link to cell 12 has to come back from the source address
// that the library reports.
TEST_F(ExportTest, DiskTakenByTheOperator) {
  Mount(1, 12);  // still in drive 1 after the export
  model.List1.SetListIndex(5);
  // `flags` is indexed by cell, so the slot is 35 here and 38 in a command. The move has already
  // marked it full by the time the box shows; clearing it now makes the following inventory read
  // find an empty slot, and no further move is sent.
  screen.onBox = [&](const ShownBox&) { flags[35] = kEmptyCell; };  // the operator takes it
  ExportDisk(ctx);

  EXPECT_THAT(aspi.CommandLog(), ElementsAreArray(ExportRun(8)));
  EXPECT_THAT(Boxes(), ElementsAre(kExportOperatorBox));
  // The nine pointers below pair with the commands of ExportRun: unlock, move, mode select and
  // eject run before the box, then load, lock and the three reads after it.
  EXPECT_EQ(screen.boxes[0].pointer, Pointer::Default);
  // Busy from the start until the operator box, normal after it.
  EXPECT_THAT(pointerAtCommand,
              ElementsAre(Pointer::Hourglass, Pointer::Hourglass, Pointer::Hourglass,
                          Pointer::Hourglass, Pointer::Default, Pointer::Default, Pointer::Default,
                          Pointer::Default, Pointer::Default));
  // The list is refilled, not appended to: cells 0 to 35 give 36 rows again.
  ASSERT_EQ(model.List1.ListCount(), 36);
  EXPECT_EQ(model.List1.Text(5), "0005 : Empty");
  EXPECT_EQ(model.List1.ItemData(5), 0);
  EXPECT_EQ(model.List1.Text(35), "IMPX : Empty");
  // The tag is the home element with a leading space, 12 + 3 = 15. An empty drive ends with an
  // empty caption after an export, so drive 2 loses the "EMPTY" that the fixture gave it.
  EXPECT_EQ(Panel(1), (PanelState{" 15", "DRV_FULL_UP", "CELL : 0012"}));
  EXPECT_EQ(model.List1.Text(12), "DRV1 : MO Disk");
  EXPECT_EQ(Panel(2), (PanelState{"Empty", "DRV_EMPTY_UP", ""}));
  EXPECT_EQ(model.List1.ListIndex(), 5);
  EXPECT_TRUE(model.commands.mnuImport);  // row 5 is now an empty cell
  EXPECT_EQ(CurrentPointer(), Pointer::Default);
}

// Cell 3 is emptied so that the first free cell differs from the disk's home. Cell 5 is free too
// after the export, but 3 comes first, so the disk goes from element 38 to element 6. A second
// inventory read follows the move, to bring the list up to date.
TEST_F(ExportTest, DiskLeftInTheSlotGoesToTheFirstFreeCell) {
  flags[3] = kEmptyCell;
  // The fixture built its list before the flag changed, so the list is built again to match the
  // library, and the row is selected after that.
  BuildList();
  model.List1.SetListIndex(5);
  ExportDisk(ctx);  // the operator leaves the disk

  EXPECT_THAT(aspi.CommandLog(), ElementsAreArray(Cat({ExportRun(8), {Move(38, 6)}, Inventory()})));
  EXPECT_THAT(Boxes(), ElementsAre(kExportOperatorBox,
                                   Box{"A disk was found in the import/export slot and was moved "
                                       "to slot 0003",
                                       64, kAppTitle}));
  EXPECT_EQ(model.List1.Text(3), "0003 : MO Disk");
  EXPECT_EQ(model.List1.Text(5), "0005 : Empty");
  EXPECT_EQ(model.List1.Text(35), "IMPX : Empty");
  EXPECT_EQ(model.List1.ListIndex(), 5);
}

// With cells 1 to 34 full, exporting from row 0 frees just cell 0, which is not offered as a place
// for the disk. No move is sent between the two inventory reads, and the box has style 48 instead
// of the 64 of a successful move.
TEST_F(ExportTest, DiskLeftInTheSlotWithNoFreeCellStaysThere) {
  for (int cell = 1; cell <= 34; ++cell) flags[static_cast<std::size_t>(cell)] = kFull;
  BuildList();
  model.List1.SetListIndex(0);  // the cleaning cartridge: its cell does not count as free
  ExportDisk(ctx);

  // Row 0 has element 0 + 3 = 3 as its home.
  EXPECT_THAT(aspi.CommandLog(), ElementsAreArray(Cat({ExportRun(3), Inventory()})));
  EXPECT_THAT(Boxes(), ElementsAre(kExportOperatorBox,
                                   Box{"A disk was found in the import/export slot and stays "
                                       "there, as no slot is free.",
                                       48, kAppTitle}));
  EXPECT_EQ(model.List1.Text(35), "IMPX : Occupied");
  EXPECT_EQ(model.List1.Text(0), " CLN : Empty");
}

TEST_F(ExportTest, DiskLeftInTheSlotWhoseMoveFails) {
  flags[3] = kEmptyCell;
  BuildList();
  model.List1.SetListIndex(5);
  // The failed move is not carried out, so the disk is still in the slot when the library is read
  // again. The failure applies once; a retry would succeed and show up as a second move in the
  // log.
  FailOn(Move(38, 6));
  ExportDisk(ctx);

  EXPECT_THAT(aspi.CommandLog(), ElementsAreArray(Cat({ExportRun(8), {Move(38, 6)}, Inventory()})));
  EXPECT_THAT(Boxes(),
              ElementsAre(kExportOperatorBox,
                          Box{"Move Medium command (0x00A5) failed.\r\n" + kEmptySourceText, 48,
                              kDefaultTitle}));
  EXPECT_EQ(model.List1.Text(35), "IMPX : Occupied");
}

// One failing step of an export or an import, with all that must follow from it. Both
// parameterized tests below use it, each with its own set of cases.
struct FailureCase {
  const char* name;
  // Each pair is a command and its answer. Commands are matched by their full CDB, fail the first
  // time they are sent, and are not carried out, so the library's state stays as it was before
  // them.
  std::vector<std::pair<std::string, ScriptedResult>> failures;
  std::vector<std::string> commands;  // besides TEST UNIT READY
  std::vector<Box> boxes;
  // False means that the rows must equal those from before the run. That includes cases whose
  // commands contain an inventory read, where the library turns out to hold what the list already
  // showed.
  bool reread;  // the list was read again and the panels reset
};
// GoogleTest calls this when it prints a parameter, so a failing case appears by its name instead
// of as raw bytes.
void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

class ExportFailure : public WorkflowTest, public ::testing::WithParamInterface<FailureCase> {};

// Drive 2 holds the disk of cell 9, which has no part in the export. Whatever step fails, its
// panel and its home row must come out unchanged.
TEST_P(ExportFailure, ShowsItsBoxAndSendsWhatFollows) {
  const FailureCase& c = GetParam();
  Mount(2, 9);
  model.List1.SetListIndex(5);
  // Taken after the mount and the selection, so the copy already has row 9 labelled with its
  // drive.
  const auto rows = Rows();
  const auto panel = Panel(2);
  for (const auto& [cdb, result] : c.failures) FailOn(cdb, result);
  // Only the operator box empties the slot. An error box must leave it alone: in the Eject case
  // the disk is still there, and the library's report has to say so.
  screen.onBox = [&](const ShownBox& box) {
    if (box.text == kExportOperatorBox.text) flags[35] = kEmptyCell;
  };
  ExportDisk(ctx);

  EXPECT_THAT(aspi.CommandLog(), ElementsAreArray(c.commands));
  EXPECT_THAT(Boxes(), ElementsAreArray(c.boxes));
  for (const auto& box : screen.boxes) EXPECT_EQ(box.pointer, Pointer::Default) << box.text;
  // Drive 2's disk keeps its panel and its home row, read again or not.
  if (c.reread)
    EXPECT_EQ(model.List1.Text(5), "0005 : Empty");
  else
    EXPECT_EQ(Rows(), rows);
  EXPECT_EQ(Panel(2), panel);
  EXPECT_EQ(model.List1.Text(9), "DRV2 : MO Disk");
  EXPECT_EQ(CurrentPointer(), Pointer::Default);
}

// Cell 5 is element 8 throughout. A failed unlock ends the run at once. After a failed eject the
// tray is locked and the disk sent back with Move(38, 8); as that fails too, cell 5 is empty, the
// slot is full, and the second box names both. A failed reload is followed by no lock, while a
// failed lock does not stop the inventory read.
INSTANTIATE_TEST_SUITE_P(
    Steps, ExportFailure,
    ::testing::Values(
        FailureCase{
            "Unlock",
            {{kUnlock, EmptySource()}},
            {kUnlock},
            {{"Failed to unlock tray in mnuTrayEjectAll \r\n" + kEmptySourceText, 64, kAppTitle}},
            false},
        // Lock again, nothing ejected; the library is asked where the disk is (at home).
        FailureCase{
            "MoveToSlot",
            {{Move(8, 38), ScriptedResult::Timeout()}},
            Cat({{kUnlock, Move(8, 38), kLock}, Inventory()}),
            {{"Move Medium command (0x00A5) failed.\r\n" + kTimeoutText, 64, kDefaultTitle}},
            false},
        // The box shows the eject's error, not that of the lock or the move back.
        FailureCase{"Eject",
                    {{kEject, ScriptedResult::Timeout()},
                     {kLock, EmptySource()},
                     {Move(38, 8), ScriptedResult::Error(7)}},
                    Cat({{kUnlock, Move(8, 38), kSelect, kEject, kLock, Move(38, 8)}, Inventory()}),
                    {{"Move Medium command (0x00A5) failed.\r\n" + kTimeoutText, 64, kDefaultTitle},
                     {"The library reports cell 0005 empty.\r\n"
                      "The library reports a disk in the import/export slot.",
                      48, kAppTitle}},
                    true},
        FailureCase{"Reload",
                    {{kLoad, EmptySource()}},
                    Cat({{kUnlock, Move(8, 38), kSelect, kEject, kLoad}, Inventory()}),
                    {kExportOperatorBox,
                     {"Failed to load tray in mnuExport \r\n" + kEmptySourceText, 16, kAppTitle},
                     {"The library reports cell 0005 empty.", 48, kAppTitle}},
                    true},
        FailureCase{"Lock",
                    {{kLock, ScriptedResult::Timeout()}},
                    ExportRun(8),
                    {kExportOperatorBox,
                     {"Failed to lock tray in mnuImport \r\n" + kTimeoutText, 64, kAppTitle}},
                    true}),
    [](const auto& info) { return std::string(info.param.name); });

// The import moves the disk after the tray is in again, since the slot is filled while the tray is
// out. The target is the selected cell 7, element 10.
TEST_F(ImportTest, CompleteRunFromTheMenu) {
  Mount(1, 12);
  // A marker that no inventory text would produce: finding it afterwards proves that the import
  // left the empty drive's caption alone, where an export blanks it.
  model.Drive(2).caption = "kept";
  flags[7] = kEmptyCell;
  BuildList();
  model.List1.SetListIndex(7);
  std::vector<Pointer> pointerBeforeBox;
  // The pointer changes are copied while the box is open, because later steps add to the same
  // list.
  screen.onBox = [&](const ShownBox&) {
    pointerBeforeBox = screen.pointerChanges;
    flags[35] = kFull;  // the operator inserts a disk
  };
  ImportDisk(ctx);

  EXPECT_THAT(
      aspi.CommandLog(),
      ElementsAreArray(Cat({{kUnlock, kSelect, kEject, kLoad, kLock, Move(38, 10)}, Inventory()})));
  EXPECT_THAT(Boxes(), ElementsAre(ImportOperatorBox("0007")));
  // From the menu the pointer is never busy before the operator box.
  EXPECT_THAT(pointerBeforeBox, ElementsAre(Pointer::Default));
  EXPECT_EQ(model.List1.Text(7), "0007 : MO Disk");
  EXPECT_EQ(model.List1.ItemData(7), 10);
  EXPECT_EQ(model.List1.Text(35), "IMPX : Empty");
  // The loaded drive stays loaded, the empty one keeps its caption.
  EXPECT_EQ(Panel(1), (PanelState{" 15", "DRV_FULL_UP", "CELL : 0012"}));
  EXPECT_EQ(Panel(2), (PanelState{"Empty", "DRV_EMPTY_UP", "kept"}));
  EXPECT_EQ(model.List1.ListIndex(), 7);
  // The selected row was an empty cell before the run and holds a disk now, so the command on
  // offer has become the export.
  EXPECT_TRUE(model.commands.mnuExport);
  EXPECT_EQ(CurrentPointer(), Pointer::Default);
}

// The operator inserts nothing here. The scripted library does not check the source of a move, so
// the run still goes through all nine commands.
TEST_F(ImportTest, FromTheToolbarThePointerIsBusyUntilTheOperatorBox) {
  flags[7] = kEmptyCell;
  BuildList();
  model.List1.SetListIndex(7);
  std::vector<Pointer> pointerBeforeBox;
  screen.onBox = [&](const ShownBox&) { pointerBeforeBox = screen.pointerChanges; };
  ToolbarButtonClick(ctx, "import");

  EXPECT_THAT(pointerBeforeBox, ElementsAre(Pointer::Hourglass, Pointer::Default));
  // Unlock, mode select and eject come before the box; load, lock, move and the three reads come
  // after it. All are busy, so the pointer must turn busy again once the box closes, unlike in an
  // export.
  EXPECT_THAT(pointerAtCommand,
              ElementsAre(Pointer::Hourglass, Pointer::Hourglass, Pointer::Hourglass,
                          Pointer::Hourglass, Pointer::Hourglass, Pointer::Hourglass,
                          Pointer::Hourglass, Pointer::Hourglass, Pointer::Hourglass));
  EXPECT_EQ(CurrentPointer(), Pointer::Default);
}

TEST_F(ImportTest, ImportExportRowIsRefusedWithoutSending) {
  model.List1.SetListIndex(35);
  // Cleared after the selection, so the check below sees just what ImportDisk does to the pointer.
  screen.pointerChanges.clear();
  ImportDisk(ctx);
  EXPECT_THAT(aspi.CommandLog(), IsEmpty());
  EXPECT_THAT(screen.pointerChanges, IsEmpty());
  EXPECT_THAT(Boxes(), ElementsAre(Box{"Cannot complete your request as this slot is reserved "
                                       "for the import and export \r\nof disks to and from the "
                                       "library. Select an empty slot and try again.",
                                       48, kDefaultTitle}));
}

// A cell the library's report left out may hold a disk or not: no disk is moved to it or from
// it, and the box says why, until a report holds it again.
TEST_F(WorkflowTest, ACellTheLibraryDidNotReportIsNoMoveTarget) {
  // The report now ends with cell 19. Cell 25 is empty in `flags`, so a refusal can come only from
  // its absence in the report, not from its contents.
  reportedCells = 20;
  MenuReadInventory(ctx);
  ASSERT_EQ(model.List1.Text(25), "0025 : Not available");
  ASSERT_FALSE(model.List1.Reported(25));
  const Box refused{
      "Cell 0025 was not reported by the library, so whether it holds a disk is not known: no "
      "disk is moved to or from it.\r\nDisk, Read Inventory asks the library again.",
      48, kAppTitle};
  const struct {
    const char* what;
    std::function<void()> run;
  } moves[] = {{"an import to it", [&] { ImportDisk(ctx); }},
               {"a drop of its row on a drive", [&] { DropOnDrive(ctx, 1); }}};
  for (const auto& move : moves) {
    // The row, the boxes and the command log are set afresh for each move; the log would otherwise
    // still hold the inventory read above.
    model.List1.SetListIndex(25);
    screen.boxes.clear();
    aspi.calls.clear();
    move.run();
    EXPECT_THAT(aspi.CommandLog(), IsEmpty()) << move.what;
    EXPECT_THAT(Boxes(), ElementsAre(refused)) << move.what;
    // Being refused must not make the cell count as reported.
    EXPECT_FALSE(model.List1.Reported(25)) << move.what;
  }

  // The whole report again: the cell is an empty cell like the others.
  reportedCells = inventory::kCellCount;
  MenuReadInventory(ctx);
  EXPECT_TRUE(model.List1.Reported(25));
  EXPECT_EQ(model.List1.Text(25), "0025 : Empty");
  model.List1.SetListIndex(25);
  EXPECT_TRUE(model.commands.mnuImport);
}

class ImportFailure : public WorkflowTest, public ::testing::WithParamInterface<FailureCase> {};

// The counterpart of the export test: cell 7 is the empty target and drive 2 holds the uninvolved
// disk of cell 9.
TEST_P(ImportFailure, ShowsItsBoxAndSendsWhatFollows) {
  const FailureCase& c = GetParam();
  flags[7] = kEmptyCell;
  BuildList();
  // The mount has to follow BuildList, which would otherwise rewrite row 9 from the flags as an
  // empty cell. The Unlock case never reads the library, so nothing would restore the drive label
  // that is checked at the end.
  Mount(2, 9);
  model.List1.SetListIndex(7);
  const auto rows = Rows();
  const auto panel = Panel(2);
  for (const auto& [cdb, result] : c.failures) FailOn(cdb, result);
  // The disk appears in the slot only if the run gets as far as the operator box. When the eject
  // fails the slot stays empty, and the rows are unchanged.
  screen.onBox = [&](const ShownBox& box) {
    if (box.text == ImportOperatorBox("0007").text) flags[35] = kFull;
  };
  ImportDisk(ctx);

  EXPECT_THAT(aspi.CommandLog(), ElementsAreArray(c.commands));
  EXPECT_THAT(Boxes(), ElementsAreArray(c.boxes));
  for (const auto& box : screen.boxes) EXPECT_EQ(box.pointer, Pointer::Default) << box.text;
  // After a reread only the selection is checked, as the contents depend on the step: a failed
  // lock still lets the disk reach cell 7, a failed reload leaves it in the slot.
  if (c.reread)
    EXPECT_EQ(model.List1.ListIndex(), 7);
  else
    EXPECT_EQ(Rows(), rows);
  EXPECT_EQ(Panel(2), panel);
  EXPECT_EQ(model.List1.Text(9), "DRV2 : MO Disk");
  EXPECT_EQ(CurrentPointer(), Pointer::Default);
}

// The commands until the tray is out. No move is among them, as an import has nothing to bring to
// the slot first.
const std::vector<std::string> kImportToTray{kUnlock, kSelect, kEject};

// The eject is two commands, mode select and then the eject itself; if the first fails the second
// is not sent, and the box is the same but for the error text. A failed reload skips both the lock
// and the move, so the disk is reported in the slot. A failed lock is shown, yet the move still
// follows.
INSTANTIATE_TEST_SUITE_P(
    Steps, ImportFailure,
    ::testing::Values(
        FailureCase{"Unlock",
                    {{kUnlock, EmptySource()}},
                    {kUnlock},
                    {{"Failed to export the disk because the tray is most probably locked with "
                      "the key. \r\nUnlock it before attempting the command again.\r\n" +
                          kEmptySourceText,
                      64, kDefaultTitle}},
                    false},
        // The tray stays unlocked: no lock follows. The library is asked what it holds.
        FailureCase{"Eject",
                    {{kEject, ScriptedResult::Timeout()}},
                    Cat({kImportToTray, Inventory()}),
                    {{"Command failed jbTrayEject\r\n" + kTimeoutText, 16, kAppTitle}},
                    false},
        FailureCase{"EjectsModeSelect",
                    {{kSelect, EmptySource()}},
                    Cat({{kUnlock, kSelect}, Inventory()}),
                    {{"Command failed jbTrayEject\r\n" + kEmptySourceText, 16, kAppTitle}},
                    false},
        FailureCase{"Reload",
                    {{kLoad, EmptySource()}},
                    Cat({kImportToTray, {kLoad}, Inventory()}),
                    {ImportOperatorBox("0007"),
                     {"Failed to load tray in mnuImport \r\n" + kEmptySourceText, 16, kAppTitle},
                     {"The library reports a disk in the import/export slot.", 48, kAppTitle}},
                    true},
        FailureCase{"Lock",
                    {{kLock, EmptySource()}},
                    Cat({kImportToTray, {kLoad, kLock, Move(38, 10)}, Inventory()}),
                    {ImportOperatorBox("0007"),
                     {"Failed to lock tray in mnuImport \r\n" + kEmptySourceText, 64, kAppTitle}},
                    true},
        // The move is examined; the inventory read and the reset still follow.
        FailureCase{
            "MoveFromSlot",
            {{Move(38, 10), ScriptedResult::Timeout()}},
            Cat({kImportToTray, {kLoad, kLock, Move(38, 10)}, Inventory()}),
            {ImportOperatorBox("0007"),
             {"Move Medium command (0x00A5) failed.\r\n" + kTimeoutText, 48, kDefaultTitle}},
            true}),
    [](const auto& info) { return std::string(info.param.name); });

// After a failed inventory read the list has no rows: nothing to export or import.
TEST_F(WorkflowTest, EmptyListAfterAFailedReadIsSkipped) {
  model.List1.SetListIndex(5);
  // `every` is needed because a failed read is tried again: a single failure would be hidden by
  // the second attempt.
  FailOn(Inventory()[0], EmptySource(), /*every=*/true);
  screen.onBox = [&](const ShownBox& box) {
    if (box.text == kExportOperatorBox.text) flags[35] = kEmptyCell;
  };
  ExportDisk(ctx);

  EXPECT_EQ(model.List1.ListCount(), 0);
  EXPECT_EQ(model.List1.ListIndex(), -1);
  EXPECT_FALSE(windows.ended);
  // The operator box and one box for the read, although the read was sent twice.
  ASSERT_EQ(screen.boxes.size(), 2u);
  EXPECT_EQ(Boxes()[1],
            (Box{"Command failed to Read Element Status for Cells\r\n" + kEmptySourceText, 16,
                 kDefaultTitle}));
  EXPECT_EQ(Panel(1), (PanelState{"Empty", "DRV_EMPTY_UP", "EMPTY"}));  // not read: as it was

  // The commands may still look enabled; each reads the library first and, while that fails,
  // sends nothing else.
  aspi.calls.clear();
  screen.boxes.clear();
  ExportDisk(ctx);
  ImportDisk(ctx);
  ToolbarButtonClick(ctx, "export");
  ToolbarButtonClick(ctx, "import");
  // Each also matches an empty log, so the count that follows is what proves the reads were sent:
  // four commands, two attempts each, make eight, with one box per command.
  EXPECT_THAT(aspi.CommandLog(), ::testing::Each(Inventory()[0]));
  EXPECT_EQ(aspi.CommandLog().size(), 8u);  // each read tried twice
  EXPECT_EQ(screen.boxes.size(), 4u);
  EXPECT_EQ(CurrentPointer(), Pointer::Default);
}

// Cell 4 is physically empty, but it is the home of the disk in drive 1, and an import would take
// its place. The row must keep its drive label.
TEST_F(WorkflowTest, ImportIntoACellWhoseDiskIsInADriveSendsNothing) {
  Mount(1, 4);
  model.List1.SetListIndex(4);
  ImportDisk(ctx);
  EXPECT_THAT(aspi.CommandLog(), IsEmpty());
  EXPECT_EQ(model.List1.Text(4), "DRV1 : MO Disk");
}

}  // namespace
}  // namespace vintrel::testing
