// vintrelctl on a library whose element status report leaves cells out: a cell it did not report
// is named as such, in either numbering, and no disk is moved to it or from it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/identity.h"
#include "ctl/commands.h"
#include "emulator/library.h"
#include "support/short_report.h"

namespace vintrel::ctl {
namespace {

using ::testing::HasSubstr;

std::string Drain(std::FILE* file) {
  std::rewind(file);
  std::string text;
  for (int c; (c = std::fgetc(file)) != EOF;) text += static_cast<char>(c);
  return text;
}

// An emulated library whose storage report holds cells 0 to 19 only, and vintrelctl run on it.
struct ShortLibrary {
  explicit ShortLibrary(const std::string& profileText) {
    std::string error;
    auto profile = emulator::ParseProfile(profileText, "test.profile", error);
    EXPECT_TRUE(profile) << error;
    bus = std::make_shared<emulator::EmulatedBus>(*profile);
    const scsi::PassThroughFactory base = emulator::MakeEmulatorFactory(bus);
    factory = [base] {
      return std::unique_ptr<scsi::PassThrough>(
          std::make_unique<testing::ShortReport>(base(), std::make_shared<int>(20)));
    };
  }
  ~ShortLibrary() { ResetLibraryIdentity(); }

  // The exit code; `err` what it said on standard error.
  int Run(const std::vector<std::string>& args, std::string& err) {
    std::string parseError;
    const auto line = ParseCommandLine(args, parseError);
    EXPECT_TRUE(line) << parseError;
    if (!line) return -1;
    std::FILE* out = std::tmpfile();
    std::FILE* errFile = std::tmpfile();
    ConsoleSettings settings;
    settings.out = out;
    settings.err = errFile;
    settings.waitAtTray = false;
    const int code = RunCommand(*line, factory, {}, {}, settings, false);
    err = Drain(errFile);
    std::fclose(out);
    std::fclose(errFile);
    return code;
  }

  std::shared_ptr<emulator::EmulatedBus> bus;
  scsi::PassThroughFactory factory;
};

TEST(NotReported, ACellTheLibraryLeftOutIsNoPlaceToMoveADiskToOrFrom) {
  ShortLibrary library("time-scale = 0\ndisks = 1-30\n");
  const std::string notReported =
      " was not reported by the library, so whether it holds a disk is not known: no disk is "
      "moved to or from it.\n";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"load", "25", "1"}, "Cell 0025" + notReported},
      {{"--mtx-numbers", "load", "26", "0"}, "Storage element 26" + notReported},
      {{"import", "25"}, "Cell 0025" + notReported},
      {{"export", "25"}, "Cell 0025" + notReported},
  };
  for (const Case& c : cases) {
    std::string err;
    EXPECT_EQ(library.Run(c.args, err), kExitFailed) << c.args[0];
    EXPECT_EQ(err, c.err) << c.args[0];
    // Nothing moved, and the tray is in.
    EXPECT_EQ(library.bus->CartridgeAt(emulator::CellElement(25)), "D25") << c.args[0];
    EXPECT_EQ(library.bus->CartridgeAt(1), "") << c.args[0];
    EXPECT_EQ(library.bus->tray(), emulator::TrayState::In) << c.args[0];
  }
}

// A disk whose home the library left out stays in its drive, and the way to read the library
// again is vintrelctl's own, not the window's menu.
TEST(NotReported, ADiskWhoseHomeWasLeftOutStaysAndTheHintIsTheCommandLines) {
  ShortLibrary library("time-scale = 0\ndisks = 1-24, 26-30\ndrive1.disk = 25\n");
  std::string said;
  EXPECT_NE(library.Run({"unload", "1"}, said), kExitDone);
  EXPECT_NE(said.find("the disk stays in its drive. vintrelctl status asks the library again."),
            std::string::npos)
      << said;
  EXPECT_EQ(said.find("Read Inventory"), std::string::npos) << said;
  EXPECT_EQ(library.bus->CartridgeAt(1), "D25");
}

}  // namespace
}  // namespace vintrel::ctl
