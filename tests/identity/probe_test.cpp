// The prober over images made in the test: each file system's type, label and UUID, a partition
// table, and the disks on which it must find nothing.
#include "identity/probe.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "support/disk_images.h"
#include "support/temp_dir.h"

namespace vintrel::testing {
namespace {

using identity::ProbeDisk;
using identity::ProbeStatus;

class ProbeTest : public ::testing::Test {
 protected:
  // Gives the images something to hold: most are made from this folder, so the prober meets
  // populated file systems and not just freshly formatted ones.
  void SetUp() override {
    std::filesystem::create_directories(dir_.path() / "content/projects");
    dir_.Write("content/projects/report.pdf", "pdf");
  }
  std::string Content() const { return dir_ / "content"; }
  TempDir dir_;
};

struct FileSystemCase {
  const char* type;
  // The identifier given to the image maker, which may differ from the form the prober reports:
  // FAT's 1234ABCD comes back in `uuid` as 1234-ABCD.
  const char* id;
  const char* fsType;
  const char* uuid;
  std::string partitionTable;
  int partition;
  // Where the volume starts, in bytes from the start of the disk. It is 0 without a partition
  // table and 1 MiB, 1048576, for the partitioned image.
  uint64_t offset;
};

TEST_F(ProbeTest, NamesEachFileSystemWithItsLabelAndUuid) {
  const FileSystemCase cases[] = {
      {"ext4", "11111111-2222-3333-4444-555555555555", "ext4",
       "11111111-2222-3333-4444-555555555555", "", 0, 0},
      {"fat", "1234ABCD", "vfat", "1234-ABCD", "", 0, 0},
      {"udf", "0123456789abcdef", "udf", "0123456789abcdef", "", 0, 0},
      {"ext4-in-mbr", "66666666-2222-3333-4444-555555555555", "ext4",
       "66666666-2222-3333-4444-555555555555", "dos", 1, 1 << 20},
  };
  for (const FileSystemCase& c : cases) {
    SCOPED_TRACE(c.type);
    const std::string image = dir_ / (std::string(c.type) + ".img");
    // A failure to build the image skips the test, since it says nothing about the prober.
    if (!MakeDiskImage(c.type, image, "ARCHIVE-05", c.type == std::string("udf") ? "" : Content(),
                       8, c.id))
      GTEST_SKIP() << "scripts/make-disk-image failed (tests/identity/packages missing?)";
    const auto probed = ProbeDisk(image);
    ASSERT_EQ(probed.status, ProbeStatus::kFound) << probed.reason;
    const auto& id = probed.identity;
    // The size of the whole image, 8388608 bytes, even where the file system fills only a
    // partition of it.
    EXPECT_EQ(id.size, 8u << 20);
    EXPECT_EQ(id.partitionTable, c.partitionTable);
    ASSERT_EQ(id.volumes.size(), 1u);
    EXPECT_EQ(id.volumes[0].partition, c.partition);
    EXPECT_EQ(id.volumes[0].offset, c.offset);
    EXPECT_EQ(id.volumes[0].type, c.fsType);
    EXPECT_EQ(id.volumes[0].label, "ARCHIVE-05");
    EXPECT_EQ(id.volumes[0].uuid, c.uuid);
    // With a UUID present the key is that UUID alone; the fingerprint, 64 hex digits of SHA-256,
    // is still computed beside it.
    EXPECT_EQ(id.Key(), c.uuid);
    EXPECT_EQ(id.fingerprint.size(), 64u);
    EXPECT_EQ(probed.Summary().rfind(std::string(c.fsType) + " ARCHIVE-05, ", 0), 0u)
        << probed.Summary();
  }
}

TEST_F(ProbeTest, ADiskWithoutUuidIsKnownByTheChecksumOfItsFirst64KiB) {
  const std::string image = dir_ / "nouuid.img";
  if (!MakeDiskImage("ext4", image, "NOUUID", "", 8, "clear")) GTEST_SKIP();
  const auto probed = ProbeDisk(image);
  ASSERT_TRUE(probed.Found());
  EXPECT_EQ(probed.identity.volumes[0].uuid, "");
  // The prefix keeps a checksum key from being mistaken for a UUID.
  EXPECT_EQ(probed.identity.Key(), "sha256:" + probed.identity.fingerprint);
  EXPECT_EQ(probed.identity.Label(), "NOUUID");
}

TEST_F(ProbeTest, BlankGarbageAndDamagedDisksHoldNoFileSystem) {
  const std::string blank = dir_ / "blank.img";
  // Growing an empty file fills it with zeros, which gives a 4 MiB blank disk without writing the
  // data.
  std::filesystem::resize_file(dir_.Write("blank.img", ""), 4 << 20);
  std::string noise(1 << 20, '\0');
  // The fixed seed makes the same noise on every run, so the garbage disk cannot turn into
  // something recognisable by chance.
  std::mt19937 random(30);
  for (char& c : noise) c = static_cast<char>(random());
  const std::string garbage = dir_.Write("garbage.img", noise);
  const std::string damaged = dir_ / "damaged.img";
  if (!MakeDiskImage("ext4", damaged, "DAMAGED", Content())) GTEST_SKIP();
  {
    // The superblock's magic number, at 1024 + 0x38, and each backup's by the same token.
    std::fstream file(damaged, std::ios::in | std::ios::out | std::ios::binary);
    // With 1 KiB blocks, block 1 gives offset 1080. The backup has to go as well, or the file
    // system could still be recognised from it. The surrounding braces close the file, so the
    // bytes are on disk before the probe.
    for (const long block : {1L, 8193L}) {
      file.seekp(block * 1024 + 0x38);
      file.write("\0\0", 2);
    }
  }
  for (const std::string& image : {blank, garbage, damaged}) {
    SCOPED_TRACE(image);
    const auto probed = ProbeDisk(image);
    EXPECT_EQ(probed.status, ProbeStatus::kNoFileSystem) << probed.reason;
    EXPECT_EQ(probed.Summary(), "no file system found");
  }
  // A disk without a file system still gets a fingerprint, and since every byte is zero it is the
  // same for all blank disks that are long enough.
  EXPECT_EQ(ProbeDisk(blank).identity.fingerprint,
            "de2f256064a0af797747c2b97505dc0b9f3df0de4f489eac731c23ae9ca9cc31");
}

TEST_F(ProbeTest, NoMediumOrNoDeviceIsUnreadableAndSaysWhy) {
  const auto missing = ProbeDisk(dir_ / "missing.img");
  EXPECT_EQ(missing.status, ProbeStatus::kUnreadable);
  EXPECT_NE(missing.reason.find("No such file"), std::string::npos) << missing.reason;
  // A file of no length stands for a drive without a medium. Its summary reads like that of a
  // blank disk, so only the status tells the two apart.
  const auto empty = ProbeDisk(dir_.Write("empty.img", ""));
  EXPECT_EQ(empty.status, ProbeStatus::kUnreadable);
  EXPECT_EQ(empty.Summary(), "no file system found");
}

// 1395864371 / 2^30 is 1.3, so the decimal is kept, while an exact 8 MiB shows none. 640 MiB is
// past ten and still below the next unit.
TEST(SizeTextTest, BinaryUnitsWithOneDecimalBelowTen) {
  EXPECT_EQ(identity::SizeText(512), "512 B");
  EXPECT_EQ(identity::SizeText(8u << 20), "8 MiB");
  EXPECT_EQ(identity::SizeText(1395864371), "1.3 GiB");
  EXPECT_EQ(identity::SizeText(640u << 20), "640 MiB");
}

}  // namespace
}  // namespace vintrel::testing
