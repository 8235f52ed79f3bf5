// The profile format: what a good file sets, and the exact message for each kind of bad line.
#include "emulator/profile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "emulated.h"
#include "scsi/sense.h"
#include "support/temp_dir.h"

namespace vintrel::emulator {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Gives names and paths to LoadProfile and text to ParseProfile, then compares the Profile or the
// error string that comes back with what is expected. ParseProfile takes the label that stands
// before the line number in its messages, so malformed text needs no file on disk. Both calls
// return a value that tests false on failure and put the reason in the error argument, so success
// is asserted before a field is read. Settings that a text leaves out keep their defaults, which
// is why an input can be a single line and still clash with something it does not mention.
TEST(Profile, BuiltInNames) {
  std::string error;
  // The empty name stands for the same library as "two-drive", so both must give the same values.
  for (const char* name : {"", "two-drive"}) {
    auto p = LoadProfile(name, error);
    ASSERT_TRUE(p) << name;
    EXPECT_EQ(p->driveCount, 2);
    EXPECT_EQ(p->diskCells, Profile::MakeRange(1, 20));
    // The cell is optional, and 0 is a real cell number: this passes only if a cleaning cartridge
    // is present and lies in cell 0. A library without one has no value here.
    EXPECT_EQ(p->cleaningCartridgeCell, 0);
    EXPECT_TRUE(p->unavailableCells.empty());
    EXPECT_TRUE(p->faults.empty());
  }
  auto one = LoadProfile("one-drive", error);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->driveCount, 1);
  EXPECT_EQ(one->diskCells, Profile::MakeRange(1, 20));
}

#ifndef _WIN32  // FIFOs, symbolic links, device files and modes: POSIX only
// Only a regular file of at most 1 MiB is read; nothing else is opened, so that a device or a
// FIFO can neither feed the parser for ever nor hold the program up.
TEST(Profile, FileKinds) {
  const vintrel::testing::TempDir dir;
  const std::string good = dir.Write("good.profile", "drives = 1\n");
  // Exactly the limit: "drives = 1" and its newline are 11 bytes, the comment line is
  // kMaxProfileBytes - 12 of '#', and the last newline makes up the total. A change to the first
  // line must change the 12 too.
  const std::string limit =
      dir.Write("limit.profile", "drives = 1\n" + std::string(kMaxProfileBytes - 12, '#') + "\n");
  // One byte over the limit, and nothing but blank lines, which the parser accepts; only the size
  // can be the reason for refusing it.
  const std::string over = dir.Write("over.profile", std::string(kMaxProfileBytes + 1, '\n'));
  const std::string fifo = dir / "fifo";
  // Nothing ever writes to this FIFO, so a loader that opened it in the ordinary blocking way
  // would hang the test instead of failing it.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // One link is accepted and the other refused: what counts is the file a link leads to, not that
  // the path is a link.
  const std::string toGood = dir / "to-good", toFifo = dir / "to-fifo";
  std::filesystem::create_symlink(good, toGood);
  std::filesystem::create_symlink(fifo, toFifo);
  const std::string unreadable = dir.Write("unreadable.profile", "drives = 1\n");
  chmod(unreadable.c_str(), 0);
  // Mode 0 does not stop the superuser, so the outcome expected of the last case is decided at run
  // time. Without this the test would fail when run as root.
  const bool canReadAnything = access(unreadable.c_str(), R_OK) == 0;  // the superuser

  const struct {
    std::string path;
    std::string error;  // empty: a one-drive profile is read
  } cases[] = {
      {good, ""},
      {limit, ""},
      {toGood, ""},
      {over, over + ": larger than 1 MiB"},
      {fifo, fifo + ": not a regular file"},
      {toFifo, toFifo + ": not a regular file"},
      {"/dev/zero", "/dev/zero: not a regular file"},
      {dir.path().string(), dir.path().string() + ": not a regular file"},
      {dir / "missing", dir / "missing" + ": cannot read the profile (No such file or directory)"},
      {unreadable,
       canReadAnything ? "" : unreadable + ": cannot read the profile (Permission denied)"},
  };
  // Each case starts with an empty error string, so a message left by the case before cannot pass
  // for this one's.
  for (const auto& c : cases) {
    std::string error;
    const auto profile = LoadProfile(c.path, error);
    if (c.error.empty()) {
      ASSERT_TRUE(profile) << c.path << ": " << error;
      // The files say one drive while the default is two, so this shows that the file's contents
      // were really used.
      EXPECT_EQ(profile->driveCount, 1) << c.path;
    } else {
      EXPECT_FALSE(profile) << c.path;
      EXPECT_EQ(error, c.error);
    }
  }
}
#endif

