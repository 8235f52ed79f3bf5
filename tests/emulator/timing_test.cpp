// Device time: the profile's keys, the scale on every command, and a bus that stays free for
// other instances while a command's time passes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "emulated.h"
#include "scsi/cdb.h"
#include "scsi/commands.h"

namespace vintrel::emulator {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace scsi;

TEST(DeviceTime, KeysSetTimesScaleAndTimeout) {
  const Profile p = Parsed(
      "time.A5 = 6.5\n"
      "time.0x07 = 12\n"
      "time.a5 = 7.25\n"  // the later line for the same code wins
      "time-scale = 0.25\n"
      "timeout-time = 2\n");
  // A5 and a5 lead to one entry. The times and the scale chosen here are exact in binary, so plain
  // equality holds.
  EXPECT_EQ(p.CommandTime(0xA5), 7.25);
  EXPECT_EQ(p.CommandTime(0x07), 12);
  EXPECT_EQ(p.timeScale, 0.25);
  EXPECT_EQ(p.timeoutTime, 2);

  // What a real library takes, where the profile says nothing.
  const Profile defaults = Parsed("");
  struct Default {
    uint8_t opcode;
    double seconds;
  };
  for (const Default& d :
       {Default{0xA5, 6}, Default{0x07, 30}, Default{0x05, 3}, Default{0x06, 3}, Default{0x02, 45},
        Default{0xB8, 0.3}, Default{0x15, 0.2}, Default{0x00, 0.005}, Default{0x12, 0.005},
        Default{0x1A, 0.005}, Default{0x1E, 0.005}})
    EXPECT_EQ(defaults.CommandTime(d.opcode), d.seconds) << int{d.opcode};
  EXPECT_EQ(defaults.timeoutTime, 20);
}

TEST(DeviceTime, BuiltInProfilesAreBriskTheRealisticOneRunsAtFullTime) {
  std::string error;
  struct Case {
    const char* name;
    int drives;
    double scale;
  };
  for (const Case& c : {Case{"", 2, 0.1}, Case{"two-drive", 2, 0.1}, Case{"one-drive", 1, 0.1},
                        Case{"realistic", 2, 1}}) {
    const auto p = LoadProfile(c.name, error);
    ASSERT_TRUE(p) << c.name;
    EXPECT_EQ(p->driveCount, c.drives) << c.name;
    EXPECT_EQ(p->timeScale, c.scale) << c.name;
    EXPECT_EQ(p->diskCells, Profile::MakeRange(1, 20)) << c.name;
  }
  // A brisk demonstration: a move well under a second, the start-up inventory about 3 s.
  const auto brisk = LoadProfile("two-drive", error);
  EXPECT_LT(brisk->CommandTime(opcode::kMoveMedium) * brisk->timeScale, 1);
  // This is 30 s times 0.1. The scale has no exact binary form, so the product is compared with a
  // tolerance. The move above comes to 6 times 0.1, or 0.6 s.
  EXPECT_DOUBLE_EQ(brisk->CommandTime(opcode::kInitializeElementStatus) * brisk->timeScale, 3);

  // A file starts from the demonstration's scale; a profile built in code, as tests build
  // them, is instant.
  const std::string path = ::testing::TempDir() + "/timing.profile";
  std::ofstream(path) << "drives = 1\n";
  const auto file = LoadProfile(path, error);
  ASSERT_TRUE(file) << error;
  // LoadProfile sets this starting scale and the parser does not: the same text through Parsed
  // keeps 0, so tests that build a profile from text do not wait unless they set a scale.
  EXPECT_EQ(file->timeScale, kDemonstrationTimeScale);
  EXPECT_EQ(Parsed("drives = 1").timeScale, 0);
  EXPECT_EQ(TwoDriveProfile().timeScale, 0);
  const auto example =
      LoadProfile(std::string(VINTREL_SOURCE_DIR) + "/profiles/example.profile", error);
  ASSERT_TRUE(example) << error;
  EXPECT_EQ(example->timeScale, 0.1);
  EXPECT_EQ(example->CommandTime(0xA5), 6);
}

// A bus whose passing time is recorded instead of slept.
struct Timed {
  // Power-on is put off so that the recorder is in place before the first command runs; the probes
  // that clear the attentions would otherwise pass their time for real.
  explicit Timed(const std::string& profile) : e(Parsed(profile), /*poweredOn=*/false) {
    // The bus keeps a pointer to this object, so a Timed must not be copied or moved while its bus
    // is in use.
    e.bus->SetSleeper([this](double seconds) { slept.push_back(seconds); });
    e.ClearPowerOn();
    slept.clear();
  }
  Emulated e;
  std::vector<double> slept;
};

TEST(DeviceTime, EveryCommandTakesItsTimeTimesTheScale) {
  Timed t(
      "time-scale = 0.5\n"
      "time.A5 = 4\n"
      "timeout-time = 10\n"
      "fault = 12 target 4 timeout\n"
      "fault = 1E check 05/24/00\n"
      "fault = 06 error 77\n");
  struct Case {
    const char* name;
    int id;
    Bytes cdb;
    int inLength;
    int error;
    std::vector<double> slept;
  };
  // At scale 0.5 the move's 4 s become 2 and the inventory's 30 s become 15. The order matters:
  // the first move empties element 8, which is why the second is refused, and a refusal still
  // costs the full 2 s. The injected time-out costs timeout-time, 10 halved to 5, not the
  // INQUIRY's own time. An absent target passes no time at all.
  const Case cases[] = {
      {"move", 5, MoveMediumCdb(8, 1), 0, 0, {2}},
      {"probe", 5, TestUnitReadyCdb(), 0, 0, {0.0025}},
      {"refused by the device", 5, MoveMediumCdb(8, 2), 0, kErrorCheckCondition, {2}},
      {"inventory at its default", 5, InitElementStatusCdb(), 0, 0, {15}},
      {"injected time-out", 4, InquiryCdb(), kInquiryLength, kErrorTimeout, {5}},
      {"injected check", 5, PreventAllowCdb(1), 0, kErrorCheckCondition, {0.0025}},
      {"injected error", 5, TrayLoadCdb(), 0, 77, {1.5}},
      {"absent target", 1, TestUnitReadyCdb(), 0, kErrorTimeout, {}},
  };
  for (const Case& c : cases) {
    t.slept.clear();
    EXPECT_EQ(t.e.Raw(c.id, c.cdb, c.inLength).error, c.error) << c.name;
    EXPECT_EQ(t.slept, c.slept) << c.name;
  }
}

// A device time past its command's time-out: cut to the time-out when the profile is read, with
// a warning; on the bus (a profile built in code is not cut) the host gives up at its time-out
// and the command answers a time-out, the device having acted.
TEST(DeviceTime, NeverOutlastsTheCommandsTimeOut) {
  const Profile read = Parsed("time-scale = 10\ntime.A5 = 3600\ntime.12 = 0.4\ntime.02 = 61\n");
  EXPECT_EQ(read.CommandTime(0xA5) * read.timeScale, 600);
  EXPECT_DOUBLE_EQ(read.CommandTime(0x12) * read.timeScale, 4);  // within its 5 s
  EXPECT_THAT(read.warnings,
              ElementsAre("test.profile:2: time.A5 at time-scale 10 takes 36000 s, past the motion "
                          "time-out of 600 s: it takes 600 s",
                          "test.profile:4: time.02 at time-scale 10 takes 610 s, past the motion "
                          "time-out of 600 s: it takes 600 s"));
  EXPECT_THAT(Parsed("time-scale = 0\ntime.A5 = 3600\n").warnings, IsEmpty());

  Profile profile = TwoDriveProfile();
  profile.timeScale = 10;
  profile.commandTimes[opcode::kMoveMedium] = 3600;
  profile.commandTimes[opcode::kInquiry] = 1;
  auto bus = std::make_shared<EmulatedBus>(profile);
  std::vector<double> slept;
  bus->SetSleeper([&](double seconds) { slept.push_back(seconds); });
  auto aspi = MakeEmulatorFactory(bus)();
  std::string error;
  jbTestUnitReady(0, 5, *aspi, error);  // the power-on attention
  slept.clear();
  EXPECT_FALSE(jbMoveMedium(0, 5, *aspi, error, 8, 1));
  EXPECT_EQ(error, "SCSI Timeout - HA : 0 ID : 5");
  ASSERT_FALSE(slept.empty());
  EXPECT_EQ(slept.back(), 600);  // after the routine's probes
  EXPECT_EQ(bus->CartridgeAt(1), DiskId(5));
  slept.clear();
  Bytes data;
  EXPECT_FALSE(jbInquiry(0, 5, *aspi, error, data));
  ASSERT_FALSE(slept.empty());
  EXPECT_EQ(slept.back(), 5);
}

TEST(DeviceTime, ScaleZeroIsInstant) {
  Timed t("time-scale = 0\ntime.A5 = 100\nfault = 12 timeout\n");
  EXPECT_EQ(t.e.Raw(5, MoveMediumCdb(8, 1)).error, 0);
  EXPECT_EQ(t.e.Raw(5, InquiryCdb(), kInquiryLength).error, kErrorTimeout);
  // An empty record means that at scale 0 the sleeper is not even called with 0 s, and that the
  // injected time-out also returns at once.
  EXPECT_THAT(t.slept, IsEmpty());
}

TEST(DeviceTime, AnotherInstanceRunsWhileAMoveTakesItsTime) {
  auto bus = std::make_shared<EmulatedBus>(Parsed("time-scale = 1\n"));
  // The move's time is held until the test lets it pass; the probes' pass at once.
  std::promise<void> release;
  // A shared_future can be copied into the lambda, so the sleeper stays copyable; a plain future
  // could not.
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> moving;
  bus->SetSleeper([&, released](double seconds) {
    // At scale 1 a probe takes 0.005 s and the element status 0.3 s, so just the 6 s move stops
    // here. A second long command would set the promise twice, which throws.
    if (seconds < 1) return;
    moving.set_value();
    released.wait();
  });
  auto factory = MakeEmulatorFactory(bus);
  auto window = factory();
  auto dialog = factory();
  std::string error;
  jbTestUnitReady(0, 5, *window, error);  // the power-on attention

  auto move = std::async(std::launch::async, [&] {
    std::string moveError;
    return jbMoveMedium(0, 5, *window, moveError, 8, 1);
  });
  // Waits until the move is inside its device time, so the read below surely overlaps it.
  moving.get_future().wait();
  // The dialog's commands answer during the move, and see the disk already on its way.
  auto read = std::async(std::launch::async, [&] {
    std::string readError;
    Bytes data;
    const bool ok = jbReadElementStatus(0, 5, *dialog, readError, data, kElementTypeDataTransfer);
    // Bit 0 of the drive's flags comes back as 1 or 0; -1 keeps a failed read apart from a clear
    // bit.
    return ok ? ByteAt(data, element_status::DriveDescriptor(1) + element_status::kFlags) & 1 : -1;
  });
  ASSERT_EQ(read.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(read.get(), 1);
  // A zero wait asks without blocking. It relies on std::launch::async above: a deferred task
  // would answer deferred, not timeout.
  EXPECT_EQ(move.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  release.set_value();
  EXPECT_TRUE(move.get());
  EXPECT_EQ(bus->CartridgeAt(1), DiskId(5));
}

struct BadCase {
  const char* text;
  const char* error;
};

class BadTime : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadTime, NamesFileLineAndFault) {
  std::string error;
  EXPECT_FALSE(ParseProfile(GetParam().text, "lab.profile", error));
  EXPECT_EQ(error, GetParam().error);
}

// The value must be a number as a whole, so "6 s" is refused, and so is the exponent form 1e3. The
// text nan does parse and has to fail in the range check, where comparing it with either bound
// gives false. The limits themselves are named in the messages: 0 to 3600 for times, 0 to 10 for
// the scale.
INSTANTIATE_TEST_SUITE_P(
    Lines, BadTime,
    ::testing::Values(
        BadCase{"time.A5 = slow", "lab.profile:1: bad number 'slow'"},
        BadCase{"# c\ntime.A5 = 6 s", "lab.profile:2: bad number '6 s'"},
        BadCase{"time.A5 = 1e3", "lab.profile:1: bad number '1e3'"},
        BadCase{"time.A5 = -1", "lab.profile:1: device time -1 is out of range (0 to 3600)"},
        BadCase{"time.07 = 3601", "lab.profile:1: device time 3601 is out of range (0 to 3600)"},
        BadCase{"time.XY = 1", "lab.profile:1: bad operation code 'XY'"},
        BadCase{"time.100 = 1", "lab.profile:1: bad operation code '100'"},
        BadCase{"time. = 1", "lab.profile:1: bad operation code ''"},
        BadCase{"time-scale = 11", "lab.profile:1: time scale 11 is out of range (0 to 10)"},
        BadCase{"time-scale = nan", "lab.profile:1: time scale nan is out of range (0 to 10)"},
        BadCase{"timeout-time = soon", "lab.profile:1: bad number 'soon'"},
        BadCase{"drives = 2\ntimeout-time = -0.5",
                "lab.profile:2: time-out time -0.5 is out of range (0 to 3600)"}));

}  // namespace
}  // namespace vintrel::emulator
