// Runs inside the QEMU guest that `tests/guest/run --scan` boots: vintrelctl scans the disks of a
// tgt medium changer whose two drives are removable disk LUNs on the guest's bus. Each MOVE MEDIUM
// loads the image file of a cell's disk into a drive's LUN, so the guest's kernel sees the medium
// of its /dev/sdX come and go, and the program finds the drive's block device through sysfs and
// probes it with libblkid. One line per check, then "N passed, N failed".
//
//   scan_check --disk-id N --changer-id N   (the arguments of every guest check; unused)
//
// /etc/disks has a line per cell the run script filled: cell, file system, label, UUID, size in
// bytes, a file on the disk ("-" for none). /etc/drive-ids has the drives' SCSI IDs, and
// /etc/ctl-env the environment vintrelctl runs with.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/json.h"
#include "support/check_log.h"
#include "volumes/volumes.h"

namespace {

using namespace vintrel;

testing::CheckLog checks;

void Info(const std::string& text) {
  std::printf("INFO %s\n", text.c_str());
  std::fflush(stdout);
}

struct Disk {
  int cell = 0;
  std::string type, label, uuid;
  int64_t bytes = 0;
  std::string file;    // "-": none
  std::string sha256;  // of the whole image
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string FirstLine(const std::string& path) {
  std::string line = ReadFile(path);
  while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
  return line;
}

std::vector<Disk> ReadDisks() {
  std::vector<Disk> disks;
  std::istringstream in(ReadFile("/etc/disks"));
  Disk disk;
  while (in >> disk.cell >> disk.type >> disk.label >> disk.uuid >> disk.bytes >> disk.file >>
         disk.sha256)
    disks.push_back(disk);
  return disks;
}

struct Run {
  int status = -1;
  std::string output;
  double seconds = 0;
};

const std::string kCatalog = "/tmp/catalog.sqlite3";

// vintrelctl with ARGUMENTS on the guest's catalogue; standard output alone, or with errors.
Run Ctl(const std::string& arguments, bool withErrors = false) {
  static const std::string environment = FirstLine("/etc/ctl-env");
  const std::string command = environment + " /bin/vintrelctl --catalog " + kCatalog + " " +
                              arguments + (withErrors ? " 2>&1" : "");
  Run run;
  const auto start = std::chrono::steady_clock::now();
  if (std::FILE* p = popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, p)) > 0) run.output.append(buffer, got);
    const int status = pclose(p);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return run;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string CellText(int cell) {
  char text[8];
  std::snprintf(text, sizeof text, "%04d", cell);
  return text;
}

// A member as text: a string as it stands, a number or truth value as JSON writes it.
std::string Member(const json::Value& object, const std::string& name) {
  const json::Value* value = object.Find(name);
  if (!value || value->IsArray() || value->IsObject()) return "(none)";
  if (value->IsString()) return value->AsString();
  return value->Write();
}

std::string Summary(const json::Value& disk) {
  std::string text;
  for (const char* name : {"label", "uuid", "file-system", "size", "indexed", "files"})
    text += std::string(text.empty() ? "" : ", ") + name + " " + Member(disk, name);
  return text;
}

std::string BaseName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

int main() {
  Info("booted in " + FirstLine("/proc/uptime").substr(0, FirstLine("/proc/uptime").find(' ')) +
       " s of the guest's clock");
  const std::vector<Disk> disks = ReadDisks();
  std::vector<int> driveIds;
  {
    std::istringstream in(ReadFile("/etc/drive-ids"));
    for (int id; in >> id;) driveIds.push_back(id);
  }
  if (disks.empty() || driveIds.size() != 2) {
    std::fprintf(stderr, "scan_check: /etc/disks and /etc/drive-ids are needed\n");
    return 2;
  }

  // --- The drives as the kernel shows them before the scan: removable disks without a medium,
  // whose nodes the program finds from the drives' SCSI IDs.
  std::vector<std::string> devices;
  for (const int id : driveIds) {
    const std::string sysfs = "/sys/class/scsi_device/0:0:" + std::to_string(id) + ":0/device";
    const std::string device = volumes::ScsiBlockDevice({}, 0, id);
    const std::string block = "/sys/block/" + BaseName(device);
    checks.Check(FirstLine(sysfs + "/type") == "0" && !device.empty() &&
                     FirstLine(block + "/removable") == "1" && FirstLine(block + "/size") == "0",
                 "the block device of the drive at SCSI ID " + std::to_string(id),
                 (device.empty() ? "?" : device) + ", type " + FirstLine(sysfs + "/type") +
                     ", removable " + FirstLine(block + "/removable") + ", size " +
                     FirstLine(block + "/size"));
    devices.push_back(device);
  }
  checks.Check(devices[0] != devices[1], "two drives, two devices", devices[0] + ", " + devices[1]);

  // --- The scan: every disk loaded, identified, indexed and sent home.
  const Run scan = Ctl("scan all --files", true);
  for (const std::string& line : Lines(scan.output)) Info("scan: " + line);
  Info("scan of " + std::to_string(disks.size() + 1) + " cells took " +
       std::to_string(scan.seconds) + " s");
  checks.Check(scan.status == 0, "vintrelctl scan all --files",
               "exit " + std::to_string(scan.status));
  {
    // The cell without an image stays blank: tgt made it as 1 MiB of zeros.
    const std::string blank =
        CellText(static_cast<int>(disks.size()) + 1) + "  no file system found";
    bool found = false;
    for (const std::string& line : Lines(scan.output)) found = found || line == blank;
    checks.Check(found, "the blank disk", "a line \"" + blank + "\"");
  }

  // --- The catalogue: each cell's disk with the identity libblkid read from the real device.
  const Run catalog = Ctl("catalog --json");
  std::string error;
  const std::optional<json::Value> root = json::Parse(catalog.output, error);
  const json::Value* cells = root ? root->Find("cells") : nullptr;
  checks.Check(catalog.status == 0 && cells && cells->IsArray(), "vintrelctl catalog --json",
               "exit " + std::to_string(catalog.status) + (error.empty() ? "" : ", " + error));
  for (const Disk& disk : disks) {
    const json::Value* entry = nullptr;
    if (cells)
      for (const json::Value& item : cells->Items())
        if (Member(item, "cell") == std::to_string(disk.cell)) entry = &item;
    const bool indexed = entry && Member(*entry, "indexed") == "true";
    const std::string files = entry ? Member(*entry, "files") : "";
    checks.Check(entry && Member(*entry, "label") == disk.label &&
                     Member(*entry, "uuid") == disk.uuid &&
                     Member(*entry, "file-system") == disk.type &&
                     Member(*entry, "size") == std::to_string(disk.bytes) && indexed &&
                     (disk.file == "-" || files != "0"),
                 "cell " + std::to_string(disk.cell) + " in the catalogue",
                 entry ? Summary(*entry) : std::string("missing"));
  }

  // --- A file of each disk found by its name, on that disk's cell.
  for (const Disk& disk : disks) {
    if (disk.file == "-") continue;
    const Run find = Ctl("find " + BaseName(disk.file) + " --json");
    const std::optional<json::Value> hits = json::Parse(find.output, error);
    bool here = false;
    std::string where;
    if (hits && hits->IsArray())
      for (const json::Value& hit : hits->Items()) {
        here = here || (Member(hit, "cell") == std::to_string(disk.cell) &&
                        Member(hit, "path") == "/" + disk.file);
        where += " " + Member(hit, "where") + " " + Member(hit, "path");
      }
    checks.Check(find.status == 0 && here, "find " + BaseName(disk.file),
                 "expected in cell " + std::to_string(disk.cell) + "; hits:" + where);
  }

  // --- A read-out of two disks of other sizes than the drives' last ones (no open of the empty
  // drives came between): each image is the whole disk, byte for byte, its SHA-256 as the host
  // computed it from the image file.
  {
    const Run image = Ctl("image 2,5 --to /tmp/bag", true);
    for (const std::string& line : Lines(image.output)) Info("image: " + line);
    Info("read-out of 2 disks took " + std::to_string(image.seconds) + " s");
    const std::string manifest = ReadFile("/tmp/bag/manifest-sha256.txt");
    for (const Disk& disk : disks) {
      if (disk.cell != 2 && disk.cell != 5) continue;
      const std::string path = "data/" + CellText(disk.cell) + "/image.img";
      struct stat status {};
      const bool sized = stat(("/tmp/bag/" + path).c_str(), &status) == 0;
      checks.Check(
          image.status == 0 && manifest.find(disk.sha256 + "  " + path + "\n") != std::string::npos,
          "read-out of cell " + std::to_string(disk.cell),
          "exit " + std::to_string(image.status) + ", " + path + " " +
              (sized ? std::to_string(status.st_size) + " bytes" : "missing"));
    }
  }

  // --- The operator's load, which the window's drop shares: drive 1 last held cell 2's disk;
  // after the load and its probe the kernel has cell 3's size.
  for (const Disk& disk : disks) {
    if (disk.cell != 3) continue;
    const Run load = Ctl("load 3 1", true);
    for (const std::string& line : Lines(load.output)) Info("load: " + line);
    const std::string sectors = FirstLine("/sys/block/" + BaseName(devices[0]) + "/size");
    checks.Check(
        load.status == 0 && sectors == std::to_string(disk.bytes / 512), "vintrelctl load 3 1",
        "exit " + std::to_string(load.status) + ", " + devices[0] + " has " + sectors + " sectors");
    const Run unload = Ctl("unload 1", true);
    checks.Check(unload.status == 0, "vintrelctl unload 1",
                 "exit " + std::to_string(unload.status));
  }

  // --- Every disk went home: an open makes the kernel look, and it finds each drive empty.
  for (const std::string& device : devices) {
    const int fd = open(device.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd >= 0) close(fd);
    const std::string size = FirstLine("/sys/block/" + BaseName(device) + "/size");
    // The scan used both drives: each was read (the first field of stat, reads completed).
    std::istringstream stat(ReadFile("/sys/block/" + BaseName(device) + "/stat"));
    long reads = 0;
    stat >> reads;
    checks.Check(size == "0" && reads > 0, device + " read, and empty at the end",
                 std::to_string(reads) + " reads, size " + size);
  }
  return checks.Close();
}