// A message quotes at most 80 characters of the text at fault, never cutting a character.
TEST(Profile, LongTextIsQuotedInPart) {
  const std::string k80(80, 'k');
  const std::string nine(200, '9');
  // The text is 83 bytes, and the first accented letter takes bytes 80 and 81. A cut at 80 would
  // split it, so the quote goes back to the 79 letters before it.
  const std::string accents = std::string(79, 'a') + "\xC3\xA9\xC3\xA9";  // 79 + two 2-byte
  // The limit counts bytes of the quoted text: 81 k's are cut and get dots, 80 are quoted whole.
  // Two hundred nines are too large to be a number at all, while a long row of zeros ending in 3
  // is still the number 3 and fails only on its range; its message quotes the text as written, not
  // the value.
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {k80 + "k = 1", "p:1: unknown key '" + k80 + "...'"},
      {k80 + " = 1", "p:1: unknown key '" + k80 + "'"},
      {"drives = " + nine, "p:1: bad number '" + nine.substr(0, 80) + "...'"},
      {"drives = 0" + std::string(300, '0') + "3",
       "p:1: drive count " + std::string(80, '0') + "... is out of range (1 to 2)"},
      {"operator.insert = " + accents,
       "p:1: expected yes or no, not '" + std::string(79, 'a') + "...'"},
      {"fault = A5 timeout " + nine,
       "p:1: unexpected '" + nine.substr(0, 80) + "...' after the answer"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(ParseProfile(c.text, "p", error));
    EXPECT_EQ(error, c.error);
  }
}

// These values mirror the profile in the repository, so an edit to that file has to be matched
// here. VINTREL_SOURCE_DIR must be defined by the build as a string literal.
TEST(Profile, ExampleFileInTheRepository) {
  std::string error;
  const std::string path = std::string(VINTREL_SOURCE_DIR) + "/profiles/example.profile";
  auto p = LoadProfile(path, error);
  ASSERT_TRUE(p) << error;
  EXPECT_EQ(p->driveCount, 2);
  std::set<int> disks = Profile::MakeRange(1, 18);
  // Adds the two cells 22 and 30, not the range between them. Cell 19 is left out because its disk
  // is in the second drive, and listing it as well would be refused as two cartridges.
  disks.insert({22, 30});
  EXPECT_EQ(p->diskCells, disks);
  EXPECT_EQ(p->unavailableCells, (std::set<int>{33, 34}));
  // Drives are numbered from 1 in the file and from 0 here: drives[0] is what the file calls
  // drive1.
  EXPECT_FALSE(p->drives[0].diskFromCell);
  EXPECT_EQ(p->drives[1].diskFromCell, 19);
  EXPECT_TRUE(p->drives[0].needsCleaning);
  EXPECT_EQ(p->drives[0].headCleaningCount, 4);
  ASSERT_EQ(p->faults.size(), 3u);
  EXPECT_EQ(p->faults[0].opcode, 0xA5);
  EXPECT_EQ(p->faults[0].occurrence, 3);
  EXPECT_EQ(p->faults[0].sense, scsi::FixedSense({0x04, 0x15, 0x01}));
  EXPECT_FALSE(p->faults[0].afterRunning);
  EXPECT_EQ(p->faults[1].answer, FaultAnswer::Timeout);
  EXPECT_TRUE(p->faults[1].afterRunning);
  EXPECT_EQ(p->faults[2].target, 4);
  EXPECT_EQ(p->faults[2].answer, FaultAnswer::Timeout);
}

