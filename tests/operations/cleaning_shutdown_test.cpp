// Cleaning a drive, the close request and the closing sequence.
#include "fixture.h"

namespace vintrel::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// The parameter says whether the clean command fails: true is the failing run.
class Cleaning : public WorkflowTest, public ::testing::WithParamInterface<bool> {};

// The order of window events is checked by copying windows.events at two moments, when the clean
// command reaches the library and when a box is shown, and comparing the copies with the full list
// at the end.
TEST_P(Cleaning, WaitWindowAndDisabledMainWindowWhileTheCommandRuns) {
  const bool fails = GetParam();
  Mount(1, 5);
  if (fails) FailOn(Clean(2));
  // Taken before the click and compared at the end: cleaning drive 2 must leave the list and both
  // drive panels as they were, whether it succeeds or fails. The disk in drive 1 gives the
  // comparison something to lose.
  const auto rows = Rows();
  const auto panels = std::make_pair(Panel(1), Panel(2));
  std::vector<std::string> eventsAtCommand;
  // `inner` is a copy of the responder in place so far, so the wrapper passes each call on to it
  // and not to itself. Anything set on aspi.responder later would replace the wrapper.
  aspi.responder = [&, inner = aspi.responder](const ScriptedCall& call) {
    if (call.opcode() == scsi::opcode::kCleanDrive) eventsAtCommand = windows.events;
    return inner(call);
  };
  std::vector<std::string> eventsAtBox;
  screen.onBox = [&](const ShownBox&) { eventsAtBox = windows.events; };
  operations::ToolbarButtonClick(ctx, "clean2");

  EXPECT_THAT(aspi.CommandLog(), ElementsAre(Clean(2)));
  // At the moment of the command the wait window is up and the main window is disabled, and
  // neither has been undone yet.
  EXPECT_THAT(eventsAtCommand,
              ElementsAre("wait:Please wait while the drive 2 is cleaned...", "main disabled"));
  EXPECT_THAT(windows.events, ElementsAre("wait:Please wait while the drive 2 is cleaned...",
                                          "main disabled", "wait closed", "main enabled"));
  if (fails) {
    EXPECT_THAT(Boxes(), ElementsAre(Box{"The cleaning of drive 2 failed.\r\n" + kEmptySourceText,
                                         48, kDefaultTitle}));
    EXPECT_EQ(eventsAtBox, windows.events);  // after the wait window has gone
  } else {
    EXPECT_THAT(screen.boxes, IsEmpty());
  }
  EXPECT_EQ(Rows(), rows);
  EXPECT_EQ(std::make_pair(Panel(1), Panel(2)), panels);
  EXPECT_EQ(CurrentPointer(), Pointer::Default);
}

