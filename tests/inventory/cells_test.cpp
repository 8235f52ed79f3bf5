// The cell list as the library's storage element status builds it, and the free-cell search.
#include "inventory/cells.h"

#include <gtest/gtest.h>

#include <functional>

#include "common/identity.h"
#include "scsi/bytes.h"
#include "scsi/command.h"
#include "scsi/replies.h"
#include "support/screen_script.h"
#include "support/scripted_passthrough.h"
#include "support/scripted_windows.h"

namespace vintrel::inventory {
namespace {
using testing::ScriptedPassThrough;
using testing::ScriptedResult;

// Storage element status with every cell's flags byte at its place; the rest zero.
scsi::Bytes StorageReply(const std::array<uint8_t, kCellCount>& flags) {
  // 255 bytes is the length the refresh asks for, the FF in its commands. The zero header gives no
  // usable descriptor length, so the cells are read at the usual spacing of 4.
  scsi::Bytes data(255, '\0');
  for (int cell = 0; cell < kCellCount; ++cell)
    scsi::PutByte(data, scsi::element_status::StorageFlags(cell), flags[cell]);
  return data;
}

// A uniform library, in which a test then changes the few cells it is about.
std::array<uint8_t, kCellCount> AllCells(uint8_t flags) {
  std::array<uint8_t, kCellCount> out;
  out.fill(flags);
  return out;
}

class RefreshCellsTest : public ::testing::Test {
 protected:
  // The reset comes first so that every other field has its default; adapter 1 and ID 5 then turn
  // up in the logged calls and in the "HA : 1 ID : 5" of the error boxes.
  void SetUp() override {
    ResetLibraryIdentity();
    LibraryIdentity.hostAdapter = 1;
    LibraryIdentity.scsiId = 5;
  }
  void TearDown() override { ResetLibraryIdentity(); }

  // Answers READ ELEMENT STATUS of the storage elements with `storage`, and fails the read of
  // element type `failType` (0: none) with a time-out.
  void Library(const scsi::Bytes& storage, int failType = 0) {
    // Captures by value, because the responder is called long after the arguments, often
    // temporaries, are gone.
    aspi.responder = [storage, failType](const testing::ScriptedCall& call) {
      // Other commands succeed, among them the TEST UNIT READY before a retry and the release of
      // the tray lock.
      if (call.opcode() != 0xB8) return ScriptedResult::Ok();
      // Byte 1 of the command carries the element type: 1 for the accessor, 2 for the cells, 4 for
      // the drives.
      const int type = static_cast<uint8_t>(call.cdb[1]);
      // Fails on every attempt, so the retry fails too and the error path is reached.
      if (type == failType) return ScriptedResult::Timeout();
      return ScriptedResult::Ok(type == 2 ? storage : scsi::Bytes());
    };
  }

