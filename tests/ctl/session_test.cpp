// vintrelctl as a script runs it: one process per command on the emulated library, its state
// carried from case to case in a state file; each case checks the exit code, what the command
// printed and, after every moving command, that the tray lock was given back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/identity.h"
#include "common/json.h"
#include "emulator/library.h"
#include "library/sharing.h"
#include "lock/library_lock.h"
#include "scsi/commands.h"
#include "support/fake_volumes.h"
#include "support/temp_dir.h"

namespace vintrel::ctl {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

struct CtlRun {
  int code = -1;
  std::string out;
  std::string err;
};

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class Ctl : public ::testing::Test {
 protected:
  // An instant two-drive library; `extra` adds profile lines.
  void UseProfile(const std::string& extra = "") {
    profile = dir.Write("library.profile", "time-scale = 0\n" + extra);
  }

  // vintrelctl with the emulated library and the state file, standard input empty.
  CtlRun Ctl_(const std::string& args, bool simulate = true) {
    const std::string command =
        environment + "'" + program + "' " +
        (simulate ? "--simulate='" + profile + "' --state='" + state + "' " : "") + args +
        " </dev/null >'" + dir / "out" + "' 2>'" + dir / "err" + "'";
    CtlRun run;
    const int status = std::system(command.c_str());
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = ReadAll(dir / "out");
    run.err = ReadAll(dir / "err");
    return run;
  }

  json::Value State() {
    std::string error;
    auto value = json::Parse(ReadAll(state), error);
    EXPECT_TRUE(value) << error;
    return value ? *value : json::Value();
  }

  // The cartridge the state file shows in an element, "" for none.
  std::string At(int element) {
    const json::Value root = State();
    const json::Value* elements = root.Find("elements");
    if (!elements) return "";
    for (const json::Value& e : elements->Items())
      if (e.Find("element")->AsInteger() == element) return e.Find("cartridge")->AsString();
    return "";
  }

  struct Case {
    std::string args;
    int code;
    std::string shows;  // in standard output, or in standard error for a failure
    std::vector<std::pair<int, std::string>> then;  // element, cartridge afterwards
  };

  void RunCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      const CtlRun run = Ctl_(c.args);
      EXPECT_EQ(run.code, c.code) << c.args << "\n" << run.out << run.err;
      EXPECT_THAT(c.code == 0 ? run.out : run.err, HasSubstr(c.shows)) << c.args;
      if (c.code != 0) {
        EXPECT_THAT(run.out, Not(HasSubstr(c.shows))) << c.args;
      }
      const json::Value root = State();
      const json::Value* locked = root.Find("locked");
      ASSERT_TRUE(locked) << c.args;
      EXPECT_FALSE(locked->AsBool()) << "the tray lock stays taken after " << c.args;
      for (const auto& [element, cartridge] : c.then)
        EXPECT_EQ(At(element), cartridge) << "element " << element << " after " << c.args;
    }
  }

  vintrel::testing::TempDir dir;
  std::string profile;
  std::string state = dir / "library.json";
  std::string program = VINTRELCTL;
  // Assignments before the command, each followed by a blank; the library's lock in a folder
  // of the case's own.
  std::string environment = "VINTREL_LOCK_DIR='" + dir / "locks" + "' ";
};

TEST_F(Ctl, LoadUseAndReturnDisks) {
  UseProfile();
  // Element 1 is drive 1, element 3 + n cell n.
  RunCases({
      {"status", 0, "Drive 1 : Empty", {}},
      {"load 5 1", 0, "", {{1, "D05"}, {8, ""}}},
      {"status", 0, "Drive 1 : MO Disk from cell 0005\nDrive 2 : Empty\n", {}},
      {"status", 0, "DRV1 : MO Disk", {}},
      {"load 6 1", 1, "Drive 1 is already occupied by disk 0005; --swap", {{1, "D05"}}},
      {"load 6 1 --swap", 0, "", {{1, "D06"}, {8, "D05"}, {9, ""}}},
      {"load 6 2", 1, "The disk of cell 0006 is in drive 1.", {}},
      {"load 25 2", 1, "Cell 0025 is empty.", {}},
      {"load 0 2", 1, "Cell 0000 holds the cleaning cartridge", {}},
      {"unload 2", 1, "Drive 2 is empty.", {}},
      {"clean 1", 1, "The cleaning of drive 1 failed.", {}},  // a disk is in it
      {"unload 1", 0, "", {{1, ""}, {9, "D06"}}},
      {"load 0006 2", 0, "", {{2, "D06"}, {9, ""}}},  // the cell as the window shows it
      {"unload 2", 0, "", {{2, ""}, {9, "D06"}}},
      {"clean 1", 0, "", {}},
      {"unlock", 0, "", {}},
  });
  const json::Value root = State();
  EXPECT_EQ(root.Find("head-cleaning-count")->Items()[0].AsInteger(), 1);
}

