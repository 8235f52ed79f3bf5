// The envelope: preambles, error texts and the sense text.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "common/screen.h"
#include "scsi/bytes.h"
#include "scsi/command.h"
#include "scsi/commands.h"
#include "scsi/sense.h"
#include "support/screen_script.h"
#include "support/scripted_passthrough.h"

namespace vintrel::scsi {
namespace {

using ::testing::ElementsAre;
using testing::ScriptedPassThrough;
using testing::ScriptedResult;

using Routine = std::function<bool(ScriptedPassThrough&, std::string&)>;

// Sense data for the unit attention a device raises after power-on or reset, followed by the exact
// text the routines must make of it: key 6, ASC 0x29, ASCQ 0.
const Bytes kPowerOnSense = FixedSense(kSensePowerOn);
const char* kPowerOnText = "[EC 0x70] : [SK 0x06] : [ASC 0x29] : [ASCQ 0x00]";

// A routine, the point in its sequence of calls where the timeout strikes, and the text it must
// leave behind.
struct TimeoutCase {
  const char* name;
  Routine run;
  // Counts probes and earlier commands alike: 3 for a routine with the usual preamble, 2 for MODE
  // SENSE, 0 for a routine without probes. A wrong count puts the timeout on another call, which
  // can change the text or let the routine succeed.
  int callsBeforeCommand;  // successful calls before the command that times out
  const char* text;
};

void PrintTo(const TimeoutCase& c, std::ostream* os) {
  *os << c.name;
}

class TimeoutText : public ::testing::TestWithParam<TimeoutCase> {};

// Queued results are used up in order, one for each call, so the timeout lands on call number
// callsBeforeCommand + 1. The error starts as "before" to prove that a failure replaces the old
// text.
TEST_P(TimeoutText, NamesAdapterAndId) {
  const TimeoutCase& c = GetParam();
  ScriptedPassThrough aspi;
  for (int i = 0; i < c.callsBeforeCommand; ++i) aspi.Queue(ScriptedResult::Ok());
  aspi.Queue(ScriptedResult::Timeout());
  std::string error = "before";
  EXPECT_FALSE(c.run(aspi, error));
  EXPECT_EQ(error, c.text);
}

// The Routine signature has no data parameter and the lambdas capture nothing, so the reading
// routines share this buffer. Its content is not checked.
Bytes g_data;
// The wording tells which call failed: TEST UNIT READY and MODE SELECT say "on HA", the others
// only "HA". That matters for the tray eject. After 3 good calls its MODE SELECT times out and the
// text has "on"; after 7 (3 probes, MODE SELECT, 3 more probes) the eject command itself times out
// and the text has none. ThirdProbeOfMove lets two probes pass and fails the third, so the move
// returns false with the probe's text, not its own.
INSTANTIATE_TEST_SUITE_P(
    Routines, TimeoutText,
    ::testing::Values(
        TimeoutCase{"TestUnitReady", [](auto& a, auto& e) { return jbTestUnitReady(0, 5, a, e); },
                    0, "SCSI Timeout - on HA : 0 ID : 5"},
        TimeoutCase{"Inquiry", [](auto& a, auto& e) { return jbInquiry(0, 5, a, e, g_data); }, 3,
                    "SCSI Timeout - HA : 0 ID : 5"},
        TimeoutCase{"ModeSense",
                    [](auto& a, auto& e) { return jbModeSense(0, 5, a, e, g_data, 0x30); }, 2,
                    "SCSI Timeout - HA : 0 ID : 5"},
        TimeoutCase{"ModeSelect", [](auto& a, auto& e) { return jbModeSelect(0, 5, a, e, 0); }, 3,
                    "SCSI Timeout - on HA : 0 ID : 5"},
        TimeoutCase{"PreventAllow", [](auto& a, auto& e) { return jbPreventAllow(0, 5, a, e, 1); },
                    3, "SCSI Timeout - HA : 0 ID : 5"},
        TimeoutCase{"InitElementStatus",
                    [](auto& a, auto& e) { return jbInitElementStatus(0, 5, a, e); }, 3,
                    "SCSI Timeout - HA : 0 ID : 5"},
        TimeoutCase{"ReadElementStatus",
                    [](auto& a, auto& e) { return jbReadElementStatus(0, 5, a, e, g_data, 2); }, 3,
                    "SCSI Timeout - HA : 0 ID : 5"},
        TimeoutCase{"MoveMedium", [](auto& a, auto& e) { return jbMoveMedium(0, 5, a, e, 4, 1); },
                    3, "SCSI Timeout - HA : 0 ID : 5"},
        TimeoutCase{"TrayEject", [](auto& a, auto& e) { return jbTrayEject(0, 5, a, e, 1); }, 7,
                    "SCSI Timeout - HA : 0 ID : 5"},
        TimeoutCase{"TrayEjectsModeSelect",
                    [](auto& a, auto& e) { return jbTrayEject(0, 5, a, e, 1); }, 3,
                    "SCSI Timeout - on HA : 0 ID : 5"},
        TimeoutCase{"TrayLoad", [](auto& a, auto& e) { return jbTrayLoad(0, 5, a, e); }, 0,
                    "SCSI Timeout - HA : 0 ID : 5"},
        TimeoutCase{"CleanDrive", [](auto& a, auto& e) { return jbCleanDrive(0, 5, a, e, 1); }, 3,
                    "SCSI Timeout - HA : 0 ID : 5"},
        TimeoutCase{"ThirdProbeOfMove",
                    [](auto& a, auto& e) { return jbMoveMedium(0, 5, a, e, 4, 1); }, 2,
                    "SCSI Timeout - on HA : 0 ID : 5"}),
    [](const auto& info) { return std::string(info.param.name); });

// A failed first probe does not cut the preamble short: all three go out, and only then does the
// routine give up. CommandLog leaves the probes out, which is why it is empty while calls holds
// three entries. The text is that of a probe, and the caller's data stays as it was.
TEST(Preamble, MissingTargetSendsOnlyTheProbes) {
  ScriptedPassThrough aspi;
  aspi.responder = [](const auto&) { return ScriptedResult::Timeout(); };
  std::string error;
  Bytes data = "kept";
  EXPECT_FALSE(jbInquiry(0, 3, aspi, error, data));
  EXPECT_THAT(aspi.CommandLog(), ::testing::IsEmpty());
  EXPECT_EQ(aspi.calls.size(), 3u);
  EXPECT_EQ(error, "SCSI Timeout - on HA : 0 ID : 3");
  EXPECT_EQ(data, "kept");
}

// The first probe takes the unit attention and the later ones succeed, so the INQUIRY is still
// sent as the fourth call. The routine returns true and yet leaves the probe's text in error.
// Callers must therefore judge success by the return value, not by an empty text.
TEST(Preamble, UnitAttentionTextSurvivesSuccess) {
  ScriptedPassThrough aspi;
  aspi.Queue(ScriptedResult::Check(kPowerOnSense));
  std::string error;
  Bytes data;
  EXPECT_TRUE(jbInquiry(0, 5, aspi, error, data));
  EXPECT_EQ(error, kPowerOnText);
  EXPECT_EQ(aspi.calls.size(), 4u);
}

// An empty drive is not ready but still identifies itself; any other failing third probe, not
// ready for another reason included, holds INQUIRY back.
TEST(Preamble, InquiryPassesANoMediumProbeOnly) {
  struct Case {
    Bytes sense;
    bool sent;
  };
  for (const Case& c : {Case{FixedSense(kSenseNotReadyMediumNotPresent), true},
                        Case{MakeBytes({0x72, 0x02, 0x3A, 0x00, 0, 0, 0, 0}), true},
                        Case{FixedSense(kSenseBecomingReady), false},
                        Case{FixedSense(kSenseInvalidFieldInCdb), false}}) {
    ScriptedPassThrough aspi;
    aspi.responder = [&c](const auto& call) {
      return call.opcode() == 0x00 ? ScriptedResult::Check(c.sense)
                                   : ScriptedResult::Ok(MakeBytes({0x07}));
    };
    std::string error;
    Bytes data;
    EXPECT_EQ(jbInquiry(0, 3, aspi, error, data), c.sent) << HexDump(c.sense);
    EXPECT_EQ(aspi.CommandLog().size(), c.sent ? 1u : 0u) << HexDump(c.sense);
  }
}

// Unlike the three-probe preamble, the two probes here do not decide anything: MODE SENSE goes out
// even when both time out. The result is true while the error still holds the timeout text of a
// probe. Byte 4 is the page code, the first byte after the 4-byte mode header.
TEST(Preamble, ModeSenseIgnoresBothProbes) {
  ScriptedPassThrough aspi;
  aspi.Queue(ScriptedResult::Timeout());
  aspi.Queue(ScriptedResult::Timeout());
  aspi.Queue(ScriptedResult::Ok(MakeBytes({0x11, 0, 0, 0, 0x30})));
  std::string error;
  Bytes data;
  EXPECT_TRUE(jbModeSense(0, 5, aspi, error, data, 0x30));
  EXPECT_THAT(aspi.CdbLog(),
              ElementsAre("00 00 00 00 00 00", "00 00 00 00 00 00", "1A 00 30 00 FF 00"));
  EXPECT_EQ(ByteAt(data, 4), 0x30);
  EXPECT_EQ(error, "SCSI Timeout - on HA : 0 ID : 5");
}

// The eject depends on the MODE SELECT before it. When that is refused, the second set of probes
// and the 0x05 command are not sent, so the calls end at four: three probes and the 0x15. The
// caller sees the sense text of the MODE SELECT.
TEST(Preamble, TrayEjectStopsWhenModeSelectFails) {
  ScriptedPassThrough aspi;
  // Answering by opcode instead of by queue position lets the probes succeed however many there
  // are.
  aspi.responder = [](const auto& call) {
    return call.opcode() == 0x15
               ? ScriptedResult::Check(FixedSense(kSenseInvalidFieldInParameterList))
               : ScriptedResult::Ok();
  };
  std::string error;
  EXPECT_FALSE(jbTrayEject(0, 5, aspi, error, 12));
  EXPECT_THAT(aspi.CommandLog(), ElementsAre("15 00 00 00 12 00"));
  EXPECT_EQ(aspi.calls.size(), 4u);
  EXPECT_EQ(error, "[EC 0x70] : [SK 0x05] : [ASC 0x26] : [ASCQ 0x00]");
}

// The first block records how many calls had been made when the hourglass appeared. Three means
// after the probes and before the cleaning command, which is the fourth call. The pointer is still
// the hourglass when the routine returns, so putting it back is up to the caller. In the second
// block the probes fail, and the pointer must not change at all, since no cleaning begins.
TEST(Preamble, CleanSetsHourglassOnlyAfterItsProbes) {
  {
    testing::ScreenScript screen;
    ScriptedPassThrough aspi;
    std::vector<std::size_t> callsAtHourglass;
    SetPointerHandler([&](Pointer p) {
      if (p == Pointer::Hourglass) callsAtHourglass.push_back(aspi.calls.size());
    });
    std::string error;
    EXPECT_TRUE(jbCleanDrive(0, 5, aspi, error, 1));
    EXPECT_THAT(callsAtHourglass, ElementsAre(3u));
    EXPECT_EQ(CurrentPointer(), Pointer::Hourglass);
  }
  {
    testing::ScreenScript screen;
    ScriptedPassThrough aspi;
    aspi.responder = [](const auto&) { return ScriptedResult::Timeout(); };
    std::string error;
    EXPECT_FALSE(jbCleanDrive(0, 5, aspi, error, 1));
    EXPECT_THAT(screen.pointerChanges, ::testing::IsEmpty());
    EXPECT_EQ(aspi.calls.size(), 3u);
  }
}

// jbTrayLoad is used because it sends no probes: the one queued result belongs to the command
// itself, and no preamble can alter the text.
TEST(ErrorText, KindsOfFailure) {
  struct Case {
    ScriptedResult result;
    std::string expected;
  };
  // The sense key is the low four bits of its byte, so 0x26 shows as 0x06, while the response code
  // is shown whole, as in 0xF0. Sense data too short to read, or empty, still makes the routine
  // fail but leaves the earlier text in place, so a failure does not guarantee a fresh message.
  // The last two cases show that different error codes share one general text.
  const Case cases[] = {
      {ScriptedResult::Check(kPowerOnSense), kPowerOnText},
      {ScriptedResult::Check(MakeBytes({0x70, 0, 6, 0, 0, 0, 0, 0x0A, 0, 0, 0, 0, 0x28, 0})),
       "[EC 0x70] : [SK 0x06] : [ASC 0x28] : [ASCQ 0x00]"},
      {ScriptedResult::Check(MakeBytes({0xF0, 0, 0x26, 0, 0, 0, 0, 0x0A, 0, 0, 0, 0, 0x3B, 0x0D})),
       "[EC 0xF0] : [SK 0x06] : [ASC 0x3B] : [ASCQ 0x0D]"},
      {ScriptedResult::Check(MakeBytes({0x70, 0, 6, 0, 0, 0, 0, 0x0A, 0, 0, 0, 0, 0x28})),
       "earlier text"},  // 13 bytes: unreadable
      {ScriptedResult::Check({}), "earlier text"},
      {ScriptedResult::Check(MakeBytes({0x72, 0x06, 0x29, 0x00, 0, 0, 0, 0})),
       "[EC 0x72] : [SK 0x06] : [ASC 0x29] : [ASCQ 0x00]"},
      {ScriptedResult::Error(1002), "Unknown SCSI error"},
      {ScriptedResult::Error(-1), "Unknown SCSI error"},
  };
  for (const Case& c : cases) {
    ScriptedPassThrough aspi;
    aspi.Queue(c.result);
    std::string error = "earlier text";
    Bytes data = "kept";
    EXPECT_FALSE(jbTrayLoad(0, 5, aspi, error));
    EXPECT_EQ(error, c.expected);
  }
}

// Here the probes succeed and the read itself fails, so this covers the path after the preamble:
// data must be replaced only on success.
TEST(ErrorText, DataKeptOnFailure) {
  ScriptedPassThrough aspi;
  aspi.responder = [](const auto& call) {
    return call.opcode() == 0xB8 ? ScriptedResult::Error(1005) : ScriptedResult::Ok();
  };
  std::string error;
  Bytes data = "previous";
  EXPECT_FALSE(jbReadElementStatus(0, 5, aspi, error, data, 2));
  EXPECT_EQ(data, "previous");
  EXPECT_EQ(error, "Unknown SCSI error");
}

// Success does not clear the text either. A caller that reuses one string and shows it later must
// empty it first, or an old message comes back.
TEST(ErrorText, SuccessLeavesTextAlone) {
  ScriptedPassThrough aspi;
  std::string error = "from before";
  EXPECT_TRUE(jbMoveMedium(0, 5, aspi, error, 8, 1));
  EXPECT_EQ(error, "from before");
}

TEST(Helpers, HexByte) {
  EXPECT_EQ(HexByte(0), "00");
  EXPECT_EQ(HexByte(5), "05");
  EXPECT_EQ(HexByte(255), "FF");
  EXPECT_EQ(HexByte(0xAB), "AB");
}

// Known codes carry their number in the name; from 10 upwards, and for negative values, the name
// is plain with no number. 31 is the largest value the five-bit type field of INQUIRY data can
// hold.
TEST(Helpers, DeviceTypeNames) {
  const std::pair<int, const char*> cases[] = {{0, "Direct Access Device (00)"},
                                               {1, "Tape Device (01)"},
                                               {2, "Printer Device (02)"},
                                               {3, "Processor Device (03)"},
                                               {4, "WORM Device (04)"},
                                               {5, "CD-ROM Device (05)"},
                                               {6, "Scanner Device (06)"},
                                               {7, "Optical Memory Device (07)"},
                                               {8, "Medium Changer Device (08)"},
                                               {9, "Communications Device (09)"},
                                               {10, "Unknown Device"},
                                               {31, "Unknown Device"},
                                               {-1, "Unknown Device"}};
  for (const auto& [code, name] : cases) EXPECT_EQ(DeviceTypeName(code), name) << code;
}

// Fixed format keeps the ASCQ in byte 13, so 14 bytes is the least that can be read. A response
// code of 0 is also read as fixed format.
TEST(Helpers, FormatSenseNeedsFourteenBytes) {
  EXPECT_FALSE(FormatSense(Bytes(13, '\0')).has_value());
  EXPECT_EQ(FormatSense(Bytes(14, '\0')).value(),
            "[EC 0x00] : [SK 0x00] : [ASC 0x00] : [ASCQ 0x00]");
}

// Key, ASC and ASCQ come from where the response code puts them. The descriptor cases carry
// other values where fixed format keeps them, so a fixed-format reading shows.
TEST(Helpers, FormatSenseByResponseCode) {
  // Read as fixed format, this would give key 0x09 (the low half of byte 2), ASC 0x3A and ASCQ
  // 0x01 instead of 0x06, 0x29 and 0x00.
  const Bytes descriptor =
      MakeBytes({0x72, 0x06, 0x29, 0x00, 0, 0, 0, 0x0A, 0, 0, 0, 0, 0x3A, 0x01, 0, 0, 0, 0});
  // Descriptor format has its key, ASC and ASCQ in bytes 1 to 3, so 4 bytes are enough and 3 are
  // not, where fixed format needs 14. The key is masked here too: 0xF4 gives 0x04.
  const struct {
    const char* name;
    Bytes sense;
    std::optional<std::string> text;
  } cases[] = {
      {"fixed, current", MakeBytes({0x70, 0, 0x02, 0, 0, 0, 0, 0x0A, 0, 0, 0, 0, 0x04, 0x01}),
       "[EC 0x70] : [SK 0x02] : [ASC 0x04] : [ASCQ 0x01]"},
      {"fixed, deferred", MakeBytes({0x71, 0, 0x03, 0, 0, 0, 0, 0x0A, 0, 0, 0, 0, 0x11, 0x00}),
       "[EC 0x71] : [SK 0x03] : [ASC 0x11] : [ASCQ 0x00]"},
      {"descriptor, current", descriptor, "[EC 0x72] : [SK 0x06] : [ASC 0x29] : [ASCQ 0x00]"},
      {"descriptor, deferred", MakeBytes({0x73, 0xF4, 0x44, 0x00}),
       "[EC 0x73] : [SK 0x04] : [ASC 0x44] : [ASCQ 0x00]"},
      {"descriptor, too short", MakeBytes({0x72, 0x05, 0x24}), std::nullopt},
      {"fixed, too short", MakeBytes({0x70, 0, 0x05, 0, 0, 0, 0, 0x0A, 0, 0, 0, 0, 0x24}),
       std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatSense(c.sense), c.text) << c.name;
}

// A value that does not lie wholly within the data reads as 0, never as half of itself.
TEST(Helpers, WordReadersAreAllOrNothing) {
  // Three bytes are enough for two overlapping 16-bit values and one 24-bit value, read high byte
  // first. Offset 2 is within the data but its second byte is not.
  const Bytes data = MakeBytes({0x12, 0x34, 0x56});
  EXPECT_EQ(Word16At(data, 0), 0x1234);
  EXPECT_EQ(Word16At(data, 1), 0x3456);
  EXPECT_EQ(Word16At(data, 2), 0);  // one byte left
  EXPECT_EQ(Word16At(data, 3), 0);
  // The largest offset checks the bounds test itself: adding 2 to it wraps round to 1, which would
  // pass a plain comparison with the size of 3.
  EXPECT_EQ(Word16At(data, std::size_t(-1)), 0);
  EXPECT_EQ(Word24At(data, 0), 0x123456u);
  EXPECT_EQ(Word24At(data, 1), 0u);  // two bytes left
  EXPECT_EQ(Word24At({}, 0), 0u);
}

}  // namespace
}  // namespace vintrel::scsi
