// A mounted disk leaves its drive only with the operator's consent and after a successful
// unmount: on each return path and at the close. Mount and Unmount on the operator's command.
#include <fstream>

#include "emulator/library.h"
#include "fixture.h"
#include "library/backend.h"
#include "mainwindow/startup.h"
#include "support/fake_volumes.h"

namespace vintrel::testing {
namespace {

using emulator::CellElement;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

constexpr const char* kBusy = "Error unmounting /dev/sdc1: target is busy";

// Adds block devices to the workflow fixture: drive 1 is sdc with one partition, drive 2 is sdd
// with none. The fake tree holds the mounts, the scripted mounter changes them, and VolumeAccess
// reads them for the operations under test through ctx.volumes.
class MountedDiskTest : public WorkflowTest {
 protected:
  MountedDiskTest() {
    tree.AddDisk("sdc", 8, 32, 1);
    tree.AddDisk("sdd", 8, 48);
    // ctx keeps a plain pointer, so access has to live as long as operations are called. Tests may
    // set the pointer to null to stand for a backend without block devices.
    ctx.volumes = &access;
  }
  std::string Node(const std::string& name) const { return tree.root() + "/dev/" + name; }
  // The disk in drive 1 has a partition mounted at `point`.
  void MountDrive1(const std::string& point = "/media/op/ARCHIVE-05") {
    // 8:33 is the partition: the disk has minor number 32 and its first partition the next one.
    // The mount thus belongs to sdc1, and the unmount must name that node, not the whole disk.
    tree.Mount("8:33", Node("sdc1"), point);
  }
  static Box Question(int drive, const std::string& point) {
    return {"The disk in drive " + std::to_string(drive) + " is mounted at " + point +
                ".\r\nUnmount it and send it home?",
            49, kDefaultTitle, BoxKind::kMountedDisk};
  }