TEST_F(Ctl, ExportAndImportWaitingOrLeavingTheTray) {
  UseProfile();
  RunCases({
      // Standard input is empty: the end of the input stands for the operator's Enter.
      {"export 3", 0, "Remove the disk and click OK - to reload the tray.\nPress Enter", {{6, ""}}},
      {"export 3", 1, "Cell 0003 is empty.", {}},
      {"export 4 --no-wait", 0, "'vintrelctl load-tray' reloads the tray.", {{38, ""}}},
      {"load-tray", 0, "", {}},
      {"import 4", 0, "Insert the disk into the slot marked 35", {{7, "N1"}}},
      {"import 4", 1, "cell 0004 is not one", {}},
      {"import 35", 1, "this slot is reserved", {}},
      {"import 22 --no-wait", 0, "'vintrelctl load-tray 22' reloads the tray", {{38, "N2"}}},
      {"load-tray 22", 0, "", {{38, ""}, {25, "N2"}}},
      {"load-tray 23", 1, "The import/export slot holds no disk.", {}},
      {"eject-tray 2 --no-wait", 0, "The tray stays out", {}},
      {"load 1 1", 1, "Cell 0001 is not available.", {{4, "D01"}}},  // out with the tray
      {"load-tray", 0, "", {}},
      {"eject-tray", 0, "Tray ejected.", {}},
  });
  EXPECT_EQ(State().Find("tray")->AsString(), "in");
}

TEST_F(Ctl, FailuresShowTheWindowsTexts) {
  // Each command meets a library that refuses the command it depends on.
  struct Failure {
    std::string fault;
    std::string args;
    std::string shows;
  };
  const std::vector<Failure> failures = {
      {"fault = A5 check 04/15/01", "load 2 2", "Move Medium command (0x00A5) failed."},
      {"fault = A5 check 04/15/01", "unload 1", "Move Medium command (0x00A5) failed."},
      {"fault = 1E occurrence 2 check 05/24/00", "export 2",
       "Failed to unlock tray in mnuTrayEjectAll"},
      {"fault = 1E occurrence 2 check 05/24/00", "import 30", "tray is most probably locked"},
      {"fault = B8 check 05/24/00", "status", "Command failed to Read Element Status for Cells"},
      {"fault = 07 check 04/40/80", "status --init", "Failed to correctly initialise the jukebox."},
      {"fault = 1E check 05/24/00", "unlock", "SCSI error -\n[EC 0x70]"},
      {"fault = 12 target 3 timeout", "info drive 1", "Error getting Inquiry Data"},
      // The operator left the exported disk in the slot: it is not out of the library.
      {"operator.take-exported = no", "export 2",
       "A disk was found in the import/export slot and was moved to slot"},
  };
  for (const Failure& f : failures) {
    UseProfile("drive1.disk = 7\ndisks = 1-6,8-20\n" + f.fault + "\n");
    std::remove(state.c_str());
    const CtlRun run = Ctl_(f.args);
    EXPECT_EQ(run.code, 1) << f.fault << ", " << f.args << "\n" << run.err;
    EXPECT_THAT(run.err + run.out, HasSubstr(f.shows)) << f.fault << ", " << f.args;
  }
}

