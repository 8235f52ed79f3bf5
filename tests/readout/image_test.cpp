// vintrelctl image as an archivist runs it on the emulated library: the bag checked independently
// (sha256sum over both manifests, Payload-Oxum counted again), every disk home and the tray
// unlocked after every run, a run stopped by Ctrl+C in the middle of a disk and then resumed, and
// the refusals before anything moves.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "common/json.h"
#include "readout/sha256.h"
#include "support/temp_dir.h"

namespace vintrel::readout {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Bytes that differ from disk to disk and from block to block.
std::string DiskBytes(int disk, std::size_t size) {
  std::string data(size, '\0');
  uint32_t x = 2654435761u * static_cast<uint32_t>(disk + 1);
  for (std::size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    data[i] = static_cast<char>(x >> 24);
  }
  return data;
}

struct CtlRun {
  int code = -1;
  std::string out;
  std::string err;
};

class Image : public ::testing::Test {
 protected:
  // An instant library of `drives` drives whose disks in cells 1 to 12 each hold bytes of their
  // own (disks/0005.img for cell 5).
  void Library(int drives, const std::string& extra = "", const std::string& disks = "1-12") {
    std::filesystem::create_directories(dir / "disks");
    for (int cell = 1; cell <= 12; ++cell) {
      char name[32];
      std::snprintf(name, sizeof name, "disks/%04d.img", cell);
      images[cell] = dir.Write(name, DiskBytes(cell, kDiskSize));
    }
    profile = dir.Write("library.profile", "time-scale = 0\ndrives = " + std::to_string(drives) +
                                               "\ndisks = " + disks +
                                               "\nimages = " + (dir / "disks") + "\n" + extra);
  }

  CtlRun Ctl(const std::string& args, const std::string& environment = "") {
    const std::string command = locks + environment + " '" VINTRELCTL "' --simulate='" + profile +
                                "' --state='" + state + "' --trace='" + trace + "' " + args +
                                " </dev/null >'" + dir / "out" + "' 2>'" + dir / "err" + "'";
    const int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Read(dir / "out"), Read(dir / "err")};
  }

  json::Value State() {
    std::string error;
    auto value = json::Parse(Read(state), error);
    EXPECT_TRUE(value) << error;
    return value ? *value : json::Value();
  }

  // Every disk at home, both drives empty, the tray unlocked.
  void ExpectAllHome(const std::vector<int>& cells) {
    const json::Value root = State();
    EXPECT_FALSE(root.Find("locked")->AsBool()) << "the tray stays locked";
    std::map<int64_t, std::string> at;
    for (const json::Value& e : root.Find("elements")->Items())
      at[e.Find("element")->AsInteger()] = e.Find("cartridge")->AsString();
    EXPECT_EQ(at[1], "") << "a disk stays in drive 1";
    EXPECT_EQ(at[2], "") << "a disk stays in drive 2";
    for (int cell : cells) EXPECT_NE(at[cell + 3], "") << "cell " << cell << " is empty";
  }

