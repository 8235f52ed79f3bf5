// Runs inside the QEMU guest: the read-out of a disk whose block device a real kernel answers
// with EIO at known sectors. The disk is a device-mapper table over a loop device (a file of
// known bytes) with two `error` segments; the emulated library shows it as drive 1's medium. The
// record must name exactly those bytes as not readable, the image must hold every other byte of the
// disk, and the finished disk must be in the manifest with its checksum. One line per check, then
// "N passed, N failed".
//
//   readout_check --disk-id N --changer-id N   (the arguments of every guest check; unused)

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/screen.h"
#include "emulator/library.h"
#include "inventory/cells.h"
#include "library/identify.h"
#include "operations/workflows.h"
#include "readout/bag.h"
#include "readout/readout.h"
#include "readout/sha256.h"
#include "support/check_log.h"
#include "support/scripted_windows.h"
#include "volumes/volumes.h"

extern char** environ;

namespace {

using namespace vintrel;

testing::CheckLog checks;

constexpr const char* kBacking = "/tmp/disk.img";
constexpr const char* kDisk = "/dev/loop0";
constexpr const char* kBad = "/dev/mapper/bad";
constexpr uint64_t kSectors = 16384;  // the 8 MiB disk
// Where the kernel answers EIO: 8 sectors at 1 MiB, one sector at 3000 sectors.
constexpr uint64_t kFirstBad = 2048, kFirstCount = 8, kSecondBad = 6000, kSecondCount = 1;

int Run(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

int main() {
  const std::string disk = kDisk;
  {
    std::string bytes(kSectors * 512, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 512);
    std::ofstream(kBacking, std::ios::binary) << bytes;
  }
  const int looped = Run({"losetup", kDisk, kBacking});
  checks.Check(looped == 0, "loop device", std::string(kDisk) + " over " + kBacking);
  auto linear = [&](uint64_t start, uint64_t count) {
    return std::to_string(start) + " " + std::to_string(count) + " linear " + disk + " " +
           std::to_string(start) + "\n";
  };
  auto error = [](uint64_t start, uint64_t count) {
    return std::to_string(start) + " " + std::to_string(count) + " error\n";
  };
  const std::string table = linear(0, kFirstBad) + error(kFirstBad, kFirstCount) +
                            linear(kFirstBad + kFirstCount, kSecondBad - kFirstBad - kFirstCount) +
                            error(kSecondBad, kSecondCount) +
                            linear(kSecondBad + kSecondCount, kSectors - kSecondBad - kSecondCount);
  setenv("DM_DISABLE_UDEV", "1", 1);
  const int made = Run({"dmsetup", "create", "bad", "--table", table});
  struct stat st {};
  checks.Check(made == 0 && stat(kBad, &st) == 0 && S_ISBLK(st.st_mode), "device-mapper disk",
               std::string(kBad) + " with error segments, dmsetup status " + std::to_string(made));

  // The kernel itself refuses the bad sectors.
  {
    const int fd = open(kBad, O_RDONLY);
    char block[512];
    const bool refused = pread(fd, block, sizeof block, kSecondBad * 512) < 0 && errno == EIO;
    const bool good = pread(fd, block, sizeof block, 0) == 512;
    close(fd);
    checks.Check(refused && good, "EIO at the error segment", "sector 6000 refused, sector 0 read");
  }

  const std::string profile = "/tmp/readout.profile";
  std::ofstream(profile) << "time-scale = 0\ndrives = 1\ndisks = 1-2\ndrive1.block-device = "
                         << kBad << "\n";
  std::string failure;
  const scsi::PassThroughFactory factory = emulator::MakeEmulatorFactory(profile, failure);
  if (!factory) {
    checks.Check(false, "emulated library", failure);
    return checks.Close();
  }
  std::unique_ptr<scsi::PassThrough> aspi = factory();
  scsi::Bytes inquiry;
  checks.Check(library::IdentifyLibrary(*aspi, inquiry) == library::IdentifyResult::kFound,
               "emulated library", "found, one drive");
  inventory::MainModel model;
  const inventory::InventoryRead read = inventory::ReadInventory(*aspi);
  inventory::AddRows(model.List1, read.rows);
  inventory::FollowDrives(model, read.driveStatus, "EMPTY");
  vintrel::testing::ScriptedWindows windows;
  volumes::VolumeAccess volumes([](int) { return std::string(kBad); }, volumes::VolumeSystem{},
                                nullptr);
  operations::AppContext ctx{*aspi, model, windows, &volumes};

  readout::ReadoutOptions options;
  options.folder = "/tmp/bag";
  options.cells = {1};
  options.retries = 1;
  options.identifier = "QUORVEN K471-B1, the emulated library";
  readout::ReadoutObserver observer;
  std::atomic<bool> cancel{false};
  const readout::ReadoutSummary summary = readout::ReadOut(ctx, options, observer, cancel);
  const bool one = summary.disks.size() == 1;
  checks.Check(one && summary.disks[0].result == readout::DiskResult::kNotReadable, "read-out",
               one ? "disk 0001: " + readout::SummaryText(summary) + " " + summary.disks[0].reason +
                         summary.stopped
                   : "no disk");
  const uint64_t badBytes = (kFirstCount + kSecondCount) * 512;
  checks.Check(one && summary.disks[0].bytesNotRead == badBytes, "bytes not readable",
               std::to_string(one ? summary.disks[0].bytesNotRead : 0) + " of " +
                   std::to_string(badBytes) + " expected");

  std::string why;
  const auto record = readout::ParseDiskJson(Read("/tmp/bag/data/0001/disk.json"), why);
  std::string where;
  if (record)
    for (const readout::Extent& e : record->notRead)
      where += std::to_string(e.position) + "+" + std::to_string(e.size) + " ";
  const std::string expected =
      std::to_string(kFirstBad * 512) + "+" + std::to_string(kFirstCount * 512) + " " +
      std::to_string(kSecondBad * 512) + "+" + std::to_string(kSecondCount * 512) + " ";
  checks.Check(record && where == expected, "where, to the byte",
               "disk.json names " + where + "(expected " + expected + ")" + why);
  checks.Check(
      record && record->bytesRead == kSectors * 512 - badBytes && record->size == kSectors * 512,
      "bytes read", record ? std::to_string(record->bytesRead) : why);

  // Every readable byte of the disk is in the image; the bad ones are zero there.
  std::string image = Read("/tmp/bag/data/0001/image.img");
  std::string device = Read(disk);
  bool same = image.size() == device.size() && device.size() == kSectors * 512;
  for (const auto& [start, count] : {std::pair{kFirstBad, kFirstCount}, {kSecondBad, kSecondCount}})
    if (same) {
      same = image.compare(start * 512, count * 512, std::string(count * 512, '\0')) == 0;
      device.replace(start * 512, count * 512, std::string(count * 512, '\0'));
    }
  checks.Check(same && image == device, "image", "every readable byte as the disk holds it");

  const std::string manifest = Read("/tmp/bag/manifest-sha256.txt");
  const auto digest = readout::Sha256OfFile("/tmp/bag/data/0001/image.img", why);
  checks.Check(digest && manifest.find(*digest + "  data/0001/image.img\n") != std::string::npos,
               "manifest", "the image's SHA-256 listed");
  checks.Check(model.Drive(1).IsEmpty() && model.List1.ItemData(1) > 0, "disk home",
               model.List1.Text(1));
  Run({"dmsetup", "remove", "bad"});
  Run({"losetup", "-d", kDisk});
  return checks.Close();
}