TEST_F(Ctl, CommandLineAndSetupErrors) {
  UseProfile();
  struct Refusal {
    std::string args;
    bool simulate;
    int code;
    std::string shows;
  };
  const std::vector<Refusal> refusals = {
      {"", true, 2, "no command given"},
      {"frobnicate", true, 2, "unknown command 'frobnicate'"},
      {"load 5", true, 2, "'load' takes CELL DRIVE"},
      {"load 36 1", true, 2, "'36' is not a cell"},
      {"load 5 3", true, 2, "'3' is not a drive"},
      {"status --json --mtx", true, 2, "not both"},
      {"unload 1 --swap", true, 2, "'unload' takes no option '--swap'"},
      {"status --unmount", true, 2, "'status' takes no option '--unmount'"},
      {"info drive", true, 2, "needs the drive"},
      {"--state=x.json status", false, 2, "needs --simulate"},
      {"-platform offscreen status", true, 2, "unknown option '-platform'"},
      {"--trace --simulate status", false, 2,
       "--trace needs a file name; '--simulate' looks like an option. Use --trace=FILE."},
  };
  for (const Refusal& r : refusals) {
    const CtlRun run = Ctl_(r.args, r.simulate);
    EXPECT_EQ(run.code, r.code) << r.args;
    EXPECT_THAT(run.err, HasSubstr(r.shows)) << r.args;
    EXPECT_THAT(run.err, HasSubstr("Try 'vintrelctl --help'")) << r.args;
  }

  CtlRun run = Ctl_("--iscsi=iscsi://127.0.0.1:9/iqn%41%00x status", false);
  EXPECT_EQ(run.code, 2);
  EXPECT_THAT(run.err, HasSubstr("the target's name holds %00 or another control character"));

  std::ofstream(state) << "{\"format\": \"vintrel-library-state\", \"version\": 1,";
  run = Ctl_("status");
  EXPECT_EQ(run.code, 2);
  EXPECT_THAT(run.err, HasSubstr(state + ": line 1:"));

  // A one-drive state is refused by a two-drive profile.
  std::remove(state.c_str());
  profile = dir.Write("one.profile", "time-scale = 0\ndrives = 1\n");
  EXPECT_EQ(Ctl_("status").code, 0);
  UseProfile();
  run = Ctl_("status");
  EXPECT_EQ(run.code, 2);
  EXPECT_THAT(run.err, HasSubstr("kept for a library with 1 drive, the profile has 2"));

  std::remove(state.c_str());
  UseProfile("absent = 5\n");
  run = Ctl_("status");
  EXPECT_EQ(run.code, 3);
  EXPECT_THAT(run.err, Not(HasSubstr("Try")));
  run = Ctl_("check");
  EXPECT_EQ(run.code, 3);
  EXPECT_THAT(run.out, HasSubstr("fix  no library answers"));

  for (const char* help : {"--help", "help load", "load --help"}) {
    run = Ctl_(help, false);
    EXPECT_EQ(run.code, 0) << help;
    EXPECT_THAT(run.out, HasSubstr("Usage: vintrelctl")) << help;
  }
  // The overview gives each command's whole first sentence, wrapped within 80 columns.
  run = Ctl_("--help", false);
  std::string words;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_LE(line.size(), 80u) << line;
    std::istringstream split(line);
    for (std::string word; split >> word;) words += word + " ";
  }
  for (const char* sentence :
       {"with CELL, moves a disk in the import/export slot to CELL (the end of 'import "
        "--no-wait') ",
        "information pages and the end of the trace ", "ok or what to do "})
    EXPECT_THAT(words, HasSubstr(sentence));
}

TEST_F(Ctl, OneDriveLibrary) {
  UseProfile("drives = 1\n");
  RunCases({
      {"load 2 2", 1, "The library has one drive.", {}},
      {"status --mtx", 0, "1 Drives, 36 Slots", {}},
      {"info drive 2", 1, "The library has one drive.", {}},
      {"check", 0, "ok   the library answers at 0:5: QUORVEN K471-B1, 1 drive\n", {}},
  });
}

// A device whose INQUIRY text holds terminal controls: every surface shows it written out, none
// passes a control byte on.
TEST_F(Ctl, DeviceTextIsShownPrintableEverywhere) {
  UseProfile("vendor = QUORVEN\\x9b\nproduct = K471-B2\\x1b]0;pwn\\x07\\x0a\n");
  const std::string shown = "QUORVEN\\x9b K471-B2\\x1b]0;pwn\\x07\\x0a";
  const std::string product = "K471-B2\\x1b]0;pwn\\x07\\x0a";
  const struct {
    std::string args;
    std::string shows;
  } cases[] = {
      {"status", shown + " at 0:5, 2 drives\n"},
      {"status --json", "\"product\": \"K471-B2\\\\x1b]0;pwn\\\\x07\\\\x0a\""},
      {"check", "ok   the library answers at 0:5: " + shown},
      {"info", "Product identification : " + product},
      {"report", "At 0:5: " + shown + ", 2 drives\n"},
  };
  for (const auto& c : cases) {
    const CtlRun run = Ctl_(c.args);
    EXPECT_EQ(run.code, 0) << c.args << "\n" << run.err;
    EXPECT_THAT(run.out, HasSubstr(c.shows)) << c.args;
    for (const char byte : run.out + run.err) {
      const auto b = static_cast<unsigned char>(byte);
      EXPECT_TRUE(b >= 0x20 || b == '\n') << c.args << ": byte " << int{b};
      EXPECT_TRUE(b != 0x7F && b != 0xC2) << c.args << ": byte " << int{b};
    }
  }
  std::string error;
  const auto json = json::Parse(Ctl_("status --json").out, error);
  ASSERT_TRUE(json) << error;
  EXPECT_EQ(json->Find("library")->Find("product")->AsString(), product);
}

TEST_F(Ctl, DiagnosticReport) {
  UseProfile();
  const std::string trace = dir / "trace";
  CtlRun run = Ctl_("--trace=" + trace + " report");
  EXPECT_EQ(run.code, 0) << run.err;
  for (const char* part :
       {"Program: vintrelctl ", "Kernel: Linux ", "[Bus]\nManager: Vintrel emulated SCSI bus\n",
        "0:3 (63 bytes):\n  0000  07 80 02 02", "0:1: failed: SCSI Timeout - on HA : 0 ID : 1\n",
        "At 0:5: QUORVEN K471-B2, 2 drives\n",
        "Vendor page 30h (255 bytes):\n  0000  11 00 00 00 30", "  000A  zero to the end\n",
        "[Information: Drive 2]\nPeripheral device type : Optical",
        "[The last 200 lines of the trace ", "0:5 B8 02 00 03 00 00 00 00 00 FF 00 00 => ok\n"}) {
    EXPECT_THAT(run.out, HasSubstr(part));
  }
  EXPECT_EQ(Ctl_("report " + dir / "report.txt").code, 0);
  EXPECT_THAT(ReadAll(dir / "report.txt"), HasSubstr("[Information: SCSI Bus]"));
  run = Ctl_("report " + dir / "no-folder/report.txt");
  EXPECT_EQ(run.code, 1);
  EXPECT_THAT(run.err, HasSubstr("The report could not be written to " + dir / "no-folder"));
}