  // The bag as its next custodian checks it: both manifests, and the payload counted again.
  void ExpectValidBag(const std::string& bag) {
    EXPECT_EQ(std::system(("cd '" + bag +
                           "' && sha256sum --quiet --strict -c manifest-sha256.txt && "
                           "sha256sum --quiet --strict -c tagmanifest-sha256.txt")
                              .c_str()),
              0);
    uint64_t octets = 0, files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(bag + "/data"))
      if (entry.is_regular_file()) {
        octets += entry.file_size();
        ++files;
      }
    const std::string info = Read(bag + "/bag-info.txt");
    EXPECT_THAT(info, HasSubstr("Payload-Oxum: " + std::to_string(octets) + "." +
                                std::to_string(files) + "\n"));
    EXPECT_THAT(info, Not(HasSubstr("Bag-Status")));
    // Every payload file is in the manifest.
    const std::string manifest = Read(bag + "/manifest-sha256.txt");
    for (const auto& entry : std::filesystem::recursive_directory_iterator(bag + "/data")) {
      if (!entry.is_regular_file()) continue;
      const std::string path = std::filesystem::relative(entry.path(), bag).string();
      EXPECT_THAT(manifest, HasSubstr("  " + path + "\n"));
    }
  }

  // The MOVE MEDIUM commands of the trace, "source>destination".
  std::vector<std::string> Moves() {
    std::vector<std::string> moves;
    std::istringstream in(Read(trace));
    for (std::string line; std::getline(in, line);) {
      if (line.find(" A5 ") == std::string::npos) continue;
      std::istringstream bytes(line.substr(line.find(" A5 ") + 4));
      std::vector<int> b;
      for (std::string hex; bytes >> hex && hex != "=>";) b.push_back(std::stoi(hex, nullptr, 16));
      moves.push_back(std::to_string(b[3] * 256 + b[4]) + ">" + std::to_string(b[5] * 256 + b[6]));
    }
    return moves;
  }

  static constexpr std::size_t kDiskSize = 6 << 20;
  testing::TempDir dir;
  std::map<int, std::string> images;
  std::string profile;
  std::string state = dir / "library.json";
  std::string trace = dir / "trace";
  // The library's lock, shared by every vintrelctl of a case.
  std::string locks = "VINTREL_LOCK_DIR='" + (dir / "locks") + "' ";
};

TEST_F(Image, FiveDisksWithTwoDrivesAndWithOne) {
  for (int drives : {2, 1}) {
    SCOPED_TRACE(std::to_string(drives) + " drive(s)");
    // With one drive, "all" is every cell that holds a disk.
    Library(drives, "", "1-3, 7, 9");
    // Disk 9 holds a file system: its probe names it and its record keeps the label and UUID.
    ASSERT_EQ(
        std::system(("mkfs.ext4 -q -F -L ARCHIVE-09 -U 0b7d5bd4-6c35-4b8e-9a39-5dd1b1f0c2e9 '" +
                     images[9] + "'")
                        .c_str()),
        0);
    std::filesystem::remove(state);
    std::filesystem::remove(trace);
    const std::string bag = dir / ("bag" + std::to_string(drives));
    const std::string catalogue =
        " --catalog='" + (dir / ("catalog" + std::to_string(drives))) + "'";
    const CtlRun run = Ctl((drives == 2 ? "image 1-3,7 9" : "image all") + std::string(" --to '") +
                           bag + "'" + catalogue);
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_THAT(run.out, HasSubstr("5 disks read whole, 0 with unreadable bytes, 0 failed."));
    EXPECT_THAT(run.out, HasSubstr("The bag is complete"));
    EXPECT_THAT(run.out, HasSubstr("0009  read whole, 6.0 MiB, SHA-256 "));
    EXPECT_THAT(run.out, HasSubstr("0009  ext4 ARCHIVE-09, 6 MiB"));
    EXPECT_THAT(run.out, HasSubstr("0007  no file system found"));
    ExpectAllHome({1, 2, 3, 7, 9});
    ExpectValidBag(bag);
    // Each image is the disk the drive showed; its record says what was read.
    for (int cell : {1, 2, 3, 7, 9}) {
      const std::string folder = bag + "/data/" + (cell < 10 ? "000" : "00") + std::to_string(cell);
      std::string error;
      EXPECT_TRUE(std::filesystem::exists(folder + "/image.img")) << cell;
      const auto record = json::Parse(Read(folder + "/disk.json"), error);
      ASSERT_TRUE(record) << error;
      EXPECT_EQ(record->Find("cell")->AsInteger(), cell);
      EXPECT_EQ(record->Find("size")->AsInteger(), static_cast<int64_t>(kDiskSize));
      EXPECT_EQ(record->Find("bytesRead")->AsInteger(), static_cast<int64_t>(kDiskSize));
      EXPECT_EQ(record->Find("bytesNotReadable")->AsInteger(), 0);
      EXPECT_EQ(record->Find("ddrescueVersion")->AsString(), "1.27");
      EXPECT_EQ(Read(folder + "/image.img"), Read(images[cell])) << "the image of cell " << cell;
      if (cell == 9) {
        EXPECT_EQ(record->Find("label")->AsString(), "ARCHIVE-09");
        EXPECT_EQ(record->Find("uuid")->AsString(), "0b7d5bd4-6c35-4b8e-9a39-5dd1b1f0c2e9");
        EXPECT_EQ(record->Find("fileSystem")->AsString(), "ext4");
      }
    }
    // With two drives the next disk goes into drive 2 before drive 1's comes home; with one,
    // each disk is home before the next leaves its cell.
    const std::vector<std::string> moves = Moves();
    // The catalogue knows the disk it read, and where it is.
    const CtlRun known = Ctl("catalog" + catalogue);
    EXPECT_THAT(known.out, HasSubstr("ARCHIVE-09")) << known.out << known.err;
    ASSERT_EQ(moves.size(), 10u);
    if (drives == 2) {
      EXPECT_EQ(moves[0], "4>1");
      EXPECT_EQ(moves[1], "5>2");
      EXPECT_EQ(moves[2], "1>4");
    } else {
      EXPECT_EQ(moves, (std::vector<std::string>{"4>1", "1>4", "5>1", "1>5", "6>1", "1>6", "10>1",
                                                 "1>10", "12>1", "1>12"}));
    }
  }
}