TEST(Profile, SettingsCommentsAndRepeats) {
  // A repeated `disks` line replaces the earlier one, whereas each `fault` line adds a fault, so
  // four lines give four entries in the order written. The word `after` belongs behind the answer;
  // in front of it, it is an unknown word.
  const Profile p = Parsed(
      "  # a comment line\n"
      "\n"
      "drives = 1   # trailing comment\n"
      "disks = none\n"
      "disks = 2-4, 35\n"  // replaces the line above
      "cleaning-cartridge = none\n"
      "drive1.disk = 7\n"
      "temperature = 5\n"
      "tray-eject-capacity = 24\n"
      "empty-drive-not-ready = yes\n"
      "operator.take-exported = no\n"
      "operator.insert = no\n"
      "absent = 0, 3-4\n"
      "fault = 0x05 target 5 occurrence 2 error 77\n"
      "fault = 00 check 70 00 06\n"
      "fault = A5 error 9 after\n"
      "fault = A5 check 04/15/01 after\n");
  EXPECT_EQ(p.driveCount, 1);
  EXPECT_EQ(p.diskCells, (std::set<int>{2, 3, 4, 35}));
  // `none` clears the value, which differs from the default of cell 0.
  EXPECT_FALSE(p.cleaningCartridgeCell);
  // Cell 7 is not in the `disks` list, so the disk in the drive may call it home without a clash.
  EXPECT_EQ(p.drives[0].diskFromCell, 7);
  EXPECT_EQ(p.temperatureCode, 5);
  EXPECT_EQ(p.trayEjectCapacity, 24);
  EXPECT_TRUE(p.emptyDriveNotReady);
  EXPECT_FALSE(p.operatorTakesExported);
  EXPECT_FALSE(p.operatorInserts);
  EXPECT_EQ(p.absentTargets, (std::set<int>{0, 3, 4}));
  ASSERT_EQ(p.faults.size(), 4u);
  // Operation codes are hexadecimal with or without the 0x prefix. The numbers after `target`,
  // `occurrence` and `error` are decimal, so `error 77` gives 77.
  EXPECT_EQ(p.faults[0].opcode, 0x05);
  EXPECT_EQ(p.faults[0].target, 5);
  EXPECT_EQ(p.faults[0].occurrence, 2);
  EXPECT_EQ(p.faults[0].answer, FaultAnswer::Error);
  EXPECT_EQ(p.faults[0].errorNumber, 77);
  EXPECT_EQ(p.faults[1].answer, FaultAnswer::CheckCondition);
  // Bytes separated by spaces are kept just as given, each read as hexadecimal. The form with
  // slashes, as in the last fault, is a key, ASC and ASCQ from which FixedSense's full sense data
  // is made.
  EXPECT_EQ(p.faults[1].sense, MakeBytes({0x70, 0x00, 0x06}));
  // Left out, these have no value rather than 0, since 0 is a valid target ID.
  EXPECT_FALSE(p.faults[1].target);
  EXPECT_FALSE(p.faults[1].occurrence);
  EXPECT_FALSE(p.faults[1].afterRunning);
  EXPECT_EQ(p.faults[2].errorNumber, 9);
  EXPECT_TRUE(p.faults[2].afterRunning);
  EXPECT_EQ(p.faults[3].sense, scsi::FixedSense({0x04, 0x15, 0x01}));
  EXPECT_TRUE(p.faults[3].afterRunning);
}

// What editors and odd devices bring: a byte-order mark skipped, a NUL named, the INQUIRY texts
// with any byte written as an escape.
TEST(Profile, ByteOrderMarkNulAndDeviceText) {
  std::string error;
  // The literal is split after the mark because a hexadecimal escape takes in every hex digit that
  // follows: joined up, the d of "drives" would become part of \xBF.
  const auto marked = ParseProfile(
      "\xEF\xBB\xBF"
      "drives = 1\n",
      "lab.profile", error);
  ASSERT_TRUE(marked) << error;
  EXPECT_EQ(marked->driveCount, 1);
  EXPECT_FALSE(ParseProfile(std::string("# lab\n\ndrives = 2\0junk\n", 22), "lab.profile", error));
  EXPECT_EQ(error, "lab.profile:3: a NUL byte");

  // The doubled backslashes are C++ quoting; the profile itself holds \x00 and the like. The size
  // limits apply to the decoded bytes: the vendor is 11 characters of text but exactly the 8 bytes
  // allowed, and the product decodes to 13 of its 16.
  const Profile p = Parsed("vendor = QUORVEN\\x00\nproduct = K471-B2\\x1b]0;\\\\\\x07\n");
  EXPECT_EQ(p.vendor, std::string("QUORVEN\0", 8));
  EXPECT_EQ(p.product, "K471-B2\x1b]0;\\\x07");
  // An escape needs two hex digits, so \x1 is refused. The last two texts are 9 and 20 bytes, over
  // the limits of 8 and 16.
  for (const auto& [text, why] : std::vector<std::pair<std::string, std::string>>{
           {"product = K471\\q", "lab.profile:1: bad escape in the product: '\\q' (\\xNN or \\\\)"},
           {"product = K471\\x1",
            "lab.profile:1: bad escape in the product: '\\x1' (\\xNN or \\\\)"},
           {"vendor = QUORVEN-X", "lab.profile:1: the vendor is at most 8 bytes"},
           {"product = K471-B2-and-more-yet", "lab.profile:1: the product is at most 16 bytes"},
       }) {
    EXPECT_FALSE(ParseProfile(text, "lab.profile", error)) << text;
    EXPECT_EQ(error, why);
  }
}

