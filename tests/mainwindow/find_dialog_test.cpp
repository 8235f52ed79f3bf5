// Find Disk: the matches as the operator types, Return in the field choosing the first, and a
// disk of another library named rather than chosen.
#include "mainwindow/find_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <filesystem>

#include "common/identity.h"
#include "emulator/library.h"
#include "inventory/model.h"
#include "mainwindow/main_window.h"
#include "support/disk_images.h"
#include "support/temp_dir.h"

namespace vintrel::testing {
namespace {

using namespace catalog;

// One application for the program's life, never destroyed: Qt's own objects outlive the tests.
void App() {
  // QApplication keeps a reference to argc and goes on using argv while it exists, so both are
  // static; plain locals would be gone as soon as this function returned.
  static int argc = 1;
  static char name[] = "find_dialog_test";
  static char* argv[] = {name, nullptr};
  // Qt allows one application object at a time, so a later test finds the existing instance and
  // creates nothing.
  if (!QApplication::instance()) new QApplication(argc, argv);
}

// Each test gets a fresh catalogue with two libraries and one disk in each. The dialogs open on
// here_, so a match from elsewhere_ has to be reported without being chosen.
class FindDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    std::string problem;
    catalog_ = OpenCatalog(":memory:", problem);
    ASSERT_TRUE(catalog_) << problem;
    std::string error;
    here_ = *catalog_->Library({"QUORVEN", "K471-B2", "", "emulated"}, error);
    elsewhere_ = *catalog_->Library({"QUORVEN", "K471-B1", "S42", "sg 1:5"}, error);
    // The labels share "ARCHIVE", so one search finds both disks; the UUIDs begin differently, so
    // "3333" finds the second alone.
    Record(here_, 5, "ARCHIVE-05", "1111-0005");
    Record(elsewhere_, 3, "ARCHIVE-33", "3333-0003");
    // The contents are filed under the UUID that Record also used as the disk's key. The other
    // disk gets no indexed files, which leaves "*.pdf" a single match.
    auto writer = catalog_->IndexFiles("1111-0005", error);
    ASSERT_TRUE(writer);
    writer->Add({"/", EntryType::kDirectory, 040755}, error);
    writer->Add({"/projects/x/report.pdf", EntryType::kFile, 0100644}, error);
    ASSERT_TRUE(writer->Commit(false, error)) << error;
  }
  void Record(int64_t library, int cell, const std::string& label, const std::string& uuid) {
    DiskFacts facts;
    facts.key = facts.uuid = uuid;
    facts.label = label;
    Before before;
    std::string error;
    ASSERT_TRUE(catalog_->RecordDisk(library, cell, facts, How::kProbe, 100, before, error));
  }
  static std::vector<std::string> Shown(const mainwindow::FindDialog& dialog) {
    std::vector<std::string> out;
    for (int i = 0; i < dialog.matches()->count(); ++i)
      out.push_back(dialog.matches()->item(i)->text().toStdString());
    return out;
  }
  // sendEvent delivers the key before it returns, so the dialog's result can be checked on the
  // next line without an event loop.
  static void Press(QWidget* widget, int key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
  }
  std::unique_ptr<Catalog> catalog_;
  int64_t here_ = 0, elsewhere_ = 0;
};

TEST_F(FindDialogTest, TheMatchesFollowTheFieldAndReturnChoosesTheFirst) {
  mainwindow::FindDialog dialog(*catalog_, here_, nullptr);
  EXPECT_EQ(dialog.field()->accessibleName(), "Label, UUID or file name");
  EXPECT_EQ(dialog.matches()->accessibleName(), "Matches");
  // The list is up to date as soon as setText returns, and case does not matter. A disk of this
  // library starts with its cell; one of another library is preceded by that library's vendor,
  // product and serial number.
  dialog.field()->setText("archive");
  EXPECT_EQ(Shown(dialog), (std::vector<std::string>{"0005  ARCHIVE-05",
                                                     "QUORVEN K471-B1 serial S42 cell 0003  "
                                                     "ARCHIVE-33"}));
  dialog.field()->setText("*.pdf");
  EXPECT_EQ(Shown(dialog), (std::vector<std::string>{"0005  ARCHIVE-05  /projects/x/report.pdf"}));
  EXPECT_EQ(dialog.findChild<QLabel*>("lblMatches")->text(), "1 match.");
  Press(dialog.field(), Qt::Key_Return);
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(dialog.chosenCell(), 5);
}

