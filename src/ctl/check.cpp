/*
 * Examines how the operating system presents the library and turns that into findings. Outside
 * Windows the SCSI-generic nodes are read from sysfs and sorted; those whose vendor and type match
 * the library are opened as a trial, and the others are only described. The roots, the rule's path
 * and the trial open all come from CheckSystem, whose tryOpen must be set once a matching node
 * exists. On Windows one fixed finding is the whole answer.
 */
#include "ctl/check.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "scsi/command.h"
#include "scsi/sg_bus.h"
#endif

namespace vintrel::ctl {

#ifdef _WIN32
// No device nodes there: the library is reached through the SCSI pass-through interface, and
// what keeps it closed is named when it is opened.
CheckSystem RealCheckSystem(const std::string& udevRule) {
  CheckSystem system;
  system.udevRule = udevRule;
  return system;
}

std::vector<Finding> CheckNodes(const CheckSystem&) {
  return {{true,
           "Windows: the library is reached through the SCSI pass-through interface, which needs "
           "the program started as an administrator unless the device's security lets your user "
           "read and write it"}};
}
#else
namespace {
namespace fs = std::filesystem;

constexpr int kTypeOpticalMemory = 7;
constexpr int kTypeMediumChanger = 8;
constexpr const char* kLibraryVendor = "QUORVEN";

struct Node {
  std::string name;     // "sg5"
  std::string address;  // "0:0:5:0"
  // -1 when sysfs gives no number from 0 to 31; it matches neither library type and is left out of
  // descriptions.
  int type = -1;
  std::string vendor, model;
  std::string driver;  // the driver bound to the device, "" none
};

// The last component of the link's target: a link to "../../0:0:5:0" gives "0:0:5:0". A link that
// is missing or cannot be read gives an empty string, not an exception.
std::string LinkName(const fs::path& link) {
  std::error_code ec;
  const fs::path target = fs::read_symlink(link, ec);
  return ec ? std::string() : target.filename().string();
}

std::vector<Node> ReadNodes(const std::string& sysfsRoot) {
  std::vector<Node> nodes;
  std::error_code ec;
  const fs::path dir = fs::path(sysfsRoot) / "class" / "scsi_generic";
  // The error_code forms keep the iteration from throwing. A missing directory yields an empty
  // list, which CheckNodes reports as no nodes.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    Node node;
    node.name = it->path().filename().string();
    const fs::path device = it->path() / "device";
    node.address = LinkName(device);
    const std::string base = device.string() + "/";
    node.type = static_cast<int>(scsi::ReadSysfsNumber(base + "type", 0, 31).value_or(-1));
    node.vendor = scsi::PrintableDeviceText(scsi::ReadSysfsLine(base + "vendor"));
    node.model = scsi::PrintableDeviceText(scsi::ReadSysfsLine(base + "model"));
    node.driver = LinkName(device / "driver");
    nodes.push_back(node);
  }
  // sg2 before sg10.
  std::sort(nodes.begin(), nodes.end(), [](const Node& a, const Node& b) {
    return a.name.size() != b.name.size() ? a.name.size() < b.name.size() : a.name < b.name;
  });
  return nodes;
}

// Parts that could not be read are left out; without an address the node's name stands in.
std::string Describe(const Node& node) {
  std::string text = node.address.empty() ? node.name : node.address;
  if (node.type >= 0) text += " " + scsi::DeviceTypeName(node.type);
  if (!node.vendor.empty()) text += " " + node.vendor;
  if (!node.model.empty()) text += " " + node.model;
  return text;
}

// Decides which nodes CheckNodes may open. The vendor is compared as a prefix, and both the
// changer and the optical drives must carry it.
bool IsLibrarys(const Node& node) {
  return node.vendor.rfind(kLibraryVendor, 0) == 0 &&
         (node.type == kTypeMediumChanger || node.type == kTypeOpticalMemory);
}

}  // namespace

CheckSystem RealCheckSystem(const std::string& udevRule) {
  CheckSystem system;
  system.udevRule = udevRule;
  system.tryOpen = [](const std::string& path) {
    // Read and write access is asked for together, so a node that can only be read counts as a
    // failure.
    const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    // errno is taken at once, before another call can overwrite it.
    if (fd < 0) return errno;
    ::close(fd);
    return 0;
  };
  return system;
}

std::vector<Finding> CheckNodes(const CheckSystem& system) {
  std::vector<Finding> findings;
  const std::vector<Node> nodes = ReadNodes(system.sysfsRoot);
  // Ends here, since the closing complaint about a missing changer would add nothing when there
  // are no nodes at all.
  if (nodes.empty()) {
    findings.push_back({false,
                        "no SCSI-generic nodes: load the sg driver ('modprobe sg' as the "
                        "superuser), then switch the library on and check its cable"});
    return findings;
  }
  struct stat info {};
  // Only the presence of the rule file is tested. It selects the remedy for a refused open: have
  // the installed rule applied, or install it first.
  const bool ruleInstalled = ::stat(system.udevRule.c_str(), &info) == 0;
  bool changer = false;
  for (const Node& node : nodes) {
    const std::string path = system.devRoot + "/" + node.name;
    const std::string what = path + ": " + Describe(node);
    if (!IsLibrarys(node)) {
      findings.push_back({true, what + " (not the library's; not opened)"});
      continue;
    }
    // Noted before the trial open, so a changer that cannot be opened is still not reported as
    // absent.
    changer = changer || node.type == kTypeMediumChanger;
    const int error = system.tryOpen(path);
    if (error == 0) {
      // These two errors concern permissions, which the udev rule settles. Other errors point to
      // the device itself and get a different remedy.
      findings.push_back({true, what + ", may be opened"});
    } else if (error == EACCES || error == EPERM) {
      findings.push_back(
          {false,
           what + " cannot be opened (" + std::strerror(error) + "): " +
               (ruleInstalled ? "the udev rule " + system.udevRule +
                                    " is installed; switch the library off and on (or run "
                                    "'udevadm trigger' as the superuser) and log in at the desktop"
                              : "install the udev rule " + system.udevRule +
                                    " that comes with the program, then switch the library off "
                                    "and on")});
    } else {
      findings.push_back({false, what + " cannot be opened (" + std::strerror(error) +
                                     "): check that the device is switched on"});
    }
    // Told from the driver link in sysfs, so this finding appears whether or not the open
    // succeeded. Drives are skipped, because ch binds to changers only.
    if (node.type == kTypeMediumChanger) {
      if (node.driver == "ch")
        findings.push_back({false, "the kernel's ch driver holds the changer at " + node.address +
                                       " and takes its power-on unit attention: unload it "
                                       "('modprobe -r ch' as the superuser) or blacklist it"});
      else
        findings.push_back(
            {true, "the kernel's ch driver does not hold the changer at " + node.address});
    }
  }
  // Reached when nodes exist but none is the library's changer, for example when only its drives
  // show up.
  if (!changer)
    findings.push_back({false, std::string("no medium changer of vendor ") + kLibraryVendor +
                                   " among the nodes: switch the library on and check its cable "
                                   "and SCSI ID"});
  return findings;
}

#endif  // _WIN32

// Both prefixes are five characters wide, so the texts line up.
std::string FindingLine(const Finding& finding) {
  return (finding.ok ? "ok   " : "fix  ") + finding.text;
}

}  // namespace vintrel::ctl
