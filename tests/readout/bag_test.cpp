// The bag: what a new one holds, what it lists as disks finish, what it takes back to go on, and
// every folder it refuses; checked with sha256sum as the next custodian would.
#include "readout/bag.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "readout/sha256.h"
#include "support/temp_dir.h"

namespace vintrel::readout {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The identity every bag here is opened under unless a case says otherwise. It must come back
// unaltered as External-Identifier, comma and colon included.
constexpr const char* kLibrary = "QUORVEN K471-B2, SCSI 0:5";

// A file that cannot be opened gives an empty string and no failure; the refusal cases count on
// that where no bag-info.txt exists.
std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// sha256sum -c over a manifest, in the bag's folder; its exit status.
int Check(const std::string& folder, const char* manifest) {
  // The manifest's paths are relative to the bag, hence the cd. With --strict a malformed line
  // fails the check too, not just a wrong digest. The folder stands in single quotes, so its path
  // must not contain one.
  const std::string command = "cd '" + folder + "' && sha256sum --quiet --strict -c " + manifest;
  return std::system(command.c_str());
}

// Takes a disk from begun to finished without running ddrescue: the image and map are written by
// hand where the bag says, then the record is handed over. Begin has to come first, because an
// ofstream creates no folders. Failures are expectations, so the caller carries on after one.
DiskRecord Finish(Bag& bag, int cell, const std::string& image) {
  std::string error;
  EXPECT_TRUE(bag.Begin(cell, error)) << error;
  std::ofstream(bag.ImagePath(cell), std::ios::binary) << image;
  // One finished block over the whole image, its size in decimal: 4096 bytes give "0x0 4096 +"
  // after the position line.
  std::ofstream(bag.MapPath(cell)) << "0x0 + 1\n0x0 " << image.size() << " +\n";
  DiskRecord r;
  r.cell = cell;
  r.size = image.size();
  r.bytesRead = image.size();
  r.sha256 = Sha256Hex(image);
  r.started = "2027-01-01T10:00:00Z";
  r.ended = "2027-01-01T10:01:00Z";
  EXPECT_TRUE(bag.Write(r, true, error)) << error;
  return r;
}

// Follows one bag through three states: new, one disk finished beside one merely begun, and both
// finished. Both manifests must verify in the last two, so a bag left half done can still be
// checked.
TEST(Bag, ListsFinishedDisksOnlyAndIsValidOnceComplete) {
  testing::TempDir dir;
  const std::string folder = dir / "bag";
  std::string error;
  auto bag = Bag::Open(folder, kLibrary, error);
  ASSERT_TRUE(bag) << error;
  EXPECT_EQ(Read(folder + "/bagit.txt"),
            "BagIt-Version: 1.0\nTag-File-Character-Encoding: UTF-8\n");
  EXPECT_THAT(Read(folder + "/bag-info.txt"), HasSubstr("Bag-Status: incomplete\n"));

  Finish(*bag, 5, std::string(4096, 'x'));
  // A disk begun and not finished: its files are payload the manifest does not list yet.
  ASSERT_TRUE(bag->Begin(7, error));
  // Seven bytes of image with no map and no record, as an interrupted read might leave.
  std::ofstream(bag->ImagePath(7)) << "partial";
  EXPECT_TRUE(bag->Finished(5));
  EXPECT_FALSE(bag->Finished(7));
  // Disk 7 alone holds this back. Cells that were never begun do not count, since finishing 5 and
  // 7 is enough further down.
  EXPECT_FALSE(bag->AllFinished());
  const std::string manifest = Read(folder + "/manifest-sha256.txt");
  EXPECT_THAT(manifest, HasSubstr("  data/0005/image.img\n"));
  EXPECT_THAT(manifest, HasSubstr("  data/0005/image.map\n"));
  EXPECT_THAT(manifest, HasSubstr("  data/0005/disk.json\n"));
  EXPECT_THAT(manifest, Not(HasSubstr("0007")));
  EXPECT_THAT(Read(folder + "/bag-info.txt"), HasSubstr("Bag-Status: incomplete\n"));
  // sha256sum looks only at listed files, so the partial image of disk 7 does not disturb it.
  EXPECT_EQ(Check(folder, "manifest-sha256.txt"), 0);
  EXPECT_EQ(Check(folder, "tagmanifest-sha256.txt"), 0);

  // Begins disk 7 a second time, which must be allowed; the full image then replaces the partial
  // one, as opening the stream truncates it.
  Finish(*bag, 7, std::string(1000, 'y'));
  ASSERT_TRUE(bag->AllFinished());
  ASSERT_TRUE(bag->WriteTags(true, error)) << error;
  const std::string info = Read(folder + "/bag-info.txt");
  EXPECT_THAT(info, Not(HasSubstr("Bag-Status")));
  EXPECT_THAT(info, HasSubstr("External-Identifier: QUORVEN K471-B2, SCSI 0:5\n"));
  // Payload-Oxum: the bytes and the number of every payload file.
  uint64_t octets = 0, files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder + "/data"))
    if (entry.is_regular_file()) {
      octets += entry.file_size();
      ++files;
    }
  EXPECT_THAT(info, HasSubstr("Payload-Oxum: " + std::to_string(octets) + "." +
                              std::to_string(files) + "\n"));
  // An image, a map and a record for each of the two disks. The octets therefore exceed the 4096 +
  // 1000 bytes of the images alone.
  EXPECT_EQ(files, 6u);
  EXPECT_EQ(Check(folder, "manifest-sha256.txt"), 0);
  EXPECT_EQ(Check(folder, "tagmanifest-sha256.txt"), 0);
}

