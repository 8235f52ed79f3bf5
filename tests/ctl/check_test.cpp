// `check` on a made-up host: what each node is, which of the library's may be opened and the
// remedy where not, the kernel's changer driver, and a host with no nodes at all.
#include "ctl/check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <map>

#include "support/temp_dir.h"

namespace vintrel::ctl {
namespace {
namespace fs = std::filesystem;
using ::testing::ElementsAre;

// Builds a small sysfs and dev tree in a temporary folder and runs the check on it, with opening
// replaced by a table of results. No real device is touched, and a test decides per node whether
// its open succeeds.
class Check : public ::testing::Test {
 protected:
  // sysfs's class/scsi_generic/NODE/device -> devices/H:C:T:L with its attributes, and /dev/NODE.
  void AddNode(const std::string& node, const std::string& address, int type,
               const std::string& vendor, const std::string& model,
               const std::string& driver = "") {
    const fs::path device = dir.path() / "sys/devices/host0" / address;
    fs::create_directories(device);
    dir.Write("sys/devices/host0/" + address + "/type", std::to_string(type) + "\n");
    dir.Write("sys/devices/host0/" + address + "/vendor", vendor + "\n");
    dir.Write("sys/devices/host0/" + address + "/model", model + "\n");
    // Without a driver name the device gets no driver link, which is how a device that no kernel
    // driver holds looks in sysfs.
    if (!driver.empty()) {
      fs::create_directories(dir.path() / "sys/bus/scsi/drivers" / driver);
      fs::create_directory_symlink(dir.path() / "sys/bus/scsi/drivers" / driver, device / "driver");
    }
    fs::create_directories(dir.path() / "sys/class/scsi_generic" / node);
    // The node's folder has to exist before the link can be made in it.
    fs::create_directory_symlink(device, dir.path() / "sys/class/scsi_generic" / node / "device");
    fs::create_directories(dir.path() / "dev");
    // A plain empty file is enough here, since tryOpen below never really opens it.
    dir.Write("dev/" + node, "");
  }

  // Runs the whole check and returns its findings as printed lines, in the order CheckNodes gives
  // them. Each call reads the tree anew, so a test can change a file and call again.
  std::vector<std::string> Lines() {
    CheckSystem system;
    system.sysfsRoot = dir / "sys";
    system.devRoot = dir / "dev";
    system.udevRule = dir / "70-vintrel.rules";
    // Returns 0 for a successful open or else an errno. Nodes are looked up by bare file name, so
    // a test writes errors["sg3"] without the temporary folder's path; a node with no entry opens.
    system.tryOpen = [this](const std::string& path) {
      opened.push_back(fs::path(path).filename().string());
      const auto it = errors.find(fs::path(path).filename().string());
      return it == errors.end() ? 0 : it->second;
    };
    std::vector<std::string> lines;
    for (const Finding& finding : CheckNodes(system)) lines.push_back(FindingLine(finding));
    return lines;
  }

  vintrel::testing::TempDir dir;
  std::map<std::string, int> errors;  // node -> errno of its open
  // File names in the order they were opened. Nothing clears the list, so a second call of Lines()
  // adds to it.
  std::vector<std::string> opened;
};

// The nodes are added out of order on purpose: the lines must come as sg0, sg3, sg10, by number,
// where sorting as text would put sg10 before sg3. The finding about the ch driver comes after the
// nodes.
TEST_F(Check, EachNodeAndWhatToDo) {
  AddNode("sg10", "0:0:5:0", 8, "QUORVEN", "K471-B2", "ch");
  AddNode("sg3", "0:0:3:0", 7, "QUORVEN", "QMO-640 OPTICAL");
  AddNode("sg0", "0:0:0:0", 0, "ATA", "QEMU HARDDISK", "sd");
  errors["sg3"] = EACCES;
  const std::string dev = dir / "dev";
  const std::string rule = dir / "70-vintrel.rules";
  EXPECT_THAT(
      Lines(),
      ElementsAre("ok   " + dev +
                      "/sg0: 0:0:0:0 Direct Access Device (00) ATA QEMU HARDDISK "
                      "(not the library's; not opened)",
                  "fix  " + dev +
                      "/sg3: 0:0:3:0 Optical Memory Device (07) QUORVEN QMO-640 "
                      "OPTICAL cannot be opened (Permission denied): install the udev "
                      "rule " +
                      rule + " that comes with the program, then switch the library off and on",
                  "ok   " + dev +
                      "/sg10: 0:0:5:0 Medium Changer Device (08) QUORVEN K471-B2, "
                      "may be opened",
                  "fix  the kernel's ch driver holds the changer at 0:0:5:0 and takes its "
                  "power-on unit attention: unload it ('modprobe -r ch' as the superuser) or "
                  "blacklist it"));
  // Only the library's nodes are opened.
  EXPECT_THAT(opened, ElementsAre("sg3", "sg10"));

  // With the rule installed, the remedy is to let it act.
  dir.Write("70-vintrel.rules", "");
  EXPECT_THAT(Lines()[1], ::testing::HasSubstr("is installed; switch the library off and on"));
}

// With no nodes there is a single finding. Once a disk is added, the missing changer is reported
// last, after the line for that disk.
TEST_F(Check, NoNodesOrNoChanger) {
  ASSERT_EQ(Lines().size(), 1u);
  EXPECT_THAT(Lines()[0], ::testing::StartsWith("fix  no SCSI-generic nodes"));
  AddNode("sg0", "0:0:0:0", 0, "ATA", "QEMU HARDDISK");
  EXPECT_THAT(Lines().back(),
              ::testing::StartsWith("fix  no medium changer of vendor QUORVEN among the nodes"));
}

}  // namespace
}  // namespace vintrel::ctl
