// Runs inside the QEMU guest that tests/guest/run boots: the SCSI-generic backend and the command
// routines against a real kernel, a virtio-scsi adapter with a plain disk and a tgt medium changer
// (passed through from iSCSI). One line per check, "PASS ..." or "FAIL ...", then
// "N passed, N failed"; exit status 0 only when everything passed.
//
//   guest_check --disk-id N --changer-id N
//
// The changer is set up by the run script: drives at elements 1-2, cells at 3-38, disks in cells
// 1 to 6 (elements 4 to 9), and it has not been sent a command yet, so its power-on unit attention
// is still pending. The disk's first block holds the pattern of DiskPattern().

#include <dirent.h>
#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ctl/check.h"
#include "library/identify.h"
#include "scsi/bytes.h"
#include "scsi/cdb.h"
#include "scsi/command.h"
#include "scsi/commands.h"
#include "scsi/passthrough.h"
#include "scsi/replies.h"
#include "scsi/sg_passthrough.h"
#include "support/check_log.h"
#include "support/transfer.h"

namespace {

using namespace vintrel::scsi;

vintrel::testing::CheckLog checks;

void Check(bool ok, const std::string& what, const std::string& detail) {
  checks.Check(ok, what, detail);
}

void Info(const std::string& text) {
  std::printf("INFO %s\n", text.c_str());
  std::fflush(stdout);
}

std::string Quoted(const std::string& text) {
  return "\"" + text + "\"";
}

// Forwards to the real backend and remembers what the last execute call answered (0 for none),
// so that the checks see the error numbers behind the routines' texts.
class Recorder : public ForwardingPassThrough {
 public:
  explicit Recorder(PassThrough& inner) : ForwardingPassThrough(inner) {}
  int lastError = 0;

  int Transfer(DataPhase phase, const Bytes& dataOut, int length, Bytes& dataIn) noexcept override {
    lastError = inner().Transfer(phase, dataOut, length, dataIn);
    return lastError;
  }
};

// One command straight through the pass-through: the error number it raised, 0 for none.
int Raw(PassThrough& aspi, int host, int id, const Bytes& cdb, int inLength = 0,
        Bytes* data = nullptr) {
  aspi.SetHostAdapter(static_cast<int16_t>(host));
  aspi.SetSCSIID(static_cast<int16_t>(id));
  aspi.SetCDBSize(static_cast<int16_t>(cdb.size()));
  aspi.SetCDB(cdb);
  if (inLength == 0) return vintrel::testing::RunCommand(aspi);
  Bytes in;
  const int number = vintrel::testing::RunCommandIn(aspi, inLength, &in);
  if (number == 0 && data) *data = std::move(in);
  return number;
}

std::string SenseText(int key, int asc, int ascq) {
  return "[EC 0x70] : [SK 0x" + HexByte(key) + "] : [ASC 0x" + HexByte(asc) + "] : [ASCQ 0x" +
         HexByte(ascq) + "]";
}

// --- What the kernel says, read here independently of the backend.

struct SysfsNode {
  std::string name;  // "sg1"
  int host = -1, channel = -1, target = -1, lun = -1;
  int type = -1;
};

std::string FirstLine(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return {};
  char buffer[256] = {};
  const bool ok = std::fgets(buffer, sizeof buffer, f) != nullptr;
  std::fclose(f);
  std::string line = ok ? buffer : "";
  while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
  return line;
}

std::vector<std::string> DirectoryNames(const std::string& path) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(path.c_str())) {
    while (const dirent* entry = readdir(dir)) {
      if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
    }
    closedir(dir);
  }
  return names;
}

