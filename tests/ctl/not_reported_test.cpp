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

TEST(NotReported, ACellTheLibraryLeftOutIsNoPlaceToMoveADiskToOrFrom) {
  std::string error;
  auto profile = emulator::ParseProfile("time-scale = 0\ndisks = 1-30\n", "test.profile", error);
  ASSERT_TRUE(profile) << error;
  auto bus = std::make_shared<emulator::EmulatedBus>(*profile);
  auto reported = std::make_shared<int>(20);  // cells 0 to 19
  const scsi::PassThroughFactory base = emulator::MakeEmulatorFactory(bus);
  const scsi::PassThroughFactory factory = [base, reported] {
    return std::unique_ptr<scsi::PassThrough>(
        std::make_unique<testing::ShortReport>(base(), reported));
  };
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
    std::string parseError;
    const auto line = ParseCommandLine(c.args, parseError);
    ASSERT_TRUE(line) << parseError;
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    ConsoleSettings settings;
    settings.out = out;
    settings.err = err;
    settings.waitAtTray = false;
    EXPECT_EQ(RunCommand(*line, factory, {}, {}, settings, false), kExitFailed) << c.args[0];
    EXPECT_EQ(Drain(err), c.err) << c.args[0];
    std::fclose(out);
    std::fclose(err);
    // Nothing moved, and the tray is in.
    EXPECT_EQ(bus->CartridgeAt(emulator::CellElement(25)), "D25") << c.args[0];
    EXPECT_EQ(bus->CartridgeAt(1), "") << c.args[0];
    EXPECT_EQ(bus->tray(), emulator::TrayState::In) << c.args[0];
  }
  ResetLibraryIdentity();
}

// A disk whose home the library left out stays in its drive, and the way to read the library
// again is vintrelctl's own, not the window's menu.
TEST(NotReported, ADiskWhoseHomeWasLeftOutStaysAndTheHintIsTheCommandLines) {
  std::string error;
  auto profile = emulator::ParseProfile("time-scale = 0\ndisks = 1-24, 26-30\ndrive1.disk = 25\n",
                                        "test.profile", error);
  ASSERT_TRUE(profile) << error;
  auto bus = std::make_shared<emulator::EmulatedBus>(*profile);
  auto reported = std::make_shared<int>(20);
  const scsi::PassThroughFactory base = emulator::MakeEmulatorFactory(bus);
  const scsi::PassThroughFactory factory = [base, reported] {
    return std::unique_ptr<scsi::PassThrough>(
        std::make_unique<testing::ShortReport>(base(), reported));
  };
  std::string parseError;
  const auto line = ParseCommandLine({"unload", "1"}, parseError);
  ASSERT_TRUE(line) << parseError;
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  ConsoleSettings settings;
  settings.out = out;
  settings.err = err;
  settings.waitAtTray = false;
  EXPECT_NE(RunCommand(*line, factory, {}, {}, settings, false), kExitDone);
  const std::string said = Drain(err);
  EXPECT_NE(said.find("the disk stays in its drive. vintrelctl status asks the library again."),
            std::string::npos)
      << said;
  EXPECT_EQ(said.find("Read Inventory"), std::string::npos) << said;
  std::fclose(out);
  std::fclose(err);
  EXPECT_EQ(bus->CartridgeAt(1), "D25");
  ResetLibraryIdentity();
}

}  // namespace
}  // namespace vintrel::ctl
