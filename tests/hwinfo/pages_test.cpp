// The lines of each information page, from scripted replies, and what each page sends.
#include "hwinfo/pages.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "scripted_library.h"
#include "scsi/replies.h"

namespace vintrel::hwinfo {
namespace {

using scsi::Bytes;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::Not;
using testing::ScriptedLibrary;
using testing::ScriptedPassThrough;
using testing::ScriptedResult;

// The text the failing sections show for the sense data of BadField: byte 0 is the error code, the
// key is in byte 2, and ASC and ASCQ are in bytes 12 and 13. The two must change together.
constexpr const char* kCheckText = "[EC 0x70] : [SK 0x05] : [ASC 0x24] : [ASCQ 0x00]";

// A CHECK CONDITION with 18 bytes of fixed-format sense data, long enough to hold ASC and ASCQ.
ScriptedResult BadField() {
  return ScriptedResult::Check(
      scsi::MakeBytes({0x70, 0, 0x05, 0, 0, 0, 0, 0x0A, 0, 0, 0, 0, 0x24, 0, 0, 0, 0, 0}));
}

using PageFn = std::function<Lines(scsi::PassThrough&, const LibraryIdentityRecord&)>;

// Accessor, Drive1 and Drive2 give the pages one signature, so that a table row can hold a page as
// a PageFn; the drive number that DrivePage takes is bound here.
Lines Accessor(scsi::PassThrough& a, const LibraryIdentityRecord& id) {
  return AccessorPage(a, id);
}
Lines Drive1(scsi::PassThrough& a, const LibraryIdentityRecord& id) {
  return DrivePage(a, id, 1);
}
Lines Drive2(scsi::PassThrough& a, const LibraryIdentityRecord& id) {
  return DrivePage(a, id, 2);
}

// One library behind one pass-through, built afresh for each run so that faults and logged calls
// do not carry over. The responder keeps the library's address and looks up each reply when a
// command arrives: a test may change bytes or faults after construction, but a Scene must stay
// where it was built.
struct Scene {
  ScriptedLibrary library;
  ScriptedPassThrough aspi;
  Scene() { library.Install(aspi); }
  // The default identity matches the scripted library: adapter 1, changer at ID 5, drives at 3 and
  // 4. A test passes another one to change what the page is told without changing the replies.
  Lines Page(const PageFn& page, const LibraryIdentityRecord& id = testing::TwoDriveIdentity()) {
    return page(aspi, id);
  }
};

// ---- Every line of each page ---------------------------------------------------------------

struct PageCase {
  // Also becomes the suffix of the test's name, so it must be unique in its suite and hold only
  // letters, digits and underscores.
  const char* name;
  PageFn page;
  // The whole page in order: a missing, extra or moved line fails the test.
  std::vector<std::string> lines;
  // Commands other than the probes, as "ID CDB".
  std::vector<std::string> commands;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name on failure instead
// of a dump of the object's bytes.
void PrintTo(const PageCase& c, std::ostream* os) {
  *os << c.name;
}

class EveryLine : public ::testing::TestWithParam<PageCase> {};

// Checks both sides of a page: the text it shows and the commands it sent to get it. A command
// sent twice, to the wrong target or in another order fails even when the lines are right.
TEST_P(EveryLine, FromTheReplies) {
  const PageCase& c = GetParam();
  Scene run;
  EXPECT_THAT(run.Page(c.page), ElementsAreArray(c.lines));

  std::vector<std::string> commands;
  for (const auto& call : run.aspi.calls) {
    // Holds for the probes too, which the list of commands leaves out.
    EXPECT_EQ(call.hostAdapter, testing::kHa);
    if (call.opcode() != scsi::opcode::kTestUnitReady)
      commands.push_back(std::to_string(call.scsiId) + " " + call.cdbHex());
  }
  EXPECT_THAT(commands, ElementsAreArray(c.commands));
}

// In these strings the first number is the target's SCSI ID in decimal, then comes the CDB in hex.
// The allocation length here is 3F, 63 bytes, the size of the scripted INQUIRY replies.
const char* const kLibraryInquiry = "5 12 00 00 00 3F 00";
const char* const kModeSense = "5 1A 00 30 00 FF 00";
// Element type 1 from address 0, with an allocation length of FF, 255 bytes. The scripted report
// gives its own length as 255 - 8 bytes after the header, so one command is enough.
const char* const kTransportStatus = "5 B8 01 00 00 00 00 00 00 00 FF 00 00";
// Element type 4 from address 1. Both drive pages send this same command to the library at ID 5,
// not to the drive, and each picks its own descriptor from the reply.
const char* const kDriveStatus = "5 B8 04 00 01 00 00 00 00 00 FF 00 00";

// The expected values trace back to the ScriptedLibrary constructor. Mode page byte 9 is 3, shown
// as 60 degrees; bytes 10 and 11 are the cleaning counts of drives 1 and 2, 7 and 12. Drive 2's
// type byte 0x27 shows as 07, without its qualifier bits. Cleaning byte 0x80 reads as No and 0xC0
// as Yes. The Cells page takes no arguments and sends nothing, hence the lambda and the empty
// command list.
INSTANTIATE_TEST_SUITE_P(
    Pages, EveryLine,
    ::testing::Values(
        PageCase{
            "Accessor",
            Accessor,
            {"Peripheral device type : Medium Changer Device (08)", "Vendor : QUORVEN ",
             "Product identification : K471-B2         ", "Product revision : 1.04", "SCSI ID : 5",
             "Drive 1 SCSI ID : 3", "Drive 2 SCSI ID : 4",
             "Error detection temperature setting (deg.C) : 60", "Tray eject capacity setting : 24",
             "Element address : 0", "Element status : Good", "Element occupancy : Empty"},
            {kLibraryInquiry, kModeSense, kTransportStatus}},
        PageCase{
            "Drive1",
            Drive1,
            {"Peripheral device type : Optical Memory Device (07)", "Vendor : QUORVEN ",
             "Product identification : MOD-2600        ", "Product revision : 0200",
             "Reported block size : 512", "Reported blocks per track : 17",
             "Head cleaning count : 7", "Element address : 1", "Element status : Good",
             "Element occupancy : Full", "Last element address : 8", "Cleaning required? : No"},
            {"3 12 00 00 00 3F 00", kModeSense, kDriveStatus}},
        PageCase{
            "Drive2",
            Drive2,
            {"Peripheral device type : Optical Memory Device (07)", "Vendor : QUORVEN ",
             "Product identification : MOD-2600        ", "Product revision : 0201",
             "Reported block size : 2048", "Reported blocks per track : 10",
             "Head cleaning count : 12", "Element address : 2", "Element status : Good",
             "Element occupancy : Empty", "Last element address : 0", "Cleaning required? : Yes"},
            {"4 12 00 00 00 3F 00", kModeSense, kDriveStatus}},
        PageCase{
            "Cells", [](auto&, auto&) { return CellsPage(); }, {"No details available yet"}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Drive 2's descriptor lies one page-header descriptor length after drive 1's.
TEST(DrivePage, SecondDriveAtTheDescriptorLengthOfThePageHeader) {
  Scene run;
  scsi::Bytes& drives = run.library.drives;
  // Copied before its old place is overwritten. With a descriptor length of 32, drive 1 stays at
  // 16 and drive 2 moves to 16 + 32 = 48. Bytes 32 to 47 become 0xEE filler, so a reader that
  // steps by a fixed 16 would show address 61166 instead of 2.
  const scsi::Bytes drive2 = drives.substr(32, 16);
  drives.replace(32, 16, testing::Filled(16));
  drives.replace(48, 16, drive2);
  scsi::PutWord16(drives, scsi::element_status::kPageDescriptorLength, 32);
  run.library.Install(run.aspi);
  const Lines lines = run.Page(Drive2);
  // Must stop the test here: on a short page, end() - 5 below could point before the first line.
  ASSERT_GE(lines.size(), 12u);
  EXPECT_EQ(std::vector<std::string>(lines.end() - 5, lines.end()),
            (std::vector<std::string>{"Element address : 2", "Element status : Good",
                                      "Element occupancy : Empty", "Last element address : 0",
                                      "Cleaning required? : Yes"}));
}

// The INQUIRY reply still holds ID 4 for drive 2, so only the identity record can make the line go
// away: 12 lines less one.
TEST(AccessorPage, OneDriveLibraryHasNoDrive2IdLine) {
  Scene run;
  const Lines lines = run.Page(Accessor, testing::OneDriveIdentity());
  EXPECT_EQ(lines.size(), 11u);
  EXPECT_THAT(lines, Contains("Drive 1 SCSI ID : 3"));
  // With position 0, rfind matches only at the start of the line, so this is a test for the
  // prefix, whatever ID follows it.
  for (const auto& line : lines) EXPECT_EQ(line.rfind("Drive 2 SCSI ID : ", 0), std::string::npos);
}

// ---- Failing sections ----------------------------------------------------------------------

TEST(FailingSections, AccessorShowsSixLines) {
  Scene run;
  run.library.faults[{testing::kLibraryId, scsi::opcode::kInquiry}] = ScriptedResult::Timeout();
  run.library.faults[{testing::kLibraryId, scsi::opcode::kModeSense6}] = BadField();
  run.library.faults[{testing::kLibraryId, scsi::opcode::kReadElementStatus}] =
      ScriptedResult::Error(7);
  EXPECT_THAT(run.Page(Accessor),
              ElementsAre("Error getting Inquiry Data", "SCSI Timeout - HA : 1 ID : 5",
                          "Error getting Mode Sense Data", kCheckText,
                          "Error getting Read Element Status", "Unknown SCSI error"));
}

// INQUIRY goes to the drive, while the other two commands go to the library, so the faults are set
// at two targets. The timeout text must name the drive's own ID, 3 or 4.
TEST(FailingSections, DriveShowsSixLines) {
  for (int drive : {1, 2}) {
    SCOPED_TRACE(drive);
    Scene run;
    const int driveId = drive == 1 ? testing::kDrive1Id : testing::kDrive2Id;
    run.library.faults[{driveId, scsi::opcode::kInquiry}] = ScriptedResult::Timeout();
    run.library.faults[{testing::kLibraryId, scsi::opcode::kModeSense6}] = BadField();
    run.library.faults[{testing::kLibraryId, scsi::opcode::kReadElementStatus}] =
        ScriptedResult::Error(7);
    EXPECT_THAT(run.Page(drive == 1 ? PageFn(Drive1) : PageFn(Drive2)),
                ElementsAre("Error getting Inquiry Data",
                            "SCSI Timeout - HA : 1 ID : " + std::to_string(driveId),
                            "Error getting Mode Sense Data", kCheckText,
                            "Error getting Read Element Status", "Unknown SCSI error"));
  }
}

// A timeout of the probe reads "SCSI Timeout - on HA", unlike the "SCSI Timeout - HA" of a command
// that was sent and timed out. The other sections come from the library at ID 5 and stay complete.
TEST(FailingSections, AbsentDriveStillShowsTheLibrarysSections) {
  Scene run;
  // Nothing answers at drive 1's ID: its probes time out and INQUIRY is never sent.
  run.library.faults[{testing::kDrive1Id, scsi::opcode::kTestUnitReady}] =
      ScriptedResult::Timeout();
  EXPECT_THAT(run.Page(Drive1),
              ElementsAre("Error getting Inquiry Data", "SCSI Timeout - on HA : 1 ID : 3",
                          "Head cleaning count : 7", "Element address : 1", "Element status : Good",
                          "Element occupancy : Full", "Last element address : 8",
                          "Cleaning required? : No"));
  // INQUIRY to the drive is the only one this page sends, so its CDB must be missing from the
  // whole log.
  EXPECT_THAT(run.aspi.CommandLog(), Not(Contains("12 00 00 00 3F 00")));
}

TEST(FailingSections, EachShowsOnlyItsOwnCommandsText) {
  // The first probe of INQUIRY reports a unit attention and INQUIRY then succeeds; a later
  // failure whose sense cannot be read must not show that earlier text.
  Scene run;
  run.aspi.Queue(ScriptedResult::Check(
      scsi::MakeBytes({0x70, 0, 0x06, 0, 0, 0, 0, 0x0A, 0, 0, 0, 0, 0x29, 0, 0, 0, 0, 0})));
  // Three bytes of sense data end before ASC and ASCQ in bytes 12 and 13, so there is no text to
  // form.
  run.library.faults[{testing::kLibraryId, scsi::opcode::kModeSense6}] =
      ScriptedResult::Check(scsi::MakeBytes({0x70, 0, 0x05}));
  const Lines lines = run.Page(Accessor);
  ASSERT_EQ(lines.size(), 12u);
  EXPECT_EQ(lines[0], "Peripheral device type : Medium Changer Device (08)");
  EXPECT_EQ(lines[7], "Error getting Mode Sense Data");
  EXPECT_EQ(lines[8], "");
}

// ---- Single bytes --------------------------------------------------------------------------

struct ByteCase {
  const char* name;
  PageFn page;
  // Runs after the Scene is built and before the page is read, on top of the constructor's
  // replies.
  std::function<void(ScriptedLibrary&)> set;
  std::string line;
};

void PrintTo(const ByteCase& c, std::ostream* os) {
  *os << c.name;
}

class ByteValues : public ::testing::TestWithParam<ByteCase> {};

// Looks for one line only, so two cases may set the same byte and check different lines, as the
// Status05 and Occupancy05 pairs do.
TEST_P(ByteValues, ShowAs) {
  const ByteCase& c = GetParam();
  Scene run;
  c.set(run.library);
  EXPECT_THAT(run.Page(c.page), Contains(c.line));
}

// The pointer to member picks the reply to change. The lambda copies its captures because it runs
// long after this call has returned, when the test case does.
std::function<void(ScriptedLibrary&)> Set(Bytes ScriptedLibrary::*reply, std::size_t offset,
                                          uint8_t value) {
  return [=](ScriptedLibrary& l) { scsi::PutByte(l.*reply, offset, value); };
}
// The offset is that of the first of two bytes: a block size at 47 fills 47 and 48, just before
// the blocks per track at 49.
std::function<void(ScriptedLibrary&)> SetWord(Bytes ScriptedLibrary::*reply, std::size_t offset,
                                              uint16_t value) {
  return [=](ScriptedLibrary& l) { scsi::PutWord16(l.*reply, offset, value); };
}

constexpr const char* kTemperature = "Error detection temperature setting (deg.C) : ";

// Drive 1's descriptor starts at 16 and drive 2's at 32, with flags at +2 and the cleaning byte at
// +14, hence 18, 34, 30 and 46. Flags 0x05 set bit 0, full, and bit 2, abnormal. Cleaning byte
// 0x7F is invalid because bit 7 is clear, although bit 6 asks for cleaning. Block size is a signed
// 16-bit number, so 0xFFFF shows as -1, while blocks per track is an unsigned byte. The vendor
// text is given a length because it contains a zero.
INSTANTIATE_TEST_SUITE_P(
    Pages, ByteValues,
    ::testing::Values(
        ByteCase{"Temperature0", Accessor, Set(&ScriptedLibrary::modePage, 9, 0),
                 std::string(kTemperature) + "Not set"},
        ByteCase{"Temperature1", Accessor, Set(&ScriptedLibrary::modePage, 9, 1),
                 std::string(kTemperature) + "50"},
        ByteCase{"Temperature2", Accessor, Set(&ScriptedLibrary::modePage, 9, 2),
                 std::string(kTemperature) + "55"},
        ByteCase{"Temperature4", Accessor, Set(&ScriptedLibrary::modePage, 9, 4),
                 std::string(kTemperature) + "65"},
        ByteCase{"Temperature5", Accessor, Set(&ScriptedLibrary::modePage, 9, 5),
                 std::string(kTemperature) + "Not set"},
        ByteCase{"AccessorStatus05", Accessor, Set(&ScriptedLibrary::transport, 18, 0x05),
                 "Element status : Abnormal condition"},
        ByteCase{"AccessorOccupancy05", Accessor, Set(&ScriptedLibrary::transport, 18, 0x05),
                 "Element occupancy : Full"},
        ByteCase{"Drive2Status05", Drive2, Set(&ScriptedLibrary::drives, 34, 0x05),
                 "Element status : Abnormal condition"},
        ByteCase{"Drive2Occupancy05", Drive2, Set(&ScriptedLibrary::drives, 34, 0x05),
                 "Element occupancy : Full"},
        ByteCase{"Drive1Cleaning7F", Drive1, Set(&ScriptedLibrary::drives, 30, 0x7F),
                 "Cleaning information invalid"},
        ByteCase{"Drive1CleaningC0", Drive1, Set(&ScriptedLibrary::drives, 30, 0xC0),
                 "Cleaning required? : Yes"},
        ByteCase{"Drive2Cleaning80", Drive2, Set(&ScriptedLibrary::drives, 46, 0x80),
                 "Cleaning required? : No"},
        ByteCase{"Drive2Cleaning7F", Drive2, Set(&ScriptedLibrary::drives, 46, 0x7F),
                 "Cleaning information invalid"},
        ByteCase{"LibraryOwnId255", Accessor, Set(&ScriptedLibrary::libraryInquiry, 47, 0xFF),
                 "SCSI ID : 255"},
        ByteCase{"DeviceType31", Accessor, Set(&ScriptedLibrary::libraryInquiry, 0, 0x1F),
                 "Peripheral device type : Unknown Device"},
        ByteCase{"Drive1BlockSize8000", Drive1,
                 SetWord(&ScriptedLibrary::drive1Inquiry, 47, 0x8000),
                 "Reported block size : -32768"},
        ByteCase{"Drive1BlockSizeFFFF", Drive1,
                 SetWord(&ScriptedLibrary::drive1Inquiry, 47, 0xFFFF), "Reported block size : -1"},
        ByteCase{"Drive1BlockSize7FFF", Drive1,
                 SetWord(&ScriptedLibrary::drive1Inquiry, 47, 0x7FFF),
                 "Reported block size : 32767"},
        ByteCase{"Drive2BlockSize8000", Drive2,
                 SetWord(&ScriptedLibrary::drive2Inquiry, 47, 0x8000),
                 "Reported block size : -32768"},
        ByteCase{"Drive2BlocksPerTrack255", Drive2, Set(&ScriptedLibrary::drive2Inquiry, 49, 0xFF),
                 "Reported blocks per track : 255"},
        // A text field shows every byte: a zero written out, a byte above 0x7F as its letter.
        ByteCase{
            "VendorBytes", Accessor,
            [](ScriptedLibrary&
                   l) { testing::PutText(l.libraryInquiry, 8, std::string("QU\xC9R\0EN ", 8)); },
            std::string("Vendor : QU\xC3\x89R\\x00EN ")}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- SCSI Bus page -------------------------------------------------------------------------

TEST(BusPage, FourAlignedLinesOfTheLibrarysAdapter) {
  ScriptedPassThrough aspi;
  // The identity names adapter 1, counted from 0, so the second name must appear, in capitals.
  aspi.adapters = {{8, 7, "first"}, {16, 7, "sg host1 scsi_debug"}};
  aspi.managerDescription = "Linux SCSI generic (sg) driver";
  aspi.maxTransferLength = 65536;
  EXPECT_THAT(
      BusPage(aspi, testing::TwoDriveIdentity(), ","),
      ElementsAre("Number of SCSI cards    : 2", "Host adapter name       : SG HOST1 SCSI_DEBUG",
                  "Windows ASPI Manager    : Linux SCSI generic (sg) driver",
                  "Max. data transfer size : 65,536 bytes"));
  // The page takes its facts from the pass-through itself and sends no SCSI command.
  EXPECT_TRUE(aspi.calls.empty());
}

// GroupThousands turns 0 into an empty text, which leaves two spaces before "bytes".
TEST(BusPage, ZeroTransferShowsNoDigits) {
  ScriptedPassThrough aspi;
  aspi.maxTransferLength = 0;
  EXPECT_EQ(BusPage(aspi, testing::TwoDriveIdentity(), ",").back(),
            "Max. data transfer size :  bytes");
}

TEST(BusPage, AdapterCountIsSixteenBits) {
  ScriptedPassThrough aspi;
  // 65537 is 65536 + 1, so the low 16 bits leave a count of 1.
  aspi.adapters.resize(65537);
  EXPECT_EQ(BusPage(aspi, testing::TwoDriveIdentity(), ",").front(), "Number of SCSI cards    : 1");
}

TEST(GroupThousands, AsThePatternGivesIt) {
  struct Case {
    int64_t value;
    std::string separator;
    std::string text;
  };
  // Zero gives no digits, and a minus sign is not followed by a separator. A separator may be
  // several bytes long and goes in whole. Its literals are split because a hex escape takes every
  // hex digit after it, and would swallow the 048 or 576 that follows.
  const Case cases[] = {
      {0, ",", ""},
      {1, ",", "1"},
      {999, ",", "999"},
      {1000, ",", "1,000"},
      {65536, ",", "65,536"},
      {65536, ".", "65.536"},
      {1048576, "\xE2\x80\xAF",
       "1\xE2\x80\xAF"
       "048\xE2\x80\xAF"
       "576"},
      {2147483647, ",", "2,147,483,647"},
      {-1234, ",", "-1,234"},
      {-2147483648LL, ",", "-2,147,483,648"},
  };
  for (const Case& c : cases) EXPECT_EQ(GroupThousands(c.value, c.separator), c.text) << c.value;
}

}  // namespace
}  // namespace vintrel::hwinfo
