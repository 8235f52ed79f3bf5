// Knowing each disk on the emulated library with images: a load probes the disk and its row shows
// the label, a disk found elsewhere than the catalogue had it is named in a box and the catalogue
// follows the library, exports and imports are recorded, and a drive that never becomes ready
// sends its disk home.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "catalog/catalog.h"
#include "common/identity.h"
#include "common/screen.h"
#include "emulator/library.h"
#include "identity/probe.h"
#include "inventory/model.h"
#include "mainwindow/rules.h"
#include "mainwindow/startup.h"
#include "operations/disk_support.h"
#include "operations/workflows.h"
#include "scsi/cdb.h"
#include "scsi/sense.h"
#include "support/disk_images.h"
#include "support/fake_volumes.h"
#include "support/screen_script.h"
#include "support/scripted_windows.h"
#include "support/temp_dir.h"
#include "support/without_mount_right.h"

namespace vintrel::testing {
namespace {

using emulator::CellElement;
using emulator::DiskId;
using inventory::ShownRowText;
using ::testing::HasSubstr;

class DisksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_ / "images");
    if (!MakeDiskImage("ext4", dir_ / "images/0005.img", "ARCHIVE-05", "", 8) ||
        !MakeDiskImage("fat", dir_ / "images/0006.img", "ARCHIVE-06", "", 8, "0000AAAA"))
      GTEST_SKIP() << "scripts/make-disk-image failed (tests/identity/packages missing?)";
    std::string problem;
    catalog_ = catalog::OpenCatalog(":memory:", problem);
    ASSERT_TRUE(catalog_) << problem;
  }
  void TearDown() override { ResetLibraryIdentity(); }

  void StartUp(emulator::Profile profile = emulator::TwoDriveProfile()) {
    profile.imagesFolder = dir_ / "images";
    bus_ = std::make_shared<emulator::EmulatedBus>(profile);
    aspi_ = std::make_unique<emulator::EmulatedPassThrough>(bus_);
    volumes_ =
        volumes::VolumeAccess([this](int drive) { return bus_->DriveDevice(drive); }, {}, nullptr);
    ctx_ = std::make_unique<operations::AppContext>(
        operations::AppContext{*aspi_, model_, windows_, &volumes_, &disks_});
    ResetLibraryIdentity();
    mainwindow::InstallSelectionRules(model_, LibraryIdentity.driveCount);
    ASSERT_EQ(mainwindow::LoadMainWindow(*aspi_, model_, windows_, startupWindow_),
              mainwindow::LoadResult::kReady);
    std::string error;
    disks_.catalog = catalog_.get();
    disks_.library = *catalog_->Library({"QUORVEN", "K471-B2", "", "emulated"}, error);
    disks_.log = [this](const std::string& line) { log_.push_back(line); };
    operations::IdentifyLoadedDisks(*ctx_);
  }
  void Load(int cell, int drive) {
    model_.List1.SetListIndex(cell);
    operations::DropOnDrive(*ctx_, drive);
  }
  void Home(int drive) {
    model_.PopupDrive = static_cast<int16_t>(drive);
    operations::SendDiskHome(*ctx_);
  }
  std::string Key(int cell) {
    return identity::ProbeDisk(dir_ / ("images/" + inventory::CellLabel(cell) + ".img"))
        .identity.Key();
  }

  TempDir dir_;
  std::unique_ptr<catalog::Catalog> catalog_;
  std::shared_ptr<emulator::EmulatedBus> bus_;
  std::unique_ptr<emulator::EmulatedPassThrough> aspi_;
  volumes::VolumeAccess volumes_;
  operations::DiskKnowledge disks_;
  std::unique_ptr<operations::AppContext> ctx_;
  inventory::MainModel model_;
  ScreenScript screen_;
  ScriptedWindows windows_;
  NoStartupWindow startupWindow_;
  std::vector<std::string> log_;
};

TEST_F(DisksTest, ALoadPutsTheDisksLabelInItsRowAndTheCatalogue) {
  StartUp();
  EXPECT_EQ(ShownRowText(model_, 5), "0005 : MO Disk");
  Load(5, 1);
  EXPECT_EQ(ShownRowText(model_, 5), "DRV1 : MO Disk  ARCHIVE-05");
  EXPECT_EQ(model_.List1.Text(5), "DRV1 : MO Disk");  // what the rules read
  EXPECT_THAT(inventory::RowDetails(model_, 5), HasSubstr("ARCHIVE-05, ext4, 8 MiB, UUID "));
  Home(1);
  EXPECT_EQ(ShownRowText(model_, 5), "0005 : MO Disk  ARCHIVE-05");
  EXPECT_TRUE(screen_.boxes.empty());

  std::string error;
  const auto disk = catalog_->FindDisk(Key(5), error);
  ASSERT_TRUE(disk && disk->last);
  EXPECT_EQ(disk->last->cell, 5);
  EXPECT_EQ(disk->last->how, catalog::How::kReturn);

  // A blank disk: nothing to know it by, and no box.
  Load(9, 2);
  EXPECT_EQ(ShownRowText(model_, 9), "DRV2 : MO Disk");
  EXPECT_TRUE(screen_.boxes.empty());

  // The next start knows the rows from the catalogue before anything moves.
  model_.disks = {};
  operations::ShowCatalogue(*ctx_);
  EXPECT_EQ(model_.disks[5].label, "ARCHIVE-05");
}