  // The order of these three members matters: the mounter and the access object are both built on
  // the tree, so it must be constructed first and destroyed last.
  FakeVolumeTree tree;
  ScriptedMounter mounter{tree};
  // Maps a drive number to its device node on each call; a drive other than 1 or 2 gives an empty
  // string, meaning no device.
  volumes::VolumeAccess access{[this](int drive) {
                                 return drive == 1 ? Node("sdc") : drive == 2 ? Node("sdd") : "";
                               },
                               tree.System(), &mounter};
};

enum class Path { kSendHome, kEjectButton, kSwap };
// What happens between the request and the move. kNotMounted asks nothing; kOkRefused and
// kNoMounter both have the operator's consent but end without an unmount; kCancel withholds the
// consent.
enum class Answer { kNotMounted, kOkUnmounts, kOkRefused, kCancel, kNoMounter };

struct ReturnCase {
  const char* name;
  Path path;
  Answer answer;
};

class ReturnOfAMountedDisk : public MountedDiskTest,
                             public ::testing::WithParamInterface<ReturnCase> {};

// Builds the expected boxes, commands and mounter calls from path and answer, then runs the path.
// The rule checked is the same for every path: no move leaves for the library while a file system
// on the disk is mounted.
TEST_P(ReturnOfAMountedDisk, AsksUnmountsAndOnlyThenSends) {
  const ReturnCase& c = GetParam();
  // Mount puts the disk of cell 3 (element 6) into drive 1. It mounts no file system; MountDrive1
  // does that.
  Mount(1, 3);
  if (c.answer != Answer::kNotMounted) MountDrive1();
  if (c.answer == Answer::kOkRefused) mounter.refusal = kBusy;
  if (c.answer == Answer::kNoMounter) access.SetMounter(nullptr);
  std::vector<Box> boxes;
  if (c.path == Path::kSwap) {
    // The swap asks two questions, first about the occupied drive and then about the mount.
    // Answers are used up in order, so this one must be pushed before the other.
    screen.answers.push_back(kAnswerOk);  // yes, return the disk in the drive
    boxes.push_back(
        {"Drive 1 is already occupied by disk 0003. Do you want to return it to its "
         "slot? \r\nTake care as there may be open files on this volume.",
         65, kDefaultTitle});
  }
  if (c.answer != Answer::kNotMounted) {
    screen.answers.push_back(c.answer == Answer::kCancel ? kAnswerCancel : kAnswerOk);
    boxes.push_back(Question(1, "/media/op/ARCHIVE-05"));
  }
  if (c.answer == Answer::kOkRefused)
    boxes.push_back({"The disk in drive 1 could not be unmounted.\r\n" + std::string(kBusy), 48,
                     kDefaultTitle});
  if (c.answer == Answer::kNoMounter)
    boxes.push_back(
        {"The disk in drive 1 could not be unmounted.\r\nNo disk service is "
         "available to the program.",
         48, kDefaultTitle});
  // The disk may move in just two cases: nothing was mounted, or the operator agreed and the
  // unmount worked.
  const bool goes = c.answer == Answer::kNotMounted || c.answer == Answer::kOkUnmounts;
  const auto panelBefore = Panel(1);

  switch (c.path) {
    case Path::kSendHome:
      model.PopupDrive = 1;
      operations::SendDiskHome(ctx);
      break;
    case Path::kEjectButton:
      operations::ToolbarButtonClick(ctx, "eject1");
      break;
    case Path::kSwap:
      model.List1.SetListIndex(5);
      operations::DropOnDrive(ctx, 1);
      break;
  }

  EXPECT_THAT(Boxes(), ElementsAreArray(boxes));
  // Every box, whether question or error, must be shown with the normal pointer, although the
  // operation around it is a busy one.
  for (std::size_t i = 0; i < screen.boxes.size(); ++i)
    EXPECT_EQ(screen.boxes[i].pointer, Pointer::Default) << i;
  std::vector<std::string> sent;
  // For a swap both moves depend on the unmount: when the old disk stays, the new one must not be
  // sent to the full drive. When it goes, the log is Move(1, 6), then Move(8, 1).
  if (goes) sent.push_back(Move(1, 6));
  if (goes && c.path == Path::kSwap) sent.push_back(Move(8, 1));
  EXPECT_THAT(aspi.CommandLog(), ElementsAreArray(sent));
  // A refused unmount is still a call, so it is recorded as well. After Cancel, or with no mounter
  // set, the list must stay empty.
  const bool asked = c.answer == Answer::kOkUnmounts || c.answer == Answer::kOkRefused;
  EXPECT_EQ(mounter.calls, asked ? std::vector<std::string>{"unmount " + Node("sdc1")}
                                 : std::vector<std::string>{});
  if (!goes) {
    EXPECT_EQ(Panel(1), panelBefore);
  }
  // Mounted is the exact opposite of having gone. A refusal or a Cancel leaves the mount in place,
  // so the disk and its file system remain together.
  EXPECT_EQ(access.Of(1).Mounted(), !goes);
  EXPECT_EQ(CurrentPointer(), Pointer::Default);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ReturnOfAMountedDisk,
    ::testing::Values(ReturnCase{"SendHomeNotMounted", Path::kSendHome, Answer::kNotMounted},
                      ReturnCase{"SendHomeUnmounts", Path::kSendHome, Answer::kOkUnmounts},
                      ReturnCase{"SendHomeRefused", Path::kSendHome, Answer::kOkRefused},
                      ReturnCase{"SendHomeCancel", Path::kSendHome, Answer::kCancel},
                      ReturnCase{"SendHomeNoService", Path::kSendHome, Answer::kNoMounter},
                      ReturnCase{"EjectUnmounts", Path::kEjectButton, Answer::kOkUnmounts},
                      ReturnCase{"EjectRefused", Path::kEjectButton, Answer::kOkRefused},
                      ReturnCase{"EjectCancel", Path::kEjectButton, Answer::kCancel},
                      ReturnCase{"SwapNotMounted", Path::kSwap, Answer::kNotMounted},
                      ReturnCase{"SwapUnmounts", Path::kSwap, Answer::kOkUnmounts},
                      ReturnCase{"SwapRefused", Path::kSwap, Answer::kOkRefused},
                      ReturnCase{"SwapCancel", Path::kSwap, Answer::kCancel}),
    [](const auto& info) { return std::string(info.param.name); });

// A successful unmount call is not enough: the mounts are looked at again afterwards. Here
// /srv/second goes and /media/op/ARCHIVE-05 remains, so the disk stays and the second box names
// the remaining point.
TEST_F(MountedDiskTest, AFileSystemStillMountedAfterTheUnmountKeepsTheDisk) {
  Mount(1, 3);
  MountDrive1();
  MountDrive1("/srv/second");  // the same partition twice: one unmount leaves one
  model.PopupDrive = 1;
  operations::SendDiskHome(ctx);
  EXPECT_THAT(aspi.CommandLog(), IsEmpty());
  // Stops the test if a box is missing, because both are indexed below.
  ASSERT_EQ(screen.boxes.size(), 2u);
  EXPECT_EQ(screen.boxes[0].text,
            "The disk in drive 1 is mounted at /media/op/ARCHIVE-05, /srv/second.\r\n"
            "Unmount it and send it home?");
  EXPECT_EQ(screen.boxes[1].text,
            "The disk in drive 1 could not be unmounted.\r\nIt is still mounted at "
            "/media/op/ARCHIVE-05.");
}

// At the close each mounted disk gets its own question, but the results are gathered into one box.
// Drive 1 is declined and drive 2 accepted but refused, so the box has a line for each and ends
// with the mounter's words.
TEST_F(MountedDiskTest, ClosingKeepsWhatIsNotUnmountedAndNamesItInTheOneBox) {
  Mount(1, 3);
  Mount(2, 4);
  MountDrive1("/media/op/A");
  // sdd has no partition, so the disk itself is mounted as 8:48 and the unmount names the whole
  // device.
  tree.Mount("8:48", Node("sdd"), "/media/op/B");
  screen.answers = {kAnswerCancel, kAnswerOk};
  mounter.refusal = kBusy;
  operations::ClosingSequence(ctx);

  // No move is sent as both disks stay, but the closing still selects, reads the inventory and
  // unlocks the library at the end.
  EXPECT_THAT(aspi.CommandLog(), ElementsAre(kSelect, Inventory()[0], Inventory()[1], kUnlock));
  // Only drive 2 reaches the mounter; the Cancel for drive 1 must end its case before any unmount
  // is tried.
  EXPECT_THAT(mounter.calls, ElementsAre("unmount " + Node("sdd")));
  EXPECT_THAT(Boxes(), ElementsAre(Question(1, "/media/op/A"), Question(2, "/media/op/B"),
                                   Box{"The disk in drive 1 stays in the drive, mounted at "
                                       "/media/op/A.\r\nThe disk in drive 2 could not be "
                                       "unmounted and stays in the drive, mounted at "
                                       "/media/op/B.\r\n" +
                                           std::string(kBusy),
                                       48, kDefaultTitle}));
  EXPECT_EQ(screen.boxes[0].pointer, Pointer::Default);
}

TEST_F(MountedDiskTest, ClosingSendsAnUnmountedDiskHomeAndTheUnmountedOnesAsBefore) {
  Mount(1, 3);
  Mount(2, 4);
  MountDrive1();
  operations::ClosingSequence(ctx);
  // Both disks go home in drive order, elements 6 and 7, before the unlock. Drive 2 has no mount
  // and therefore no question.
  EXPECT_THAT(aspi.CommandLog(), ElementsAre(kSelect, Inventory()[0], Inventory()[1], Move(1, 6),
                                             Move(2, 7), kUnlock));
  EXPECT_THAT(Boxes(), ElementsAre(Question(1, "/media/op/ARCHIVE-05")));
  EXPECT_FALSE(access.Of(1).Mounted());
}

TEST_F(MountedDiskTest, PanelsNameTheirDeviceWhileLoaded) {
  Mount(1, 3);
  MountDrive1();
  // The return value tells whether a panel changed. The first refresh fills in drive 1 and gives
  // true; the same state read again gives false.
  EXPECT_TRUE(operations::RefreshVolumes(ctx));
  EXPECT_EQ(model.volumes[1].text, Node("sdc") + ", mounted at /media/op/ARCHIVE-05");
  EXPECT_TRUE(model.volumes[1].mounted);
  EXPECT_EQ(model.volumes[2].text, "");  // drive 2 is empty
  EXPECT_FALSE(operations::RefreshVolumes(ctx));

  ctx.volumes = nullptr;  // a backend with no block devices: as before
  // Losing the device information is a change too: the text is cleared, so the refresh returns
  // true once more.
  EXPECT_TRUE(operations::RefreshVolumes(ctx));
  EXPECT_EQ(model.volumes[1].text, "");
}

TEST_F(MountedDiskTest, MountAndUnmountOnTheOperatorsCommand) {
  Mount(1, 3);
  // The mounter finds no file system on the whole disk, so the toggle goes on to the partition.
  // The order of the calls is the point here: sdc first, then sdc1.
  mounter.withoutFileSystem = {Node("sdc")};  // the file system is on the partition
  operations::ToggleMount(ctx, 1);
  EXPECT_THAT(mounter.calls, ElementsAre("mount " + Node("sdc"), "mount " + Node("sdc1")));
  EXPECT_EQ(model.volumes[1].text, Node("sdc") + ", mounted at /media/op/sdc1");
  EXPECT_THAT(screen.boxes, IsEmpty());

  // The same command works both ways: the disk is mounted now, so this call unmounts sdc1 and the
  // panel goes back to the bare node.
  operations::ToggleMount(ctx, 1);
  EXPECT_EQ(mounter.calls.back(), "unmount " + Node("sdc1"));
  EXPECT_EQ(model.volumes[1].text, Node("sdc"));

  // A refusal is passed to the operator in the mounter's own words, unlike a disk without a file
  // system, which gets the program's text further down.
  mounter.refusal = "Not authorized to perform operation";
  operations::ToggleMount(ctx, 1);
  EXPECT_THAT(Boxes(), ElementsAre(Box{"The disk in drive 1 could not be mounted.\r\nNot "
                                       "authorized to perform operation",
                                       48, kDefaultTitle}));
  // Mounting is a matter between the system and the drive's device; none of these toggles may send
  // the library a command.
  EXPECT_THAT(aspi.CommandLog(), IsEmpty());
  EXPECT_EQ(CurrentPointer(), Pointer::Default);

  mounter.refusal.clear();
  // With neither the disk nor its partition mountable, every candidate has been tried, and the box
  // says that no file system was found.
  mounter.withoutFileSystem = {Node("sdc"), Node("sdc1")};
  operations::ToggleMount(ctx, 1);
  EXPECT_EQ(screen.boxes.back().text,
            "The disk in drive 1 could not be mounted.\r\nIt holds no file system that the "
            "system can mount.");
}

// A session on the emulated library whose drive 1 shows as a block device of a fake tree, as the
// profile says: the disk the drive holds at power-on is mounted by the desktop, the operator
// declines, the unmount is refused, then a swap and the close.
TEST(MountedDiskSession, NoDiskLeavesDrive1MountedWithoutConsentAndUnmount) {
  FakeVolumeTree tree;
  tree.AddDisk("sdc", 8, 32, 1);
  const std::string node = tree.root() + "/dev/sdc";
  // Disk 5 is left out of the cells and placed in drive 1, so cell 5 starts empty and is free to
  // receive it. The block-device line ties drive 1, and no other, to the fake node.
  const std::string text =
      "disks = 1-4, 6-20\ndrive1.disk = 5\ndrive1.block-device = " + node + "\ntime-scale = 0\n";
  const std::string path = tree.root() + "/session.profile";
  std::ofstream(path) << text;
  library::Options options;
  options.simulate = true;
  options.profile = path;
  std::string error;
  library::Backend backend = library::MakeBackend(options, error);
  // A backend that could not be made has no factory, and error then says why. The test stops here,
  // since everything below depends on it.
  ASSERT_TRUE(backend.factory) << error;
  // The library itself, from the same profile, to look at.
  auto profile = emulator::ParseProfile(text, path, error);
  ASSERT_TRUE(profile) << error;
  // The bus is shared with the pass-through: the program's commands go in through aspi, while the
  // test looks at the cartridges on the same bus directly.
  auto bus = std::make_shared<emulator::EmulatedBus>(*profile);
  emulator::EmulatedPassThrough aspi(bus);

  ScreenScript screen;
  ScriptedWindows windows;
  inventory::MainModel model;
  ScriptedMounter mounter(tree);
  // The device lookup comes from the backend made from the profile, not from a lambda as in the
  // fixture, so the profile's block-device setting is tested as well.
  volumes::VolumeAccess access(backend.driveDevices, tree.System(), &mounter);
  operations::AppContext ctx{aspi, model, windows, &access};
  NoStartupWindow startupWindow;
  // LibraryIdentity is global state. It is reset before its drive count is read for the selection
  // rules, and again at the end so that later tests do not inherit this library.
  ResetLibraryIdentity();
  mainwindow::InstallSelectionRules(model, LibraryIdentity.driveCount);
  ASSERT_EQ(mainwindow::LoadMainWindow(aspi, model, windows, startupWindow),
            mainwindow::LoadResult::kReady);
  operations::RefreshVolumes(ctx);
  EXPECT_EQ(model.volumes[1].text, node);
  EXPECT_EQ(model.volumes[2].text, "");

  // The desktop mounts the disk's partition.
  tree.Mount("8:33", node + "1", "/media/op/ARCHIVE-05");
  operations::RefreshVolumes(ctx);
  EXPECT_EQ(model.volumes[1].text, node + ", mounted at /media/op/ARCHIVE-05");
  const std::string question =
      "The disk in drive 1 is mounted at /media/op/ARCHIVE-05.\r\nUnmount it and send it home?";

  // Declined, then refused: the disk stays, nothing reaches the library.
  int commands = 0;
  // The second hook counts the commands that reach the library. It holds a reference to a local
  // variable, and is taken off again before the swap, which does send commands.
  bus->SetCommandHooks({}, [&] { ++commands; });
  // One answer for two requests: the pop-up return is cancelled, and the eject then runs on the
  // default Ok, so it gets as far as the refusal. That makes three boxes: question, question,
  // refusal.
  screen.answers = {kAnswerCancel};
  model.PopupDrive = 1;
  operations::SendDiskHome(ctx);
  mounter.refusal = "target is busy";
  operations::ToolbarButtonClick(ctx, "eject1");
  EXPECT_EQ(commands, 0);
  bus->SetCommandHooks({}, {});
  // Position 1 on the bus is drive 1, so this reads the emulated library itself, independent of
  // what the model believes.
  EXPECT_EQ(bus->CartridgeAt(1), emulator::DiskId(5));
  ASSERT_EQ(screen.boxes.size(), 3u);
  EXPECT_EQ(screen.boxes[2].text, "The disk in drive 1 could not be unmounted.\r\ntarget is busy");

  // A swap: unmounted first, then the old disk home and the new one in.
  mounter.refusal.clear();
  screen.boxes.clear();
  model.List1.SetListIndex(7);
  operations::DropOnDrive(ctx, 1);
  // Box 0 asks about the occupied drive, box 1 about the mount; both are accepted by default.
  ASSERT_EQ(screen.boxes.size(), 2u);
  EXPECT_EQ(screen.boxes[1].text, question);
  EXPECT_EQ(bus->CartridgeAt(CellElement(5)), emulator::DiskId(5));
  EXPECT_EQ(bus->CartridgeAt(1), emulator::DiskId(7));
  // The same call twice: the refused one from the eject and the one that worked during the swap.
  // The cancelled return added none.
  EXPECT_THAT(mounter.calls, ElementsAre("unmount " + node + "1", "unmount " + node + "1"));

  // The new disk mounted by the operator's command; at the close the operator keeps it there.
  operations::ToggleMount(ctx, 1);
  // Nothing is listed as lacking a file system, so the first try on the whole disk succeeds and
  // the mount point is named after sdc, not sdc1.
  EXPECT_EQ(model.volumes[1].text, node + ", mounted at /media/op/sdc");
  screen.boxes.clear();
  screen.answers = {kAnswerCancel};
  operations::ClosingSequence(ctx);
  ASSERT_EQ(screen.boxes.size(), 2u);
  EXPECT_EQ(screen.boxes[1].text,
            "The disk in drive 1 stays in the drive, mounted at /media/op/sdc.");
  EXPECT_EQ(bus->CartridgeAt(1), emulator::DiskId(7));
  // The library is unlocked at the close even though disk 7 stays mounted in the drive.
  EXPECT_FALSE(bus->removalPrevented());
  ResetLibraryIdentity();
}

}  // namespace
}  // namespace vintrel::testing
