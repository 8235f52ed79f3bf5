// The drive's block device from sysfs and its mounts from mountinfo, over a fake tree.
#include "volumes/volumes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/fake_volumes.h"

namespace vintrel::testing {
namespace {

using ::testing::ElementsAre;
using volumes::ReadVolume;
using volumes::ScsiBlockDevice;

// The address reads host:channel:target:LUN, and only channel 0 with LUN 0 counts. Host 2, target
// 3 therefore finds 2:0:3:0, while target 4 is present only as 2:0:4:1 and 2:1:4:0 and gives an
// empty name, as an unknown host or a negative target does.
TEST(ScsiBlockDeviceTest, FindsTheDiskBehindHostChannel0TargetLun0) {
  FakeVolumeTree tree;
  tree.AddScsiDisk("2:0:3:0", "sdc");
  tree.AddScsiDisk("2:0:4:1", "sdd");  // another LUN of target 4
  tree.AddScsiDisk("2:1:4:0", "sde");  // another channel
  EXPECT_EQ(ScsiBlockDevice(tree.System(), 2, 3), "/dev/sdc");
  EXPECT_EQ(ScsiBlockDevice(tree.System(), 2, 4), "");
  EXPECT_EQ(ScsiBlockDevice(tree.System(), 3, 3), "");
  EXPECT_EQ(ScsiBlockDevice(tree.System(), 2, -1), "");
}

struct Mounted {
  const char* devNumber;
  const char* source;
  const char* point;
};
// One row of the table below: the mounts go into the fake tree in the order listed, and `expected`
// must name them in that same order, since the vectors are compared element by element.
struct VolumeCase {
  const char* name;
  std::string device;
  std::vector<Mounted> mounts;
  std::vector<std::string> members;
  std::vector<std::pair<std::string, std::string>> expected;  // device, mount point
  std::string text;
};

TEST(ReadVolumeTest, DeviceAndPartitionsWithTheirMounts) {
  const std::vector<VolumeCase> cases = {
      {"not mounted", "/dev/sdc", {}, {"/dev/sdc", "/dev/sdc1", "/dev/sdc2"}, {}, "/dev/sdc"},
      {"the whole disk, by number",
       "/dev/sdc",
       {{"8:32", "/dev/sdc", "/media/op/ARCHIVE-05"}},
       {"/dev/sdc", "/dev/sdc1", "/dev/sdc2"},
       {{"/dev/sdc", "/media/op/ARCHIVE-05"}},
       "/dev/sdc, mounted at /media/op/ARCHIVE-05"},
      {"a partition, its blank decoded",
       "/dev/sdc",
       {{"8:34", "/dev/sdc2", "/media/op/MO DISK"}},
       {"/dev/sdc", "/dev/sdc1", "/dev/sdc2"},
       {{"/dev/sdc2", "/media/op/MO DISK"}},
       "/dev/sdc, mounted at /media/op/MO DISK"},
      {"two partitions and a second mount of one",
       "/dev/sdc",
       {{"8:33", "/dev/sdc1", "/media/op/A"},
        {"8:34", "/dev/sdc2", "/media/op/B"},
        {"8:33", "/dev/sdc1", "/srv/a"}},
       {"/dev/sdc", "/dev/sdc1", "/dev/sdc2"},
       {{"/dev/sdc1", "/media/op/A"}, {"/dev/sdc2", "/media/op/B"}, {"/dev/sdc1", "/srv/a"}},
       "/dev/sdc, mounted at /media/op/A, /media/op/B, /srv/a"},
      {"by its number where the source is another name (a link, /dev/root)",
       "/dev/sdc",
       {{"8:33", "/dev/disk/by-label/ARCHIVE", "/media/op/A"}},
       {"/dev/sdc", "/dev/sdc1", "/dev/sdc2"},
       {{"/dev/sdc1", "/media/op/A"}},
       "/dev/sdc, mounted at /media/op/A"},
      {"by its source where the number is another (a mapper, a file system's own)",
       "/dev/sdc",
       {{"0:45", "/dev/sdc1", "/media/op/A"}},
       {"/dev/sdc", "/dev/sdc1", "/dev/sdc2"},
       {{"/dev/sdc1", "/media/op/A"}},
       "/dev/sdc, mounted at /media/op/A"},
      {"other disks with a like name or number are not it",
       "/dev/sdc",
       {{"8:48", "/dev/sdd", "/media/op/D"},
        {"8:35", "/dev/sdc3", "/media/op/C3"},
        {"0:46", "/dev/sdcd1", "/media/op/CD"}},
       {"/dev/sdc", "/dev/sdc1", "/dev/sdc2"},
       {},
       "/dev/sdc"},
      {"a device sysfs does not know: by source alone",
       "/dev/loop7",
       {{"7:7", "/dev/loop7", "/mnt/x"}},
       {"/dev/loop7"},
       {{"/dev/loop7", "/mnt/x"}},
       "/dev/loop7, mounted at /mnt/x"},
      {"no device", "", {{"8:32", "/dev/sdc", "/x"}}, {}, {}, ""},
  };
  for (const VolumeCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeVolumeTree tree;
    // The partitions are numbered after the disk, so sdc is 8:32, sdc1 is 8:33 and sdc2 is 8:34.
    // The rows rely on this: 8:35 with source /dev/sdc3 is one past the last partition and must
    // match neither by number nor by name.
    tree.AddDisk("sdc", 8, 32, 2);
    tree.AddDisk("sdd", 8, 48);
    for (const Mounted& m : c.mounts) tree.Mount(m.devNumber, m.source, m.point);
    // Malformed lines must be skipped without losing the good ones before them. The second carries
    // sdc's own number 8:32 but stops at the separator, so a reader that accepted it would add
    // /short to the rows for /dev/sdc, even the one with nothing mounted.
    tree.AddRawLine("garbage without the separator");
    tree.AddRawLine("30 1 8:32 / /short -");

    const volumes::DriveVolume volume = ReadVolume(tree.System(), c.device);
    EXPECT_EQ(volume.device, c.device);
    EXPECT_EQ(volume.members, c.members);
    std::vector<std::pair<std::string, std::string>> mounts;
    for (const auto& m : volume.mounts) mounts.emplace_back(m.device, m.mountPoint);
    EXPECT_EQ(mounts, c.expected);
    EXPECT_EQ(volumes::Describe(volume), c.text);
  }
}

// Eleven partitions are needed to tell number order from text order, which would put sdc10 and
// sdc11 ahead of sdc2. The disk itself is member 0, hence 12 members with partition N at index N.
// The members take the folder of the device path given, here the tree's own dev folder.
TEST(ReadVolumeTest, PartitionsInTheirNumberedOrderBesideTheNode) {
  FakeVolumeTree tree;
  tree.AddDisk("sdc", 8, 32, 11);
  const auto volume = ReadVolume(tree.System(), tree.root() + "/dev/sdc");
  ASSERT_EQ(volume.members.size(), 12u);
  EXPECT_EQ(volume.members[1], tree.root() + "/dev/sdc1");
  EXPECT_EQ(volume.members[2], tree.root() + "/dev/sdc2");
  EXPECT_EQ(volume.members[11], tree.root() + "/dev/sdc11");
}

TEST(ReadVolumeTest, ALinkStandsForTheNodeItNames) {
  FakeVolumeTree tree;
  tree.AddDisk("sdc", 8, 32, 1);
  const std::filesystem::path dev = tree.root() + "/dev";
  std::filesystem::create_directories(dev / "disk/by-id");
  // An ordinary file stands in for the device node: the link needs an existing target, or
  // canonical() below would throw.
  std::ofstream(dev / "sdc").put('\0');
  std::filesystem::create_symlink("../../sdc", dev / "disk/by-id/mo-drive");
  // The number 0:50 belongs to no device in the tree, so this mount can be found only by its
  // source, the partition's name beside the resolved node and not beside the link.
  tree.Mount("0:50", (dev / "sdc1").string(), "/media/op/A");
  const auto volume = ReadVolume(tree.System(), (dev / "disk/by-id/mo-drive").string());
  EXPECT_EQ(volume.device, std::filesystem::canonical(dev / "sdc").string());
  EXPECT_EQ(volumes::Describe(volume), volume.device + ", mounted at /media/op/A");
}

TEST(ReadVolumeTest, MissingOrUnreadableMountTableMeansNothingMounted) {
  FakeVolumeTree tree;
  tree.AddDisk("sdc", 8, 32);
  volumes::VolumeSystem system = tree.System();
  // Only this copy of the paths is changed; the tree keeps its own mountinfo, which the last check
  // uses again.
  system.mountinfo = tree.root() + "/absent";
  EXPECT_FALSE(ReadVolume(system, "/dev/sdc").Mounted());
  // Unlike the absent file, this path exists but holds no text to read, so the failure may come at
  // the read and not at the open.
  system.mountinfo = tree.root() + "/sys";  // a folder
  EXPECT_FALSE(ReadVolume(system, "/dev/sdc").Mounted());
  // A name that would leave class/block reads nothing from sysfs.
  EXPECT_THAT(ReadVolume(tree.System(), "/dev/..").members, ElementsAre("/dev/.."));
}

// A mount table of many thousands of mounts (containers, automounts) is read to its end: the
// drive's mount after 20 MiB of others still counts.
TEST(ReadVolumeTest, AHugeMountTableIsReadWhole) {
  FakeVolumeTree tree;
  tree.AddDisk("sdc", 8, 32, 1);
  const std::string other = "40 25 0:99 / /run/many rw - tmpfs tmpfs rw\n";
  std::string table;
  while (table.size() < (20u << 20)) table += other;
  // The filler line is 43 bytes, so the loop stops after 487,710 of them, just past 20 MiB, and
  // the drive's line comes last. Its source /dev/sdc1 is not the path under the tree's root, so
  // the match rests on the number 8:33, minor 32 plus partition 1.
  table += "41 25 8:33 / /media/op/ARCHIVE rw - vfat /dev/sdc1 rw\n";
  volumes::VolumeSystem system = tree.System();
  system.mountinfo = tree.root() + "/huge-mountinfo";
  // The temporary stream closes at the end of this statement, so the whole table is written out
  // before it is read.
  std::ofstream(system.mountinfo) << table;
  const auto volume = ReadVolume(system, tree.root() + "/dev/sdc");
  EXPECT_TRUE(volume.Mounted());
  EXPECT_EQ(volume.MountPoints(), "/media/op/ARCHIVE");
}

// The first line has two optional fields before the separator and the second has none, so the
// source can't be taken from a fixed column. An escape is a backslash and exactly three octal
// digits: \040 is a blank and \134 a backslash, and in \0401 the final 1 stays as text, giving
// "/dev/x 1". The second line also lacks a closing newline and must still count.
TEST(ParseMountinfoTest, OptionalFieldsAndEscapes) {
  const auto entries = volumes::ParseMountinfo(
      "36 35 98:0 /mnt1 /mnt/a\\040b\\134c rw,noatime master:1 shared:2 - ext3 /dev/x\\0401 rw\n"
      "37 35 98:1 / /plain rw - ext4 /dev/y rw");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].devNumber, "98:0");
  EXPECT_EQ(entries[0].mountPoint, "/mnt/a b\\c");
  EXPECT_EQ(entries[0].source, "/dev/x 1");
  EXPECT_EQ(entries[1].mountPoint, "/plain");
}

}  // namespace
}  // namespace vintrel::testing