TEST_F(DisksTest, ADiskFoundElsewhereIsNamedOnceAndTheCatalogueFollows) {
  StartUp();
  // The catalogue last saw ARCHIVE-06 in cell 9, and ARCHIVE-05 in cell 6.
  catalog::Before ignored;
  std::string error;
  const auto facts6 = catalog::FactsOf(identity::ProbeDisk(dir_ / "images/0006.img").identity);
  const auto facts5 = catalog::FactsOf(identity::ProbeDisk(dir_ / "images/0005.img").identity);
  ASSERT_TRUE(catalog_->RecordDisk(disks_.library, 9, facts6, catalog::How::kProbe, 1'798'000'000,
                                   ignored, error));
  ASSERT_TRUE(catalog_->RecordDisk(disks_.library, 6, facts5, catalog::How::kProbe, 1'798'000'000,
                                   ignored, error));
  operations::ShowCatalogue(*ctx_);
  EXPECT_EQ(ShownRowText(model_, 9), "0009 : MO Disk  ARCHIVE-06");

  Load(6, 1);
  ASSERT_EQ(screen_.boxes.size(), 1u);
  EXPECT_EQ(screen_.boxes[0].text,
            "The disk in cell 0006 is ARCHIVE-06, last seen in cell 0009 on " +
                catalog::DateText(1'798'000'000) + ".");
  EXPECT_EQ(screen_.boxes[0].style, kStyleInformation);
  EXPECT_EQ(screen_.boxes[0].title, AppTitle);
  EXPECT_EQ(ShownRowText(model_, 6), "DRV1 : MO Disk  ARCHIVE-06");
  EXPECT_EQ(ShownRowText(model_, 9), "0009 : MO Disk");
  const auto cells = catalog_->Cells(disks_.library, error);
  ASSERT_EQ(cells->size(), 1u);
  EXPECT_EQ((*cells)[0].cell, 6);
}

TEST_F(DisksTest, AnExportedDiskIsOutAndMatchedWhenItComesBack) {
  StartUp();
  Load(5, 1);
  Home(1);
  model_.List1.SetListIndex(5);
  operations::ExportDisk(*ctx_);  // the emulated operator takes it from the slot
  std::string error;
  EXPECT_TRUE(catalog_->FindDisk(Key(5), error)->Out());
  EXPECT_EQ(ShownRowText(model_, 5), "0005 : Empty");
  EXPECT_TRUE(model_.disks[5].label.empty());

  // A disk comes in: unknown until a probe (the emulator's new disk is blank).
  model_.List1.SetListIndex(25);
  operations::ImportDisk(*ctx_);
  ASSERT_EQ(bus_->CartridgeAt(CellElement(25)), "N1");
  EXPECT_EQ(catalog_->FindDisk(Key(5), error)->last->how, catalog::How::kExport);
}

TEST_F(DisksTest, ADriveThatNeverBecomesReadySendsItsDiskHome) {
  emulator::Profile profile = emulator::TwoDriveProfile();
  emulator::Fault spinning;
  spinning.opcode = scsi::opcode::kTestUnitReady;
  spinning.target = emulator::kDriveIds[0];
  spinning.answer = emulator::FaultAnswer::CheckCondition;
  spinning.sense = scsi::FixedSense(scsi::kSenseBecomingReady);
  profile.faults = {spinning};
  disks_.spinUpTimeoutSeconds = 1;
  disks_.pause = [](double) {};
  StartUp(profile);
  Load(5, 1);
  ASSERT_EQ(screen_.boxes.size(), 1u);
  EXPECT_EQ(screen_.boxes[0].text,
            "Drive 1 did not become ready within 1 s.\r\n"
            "[EC 0x70] : [SK 0x02] : [ASC 0x04] : [ASCQ 0x01]");
  EXPECT_EQ(bus_->CartridgeAt(CellElement(5)), DiskId(5));
  EXPECT_TRUE(model_.Drive(1).IsEmpty());
  EXPECT_EQ(ShownRowText(model_, 5), "0005 : MO Disk");
}

// A user who may not mount: the loaded disk's files come through the front end's read-only mount,
// which is given back after; a mount refused leaves the disk catalogued without its files and
// one line in the log, no box.
TEST_F(DisksTest, ContentsOfALoadedDiskThroughTheMounterOrOneLineWhenRefused) {
  const std::string content = dir_ / "content";
  std::filesystem::create_directories(content + "/projects");
  std::ofstream(content + "/projects/report.txt") << "report";
  ASSERT_TRUE(MakeDiskImage("ext4", dir_ / "images/0005.img", "ARCHIVE-05", content, 8));
  FakeVolumeTree tree;
  ScriptedMounter mounter(tree);
  mounter.readOnlyPoint = content;  // what the service would mount the disk at
  disks_.indexContents = true;
  StartUp();
  volumes_.SetMounter(&mounter);
  const WithoutMountRight user;
  for (const std::string refusal : {"Not authorized", ""}) {
    mounter.refusal = refusal;
    mounter.calls.clear();
    log_.clear();
    Load(5, 1);
    const std::string device = bus_->DriveDevice(1);
    Home(1);
    std::vector<std::string> notes;
    for (const std::string& line : log_)
      if (line.find("indexed") != std::string::npos) notes.push_back(line);
    std::string error;
    EXPECT_TRUE(catalog_->FindDisk(Key(5), error)) << refusal;
    EXPECT_TRUE(screen_.boxes.empty()) << refusal;
    if (refusal.empty()) {
      EXPECT_THAT(notes, ::testing::ElementsAre("Drive 1: 3 entries indexed"));
      EXPECT_THAT(mounter.calls, ::testing::ElementsAre("mount-ro " + device, "unmount " + device));
      const auto hits = catalog_->Find("report.txt", 10, error);
      ASSERT_TRUE(hits && hits->size() == 1u) << error;
    } else {
      EXPECT_THAT(notes, ::testing::ElementsAre("Drive 1: not indexed: " + device +
                                                " could not be mounted read-only: " + refusal));
      EXPECT_THAT(mounter.calls, ::testing::ElementsAre("mount-ro " + device));
      const auto hits = catalog_->Find("report.txt", 10, error);
      EXPECT_TRUE(hits && hits->empty()) << error;
    }
  }
}

// A partitioned disk: its file system is on partition 1, which has a node of its own only where
// the kernel reads the loop device's partition table; where it has none, the walk reads the
// partition through a loop device of its own. Either way Find knows its files after one load.
TEST_F(DisksTest, APartitionedDisksFilesAreIndexedAndFound) {
  if (geteuid() != 0) GTEST_SKIP() << "the emulated drive's loop device needs root";
  const std::string content = dir_ / "content";
  std::filesystem::create_directories(content + "/projects");
  std::ofstream(content + "/projects/report.txt") << "report";
  ASSERT_TRUE(MakeDiskImage("ext4-in-mbr", dir_ / "images/0007.img", "ARCHIVE-07", content, 8));
  disks_.indexContents = true;
  StartUp();
  Load(7, 1);
  EXPECT_EQ(ShownRowText(model_, 7), "DRV1 : MO Disk  ARCHIVE-07");
  // The root, lost+found, a folder and a file.
  EXPECT_THAT(log_, ::testing::Contains("Drive 1: 4 entries indexed"));
  Home(1);
  EXPECT_TRUE(screen_.boxes.empty());
  std::string error;
  const auto hits = catalog_->Find("report.txt", 10, error);
  ASSERT_TRUE(hits) << error;
  ASSERT_EQ(hits->size(), 1u);
  EXPECT_EQ((*hits)[0].disk.facts.label, "ARCHIVE-07");
  EXPECT_EQ((*hits)[0].path, "/projects/report.txt");
}

TEST(SwappedTextTest, NamesWhereTheCatalogueLastSawTheDisk) {
  catalog::DiskFacts found;
  found.key = "u-7";
  found.label = "ARCHIVE-07";
  catalog::Disk seven;
  seven.facts = found;
  seven.last =
      catalog::Place{1, "QUORVEN K471-B2 at emulated", "", 7, 1'798'000'000, catalog::How::kProbe};
  catalog::Disk five;
  five.facts.key = "u-5";
  five.facts.label = "ARCHIVE-05";
  five.lastSeen = 1'798'000'000;
  const std::string date = catalog::DateText(1'798'000'000);
  using operations::detail::SwappedText;
  EXPECT_EQ(SwappedText(5, found, {seven, five}, 1),
            "The disk in cell 0005 is ARCHIVE-07, last seen in cell 0007 on " + date + ".");
  EXPECT_EQ(SwappedText(5, found, {seven, five}, 2),
            "The disk in cell 0005 is ARCHIVE-07, last seen in cell 0007 of QUORVEN K471-B2 at "
            "emulated on " +
                date + ".");
  EXPECT_EQ(SwappedText(5, found, {std::nullopt, five}, 1),
            "The disk in cell 0005 is ARCHIVE-07, not ARCHIVE-05 as on " + date + ".");
  seven.last->cell = 5;
  EXPECT_EQ(SwappedText(5, found, {seven, seven}, 1), "");
  seven.last->how = catalog::How::kExport;  // it was out: an import, matched silently
  seven.last->cell = 9;
  EXPECT_EQ(SwappedText(5, found, {seven, std::nullopt}, 1), "");
  found.label = "EVIL\x1B[2J\xFF";
  EXPECT_EQ(SwappedText(5, found, {std::nullopt, five}, 1).substr(0, 44),
            "The disk in cell 0005 is EVIL\\x1b[2J\\xff, no");
}

}  // namespace
}  // namespace vintrel::testing
