// Cleaning a drive, the close request and the closing sequence.
#include "fixture.h"

namespace vintrel::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// The parameter says whether the clean command fails.
class Cleaning : public WorkflowTest, public ::testing::WithParamInterface<bool> {};

TEST_P(Cleaning, WaitWindowAndDisabledMainWindowWhileTheCommandRuns) {
  const bool fails = GetParam();
  Mount(1, 5);
  if (fails) FailOn(Clean(2));
  const auto rows = Rows();
  const auto panels = std::make_pair(Panel(1), Panel(2));
  std::vector<std::string> eventsAtCommand;
  // Wraps the fixture's responder to copy the window events at the moment the clean command
  // arrives. The old responder is captured by value; calling aspi.responder from inside would call
  // this lambda again without end.
  aspi.responder = [&, inner = aspi.responder](const ScriptedCall& call) {
    if (call.opcode() == scsi::opcode::kCleanDrive) eventsAtCommand = windows.events;
    return inner(call);
  };
  std::vector<std::string> eventsAtBox;
  screen.onBox = [&](const ShownBox&) { eventsAtBox = windows.events; };
  operations::ToolbarButtonClick(ctx, "clean2");

  EXPECT_THAT(aspi.CommandLog(), ElementsAre(Clean(2)));
  EXPECT_THAT(eventsAtCommand,
              ElementsAre("wait:Please wait while the drive 2 is cleaned...", "main disabled"));
  EXPECT_THAT(windows.events, ElementsAre("wait:Please wait while the drive 2 is cleaned...",
                                          "main disabled", "wait closed", "main enabled"));
  if (fails) {
    EXPECT_THAT(Boxes(), ElementsAre(Box{"The cleaning of drive 2 failed.\r\n" + kEmptySourceText,
                                         48, kDefaultTitle}));
    // Equal to the full list of four events, so the box comes up only after the wait window has
    // closed and the main window is enabled again.
    EXPECT_EQ(eventsAtBox, windows.events);  // after the wait window has gone
  } else {
    EXPECT_THAT(screen.boxes, IsEmpty());
  }
  // List and drive panels stay as they were, whether the cleaning succeeded or failed.
  EXPECT_EQ(Rows(), rows);
  EXPECT_EQ(std::make_pair(Panel(1), Panel(2)), panels);
  EXPECT_EQ(CurrentPointer(), Pointer::Default);
}