// Drive 1's disk is a block device of a fake tree that the system may have mounted: it leaves the
// drive only with --unmount and once udisksctl (a stand-in on PATH) has unmounted it.
TEST_F(Ctl, MountedDiskLeavesOnlyWithUnmount) {
  vintrel::testing::FakeVolumeTree tree;
  tree.AddDisk("sdc", 8, 32, 1);
  const std::string node = tree.root() + "/dev/sdc";
  UseProfile("drive1.disk = 5\ndisks = 1-4,6-20\ndrive1.block-device = " + node + "\n");
  program = VINTRELCTL_FAKE_VOLUMES;
  const std::string bin = dir / "bin";
  std::filesystem::create_directory(bin);
  const std::string volumes = "VINTREL_TEST_VOLUMES='" + tree.root() + "' ";
  const std::string calls = dir / "calls";
  // Records its arguments; refuses as udisks2 does for a busy file system, or else takes the
  // mount out of the fake mountinfo as the system would.
  const std::string busy = bin + "/udisksctl.busy";
  const std::string script = "#!/bin/sh\necho \"$*\" >>'" + calls + "'\nif [ -e '" + busy +
                             "' ]; then\n  echo \"Error unmounting $3: target is busy\" >&2\n"
                             "  echo 'a second line' >&2\n  exit 1\nfi\n"
                             "grep -vF \" $3 rw\" '" +
                             tree.root() + "/mountinfo' >'" + dir / "m" + "'\ncat '" + dir / "m" +
                             "' >'" + tree.root() + "/mountinfo'\n";
  const std::string point = "/media/op/ARCHIVE-05";
  const std::string declined = "The disk in drive 1 is mounted at " + point +
                               ".\nUnmount it first, or pass --unmount to have it unmounted.";

  enum class Udisksctl { kAbsent, kRefuses, kUnmounts };
  struct Step {
    bool mounted;
    Udisksctl udisksctl;
    Case c;
    std::string called;  // the stand-in's arguments, "" for none
  };
  const std::vector<Step> steps = {
      {true, Udisksctl::kUnmounts, {"unload 1", 1, declined, {{1, "D05"}, {8, ""}}}, ""},
      {true,
       Udisksctl::kUnmounts,
       {"load 6 1 --swap", 1, declined, {{1, "D05"}, {8, ""}, {9, "D06"}}},
       ""},
      {true,
       Udisksctl::kRefuses,
       {"unload 1 --unmount",
        1,
        "The disk in drive 1 could not be unmounted.\nError unmounting " + node +
            "1: target is busy\n",
        {{1, "D05"}, {8, ""}}},
       "unmount -b " + node + "1"},
      {true,
       Udisksctl::kAbsent,
       {"unload 1 --unmount",
        1,
        "could not be unmounted.\nudisksctl could not be started (No such file or directory).",
        {{1, "D05"}}},
       ""},
      {true,
       Udisksctl::kUnmounts,
       {"load 6 1 --swap --unmount", 0, "", {{1, "D06"}, {8, "D05"}, {9, ""}}},
       "unmount -b " + node + "1"},
      {false, Udisksctl::kAbsent, {"unload 1", 0, "", {{1, ""}, {9, "D06"}}}, ""},
  };
  for (const Step& step : steps) {
    tree.Unmount(node + "1");
    if (step.mounted) tree.Mount("8:33", node + "1", point);
    std::remove(calls.c_str());
    std::remove((bin + "/udisksctl").c_str());
    std::remove(busy.c_str());
    if (step.udisksctl != Udisksctl::kAbsent) {
      dir.Write("bin/udisksctl", script);
      std::filesystem::permissions(bin + "/udisksctl", std::filesystem::perms::owner_all);
    }
    if (step.udisksctl == Udisksctl::kRefuses) dir.Write("bin/udisksctl.busy", "");
    // Without the stand-in, PATH holds no udisksctl at all, whatever the system has installed.
    environment = volumes + "PATH='" + bin + "'" +
                  (step.udisksctl == Udisksctl::kAbsent ? " " : ":\"$PATH\" ");
    RunCases({step.c});
    EXPECT_THAT(ReadAll(dir / "err"), Not(HasSubstr("a second line"))) << step.c.args;
    EXPECT_EQ(ReadAll(calls), step.called.empty() ? "" : step.called + "\n") << step.c.args;
  }
}

