// Which commands the selection enables, when a drag may start and when a panel offers its pop-up.
#include "mainwindow/rules.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>

#include "inventory/cells.h"

namespace vintrel::mainwindow {
namespace {
using inventory::CellRowFor;
using inventory::MainModel;

// A model after a refresh with cells 1-20 full, 21-34 and the slot empty, cell 0 full, and
// cell 30 not available.
class RulesTest : public ::testing::Test {
 public:
  // The table test also calls this by hand after replacing the model. Tests change driveCount
  // after the rules are installed and expect the next selection change to see the new value.
  void SetUp() override {
    for (int cell = 0; cell < inventory::kCellCount; ++cell) {
      // Cells 0-20 get 0x09 and the rest 0x08, except cell 30 with 0x00, so row 20 is the last
      // full one.
      const uint8_t flags = cell == 30 ? 0x00 : (cell <= 20 ? 0x09 : 0x08);
      const inventory::CellRow row = CellRowFor(cell, flags);
      model.List1.AddItem(row.text);
      model.List1.SetItemData(cell, row.itemData);
    }
    InstallSelectionRules(model, driveCount);
  }

  // Puts a row's disk into a drive, in the model only. LoadDrive(1, 7) gives drive 1 the tag " 10"
  // (row + 3 after a blank), sets the item data of row 7 to 0 and labels it DRV1. It sets no
  // button itself; the next selection change does.
  void LoadDrive(int drive, int row) {
    model.Drive(drive).tag = " " + std::to_string(row + 3);
    model.List1.SetItemData(row, 0);
    model.List1.SetLabel(row, "DRV" + std::to_string(drive));
  }

  // export menu, export button, import menu, import button
  std::array<bool, 4> ExportImport() {
    return {model.commands.mnuExport, model.commands.buttons["export"], model.commands.mnuImport,
            model.commands.buttons["import"]};
  }

