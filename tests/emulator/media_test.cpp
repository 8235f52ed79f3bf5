// The emulated disks' contents: a drive's block device is its disk's image while the disk is in
// it (a loop device where this process may attach one), READ CAPACITY tells the image's size, and
// the prober reads the label through it.
#include "emulator/media.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "emulated.h"
#include "emulator/target.h"
#include "identity/probe.h"
#include "support/disk_images.h"
#include "support/temp_dir.h"

namespace vintrel::emulator {
namespace {

using testing::MakeDiskImage;
using testing::TempDir;

bool IsBlockDevice(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISBLK(info.st_mode);
}

// The loop device's backing file as sysfs names it; "" once it is detached.
std::string BackingFile(const std::string& device) {
  const std::string name = std::filesystem::path(device).filename().string();
  std::ifstream in("/sys/block/" + name + "/loop/backing_file");
  std::string file;
  std::getline(in, file);
  return file;
}

class MediaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_ / "images");
    std::filesystem::create_directories(dir_ / "content");
    dir_.Write("content/report.txt", "report");
    if (!MakeDiskImage("ext4", dir_ / "images/0008.img", "ARCHIVE-08", dir_ / "content") ||
        !MakeDiskImage("fat", dir_ / "disk5.img", "ARCHIVE-05", "", 8))
      GTEST_SKIP() << "scripts/make-disk-image failed (tests/identity/packages missing?)";
  }
  Profile WithImages() {
    return Parsed("images = " + (dir_ / "images") + "\ndisk5.image = " + (dir_ / "disk5.img") +
                  "\ndisk8.image = " + (dir_ / "images/0008.img") + "\n");
  }
  TempDir dir_;
};

TEST_F(MediaTest, ImagesByCellFromTheFolderOrTheirOwnKey) {
  const Profile profile = WithImages();
  EXPECT_EQ(ImageOf(profile, "D05"), dir_ / "disk5.img");
  EXPECT_EQ(ImageOf(profile, "D08"), dir_ / "images/0008.img");
  EXPECT_EQ(ImageOf(profile, "D09"), "");  // no 0009.img: a blank disk
  EXPECT_EQ(ImageOf(profile, "N1"), "");
  EXPECT_EQ(ImageOf(profile, "CLN"), "");
}

TEST_F(MediaTest, ADrivesDeviceIsItsDisksImageWhileTheDiskIsInIt) {
  Emulated e(WithImages());
  EXPECT_EQ(e.bus->DriveDevice(1), "");
  ASSERT_EQ(e.Library(scsi::MoveMediumCdb(CellElement(8), 1)).error, 0);
  const std::string device = e.bus->DriveDevice(1);
  if (geteuid() == 0 && access("/dev/loop-control", R_OK | W_OK) == 0) {
    ASSERT_TRUE(IsBlockDevice(device)) << device;
    EXPECT_EQ(BackingFile(device), dir_ / "images/0008.img");
  } else {
    EXPECT_EQ(device, dir_ / "images/0008.img");
  }
  EXPECT_EQ(e.bus->DriveDevice(1), device);  // the same device while the disk stays
  const auto probed = identity::ProbeDisk(device);
  ASSERT_TRUE(probed.Found()) << probed.reason;
  EXPECT_EQ(probed.identity.Label(), "ARCHIVE-08");

  // READ CAPACITY: the image's 8 MiB in 512-byte blocks, once the drive has spun up.
  e.bus->SetClock([] { return 1e9; });
  e.Raw(3, MakeBytes({0, 0, 0, 0, 0, 0}));
  const Outcome capacity = e.Raw(3, MakeBytes({0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}), 8);
  ASSERT_EQ(capacity.error, 0) << capacity.sense;
  EXPECT_EQ(scsi::Word32At(capacity.data, 0), (8u << 20) / 512 - 1);

  // Home again: the loop device is gone (another program may have taken its number since); the
  // next disk gets its own.
  ASSERT_EQ(e.Library(scsi::MoveMediumCdb(1, CellElement(8))).error, 0);
  if (IsBlockDevice(device)) {
    EXPECT_NE(BackingFile(device), dir_ / "images/0008.img");
  }
  ASSERT_EQ(e.Library(scsi::MoveMediumCdb(CellElement(5), 1)).error, 0);
  EXPECT_EQ(identity::ProbeDisk(e.bus->DriveDevice(1)).identity.Label(), "ARCHIVE-05");
}

TEST_F(MediaTest, ADiskWithoutImageIsBlankAndTheEndDetachesEverything) {
  std::string device;
  {
    Emulated e(WithImages());
    ASSERT_EQ(e.Library(scsi::MoveMediumCdb(CellElement(9), 2)).error, 0);
    const auto blank = identity::ProbeDisk(e.bus->DriveDevice(2));
    EXPECT_EQ(blank.status, identity::ProbeStatus::kNoFileSystem) << blank.reason;
    EXPECT_EQ(blank.identity.size, kDefaultDiskBytes);
    ASSERT_EQ(e.Library(scsi::MoveMediumCdb(CellElement(8), 1)).error, 0);
    device = e.bus->DriveDevice(1);
  }
  // A library whose disks carry no contents shows the profile's device for every disk.
  Profile plain;
  plain.drives[1].blockDevice = "/dev/sdz";
  Emulated e(plain);
  ASSERT_EQ(e.Library(scsi::MoveMediumCdb(CellElement(9), 2)).error, 0);
  EXPECT_EQ(e.bus->DriveDevice(2), "/dev/sdz");
  if (IsBlockDevice(device)) {
    EXPECT_NE(BackingFile(device), dir_ / "images/0008.img");
  }
}

TEST(MediaProfileTest, ImageKeysAreCheckedAndFoundBesideTheProfileFile) {
  TempDir dir;
  const std::string path = dir.Write("lib.profile", "images = disks\ndisk3.image = /srv/d3.img\n");
  std::string error;
  const auto profile = LoadProfile(path, error);
  ASSERT_TRUE(profile) << error;
  EXPECT_EQ(profile->imagesFolder, dir / "disks");
  EXPECT_EQ(profile->diskImages.at(3), "/srv/d3.img");
  for (const char* bad : {"disk36.image = /x\n", "diskx.image = /x\n", "images = \n"}) {
    EXPECT_FALSE(ParseProfile(bad, "p", error)) << bad;
  }
}

}  // namespace
}  // namespace vintrel::emulator