TEST_F(FindDialogTest, ADiskOfAnotherLibraryIsNamedNotChosen) {
  mainwindow::FindDialog dialog(*catalog_, here_, nullptr);
  dialog.field()->setText("3333");
  ASSERT_EQ(dialog.matches()->count(), 1);
  // Return on the other library's disk leaves chosenCell empty, because cell 3 there says nothing
  // about cell 3 here; the label explains where the disk is.
  Press(dialog.field(), Qt::Key_Return);
  EXPECT_FALSE(dialog.chosenCell());
  EXPECT_EQ(dialog.findChild<QLabel*>("lblMatches")->text(),
            "QUORVEN K471-B1 serial S42 cell 0003: not in this library's cells.");
  dialog.field()->setText("nothing like it");
  EXPECT_EQ(dialog.findChild<QLabel*>("lblMatches")->text(), "No disk matches.");
}

// The window on an emulated library whose disk 5 carries ARCHIVE-05: a load shows the label, and
// Ctrl+F, the label and Return select the disk's row for Ctrl+2, by the keyboard alone.
TEST(FindInTheWindowTest, FromALabelToALoadedDiskByTheKeyboard) {
  App();
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "images");
  if (!MakeDiskImage("ext4", dir / "images/0005.img", "ARCHIVE-05"))
    GTEST_SKIP() << "scripts/make-disk-image failed";
  ResetLibraryIdentity();
  emulator::Profile profile = emulator::TwoDriveProfile();
  profile.imagesFolder = dir / "images";
  auto bus = std::make_shared<emulator::EmulatedBus>(profile);
  std::string problem;
  auto catalog = OpenCatalog(":memory:", problem);
  ASSERT_TRUE(catalog) << problem;
  {
    // The catalogue is handed over as a raw pointer, so the window lives in an inner block: it is
    // gone before the identity is reset and before the catalogue is destroyed.
    mainwindow::frm1 window(emulator::MakeEmulatorFactory(bus));
    window.SetVolumeAccess(
        volumes::VolumeAccess([bus](int drive) { return bus->DriveDevice(drive); }, {}, nullptr));
    // The key is passed as a function because the identity has just been reset and is read again
    // when the key is needed, after Load has found the library.
    window.SetCatalogue(catalog.get(), [] {
      return LibraryKey{LibraryIdentity.vendorIdentification, LibraryIdentity.productIdentification,
                        "", "emulated"};
    });
    // Stands in for the modal run: it types the label and presses Return, then hands control
    // straight back to the window.
    window.runDialog = [](QDialog& dialog) {
      auto* find = dynamic_cast<mainwindow::FindDialog*>(&dialog);
      ASSERT_TRUE(find);
      find->field()->setText("archive-05");
      QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
      QApplication::sendEvent(find->field(), &press);
    };
    ASSERT_EQ(window.Load(), mainwindow::LoadResult::kReady);
    window.show();
    auto* list = window.findChild<QListWidget*>("List1");
    auto action = [&](const char* name) { return window.findChild<QAction*>(name); };

    window.model().List1.SetListIndex(5);
    action("mnuLoad(1)")->trigger();
    EXPECT_EQ(list->item(5)->text().toStdString(), "DRV1 : MO Disk  ARCHIVE-05");
    EXPECT_NE(list->item(5)->toolTip().toStdString().find("ARCHIVE-05, ext4, 8 MiB, UUID "),
              std::string::npos);
    action("mnuDriveHome(1)")->trigger();
    EXPECT_EQ(list->item(5)->text().toStdString(), "0005 : MO Disk  ARCHIVE-05");

    // The selection is moved off row 5 first, so that finding it there again proves the dialog put
    // it there.
    window.model().List1.SetListIndex(1);
    action("mnuFindDisk")->trigger();
    EXPECT_EQ(window.model().List1.ListIndex(), 5);
    action("mnuLoad(2)")->trigger();
    EXPECT_EQ(bus->CartridgeAt(2), emulator::DiskId(5));
    action("mnuDriveHome(2)")->trigger();
  }
  ResetLibraryIdentity();
}

}  // namespace
}  // namespace vintrel::testing