// With --mtx-numbers the command line speaks as mtx does: storage element n + 1 is cell n,
// drive 0 is drive 1; without it the program's own numbers hold.
TEST_F(Ctl, MtxNumbers) {
  UseProfile();
  RunCases({
      {"--mtx-numbers load 6 0", 0, "", {{1, "D05"}, {8, ""}}},
      {"--mtx-numbers status",
       0,
       "Drive 0 : MO Disk from storage element 6\nDrive 1 : Empty\n",
       {}},
      {"--mtx-numbers status",
       0,
       "Storage element 6 : in drive 0\nStorage element 7 : MO Disk",
       {}},
      {"--mtx-numbers load 7 0",
       1,
       "Drive 0 is already occupied by the disk of storage element 6",
       {}},
      {"--mtx-numbers load 6 1", 1, "The disk of storage element 6 is in drive 0.", {}},
      {"--mtx-numbers load 37 1", 2, "'37' is not a storage element (1 to 36)", {}},
      {"--mtx-numbers unload 2", 2, "'2' is not a drive (0 or 1)", {}},
      {"--mtx-numbers unload 0", 0, "", {{1, ""}, {8, "D05"}}},
      {"--mtx-numbers load 1 1", 1, "Storage element 1 holds the cleaning cartridge", {}},
      {"load 6 1", 0, "", {{1, "D06"}, {9, ""}}},
      {"status --mtx --mtx-numbers",
       0,
       "Data Transfer Element 0:Full (Storage Element 7 Loaded)",
       {}},
  });
}

// Every line that names a cell or a drive, the core's sentences among them, follows the
// numbering: each step runs twice on the same library, in the program's own numbers and with
// --mtx-numbers, and says the same in both; with --mtx-numbers no cell label of the program's
// own ("0005") is printed.
TEST_F(Ctl, PrintedCellsAndDrivesFollowTheNumbering) {
  struct Step {
    std::string what;
    std::string profile;              // lines after the instant library's
    std::vector<std::string> before;  // run first, in the program's own numbers
    std::string own, ownShows;
    std::string mtx, mtxShows;  // after --mtx-numbers
  };
  const std::vector<Step> steps = {
      {"a load into a full drive",
       "",
       {"load 5 1"},
       "load 6 1",
       "Drive 1 is already occupied by disk 0005; --swap returns it",
       "load 7 0",
       "Drive 0 is already occupied by the disk of storage element 6; --swap returns it"},
      {"a load from an empty cell",
       "",
       {},
       "load 25 2",
       "Cell 0025 is empty.",
       "load 26 1",
       "Storage element 26 is empty."},
      {"an import to a full cell",
       "",
       {},
       "import 5",
       "A disk is imported to an empty cell from 0001 to 0034; cell 0005 is not one.",
       "import 6",
       "A disk is imported to an empty storage element from 2 to 35; storage element 6 is not "
       "one."},
      {"a cleaning that fails",
       "",
       {"load 5 1"},
       "clean 1",
       "The cleaning of drive 1 failed.",
       "clean 0",
       "The cleaning of drive 0 failed."},
      {"a return to a cell out with the tray",
       "",
       {"load 19 1", "eject-tray --no-wait 2"},
       "unload 1",
       "The home cell 0019 of the disk in drive 1 is not available",
       "unload 0",
       "The home storage element 20 of the disk in drive 0 is not available"},
      {"a disk of no known cell sent home",
       "drive1.disk = unknown\n",
       {},
       "unload 1",
       "The disk in drive 1 had no known cell and was moved to slot 0021.",
       "unload 0",
       "The disk in drive 0 had no known cell and was moved to storage element 22."},
      {"the slot's disk left there by the operator",
       "operator.take-exported = no\n",
       {},
       "export 2",
       "A disk was found in the import/export slot and was moved to slot 0002",
       "export 3",
       "A disk was found in the import/export slot and was moved to storage element 3"},
      {"an import's box at the tray",
       "",
       {},
       "import 21 --no-wait",
       "A disk will be imported to slot 0021.\nInsert the disk into the slot marked 35",
       "import 22 --no-wait",
       "A disk will be imported to storage element 22.\nInsert the disk into the slot marked 35"},
      {"an import left at the tray",
       "",
       {},
       "import 21 --no-wait",
       "'vintrelctl load-tray 21' reloads the tray and moves the disk to cell 0021.",
       "import 22 --no-wait",
       "'vintrelctl --mtx-numbers load-tray 22' reloads the tray and moves the disk to storage "
       "element 22."},
      {"a load whose reply was lost",
       "fault = A5 timeout after\ntimeout-time = 0\n",
       {},
       "load 5 1",
       "The library reports the disk of cell 0005 in drive 1.",
       "load 6 0",
       "The library reports the disk of storage element 6 in drive 0."},
      {"a scan of an empty cell",
       "",
       {},
       "scan 25",
       "0025  holds no disk at home: passed over",
       "scan 26",
       "\n26  holds no disk at home: passed over"},
      {"the plain status",
       "",
       {"load 5 1"},
       "status",
       "Drive 1 : MO Disk from cell 0005\n",
       "status",
       "Drive 0 : MO Disk from storage element 6\n"},
      {"the accessor's page",
       "",
       {},
       "info accessor",
       "Drive 1 SCSI ID : 3\nDrive 2 SCSI ID : 4\n",
       "info accessor",
       "Drive 0 SCSI ID : 3\nDrive 1 SCSI ID : 4\n"},
      {"the information pages", "", {}, "info", "\nDrive 2:\n", "info", "\nDrive 1:\n"},
      {"a command's usage",
       "",
       {},
       "load --help",
       "moves the disk of CELL (1 to 35) into DRIVE (1 or 2)",
       "load --help",
       "moves the disk of CELL (2 to 36) into DRIVE (0 or 1)"},
      {"the usage",
       "",
       {},
       "--help",
       "Cells are 0 (the cleaning cartridge) to 35",
       "--help",
       "With --mtx-numbers cells are storage elements 1 (the\ncleaning cartridge) to 36"},
  };
  const std::regex ownLabel("(^|[^0-9])00[0-3][0-9]([^0-9]|$)");
  for (const Step& step : steps) {
    int code[2] = {-1, -1};
    for (const bool mtx : {false, true}) {
      UseProfile(step.profile);
      std::remove(state.c_str());
      for (const std::string& before : step.before) {
        ASSERT_EQ(Ctl_(before).code, 0) << step.what << ": " << before;
      }
      const std::string args = mtx ? "--mtx-numbers " + step.mtx : step.own;
      const CtlRun run = Ctl_(args);
      const std::string printed = "\n" + run.out + run.err;
      EXPECT_THAT(printed, HasSubstr(mtx ? step.mtxShows : step.ownShows))
          << step.what << ": " << args;
      if (mtx) {
        EXPECT_FALSE(std::regex_search(run.out + run.err, ownLabel))
            << step.what << ": " << args << " printed a cell in the program's own numbers:\n"
            << printed;
      }
      code[mtx] = run.code;
    }
    EXPECT_EQ(code[0], code[1]) << step.what;
  }
}