// An unknown origin and a home cell exclude each other, so whichever line comes last must clear
// what the other one set. Both orders are tried.
TEST(Profile, ADriveHoldsADiskOfUnknownOriginAndALaterLineReplacesIt) {
  const Profile p = Parsed("drive1.disk = unknown\ndrive2.disk = 25\ndrive2.disk = unknown\n");
  EXPECT_TRUE(p.drives[0].diskOfUnknownOrigin);
  EXPECT_FALSE(p.drives[0].diskFromCell);
  EXPECT_TRUE(p.drives[1].diskOfUnknownOrigin);
  EXPECT_FALSE(p.drives[1].diskFromCell);
  const Profile q = Parsed("drive1.disk = unknown\ndrive1.disk = 4\ndisks = 1-3\n");
  EXPECT_FALSE(q.drives[0].diskOfUnknownOrigin);
  EXPECT_EQ(q.drives[0].diskFromCell, 4);
}

// The disk in a drive left its cell: with the default disks that cell is empty; only a `disks`
// line of the profile's own that names it holds two cartridges (BadProfile).
TEST(Profile, ADrivesDiskLeavesTheDefaultCellsEmpty) {
  const Profile p = Parsed("drive2.disk = 19\n");
  EXPECT_EQ(p.drives[1].diskFromCell, 19);
  // The cells on either side are checked too, so that removing more than the drive's own cell
  // would show.
  EXPECT_EQ(p.diskCells.count(19), 0u);
  EXPECT_EQ(p.diskCells.count(18), 1u);
  EXPECT_EQ(p.diskCells.count(20), 1u);
}

// A drive with no such line and one set back with `none` look the same: an empty path.
TEST(Profile, ADrivesBlockDeviceIsAPathOrNone) {
  const Profile p = Parsed(
      "drive1.block-device = /dev/sdc\ndrive2.block-device = /dev/sdd\n"
      "drive2.block-device = none\n");
  EXPECT_EQ(p.drives[0].blockDevice, "/dev/sdc");
  EXPECT_EQ(p.drives[1].blockDevice, "");
  EXPECT_EQ(Parsed("").drives[0].blockDevice, "");
}

