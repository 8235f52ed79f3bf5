// The walk of a disk's tree into the catalogue: every entry with its attributes, links not
// followed, names kept as bytes, the limit noted; a disk image mounted read-only in a mount
// namespace of the walk's own; and, where the program may not mount, the front end's mounter.
#include "catalog/index.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "emulator/media.h"
#include "identity/probe.h"
#include "support/disk_images.h"
#include "support/fake_volumes.h"
#include "support/temp_dir.h"
#include "support/without_mount_right.h"
#include "volumes/loop.h"

namespace vintrel::testing {
namespace {

using namespace catalog;

class IndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string problem;
    catalog_ = OpenCatalog(":memory:", problem);
    ASSERT_TRUE(catalog_) << problem;
    std::string error;
    const auto library = catalog_->Library({"QUORVEN", "K471-B2", "", "emulated"}, error);
    DiskFacts facts;
    facts.key = "disk-1";
    Before before;
    ASSERT_TRUE(catalog_->RecordDisk(*library, 5, facts, How::kProbe, 1, before, error)) << error;
  }
  std::unique_ptr<Catalog> catalog_;
  TempDir dir_;
};

TEST_F(IndexTest, EveryEntryWithItsAttributesLinksNotFollowedNamesAsBytes) {
  const std::filesystem::path root = dir_.path() / "root";
  std::filesystem::create_directories(root / "projects/x");
  std::ofstream(root / "projects/x/report.pdf") << "12345";
  std::filesystem::create_symlink("projects", root / "latest");
  std::filesystem::create_symlink("/", root / "everything");  // never walked into
  std::ofstream(root / "caf\xE9.txt") << "";
  chmod((root / "projects/x/report.pdf").c_str(), 0640);

  std::string error;
  auto writer = catalog_->IndexFiles("disk-1", error);
  const Indexed indexed = IndexTree(root, *writer);
  ASSERT_TRUE(indexed.ok) << indexed.error;
  EXPECT_EQ(indexed.entries, 7);  // the root, 2 folders, a file, 2 links, a name not UTF-8
  EXPECT_FALSE(indexed.truncated);
  const auto report = catalog_->Lookup("disk-1", "/projects/x/report.pdf", error);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->size, 5u);
  EXPECT_EQ(report->mode, static_cast<uint32_t>(S_IFREG | 0640));
  EXPECT_EQ(report->type, EntryType::kFile);
  EXPECT_EQ(catalog_->Lookup("disk-1", "/latest", error)->linkTarget, "projects");
  EXPECT_EQ(catalog_->Lookup("disk-1", "/everything", error)->type, EntryType::kSymlink);
  EXPECT_TRUE(catalog_->Lookup("disk-1", "/caf\xE9.txt", error));
  EXPECT_FALSE(catalog_->Lookup("disk-1", "/everything/etc", error));
  EXPECT_EQ(IndexedText(indexed), "7 entries indexed");
}

TEST_F(IndexTest, AWalkStopsAtItsLimitAndSaysSo) {
  std::filesystem::create_directories(dir_.path() / "many");
  for (int i = 0; i < 20; ++i) std::ofstream(dir_.path() / "many" / std::to_string(i)) << "";
  std::string error;
  auto writer = catalog_->IndexFiles("disk-1", error);
  const Indexed indexed = IndexTree(dir_ / "many", *writer, 10);
  ASSERT_TRUE(indexed.ok);
  EXPECT_TRUE(indexed.truncated);
  EXPECT_EQ(indexed.entries, 10);
  EXPECT_TRUE(catalog_->FindDisk("disk-1", error)->indexTruncated);
  EXPECT_EQ(IndexedText(indexed), "10 entries indexed (the walk stopped at 10)");
}