TEST_F(Ctl, DiskOfNoKnownCell) {
  UseProfile("drive1.disk = unknown\n");
  RunCases({
      {"status", 0, "Drive 1 : MO Disk of no known cell", {}},
      {"status --mtx", 0, "Data Transfer Element 0:Full (Storage Element 22 Loaded)", {}},
      {"load 3 1", 1, "no known cell; --swap moves it to the first free cell first", {}},
      // Cells 1 to 20 hold disks: the first free one is cell 21 (element 24).
      {"unload 1", 0, "had no known cell and was moved to slot 0021", {{1, ""}, {24, "U1"}}},
  });
}

// A disk whose cell went out with the tray waits in its drive: its return is refused until the
// tray is in again, and it never goes to another cell.
TEST_F(Ctl, HomeOutOfReachKeepsTheDiskInItsDrive) {
  UseProfile();
  RunCases({
      {"load 19 1", 0, "", {{1, "D19"}}},
      {"eject-tray --no-wait 2", 0, "The tray stays out", {}},
      {"status", 0, "Drive 1 : MO Disk from cell 0019", {}},
      {"unload 1",
       1,
       "The home cell 0019 of the disk in drive 1 is not available; the tray or a magazine may "
       "be out. Load the tray first.",
       {{1, "D19"}, {27, ""}}},
      {"load-tray", 0, "", {}},
      {"unload 1", 0, "", {{1, ""}, {22, "D19"}}},
  });
}

// A lock whose reply was lost may be held: a release that meets no answer is sent again, and
// one that never comes through fails the command.
TEST_F(Ctl, ALostLockReplyIsReleasedOrNamed) {
  UseProfile("fault = 1E occurrence 1 timeout after\nfault = 1E occurrence 2 timeout\n");
  std::remove(state.c_str());
  CtlRun run = Ctl_("clean 1");
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_FALSE(State().Find("locked")->AsBool());

  UseProfile(
      "fault = 1E occurrence 1 timeout after\nfault = 1E occurrence 2 timeout\n"
      "fault = 1E occurrence 3 timeout\n");
  std::remove(state.c_str());
  run = Ctl_("clean 1");
  EXPECT_EQ(run.code, 1);
  EXPECT_THAT(run.err, HasSubstr("SCSI error -"));
  EXPECT_TRUE(State().Find("locked")->AsBool());
}