// The first Bag is destroyed at the end of the inner block, so whatever the second one knows it
// has read back from the folder.
TEST(Bag, OpensItsOwnBagAgainWithWhatWasFinished) {
  testing::TempDir dir;
  const std::string folder = dir / "bag";
  std::string error;
  const std::string image(2048, 'z');
  {
    auto bag = Bag::Open(folder, kLibrary, error);
    ASSERT_TRUE(bag) << error;
    DiskRecord r = Finish(*bag, 12, image);
    ASSERT_TRUE(bag->Begin(13, error));
    // Leaves image.map.bak among the files of disk 13. Open must accept this name, though it
    // refuses other strangers in a disk's folder.
    std::ofstream(bag->MapPath(13) + ".bak") << "ddrescue's copy";
  }
  auto bag = Bag::Open(folder, kLibrary, error);
  ASSERT_TRUE(bag) << error;
  EXPECT_TRUE(bag->Finished(12));
  EXPECT_EQ(bag->ImageDigest(12), Sha256Hex(image));
  EXPECT_TRUE(bag->Begun(13));
  EXPECT_FALSE(bag->Finished(13));
  const auto record = bag->Record(12);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->size, image.size());
  EXPECT_EQ(record->sha256, Sha256Hex(image));
}

// Each case prepares a folder, then opens it as kLibrary. The open must fail, name the reason and
// leave bag-info.txt as it was.
TEST(Bag, RefusesAFolderThatHoldsAnythingElse) {
  struct Case {
    const char* name;
    // Receives a path that does not exist yet, so a case may create a folder, a whole bag or a
    // plain file there.
    std::function<void(const std::string& folder)> make;
    std::string says;
  };
  // Makes a proper bag and lets go of it, so the case only has to spoil one thing. It returns
  // nothing because ASSERT_TRUE needs a void function.
  auto bagOf = [](const std::string& folder, const char* library) {
    std::string error;
    auto bag = Bag::Open(folder, library, error);
    ASSERT_TRUE(bag) << error;
  };
  const std::vector<Case> cases = {
      {"files of someone else",
       [](const std::string& f) {
         std::filesystem::create_directory(f);
         std::ofstream(f + "/thesis.odt") << "x";
       },
       "holds something other than a read-out of this library: choose an empty folder"},
      {"another library's read-out",
       [&](const std::string& f) { bagOf(f, "QUORVEN K471-B1, SCSI 1:5"); },
       "holds the read-out of another library (QUORVEN K471-B1, SCSI 1:5)"},
      {"a file beside the bag",
       [&](const std::string& f) {
         bagOf(f, kLibrary);
         std::ofstream(f + "/notes.txt") << "x";
       },
       "(notes.txt)"},
      {"a file among a disk's",
       [&](const std::string& f) {
         bagOf(f, kLibrary);
         std::filesystem::create_directory(f + "/data/0005");
         std::ofstream(f + "/data/0005/image.iso") << "x";
       },
       "(data/0005/image.iso)"},
      {"a folder that names no disk cell",
       [&](const std::string& f) {
         bagOf(f, kLibrary);
         // Disk cells run from 1 to 34, so 0035 is well formed but just out of range.
         std::filesystem::create_directory(f + "/data/0035");
       },
       "(data/0035)"},
      {"a link in place of an image",
       [&](const std::string& f) {
         bagOf(f, kLibrary);
         std::filesystem::create_directory(f + "/data/0005");
         // The name is one the bag uses itself, so only its being a link can get it refused.
         // Followed, it would lead reads and writes outside the bag.
         std::filesystem::create_symlink("/etc/passwd", f + "/data/0005/image.img");
       },
       "(data/0005/image.img)"},
      {"a file, not a folder", [](const std::string& f) { std::ofstream(f) << "x"; },
       "is not a folder"},
  };
  for (const Case& c : cases) {
    testing::TempDir dir;
    const std::string folder = dir / "bag";
    c.make(folder);
    // Empty where the case made no bag, so the comparison afterwards also catches a bag-info.txt
    // newly written into someone else's folder.
    const auto before = Read(folder + "/bag-info.txt");
    std::string error;
    EXPECT_FALSE(Bag::Open(folder, kLibrary, error)) << c.name;
    EXPECT_THAT(error, HasSubstr(c.says)) << c.name;
    EXPECT_EQ(Read(folder + "/bag-info.txt"), before) << c.name << ": written all the same";
  }
}

TEST(Bag, DiskRecordRoundTrip) {
  DiskRecord r;
  r.cell = 5;
  // The quotes have to be escaped in the JSON and come back as plain quotes.
  r.label = "ARCHIVE \"05\"";
  r.uuid = "1234-ABCD";
  r.fileSystem = "vfat";
  // 5 GiB, or 5368709120 bytes, more than 32 bits can hold; a size cut short on the way would show
  // here.
  r.size = 5ull << 30;
  r.bytesRead = r.size - 4096;
  r.bytesNotRead = 4096;
  // Starts at 4294967296, the first offset beyond 32 bits. Its 4096 bytes agree with bytesNotRead
  // and with the gap between size and bytesRead.
  r.notRead = {{1ull << 32, 4096, '-'}};
  r.started = "2027-01-01T10:00:00Z";
  r.ended = "2027-01-01T11:00:00Z";
  r.ddrescueVersion = "1.27";
  r.sha256 = std::string(64, 'a');
  std::string error;
  const auto back = ParseDiskJson(DiskJson(r), error);
  ASSERT_TRUE(back) << error;
  EXPECT_EQ(back->label, r.label);
  EXPECT_EQ(back->size, r.size);
  EXPECT_EQ(back->notRead, r.notRead);
  EXPECT_EQ(back->bytesNotRead, 4096u);
  EXPECT_EQ(back->sha256, r.sha256);
}

}  // namespace
}  // namespace vintrel::readout