  int16_t driveCount = 2;
  MainModel model;
};

TEST_F(RulesTest, ExportAndImportFollowTheSelectedRow) {
  struct Case {
    const char* name;
    std::function<int(RulesTest&)> select;  // arranges the model, answers the row
    bool exportOn;
    bool importOn;
  };
  const Case cases[] = {
      {"full disk cell", [](RulesTest&) { return 5; }, true, false},
      {"full cleaning cartridge row", [](RulesTest&) { return 0; }, true, false},
      // Its disk is at the slot already: no move from 38 to 38.
      {"occupied import/export slot",
       [](RulesTest& t) {
         t.model.List1.SetItemData(35, 38);
         t.model.List1.SetText(35, "IMPX : Occupied");
         return 35;
       },
       false, false},
      // A full slot has no room for a disk to import, nor a tray left out a slot at all.
      {"empty cell while the slot is full",
       [](RulesTest& t) {
         t.model.List1.SetItemData(35, 38);
         t.model.List1.SetText(35, "IMPX : Occupied");
         return 25;
       },
       false, false},
      {"full cell while the tray is out",
       [](RulesTest& t) {
         t.model.trayOut = true;
         return 5;
       },
       false, false},
      {"empty disk cell", [](RulesTest&) { return 25; }, false, true},
      {"empty import/export slot", [](RulesTest&) { return 35; }, false, false},
      {"empty cleaning cell",
       [](RulesTest& t) {
         t.model.List1.SetItemData(0, 0);
         t.model.List1.SetText(0, " CLN : Empty");
         return 0;
       },
       false, false},
      {"disk in a drive",
       [](RulesTest& t) {
         t.LoadDrive(1, 7);
         return 7;
       },
       false, false},
      {"cell not available", [](RulesTest&) { return 30; }, false, false},
  };
  for (const Case& c : cases) {
    model = MainModel{};  // a fresh list each time
    SetUp();
    const int row = c.select(*this);
    // From the opposite state, so that each command has to be set.
    model.commands.mnuExport = model.commands.buttons["export"] = !c.exportOn;
    model.commands.mnuImport = model.commands.buttons["import"] = !c.importOn;
    model.List1.SetListIndex(row);
    EXPECT_EQ(ExportImport(), (std::array<bool, 4>{c.exportOn, c.exportOn, c.importOn, c.importOn}))
        << c.name;
  }
}

TEST_F(RulesTest, DriveButtonsFollowTheTagsAtEverySelectionChange) {
  model.List1.SetListIndex(5);
  EXPECT_FALSE(model.commands.buttons["eject1"]);
  EXPECT_TRUE(model.commands.buttons["clean1"]);
  EXPECT_FALSE(model.commands.buttons["eject2"]);
  EXPECT_TRUE(model.commands.buttons["clean2"]);

  LoadDrive(2, 5);
  // The change to -1 makes the rules read the tags again. Drive 2 now carries " 8", so its two
  // buttons swap.
  model.List1.SetListIndex(-1);
  EXPECT_FALSE(model.commands.buttons["eject1"]);
  EXPECT_TRUE(model.commands.buttons["eject2"]);
  EXPECT_FALSE(model.commands.buttons["clean2"]);
}

TEST_F(RulesTest, NoSelectionTouchesOnlyTheDriveButtons) {
  model.List1.SetListIndex(25);  // import on, export off
  LoadDrive(1, 3);
  model.List1.SetListIndex(-1);
  // Import and export keep the values of row 25 after the selection is gone. The buttons of drive
  // 1, loaded in between, prove that the rules did run.
  EXPECT_EQ(ExportImport(), (std::array<bool, 4>{false, false, true, true}));
  EXPECT_TRUE(model.commands.buttons["eject1"]);
  EXPECT_FALSE(model.commands.buttons["clean1"]);
}

TEST_F(RulesTest, WithOneDriveTheSecondDrivesButtonsAreNeverTouched) {
  for (int16_t count : {1, 5}) {
    driveCount = count;
    // These are the values a loaded drive 2 would give, so the first selection alone proves
    // nothing. The empty tag before row 6 would turn both around if the rules wrote them.
    model.commands.buttons["eject2"] = true;
    model.commands.buttons["clean2"] = false;
    model.Drive(2).tag = " 9";  // whatever the tag says
    model.List1.SetListIndex(5);
    model.Drive(2).tag = inventory::kTagEmpty;
    model.List1.SetListIndex(6);
    EXPECT_TRUE(model.commands.buttons["eject2"]) << count;
    EXPECT_FALSE(model.commands.buttons["clean2"]) << count;
  }
}

TEST_F(RulesTest, ADragStartsOnlyForAFullDiskRowWithTheLeftButtonAlone) {
  model.List1.SetItemData(35, 38);
  model.List1.SetText(35, "IMPX : Occupied");
  struct Case {
    int row;
    int buttons;
    bool drag;
  };
  // The button mask has to equal kLeftButton: a further button held as well, the right one or bit
  // 4, stops the drag.
  const Case cases[] = {
      {5, kLeftButton, true},      {35, kLeftButton, true},  // an occupied slot may go to a drive
      {5, kRightButton, false},    {5, kLeftButton | kRightButton, false},
      {5, kLeftButton | 4, false}, {5, 0, false},
      {0, kLeftButton, false},  // the cleaning cartridge
      {25, kLeftButton, false},    {30, kLeftButton, false},
      {-1, kLeftButton, false},
  };
  for (const Case& c : cases) {
    // Selecting the pressed row first means that a refusal comes from the row's content or the
    // buttons, not from a mismatch of the two rows.
    model.List1.SetListIndex(c.row);
    EXPECT_EQ(CanStartDrag(model, c.row, c.buttons), c.drag) << c.row << " buttons " << c.buttons;
  }
  LoadDrive(1, 5);
  model.List1.SetListIndex(5);
  EXPECT_FALSE(CanStartDrag(model, 5, kLeftButton)) << "a disk already in a drive";
}

TEST_F(RulesTest, ADragCarriesOnlyTheRowTheButtonWentDownOn) {
  // Pressed on the empty row 25, the pointer then over the full row 6 with row 6 selected: the
  // pressed row is not the selected one, so nothing is dragged.
  model.List1.SetListIndex(6);
  EXPECT_FALSE(CanStartDrag(model, 25, kLeftButton));
  EXPECT_FALSE(CanStartDrag(model, -1, kLeftButton)) << "pressed beside the rows";
  EXPECT_TRUE(CanStartDrag(model, 6, kLeftButton));
}

TEST_F(RulesTest, DriveMenuFollowsTheDropAndThePopUp) {
  model.List1.SetItemData(35, 38);
  model.List1.SetText(35, "IMPX : Occupied");
  // Drive 2 stays loaded and drive 1 empty, so home2 is true in all two-drive cases, whatever row
  // is selected. load2 is true for rows 5 and 35 although drive 2 is loaded: the answer follows
  // the row and the count, not the panel's tag.
  LoadDrive(2, 7);
  struct Case {
    const char* name;
    int row;
    int16_t drives;
    bool load1, load2, home1, home2;
  };
  const Case cases[] = {
      {"full disk cell", 5, 2, true, true, false, true},
      {"occupied import/export slot", 35, 2, true, true, false, true},
      {"cleaning cartridge", 0, 2, false, false, false, true},
      {"empty disk cell", 25, 2, false, false, false, true},
      {"disk in a drive", 7, 2, false, false, false, true},
      {"cell not available", 30, 2, false, false, false, true},
      {"no row", -1, 2, false, false, false, true},
      {"one drive: no second panel", 5, 1, true, false, false, false},
  };
  for (const Case& c : cases) {
    model.List1.SetListIndex(c.row);
    // The count comes from the case, not from the fixture's driveCount. With 1, drive 2 is refused
    // both commands even though its tag is set.
    EXPECT_EQ(CanLoadInto(model, 1, c.drives), c.load1) << c.name;
    EXPECT_EQ(CanLoadInto(model, 2, c.drives), c.load2) << c.name;
    EXPECT_EQ(CanSendHome(model, 1, c.drives), c.home1) << c.name;
    EXPECT_EQ(CanSendHome(model, 2, c.drives), c.home2) << c.name;
    // The load is offered exactly where a drag may start.
    EXPECT_EQ(CanLoadInto(model, 1, c.drives), CanStartDrag(model, c.row, kLeftButton)) << c.name;
  }
}

TEST_F(RulesTest, ASelectionTheListNoLongerShowsActsOnNothing) {
  model.List1.SetListIndex(6);  // export on
  LoadDrive(1, 3);
  // A plain SetListIndex(-1) keeps export and import as they were; this call has to switch them
  // off as well.
  SelectionShownEmpty(model);
  EXPECT_EQ(model.List1.ListIndex(), -1);
  EXPECT_EQ(ExportImport(), (std::array<bool, 4>{false, false, false, false}));
  EXPECT_TRUE(model.commands.buttons["eject1"]) << "the drive buttons still follow the panels";
  EXPECT_FALSE(CanStartDrag(model, 6, kLeftButton));
  EXPECT_FALSE(CanLoadInto(model, 2, driveCount));
}

TEST_F(RulesTest, PopupOnlyOnTheRightButtonOverALoadedPanel) {
  // No row is selected in this test: the pop-up depends on the panel's own tag and the button.
  LoadDrive(2, 4);
  EXPECT_TRUE(OpensPopup(model, 2, kRightButton));
  EXPECT_FALSE(OpensPopup(model, 2, kLeftButton));
  EXPECT_FALSE(OpensPopup(model, 2, 4));
  EXPECT_FALSE(OpensPopup(model, 1, kRightButton)) << "empty panel";
}

TEST(RulesOnAnEmptyList, SelectingDoesNothingAndNeverCrashes) {
  // Without rows, index 1 is out of range and the selection stays at -1. Comparing the whole
  // button map would also reveal a key added by the rules.
  MainModel model;
  int16_t driveCount = 2;
  InstallSelectionRules(model, driveCount);
  const inventory::CommandStates before = model.commands;
  model.List1.SetListIndex(1);
  EXPECT_EQ(model.List1.ListIndex(), -1);
  EXPECT_EQ(model.commands.buttons, before.buttons);
  EXPECT_FALSE(CanStartDrag(model, 1, kLeftButton));
  EXPECT_FALSE(CanLoadInto(model, 1, driveCount));
}

}  // namespace
}  // namespace vintrel::mainwindow
