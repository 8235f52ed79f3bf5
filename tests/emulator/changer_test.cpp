// The autochanger's rules: MOVE MEDIUM, the tray and its operator, cleaning, the vendor page.
// Every case checks that no cartridge is lost or doubled.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "emulated.h"

namespace vintrel::emulator {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace scsi;

// Cuts the code by fixed positions, 0, 3 and 6, so each field must have two digits and one
// separator after it. "05/3B/0E" becomes "[EC 0x70] : [SK 0x05] : [ASC 0x3B] : [ASCQ 0x0E]".
std::string SenseText(const char* code) {
  // "05/3B/0E" as the command routines write it.
  const std::string c = code;
  return "[EC 0x70] : [SK 0x" + c.substr(0, 2) + "] : [ASC 0x" + c.substr(3, 2) + "] : [ASCQ 0x" +
         c.substr(6, 2) + "]";
}

// Every cartridge is somewhere: in the library or taken out by the operator, exactly once.
void ExpectNothingLost(const EmulatedBus& bus, std::vector<std::string> before) {
  // Balances the books from both sides: what the operator put in is added to the old inventory,
  // what he took out to the new one. After an export of D05 and an import of N1, both lists hold
  // D05 and N1.
  before.insert(before.end(), bus.inserted().begin(), bus.inserted().end());
  std::vector<std::string> now = bus.Cartridges();
  now.insert(now.end(), bus.takenOut().begin(), bus.takenOut().end());
  // Moves change the order in which cartridges are listed, so both lists are sorted first. They
  // stay lists rather than sets, so that a doubled cartridge still makes them differ.
  std::sort(before.begin(), before.end());
  std::sort(now.begin(), now.end());
  EXPECT_EQ(now, before);
}

// --- MOVE MEDIUM

struct MoveCase {
  const char* name;
  const char* profile;
  // Zero is a real capacity here, the whole tray, so "no eject" needs a negative value.
  int ejected;  // tray eject capacity before the move, -1 none
  // Source and destination are element addresses, not cell numbers: 0 is the accessor, 1 and 2 the
  // drives, and cell n is element n + 3. Cell 5 is therefore element 8, and the slot, cell 35, is
  // element 38.
  int source;
  int destination;
  const char* sense;  // "" moves
};

// GoogleTest finds this overload by argument lookup and prints the case's name in its messages
// instead of the raw bytes of the struct.
void PrintTo(const MoveCase& c, std::ostream* os) {
  *os << c.name;
}

class MoveMedium : public ::testing::TestWithParam<MoveCase> {};

// Runs one move and checks the cartridges at both ends as well as the result, so a move that
// reports success without carrying the disk, or a refusal that still shifts something, fails the
// case.
TEST_P(MoveMedium, Rule) {
  const MoveCase& c = GetParam();
  Emulated e(std::string(c.profile));
  const auto before = e.bus->Cartridges();
  if (c.ejected >= 0) {
    ASSERT_TRUE(jbTrayEject(0, 5, e.aspi, e.error, static_cast<int16_t>(c.ejected)));
  }
  // Both ends are read after the eject and before the move, so the checks below compare with the
  // state the move itself met.
  const std::string from = e.bus->CartridgeAt(c.source);
  const std::string to = e.bus->CartridgeAt(c.destination);
  // Without this, text left by the earlier eject could be taken for the answer to the move.
  e.error.clear();
  const bool moved = jbMoveMedium(0, 5, e.aspi, e.error, static_cast<int16_t>(c.source),
                                  static_cast<int16_t>(c.destination));
  if (*c.sense == '\0') {
    EXPECT_TRUE(moved) << e.error;
    EXPECT_EQ(e.bus->CartridgeAt(c.destination), from);
    EXPECT_EQ(e.bus->CartridgeAt(c.source), "");
  } else {
    EXPECT_FALSE(moved);
    EXPECT_EQ(e.error, SenseText(c.sense));
    // A refused move leaves both ends as they were. In the case OntoItself they are the same
    // element, and the disk must still be there.
    EXPECT_EQ(e.bus->CartridgeAt(c.source), from);
    EXPECT_EQ(e.bus->CartridgeAt(c.destination), to);
  }
  ExpectNothingLost(*e.bus, before);
}

// Cell 25 (element 28) is empty by default, which makes it the usual free destination. An eject of
// 12 takes out elements 3 to 14, so 8 is out of reach while 18 is not; an eject of 24 takes 3 to
// 26, so 23 is out and 28 still in. Drives are not part of the tray, so a move between them works
// even with all of it out.
INSTANTIATE_TEST_SUITE_P(
    Rules, MoveMedium,
    ::testing::Values(MoveCase{"CellToDrive", "", -1, 8, 1, ""},
                      MoveCase{"DriveToCell", "drive1.disk = 25", -1, 1, 28, ""},
                      MoveCase{"DriveToDrive", "drive1.disk = 25", -1, 1, 2, ""},
                      MoveCase{"CellToSlot", "", -1, 8, 38, ""},
                      MoveCase{"SlotToCell", "disks = 35", -1, 38, 8, ""},
                      MoveCase{"CleaningCartridgeMoves", "", -1, 3, 30, ""},
                      MoveCase{"SourceEmpty", "", -1, 28, 1, "05/3B/0E"},
                      MoveCase{"EmptyDrive", "", -1, 1, 28, "05/3B/0E"},
                      MoveCase{"DestinationFull", "", -1, 8, 9, "05/3B/0D"},
                      MoveCase{"DriveFull", "drive1.disk = 25", -1, 8, 1, "05/3B/0D"},
                      MoveCase{"OntoItself", "", -1, 8, 8, "05/3B/0D"},
                      MoveCase{"BeyondTheSlot", "", -1, 8, 39, "05/21/01"},
                      MoveCase{"FromTheAccessor", "", -1, 0, 28, "05/21/01"},
                      MoveCase{"ToTheAccessor", "", -1, 8, 0, "05/21/01"},
                      MoveCase{"SecondDriveOfOneDrive", "drives = 1", -1, 8, 2, "05/21/01"},
                      MoveCase{"UnavailableSource", "unavailable = 5", -1, 8, 1, "05/3B/18"},
                      MoveCase{"UnavailableDestination", "unavailable = 25", -1, 8, 28, "05/3B/18"},
                      MoveCase{"SourceOutWithMagazine", "", 12, 8, 1, "02/04/03"},
                      MoveCase{"SourceInWhileMagazineOut", "", 12, 18, 1, ""},
                      MoveCase{"DestinationOutWithSlot", "", 1, 8, 38, "02/04/03"},
                      MoveCase{"CellsWhileTwoMagazinesOut", "", 24, 23, 28, "02/04/03"},
                      MoveCase{"DriveToDriveWhileTrayOut", "drive1.disk = 25", 0, 1, 2, ""}));

// Sends the command bytes directly, because jbMoveMedium is given only a source and a destination.
// Bytes 2 and 3 name the transport element, 4 and 5 the source, 6 and 7 the destination, and bit 0
// of byte 10 asks for inversion.
TEST(MoveMediumCdb, TransportAndInvertFields) {
  Emulated e;
  // Another transport element than the accessor, and the invert bit.
  EXPECT_EQ(e.Library(MakeBytes({0xA5, 0, 0, 1, 0, 8, 0, 1, 0, 0, 0, 0})).sense, "05/21/01");
  EXPECT_EQ(e.Library(MakeBytes({0xA5, 0, 0, 0, 0, 8, 0, 1, 0, 0, 1, 0})).sense, "05/24/00");
  // Source 8 and destination 1 would have been a valid move, so the disk still in its cell shows
  // that both commands were refused before anything moved.
  EXPECT_EQ(e.bus->CartridgeAt(8), "D05");
}

TEST(MoveMediumCdb, DriveReportsWhereItsDiskCameFrom) {
  Emulated e;
  ASSERT_TRUE(jbMoveMedium(0, 5, e.aspi, e.error, 20, 2));  // the disk of cell 17
  Bytes data;
  ASSERT_TRUE(jbReadElementStatus(0, 5, e.aspi, e.error, data, kElementTypeDataTransfer));
  // The source is reported as an element address, 17 + 3 = 20. Addresses end at 38, so the low
  // byte is enough to compare.
  EXPECT_EQ(ByteAt(data, element_status::DriveDescriptor(2) + element_status::kSourceAddressLow),
            20);
  // After a move between drives the source is the other drive, element 2; the cell the disk first
  // came from is no longer reported.
  ASSERT_TRUE(jbMoveMedium(0, 5, e.aspi, e.error, 2, 1));
  ASSERT_TRUE(jbReadElementStatus(0, 5, e.aspi, e.error, data, kElementTypeDataTransfer));
  EXPECT_EQ(ByteAt(data, element_status::DriveDescriptor(1) + element_status::kSourceAddressLow),
            2);
  // Bit 0 is the full flag: the drive the disk left must read as empty.
  EXPECT_EQ(ByteAt(data, element_status::DriveDescriptor(2) + element_status::kFlags) & 1, 0);
}

// --- the tray

struct TrayCase {
  // The tray eject setting: 0 the whole tray, 12 the first magazine, 24 the first two, 1 the slot
  // alone.
  int capacity;
  TrayState state;
  // Takes a cell number counted from 0, not an element address.
  std::function<bool(int)> out;  // which cells leave with the tray
};

void PrintTo(const TrayCase& c, std::ostream* os) {
  *os << "capacity " << c.capacity;
}

class TrayEject : public ::testing::TestWithParam<TrayCase> {};

// Ejects with one capacity, compares every cell with the expected set, then loads and expects all
// of them back within reach.
TEST_P(TrayEject, CellsOutUntilTheLoad) {
  const TrayCase& c = GetParam();
  // Keeps the operator from filling the empty slot while it is out, so the contents do not change
  // between the two comparisons.
  Emulated e("operator.insert = no");
  ASSERT_TRUE(jbTrayEject(0, 5, e.aspi, e.error, static_cast<int16_t>(c.capacity)));
  EXPECT_EQ(e.bus->tray(), c.state);
  // The setting is kept as given, even where it names no part of the tray: 7 reads back as 7
  // although the whole tray is out.
  EXPECT_EQ(e.bus->trayEjectCapacity(), c.capacity);
  for (int cell = 0; cell < kCellCount; ++cell)
    EXPECT_EQ(e.bus->CellOut(cell), c.out(cell)) << cell;
  ExpectCellsMatch(e);  // out cells read without the accessible bit
  ASSERT_TRUE(jbTrayLoad(0, 5, e.aspi, e.error));
  EXPECT_EQ(e.bus->tray(), TrayState::In);
  for (int cell = 0; cell < kCellCount; ++cell) EXPECT_TRUE(e.bus->CellAccessible(cell)) << cell;
  ExpectCellsMatch(e);
}

// The bounds are exclusive: at 12, cell 11 leaves and cell 12 stays. The slot is cell 35 and
// leaves only by itself or with the whole tray.
INSTANTIATE_TEST_SUITE_P(
    Capacities, TrayEject,
    ::testing::Values(TrayCase{0, TrayState::WholeOut, [](int) { return true; }},
                      TrayCase{12, TrayState::MagazineOut, [](int n) { return n < 12; }},
                      TrayCase{24, TrayState::TwoMagazinesOut, [](int n) { return n < 24; }},
                      TrayCase{1, TrayState::SlotOut, [](int n) { return n == 35; }},
                      // A setting that names no part of the tray takes it all out.
                      TrayCase{7, TrayState::WholeOut, [](int) { return true; }}));

// Walks one library through prevent, allow, eject and load in that order; each step relies on the
// state the one before it left.
TEST(Tray, EjectRefusedWhileRemovalIsPrevented) {
  Emulated e;
  ASSERT_TRUE(jbPreventAllow(0, 5, e.aspi, e.error, 1));
  EXPECT_TRUE(e.bus->removalPrevented());
  EXPECT_FALSE(jbTrayEject(0, 5, e.aspi, e.error, 0));
  EXPECT_EQ(e.error, SenseText("05/53/02"));
  // The refusal must also leave the tray where it was, not only return an error.
  EXPECT_EQ(e.bus->tray(), TrayState::In);
  ASSERT_TRUE(jbPreventAllow(0, 5, e.aspi, e.error, 0));
  EXPECT_FALSE(e.bus->removalPrevented());
  EXPECT_TRUE(jbTrayEject(0, 5, e.aspi, e.error, 0));
  // Out already: a second eject is out of sequence; the load is always accepted.
  EXPECT_FALSE(jbTrayEject(0, 5, e.aspi, e.error, 12));
  EXPECT_EQ(e.error, SenseText("05/2C/00"));
  EXPECT_TRUE(jbTrayLoad(0, 5, e.aspi, e.error));
  EXPECT_FALSE(jbTestUnitReady(0, 5, e.aspi, e.error));  // the reload's attention
  // The tray is already in by now, and a load with nothing out still succeeds.
  EXPECT_TRUE(jbTrayLoad(0, 5, e.aspi, e.error));
}

// After a reload the cells may hold other disks: the next command other than INQUIRY or REQUEST
// SENSE hears of it, once. The drives and a load with nothing out raise nothing.
TEST(Tray, ReloadRaisesMediumMayHaveChangedOnce) {
  // Even the slot alone raises the attention, since its reload can bring in another disk.
  for (int16_t capacity : {0, 12, 24, 1}) {
    Emulated e("operator.insert = no");
    ASSERT_TRUE(jbTrayEject(0, 5, e.aspi, e.error, capacity));
    EXPECT_EQ(e.Library(TestUnitReadyCdb()).error, 0) << capacity;  // nothing while out
    ASSERT_TRUE(jbTrayLoad(0, 5, e.aspi, e.error));
    // INQUIRY and the drives come before the library's own TEST UNIT READY on purpose: that
    // command takes the attention, and after it these checks would prove nothing.
    EXPECT_EQ(e.Library(InquiryCdb(), 63).error, 0);
    // The drives answer at their own SCSI IDs, 3 and 4, with their own "no medium" and not with
    // the library's attention.
    for (int drive : {3, 4}) EXPECT_EQ(e.Raw(drive, TestUnitReadyCdb()).sense, "02/3A/00");
    EXPECT_EQ(e.Library(TestUnitReadyCdb()).sense, "06/28/00") << capacity;
    EXPECT_EQ(e.Library(TestUnitReadyCdb()).error, 0);
    ASSERT_TRUE(jbTrayLoad(0, 5, e.aspi, e.error));
    EXPECT_EQ(e.Library(TestUnitReadyCdb()).error, 0);
  }
  // REQUEST SENSE answers it and takes it; the workflows' probes absorb it.
  Emulated e;
  // A fresh library, so that no attention from the loop above is left over.
  ASSERT_TRUE(jbTrayEject(0, 5, e.aspi, e.error, 1));
  ASSERT_TRUE(jbTrayLoad(0, 5, e.aspi, e.error));
  // The attention arrives here as sense data of a command that succeeds. Reading it clears it, so
  // the next command passes.
  EXPECT_EQ(SenseCodeOf(e.Library(MakeBytes({0x03, 0, 0, 0, 18, 0}), 18).data), "06/28/00");
  EXPECT_EQ(e.Library(TestUnitReadyCdb()).error, 0);
  ASSERT_TRUE(jbTrayEject(0, 5, e.aspi, e.error, 0));
  ASSERT_TRUE(jbTrayLoad(0, 5, e.aspi, e.error));
  // The call succeeds although it met the attention; the error text still shows what it absorbed.
  EXPECT_TRUE(jbPreventAllow(0, 5, e.aspi, e.error, 1));
  EXPECT_EQ(e.error, SenseText("06/28/00"));
}

struct OperatorCase {
  const char* name;
  const char* profile;
  int capacity;
  // The cartridge in element 38 after the reload, "" for an empty slot.
  const char* slotAfter;
  std::vector<std::string> takenOut;
  std::vector<std::string> inserted;
};

void PrintTo(const OperatorCase& c, std::ostream* os) {
  *os << c.name;
}

class Operator : public ::testing::TestWithParam<OperatorCase> {};

// One eject and reload with the case's settings; the operator acts by himself in between, without
// any call from the test.
TEST_P(Operator, AtTheSlot) {
  const OperatorCase& c = GetParam();
  Emulated e(std::string(c.profile));
  const auto before = e.bus->Cartridges();
  ASSERT_TRUE(jbTrayEject(0, 5, e.aspi, e.error, static_cast<int16_t>(c.capacity)));
  ASSERT_TRUE(jbTrayLoad(0, 5, e.aspi, e.error));
  EXPECT_EQ(e.bus->CartridgeAt(38), c.slotAfter);
  EXPECT_EQ(e.bus->takenOut(), c.takenOut);
  EXPECT_EQ(e.bus->inserted(), c.inserted);
  ExpectCellsMatch(e);
  ExpectNothingLost(*e.bus, before);
}

// In one eject the operator either takes a disk or brings one: a slot he has just emptied stays
// empty, and only a slot that was empty gets N1. He acts only when the slot is ejected alone, so a
// whole tray eject leaves D35 in place.
INSTANTIATE_TEST_SUITE_P(
    Settings, Operator,
    ::testing::Values(
        OperatorCase{"TakesTheExportedDisk", "disks = 35", 1, "", {"D35"}, {}},
        OperatorCase{"InsertsIntoAnEmptySlot", "", 1, "N1", {}, {"N1"}},
        OperatorCase{"LeavesTheDisk", "disks = 35\noperator.take-exported = no", 1, "D35", {}, {}},
        OperatorCase{"InsertsNone", "operator.insert = no", 1, "", {}, {}},
        OperatorCase{"IdleAtAWholeTrayEject", "disks = 35", 0, "D35", {}, {}}));

// Needs two slot ejects, because the first only empties the slot of D05 and the second finds it
// empty and receives N1.
TEST(Operator, ExportThenImportThroughTheSlot) {
  Emulated e;
  const auto before = e.bus->Cartridges();
  // Export the disk of cell 5: move to the slot, eject the slot, reload.
  ASSERT_TRUE(jbPreventAllow(0, 5, e.aspi, e.error, 0));
  ASSERT_TRUE(jbMoveMedium(0, 5, e.aspi, e.error, 8, 38));
  ASSERT_TRUE(jbTrayEject(0, 5, e.aspi, e.error, 1));
  ASSERT_TRUE(jbTrayLoad(0, 5, e.aspi, e.error));
  EXPECT_THAT(e.bus->takenOut(), ElementsAre("D05"));
  // Import into cell 5: the operator's new disk waits in the slot after the next slot eject.
  ASSERT_TRUE(jbTrayEject(0, 5, e.aspi, e.error, 1));
  ASSERT_TRUE(jbTrayLoad(0, 5, e.aspi, e.error));
  // As the first command after the reload, this one absorbs the attention that the move would
  // otherwise meet.
  ASSERT_TRUE(jbPreventAllow(0, 5, e.aspi, e.error, 1));
  ASSERT_TRUE(jbMoveMedium(0, 5, e.aspi, e.error, 38, 8));
  EXPECT_EQ(e.bus->CartridgeAt(8), "N1");
  // The lookup by label must agree with the lookup by element.
  EXPECT_EQ(e.bus->ElementOf("N1"), 8);
  ExpectNothingLost(*e.bus, before);
}

// The hand calls take cell numbers, so HandTake(5) empties element 8. With the first magazine out,
// cells 0 to 11 are in reach and cell 15 is not.
TEST(Operator, HandsReachOnlyCellsThatAreOut) {
  Emulated e;
  const auto before = e.bus->Cartridges();
  EXPECT_FALSE(e.bus->HandTake(5));  // tray in
  ASSERT_TRUE(jbTrayEject(0, 5, e.aspi, e.error, 12));
  EXPECT_TRUE(e.bus->HandTake(5));
  EXPECT_FALSE(e.bus->HandTake(5));    // now empty
  EXPECT_FALSE(e.bus->HandTake(15));   // still in the library
  EXPECT_FALSE(e.bus->HandInsert(6));  // full
  EXPECT_TRUE(e.bus->HandInsert(5));
  EXPECT_FALSE(e.bus->HandInsert(5));
  EXPECT_EQ(e.bus->CartridgeAt(8), "N1");
  EXPECT_THAT(e.bus->takenOut(), ElementsAre("D05"));
  ExpectNothingLost(*e.bus, before);
}

// --- cleaning

struct CleanCase {
  const char* name;
  const char* profile;
  int ejected;  // tray eject capacity before the clean, -1 none
  int drive;
  const char* sense;  // "" cleans
};

void PrintTo(const CleanCase& c, std::ostream* os) {
  *os << c.name;
}

class Clean : public ::testing::TestWithParam<CleanCase> {};

// Compares the drive's count and cleaning mark before and after, so a refused clean that still
// counts, or a good one that leaves the mark, is caught.
TEST_P(Clean, Rule) {
  const CleanCase& c = GetParam();
  // The case's own lines are added after these two, which must end in a line break for the profile
  // to be read line by line. Drive 1 thus goes from 4 to 5 when cleaned.
  Emulated e(std::string("drive1.needs-cleaning = yes\ndrive1.cleaning-count = 4\n") + c.profile);
  const auto before = e.bus->Cartridges();
  if (c.ejected >= 0) {
    ASSERT_TRUE(jbTrayEject(0, 5, e.aspi, e.error, static_cast<int16_t>(c.ejected)));
  }
  const int count = e.bus->headCleaningCount(c.drive);
  const bool needed = e.bus->needsCleaning(c.drive);
  e.error.clear();
  const bool cleaned = jbCleanDrive(0, 5, e.aspi, e.error, static_cast<int16_t>(c.drive));
  EXPECT_EQ(cleaned, *c.sense == '\0') << e.error;
  if (cleaned) {
    EXPECT_EQ(e.bus->headCleaningCount(c.drive), count + 1);
    EXPECT_FALSE(e.bus->needsCleaning(c.drive));
    EXPECT_EQ(e.bus->CartridgeAt(3), kCleaningCartridge);  // back at home
  } else {
    EXPECT_EQ(e.error, SenseText(c.sense));
    EXPECT_EQ(e.bus->headCleaningCount(c.drive), count);
    EXPECT_EQ(e.bus->needsCleaning(c.drive), needed);
  }
  ExpectNothingLost(*e.bus, before);
}

// The cartridge's home is cell 0, element 3, and the clean looks only there: a cartridge in cell
// 21 counts as an empty source, and a disk in cell 0 as the wrong medium. An eject of 12 takes
// cell 0 out, the slot alone does not. A missing second drive is an invalid field here, 05/24/00,
// where MOVE MEDIUM answers 05/21/01.
INSTANTIATE_TEST_SUITE_P(
    Rules, Clean,
    ::testing::Values(
        CleanCase{"DriveOne", "", -1, 1, ""},
        CleanCase{"DriveTwo", "drive2.needs-cleaning = yes", -1, 2, ""},
        CleanCase{"WhileOnlyTheSlotIsOut", "", 1, 1, ""},
        CleanCase{"DriveHoldsADisk", "drive1.disk = 25", -1, 1, "05/3B/0D"},
        CleanCase{"NoCleaningCartridge", "cleaning-cartridge = none", -1, 1, "05/3B/0E"},
        CleanCase{"CartridgeAwayFromHome", "cleaning-cartridge = 21", -1, 1, "05/3B/0E"},
        CleanCase{"DiskInCellZero", "cleaning-cartridge = 21\ndisks = 0-20", -1, 1, "05/30/00"},
        CleanCase{"CellZeroUnavailable", "unavailable = 0", -1, 2, "05/3B/18"},
        CleanCase{"CellZeroOutWithTheTray", "", 12, 1, "02/04/03"},
        CleanCase{"NoSecondDrive", "drives = 1", -1, 2, "05/24/00"}));

TEST(CleanReadBack, CountAndCleaningBitAsTheDialogReadsThem) {
  Emulated e("drive2.needs-cleaning = yes\ndrive2.cleaning-count = 9\n");
  ASSERT_TRUE(jbCleanDrive(0, 5, e.aspi, e.error, 2));
  Bytes page, status;
  ASSERT_TRUE(jbModeSense(0, 5, e.aspi, e.error, page, 0x30));
  // Only the cleaned drive counts up: drive 1 stays at 0 while drive 2 goes from 9 to 10.
  EXPECT_EQ(ByteAt(page, mode_page30::kDrive1CleaningCount), 0);
  EXPECT_EQ(ByteAt(page, mode_page30::kDrive2CleaningCount), 10);
  ASSERT_TRUE(jbReadElementStatus(0, 5, e.aspi, e.error, status, kElementTypeDataTransfer));
  // The byte is compared whole, so no other bit may be set in it.
  EXPECT_EQ(ByteAt(status, element_status::DriveDescriptor(2) + element_status::kCleaning), 0x80);
}

// --- vendor mode page 0x30

TEST(VendorPage, SenseAsTheDialogReadsIt) {
  Emulated e("temperature = 4\ndrive1.cleaning-count = 7\ndrive2.cleaning-count = 200\n");
  Bytes data;
  ASSERT_TRUE(jbModeSense(0, 5, e.aspi, e.error, data, 0x30));
  // The buffer keeps its full 255 bytes although the reply has 18; the rest must read as zeros.
  ASSERT_EQ(data.size(), 255u);
  // The first byte is the length without itself, 0x11 = 17 of 18 bytes. The page starts at byte 4
  // with its code and 0x0C = 12 bytes to follow. The temperature code 4 is at byte 9, the counts 7
  // and 200 (0xC8) at bytes 10 and 11.
  EXPECT_EQ(HexDump(data.substr(0, 18)), "11 00 00 00 30 0C 33 E8 1E 04 07 C8 00 00 00 00 00 00");
  EXPECT_EQ(data.substr(18), Bytes(255 - 18, '\0'));
}

TEST(VendorPage, SelectWritesTheCapacityThatSenseReportsAtByte13) {
  Emulated e("drive2.cleaning-count = 2");
  // 35 names no part of the tray but is stored and reported like the others. Ending with 0 shows
  // that the setting can also be put back.
  for (int16_t capacity : {12, 24, 1, 35, 0}) {
    ASSERT_TRUE(jbModeSelect(0, 5, e.aspi, e.error, capacity));
    EXPECT_EQ(e.bus->trayEjectCapacity(), capacity);
    Bytes data;
    ASSERT_TRUE(jbModeSense(0, 5, e.aspi, e.error, data, 0x30));
    EXPECT_EQ(ByteAt(data, mode_page30::kTrayEjectCapacity), capacity);
    // The list's byte 11 carried the capacity; read back, byte 11 is drive 2's count.
    EXPECT_EQ(ByteAt(data, mode_page30::kDrive2CleaningCount), 2);
    EXPECT_EQ(ByteAt(data, mode_page30::kTemperatureCode), 3);  // not taken from the list
  }
}

TEST(VendorPage, OneDriveReportsNoSecondCount) {
  Emulated e("drives = 1\ndrive1.cleaning-count = 3");
  Bytes data;
  ASSERT_TRUE(jbModeSense(0, 5, e.aspi, e.error, data, 0x30));
  EXPECT_EQ(ByteAt(data, mode_page30::kDrive1CleaningCount), 3);
  // The field keeps its place in the page and reads as zero, so the layout is the same for one
  // drive or two.
  EXPECT_EQ(ByteAt(data, mode_page30::kDrive2CleaningCount), 0);
}

// Page control: 01 the changeable mask (the capacity only), 10 the power-on values.
TEST(VendorPage, ChangeableMaskAndDefaults) {
  Emulated e("temperature = 4\ndrive1.cleaning-count = 7\ntray-eject-capacity = 24\n");
  // Moves the current capacity away from its power-on value, so the two differ below: byte 13
  // reads 0x01 as current and 0x18 = 24 as default.
  ASSERT_TRUE(jbModeSelect(0, 5, e.aspi, e.error, 1));
  const struct {
    // The top two bits are the page control, the low six the page code: 0x70 is control 01 with
    // page 0x30, 0xB0 is control 10 with the same page.
    uint8_t pageByte;
    const char* data;
  } controls[] = {{0x30, "11 00 00 00 30 0C 33 E8 1E 04 07 00 00 01 00 00 00 00"},
                  {0x70, "11 00 00 00 30 0C 00 00 00 00 00 00 00 FF 00 00 00 00"},
                  {0xB0, "11 00 00 00 30 0C 33 E8 1E 04 07 00 00 18 00 00 00 00"}};
  for (const auto& c : controls) {
    const Outcome o = e.Library(MakeBytes({0x1A, 0, c.pageByte, 0, 255, 0}), 255);
    ASSERT_EQ(o.error, 0) << o.sense;
    EXPECT_EQ(HexDump(o.data.substr(0, 18)), c.data);
  }
  // The element address assignment page has nothing to change.
  const Outcome mask = e.Library(MakeBytes({0x1A, 0x08, 0x7F, 0, 255, 0}), 255);
  EXPECT_EQ(HexDump(mask.data.substr(0, 24)),
            "25 00 00 00 1D 12 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
  // The vendor page follows the 4 header bytes and the 20 bytes of the address page. Its capacity
  // is the tenth byte of the page, hence 24 + 9.
  EXPECT_EQ(ByteAt(mask.data, 24 + 9), 0xFF);
  const Outcome defaults = e.Library(MakeBytes({0x1A, 0x08, 0xBF, 0, 255, 0}), 255);
  // Pairs of first address and count: one accessor at 0, 0x24 = 36 storage elements from 3, no
  // import/export element, two drives from 1. The slot is counted among the storage elements,
  // which is why they run up to 38.
  EXPECT_EQ(HexDump(defaults.data.substr(4, 20)),
            "1D 12 00 00 00 01 00 03 00 24 00 00 00 00 00 01 00 02 00 00");
}

TEST(VendorPage, ElementAddressAssignmentAndAllPages) {
  Emulated e;
  const Outcome all = e.Library(MakeBytes({0x1A, 0, 0x3F, 0, 255, 0}), 255);
  ASSERT_EQ(all.error, 0);
  // Header, address page and vendor page make 38 bytes; the length byte does not count itself, so
  // it reads 37.
  EXPECT_EQ(ByteAt(all.data, 0), 4 + 20 + 14 - 1);
  EXPECT_EQ(HexDump(all.data.substr(4, 20)),
            "1D 12 00 00 00 01 00 03 00 24 00 00 00 00 00 01 00 02 00 00");
  EXPECT_EQ(ByteAt(all.data, 24), 0x30);
}

}  // namespace
}  // namespace vintrel::emulator