// Both pointers refer to string literals, which outlive the tests; text built at run time would
// need a std::string here.
struct BadCase {
  const char* text;
  // The complete message, compared for equality, so any change of wording in the parser has to be
  // made here too.
  const char* error;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in BadCase's namespace.
// Without it a failing case would be shown as the raw bytes of two pointers instead of the profile
// text.
void PrintTo(const BadCase& c, std::ostream* os) {
  *os << c.text;
}

class BadProfile : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadProfile, NamesFileLineAndFault) {
  std::string error;
  EXPECT_FALSE(ParseProfile(GetParam().text, "lab.profile", error));
  EXPECT_EQ(error, GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, BadProfile,
    ::testing::Values(
        // no setting
        BadCase{"drives 2", "lab.profile:1: not a setting: 'drives 2' (expected KEY = VALUE)"},
        BadCase{"# ok\n= 3", "lab.profile:2: not a setting: '= 3' (expected KEY = VALUE)"},
        BadCase{"disks =", "lab.profile:1: no value for 'disks'"},
        // unknown key
        BadCase{"drives = 2\ncolour = blue", "lab.profile:2: unknown key 'colour'"},
        BadCase{"drive1.colour = blue", "lab.profile:1: unknown key 'drive1.colour'"},
        BadCase{"drive.disk = 3", "lab.profile:1: unknown key 'drive.disk'"},
        // bad number or word
        BadCase{"drives = two", "lab.profile:1: bad number 'two'"},
        BadCase{"disks = 1-2x", "lab.profile:1: bad number '2x'"},
        BadCase{"disks = 9-3", "lab.profile:1: bad range '9-3'"},
        BadCase{"drive2.cleaning-count = 256",
                "lab.profile:1: cleaning count 256 is out of range (0 to 255)"},
        BadCase{"operator.insert = maybe", "lab.profile:1: expected yes or no, not 'maybe'"},
        BadCase{"fault = XY timeout", "lab.profile:1: bad operation code 'XY'"},
        BadCase{"fault = A5 occurrence x timeout", "lab.profile:1: bad number 'x'"},
        BadCase{"fault = A5 target 5",
                "lab.profile:1: missing answer: timeout, check, error, reset or medium-changed"},
        BadCase{"fault = A5 timeout now", "lab.profile:1: unexpected 'now' after the answer"},
        BadCase{"fault = A5 soon", "lab.profile:1: unknown fault word 'soon'"},
        BadCase{"fault = A5 after",
                "lab.profile:1: missing answer: timeout, check, error, reset or medium-changed"},
        BadCase{"fault = A5 after timeout", "lab.profile:1: unknown fault word 'after'"},
        BadCase{"drive1.disk = elsewhere", "lab.profile:1: bad number 'elsewhere'"},
        BadCase{"drive1.block-device = sdc",
                "lab.profile:1: expected an absolute device path or none, not 'sdc'"},
        BadCase{"drive1.block-device = /dev/sd\tc",
                "lab.profile:1: expected an absolute device path or none, not '/dev/sd\\x09c'"},
        BadCase{"drives = 1\ndrive2.block-device = /dev/sdd",
                "lab.profile:2: drive 2 does not exist in a one-drive library"},
        // element out of range
        BadCase{"drives = 3", "lab.profile:1: drive count 3 is out of range (1 to 2)"},
        BadCase{"disks = 1-36", "lab.profile:1: cell 36 is out of range (0 to 35)"},
        BadCase{"drive1.disk = 0", "lab.profile:1: cell 0 is out of range (1 to 35)"},
        BadCase{"drive3.needs-cleaning = yes", "lab.profile:1: drive 3 is out of range (1 to 2)"},
        BadCase{"absent = 9", "lab.profile:1: ID 9 is out of range (0 to 7)"},
        BadCase{"absent = 7", "lab.profile:1: ID 7 is the adapter's own ID"},
        BadCase{"fault = 12 target 8 timeout", "lab.profile:1: ID 8 is out of range (0 to 7)"},
        BadCase{"drives = 1\n\ndrive2.needs-cleaning = yes",
                "lab.profile:3: drive 2 does not exist in a one-drive library"},
        BadCase{"drive2.disk = 25\ndrives = 1",
                "lab.profile:2: drive 2 does not exist in a one-drive library"},
        // two cartridges in one element
        BadCase{"disks = 1-5, 4", "lab.profile:1: cell 4 holds two cartridges"},
        BadCase{"disks = 0-3",
                "lab.profile:1: cell 0 holds two cartridges (a disk and the cleaning cartridge)"},
        BadCase{"# c\ncleaning-cartridge = 7\n\ndisks = 5-9\ntemperature = 1",
                "lab.profile:4: cell 7 holds two cartridges (a disk and the cleaning cartridge)"},
        BadCase{"disks = 1-5\ndrive1.disk = 4",
                "lab.profile:2: cell 4 holds two cartridges (its disk is in drive 1)"},
        BadCase{"drive1.disk = 25\ndrive2.disk = 25",
                "lab.profile:2: the disk of cell 25 cannot be in both drives"},
        // sense bytes that are not hex
        BadCase{"fault = A5 check 05/3B/ZZ", "lab.profile:1: sense bytes are not hex: 'ZZ'"},
        BadCase{"fault = A5 check 70 00 G5", "lab.profile:1: sense bytes are not hex: 'G5'"},
        BadCase{"fault = A5 check 70 100", "lab.profile:1: sense bytes are not hex: '100'"},
        BadCase{"fault = A5 check 05/3B", "lab.profile:1: expected KEY/ASC/ASCQ, not '05/3B'"},
        // codes and bytes out of their range
        BadCase{"fault = -1 timeout", "lab.profile:1: bad operation code '-1'"},
        BadCase{"fault = 0x-1 timeout", "lab.profile:1: bad operation code '0x-1'"},
        BadCase{"fault = 100 timeout", "lab.profile:1: bad operation code '100'"},
        BadCase{"fault = A5 check -1 -2 -3", "lab.profile:1: sense bytes are not hex: '-1'"},
        BadCase{"fault = A5 check 70/-1/0", "lab.profile:1: sense bytes are not hex: '-1'"},
        BadCase{"fault = A5 check 70/00/00",
                "lab.profile:1: sense key 70 is out of range (0 to F)"},
        BadCase{"fault = A5 check 10/3B/0E",
                "lab.profile:1: sense key 10 is out of range (0 to F)"},
        // a cartridge in a drive whose home the cleaning cartridge takes
        BadCase{"disks = 1-4\ncleaning-cartridge = 5\ndrive1.disk = 5",
                "lab.profile:3: cell 5 holds two cartridges (the cleaning cartridge and the disk "
                "in drive 1)"},
        BadCase{"disks = 1-4\ndrive2.disk = 5\n\ncleaning-cartridge = 5",
                "lab.profile:4: cell 5 holds two cartridges (the cleaning cartridge and the disk "
                "in drive 2)"},
        BadCase{"disks = none\ndrive2.disk = 25\ndrive01.disk = 25",
                "lab.profile:3: the disk of cell 25 cannot be in both drives"}));

}  // namespace
}  // namespace vintrel::emulator