TEST_F(IndexTest, AnUnmountedDiskIsMountedReadOnlyWhereNoOtherProcessSeesIt) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  std::filesystem::create_directories(dir_.path() / "content/projects");
  std::ofstream(dir_.path() / "content/projects/report.txt") << "report";
  const std::string image = dir_ / "disk.img";
  if (!MakeDiskImage("ext4", image, "ARCHIVE-05", dir_ / "content")) GTEST_SKIP();
  const std::string before = [] {
    std::ifstream in("/proc/self/mountinfo");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  emulator::LoopDevice loop;
  std::string error;
  if (!loop.Attach(image, error)) GTEST_SKIP() << error;
  const Indexed indexed = IndexDisk(*catalog_, "disk-1", loop.device(), "ext4", {});
  if (!indexed.ok && indexed.error.find("could not be mounted") != std::string::npos)
    GTEST_SKIP() << indexed.error;
  ASSERT_TRUE(indexed.ok) << indexed.error;
  EXPECT_TRUE(catalog_->Lookup("disk-1", "/projects/report.txt", error));
  std::ifstream in("/proc/self/mountinfo");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), before);
  // The image was only read.
  const auto probed = identity::ProbeDisk(image);
  EXPECT_EQ(probed.identity.Label(), "ARCHIVE-05");
}

// A partition with no node of its own (the image file probed as it is): as root, a read-only loop
// device over the partition's part of the image, mounted where no other process sees it; without
// the right, one reason.
TEST_F(IndexTest, APartitionWithoutANodeIsReadThroughALoopDeviceOfItsOwn) {
  std::filesystem::create_directories(dir_.path() / "content/projects");
  std::ofstream(dir_.path() / "content/projects/report.txt") << "report";
  const std::string image = dir_ / "disk.img";
  ASSERT_TRUE(MakeDiskImage("ext4-in-mbr", image, "ARCHIVE-07", dir_ / "content"));
  const identity::Probed probed = identity::ProbeDisk(image);
  ASSERT_TRUE(probed.identity.Main());
  const identity::Volume& partition = *probed.identity.Main();
  ASSERT_EQ(partition.partition, 1);
  ASSERT_EQ(identity::VolumeDevice(image, partition), "");
  std::string error;
  {
    const WithoutMountRight user;
    EXPECT_EQ(IndexedText(IndexVolume(*catalog_, "disk-1", image, partition, {})),
              "not indexed: partition 1 of " + image +
                  " has no device node, and a loop device for it needs root");
  }
  if (geteuid() != 0) GTEST_SKIP() << "a loop device needs root";
  const std::string before = [] {
    std::ifstream in("/proc/self/mountinfo");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  const Indexed indexed = IndexVolume(*catalog_, "disk-1", image, partition, {});
  ASSERT_TRUE(indexed.ok) << indexed.error;
  EXPECT_TRUE(catalog_->Lookup("disk-1", "/projects/report.txt", error));
  std::ifstream in("/proc/self/mountinfo");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), before);
  EXPECT_EQ(volumes::LoopShowing({}, image, partition.offset), "") << "the loop device stays";
}

