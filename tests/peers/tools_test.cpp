// sg3_utils and mtx against the emulated library, each tool a process of its own with the sg
// shim preloaded: every tool runs without error, the library answers them as a real changer
// does, and what mtx reports is the emulator's own state.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "journal.h"

namespace vintrel::peers {
namespace {

constexpr int kExitUnitAttention = 6;  // sg3_utils' exit status for a unit attention

struct ToolRun {
  int status = -1;
  std::string output;
};

std::string FindTool(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(std::string(path ? path : "") + ":/usr/sbin:/sbin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const std::string candidate = dir + "/" + name;
    if (!dir.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

std::string Trimmed(const std::string& line) {
  const std::size_t first = line.find_first_not_of(' ');
  const std::size_t last = line.find_last_not_of(' ');
  return first == std::string::npos ? "" : line.substr(first, last - first + 1);
}

class Tools : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vintrel-peers-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
    node = dir + "/sg5";  // no device has these paths: only the shim answers them
    drive = dir + "/sg3";
    state = dir + "/library.state";
    profile = dir + "/instant.profile";
    std::ofstream(profile) << "time-scale = 0\n";
    library = std::make_unique<JournaledLibrary>(profile, state);
    ASSERT_TRUE(library->ok()) << library->error();
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  // One tool with the shim preloaded, its standard output and error together.
  ToolRun Run(const std::string& tool, const std::string& args) {
    const std::string path = FindTool(tool);
    if (path.empty()) {
      ADD_FAILURE() << tool << " is not installed (scripts/setup --test installs it)";
      return {};
    }
    const std::string command = "env LD_PRELOAD='" VINTREL_SG_SHIM "' VINTREL_SG_NODES='" + node +
                                "=5," + drive + "=3' VINTREL_SG_STATE='" + state +
                                "' VINTREL_SG_PROFILE='" + profile + "' " + path + " " + args +
                                " 2>&1";
    ToolRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
      ADD_FAILURE() << "cannot run " << command;
      return run;
    }
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
      run.output.append(buffer, n);
    const int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
  }

  void Expect(const std::string& tool, const std::string& args, int status,
              const std::string& shows = "") {
    const ToolRun run = Run(tool, args);
    EXPECT_EQ(run.status, status) << tool << " " << args << "\n" << run.output;
    EXPECT_NE(run.output.find(shows), std::string::npos)
        << tool << " " << args << " should show '" << shows << "'\n"
        << run.output;
  }

  // mtx's drives count from 0 and its storage elements from 1 in address order: cell n is
  // storage element n + 1.
  std::vector<std::string> EmulatorStatus() {
    emulator::EmulatedBus& bus = library->CaughtUp();
    std::vector<std::string> lines = {"Storage Changer " + node + ":" +
                                      std::to_string(bus.profile().driveCount) +
                                      " Drives, 36 Slots ( 0 Import/Export )"};
    for (int drive = 1; drive <= bus.profile().driveCount; ++drive) {
      std::string line = "Data Transfer Element " + std::to_string(drive - 1) + ":";
      if (bus.CartridgeAt(drive).empty())
        line += "Empty";
      else
        line += "Full (Storage Element " +
                std::to_string(bus.SourceOf(drive) - emulator::kFirstCellElement + 1) + " Loaded)";
      lines.push_back(line);
    }
    for (int cell = 0; cell < emulator::kCellCount; ++cell)
      lines.push_back("Storage Element " + std::to_string(cell + 1) + ":" +
                      (bus.CartridgeAt(emulator::CellElement(cell)).empty() ? "Empty" : "Full"));
    return lines;
  }

  void ExpectStatusMatches(const std::string& after) {
    const ToolRun run = Run("mtx", "-f " + node + " status");
    ASSERT_EQ(run.status, 0) << after << "\n" << run.output;
    std::vector<std::string> shown;
    std::istringstream in(run.output);
    for (std::string line; std::getline(in, line);) shown.push_back(Trimmed(line));
    EXPECT_EQ(shown, EmulatorStatus()) << "after " << after;
  }

  std::string dir, node, drive, state, profile;
  std::unique_ptr<JournaledLibrary> library;
};

TEST_F(Tools, AnswerAsARealChangerDoes) {
  // INQUIRY passes the power-on attention by; the first TEST UNIT READY reports it, once.
  Expect("sg_inq", node, 0, "Product identification: K471-B2");
  Expect("sg_turs", node, kExitUnitAttention, "Unit attention");
  Expect("sg_turs", node, 0);
  Expect("sg_requests", node, 0, "Sense key: No Sense");
  // Each target has its own: drive 1 still reports it.
  Expect("sg_inq", drive, 0, "Peripheral device type: optical memory device");
  Expect("sg_turs", drive, kExitUnitAttention, "Unit attention");
  // The vendor page: current values, the changeable mask (the capacity), the defaults.
  Expect("sg_modes", "-6 -p 0x30 " + node, 0, "30 0c 33 e8 1e 03 00 00  00 00 00 00 00 00");
  Expect("sg_modes", "-6 -p 0x30 -c 1 " + node, 0, "30 0c 00 00 00 00 00 00  00 ff 00 00 00 00");
  Expect("sg_modes", "-6 -p 0x30 -c 2 " + node, 0, "30 0c 33 e8 1e 03 00 00  00 00 00 00 00 00");
  Expect("sg_senddiag", "-t " + node, 0, "Default self-test returned GOOD status");

  Expect("mtx", "-f " + node + " inquiry", 0, "Product Type: Medium Changer");
  ExpectStatusMatches("power-on");
  Expect("mtx", "-f " + node + " load 6 0", 0);
  ExpectStatusMatches("load 6 0");
  EXPECT_EQ(library->CaughtUp().CartridgeAt(1), "D05");
  Expect("mtx", "-f " + node + " load 22 1", 1);  // an empty cell: refused, nothing moves
  ExpectStatusMatches("load 22 1");
  Expect("mtx", "-f " + node + " unload 6 0", 0);
  ExpectStatusMatches("unload 6 0");
  Expect("mtx", "-f " + node + " transfer 2 30", 0);
  ExpectStatusMatches("transfer 2 30");
  EXPECT_EQ(library->CaughtUp().CartridgeAt(emulator::CellElement(29)), "D01");

  // A tray reload (the vendor commands, through sg_raw) raises "medium may have changed" for
  // the next command; REQUEST SENSE reports and takes it.
  Expect("sg_raw", node + " 05 00 00 00 00 00", 0);
  Expect("sg_raw", node + " 06 00 00 00 00 00", 0);
  Expect("sg_requests", node, 0, "Not ready to ready change, medium may have changed");
  Expect("sg_turs", node, 0);
}

// What a program prints on standard output.
std::string Output(const std::string& command) {
  std::string output;
  FILE* pipe = popen((command + " </dev/null").c_str(), "r");
  if (!pipe) return output;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    output.append(buffer, n);
  pclose(pipe);
  return output;
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
}

// vintrelctl's `status --mtx` beside mtx's `status` for the same inventory, byte for byte. They
// differ only where they should: mtx names the device node where vintrelctl names the host
// adapter and ID, and vintrelctl marks cell 35 as the import/export element, which this library
// reports as a storage element of the ordinary kind.
TEST_F(Tools, CtlStatusInMtxLayout) {
  struct Inventory {
    std::string profile;
    std::string mtxMove, ctlMove;  // the same move on both sides (mtx's cell 16 is cell 15)
  };
  const std::vector<Inventory> inventories = {
      {"", "load 16 0", "load 15 1"},
      {"disks = 1-4, 6-11, 13-20, 35\ndrive1.disk = 12\ndrive2.disk = 5\n", "unload 13 0",
       "unload 1"},
      {"drives = 1\ndisks = 1-30, 35\nunavailable = 3, 4\ncleaning-cartridge = none\n", "load 36 0",
       "load 35 1"},
  };
  const std::string ctlState = dir + "/ctl.json";
  for (const Inventory& inventory : inventories) {
    std::ofstream(profile) << "time-scale = 0\n" << inventory.profile;
    std::filesystem::remove(state);
    std::filesystem::remove(ctlState);
    library = std::make_unique<JournaledLibrary>(profile, state);
    const std::string ctl =
        "'" VINTRELCTL "' --simulate='" + profile + "' --state='" + ctlState + "' ";
    for (const bool moved : {false, true}) {
      if (moved) {
        Expect("mtx", "-f " + node + " " + inventory.mtxMove, 0);
        EXPECT_EQ(std::system((ctl + inventory.ctlMove + " >/dev/null 2>&1 </dev/null").c_str()),
                  0);
      }
      ToolRun run = Run("mtx", "-f " + node + " status");
      ASSERT_EQ(run.status, 0) << run.output;
      std::string expected = run.output;
      ReplaceAll(expected, "Changer " + node + ":", "Changer 0:5:");
      ReplaceAll(expected, "( 0 Import/Export )", "( 1 Import/Export )");
      ReplaceAll(expected, "Storage Element 36:", "Storage Element 36 IMPORT/EXPORT:");
      EXPECT_EQ(Output(ctl + "status --mtx"), expected)
          << inventory.profile << (moved ? " after " + inventory.ctlMove : "");
    }
  }
}

}  // namespace
}  // namespace vintrel::peers