  testing::ScreenScript screen;
  testing::ScriptedWindows windows;
  ScriptedPassThrough aspi;
  MainModel model;
  // A reference into the model, so it must be declared after `model`. Assigning to `list` replaces
  // the model's own list.
  CellList& list = model.List1;
};

// Every flags case for every kind of row: the text, then the item data.
TEST_F(RefreshCellsTest, RowTextsAndItemDataForEveryFlagsCaseAndRowKind) {
  struct Case {
    // Bit 3 says that the cell can be reached and bit 0 that it is full. Without bit 3 the full
    // bit means nothing, so 0x01 reads the same as 0x00.
    uint8_t flags;
    const char* cln;
    int32_t clnData;
    const char* disk;  // cell 7
    // The item data is the element address, cell + 3, when the cell is full: 10 for cell 7 and 38
    // for cell 35. It is 0 for an empty cell and -1 for one not available.
    int32_t diskData;
    const char* impx;
    int32_t impxData;
  };
  const Case cases[] = {
      {0x09, " CLN : Cleaning Cartridge", 3, "0007 : MO Disk", 10, "IMPX : Occupied", 38},
      {0x08, " CLN : Empty", 0, "0007 : Empty", 0, "IMPX : Empty", 0},
      {0x01, " CLN : Not available", -1, "0007 : Not available", -1, "IMPX : Not available", -1},
      {0x00, " CLN : Not available", -1, "0007 : Not available", -1, "IMPX : Not available", -1},
      // Only bits 3 and 0 count.
      {0xF9, " CLN : Cleaning Cartridge", 3, "0007 : MO Disk", 10, "IMPX : Occupied", 38},
      {0xF6, " CLN : Not available", -1, "0007 : Not available", -1, "IMPX : Not available", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(scsi::HexByte(c.flags));
    // Each case starts from an empty list, so the 36 rows counted below come from this refresh
    // alone.
    list.Clear();
    aspi.calls.clear();
    Library(StorageReply(AllCells(c.flags)));
    // The rows are read by index next, so a failed refresh has to stop the test here.
    ASSERT_EQ(RefreshCells(aspi, model, windows, "EMPTY"), RefreshResult::kDone);
    ASSERT_EQ(list.ListCount(), 36);
    EXPECT_EQ(list.Text(0), c.cln);
    EXPECT_EQ(list.ItemData(0), c.clnData);
    EXPECT_EQ(list.Text(7), c.disk);
    EXPECT_EQ(list.ItemData(7), c.diskData);
    EXPECT_EQ(list.Text(35), c.impx);
    EXPECT_EQ(list.ItemData(35), c.impxData);
  }
  // Checked once after all cases: no combination of flags may raise an error box or end the
  // application.
  EXPECT_TRUE(screen.boxes.empty());
  EXPECT_FALSE(windows.ended);
}

TEST_F(RefreshCellsTest, RowNIsCellNAndTheThreeReadsGoToTheLibrary) {
  std::array<uint8_t, kCellCount> flags = AllCells(0x08);
  // The first and last disk cells and one between them, so that a shift by one row would show at
  // either end.
  for (int cell : {1, 12, 34}) flags[cell] = 0x09;
  flags[20] = 0x00;
  Library(StorageReply(flags));
  ASSERT_EQ(RefreshCells(aspi, model, windows, "EMPTY"), RefreshResult::kDone);

  ASSERT_EQ(list.ListCount(), 36);
  for (int row = 1; row <= 34; ++row) {
    EXPECT_EQ(list.Text(row).substr(0, 4), CellLabel(row));
    // Full cells carry their address, so row 12 gives 15 and row 34 gives 37; row 20 was made
    // unreachable and the others are empty.
    const int32_t expected = row == 20 ? -1 : (flags[row] == 0x09 ? row + 3 : 0);
    EXPECT_EQ(list.ItemData(row), expected) << row;
  }
  // After the operation code come the element type and the two-byte starting address: cells from
  // element 3, drives from 1, the accessor from 0. FF is the allocation length, 255 bytes.
  EXPECT_EQ(aspi.CommandLog(), (std::vector<std::string>{
                                   "B8 02 00 03 00 00 00 00 00 FF 00 00",
                                   "B8 04 00 01 00 00 00 00 00 FF 00 00",
                                   "B8 01 00 00 00 00 00 00 00 FF 00 00",
                               }));
  // The address has to come from LibraryIdentity in all three reads, not just the first.
  for (const auto& call : aspi.calls) {
    EXPECT_EQ(call.hostAdapter, 1);
    EXPECT_EQ(call.scsiId, 5);
  }
}

TEST_F(RefreshCellsTest, AShortReplyReadsAsNotAvailableNeverPastItsEnd) {
  // Sixteen header bytes, then two descriptors of four: address 3 with flags 9 and address 4 with
  // flags 8. Cell 2 falls in the zero padding, where flags 0 mean not available, not empty.
  aspi.responder = [](const testing::ScriptedCall& call) {
    // Only cells 0 and 1 described; Transfer still pads to the requested length with zeros.
    return ScriptedResult::Ok(call.opcode() == 0xB8 && call.cdb[1] == 2
                                  ? scsi::MakeBytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                     0, 0, 0, 0, 0, 3, 9, 0, 0, 4, 8, 0})
                                  : scsi::Bytes());
  };
  ASSERT_EQ(RefreshCells(aspi, model, windows, "EMPTY"), RefreshResult::kDone);
  EXPECT_EQ(list.ItemData(0), 3);
  EXPECT_EQ(list.ItemData(1), 0);
  EXPECT_EQ(list.Text(2), "0002 : Not available");
  EXPECT_EQ(list.Text(35), "IMPX : Not available");
}

// The page header's descriptor length places the cells (tgt reports 16-byte storage
// descriptors); a length the reply cannot use leaves this library's 4. Cells past the 255 bytes
// asked for are not in the reply and read as not available.
TEST_F(RefreshCellsTest, CellsAtTheDescriptorLengthOfThePageHeader) {
  struct Case {
    // What the header claims against the spacing the refresh must really use. 0 and 2 are too
    // short to reach the flags byte at offset 2, and 240 would put cell 1 past the reply, so all
    // three fall back to 4.
    uint16_t header;
    std::size_t used;
  };
  for (const Case c :
       {Case{4, 4}, Case{16, 16}, Case{52, 52}, Case{0, 4}, Case{2, 4}, Case{240, 4}}) {
    scsi::Bytes reply(255, '\0');
    scsi::PutWord16(reply, scsi::element_status::kPageDescriptorLength, c.header);
    // Records which cells fit. At a spacing of 16 the flags of cell 14 lie at 18 + 224 = 242,
    // while those of cell 15 would lie at 258, past the 255 bytes.
    std::vector<bool> described(kCellCount, false);
    for (int cell = 0; cell < kCellCount; ++cell) {
      const std::size_t at = scsi::element_status::StorageFlags(cell, c.used);
      if (at >= reply.size()) continue;
      described[cell] = true;
      // Odd cells full and even ones empty, so that reading at a wrong spacing gives a visibly
      // different list.
      scsi::PutByte(reply, at, cell % 2 ? 0x09 : 0x08);
    }
    Library(reply);
    // Replaces the whole list object, so nothing from the previous spacing can pass for this one's
    // result.
    list = CellList();
    ASSERT_EQ(RefreshCells(aspi, model, windows, "EMPTY"), RefreshResult::kDone);
    for (int cell = 1; cell <= 34; ++cell) {
      // A cell that did not fit must read -1; cell 3, if present, gives 6 and cell 4 gives 0.
      const int32_t expected = !described[cell] ? -1 : cell % 2 ? cell + 3 : 0;
      EXPECT_EQ(list.ItemData(cell), expected) << "length " << c.header << ", cell " << cell;
    }
  }
}

// A library whose report holds fewer cells than the reply's bytes: the cells it left out are not
// known to be empty, whatever bytes stand where their descriptors would be. They show as not
// available, but unlike a cell reported as not accessible they say they were not reported, until
// a report that holds them.
TEST_F(RefreshCellsTest, CellsTheReportLeavesOutAreNotReported) {
  // Every cell starts as full, so the bytes beyond the report look like disks, and a refresh that
  // ignored the report's length would list them.
  std::array<uint8_t, kCellCount> flags = AllCells(0x09);
  flags[5] = 0x00;  // reported, not accessible
  scsi::Bytes reply = StorageReply(flags);
  scsi::PutWord16(reply, scsi::element_status::kPageDescriptorLength, 4);
  // 80 bytes at 4 each hold cells 0 to 19, which makes 20 the first cell left out.
  scsi::PutWord24(reply, scsi::element_status::kPageByteCount, 20 * 4);
  Library(reply);
  ASSERT_EQ(RefreshCells(aspi, model, windows, "EMPTY"), RefreshResult::kDone);
  EXPECT_EQ(list.Text(19), "0019 : MO Disk");
  EXPECT_EQ(list.Text(20), "0020 : Not available");
  EXPECT_EQ(list.ItemData(20), kItemNotAvailable);
  EXPECT_EQ(list.Text(35), "IMPX : Not available");
  // 0 means no free cell. Neither the unreachable cell 5 nor the unreported ones may be offered as
  // a destination for a disk.
  EXPECT_EQ(FindFreeCell(list), 0);
  // The row text is the same for both kinds, so Reported() is what separates a cell the library
  // described as unreachable from one it did not describe.
  for (const int cell : {5, 19}) EXPECT_TRUE(list.Reported(cell)) << cell;
  for (const int cell : {20, 34, 35}) EXPECT_FALSE(list.Reported(cell)) << cell;
  EXPECT_EQ(RowDetails(model, 20), "not reported by the library");
  EXPECT_EQ(RowDetails(model, 5), "");
  EXPECT_EQ(list.Text(5), "0005 : Not available");

  // The next full report holds them all again.
  list.Clear();
  // This reply leaves the page's byte count at zero, which must be taken as no limit on the cells
  // rather than as a report without any.
  Library(StorageReply(AllCells(0x08)));
  ASSERT_EQ(RefreshCells(aspi, model, windows, "EMPTY"), RefreshResult::kDone);
  EXPECT_TRUE(list.Reported(20));
  EXPECT_EQ(list.Text(20), "0020 : Empty");
  EXPECT_EQ(RowDetails(model, 20), "");
}

TEST_F(RefreshCellsTest, FailedStorageReadLeavesNoRowsAndReadsNothingElse) {
  // The cells are read first and the rows are built from that reply, so when it fails there is
  // nothing to show and the drive and accessor reads are pointless.
  Library(StorageReply(AllCells(0x09)), /*failType=*/2);
  EXPECT_EQ(RefreshCells(aspi, model, windows, "EMPTY"), RefreshResult::kCellsFailed);

  EXPECT_EQ(list.ListCount(), 0);
  // Tried once more (after a TEST UNIT READY) before its box.
  EXPECT_EQ(aspi.CommandLog(), (std::vector<std::string>{"B8 02 00 03 00 00 00 00 00 FF 00 00",
                                                         "B8 02 00 03 00 00 00 00 00 FF 00 00"}));
  // One box for the whole failure, although the read was attempted twice.
  ASSERT_EQ(screen.boxes.size(), 1u);
  EXPECT_EQ(screen.boxes[0].text,
            "Command failed to Read Element Status for Cells\r\nSCSI Timeout - HA : 1 ID : 5");
  EXPECT_EQ(screen.boxes[0].style, 16);
  EXPECT_EQ(screen.boxes[0].title, kBuildTimeDefaultTitle);
  EXPECT_FALSE(windows.ended);
}

TEST_F(RefreshCellsTest, FailedDriveOrAccessorReadEndsTheApplication) {
  struct Case {
    int failType;
    const char* sentence;
    // The commands in the log: the reads before the failing one, then that one twice. Failing
    // drives give cells, drives, drives; a failing accessor gives cells, drives, accessor,
    // accessor.
    std::size_t commands;
  };
  for (const Case& c : {Case{4, "Command failed to Read Element Status for Drives", 3},
                        Case{1, "Command failed to Read Element Status for Accessor", 4}}) {
    SCOPED_TRACE(c.sentence);
    // Both cases share the fixture, so rows, calls, boxes and the ended flag must all be cleared
    // or the second case would be judged on the first one's traces.
    list.Clear();
    aspi.calls.clear();
    screen.boxes.clear();
    windows.ended = false;
    Library(StorageReply(AllCells(0x09)), c.failType);
    EXPECT_EQ(RefreshCells(aspi, model, windows, "EMPTY"), RefreshResult::kApplicationEnded);
    EXPECT_TRUE(windows.ended);
    EXPECT_EQ(aspi.CommandLog().size(), c.commands);
    ASSERT_EQ(screen.boxes.size(), 1u);
    EXPECT_EQ(screen.boxes[0].text, std::string(c.sentence) + "\r\nSCSI Timeout - HA : 1 ID : 5");
    EXPECT_EQ(screen.boxes[0].style, 16);
    EXPECT_EQ(screen.boxes[0].title, kBuildTimeDefaultTitle);
    EXPECT_EQ(list.ListCount(), 36);  // the rows were added before
  }
}

TEST_F(RefreshCellsTest, EndingTheApplicationReleasesTheTrayLockItTook) {
  Library(StorageReply(AllCells(0x09)), /*failType=*/4);
  // Pretends that the application has locked the tray. Ending must first send 1E with a zero in
  // its fifth byte, which allows removal again, or the library would stay locked with nobody left
  // to release it.
  model.trayLock = TrayLock::kHeld;
  EXPECT_EQ(RefreshCells(aspi, model, windows, "EMPTY"), RefreshResult::kApplicationEnded);
  EXPECT_EQ(aspi.CommandLog(),
            (std::vector<std::string>{"B8 02 00 03 00 00 00 00 00 FF 00 00",
                                      "B8 04 00 01 00 00 00 00 00 FF 00 00",
                                      "B8 04 00 01 00 00 00 00 00 FF 00 00", "1E 00 00 00 00 00"}));
  EXPECT_TRUE(windows.ended);
  // The model has to follow the command, so that later code does not take the lock for held.
  EXPECT_EQ(model.trayLock, TrayLock::kReleased);
}

// --- The drive panels follow the drives' element status ---------------------------------------

// The drives' element status: flags and source address per drive (flags 0: absent descriptor).
scsi::Bytes DriveReply(uint8_t flags1, int source1, uint8_t flags2, int source2) {
  scsi::Bytes data(255, '\0');
  // Arrays turn the four arguments into one loop; the drives count from 1 and the arrays from 0.
  const uint8_t flags[] = {flags1, flags2};
  const int sources[] = {source1, source2};
  for (int n = 1; n <= 2; ++n) {
    const std::size_t d = scsi::element_status::DriveDescriptor(n);
    scsi::PutByte(data, d + scsi::element_status::kFlags, flags[n - 1]);
    // The source address is the element the disk was moved from, so a panel can name the disk's
    // home cell: 15 is cell 12.
    scsi::PutWord16(data, d + scsi::element_status::kSourceAddress,
                    static_cast<uint16_t>(sources[n - 1]));
  }
  return data;
}

TEST_F(RefreshCellsTest, DrivePanelsShowWhatTheLibraryReports) {
  struct Case {
    const char* name;
    // The reply to the drive read alone. The cell reply is the same in every case, so whether a
    // source is believed depends on how it fits those cells.
    scsi::Bytes drives;
    std::vector<std::string> panel1, panel2;  // tag, picture, caption
    int homeRow;                              // a row that goes to "DRV", -1 none
  };
  // What an empty drive's panel shows; its caption is the one passed to RefreshCells().
  const std::vector<std::string> empty{"Empty", "DRV_EMPTY_UP", "EMPTY"};
  // A full drive whose disk has no believable home. Sources 0, 2 and 39 lie outside the cells'
  // addresses 3 to 38, and source 5 is cell 2, which already holds a disk of its own. The tag 0
  // stands for no element.
  const std::vector<std::string> unknown{" 0", "DRV_FULL_UP", "CELL : ????"};
  // Cells 1 to 9 full, 10 to 35 empty, 30 not available.
  const Case cases[] = {
      {"both empty", DriveReply(0x08, 0, 0x08, 0), empty, empty, -1},
      {"drive 1 from the empty cell 12",
       DriveReply(0x09, 15, 0x08, 0),
       {" 15", "DRV_FULL_UP", "CELL : 0012"},
       empty,
       12},
      {"drive 2 from the slot",
       DriveReply(0x08, 0, 0x09, 38),
       empty,
       {" 38", "DRV_FULL_UP", "CELL : IMPX"},
       35},
      {"a source that is no cell", DriveReply(0x09, 0, 0x09, 2), unknown, unknown, -1},
      {"a source cell that is full", DriveReply(0x09, 5, 0x08, 0), unknown, empty, -1},
      // Out of reach (the tray out): still the disk's home; the row stays as reported.
      {"a source cell that is not available",
       DriveReply(0x09, 33, 0x08, 0),
       {" 33", "DRV_FULL_UP", "CELL : 0030"},
       empty,
       -1},
      {"a source past the cells", DriveReply(0x09, 39, 0x08, 0), unknown, empty, -1},
      {"the same source twice: the second has no known home",
       DriveReply(0x09, 20, 0x09, 20),
       {" 20", "DRV_FULL_UP", "CELL : 0017"},
       unknown,
       17},
  };
  std::array<uint8_t, kCellCount> flags = AllCells(0x08);
  // Cell 2 being full is what makes source 5 contradictory, and cell 30 below is the unreachable
  // home at source 33.
  for (int cell = 1; cell <= 9; ++cell) flags[cell] = 0x09;
  flags[30] = 0x00;
  // The reset in SetUp does not set up two drives, and the second panel is followed only when the
  // identity counts a second drive.
  LibraryIdentity.driveCount = 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    list.Clear();
    const scsi::Bytes storage = StorageReply(flags);
    // Captures by reference: `storage` and `c` live to the end of this pass, and the next pass
    // installs a new responder before it refreshes.
    aspi.responder = [&](const testing::ScriptedCall& call) {
      if (call.opcode() != 0xB8) return ScriptedResult::Ok();
      return ScriptedResult::Ok(call.cdb[1] == 2   ? storage
                                : call.cdb[1] == 4 ? c.drives
                                                   : scsi::Bytes());
    };
    // Leaves both panels claiming a disk from cell 5, so a panel the refresh failed to update
    // would be caught.
    for (int n = 1; n <= 2; ++n) model.Drive(n) = {" 8", "DRV_FULL_UP", "CELL : 0005"};
    ASSERT_EQ(RefreshCells(aspi, model, windows, "EMPTY"), RefreshResult::kDone);
    for (int n = 1; n <= 2; ++n) {
      const DrivePanel& p = model.Drive(n);
      EXPECT_EQ((std::vector<std::string>{p.tag, p.picture, p.caption}),
                n == 1 ? c.panel1 : c.panel2)
          << "drive " << n;
    }
    for (int row = 0; row < kCellCount; ++row) {
      // The home row gets the drive's name in place of its cell label. Its item data stays 0, so
      // only the label shows that the cell is spoken for.
      if (row == c.homeRow) {
        // Row 35 is the home only in the case where drive 2 holds the disk; in the other cases it
        // belongs to drive 1.
        EXPECT_EQ(list.Text(row).substr(0, 4), row == 35 ? "DRV2" : "DRV1");
        EXPECT_EQ(list.ItemData(row), 0);
      } else {
        // Catches a row relabelled for a source that was rejected, and the unreachable cell 30,
        // which keeps its own label.
        EXPECT_NE(list.Text(row).substr(0, 3), "DRV") << row;
      }
    }
  }
}