TEST_F(Image, CtrlCInTheMiddleOfADiskThenTheNextRunGoesOn) {
  Library(1);
  const std::string bag = dir / "bag";
  // ddrescue held to 1 MiB/s: each 6 MiB disk takes six seconds, room enough for the signal to
  // come in the middle of the second however busy the machine.
  const std::string bin = dir / "bin";
  std::filesystem::create_directory(bin);
  std::filesystem::create_symlink(SLOW_DDRESCUE, bin + "/ddrescue");
  const std::string command = locks + "DDRESCUE_RATE=1Mi PATH='" + bin +
                              "':\"$PATH\" exec '" VINTRELCTL "' --simulate='" + profile +
                              "' --state='" + state + "' image 4 5 --to '" + bag +
                              "' </dev/null >'" + dir / "out" + "' 2>'" + dir / "err" + "'";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // Once the first disk is finished and the second is partly read: its mapfile, saved each
  // second, shows bytes read and bytes not tried yet (bounds, not measures).
  const std::string second = bag + "/data/0005/image.map";
  auto partly = [&] {
    const std::string map = Read(second);
    return map.find("  +\n") != std::string::npos && map.find("  ?\n") != std::string::npos;
  };
  for (int i = 0; i < 3000 && !partly(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  kill(child, SIGINT);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGINT) << Read(dir / "out") << Read(dir / "err");
  EXPECT_THAT(Read(dir / "err"), HasSubstr("stopping after every disk is home"));
  EXPECT_THAT(Read(dir / "out"), HasSubstr("0004  read whole"));
  EXPECT_THAT(Read(dir / "out"), HasSubstr("0005  not finished: cancelled"));
  ExpectAllHome({4, 5});
  EXPECT_THAT(Read(bag + "/bag-info.txt"), HasSubstr("Bag-Status: incomplete"));
  EXPECT_THAT(Read(bag + "/manifest-sha256.txt"), Not(HasSubstr("0005")));
  std::string error;
  const std::string stopped = Read(second);
  EXPECT_THAT(stopped, Not(HasSubstr("0x00000000  0x00600000  +")))
      << "the second disk was finished before the signal came";

  // The same command again: the finished disk is passed over, the other goes on from its map.
  const CtlRun again = Ctl("image 4 5 --to '" + bag + "'");
  EXPECT_EQ(again.code, 0) << again.out << again.err;
  EXPECT_THAT(again.out, HasSubstr("0004  finished before, its image still matches"));
  EXPECT_THAT(again.out, HasSubstr("0005  read whole"));
  EXPECT_THAT(again.out, HasSubstr("The bag is complete"));
  ExpectAllHome({4, 5});
  ExpectValidBag(bag);
  EXPECT_EQ(Sha256OfFile(bag + "/data/0005/image.img", error), Sha256Hex(Read(images[5])));
  // Only the resumed disk moved.
  EXPECT_EQ(Moves(), (std::vector<std::string>{"8>1", "1>8"}));

  // A finished image that no longer matches is named and left as it is.
  {
    std::fstream image(bag + "/data/0004/image.img",
                       std::ios::in | std::ios::out | std::ios::binary);
    image.seekp(100);
    image.put('\x55');
  }
  const CtlRun damaged = Ctl("image 4 --to '" + bag + "'");
  EXPECT_EQ(damaged.code, 1);
  EXPECT_THAT(damaged.out, HasSubstr("0004  failed: its image in the folder no longer matches its "
                                     "checksum; left as it is"));
  EXPECT_THAT(damaged.err, HasSubstr("Disks not read whole: 0004"));
}

TEST_F(Image, AnotherProgramUsesTheLibraryBetweenStepsButNotTheDriveItHolds) {
  Library(1);
  std::filesystem::create_directories(dir / "locks");
  const std::string bag = dir / "bag";
  const std::string bin = dir / "bin";
  std::filesystem::create_directory(bin);
  std::filesystem::create_symlink(SLOW_DDRESCUE, bin + "/ddrescue");
  // The first disk's reading waits in its drive until the other program has had its turn.
  const std::string hold = dir / "hold";
  std::ofstream(hold).put('\n');
  const std::string command = locks + "DDRESCUE_HOLD='" + hold + "' PATH='" + bin +
                              "':\"$PATH\" exec '" VINTRELCTL "' --simulate='" + profile +
                              "' --state='" + state + "' image 4 5 --to '" + bag +
                              "' </dev/null >'" + dir / "readout" + "' 2>&1";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // While the first disk is imaged (a bound, not a measure).
  for (int i = 0; i < 2400 && !std::filesystem::exists(hold + ".reading"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  EXPECT_TRUE(std::filesystem::exists(hold + ".reading")) << Read(dir / "readout");
  const CtlRun status = Ctl("status --wait 30");
  const CtlRun unload = Ctl("unload 1 --wait 30");
  std::filesystem::remove(hold);
  int code = 0;
  waitpid(child, &code, 0);
  EXPECT_EQ(status.code, 0) << status.err;
  EXPECT_THAT(status.out, HasSubstr("Drive 1 : MO Disk from cell 0004"));
  EXPECT_EQ(unload.code, 1) << unload.err;
  EXPECT_THAT(unload.err, HasSubstr("Drive 1 is in use by vintrelctl ("));
  ASSERT_TRUE(WIFEXITED(code));
  EXPECT_EQ(WEXITSTATUS(code), 0) << Read(dir / "readout");
  ExpectAllHome({4, 5});
  ExpectValidBag(bag);
}

TEST_F(Image, RefusedBeforeAnythingMoves) {
  Library(2);
  const std::string foreign = dir / "foreign";
  std::filesystem::create_directory(foreign);
  std::ofstream(foreign + "/thesis.odt") << "x";
  struct Case {
    std::string args;
    std::string environment;
    int code;
    std::string says;
  };
  const std::vector<Case> cases = {
      {"image all --to '" + (dir / "bag") + "'", "PATH=/nonexistent", 1,
       "GNU ddrescue is not installed (Debian package gddrescue).\n"},
      {"image all --to '" + foreign + "'", "", 1,
       "holds something other than a read-out of this library: choose an empty folder."},
      {"image 1", "", 2, "'image' needs the folder: --to DIR"},
      {"image 0 --to x", "", 2, "'0' is not a disk cell (1 to 34), a range of them (5-9) or all"},
      {"image 5-3 --to x", "", 2, "'5-3' is not a disk cell"},
      {"image 35 --to x", "", 2, "'35' is not a disk cell"},
      {"image 3 --to x --retries many", "", 2, "'many' is not a number of retry passes"},
      {"image 3 --to", "", 2, "'--to' needs a value"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(trace);
    const CtlRun run = Ctl(c.args, c.environment);
    EXPECT_EQ(run.code, c.code) << c.args << "\n" << run.err;
    EXPECT_THAT(run.err, HasSubstr(c.says)) << c.args;
    EXPECT_TRUE(Moves().empty()) << c.args;
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "bag")) << "a folder made without ddrescue";
}

TEST_F(Image, FailuresOfOneDiskLetTheOthersGoOn) {
  // Drive 2 answers its readiness probe with a hardware error; the first move jams.
  Library(2, "fault = 00 target 4 check 04/40/80\nfault = A5 occurrence 1 check 04/15/01\n");
  const std::string bag = dir / "bag";
  const CtlRun run = Ctl("image 1-4 --to '" + bag + "'");
  EXPECT_EQ(run.code, 1) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("0001  failed: Move Medium command (0x00A5) failed."));
  EXPECT_THAT(run.out, HasSubstr("failed: Drive 2 cannot read the disk."));
  EXPECT_THAT(run.out, HasSubstr("read whole"));
  EXPECT_THAT(run.err, HasSubstr("Disks not read whole: 0001"));
  EXPECT_THAT(run.out, HasSubstr("The bag is not complete yet"));
  ExpectAllHome({1, 2, 3, 4});
}

TEST_F(Image, AFullFolderStopsTheReadOutAndSaysWhatTheNextDiskNeeds) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  Library(1);
  const std::string small = dir / "small";
  std::filesystem::create_directory(small);
  ASSERT_EQ(mount("tmpfs", small.c_str(), "tmpfs", 0, "size=9m"), 0) << std::strerror(errno);
  const std::string bag = small + "/bag";
  const CtlRun run = Ctl("image 1 2 --to '" + bag + "' --no-direct");
  umount2(small.c_str(), MNT_DETACH);
  EXPECT_EQ(run.code, 1) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("0001  read whole"));
  EXPECT_THAT(run.err, HasSubstr("free; the disk of cell 0002 needs 7.0 MiB."));
  EXPECT_THAT(run.err, HasSubstr("Disks not read whole: 0002"));
  ExpectAllHome({1, 2});
}

