// The bus and the checks every target makes, the replies as the application reads them, fault
// injection, and instances sharing one bus.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "emulated.h"
#include "emulator/target.h"
#include "library/identify.h"
#include "scsi/cdb.h"
#include "scsi/command.h"
#include "scsi/commands.h"
#include "scsi/replies.h"

namespace vintrel::emulator {
namespace {

using ::testing::ElementsAre;
using namespace scsi;

const Bytes kTur = TestUnitReadyCdb();

Bytes Cdb(std::initializer_list<int> bytes) {
  return MakeBytes(bytes);
}

// --- the bus

TEST(Bus, LayoutAsTheScanReadsIt) {
  Emulated e;
  EXPECT_EQ(e.aspi.AdapterCount(), 1);
  e.aspi.SetHostAdapter(0);
  EXPECT_EQ(e.aspi.HostAdapterMaxSCSIID(), 8);
  EXPECT_EQ(e.aspi.HostAdapterSCSIID(), 7);
  // Present: the disk, the drives (empty, so not ready), the library. Absent: 1, 2, 6 and the
  // adapter itself.
  for (int id : {0, 5}) EXPECT_EQ(e.Raw(id, kTur).error, 0) << id;
  for (int id : {3, 4}) EXPECT_EQ(e.Raw(id, kTur).sense, "02/3A/00") << id;
  for (int id : {1, 2, 6, 7}) EXPECT_EQ(e.Raw(id, kTur).error, kErrorTimeout) << id;
  // No adapter 1: nothing answers there.
  e.aspi.SetHostAdapter(1);
  EXPECT_EQ(e.aspi.HostAdapterMaxSCSIID(), 0);
  e.aspi.SetSCSIID(5);
  e.aspi.SetCDBSize(6);
  e.aspi.SetCDB(kTur);
  EXPECT_EQ(testing::RunCommand(e.aspi), kErrorTimeout);
}

TEST(Bus, ProfileMakesTargetsAbsent) {
  Emulated e("absent = 4, 5\n");
  for (int id : {4, 5}) {
    EXPECT_EQ(e.Raw(id, kTur).error, kErrorTimeout);
    EXPECT_EQ(e.Raw(id, InquiryCdb(), 63).error, kErrorTimeout);
  }
  EXPECT_EQ(e.Raw(3, kTur).sense, "02/3A/00");
}

TEST(Bus, PowerOnUnitAttentionOncePerTarget) {
  Emulated e(TwoDriveProfile(), /*poweredOn=*/false);
  // The first command to each target other than INQUIRY reports the power-on condition.
  EXPECT_EQ(e.Raw(5, kTur).sense, "06/29/00");
  EXPECT_EQ(e.Raw(3, InquiryCdb(), 63).error, 0);
  EXPECT_EQ(e.Raw(4, MakeBytes({0x5A, 0, 0, 0, 0, 0, 0, 0, 0, 0})).sense, "06/29/00");
  EXPECT_EQ(e.Raw(0, kTur).sense, "06/29/00");
  EXPECT_EQ(e.Raw(3, kTur).sense, "06/29/00");  // INQUIRY left it pending
  for (int id : {0, 5}) EXPECT_EQ(e.Raw(id, kTur).error, 0) << id;
  for (int id : {3, 4}) EXPECT_EQ(e.Raw(id, kTur).sense, "02/3A/00") << id;
  // The first probe of a command routine takes it; the routine still succeeds.
  Emulated fresh(TwoDriveProfile(), false);
  Bytes data;
  EXPECT_TRUE(jbInquiry(0, 5, fresh.aspi, fresh.error, data));
  EXPECT_EQ(fresh.error, "[EC 0x70] : [SK 0x06] : [ASC 0x29] : [ASCQ 0x00]");
}

const Bytes kRequestSense = MakeBytes({0x03, 0, 0, 0, 0xFC, 0});
const Bytes kReportLuns = MakeBytes({0xA0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 0, 0});

TEST(Bus, RequestSenseTakesTheAttentionInquiryAndReportLunsPassItBy) {
  Emulated e(TwoDriveProfile(), /*poweredOn=*/false);
  // REPORT LUNS is not offered, INQUIRY answers: the attention stays for REQUEST SENSE.
  EXPECT_EQ(e.Library(kReportLuns, 16).sense, "05/20/00");
  EXPECT_EQ(e.Library(InquiryCdb(), 63).error, 0);
  const Outcome attention = e.Library(kRequestSense, 252);
  ASSERT_EQ(attention.error, 0);
  EXPECT_EQ(HexDump(attention.data.substr(0, 18)),
            "70 00 06 00 00 00 00 0A 00 00 00 00 29 00 00 00 00 00");
  EXPECT_EQ(SenseCodeOf(e.Library(kRequestSense, 252).data), "00/00/00");
  EXPECT_EQ(e.Library(kTur).error, 0);
  // A refused REQUEST SENSE leaves the attention pending.
  Emulated drive(TwoDriveProfile(), false);
  EXPECT_EQ(drive.Raw(3, MakeBytes({0x03, 0x01, 0, 0, 0xFC, 0}), 252).sense, "05/24/00");
  EXPECT_EQ(SenseCodeOf(drive.Raw(3, kRequestSense, 252).data), "06/29/00");
}

// Commands every target answers with GOOD, and what they send back.
struct Answer {
  const char* name;
  const char* profile;
  int id;
  Bytes cdb;
  int inLength;
  const char* data;  // hex of the first bytes of data in
};

void PrintTo(const Answer& c, std::ostream* os) {
  *os << c.name;
}

class Answers : public ::testing::TestWithParam<Answer> {};

TEST_P(Answers, Good) {
  const Answer& c = GetParam();
  Emulated e(std::string(c.profile));
  const Outcome o = e.Raw(c.id, c.cdb, c.inLength);
  ASSERT_EQ(o.error, 0) << o.sense;
  const std::string hex = c.data;
  EXPECT_EQ(HexDump(o.data).substr(0, hex.size()), hex);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, Answers,
    ::testing::Values(
        Answer{"RequestSenseNothingPending", "", 5, kRequestSense, 252,
               "70 00 00 00 00 00 00 0A 00 00 00 00 00 00 00 00 00 00 00 00"},
        Answer{"RequestSenseAllocationCuts", "", 5, MakeBytes({0x03, 0, 0, 0, 8, 0}), 252,
               "70 00 00 00 00 00 00 0A 00 00"},
        // SCSI-2: an allocation length of zero asks for four bytes.
        Answer{"RequestSenseAllocationZero", "", 5, MakeBytes({0x03, 0, 0, 0, 0, 0}), 8,
               "70 00 00 00 00 00 00 00"},
        Answer{"RequestSenseEmptyDriveNotReady", "", 3, kRequestSense, 18,
               "70 00 02 00 00 00 00 0A 00 00 00 00 3A 00"},
        Answer{"RequestSenseLoadedDriveReady", "drive1.disk = 25", 3, kRequestSense, 18,
               "70 00 00"},
        // A CDB is read by its group's length; what a transport pads after it is not looked at.
        Answer{"TestUnitReadyPaddedToSixteen", "", 5, Bytes(16, '\0'), 0, ""},
        Answer{"ElementStatusPaddedToSixteen", "", 5,
               Cdb({0xB8, 2, 0, 3, 0, 1, 0, 0, 0, 255, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}), 255,
               "00 03 00 01 00 00 00 0C 02 00 00 04 00 00 00 04 00 03 09"},
        Answer{"ReadCapacityOfALoadedDrive", "drive1.disk = 25", 3,
               Cdb({0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}), 8, "00 26 BE 35 00 00 02 00"},
        Answer{"SelfTestLibrary", "", 5, MakeBytes({0x1D, 0x04, 0, 0, 0, 0}), 0, ""},
        Answer{"SelfTestDrive", "", 4, MakeBytes({0x1D, 0x04, 0, 0, 0, 0}), 0, ""},
        Answer{"DiagnosticWithoutList", "", 5, MakeBytes({0x1D, 0x10, 0, 0, 0, 0}), 0, ""}));

TEST(Bus, SenseIsFixedFormat) {
  Emulated e;
  e.Library(MakeBytes({0x08, 0, 0, 0, 0, 0}));
  EXPECT_EQ(HexDump(e.aspi.SenseBuffer()), "70 00 05 00 00 00 00 0A 00 00 00 00 20 00 00 00 00 00");
}

// What any target answers to a command it cannot take.
struct Refusal {
  const char* name;
  int id;
  Bytes cdb;
  int inLength;
  std::optional<Bytes> out;
  const char* sense;
};

void PrintTo(const Refusal& c, std::ostream* os) {
  *os << c.name;
}

class Refusals : public ::testing::TestWithParam<Refusal> {};

TEST_P(Refusals, IllegalRequest) {
  const Refusal& c = GetParam();
  Emulated e;
  EXPECT_EQ(e.Raw(c.id, c.cdb, c.inLength, c.out).sense, c.sense);
  // Refused, not broken: the target goes on answering.
  EXPECT_EQ(e.Raw(c.id, InquiryCdb(), 63).error, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, Refusals,
    ::testing::Values(
        Refusal{"UnknownOpcodeLibrary", 5, Cdb({0x08, 0, 0, 0, 1, 0}), 0, {}, "05/20/00"},
        Refusal{"UnknownOpcodeDrive", 3, Cdb({0xA5, 0, 0, 0, 0, 8, 0, 1, 0, 0, 0, 0}), 0, {},
                "05/20/00"},
        Refusal{"VendorOpcodeOnDisk", 0, TrayEjectCdb(), 0, {}, "05/20/00"},
        Refusal{"EmptyCdb", 5, Bytes(), 0, {}, "05/24/00"},
        // INQUIRY reports neither linked commands nor normal ACA.
        Refusal{"LinkBit", 5, Cdb({0, 0, 0, 0, 0, 0x01}), 0, {}, "05/24/00"},
        Refusal{"NacaBit", 5, Cdb({0xA5, 0, 0, 0, 0, 8, 0, 1, 0, 0, 0, 0x04}), 0, {},
                "05/24/00"},
        Refusal{"LinkedInquiry", 3, Cdb({0x12, 0, 0, 0, 63, 0x01}), 63, {}, "05/24/00"},
        Refusal{"DiagnosticPageList", 5, Cdb({0x1D, 0x10, 0, 0, 8, 0}), 0,
                MakeBytes({0, 0, 0, 0, 0, 0, 0, 0}), "05/24/00"},
        Refusal{"MoveMediumInSix", 5, Cdb({0xA5, 0, 0, 0, 0, 8}), 0, {}, "05/24/00"},
        Refusal{"InquiryVitalProductData", 5, Cdb({0x12, 1, 0x83, 0, 63, 0}), 63, {}, "05/24/00"},
        Refusal{"ElementTypeFive", 5, Cdb({0xB8, 5, 0, 0, 0, 0, 0, 0, 0, 255, 0, 0}), 255, {},
                "05/24/00"},
        Refusal{"VolumeTags", 5, Cdb({0xB8, 0x12, 0, 3, 0, 0, 0, 0, 0, 255, 0, 0}), 255, {},
                "05/24/00"},
        Refusal{"StartingElementMissing", 5, Cdb({0xB8, 2, 0, 39, 0, 0, 0, 0, 0, 255, 0, 0}), 255,
                {}, "05/21/01"},
        Refusal{"PreventValueTwo", 5, Cdb({0x1E, 0, 0, 0, 2, 0}), 0, {}, "05/24/00"},
        Refusal{"CleanDriveThree", 5, CleanDriveCdb(3), 0, {}, "05/24/00"},
        Refusal{"ModeSenseUnknownPage", 5, ModeSenseCdb(0x10), 255, {}, "05/24/00"},
        Refusal{"ModeSenseSavedValues", 5, Cdb({0x1A, 0, 0xF0, 0, 255, 0}), 255, {}, "05/39/00"},
        Refusal{"ModeSelectSavePages", 5, Cdb({0x15, 1, 0, 0, 18, 0}), 0, ModeSelectList(1),
                "05/24/00"},
        Refusal{"ModeSelectWithoutData", 5, ModeSelectCdb(), 0, {}, "05/1A/00"},
        Refusal{"ModeSelectDataShort", 5, ModeSelectCdb(), 0, ModeSelectList(1).substr(0, 10),
                "05/1A/00"},
        Refusal{"ModeSelectListTooShortForPage", 5, Cdb({0x15, 0, 0, 0, 10, 0}), 0,
                ModeSelectList(1).substr(0, 10), "05/1A/00"},
        Refusal{"ModeSelectOtherPage", 5, ModeSelectCdb(), 0,
                [] {
                  Bytes l = ModeSelectList(1);
                  l[4] = 0x1D;
                  return l;
                }(),
                "05/26/00"},
        Refusal{"ModeSelectCapacity36", 5, ModeSelectCdb(), 0,
                [] {
                  Bytes l = ModeSelectList(0);
                  l[11] = 36;
                  return l;
                }(),
                "05/26/00"}));

TEST(Bus, CdbShorterThanItsAnnouncedSize) {
  Emulated e;
  e.aspi.SetHostAdapter(0);
  e.aspi.SetSCSIID(5);
  e.aspi.SetCDBSize(12);
  e.aspi.SetCDB(MakeBytes({0xA5, 0, 0, 0, 0, 8}));
  EXPECT_EQ(testing::RunCommand(e.aspi), kErrorCheckCondition);
  EXPECT_EQ(SenseCodeOf(e.aspi.SenseBuffer()), "05/24/00");
}

TEST(Bus, DataInAtExactlyTheRequestedLength) {
  Emulated e;
  // INQUIRY allocates 63: asked for 300, the rest is zeros; asked for 10, cut.
  const Outcome longer = e.Library(InquiryCdb(), 300);
  ASSERT_EQ(longer.data.size(), 300u);
  EXPECT_EQ(longer.data.substr(63), Bytes(237, '\0'));
  EXPECT_EQ(TextAt(longer.data, 8, 7), "QUORVEN");
  EXPECT_EQ(e.Library(InquiryCdb(), 10).data.size(), 10u);
  // An allocation length smaller than the reply cuts it on the device side.
  const Outcome cut = e.Library(MakeBytes({0x12, 0, 0, 0, 20, 0}), 63);
  EXPECT_EQ(cut.data.substr(20), Bytes(43, '\0'));
  EXPECT_EQ(TextAt(cut.data, 16, 4), "K471");
}

// The emulated transport knows the target's status and what it sent, nothing of adapter or
// driver.
TEST(Bus, TransportStatusOfTheLastCommand) {
  Emulated e;
  e.Library(MakeBytes({0x12, 0, 0, 0, 20, 0}), 63);  // allocates 20 bytes
  TransportStatus t = e.aspi.Transport();
  EXPECT_EQ(t.scsiStatus, 0x00);
  EXPECT_EQ(t.residual, 43);
  EXPECT_EQ(t.hostStatus, TransportStatus::kUnknown);
  EXPECT_EQ(t.driverStatus, TransportStatus::kUnknown);
  e.Library(MakeBytes({0x08, 0, 0, 0, 0, 0}));
  EXPECT_EQ(e.aspi.Transport().scsiStatus, 0x02);
  e.Raw(1, kTur);  // nobody at 1
  EXPECT_EQ(e.aspi.Transport().scsiStatus, TransportStatus::kUnknown);
}

// --- the replies, read with the application's own readers

struct IdentityCase {
  const char* profile;
  const char* product;
  int drive2Id;
};

class LibraryInquiry : public ::testing::TestWithParam<IdentityCase> {};

TEST_P(LibraryInquiry, InquiryAsTheScanAndDialogReadIt) {
  Emulated e(GetParam().profile);
  Bytes data;
  ASSERT_TRUE(jbInquiry(0, kLibraryId, e.aspi, e.error, data));
  ASSERT_EQ(data.size(), 63u);
  EXPECT_EQ(ByteAt(data, inquiry::kDeviceType) & inquiry::kDeviceTypeMask, 8);
  EXPECT_EQ(TextAt(data, inquiry::kVendor, inquiry::kVendorLength), "QUORVEN ");
  EXPECT_EQ(TextAt(data, inquiry::kProduct, inquiry::kProductLength),
            std::string(GetParam().product) + "         ");
  EXPECT_EQ(TextAt(data, inquiry::kRevision, inquiry::kRevisionLength), "2.10");
  EXPECT_EQ(ByteAt(data, inquiry::kDrive1Id) & inquiry::kDriveIdMask, 3);
  if (GetParam().drive2Id >= 0) {
    EXPECT_EQ(ByteAt(data, inquiry::kDrive2Id) & inquiry::kDriveIdMask, GetParam().drive2Id);
  }
  EXPECT_EQ(ByteAt(data, inquiry::kOwnId), 5);
}

INSTANTIATE_TEST_SUITE_P(Profiles, LibraryInquiry,
                         ::testing::Values(IdentityCase{"", "K471-B2", 4},
                                           IdentityCase{"drives = 1", "K471-B1", -1}));

// The library's vital product data: the supported pages list, and the unit serial number its
// profile gives (none: no such page). The drives offer none.
TEST(Replies, TheLibrarysVitalProductDataPages) {
  struct Case {
    const char* profile;
    int id;
    Bytes cdb;
    int length;
    std::string reply;  // hex, or the sense of the refusal
  };
  const Case cases[] = {
      {"", 5, MakeBytes({0x12, 1, 0x00, 0, 255, 0}), 255, "08 00 00 02 00 80"},
      {"", 5, MakeBytes({0x12, 1, 0x80, 0, 255, 0}), 255,
       "08 80 00 0A 4B 34 37 31 41 30 30 30 30 31"},  // K471A00001
      {"serial = \\x20S 1\\x00", 5, MakeBytes({0x12, 1, 0x80, 0, 255, 0}), 255,
       "08 80 00 05 20 53 20 31 00"},
      {"", 5, MakeBytes({0x12, 1, 0x80, 0, 6, 0}), 6, "08 80 00 0A 4B 34"},  // allocation
      {"serial = none", 5, MakeBytes({0x12, 1, 0x00, 0, 255, 0}), 255, "08 00 00 01 00"},
      {"serial = none", 5, MakeBytes({0x12, 1, 0x80, 0, 255, 0}), 255, "05/24/00"},
      {"", 5, MakeBytes({0x12, 1, 0x83, 0, 255, 0}), 255, "05/24/00"},
      {"", 5, MakeBytes({0x12, 3, 0x00, 0, 255, 0}), 255, "05/24/00"},  // CmdDt as well
      {"", 5, MakeBytes({0x12, 0, 0x80, 0, 255, 0}), 255, "05/24/00"},  // a page without EVPD
      {"", 3, MakeBytes({0x12, 1, 0x00, 0, 255, 0}), 255, "05/24/00"},
  };
  for (const Case& c : cases) {
    Emulated e(c.profile);
    const Outcome o = e.Raw(c.id, c.cdb, c.length);
    // The pass-through fills the rest of the buffer; the residual tells where the reply ends.
    const auto sent = static_cast<std::size_t>(c.length - e.aspi.Transport().residual);
    EXPECT_EQ(o.sense.empty() ? HexDump(o.data.substr(0, sent)) : o.sense, c.reply)
        << c.profile << " " << HexDump(c.cdb) << " to " << c.id;
  }
}

// The application's own bus scan passes over the disk and the drives and stops at the library.
TEST(Replies, TheScanFindsTheLibraryAtFive) {
  for (const char* profile : {"", "drives = 1"}) {
    Emulated e(Parsed(profile), /*poweredOn=*/false);  // straight from power-on
    int16_t adapter = -1, id = -1;
    Bytes data;
    ASSERT_TRUE(library::FindLibrary(adapter, id, e.aspi, data)) << profile;
    EXPECT_EQ(adapter, 0);
    EXPECT_EQ(id, 5);
  }
  Emulated none("absent = 5");
  int16_t adapter = -1, id = -1;
  Bytes data;
  EXPECT_FALSE(library::FindLibrary(adapter, id, none.aspi, data));
}

TEST(Replies, DrivesAndDiskInquiry) {
  Emulated e;
  for (int id : {3, 4}) {
    Bytes data;
    ASSERT_TRUE(jbInquiry(0, static_cast<int16_t>(id), e.aspi, e.error, data));
    EXPECT_EQ(ByteAt(data, inquiry::kDeviceType) & inquiry::kDeviceTypeMask, 7);
    EXPECT_EQ(DeviceTypeName(ByteAt(data, 0) & 0x1F), "Optical Memory Device (07)");
    EXPECT_EQ(TextAt(data, inquiry::kVendor, 8), "QUORVEN ");
    EXPECT_EQ(TextAt(data, inquiry::kProduct, 16), "QMO-640 OPTICAL ");
    EXPECT_EQ(TextAt(data, inquiry::kRevision, 4), "1.04");
    EXPECT_EQ(Word16At(data, inquiry::kBlockSize), 512);
    EXPECT_EQ(ByteAt(data, inquiry::kBlocksPerTrack), 25);
  }
  // The disk at ID 0 is no library: neither vendor nor product names one.
  Bytes disk;
  ASSERT_TRUE(jbInquiry(0, 0, e.aspi, e.error, disk));
  EXPECT_EQ(ByteAt(disk, 0), 0);
  EXPECT_EQ(TextAt(disk, 8, 8).find("QUORVEN"), std::string::npos);
  EXPECT_EQ(TextAt(disk, 16, 16).find("K471"), std::string::npos);
}

// A drive through a load: no disk, the disk arriving, spinning up, ready. The device's clock
// follows the device time the bus lets pass.
TEST(Drives, ReadinessThroughALoad) {
  Emulated e("time-scale = 1\ntime.A5 = 6\ntime.spinup = 5\ndrive2.disk = 25\n");
  double now = 1000;
  e.bus->SetClock([&now] { return now; });
  e.bus->SetSleeper([&now](double seconds) { now += seconds; });
  const Bytes readCapacity = Cdb({0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0});

  EXPECT_EQ(e.Raw(3, kTur).sense, "02/3A/00");
  EXPECT_EQ(e.Raw(3, readCapacity, 8).sense, "02/3A/00");
  EXPECT_EQ(e.Raw(4, kTur).error, 0);  // loaded at power-on: spun up long since
  // An empty drive still tells who it is.
  Bytes inquiry;
  EXPECT_TRUE(jbInquiry(0, 3, e.aspi, e.error, inquiry));
  EXPECT_EQ(TextAt(inquiry, inquiry::kProduct, 16), "QMO-640 OPTICAL ");

  ASSERT_EQ(e.Library(MoveMediumCdb(8, 1)).error, 0);
  EXPECT_EQ(e.Raw(3, InquiryCdb(), 63).error, 0);  // INQUIRY leaves the attention pending
  EXPECT_EQ(e.Raw(3, kTur).sense, "06/28/00");
  EXPECT_EQ(e.Raw(3, kTur).sense, "02/04/01");
  EXPECT_EQ(e.Raw(3, readCapacity, 8).sense, "02/04/01");
  EXPECT_EQ(e.Raw(3, kRequestSense, 18).data.substr(12, 2), Cdb({0x04, 0x01}));
  now += 5;
  EXPECT_EQ(e.Raw(3, kTur).error, 0);
  const Outcome capacity = e.Raw(3, readCapacity, 8);
  ASSERT_EQ(capacity.error, 0) << capacity.sense;
  EXPECT_EQ(Word32At(capacity.data, 0) + uint64_t{1}, kDefaultDiskBytes / 512);
  EXPECT_EQ(Word32At(capacity.data, 4), 512u);
  // Only the partial medium indicator makes the address count.
  EXPECT_EQ(e.Raw(3, Cdb({0x25, 0, 0, 0, 0, 1, 0, 0, 0, 0}), 8).sense, "05/24/00");

  // Sent home, the drive is empty again and says so; a profile can keep an empty drive ready.
  ASSERT_EQ(e.Library(MoveMediumCdb(1, 8)).error, 0);
  EXPECT_EQ(e.Raw(3, kTur).sense, "02/3A/00");
  Emulated lenient("empty-drive-not-ready = no\n");
  EXPECT_EQ(lenient.Raw(3, kTur).error, 0);
}

// Instant profiles (time-scale 0) spin up at once; a disk's image sets its size.
TEST(Drives, InstantSpinUpAndImageSize) {
  Emulated e;
  ASSERT_EQ(e.Library(MoveMediumCdb(8, 2)).error, 0);
  EXPECT_EQ(e.Raw(4, kTur).sense, "06/28/00");
  EXPECT_EQ(e.Raw(4, kTur).error, 0);

  LibraryState state(TwoDriveProfile());
  EXPECT_EQ(DiskBytes(state, "D05"), kDefaultDiskBytes);
  state.imageBytes = [](const std::string& disk) -> std::optional<uint64_t> {
    if (disk == "D05") return 1 << 20;
    return std::nullopt;
  };
  EXPECT_EQ(DiskBytes(state, "D05"), uint64_t{1} << 20);
  EXPECT_EQ(DiskBytes(state, "D06"), kDefaultDiskBytes);
}

TEST(Replies, StorageElementStatus) {
  Emulated e("unavailable = 30\ndisks = 1-20, 30, 35\n");
  Bytes data;
  ASSERT_TRUE(jbReadElementStatus(0, 5, e.aspi, e.error, data, kElementTypeStorage));
  ASSERT_EQ(data.size(), 255u);
  // Headers: first element 3, 36 elements, 152 bytes of report; a storage page of 4-byte
  // descriptors, 144 bytes.
  EXPECT_EQ(HexDump(data.substr(0, 16)), "00 03 00 24 00 00 00 98 02 00 00 04 00 00 00 90");
  for (int cell = 0; cell < kCellCount; ++cell)
    EXPECT_EQ(ByteAt(data, 16 + 4 * cell + element_status::kAddressLow), cell + 3);
  EXPECT_EQ(ByteAt(data, element_status::StorageFlags(0)), 0x09);   // cleaning cartridge
  EXPECT_EQ(ByteAt(data, element_status::StorageFlags(5)), 0x09);   // disk
  EXPECT_EQ(ByteAt(data, element_status::StorageFlags(25)), 0x08);  // empty
  EXPECT_EQ(ByteAt(data, element_status::StorageFlags(30)), 0x01);  // not available, full
  EXPECT_EQ(ByteAt(data, element_status::StorageFlags(35)), 0x09);  // slot occupied
  EXPECT_EQ(data.substr(160), Bytes(95, '\0'));
  ExpectCellsMatch(e);
}

TEST(Replies, DriveElementStatus) {
  Emulated e("drive1.needs-cleaning = yes\ndrive2.disk = 25\n");
  Bytes data;
  ASSERT_TRUE(jbReadElementStatus(0, 5, e.aspi, e.error, data, kElementTypeDataTransfer));
  EXPECT_EQ(HexDump(data.substr(0, 16)), "00 01 00 02 00 00 00 28 04 00 00 10 00 00 00 20");
  const std::size_t d1 = element_status::DriveDescriptor(1);
  const std::size_t d2 = element_status::DriveDescriptor(2);
  EXPECT_EQ(d2, 32u);
  EXPECT_EQ(ByteAt(data, d1 + element_status::kAddressLow), 1);
  EXPECT_EQ(ByteAt(data, d1 + element_status::kFlags), 0x08);  // accessible, empty
  EXPECT_EQ(ByteAt(data, d1 + element_status::kCleaning), 0xC0);
  EXPECT_EQ(ByteAt(data, d2 + element_status::kAddressLow), 2);
  EXPECT_EQ(ByteAt(data, d2 + element_status::kFlags), 0x09);
  EXPECT_EQ(ByteAt(data, d2 + element_status::kSourceAddressLow), 28);  // cell 25
  EXPECT_EQ(ByteAt(data, d2 + element_status::kCleaning), 0x80);
  EXPECT_EQ(ByteAt(data, d2 + 7), 4);  // the drive's SCSI ID, valid by byte 6
  EXPECT_EQ(e.bus->CartridgeAt(2), "D25");

  // A disk of unknown origin: full, with no valid source; once moved it has one.
  Emulated unknown("drive1.disk = unknown\n");
  ASSERT_TRUE(
      jbReadElementStatus(0, 5, unknown.aspi, unknown.error, data, kElementTypeDataTransfer));
  EXPECT_EQ(HexDump(data.substr(d1, 16)), "00 01 09 00 00 00 20 03 00 00 00 00 00 00 80 00");
  EXPECT_EQ(unknown.bus->CartridgeAt(1), "U1");
  ASSERT_TRUE(jbMoveMedium(0, 5, unknown.aspi, unknown.error, 1, 30));
  ASSERT_TRUE(jbMoveMedium(0, 5, unknown.aspi, unknown.error, 30, 2));
  ASSERT_TRUE(
      jbReadElementStatus(0, 5, unknown.aspi, unknown.error, data, kElementTypeDataTransfer));
  EXPECT_EQ(HexDump(data.substr(d2 + 9, 3)), "80 00 1E");

  Emulated one("drives = 1");
  ASSERT_TRUE(jbReadElementStatus(0, 5, one.aspi, one.error, data, kElementTypeDataTransfer));
  EXPECT_EQ(HexDump(data.substr(0, 16)), "00 01 00 01 00 00 00 18 04 00 00 10 00 00 00 10");
  EXPECT_EQ(data.substr(32), Bytes(255 - 32, '\0'));
}

TEST(Replies, AccessorAndAllElements) {
  Emulated e;
  Bytes data;
  ASSERT_TRUE(jbReadElementStatus(0, 5, e.aspi, e.error, data, kElementTypeTransport));
  // A 12-byte accessor descriptor, its flags where the dialog reads them.
  EXPECT_EQ(HexDump(data.substr(0, 28)),
            "00 00 00 01 00 00 00 14 01 00 00 0C 00 00 00 0C "
            "00 00 00 00 00 00 00 00 00 00 00 00");
  EXPECT_EQ(data.substr(28), Bytes(255 - 28, '\0'));
  // Type 0: every element, one page per type in address order, counts in the headers.
  const Outcome all = e.Library(MakeBytes({0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 255, 0, 0}), 255);
  ASSERT_EQ(all.error, 0);
  EXPECT_EQ(HexDump(all.data.substr(0, 8)), "00 00 00 27 00 00 00 D4");
  EXPECT_EQ(ByteAt(all.data, 8), 1);
  EXPECT_EQ(ByteAt(all.data, 28), 4);           // data transfer page after 8 + 12
  EXPECT_EQ(ByteAt(all.data, 28 + 8 + 32), 2);  // then storage
  // A count of elements limits the report.
  const Outcome two = e.Library(MakeBytes({0xB8, 2, 0, 5, 0, 2, 0, 0, 0, 255, 0, 0}), 255);
  EXPECT_EQ(HexDump(two.data.substr(0, 24)),
            "00 05 00 02 00 00 00 10 02 00 00 04 00 00 00 08 00 05 09 00 00 06 09 00");
}

// A short allocation length: whole headers and descriptors only, the headers' counts unchanged.
TEST(Replies, ShortAllocationSendsWholeHeadersAndDescriptors) {
  struct Cut {
    int type;
    int allocation;
    std::size_t sent;
  };
  // Drives: 8 + 8 + 16 + 16. Everything: 8 + (8 + 12) + (8 + 2 * 16) + (8 + 36 * 4) = 220.
  const Cut cuts[] = {{4, 7, 0},     {4, 8, 8},    {4, 15, 8},  {4, 22, 16}, {4, 32, 32},
                      {4, 47, 32},   {4, 48, 48},  {0, 27, 16}, {0, 28, 28}, {0, 35, 28},
                      {0, 36, 36},   {0, 67, 52},  {0, 68, 68}, {0, 77, 76}, {0, 219, 216},
                      {0, 220, 220}, {2, 255, 160}};
  Emulated e;
  for (const Cut& c : cuts) {
    const auto type = static_cast<char>(c.type);
    const Bytes cdb = MakeBytes({0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    Bytes full = cdb, cut = cdb;
    full[1] = cut[1] = type;
    full[9] = '\xFF';
    cut[9] = static_cast<char>(c.allocation);
    const Outcome whole = e.Library(full, 255);
    const Outcome part = e.Library(cut, 255);
    ASSERT_EQ(part.error, 0) << c.allocation;
    EXPECT_EQ(part.data.substr(0, c.sent), whole.data.substr(0, c.sent))
        << c.type << " " << c.allocation;
    EXPECT_EQ(part.data.substr(c.sent), Bytes(255 - c.sent, '\0')) << c.type << " " << c.allocation;
  }
}

// --- injected faults

TEST(Faults, ByOpcodeTargetAndOccurrence) {
  Emulated e(
      "fault = A5 occurrence 2 check 04/15/01\n"
      "fault = 00 target 4 timeout\n"
      "fault = 12 target 5 occurrence 1 error 42\n"
      "fault = 1A check 70 00 06\n");
  // MOVE MEDIUM: the second one fails and moves nothing; the first and third move.
  EXPECT_TRUE(jbMoveMedium(0, 5, e.aspi, e.error, 8, 1));
  EXPECT_FALSE(jbMoveMedium(0, 5, e.aspi, e.error, 9, 2));
  EXPECT_EQ(e.error, "[EC 0x70] : [SK 0x04] : [ASC 0x15] : [ASCQ 0x01]");
  EXPECT_EQ(e.bus->CartridgeAt(2), "");
  EXPECT_EQ(e.bus->CartridgeAt(9), "D06");
  EXPECT_TRUE(jbMoveMedium(0, 5, e.aspi, e.error, 9, 2));
  EXPECT_EQ(e.bus->CartridgeAt(2), "D06");
  // TEST UNIT READY times out at ID 4 only, every time.
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(jbTestUnitReady(0, 4, e.aspi, e.error));
    EXPECT_TRUE(jbTestUnitReady(0, 5, e.aspi, e.error));
  }
  EXPECT_EQ(e.error, "SCSI Timeout - on HA : 0 ID : 4");
  // INQUIRY: the first one to the library answers another error; the drive's is not counted.
  Bytes data;
  EXPECT_TRUE(jbInquiry(0, 3, e.aspi, e.error, data));
  EXPECT_FALSE(jbInquiry(0, 5, e.aspi, e.error, data));
  EXPECT_EQ(e.error, "Unknown SCSI error");
  EXPECT_TRUE(jbInquiry(0, 5, e.aspi, e.error, data));
  // Raw sense bytes come back as given: too short to read, the error text stays.
  e.error = "before";
  EXPECT_FALSE(jbModeSense(0, 5, e.aspi, e.error, data, 0x30));
  EXPECT_EQ(HexDump(e.aspi.SenseBuffer()), "70 00 06");
  EXPECT_EQ(e.error, "before");
}

TEST(Faults, AnAnswerAfterRunningLosesTheReplyOfACommandThatActed) {
  Emulated e(
      "fault = A5 occurrence 1 timeout after\n"
      "fault = A5 occurrence 2 error 1008 after\n"
      "fault = 05 timeout after\n"
      "fault = A5 occurrence 4 timeout\n");
  EXPECT_FALSE(jbMoveMedium(0, 5, e.aspi, e.error, 8, 1));
  EXPECT_EQ(e.error, "SCSI Timeout - HA : 0 ID : 5");
  EXPECT_EQ(e.bus->CartridgeAt(1), "D05");
  EXPECT_FALSE(jbMoveMedium(0, 5, e.aspi, e.error, 1, 8));
  EXPECT_EQ(e.bus->CartridgeAt(8), "D05");
  // A command the device refuses stays refused: its own answer is lost, its effect is none.
  ASSERT_TRUE(jbPreventAllow(0, 5, e.aspi, e.error, 1));
  EXPECT_FALSE(jbTrayEject(0, 5, e.aspi, e.error, 0));
  ASSERT_TRUE(jbPreventAllow(0, 5, e.aspi, e.error, 0));
  EXPECT_EQ(e.bus->tray(), TrayState::In);
  EXPECT_FALSE(jbTrayEject(0, 5, e.aspi, e.error, 0));
  EXPECT_EQ(e.error, "SCSI Timeout - HA : 0 ID : 5");
  EXPECT_EQ(e.bus->tray(), TrayState::WholeOut);
  // Without `after` the device never sees the command.
  EXPECT_FALSE(jbMoveMedium(0, 5, e.aspi, e.error, 9, 2));
  EXPECT_EQ(e.bus->CartridgeAt(2), "");
}

TEST(Faults, OnAnAbsentTargetTheFaultAnswers) {
  Emulated e("fault = 12 target 2 check 05/25/00\n");
  EXPECT_EQ(e.Raw(2, InquiryCdb(), 63).sense, "05/25/00");
  EXPECT_EQ(e.Raw(2, kTur).error, kErrorTimeout);
}

// --- two instances, one device

TEST(SharedBus, InstancesSeeOneDevice) {
  std::string error;
  auto bus = std::make_shared<EmulatedBus>(TwoDriveProfile());
  auto factory = MakeEmulatorFactory(bus);
  auto window = factory();
  auto dialog = factory();
  // The unit attention is the device's: taken through one instance, gone for the other.
  EXPECT_FALSE(jbTestUnitReady(0, 5, *window, error));
  EXPECT_TRUE(jbTestUnitReady(0, 5, *dialog, error));
  ASSERT_TRUE(jbMoveMedium(0, 5, *window, error, 8, 1));
  Bytes data;
  ASSERT_TRUE(jbReadElementStatus(0, 5, *dialog, error, data, kElementTypeDataTransfer));
  EXPECT_EQ(ByteAt(data, element_status::DriveDescriptor(1) + element_status::kFlags) & 1, 1);
  EXPECT_EQ(ByteAt(data, element_status::DriveDescriptor(1) + element_status::kSourceAddressLow),
            8);
  // Sense buffers are each instance's own.
  window->SetHostAdapter(0);
  window->SetSCSIID(5);
  window->SetCDBSize(6);
  window->SetCDB(MakeBytes({0x08, 0, 0, 0, 0, 0}));
  EXPECT_EQ(testing::RunCommand(*window), kErrorCheckCondition);
  EXPECT_EQ(SenseCodeOf(window->SenseBuffer()), "05/20/00");
  EXPECT_EQ(dialog->SenseBuffer(), "");
}

TEST(SharedBus, FactoryFromTheCommandLine) {
  std::string error;
  EXPECT_TRUE(MakeEmulatorFactory("", error));
  auto one = MakeEmulatorFactory("one-drive", error);
  ASSERT_TRUE(one);
  Bytes data;
  auto aspi = one();
  ASSERT_TRUE(jbInquiry(0, 5, *aspi, error, data));
  EXPECT_EQ(TextAt(data, 16, 7), "K471-B1");
  EXPECT_FALSE(MakeEmulatorFactory("/nonexistent.profile", error));
  EXPECT_EQ(aspi->HostAdapterName(), "Vintrel emulated adapter");
  EXPECT_EQ(aspi->MaxTransferLength(), 65536);
}

}  // namespace
}  // namespace vintrel::emulator