TEST_F(RefreshCellsTest, EmptyDriveCaptionsAndAOneDriveLibrary) {
  LibraryIdentity.driveCount = 1;
  // The second descriptor claims a full drive from element 12. With a drive count of 1 it must be
  // ignored, so its panel keeps whatever it held.
  aspi.responder = [](const testing::ScriptedCall& call) {
    return ScriptedResult::Ok(call.opcode() == 0xB8 && call.cdb[1] == 4
                                  ? DriveReply(0x08, 0, 0x09, 12)
                                  : scsi::Bytes(255, '\0'));
  };
  // Already empty and still reported empty: with a null caption the refresh has nothing to change,
  // so the existing text has to survive.
  model.Drive(1) = {"Empty", "DRV_EMPTY_UP", "kept"};
  model.Drive(2) = {"Empty", "", "untouched"};
  ASSERT_EQ(RefreshCells(aspi, model, windows, nullptr), RefreshResult::kDone);
  EXPECT_EQ(model.Drive(1).caption, "kept");
  EXPECT_EQ(model.Drive(2).caption, "untouched");  // no second drive to follow
  EXPECT_TRUE(model.Drive(2).IsEmpty());
  // Without a caption of its own, a panel that showed a disk reads "EMPTY"; with one, it shows it.
  list.Clear();
  // Now the panel goes from full to empty, so its old cell caption would be wrong and has to be
  // replaced even though the caller gave none.
  model.Drive(1) = {" 8", "DRV_FULL_UP", "CELL : 0005"};
  ASSERT_EQ(RefreshCells(aspi, model, windows, nullptr), RefreshResult::kDone);
  EXPECT_EQ(model.Drive(1).caption, "EMPTY");
  list.Clear();
  ASSERT_EQ(RefreshCells(aspi, model, windows, ""), RefreshResult::kDone);
  EXPECT_EQ(model.Drive(1).caption, "");
}