TEST_F(Image, AFolderOnTheDiskBeingReadIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "a loop device and a mount need root";
  // The drive's disk is a file system on a loop device, mounted; the folder lies on it.
  const std::string backing = dir / "disk.img";
  std::filesystem::resize_file(dir.Write("disk.img", ""), 16 << 20);
  ASSERT_EQ(std::system(("mkfs.ext4 -q -F '" + backing + "'").c_str()), 0);
  FILE* pipe = popen(("losetup --find --show '" + backing + "'").c_str(), "r");
  char name[64] = {};
  ASSERT_TRUE(pipe && fgets(name, sizeof name, pipe));
  pclose(pipe);
  const std::string loop = std::string(name).substr(0, std::string(name).find('\n'));
  const std::string mnt = dir / "mnt";
  std::filesystem::create_directory(mnt);
  ASSERT_EQ(mount(loop.c_str(), mnt.c_str(), "ext4", 0, nullptr), 0) << std::strerror(errno);
  profile = dir.Write("library.profile",
                      "time-scale = 0\ndrives = 1\ndisks = 1-2\n"
                      "drive1.block-device = " +
                          loop + "\n");
  const CtlRun run = Ctl("image 1 --to '" + mnt + "/bag'");
  umount2(mnt.c_str(), MNT_DETACH);
  std::system(("losetup -d '" + loop + "'").c_str());
  EXPECT_EQ(run.code, 1) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("0001  failed: The folder " + mnt +
                                 "/bag is on the disk of cell "
                                 "0001 itself."));
  // That disk is mounted (the folder is on it): without --unmount it stays in its drive, said.
  EXPECT_THAT(run.out, HasSubstr("0001  the disk stays in drive 1: it is mounted"));
  EXPECT_FALSE(State().Find("locked")->AsBool()) << "the tray stays locked";
}

}  // namespace
}  // namespace vintrel::readout