// A termination signal during a command that holds the lock: the command on the bus ends, the
// lock is given back, and the exit code names the signal.
TEST_F(Ctl, SignalReleasesTheLock) {
  // The inventory read after the lock takes four seconds of device time, everything else none:
  // the signal, a second after the lock, comes during the read with room to spare on both sides
  // however busy the machine.
  UseProfile("time-scale = 1\ntime.00 = 0\ntime.12 = 0\ntime.B8 = 4\ntime.1E = 0\ntime.A5 = 0\n");
  const std::string trace = dir / "trace";
  const std::string command = "exec '" VINTRELCTL "' --simulate='" + profile + "' --state='" +
                              state + "' --trace='" + trace + "' load 3 1 </dev/null 2>'" +
                              dir / "err" + "'";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // Until the lock is taken (a bound, not a measure: the command needs far less).
  const std::string lock = "0:5 1E 00 00 00 01 00 => ok";
  for (int i = 0; i < 600 && ReadAll(trace).find(lock) == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_THAT(ReadAll(trace), HasSubstr(lock));
  // The inventory read is on the bus now, for four seconds.
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  kill(child, SIGTERM);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
  EXPECT_THAT(ReadAll(dir / "err"), HasSubstr("the tray is unlocked"));
  EXPECT_FALSE(State().Find("locked")->AsBool());
  // After the lock only the read that was on the bus, then the release: the signal waits for
  // the command on the bus, not for the rest of the command line's work.
  const std::string lines = ReadAll(trace);
  std::vector<std::string> after;
  std::istringstream in(lines.substr(lines.find(lock) + lock.size()));
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line.rfind("0:5 00 ", 0) != 0) after.push_back(line.substr(0, 7));
  EXPECT_EQ(after, (std::vector<std::string>{"0:5 B8 ", "0:5 1E "})) << lines;
  EXPECT_THAT(lines.substr(lines.rfind('\n', lines.size() - 2) + 1),
              HasSubstr("0:5 1E 00 00 00 00 00 => ok"));
}

// --- one library, several programs

class CtlSharing : public Ctl {
 protected:
  // The lock vintrelctl takes for the library of `state`, as another program on it holds it.
  std::unique_ptr<lock::LibraryLock> OtherProgram(const std::string& program = "vintrelfs") {
    ::mkdir((dir / "locks").c_str(), 0777);
    library::Options options;
    options.simulate = true;
    options.statePath = state;
    std::string error;
    auto held = lock::LibraryLock::Open(
        dir / "locks",
        lock::LibraryKey("QUORVEN", "K471-B2", "", library::LockPlace(options, 0, 5)),
        lock::ThisProcess(program), error);
    EXPECT_TRUE(held) << error;
    return held;
  }