std::vector<SysfsNode> ReadNodes() {
  std::vector<SysfsNode> nodes;
  for (const std::string& name : DirectoryNames("/sys/class/scsi_generic")) {
    const std::string base = "/sys/class/scsi_generic/" + name + "/device";
    char link[512] = {};
    if (readlink(base.c_str(), link, sizeof link - 1) < 0) continue;
    const char* address = std::strrchr(link, '/');
    SysfsNode node;
    node.name = name;
    if (!address || std::sscanf(address + 1, "%d:%d:%d:%d", &node.host, &node.channel, &node.target,
                                &node.lun) != 4) {
      continue;
    }
    node.type = std::atoi(FirstLine(base + "/type").c_str());
    nodes.push_back(node);
  }
  return nodes;
}

int HighestHost() {
  int highest = -1;
  for (const std::string& name : DirectoryNames("/sys/class/scsi_host")) {
    if (name.rfind("host", 0) == 0) highest = std::max(highest, std::atoi(name.c_str() + 4));
  }
  return highest;
}

// --- The peer: mtx, reading the same changer through its own SG_IO.

std::string RunMtx(const std::string& node) {
  const std::string command = "mtx -f /dev/" + node + " status 2>&1";
  std::string out;
  if (std::FILE* p = popen(command.c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, p)) out += buffer;
    pclose(p);
  }
  return out;
}

// The line of an mtx status report that begins with `prefix` (after its indent), or empty.
std::string MtxLine(const std::string& report, const std::string& prefix) {
  std::size_t start = 0;
  while (start < report.size()) {
    std::size_t end = report.find('\n', start);
    if (end == std::string::npos) end = report.size();
    std::string line = report.substr(start, end - start);
    line.erase(0, line.find_first_not_of(' '));
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (line.rfind(prefix, 0) == 0) return line;
    start = end + 1;
  }
  return {};
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The disk's first block, as the run script writes it.
Bytes DiskPattern() {
  Bytes block(512, '\0');
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 7 + 3) & 0xFF);
  return block;
}

// Offset of the first byte past the INQUIRY data the device has (additional length + 5).
std::size_t InquiryEnd(const Bytes& data) {
  return 5u + ByteAt(data, 4);
}

bool ZeroFrom(const Bytes& data, std::size_t from) {
  for (std::size_t i = from; i < data.size(); ++i) {
    if (data[i] != '\0') return false;
  }
  return true;
}

std::string Descriptor(const Bytes& data, std::size_t offset, std::size_t length) {
  return HexDump(TextAt(data, offset, length));
}

// The same two commands straight through SG_IO on a node of its own, to show what the kernel
// hands back before the backend's zero fill: the residual, and whether the bytes past the answer
// are zero.
struct SgIoResult {
  int residual = -1;
  bool tailZero = false;
};