INSTANTIATE_TEST_SUITE_P(Outcomes, Cleaning, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Fails" : "Succeeds"; });

TEST_F(WorkflowTest, CloseRequestGoesOnOnlyOnOk) {
  const std::string question =
      "Closing down this application will remove all mounted disks from their respective drives "
      "and make their contents unavailable to the Operating System. Are you sure you want to "
      "continue?";
  // Used up in order: Cancel must give false, then OK true, with the same question asked both
  // times.
  screen.answers = {kAnswerCancel, kAnswerOk};
  EXPECT_FALSE(operations::ConfirmClose());
  EXPECT_TRUE(operations::ConfirmClose());
  EXPECT_THAT(Boxes(),
              ElementsAre(Box{question, 33, kDefaultTitle}, Box{question, 33, kDefaultTitle}));
  EXPECT_THAT(aspi.calls, IsEmpty());
}

// One run of the closing sequence: the state before it, the commands that go wrong, and the
// commands and boxes expected. The last two members have defaults, so a case names them only when
// it needs them.
struct ClosingCase {
  const char* name;
  int16_t driveCount;
  std::vector<std::pair<int, int>> mounted;  // drive, cell
  // CDBs that answer with the empty-source error and are not carried out, so the disk stays in its
  // drive.
  std::vector<std::string> failing;
  // The full command log in order, failed commands included.
  std::vector<std::string> commands;
  std::vector<Box> boxes;
  // CDBs that the library carries out but answers with a time-out, so the disk has left the drive
  // although the move looks failed.
  std::vector<std::string> lostReplies = {};
  bool noFreeCell = false;
};
void PrintTo(const ClosingCase& c, std::ostream* os) {
  *os << c.name;
}

class Closing : public WorkflowTest, public ::testing::WithParamInterface<ClosingCase> {};

TEST_P(Closing, ReturnsEveryLoadedDiskThenUnlocks) {
  const ClosingCase& c = GetParam();
  SetDriveCount(c.driveCount);
  if (c.noFreeCell) {
    // The fixture starts with cells 0 to 20 full, so this fills 21 to 34. Cell 35 stays empty, and
    // the case still expects "no slot is free": that cell must not be taken as a home.
    for (int cell = 21; cell <= 34; ++cell) flags[cell] = kFull;
    // Has to come before Mount, which marks the rows of the mounted disks; rebuilding the list
    // afterwards would wipe those marks.
    BuildList();
  }
  for (auto [drive, cell] : c.mounted) Mount(drive, cell);
  for (const auto& cdb : c.failing) FailOn(cdb);
  const auto rows = Rows();
  std::vector<std::size_t> commandsAtBox;
  std::vector<std::string> eventsAtBox;
  screen.onBox = [&](const ShownBox&) {
    commandsAtBox.push_back(aspi.CommandLog().size());
    eventsAtBox = windows.events;
  };
  for (const auto& cdb : c.lostReplies) LoseReplyOf(cdb);
  operations::ClosingSequence(ctx);

  EXPECT_THAT(aspi.CommandLog(), ElementsAreArray(c.commands));
  EXPECT_THAT(Boxes(), ElementsAreArray(c.boxes));
  // Unlike cleaning, closing shows its boxes while the wait window is still up, as the copy taken
  // at the box confirms.
  EXPECT_THAT(windows.events, ElementsAre("wait:Closing down. Please wait...", "wait closed"));
  if (!c.boxes.empty()) {
    EXPECT_THAT(eventsAtBox, ElementsAre("wait:Closing down. Please wait..."));
  }
  // A box about a disk comes after the moves and before the unlock.
  if (!c.boxes.empty() && c.boxes[0].style == 48) {
    // Everything but the final unlock has been sent by then: with five commands expected, the box
    // appears after four. A case whose only box is the unlock error has style 64 and skips this
    // check.
    EXPECT_EQ(commandsAtBox.at(0), c.commands.size() - 1);
  }
  EXPECT_THAT(pointerAtCommand, ::testing::Each(Pointer::Hourglass));
  EXPECT_EQ(Rows(), rows);  // nothing is updated while closing
  EXPECT_EQ(CurrentPointer(), Pointer::Default);
}

// Uses the empty-source text because FailOn answers with that error unless told otherwise.
const std::string kUnlockFailed = "SCSI error - \r\n" + kEmptySourceText;

// Move takes element addresses, cell plus 3, so a disk from cell 5 goes home with Move(1, 8).
// Unlock is expected in each case, even after a failed select or return. When a move fails, both
// drives are still tried, then one read of the drives, Inventory()[1], decides which disks are
// named, together in one box. Disks of no known home go to cells 21 and 22, elements 24 and 25; no
// inventory read comes between, so the sequence itself must remember that 21 is taken.
INSTANTIATE_TEST_SUITE_P(
    Drives, Closing,
    ::testing::Values(
        ClosingCase{"BothEmpty", 2, {}, {}, {kSelect, kUnlock}, {}},
        ClosingCase{"BothLoaded",
                    2,
                    {{1, 5}, {2, 35}},
                    {},
                    {kSelect, Move(1, 8), Move(2, 38), kUnlock},
                    {}},
        // Only drive 1 is examined in a one-drive library.
        ClosingCase{"OneDrive", 1, {{1, 5}, {2, 6}}, {}, {kSelect, Move(1, 8), kUnlock}, {}},
        ClosingCase{"ModeSelectFails", 2, {}, {kSelect}, {kSelect, kUnlock}, {}},
        ClosingCase{
            "FirstReturnFails",
            2,
            {{1, 5}, {2, 6}},
            {Move(1, 8)},
            {kSelect, Move(1, 8), Move(2, 9), Inventory()[1], kUnlock},
            {{"The disk in drive 1 could not be returned to cell 0005.\r\n" + kEmptySourceText, 48,
              kDefaultTitle}}},
        ClosingCase{
            "BothReturnsAndUnlockFail",
            2,
            {{1, 5}, {2, 6}},
            {Move(1, 8), Move(2, 9), kUnlock},
            {kSelect, Move(1, 8), Move(2, 9), Inventory()[1], kUnlock},
            {{"The disk in drive 1 could not be returned to cell 0005.\r\n" + kEmptySourceText +
                  "\r\nThe disk in drive 2 could not be returned to cell 0006.\r\n" +
                  kEmptySourceText,
              48, kDefaultTitle},
             {kUnlockFailed, 64, kDefaultTitle}}},
        // The library carried out the first move and lost its reply: only drive 2 is named.
        ClosingCase{
            "ALostReplyIsNotNamed",
            2,
            {{1, 5}, {2, 6}},
            {Move(2, 9)},
            {kSelect, Move(1, 8), Move(2, 9), Inventory()[1], kUnlock},
            {{"The disk in drive 2 could not be returned to cell 0006.\r\n" + kEmptySourceText, 48,
              kDefaultTitle}},
            {Move(1, 8)}},
        // Disks of no known home go to the first free cells, without a box of their own.
        ClosingCase{"NoKnownHomes",
                    2,
                    {{1, kNoKnownCell}, {2, kNoKnownCell}},
                    {},
                    {kSelect, Move(1, 24), Move(2, 25), kUnlock},
                    {}},
        ClosingCase{
            "NoKnownHomeAndNoFreeCell",
            2,
            {{1, kNoKnownCell}},
            {},
            {kSelect, kUnlock},
            {{"The disk in drive 1 has no known cell and no slot is free.", 48, kDefaultTitle}},
            {},
            true},
        ClosingCase{"UnlockFails",
                    2,
                    {{2, 6}},
                    {kUnlock},
                    {kSelect, Move(2, 9), kUnlock},
                    {{kUnlockFailed, 64, kDefaultTitle}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vintrel::testing