  // vintrelctl started in the background; its process id.
  pid_t Start(const std::string& args) {
    const std::string command = "exec env " + environment + "'" VINTRELCTL "' --simulate='" +
                                profile + "' --state='" + state + "' " + args +
                                " </dev/null >/dev/null 2>'" + dir / "background.err" + "'";
    const pid_t child = fork();
    if (child == 0) {
      execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    return child;
  }

  // Until a program has written that it holds the library's lock (a bound, not a measure).
  void AwaitHolder(lock::LibraryLock& lock, pid_t pid) {
    for (int i = 0; i < 600; ++i) {
      const auto holder = lock.Read().holder;
      if (holder && holder->pid == pid) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "pid " << pid << " never took the library's lock";
  }
};

TEST_F(CtlSharing, CommandsWaitForEachOtherOrGiveUpWithFour) {
  // A move takes two seconds; everything else none.
  UseProfile("time-scale = 1\ntime.00 = 0\ntime.12 = 0\ntime.B8 = 0\ntime.1E = 0\ntime.A5 = 2\n");
  ASSERT_EQ(Ctl_("status").code, 0);
  auto watcher = OtherProgram("watcher");
  // The emulated library answers one command at a time, so the check waits out the move and then
  // meets the loader in its last commands. On a slow machine the loader may let go first: then
  // the round is played again on a fresh library.
  pid_t loading = 0;
  CtlRun busy;
  unsigned rounds = 0;
  while (rounds < 3) {
    ++rounds;
    ::unlink(state.c_str());
    loading = Start("load 7 2");
    AwaitHolder(*watcher, loading);
    busy = Ctl_("--wait=0 status");
    if (busy.code == 4) break;
    int ignored = 0;
    waitpid(loading, &ignored, 0);
  }
  EXPECT_EQ(busy.code, 4) << busy.err;
  EXPECT_THAT(busy.err, HasSubstr("The library is busy: vintrelctl (" + std::to_string(loading) +
                                  ") is loading disk 0007 into drive 2"));
  EXPECT_EQ(busy.out, "");
  // Waiting long enough, the status follows the load: the two never overlap.
  const CtlRun after = Ctl_("--wait 30 status");
  EXPECT_EQ(after.code, 0) << after.err;
  EXPECT_THAT(after.out, HasSubstr("Drive 2 : MO Disk from cell 0007"));
  int status = 0;
  waitpid(loading, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0) << ReadAll(dir / "background.err");
  const lock::Record record = watcher->Read();
  EXPECT_EQ(record.generation, rounds);  // the loads, not the status reads
  EXPECT_EQ(record.changedBy->pid, loading);

  // A holder killed mid-command frees the library at once.
  UseProfile("time-scale = 1\ntime.00 = 0\ntime.12 = 0\ntime.B8 = 0\ntime.1E = 0\ntime.A5 = 60\n");
  const pid_t hanging = Start("unload 2");
  AwaitHolder(*watcher, hanging);
  EXPECT_EQ(Ctl_("--wait=0 status").code, 4);
  kill(hanging, SIGKILL);
  waitpid(hanging, &status, 0);
  EXPECT_EQ(Ctl_("--wait=0 status").code, 0);

  EXPECT_EQ(Ctl_("--wait=abc status").code, 2);
}

TEST_F(CtlSharing, TheLastToKeepTheTrayLockedUnlocksItAndHeldDrivesKeepTheirDisks) {
  UseProfile("disks = 1-2, 4-20\ndrive1.disk = 3\n");
  {
    // Another program has locked the tray and keeps it so.
    std::string error;
    auto factory = emulator::MakeEmulatorFactory(profile, state, error);
    ASSERT_TRUE(factory) << error;
    auto aspi = factory();
    ASSERT_TRUE(scsi::jbPreventAllow(0, emulator::kLibraryId, *aspi, error, 1)) << error;
  }
  auto window = OtherProgram("vintrel");
  std::string error;
  auto tray = window->HoldTray("", error);
  ASSERT_TRUE(tray) << error;

  const std::string trace = dir / "trace";
  CtlRun run = Ctl_("--trace='" + trace + "' load 5 2");
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_TRUE(State().Find("locked")->AsBool()) << "vintrelctl unlocked the window's tray";
  EXPECT_THAT(ReadAll(trace), Not(HasSubstr(" 1E 00 00 00 00 00 =>")));
  EXPECT_THAT(ReadAll(trace), Not(HasSubstr(" 1E 00 00 00 01 00 =>")));
  run = Ctl_("unlock");
  EXPECT_EQ(run.code, 1);
  EXPECT_THAT(run.err,
              HasSubstr("The tray is kept locked by vintrel (" + std::to_string(getpid()) + ")"));
  EXPECT_TRUE(State().Find("locked")->AsBool());

  // A drive another program holds keeps its disk.
  auto held = window->HoldDrive(1, "reading it out", error);
  ASSERT_TRUE(held) << error;
  for (const char* args : {"unload 1", "load --swap 6 1", "clean 1"}) {
    run = Ctl_(args);
    EXPECT_EQ(run.code, 1) << args;
    EXPECT_THAT(run.err,
                HasSubstr("Drive 1 is in use by vintrel (" + std::to_string(getpid()) + ")."))
        << args;
    EXPECT_EQ(At(1), "D03") << args;
  }
  held.reset();

  // Once the window has gone, the next command is the last holder and unlocks the tray.
  tray.reset();
  run = Ctl_("unload 2");
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_FALSE(State().Find("locked")->AsBool());
}

TEST_F(CtlSharing, TheLibraryChangingUnderACommandIsReadAgainAndSaid) {
  struct Case {
    const char* fault;
    const char* says;
    bool initializes;  // after a reset the library takes its inventory first
  };
  for (const Case& c :
       {Case{"fault = A5 occurrence 1 reset\n",
             "The library was reset; its inventory has been "
             "read again.",
             true},
        Case{"fault = A5 occurrence 1 medium-changed\n",
             "The library reports that its media may have changed; its inventory has been read "
             "again.",
             false}}) {
    std::remove(state.c_str());
    UseProfile(c.fault);
    const std::string trace = dir / "trace";
    std::remove(trace.c_str());
    const CtlRun run = Ctl_("--trace='" + trace + "' load 5 1");
    EXPECT_EQ(run.code, 1) << c.fault;
    EXPECT_THAT(run.err, HasSubstr(c.says)) << c.fault;
    const std::string lines = ReadAll(trace);
    const std::size_t met = lines.find("0:5 A5 ");
    ASSERT_NE(met, std::string::npos);
    const std::string after = lines.substr(met);
    // Nothing moves after the attention; the inventory is read, the tray locked again after a
    // reset, and given back at the end.
    EXPECT_EQ(after.find("0:5 A5 ", 1), std::string::npos) << after;
    EXPECT_EQ(after.find("0:5 07 ") != std::string::npos, c.initializes) << after;
    EXPECT_NE(after.find("0:5 B8 "), std::string::npos) << after;
    EXPECT_EQ(after.find("0:5 1E 00 00 00 01 00 => ok") != std::string::npos, c.initializes)
        << after;
    EXPECT_FALSE(State().Find("locked")->AsBool());
    EXPECT_EQ(At(8), "D05");
    EXPECT_EQ(At(1), "");
    // The next command finds the library as it is.
    EXPECT_THAT(Ctl_("status").out, HasSubstr("Drive 1 : Empty"));
  }
}

}  // namespace
}  // namespace vintrel::ctl