SgIoResult KernelView(const SysfsNode& node, const Bytes& fillCdb, int fillLength, const Bytes& cdb,
                      const std::function<std::size_t(const Bytes&)>& length) {
  SgIoResult result;
  const int fd = open(("/dev/" + node.name).c_str(), O_RDWR | O_NONBLOCK);
  if (fd < 0) return result;
  const auto run = [&](const Bytes& command, Bytes& buffer) {
    unsigned char sense[32] = {};
    sg_io_hdr request{};
    request.interface_id = 'S';
    request.dxfer_direction = SG_DXFER_FROM_DEV;
    request.cmd_len = static_cast<unsigned char>(command.size());
    request.cmdp = reinterpret_cast<unsigned char*>(const_cast<char*>(command.data()));
    request.dxfer_len = static_cast<unsigned>(buffer.size());
    request.dxferp = buffer.data();
    request.mx_sb_len = sizeof sense;
    request.sbp = sense;
    request.timeout = 5000;
    return ioctl(fd, SG_IO, &request) == 0 ? request.resid : -1;
  };
  Bytes fill(static_cast<std::size_t>(fillLength), '\0');
  run(fillCdb, fill);
  Bytes data(255, '\0');
  result.residual = run(cdb, data);
  result.tailZero = ZeroFrom(data, length(data));
  close(fd);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  int diskId = -1;
  int changerId = -1;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--disk-id") == 0) diskId = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--changer-id") == 0) changerId = std::atoi(argv[i + 1]);
  }
  if (diskId < 0 || changerId < 0) {
    std::fprintf(stderr, "usage: guest_check --disk-id N --changer-id N\n");
    return 2;
  }

  // --- The bus as sysfs shows it, and as the backend reports it.
  const std::vector<SysfsNode> nodes = ReadNodes();
  std::optional<SysfsNode> disk, changer;
  for (const SysfsNode& n : nodes) {
    Info("sysfs " + n.name + " at " + std::to_string(n.host) + ":" + std::to_string(n.channel) +
         ":" + std::to_string(n.target) + ":" + std::to_string(n.lun) + " type " +
         std::to_string(n.type));
    if (n.target == diskId && n.type == 0) disk = n;
    if (n.target == changerId && n.type == 8) changer = n;
  }
  Check(disk && changer && disk->host == changer->host && disk->lun == 0 && changer->lun == 0,
        "sysfs layout",
        "disk at ID " + std::to_string(diskId) + " and changer at ID " + std::to_string(changerId) +
            " on one host");
  if (!disk || !changer) {
    checks.Close();
    return 1;
  }
  const int host = changer->host;

  // --- vintrelctl check on the guest's sysfs and nodes: the changer named and openable (the
  // check runs as root), and a word on the kernel's changer driver.
  {
    const std::vector<vintrel::ctl::Finding> findings =
        vintrel::ctl::CheckNodes(vintrel::ctl::RealCheckSystem("/nonexistent/70-vintrel.rules"));
    const std::string address = std::to_string(host) + ":0:" + std::to_string(changerId) + ":0";
    bool named = false;
    bool driver = false;
    for (const vintrel::ctl::Finding& finding : findings) {
      Info("check: " + vintrel::ctl::FindingLine(finding));
      named = named || (finding.ok &&
                        Contains(finding.text, ": " + address +
                                                   " Medium Changer Device (08) "
                                                   "QUORVEN") &&
                        Contains(finding.text, "may be opened"));
      driver = driver || (Contains(finding.text, "ch driver") && Contains(finding.text, address));
    }
    Check(named && driver, "check names the changer, opens it and looks at the ch driver",
          std::to_string(findings.size()) + " findings");
  }

  SgPassThrough backend;
  Recorder aspi(backend);

  const int adapters = aspi.AdapterCount();
  Check(adapters == HighestHost() + 1 && host < adapters, "adapter count",
        std::to_string(adapters) + " (highest scsi_host " + std::to_string(HighestHost()) +
            ", changer on host " + std::to_string(host) + ")");
  aspi.SetHostAdapter(static_cast<int16_t>(host));
  const int idCount = aspi.HostAdapterMaxSCSIID();
  const int ownId = aspi.HostAdapterSCSIID();
  Check(idCount > changerId && idCount > diskId, "IDs to scan",
        "host " + std::to_string(host) + " scans IDs 0 to " + std::to_string(idCount - 1));
  Check(ownId != diskId && ownId != changerId, "adapter's own ID",
        std::to_string(ownId) + ", neither the disk's nor the changer's");
  Info("adapter name " + Quoted(aspi.HostAdapterName()) + ", manager " +
       Quoted(aspi.ManagerDescription()) + ", largest transfer " +
       std::to_string(aspi.MaxTransferLength()));
  Check(!aspi.HostAdapterName().empty() && aspi.MaxTransferLength() > 0, "bus values",
        "adapter name and largest transfer are known");

  // Every ID of the scan range without a device, an ID past it and an adapter past the count:
  // error 1000 without waiting for any time-out.
  {
    std::vector<std::pair<int, int>> absent;
    for (int id = 0; id < idCount; ++id) {
      if (id != diskId && id != changerId && id != ownId) absent.emplace_back(host, id);
    }
    absent.emplace_back(host, idCount);
    absent.emplace_back(adapters, 0);
    std::string numbers;
    bool all = true;
    const auto start = std::chrono::steady_clock::now();
    for (const auto& [h, id] : absent) {
      const int number = Raw(aspi, h, id, TestUnitReadyCdb());
      numbers += " " + std::to_string(h) + ":" + std::to_string(id) + "=" + std::to_string(number);
      all = all && number == kErrorTimeout;
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    Check(all && ms < 100 * static_cast<long>(absent.size()), "absent IDs answer 1000 at once",
          "HA:ID=error" + numbers + " in " + std::to_string(ms) + " ms");
    std::string text;
    const bool ok = jbTestUnitReady(static_cast<int16_t>(host),
                                    static_cast<int16_t>(absent[0].second), aspi, text);
    const std::string expected = std::string(kTimeoutOnText) + std::to_string(host) +
                                 " ID : " + std::to_string(absent[0].second);
    Check(!ok && text == expected, "time-out text of an absent ID", Quoted(text));
  }

  // --- The changer's first command meets its power-on unit attention; the next one passes.
  {
    std::string text;
    const bool first =
        jbTestUnitReady(static_cast<int16_t>(host), static_cast<int16_t>(changerId), aspi, text);
    const int number = aspi.lastError;
    const Bytes sense = aspi.SenseBuffer();
    Check(!first && number == kErrorCheckCondition && sense.size() >= 14 &&
              ByteAt(sense, 0) == 0x70 && (ByteAt(sense, 2) & 0x0F) == 0x06 &&
              ByteAt(sense, 12) == 0x29 && ByteAt(sense, 13) == 0x00,
          "first probe of the changer",
          "error " + std::to_string(number) + ", sense " + HexDump(sense.substr(0, 14)));
    Check(text == SenseText(0x06, 0x29, 0x00), "unit attention text", Quoted(text));
    const bool second =
        jbTestUnitReady(static_cast<int16_t>(host), static_cast<int16_t>(changerId), aspi, text);
    Check(second && aspi.lastError == 0 && text == SenseText(0x06, 0x29, 0x00),
          "second probe passes", "error text left as it was");
  }

  // --- The application's own bus scan: adapters, then IDs, three probes and INQUIRY each; the
  // plain disk is passed over and the first QUORVEN K471 is the library.
  Bytes inquiry;
  {
    int16_t foundHost = -1;
    int16_t foundId = -1;
    const auto start = std::chrono::steady_clock::now();
    const bool found = vintrel::library::FindLibrary(foundHost, foundId, aspi, inquiry);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    Check(found && foundHost == host && foundId == changerId, "bus scan finds the library",
          "at " + std::to_string(foundHost) + ":" + std::to_string(foundId) + ", " +
              std::to_string(ms) + " ms");
  }

  const auto ha = static_cast<int16_t>(host);
  const auto id = static_cast<int16_t>(changerId);
  Check(inquiry.size() == 63 && TextAt(inquiry, inquiry::kVendor, 8) == "QUORVEN " &&
            TextAt(inquiry, inquiry::kProduct, 16) == "K471-B2         " &&
            DeviceTypeName(ByteAt(inquiry, 0) & inquiry::kDeviceTypeMask) ==
                "Medium Changer Device (08)",
        "INQUIRY data",
        std::to_string(inquiry.size()) + " bytes, vendor " +
            Quoted(TextAt(inquiry, inquiry::kVendor, 8)) + ", product " +
            Quoted(TextAt(inquiry, inquiry::kProduct, 16)) + ", revision " +
            Quoted(TextAt(inquiry, inquiry::kRevision, 4)));

  // --- READ ELEMENT STATUS. tgt's layout is not the library's: every descriptor has 16 bytes,
  // so the header counts more than 255 bytes and the whole report is asked for again.
  Bytes cells, drives;
  {
    std::string text;
    const bool ok = jbReadElementStatus(ha, id, aspi, text, cells, kElementTypeStorage);
    Check(ok && cells.size() == 16 + 36 * 16 && Word16At(cells, 0) == 3 &&
              Word16At(cells, 2) == 36 && ByteAt(cells, 8) == kElementTypeStorage &&
              Word16At(cells, 10) == 16 && Word16At(cells, 16 + 35 * 16) == 38,
          "READ ELEMENT STATUS, cells",
          std::to_string(cells.size()) + " bytes, header " + Descriptor(cells, 0, 16) + " " +
              Quoted(text));
    Check(Word16At(cells, 16) == 3 && (ByteAt(cells, 18) & element_status::kFull) == 0 &&
              Word16At(cells, 32) == 4 && (ByteAt(cells, 34) & element_status::kFull) != 0,
          "first cell descriptors",
          "element 3 empty, element 4 full: " + Descriptor(cells, 16, 16) + " | " +
              Descriptor(cells, 32, 16));
    const bool drivesOk = jbReadElementStatus(ha, id, aspi, text, drives, kElementTypeDataTransfer);
    Check(drivesOk && drives.size() == 255 && ByteAt(drives, 8) == kElementTypeDataTransfer &&
              Word16At(drives, 16) == 1 && (ByteAt(drives, 18) & element_status::kFull) == 0,
          "READ ELEMENT STATUS, drives", "first descriptor " + Descriptor(drives, 16, 16));
  }
  const int firstCell = Word16At(cells, 0);
  const int firstDrive = Word16At(drives, 16);
  // mtx counts storage elements from 1 and drives from 0, in address order.
  const auto mtxCell = [&](int element) {
    return "Storage Element " + std::to_string(element - firstCell + 1) + ":";
  };
  const auto mtxDrive = [&](int element) {
    return "Data Transfer Element " + std::to_string(element - firstDrive) + ":";
  };

  // --- MOVE MEDIUM, with mtx as the witness before and after.
  const int source = 4;
  const int drive = 1;
  {
    const std::string before = RunMtx(changer->name);
    const std::string cellLine = MtxLine(before, mtxCell(source));
    const std::string driveLine = MtxLine(before, mtxDrive(drive));
    Check(Contains(cellLine, ":Full") && Contains(cellLine, "QV0001") &&
              Contains(driveLine, ":Empty"),
          "mtx before the move", Quoted(cellLine) + ", " + Quoted(driveLine));

    std::string text;
    const bool moved =
        jbMoveMedium(ha, id, aspi, text, static_cast<int16_t>(source), static_cast<int16_t>(drive));
    Check(moved && text.empty(), "MOVE MEDIUM element 4 to drive 1", Quoted(text));

    Bytes after;
    jbReadElementStatus(ha, id, aspi, text, after, kElementTypeDataTransfer);
    Check((ByteAt(after, 18) & element_status::kFull) != 0 && Word16At(after, 26) == source,
          "drive 1 after the move", "descriptor " + Descriptor(after, 16, 16));

    const std::string report = RunMtx(changer->name);
    const std::string nowDrive = MtxLine(report, mtxDrive(drive));
    const std::string nowCell = MtxLine(report, mtxCell(source));
    Check(Contains(nowDrive, ":Full (" + mtxCell(source).substr(0, mtxCell(source).size() - 1) +
                                 " Loaded)") &&
              Contains(nowDrive, "QV0001") && Contains(nowCell, ":Empty"),
          "mtx after the move", Quoted(nowDrive) + ", " + Quoted(nowCell));
  }

  // --- Moves the changer refuses, and the sense texts they give.
  {
    struct Refused {
      const char* what;
      int from, to;
      int key, asc, ascq;
    };
    const Refused refused[] = {
        {"onto a full element", 5, drive, 0x05, 0x3B, 0x0D},
        {"from an empty element", source, 10, 0x05, 0x3B, 0x0E},
        // tgt answers an address outside its elements with INVALID FIELD IN CDB.
        {"from an element that does not exist", 200, 10, 0x05, 0x24, 0x00},
    };
    for (const Refused& r : refused) {
      std::string text;
      const bool ok = jbMoveMedium(ha, id, aspi, text, static_cast<int16_t>(r.from),
                                   static_cast<int16_t>(r.to));
      Check(
          !ok && aspi.lastError == kErrorCheckCondition && text == SenseText(r.key, r.asc, r.ascq),
          std::string("MOVE MEDIUM ") + r.what,
          std::to_string(r.from) + " to " + std::to_string(r.to) + ": " + Quoted(text));
    }
  }

  // --- Vendor operation codes the changer does not know.
  {
    struct Vendor {
      const char* what;
      std::function<bool(std::string&)> run;
    };
    const Vendor vendor[] = {
        {"tray load (06)", [&](std::string& t) { return jbTrayLoad(ha, id, aspi, t); }},
        {"clean drive (02)", [&](std::string& t) { return jbCleanDrive(ha, id, aspi, t, 1); }},
    };
    for (const Vendor& v : vendor) {
      std::string text;
      const bool ok = v.run(text);
      Check(!ok && aspi.lastError == kErrorCheckCondition && text == SenseText(0x05, 0x20, 0x00),
            std::string("vendor ") + v.what, Quoted(text));
    }
  }

  // --- Data in comes back at the requested length, zero past what the device sent, also when
  // the node's buffer last held something else. The disk reports its residual; the changer,
  // through QEMU's iSCSI pass-through, may not.
  {
    Bytes block;
    const int number =
        Raw(aspi, host, diskId, MakeBytes({0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}), 512, &block);
    Check(number == 0 && block == DiskPattern(), "READ(10) of the disk's first block",
          "error " + std::to_string(number) + ", " + std::to_string(block.size()) + " bytes, " +
              HexDump(block.substr(0, 8)) + " ...");
    // Each target's node last carried data that is not zero (the disk's block, the changer's
    // mode pages); then a command whose answer is shorter than the 255 bytes asked for.
    struct Short {
      const char* what;
      int target;
      Bytes fillCdb;
      int fillLength;
      Bytes cdb;
      std::function<std::size_t(const Bytes&)> deviceLength;
    };
    const Short targets[] = {
        {"READ CAPACITY(10) of the disk", diskId, MakeBytes({0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}), 512,
         MakeBytes({0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}), [](const Bytes&) { return 8u; }},
        {"INQUIRY of the changer", changerId, MakeBytes({0x1A, 0, 0x3F, 0, 0xFF, 0}), 255,
         MakeBytes({0x12, 0, 0, 0, 0xFF, 0}), InquiryEnd},
    };
    for (const Short& s : targets) {
      const SgIoResult kernel = KernelView(*(s.target == diskId ? disk : changer), s.fillCdb,
                                           s.fillLength, s.cdb, s.deviceLength);
      Info(std::string(s.what) + " through SG_IO alone: residual " +
           std::to_string(kernel.residual) + ", bytes past the answer " +
           (kernel.tailZero ? "zero" : "not zero"));
      Raw(aspi, host, s.target, s.fillCdb, s.fillLength);
      Bytes data;
      const int rc = Raw(aspi, host, s.target, s.cdb, 255, &data);
      const std::size_t end = s.deviceLength(data);
      Check(rc == 0 && data.size() == 255 && end < 255 && ZeroFrom(data, end),
            std::string(s.what) + ", 255 bytes asked",
            std::to_string(data.size()) + " bytes, " +
                HexDump(data.substr(0, std::min<std::size_t>(end, 8))) + " ..., answer " +
                std::to_string(end) +
                " bytes, zero after it: " + (ZeroFrom(data, end) ? "yes" : "no"));
    }
  }

  return checks.Close();
}
