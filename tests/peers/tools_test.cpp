// sg3_utils and mtx against the emulated library, each tool a process of its own with the sg
// shim preloaded: every tool runs without error, the library answers them as a real changer
// does, and what mtx reports is the emulator's own state.
#include <gmock/gmock.h>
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
#include "mtx_status.h"

namespace vintrel::peers {
namespace {

constexpr int kExitNotReady = 2;       // sg3_utils' exit status for NOT READY
constexpr int kExitUnitAttention = 6;  // sg3_utils' exit status for a unit attention
constexpr const char* kMtxNode = "0:5";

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
    // "0:5" too: mtx names its node in the header, and vintrelctl names the library's address.
    const std::string command = "env LD_PRELOAD='" VINTREL_SG_SHIM "' VINTREL_SG_NODES='" + node +
                                "=5," + drive + "=3," + kMtxNode + "=5' VINTREL_SG_STATE='" +
                                state + "' VINTREL_SG_PROFILE='" + profile + "' " + path + " " +
                                args + " 2>&1";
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

  void ExpectStatusMatches(const std::string& after) {
    const ToolRun run = Run("mtx", "-f " + node + " status");
    ASSERT_EQ(run.status, 0) << after << "\n" << run.output;
    EXPECT_EQ(TrimmedLines(run.output), MtxStatusLines(library->CaughtUp(), node))
        << "after " << after;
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

// The drive node answers sg3_utils as an MO drive does: not ready without a disk, the disk's
// arrival once, its size.
TEST_F(Tools, TheDriveAnswersAsADrive) {
  Expect("sg_turs", drive, kExitUnitAttention, "Unit attention");  // power-on
  Expect("sg_turs", drive, kExitNotReady, "not ready");
  Expect("sg_readcap", drive, kExitNotReady, "Device not ready");
  Expect("mtx", "-f " + node + " load 6 0", 0);
  Expect("sg_requests", drive, 0, "Not ready to ready change, medium may have changed");
  Expect("sg_requests", drive, 0, "No Sense");
  Expect("sg_turs", drive, 0);
  Expect("sg_readcap", drive, 0, "Last LBA=2539061 (0x26be35), Number of logical blocks=2539062");
  Expect("sg_readcap", drive, 0, "Logical block length=512 bytes");

  // A drive that is still spinning the disk up says so.
  std::ofstream(profile) << "time-scale = 1\ntime.A5 = 0\ntime.spinup = 600\n";
  std::filesystem::remove(state);
  library = std::make_unique<JournaledLibrary>(profile, state);
  Expect("mtx", "-f " + node + " load 6 0", 0);
  Expect("sg_turs", drive, kExitUnitAttention, "Unit attention");
  Expect("sg_turs", drive, kExitNotReady, "not ready");
  Expect("sg_requests", drive, 0, "in process of becoming ready");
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

// The answers of a backup tool's changer script to one question about a saved status output.
std::string Query(const std::string& file, const std::string& question) {
  return Output("sh '" VINTREL_CHANGER_QUERIES "' '" + file + "' " + question);
}

// vintrelctl's `status --mtx` is what mtx's `status` prints for the same library, byte for byte
// (mtx opens the node as "0:5", which is how vintrelctl names the library's address), in every
// state a script meets; and the questions of a backup tool's changer script get the same answers
// from both outputs.
TEST_F(Tools, CtlStatusIsMtxStatus) {
  struct State {
    const char* name;
    std::string profile;
    std::string mtxMove, ctlMove;  // the same move on both sides
  };
  const std::string twoLoaded = "disks = 1-4, 6-11, 13-20\ndrive1.disk = 12\ndrive2.disk = 5\n";
  const std::vector<State> states = {
      {"power-on", "", "", ""},
      {"a disk loaded", "", "load 16 0", "load 15 1"},
      // With --mtx-numbers vintrelctl takes mtx's very operands.
      {"a disk loaded, in mtx's numbers", "", "load 16 1", "--mtx-numbers load 16 1"},
      {"both drives loaded", twoLoaded, "", ""},
      {"a disk sent home", twoLoaded, "unload 13 0", "--mtx-numbers unload 0"},
      {"the slot full", "disks = 1-20, 35\n", "", ""},
      {"the slot's disk in a drive", "drive2.disk = 35\n", "", ""},
      {"the cleaning cartridge moved", "cleaning-cartridge = 21\n", "", ""},
      {"disks of unknown origin", "drive1.disk = unknown\ndrive2.disk = unknown\n", "", ""},
      {"one drive", "drives = 1\ndisks = 1-30, 35\ncleaning-cartridge = none\n", "load 36 0",
       "--mtx-numbers load 36 0"},
      {"cells not available", "unavailable = 3, 4, 25\n", "", ""},
  };
  const std::string ctlState = dir + "/ctl.json";
  const std::string mtxFile = dir + "/mtx.txt", ctlFile = dir + "/ctl.txt";
  for (const State& s : states) {
    SCOPED_TRACE(s.name);
    std::ofstream(profile) << "time-scale = 0\n" << s.profile;
    std::filesystem::remove(state);
    std::filesystem::remove(ctlState);
    library = std::make_unique<JournaledLibrary>(profile, state);
    const std::string ctl =
        "'" VINTRELCTL "' --simulate='" + profile + "' --state='" + ctlState + "' ";
    if (!s.mtxMove.empty()) {
      Expect("mtx", std::string("-f ") + kMtxNode + " " + s.mtxMove, 0);
      EXPECT_EQ(std::system((ctl + s.ctlMove + " >/dev/null 2>&1 </dev/null").c_str()), 0);
    }
    const ToolRun mtx = Run("mtx", std::string("-f ") + kMtxNode + " status");
    ASSERT_EQ(mtx.status, 0) << mtx.output;
    const std::string mine = Output(ctl + "status --mtx");
    EXPECT_EQ(mine, mtx.output);
    std::ofstream(mtxFile) << mtx.output;
    std::ofstream(ctlFile) << mine;
    for (const char* question : {"slots", "count", "list", "listall", "loaded 0", "loaded 1"})
      EXPECT_EQ(Query(ctlFile, question), Query(mtxFile, question)) << question;
  }

  // What the scripts then know: all 36 slots, the slot's disk listed, a disk of unknown origin
  // from a slot a script can send it to.
  EXPECT_EQ(Query(ctlFile, "slots"), "36\n");
  EXPECT_EQ(Query(ctlFile, "count"), "36\n");
  EXPECT_EQ(Query(ctlFile, "loaded 0"), "0\n");
  std::ofstream(profile) << "time-scale = 0\ndisks = 1-20, 35\ndrive1.disk = unknown\n";
  std::filesystem::remove(ctlState);
  std::ofstream(ctlFile) << Output("'" VINTRELCTL "' --simulate='" + profile + "' --state='" +
                                   ctlState + "' status --mtx");
  EXPECT_EQ(Query(ctlFile, "loaded 0"), "22\n");
  EXPECT_THAT(Query(ctlFile, "listall"), ::testing::HasSubstr("D:0:F:22\nD:1:E\nS:1:F\n"));
  EXPECT_THAT(Query(ctlFile, "listall"), ::testing::EndsWith("S:36:F\n"));
}

}  // namespace
}  // namespace vintrel::peers
