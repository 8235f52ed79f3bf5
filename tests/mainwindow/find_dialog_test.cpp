// Find Disk: the matches as the operator types, Return in the field choosing the first, and a
// disk of another library named rather than chosen.
#include "mainwindow/find_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>

namespace vintrel::testing {
namespace {

using namespace catalog;

// One application for the program's life, never destroyed: Qt's own objects outlive the tests.
void App() {
  static int argc = 1;
  static char name[] = "find_dialog_test";
  static char* argv[] = {name, nullptr};
  if (!QApplication::instance()) new QApplication(argc, argv);
}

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
    Record(here_, 5, "ARCHIVE-05", "1111-0005");
    Record(elsewhere_, 3, "ARCHIVE-33", "3333-0003");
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
  Press(dialog.field(), Qt::Key_Return);
  EXPECT_FALSE(dialog.chosenCell());
  EXPECT_EQ(dialog.findChild<QLabel*>("lblMatches")->text(),
            "QUORVEN K471-B1 serial S42 cell 0003: not in this library's cells.");
  dialog.field()->setText("nothing like it");
  EXPECT_EQ(dialog.findChild<QLabel*>("lblMatches")->text(), "No disk matches.");
}

}  // namespace
}  // namespace vintrel::testing