// A disk with several file systems (and a swap partition, which is none): each walked into a
// folder of its own, all in the one index.
TEST_F(IndexTest, EachFileSystemOfADiskWithSeveralInAFolderOfItsOwn) {
  if (geteuid() != 0) GTEST_SKIP() << "a loop device needs root";
  for (const char* part : {"first", "second"}) {
    std::filesystem::create_directories(dir_.path() / part / "projects");
    std::ofstream(dir_.path() / part / "projects" / (std::string(part) + ".txt")) << part;
  }
  // 1 MiB-4 MiB and 5 MiB-4 MiB ext4, then 3 MiB of swap.
  const std::string script = dir_.Write("make.sh", R"(set -e
export PATH="$PATH:/sbin:/usr/sbin"
truncate -s 12M disk.img
printf 'label: dos\nstart=2048, size=8192\nstart=10240, size=8192\nstart=18432, type=82\n' |
  sfdisk -q disk.img
mkfs.ext4 -q -F -L FIRST -d first -E offset=1048576,root_owner=0:0 disk.img 4096k
mkfs.ext4 -q -F -L SECOND -d second -E offset=5242880,root_owner=0:0 disk.img 4096k
truncate -s 3M swap.img
mkswap -q swap.img
dd if=swap.img of=disk.img bs=512 seek=18432 conv=notrunc status=none
)");
  ASSERT_EQ(std::system(("cd '" + dir_.path().string() + "' && sh '" + script + "'").c_str()), 0);
  const std::string image = dir_ / "disk.img";
  const identity::Probed probed = identity::ProbeDisk(image);
  ASSERT_EQ(probed.identity.volumes.size(), 2u) << probed.Summary();  // swap is none

  const Indexed indexed = IndexContents(*catalog_, "disk-1", image, probed.identity, {});
  ASSERT_TRUE(indexed.ok) << indexed.error;
  EXPECT_EQ(indexed.note, "");
  std::string error;
  EXPECT_EQ(catalog_->Lookup("disk-1", "/", error)->type, EntryType::kDirectory);
  EXPECT_TRUE(catalog_->Lookup("disk-1", "/partition-1/projects/first.txt", error));
  EXPECT_TRUE(catalog_->Lookup("disk-1", "/partition-2/projects/second.txt", error));
  EXPECT_FALSE(catalog_->Lookup("disk-1", "/partition-3", error));
}

// Without the right to mount (a user; root with it dropped for the case), a file system the system
// has not mounted is mounted read-only by the front end's mounter and unmounted after; one the
// system has mounted is walked where it is and left mounted; a mount refused, or no mounter, is
// one reason and no files.
TEST_F(IndexTest, WithoutTheRightToMountTheMounterMountsReadOnly) {
  const std::string content = dir_ / "content";
  std::filesystem::create_directories(content + "/projects");
  std::ofstream(content + "/projects/report.txt") << "report";
  struct Case {
    const char* what;
    bool mountedBefore;
    bool withMounter;
    std::string refusal;
    std::vector<std::string> calls;  // @ for the node
    std::string text;
  };
  const std::vector<Case> cases = {
      {"mounted read-only and unmounted",
       false,
       true,
       "",
       {"mount-ro @", "unmount @"},
       "3 entries indexed"},
      {"mounted already", true, true, "", {}, "3 entries indexed"},
      {"refused",
       false,
       true,
       "Not authorized",
       {"mount-ro @"},
       "not indexed: @ could not be mounted read-only: Not authorized"},
      {"no mounter",
       false,
       false,
       "",
       {},
       "not indexed: mounting @ to read it needs root or the desktop's disk service"},
  };
  for (const Case& c : cases) {
    FakeVolumeTree tree;
    tree.AddDisk("sdc", 8, 32, 1);
    const std::string node = tree.root() + "/dev/sdc1";
    if (c.mountedBefore) tree.Mount("8:33", node, content);
    ScriptedMounter mounter(tree);
    mounter.refusal = c.refusal;
    mounter.readOnlyPoint = content;
    auto named = [&](std::string text) {
      for (std::size_t at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, node);
      return text;
    };
    std::vector<std::string> calls;
    for (const std::string& call : c.calls) calls.push_back(named(call));

    std::string error;
    ASSERT_TRUE(catalog_->IndexFiles("disk-1", error)->Commit(false, error)) << error;  // empty
    Indexed indexed;
    {
      const WithoutMountRight user;
      indexed = IndexDisk(*catalog_, "disk-1", node, "ext4",
                          {tree.System(), c.withMounter ? &mounter : nullptr});
    }
    EXPECT_EQ(IndexedText(indexed), named(c.text)) << c.what;
    EXPECT_EQ(mounter.calls, calls) << c.what;
    EXPECT_EQ(catalog_->Lookup("disk-1", "/projects/report.txt", error).has_value(), indexed.ok)
        << c.what;
    std::string point;
    ASSERT_TRUE(volumes::MountPointOf(tree.System(), node, point));
    EXPECT_EQ(point, c.mountedBefore ? content : "") << c.what << ": only its own mount goes";
  }
}

}  // namespace
}  // namespace vintrel::testing
