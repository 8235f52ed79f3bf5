// What the status bar says for each command, and the names durations are kept under.
#include "mainwindow/activity.h"

#include <gtest/gtest.h>

#include "scsi/bytes.h"
#include "scsi/cdb.h"

namespace vintrel::mainwindow {
namespace {

using namespace scsi;

// The table pairs a CDB with the text and the operation name ActivityOf must derive from it. An
// element address is its list row plus 3, so address 8 reads as disk 0005 and 38 as slot 35, while
// 1 and 2 are the drives. A move from a drive to a cell is called a return and takes the disk's
// number from the destination: 2 to 23 gives disk 0020. Missing CDB bytes count as zero, and
// commands outside the table's workflows have an empty operation.
TEST(Activity, EachCommandInTheOperatorsWords) {
  struct Case {
    Bytes cdb;
    const char* text;
    const char* operation;
  };
  const Case cases[] = {
      {MoveMediumCdb(8, 1), "Moving disk 0005 to drive 1", "move"},
      {MoveMediumCdb(2, 23), "Returning disk 0020 from drive 2", "move"},
      {MoveMediumCdb(8, 38), "Moving disk 0005 to slot 35", "move"},
      {MoveMediumCdb(38, 10), "Moving the disk in slot 35 to cell 0007", "move"},
      {MoveMediumCdb(4, 10), "Moving disk 0001 to cell 0007", "move"},
      {MoveMediumCdb(1, 38), "Moving the disk in drive 1 to slot 35", "move"},
      {InitElementStatusCdb(), "Taking the inventory", "inventory"},
      {ReadElementStatusCdb(kElementTypeStorage), "Reading the inventory", "element-status"},
      {TrayEjectCdb(), "Ejecting the tray", "tray-eject"},
      {TrayLoadCdb(), "Loading the tray", "tray-load"},
      {CleanDriveCdb(2), "Cleaning drive 2", "cleaning"},
      {ModeSelectCdb(), "Setting the tray eject capacity", "mode-select"},
      {PreventAllowCdb(1), "Locking the tray", "tray-lock"},
      {PreventAllowCdb(0), "Unlocking the tray", "tray-lock"},
      {TestUnitReadyCdb(), "Waiting for the library", ""},
      {InquiryCdb(), "Waiting for the library", ""},
      {Bytes(), "Waiting for the library", ""},
      {MakeBytes({0xA5, 0}), "Moving the disk in element 0 to element 0", "move"},  // cut short
  };
  for (const Case& c : cases) {
    const Activity a = ActivityOf(c.cdb);
    EXPECT_EQ(a.text, c.text) << HexDump(c.cdb);
    EXPECT_EQ(a.operation, c.operation) << HexDump(c.cdb);
  }
}

TEST(Activity, LineEstimateAndKey) {
  EXPECT_EQ(ActivityLine({"Taking the inventory", "inventory"}, 12),
            "Taking the inventory ... 12 s");
  // The estimate is rounded to the nearest second, not up, so 6.001 stays 6 while 29.6 becomes 30.
  // The lowest value shown is 1, since 0.01 would otherwise read as 0 s.
  EXPECT_EQ(EstimateText(6.001), "about 6 s");
  EXPECT_EQ(EstimateText(29.6), "about 30 s");
  EXPECT_EQ(EstimateText(0.01), "about 1 s");
  EXPECT_EQ(DurationKey("QUORVEN", "K471-B2", "move"), "durations/QUORVEN K471-B2/move");
  // A separator in a device's text cannot reach another group.
  EXPECT_EQ(DurationKey("A/B", "C\\D", "move"), "durations/A_B C_D/move");
}

}  // namespace
}  // namespace vintrel::mainwindow
