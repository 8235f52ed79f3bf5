// The status layouts for an inventory the emulated library does not give by default: a disk of no
// known cell, cells that are not available, a disk whose cell is the import/export slot.
#include "ctl/status.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/json.h"
#include "scsi/bytes.h"
#include "scsi/replies.h"

namespace vintrel::ctl {
namespace {

using ::testing::HasSubstr;
namespace es = scsi::element_status;

LibraryStatus Fixture() {
  LibraryStatus status;
  status.identity.vendorIdentification = "QUORVEN";
  status.identity.productIdentification = "K471-B2";
  status.identity.hostAdapter = 1;
  status.identity.scsiId = 5;
  status.identity.driveCount = 2;
  status.cellReported.fill(true);
  status.cellFlags.fill(es::kAccessible);
  status.cellFlags[0] |= es::kFull;
  status.cellFlags[4] = es::kFull;  // full but not available
  status.cellFlags[7] = 0;          // empty and not available
  status.drives[0] = {true, true, std::nullopt};
  status.drives[1] = {true, true, 35};
  return status;
}

// What mtx itself prints for such an inventory (tests/peers compares the emulated states with
// real mtx): the slot an ordinary storage element, and the disk of unknown origin said to come
// from the first empty storage element.
TEST(Status, MtxLayout) {
  const std::string text = MtxStatus(Fixture());
  EXPECT_THAT(text,
              ::testing::StartsWith("  Storage Changer 1:5:2 Drives, 36 Slots ( 0 Import/Export )\n"
                                    "Data Transfer Element 0:Full (Storage Element 2 Loaded)\n"
                                    "Data Transfer Element 1:Full (Storage Element 36 Loaded)\n"
                                    "      Storage Element 1:Full \n"
                                    "      Storage Element 2:Empty\n"));
  // mtx reads the full bit alone.
  EXPECT_THAT(text, HasSubstr("      Storage Element 5:Full \n"));
  EXPECT_THAT(text, HasSubstr("      Storage Element 8:Empty\n"));
  EXPECT_THAT(text, ::testing::EndsWith("      Storage Element 36:Empty\n"));

  // Each drive of unknown origin the next empty element; none left: mtx's own words.
  LibraryStatus full = Fixture();
  for (uint8_t& flags : full.cellFlags) flags = es::kAccessible | es::kFull;
  full.cellFlags[9] = es::kAccessible;
  full.drives[1].sourceCell = std::nullopt;
  EXPECT_THAT(MtxStatus(full),
              HasSubstr("Data Transfer Element 0:Full (Storage Element 10 Loaded)\n"
                        "Data Transfer Element 1:Full (Unknown Storage Element Loaded)\n"));
}

// A cell the library left out of its report is neither full nor empty in any layout.
TEST(Status, CellsNotReported) {
  LibraryStatus status = Fixture();
  for (int cell = 15; cell < 36; ++cell)
    status.cellReported[static_cast<std::size_t>(cell)] = false;
  status.drives[1].sourceCell = std::nullopt;
  const std::string mtx = MtxStatus(status);
  EXPECT_THAT(mtx, ::testing::StartsWith("  Storage Changer 1:5:2 Drives, 15 Slots"));
  EXPECT_THAT(mtx, ::testing::EndsWith("      Storage Element 15:Empty\n"));
  EXPECT_THAT(mtx, HasSubstr("Data Transfer Element 1:Full (Storage Element 3 Loaded)\n"));
  EXPECT_THAT(PlainStatus(status), HasSubstr("0015 : Not reported\n"));
  EXPECT_THAT(PlainStatus(status), ::testing::EndsWith("IMPX : Not reported\n"));
  std::string error;
  const auto root = json::Parse(JsonStatus(status), error);
  ASSERT_TRUE(root) << error;
  EXPECT_TRUE(root->Find("cells")->Items()[15].Find("state")->IsNull());
  EXPECT_EQ(root->Find("cells")->Items()[14].Find("state")->AsString(), "empty");
  EXPECT_TRUE(root->Find("slot")->Find("state")->IsNull());
}

TEST(Status, PlainAndJson) {
  const std::string plain = PlainStatus(Fixture());
  EXPECT_THAT(plain, ::testing::StartsWith("QUORVEN K471-B2 at 1:5, 2 drives\n"
                                           "Drive 1 : MO Disk of no known cell\n"
                                           "Drive 2 : MO Disk from cell 0035\n"
                                           " CLN : Cleaning Cartridge\n"));
  EXPECT_THAT(plain, HasSubstr("0004 : Not available\n0005 : Empty\n"));
  // The slot's disk is in drive 2: the row reads as the window shows it.
  EXPECT_THAT(plain, ::testing::EndsWith("DRV2 : Occupied\n"));

  std::string error;
  const auto root = json::Parse(JsonStatus(Fixture()), error);
  ASSERT_TRUE(root) << error;
  const auto& drives = root->Find("drives")->Items();
  ASSERT_EQ(drives.size(), 2u);
  EXPECT_TRUE(drives[0].Find("source-cell")->IsNull());
  EXPECT_EQ(drives[1].Find("source-cell")->AsInteger(), 35);
  const auto& cells = root->Find("cells")->Items();
  EXPECT_EQ(cells[4].Find("state")->AsString(), "not-available");
  EXPECT_EQ(cells[35].Find("in-drive")->AsInteger(), 2);
  EXPECT_EQ(root->Find("slot")->Find("state")->AsString(), "empty");
}

TEST(Status, DriveSourceOnlyWhenTheLibrarySaysItIsValid) {
  scsi::Bytes data(es::DriveDescriptor(3), '\0');
  for (int d = 1; d <= 2; ++d) {
    const std::size_t at = es::DriveDescriptor(d);
    scsi::PutByte(data, at + es::kFlags, es::kFull | es::kAccessible);
    scsi::PutWord16(data, at + es::kSourceAddressLow - 1, 12);
  }
  scsi::PutByte(data, es::DriveDescriptor(2) + es::kSourceValidByte, es::kSourceValid);
  const auto drives = DrivesOf(data);
  EXPECT_EQ(drives[0].sourceCell, std::nullopt);
  EXPECT_EQ(drives[1].sourceCell, 9);
  // A reply cut short reports nothing it does not hold.
  EXPECT_FALSE(DrivesOf(data.substr(0, es::DriveDescriptor(2)))[1].full);
}

}  // namespace
}  // namespace vintrel::ctl
