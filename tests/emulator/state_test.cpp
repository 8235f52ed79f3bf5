// The state file: a library taken through moves, the tray and a cleaning comes back whole on a
// fresh bus; a file that is not such a state changes nothing and says why.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "common/json.h"
#include "emulated.h"
#include "support/temp_dir.h"

namespace vintrel::emulator {
namespace {

using ::testing::HasSubstr;

// A few commands straight to the library at 0:5.
void Send(EmulatedBus& bus, const Bytes& cdb, const std::optional<Bytes>& out = std::nullopt) {
  // ASSERT ends just this helper, so after a failure SetUp goes on with its next command;
  // GoogleTest then skips the test body because the failure was fatal.
  ASSERT_EQ(bus.Run(0, kLibraryId, cdb, out).error, 0) << scsi::HexDump(cdb);
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  // Just the first match is replaced. The check for a match matters: if the JSON layout changed,
  // the text would come back unaltered and a bad-state case would be testing a good state.
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

class State : public ::testing::Test {
 protected:
  void SetUp() override {
    EmulatedBus& b = *bus;
    // Run directly, not through Send: the first command after power-on answers with a unit
    // attention, which Send would count as a failure.
    b.Run(0, kLibraryId, scsi::TestUnitReadyCdb(), std::nullopt);  // the power-on attention
    Send(b, scsi::MoveMediumCdb(static_cast<int16_t>(CellElement(6)), 2));
    Send(b, scsi::CleanDriveCdb(1));
    Send(b, scsi::PreventAllowCdb(1));
    Send(b, scsi::PreventAllowCdb(0));
    Send(b, scsi::ModeSelectCdb(), scsi::ModeSelectList(1));
    Send(b, scsi::TrayEjectCdb());  // the slot out; the simulated operator puts N1 in
  }
  std::shared_ptr<EmulatedBus> bus = std::make_shared<EmulatedBus>();
};

TEST_F(State, ComesBackWhole) {
  const std::string saved = bus->StateJson();
  EmulatedBus fresh;
  std::string error;
  ASSERT_TRUE(fresh.RestoreState(saved, error)) << error;
  // Equal text covers all that the state writes. The getters below then show that the restored bus
  // really acts on it, for instance that the disk in drive 2 still has cell 6 as its source.
  EXPECT_EQ(fresh.StateJson(), saved);
  EXPECT_EQ(fresh.CartridgeAt(2), "D06");
  EXPECT_EQ(fresh.SourceOf(2), CellElement(6));
  EXPECT_EQ(fresh.tray(), TrayState::SlotOut);
  EXPECT_EQ(fresh.headCleaningCount(1), 1);
  EXPECT_EQ(fresh.trayEjectCapacity(), 1);
  // The simulated operator put N1 into the slot: the next one is N2.
  EXPECT_EQ(fresh.CartridgeAt(CellElement(35)), "N1");
  EXPECT_THAT(saved, HasSubstr("\"next-new-disk\": 2"));
}

TEST_F(State, AByteOrderMarkIsSkipped) {
  const std::string saved = bus->StateJson();
  EmulatedBus fresh;
  std::string error;
  ASSERT_TRUE(fresh.RestoreState("\xEF\xBB\xBF" + saved, error)) << error;
  EXPECT_EQ(fresh.StateJson(), saved);
}

TEST_F(State, RefusesWhatIsNoState) {
  const std::string saved = bus->StateJson();
  // Apart from the first two and the cut-off last one, a case is a good state with one value
  // altered, so the refusal can come from that value alone. The comma in "element": 2, keeps the
  // search from hitting 20 and up, and turning 3 into 2 makes a duplicate.
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"[]", "not a JSON object"},
      {"{\"format\": \"x\"}", "not a library state of version 1"},
      {Replaced(saved, "\"version\": 1", "\"version\": 2"), "version 1"},
      {Replaced(saved, "\"drive-count\": 2", "\"drive-count\": 1"), "with 1 drive"},
      {Replaced(saved, "\"element\": 2,", "\"element\": 0,"), "'element' must be"},
      {Replaced(saved, "\"element\": 3,", "\"element\": 2,"), "listed twice"},
      {Replaced(saved, "\"cartridge\": \"CLN\"", "\"cartridge\": \"a b\""), "printable"},
      {Replaced(saved, "\"slot-out\"", "\"sideways\""), "'tray' must be one of"},
      {Replaced(saved, "\"locked\": false", "\"locked\": 0"), "'locked' must be true or false"},
      {Replaced(saved, "\"tray-eject-capacity\": 1", "\"tray-eject-capacity\": 36"), "0 to 35"},
      {Replaced(saved, "[\n    1,\n    0\n  ]", "[1]"), "list of two values"},
      {saved.substr(0, saved.size() / 2), "line "},
  };
  for (const auto& [text, why] : bad) {
    EmulatedBus fresh;
    const std::string before = fresh.StateJson();
    std::string error;
    EXPECT_FALSE(fresh.RestoreState(text, error)) << text;
    EXPECT_THAT(error, HasSubstr(why)) << text;
    // A refused state must leave no part of itself behind, even when the fault comes late in the
    // text.
    EXPECT_EQ(fresh.StateJson(), before) << why;
  }
}

TEST(StateFile, KeptAfterEveryCommand) {
  vintrel::testing::TempDir dir;
  const std::string path = dir / "library.json";
  // A profile file starts at time scale 0.1, so the 6 s move would really take 0.6 s here; scale 0
  // removes the wait.
  const std::string instant = dir.Write("instant.profile", "time-scale = 0\n");
  std::string error;
  scsi::PassThroughFactory factory = MakeEmulatorFactory(instant, path, error);
  ASSERT_TRUE(factory) << error;
  auto aspi = factory();
  std::string errorText;
  ASSERT_TRUE(scsi::jbMoveMedium(0, kLibraryId, *aspi, errorText, CellElement(3), 1)) << errorText;
  // A second process finds the disk where the first left it.
  factory = MakeEmulatorFactory(instant, path, error);
  ASSERT_TRUE(factory) << error;
  // The move that worked above must now fail: cell 3 is empty and drive 1 is full. A library
  // started afresh would accept it again.
  EXPECT_FALSE(scsi::jbMoveMedium(0, kLibraryId, *factory(), errorText, CellElement(3), 1));

  std::ofstream(path) << "{";
  EXPECT_FALSE(MakeEmulatorFactory(instant, path, error));
  EXPECT_THAT(error, HasSubstr(path + ": line 1:"));
  EXPECT_FALSE(MakeEmulatorFactory(instant, dir / "no-folder/library.json", error));
  EXPECT_THAT(error, HasSubstr("cannot write the state"));
}

TEST(Json, ReadsWhatItWritesAndRefusesTheRest) {
  json::Value root = json::Value::Object();
  root.Set("text", "a \"quoted\"\\ line\nand a tab\t\x01");
  root.Set("numbers", json::Value::Array()).Append(-12);
  root.Set("empty", json::Value::Object());
  std::string error;
  const auto back = json::Parse(root.Write(), error);
  ASSERT_TRUE(back) << error;
  EXPECT_EQ(back->Write(), root.Write());
  EXPECT_EQ(back->Find("text")->AsString(), "a \"quoted\"\\ line\nand a tab\t\x01");
  EXPECT_EQ(json::Parse("\"\\u00e9\"", error)->AsString(), "\xC3\xA9");

  for (const char* text :
       {"", "{", "{\"a\" 1}", "[1,]", "1.5", "1e3", "\"open", "{\"a\":1,\"a\":2}", "tru", "[1] 2",
        "99999999999999999999", "\"\x01\""}) {
    EXPECT_FALSE(json::Parse(text, error)) << text;
  }
  EXPECT_FALSE(json::Parse(std::string(100, '['), error));
  EXPECT_THAT(error, HasSubstr("nested too deeply"));
}

// --- one file shared by several processes (here: several buses, each on its own lock). The
// file lock is POSIX's: on Windows one process keeps a state file.
#ifndef _WIN32

struct OnFile {
  OnFile(const std::string& profile, const std::string& path) {
    std::string error;
    factory = MakeEmulatorFactory(profile, path, error);
    if (!factory) {
      ADD_FAILURE() << error;
      return;
    }
    aspi = factory();
    bus = &dynamic_cast<EmulatedPassThrough&>(*aspi).bus();
    for (int id = 0; id < kBusIds; ++id) bus->Run(0, id, scsi::TestUnitReadyCdb(), std::nullopt);
  }
  // "ok" or the sense as KK/AA/QQ.
  std::string Run(int id, const Bytes& cdb, const std::optional<Bytes>& out = std::nullopt) {
    const BusReply reply = bus->Run(0, id, cdb, out);
    if (reply.error == 0) return "ok";
    return reply.error == scsi::kErrorCheckCondition ? SenseCodeOf(reply.sense)
                                                     : std::to_string(reply.error);
  }
  std::string Move(int from, int to) {
    return Run(kLibraryId,
               scsi::MoveMediumCdb(static_cast<int16_t>(from), static_cast<int16_t>(to)));
  }
  scsi::PassThroughFactory factory;
  std::unique_ptr<scsi::PassThrough> aspi;
  EmulatedBus* bus = nullptr;
};

TEST(SharedStateFile, EveryCommandActsOnTheStateTheOtherProcessLeft) {
  vintrel::testing::TempDir dir;
  const std::string path = dir / "library.json";
  const std::string instant = dir.Write("instant.profile", "time-scale = 0\n");
  OnFile window(instant, path), script(instant, path);
  EXPECT_EQ(script.Move(CellElement(6), 2), "ok");
  // The window's bus started before the move, and sees it all the same.
  EXPECT_EQ(window.Move(CellElement(6), 1), "05/3B/0E");
  EXPECT_EQ(window.Move(CellElement(5), 1), "ok");
  EXPECT_EQ(script.Run(kLibraryId, scsi::PreventAllowCdb(1)), "ok");
  // Neither write undid the other's move.
  OnFile later(instant, path);
  EXPECT_EQ(later.bus->CartridgeAt(1), "D05");
  EXPECT_EQ(later.bus->CartridgeAt(2), "D06");
  EXPECT_TRUE(later.bus->removalPrevented());
}

TEST(SharedStateFile, ConcurrentProcessesLoseNoMove) {
  vintrel::testing::TempDir dir;
  const std::string path = dir / "library.json";
  const std::string instant = dir.Write("instant.profile", "time-scale = 0\n");
  // Each side shuttles its own disk between its cell and its drive; a lost update would leave
  // a disk in two places or none, which the file then refuses.
  auto shuttle = [&](int cell, int drive) {
    OnFile side(instant, path);
    for (int n = 0; n < 40; ++n) {
      EXPECT_EQ(side.Move(CellElement(cell), drive), "ok");
      EXPECT_EQ(side.Move(drive, CellElement(cell)), "ok");
    }
  };
  std::thread first(shuttle, 3, 1), second(shuttle, 4, 2);
  first.join();
  second.join();
  OnFile after(instant, path);
  EXPECT_EQ(after.bus->CartridgeAt(CellElement(3)), "D03");
  EXPECT_EQ(after.bus->CartridgeAt(CellElement(4)), "D04");
  EXPECT_EQ(after.bus->Cartridges().size(), 21u);
}

// A disk loaded by one process arrives in the drive of every process: each drive reports it
// once, and spins it up on the one clock of the machine.
TEST(SharedStateFile, ALoadReachesTheDriveOfEveryProcess) {
  vintrel::testing::TempDir dir;
  const std::string path = dir / "library.json";
  const std::string slow =
      dir.Write("slow.profile", "time-scale = 1\ntime.A5 = 0\ntime.spinup = 600\n");
  const std::string instant = dir.Write("instant.profile", "time-scale = 0\n");
  {
    OnFile window(instant, path), script(instant, path);
    EXPECT_EQ(window.Run(kDriveIds[0], scsi::TestUnitReadyCdb()), "02/3A/00");
    ASSERT_EQ(script.Move(CellElement(5), 1), "ok");
    EXPECT_EQ(window.Run(kDriveIds[0], scsi::TestUnitReadyCdb()), "06/28/00");
    EXPECT_EQ(window.Run(kDriveIds[0], scsi::TestUnitReadyCdb()), "ok");
    EXPECT_EQ(script.Run(kDriveIds[0], scsi::TestUnitReadyCdb()), "06/28/00");
    EXPECT_EQ(script.Run(kDriveIds[0], scsi::TestUnitReadyCdb()), "ok");
    ASSERT_EQ(script.Move(1, CellElement(5)), "ok");
  }
  std::filesystem::remove(path);
  OnFile window(instant, path), script(slow, path);
  ASSERT_EQ(script.Move(CellElement(5), 1), "ok");
  EXPECT_EQ(window.Run(kDriveIds[0], scsi::TestUnitReadyCdb()), "06/28/00");
  EXPECT_EQ(window.Run(kDriveIds[0], scsi::TestUnitReadyCdb()), "02/04/01");
}

TEST(SharedStateFile, ResetAndMediaChangeReachEveryTargetAndEveryProcess) {
  vintrel::testing::TempDir dir;
  const std::string path = dir / "library.json";
  const std::string faulty = dir.Write("faulty.profile",
                                       "time-scale = 0\n"
                                       "tray-eject-capacity = 12\n"
                                       "fault = A5 occurrence 2 reset\n"
                                       "fault = B8 occurrence 1 medium-changed\n");
  const std::string instant = dir.Write("instant.profile", "time-scale = 0\n");
  OnFile window(instant, path), script(faulty, path);
  ASSERT_EQ(script.Run(kLibraryId, scsi::PreventAllowCdb(1)), "ok");
  ASSERT_EQ(script.Run(kLibraryId, scsi::ModeSelectCdb(), scsi::ModeSelectList(1)), "ok");
  ASSERT_EQ(script.bus->trayEjectCapacity(), 1);
  ASSERT_EQ(script.Move(CellElement(5), 1), "ok");

  // The reset: the command that meets it reports it and does nothing; so does the next command
  // to every other target, in this process and the other; the disk stays in its drive.
  EXPECT_EQ(script.Move(CellElement(6), 2), "06/29/00");
  EXPECT_FALSE(script.bus->removalPrevented());
  EXPECT_EQ(script.bus->trayEjectCapacity(), 12);
  EXPECT_EQ(script.Run(kLibraryId, scsi::TestUnitReadyCdb()), "ok");
  EXPECT_EQ(script.Run(kDriveIds[0], scsi::TestUnitReadyCdb()), "06/29/00");
  EXPECT_EQ(script.Run(kDriveIds[0], scsi::TestUnitReadyCdb()), "ok");
  EXPECT_EQ(window.Run(kLibraryId, scsi::TestUnitReadyCdb()), "06/29/00");
  EXPECT_EQ(window.Run(kLibraryId, scsi::TestUnitReadyCdb()), "ok");
  EXPECT_EQ(window.bus->CartridgeAt(1), "D05");
  EXPECT_EQ(window.bus->CartridgeAt(2), "");

  // A magazine opened by hand: the command that meets it reports 06/28/00, the other process's
  // next command to the library too.
  EXPECT_EQ(script.Run(kLibraryId, scsi::ReadElementStatusCdb(scsi::kElementTypeStorage)),
            "06/28/00");
  EXPECT_EQ(script.Run(kLibraryId, scsi::ReadElementStatusCdb(scsi::kElementTypeStorage)), "ok");
  EXPECT_EQ(window.Run(kLibraryId, scsi::TestUnitReadyCdb()), "06/28/00");
  // Its drive has still to report the reset; a media change is the library's alone.
  EXPECT_EQ(window.Run(kDriveIds[1], scsi::TestUnitReadyCdb()), "06/29/00");
  EXPECT_EQ(window.Run(kDriveIds[1], scsi::TestUnitReadyCdb()), "02/3A/00");  // empty
}

#endif
}  // namespace
}  // namespace vintrel::emulator