// --- FindFreeCell ------------------------------------------------------------------------------

CellList ListOf(const std::vector<CellRow>& rows) {
  CellList list;
  for (const CellRow& row : rows) {
    list.AddItem(row.text);
    // AddItem() appends, so the new row's index is the count less one.
    list.SetItemData(list.ListCount() - 1, row.itemData);
  }
  return list;
}

// The 36 rows of a refresh with every cell in the given state.
std::vector<CellRow> Rows(uint8_t flags) {
  std::vector<CellRow> rows;
  // Goes through CellRowFor(), so text and item data agree for every row, as they would after a
  // refresh.
  for (int cell = 0; cell < kCellCount; ++cell) rows.push_back(CellRowFor(cell, flags));
  return rows;
}

TEST(FindFreeCell, FirstEmptyDiskCellThatIsNotInADrive) {
  struct Case {
    const char* name;
    // Changes a list in which every cell is empty, or replaces it altogether, before the search.
    std::function<void(std::vector<CellRow>&)> arrange;
    // An element address, not a row: cell 1 gives 4. 0 means that no cell is free.
    int16_t expected;
  };
  const Case cases[] = {
      {"all empty: cell 1", [](auto&) {}, 4},
      {"all full: none", [](auto& r) { r = Rows(0x09); }, 0},
      {"cell 0 and the slot empty, disk cells full: never 3 or 38",
       [](auto& r) {
         // Only rows 0 and 35 are left empty. They are the cleaning cartridge's cell and the slot,
         // neither of which may be given to a disk.
         r = Rows(0x09);
         r[0] = CellRowFor(0, 0x08);
         r[35] = CellRowFor(35, 0x08);
       },
       0},
      {"a row whose disk is in a drive is passed over",
       [](auto& r) {
         r = Rows(0x09);
         // Item data 0 alone would make this row look free. The cell has to be kept for the disk
         // to return to, so the search must also look at the label and go on to cell 9, element
         // 12.
         r[3] = {"DRV1 : MO Disk", 0};
         r[9] = CellRowFor(9, 0x08);
       },
       12},
      {"rows not available are passed over",
       [](auto& r) {
         r = Rows(0x00);
         // The last disk cell is the only free one, so the search has to run right up to row 34
         // and return 37.
         r[34] = CellRowFor(34, 0x08);
       },
       37},
      {"an empty list", [](auto& r) { r.clear(); }, 0},
  };
  for (const Case& c : cases) {
    std::vector<CellRow> rows = Rows(0x08);
    c.arrange(rows);
    EXPECT_EQ(FindFreeCell(ListOf(rows)), c.expected) << c.name;
  }
  // After a given element: the next free cell past it.
  std::vector<CellRow> rows = Rows(0x09);
  // Cells 4 and 9, elements 7 and 12, are the only free ones.
  rows[4] = CellRowFor(4, 0x08);
  rows[9] = CellRowFor(9, 0x08);
  // The given element is itself excluded: starting from 7 finds 12, and starting from 12 finds
  // nothing, because the search does not wrap round to 7.
  EXPECT_EQ(FindFreeCell(ListOf(rows), 7), 12);
  EXPECT_EQ(FindFreeCell(ListOf(rows), 12), 0);
}