INSTANTIATE_TEST_SUITE_P(Outcomes, Cleaning, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Fails" : "Succeeds"; });

// The two answers are used in order: Cancel gives false, then OK gives true. The function only
// asks; no call reaches the library.
TEST_F(WorkflowTest, CloseRequestGoesOnOnlyOnOk) {
  const std::string question =
      "Closing down this application will remove all mounted disks from their respective drives "
      "and make their contents unavailable to the Operating System. Are you sure you want to "
      "continue?";
  screen.answers = {kAnswerCancel, kAnswerOk};
  EXPECT_FALSE(operations::ConfirmClose());
  EXPECT_TRUE(operations::ConfirmClose());
  EXPECT_THAT(Boxes(),
              ElementsAre(Box{question, 33, kDefaultTitle}, Box{question, 33, kDefaultTitle}));
  EXPECT_THAT(aspi.calls, IsEmpty());
}

// The cases fill this struct by position, so a new field belongs at the end, with a default; one
// put in the middle would shift the values of the cases after it. A case that needs a late field
// has to spell out the ones before it.
struct ClosingCase {
  const char* name;
  int16_t driveCount;
  std::vector<std::pair<int, int>> mounted;  // drive, cell
  // Commands that fail the first time they are sent and work after that, as ReadFailsOnce shows;
  // failingEvery is for those that fail each time.
  std::vector<std::string> failing;
  std::vector<std::string> commands;
  std::vector<Box> boxes;
  // Commands the library carries out but whose reply does not arrive, so the program sees a
  // failure although the disk has moved or the tray is released.
  std::vector<std::string> lostReplies = {};
  bool noFreeCell = false;
  std::vector<std::string> failingEvery = {};
  std::vector<int> notAvailable = {};  // cells the library cannot reach
  bool slotFull = false;
  int slotHome = 0;  // the cell the model knows the slot's disk came from
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the
// struct's bytes.
void PrintTo(const ClosingCase& c, std::ostream* os) {
  *os << c.name;
}

class Closing : public WorkflowTest, public ::testing::WithParamInterface<ClosingCase> {};

// The library's flags, the model and the faults are set up first, then the whole sequence runs
// once. Each case fixes the exact commands and boxes; the window events and the pointer are the
// same for all of them.
TEST_P(Closing, ReadsThenReturnsEveryDiskThenUnlocks) {
  const ClosingCase& c = GetParam();
  SetDriveCount(c.driveCount);
  // Cells 21 to 34 are where a disk without a known home would go, starting from 21. Filling them
  // leaves no free cell.
  if (c.noFreeCell)
    for (int cell = 21; cell <= 34; ++cell) flags[cell] = kFull;
  // Index 35 is the import/export slot, element 38 in the moves.
  if (c.slotFull) flags[35] = kFull;
  // The disk's home is empty because the disk lies in the slot.
  if (c.slotHome) flags[c.slotHome] = kEmptyCell;
  BuildList();
  // The model keeps an element address here, not a cell number: cell 7 becomes 10, the target in
  // Move(38, 10). Zero means that no home is known.
  model.slotDiskHome = static_cast<int16_t>(c.slotHome ? c.slotHome + 3 : 0);
  for (auto [drive, cell] : c.mounted) Mount(drive, cell);
  // Done after BuildList and Mount, so the cell goes out of reach once the drives have been filled
  // from it.
  for (int cell : c.notAvailable) flags[cell] = kNotAvailable;
  for (const auto& cdb : c.failing) FailOn(cdb);
  for (const auto& cdb : c.failingEvery) FailOn(cdb, EmptySource(), /*every=*/true);
  std::vector<std::size_t> commandsAtBox;
  std::vector<std::string> eventsAtBox;
  // Records how many commands had been sent and which window events had happened when the box
  // appeared. A box shown before the unlock would give a smaller count than the case's list.
  screen.onBox = [&](const ShownBox&) {
    commandsAtBox.push_back(aspi.CommandLog().size());
    eventsAtBox = windows.events;
  };
  for (const auto& cdb : c.lostReplies) LoseReplyOf(cdb);
  operations::ClosingSequence(ctx);

  EXPECT_THAT(aspi.CommandLog(), ElementsAreArray(c.commands));
  EXPECT_THAT(Boxes(), ElementsAreArray(c.boxes));
  // Unlike cleaning, closing does not disable the main window; these two events are the complete
  // list.
  EXPECT_THAT(windows.events, ElementsAre("wait:Closing down. Please wait...", "wait closed"));
  // The one box comes after every command, the release included, with the wait window shown.
  if (!c.boxes.empty()) {
    EXPECT_THAT(eventsAtBox, ElementsAre("wait:Closing down. Please wait..."));
    EXPECT_EQ(commandsAtBox.at(0), c.commands.size());
  }
  EXPECT_THAT(pointerAtCommand, ::testing::Each(Pointer::Hourglass));
  EXPECT_EQ(CurrentPointer(), Pointer::Default);
}

const std::string kTrayMayBeLocked =
    "The tray may still be locked: Disk, Load Tray, or switch the library off and on.\r\n" +
    kEmptySourceText;
// One reading of the library takes two commands. The second covers the drives: when it keeps
// failing, it is sent twice and the box names the drives.
const std::vector<std::string> kRead = {Inventory()[0], Inventory()[1]};
// Builds the command list a case expects: mode select, the reading, the moves, a second reading if
// asked for, and the release of the tray. Close({Move(1, 8)}) gives five commands. The second
// reading belongs to cases where a move failed, because it shows which disks are really still in
// their drives.
std::vector<std::string> Close(std::vector<std::string> middle, bool readAgain = false) {
  return Cat({{kSelect}, kRead, middle, readAgain ? kRead : std::vector<std::string>{}, {kUnlock}});
}

// Moves use element addresses, the cell number plus 3: cell 5 is element 8 and cell 21 is element
// 24. A failed step does not end the sequence: after a failed first return the second disk is
// still moved, and the tray release is sent in each case. A failed mode select brings no box. A
// refused release is reported and not repeated, while one whose reply was lost is sent again, so
// that case ends with two kUnlock and no box. Several problems are joined in one box, in the order
// of the steps.
INSTANTIATE_TEST_SUITE_P(
    Drives, Closing,
    ::testing::Values(
        ClosingCase{"BothEmpty", 2, {}, {}, Close({}), {}},
        ClosingCase{"BothLoaded", 2, {{1, 5}, {2, 35}}, {}, Close({Move(1, 8), Move(2, 38)}), {}},
        // Only drive 1 is examined in a one-drive library.
        ClosingCase{"OneDrive", 1, {{1, 5}, {2, 6}}, {}, Close({Move(1, 8)}), {}},
        ClosingCase{"ModeSelectFails", 2, {}, {kSelect}, Close({}), {}},
        // A read that fails once is tried again.
        ClosingCase{"ReadFailsOnce",
                    2,
                    {{1, 5}},
                    {Inventory()[1]},
                    {kSelect, Inventory()[0], Inventory()[1], Inventory()[1], Move(1, 8), kUnlock},
                    {}},
        ClosingCase{
            "FirstReturnFails",
            2,
            {{1, 5}, {2, 6}},
            {Move(1, 8)},
            Close({Move(1, 8), Move(2, 9)}, true),
            {{"The disk in drive 1 could not be returned to cell 0005.\r\n" + kEmptySourceText, 48,
              kDefaultTitle}}},
        ClosingCase{
            "BothReturnsAndUnlockFail",
            2,
            {{1, 5}, {2, 6}},
            {Move(1, 8), Move(2, 9), kUnlock},
            Close({Move(1, 8), Move(2, 9)}, true),
            {{"The disk in drive 1 could not be returned to cell 0005.\r\n" + kEmptySourceText +
                  "\r\nThe disk in drive 2 could not be returned to cell 0006.\r\n" +
                  kEmptySourceText + "\r\n" + kTrayMayBeLocked,
              48, kDefaultTitle}}},
        // The library carried out the first move and lost its reply: only drive 2 is named.
        ClosingCase{
            "ALostReplyIsNotNamed",
            2,
            {{1, 5}, {2, 6}},
            {Move(2, 9)},
            Close({Move(1, 8), Move(2, 9)}, true),
            {{"The disk in drive 2 could not be returned to cell 0006.\r\n" + kEmptySourceText, 48,
              kDefaultTitle}},
            {Move(1, 8)}},
        // Disks of no known home go to the first free cells, each named.
        ClosingCase{"NoKnownHomes",
                    2,
                    {{1, kNoKnownCell}, {2, kNoKnownCell}},
                    {},
                    Close({Move(1, 24), Move(2, 25)}),
                    {{"The disk in drive 1 had no known cell and was moved to slot 0021.\r\n"
                      "The disk in drive 2 had no known cell and was moved to slot 0022.",
                      48, kDefaultTitle}}},
        ClosingCase{
            "NoKnownHomeAndNoFreeCell",
            2,
            {{1, kNoKnownCell}},
            {},
            Close({}),
            {{"The disk in drive 1 has no known cell and no slot is free.", 48, kDefaultTitle}},
            {},
            true},
        // A home out of reach (the tray out) keeps its disk in the drive, named.
        ClosingCase{"HomeOutOfReach",
                    2,
                    {{1, 19}, {2, 6}},
                    {},
                    Close({Move(2, 9)}),
                    {{"The home cell 0019 of the disk in drive 1 is not available; the tray or a "
                      "magazine may be out.",
                      48, kDefaultTitle}},
                    {},
                    false,
                    {},
                    {19}},
        // Drives that cannot be read: the model's disks are sent home all the same, and the
        // read is named.
        ClosingCase{"DrivesNotRead",
                    2,
                    {{1, 5}},
                    {},
                    Cat({{kSelect, Inventory()[0], Inventory()[1], Inventory()[1], Move(1, 8)},
                         {Inventory()[0], Inventory()[1], Inventory()[1], kUnlock}}),
                    {{"Command failed to Read Element Status for Drives\r\n" + kEmptySourceText, 48,
                      kDefaultTitle}},
                    {},
                    false,
                    {Inventory()[1]}},
        // A disk in the slot goes to the cell it came from, else to the first free one.
        ClosingCase{"SlotDiskGoesHome",
                    2,
                    {},
                    {},
                    Close({Move(38, 10)}),
                    {{"A disk was found in the import/export slot and was moved to slot 0007", 48,
                      kDefaultTitle}},
                    {},
                    false,
                    {},
                    {},
                    true,
                    7},
        ClosingCase{"SlotDiskOfNoKnownCell",
                    2,
                    {},
                    {},
                    Close({Move(38, 24)}),
                    {{"A disk was found in the import/export slot and was moved to slot 0021", 48,
                      kDefaultTitle}},
                    {},
                    false,
                    {},
                    {},
                    true},
        ClosingCase{"UnlockFails",
                    2,
                    {{2, 6}},
                    {kUnlock},
                    Close({Move(2, 9)}),
                    {{kTrayMayBeLocked, 48, kDefaultTitle}}},
        // A release whose reply was lost is sent once more.
        ClosingCase{"UnlockReplyLost", 2, {}, {}, Cat({Close({}), {kUnlock}}), {}, {kUnlock}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vintrel::testing