// --- The model's row edits ---------------------------------------------------------------------

TEST(CellList, LabelChangesKeepTheRestOfTheTextAndTheTagReadsAsANumber) {
  CellList list = ListOf(Rows(0x09));
  // Replaces the first four characters only, so the state after the colon survives the disk's move
  // into a drive and back.
  list.SetLabel(35, "DRV2");
  EXPECT_EQ(list.Text(35), "DRV2 : Occupied");
  // CellLabel() gives the slot's number, 0035, and not the IMPX that a refresh writes for that
  // row.
  list.SetLabel(35, CellLabel(35));
  EXPECT_EQ(list.Text(35), "0035 : Occupied");

  DrivePanel panel;
  // A panel without a numeric tag has no home, which reads as 0.
  EXPECT_EQ(panel.HomeElement(), 0);
  // Tags are stored with a leading blank, which the conversion to a number has to skip.
  panel.tag = " 38";
  EXPECT_EQ(panel.HomeElement(), 38);
  EXPECT_FALSE(panel.IsEmpty());
}

TEST(CellList, SelectingARowThatIsNotThereDoesNothing) {
  CellList list;
  int clicks = 0;
  list.onClick = [&] { ++clicks; };
  // The list is empty, so even row 1 is out of range: the selection stays at -1 and the handler is
  // not called.
  list.SetListIndex(1);
  EXPECT_EQ(list.ListIndex(), -1);
  EXPECT_EQ(clicks, 0);
  // -1 is a valid request for no selection, unlike a missing row, and it calls the handler even
  // though the index was -1 already.
  list.SetListIndex(-1);
  EXPECT_EQ(clicks, 1);
}

}  // namespace
}  // namespace vintrel::inventory
