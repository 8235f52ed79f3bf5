// Every CDB and data-out list, byte for byte, with the preamble each routine sends.
#include "scsi/commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "scsi/bytes.h"
#include "scsi/cdb.h"
#include "support/scripted_passthrough.h"

namespace vintrel::scsi {
namespace {

using ::testing::ElementsAreArray;
using testing::ScriptedPassThrough;

// TEST UNIT READY, opcode 0x00 with every other byte zero. It serves both as the command that
// jbTestUnitReady sends and as the probe the other routines send ahead of their own command.
constexpr const char* kTur = "00 00 00 00 00 00";

// One routine with fixed arguments and the complete traffic it must produce. The routine gets the
// pass-through, the error text and the data buffer; a lambda leaves unnamed whichever it does not
// use.
struct CdbCase {
  const char* name;
  std::function<bool(ScriptedPassThrough&, std::string&, Bytes&)> run;
  std::vector<std::string> cdbs;  // every command sent, probes included
  std::string dataOut;            // of the last call, hex
};

void PrintTo(const CdbCase& c, std::ostream* os) {
  *os << c.name;
}

class CdbTable : public ::testing::TestWithParam<CdbCase> {};

// Nothing is queued, so the test relies on the scripted pass-through answering every unscripted
// call with success. The error text must then still be empty, and adapter 1 and ID 5 must reach
// each call, probes included.
TEST_P(CdbTable, SendsExactBytes) {
  const CdbCase& c = GetParam();
  ScriptedPassThrough aspi;
  std::string error;
  Bytes data;
  EXPECT_TRUE(c.run(aspi, error, data));
  EXPECT_THAT(aspi.CdbLog(), ElementsAreArray(c.cdbs));
  // Only the last call's list is compared. TrayEject24 therefore expects an empty one, although
  // the MODE SELECT it sends earlier carries 18 bytes.
  EXPECT_EQ(HexDump(aspi.calls.back().dataOut), c.dataOut);
  EXPECT_EQ(error, "");
  for (const auto& call : aspi.calls) {
    EXPECT_EQ(call.hostAdapter, 1);
    EXPECT_EQ(call.scsiId, 5);
  }
}

// Puts the given number of probes in front of the commands in tail: Probed(3, {"12 00 00 00 3F
// 00"}) gives four entries, the INQUIRY last.
std::vector<std::string> Probed(int probes, std::vector<std::string> tail) {
  std::vector<std::string> out(static_cast<std::size_t>(probes), kTur);
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

// The 18 bytes (0x12, the length in the MODE SELECT CDB) are a 4-byte header, then page 0x30 with
// its length byte 0x0C and 12 bytes of content. The capacity is byte 11, here 0x0C for 12.
const std::string kList12 = "11 00 00 00 30 0C 33 E8 1E 03 00 0C 00 00 00 00 00 00";

INSTANTIATE_TEST_SUITE_P(
    Routines, CdbTable,
    ::testing::Values(
        CdbCase{"TestUnitReady",
                [](auto& a, auto& e, auto&) { return jbTestUnitReady(1, 5, a, e); },
                {kTur},
                ""},
        CdbCase{"Inquiry", [](auto& a, auto& e, auto& d) { return jbInquiry(1, 5, a, e, d); },
                Probed(3, {"12 00 00 00 3F 00"}), ""},
        CdbCase{"InquirySupportedPages",
                [](auto& a, auto& e, auto& d) { return jbInquiryVpd(1, 5, a, e, d, 0x00); },
                {"12 01 00 00 FF 00"},
                ""},
        CdbCase{"InquiryUnitSerialNumber",
                [](auto& a, auto& e, auto& d) { return jbInquiryVpd(1, 5, a, e, d, 0x80); },
                {"12 01 80 00 FF 00"},
                ""},
        CdbCase{"ModeSense30",
                [](auto& a, auto& e, auto& d) { return jbModeSense(1, 5, a, e, d, 0x30); },
                Probed(2, {"1A 00 30 00 FF 00"}), ""},
        CdbCase{"ModeSelect12",
                [](auto& a, auto& e, auto&) { return jbModeSelect(1, 5, a, e, 12); },
                Probed(3, {"15 00 00 00 12 00"}), kList12},
        CdbCase{"ModeSelect35",
                [](auto& a, auto& e, auto&) { return jbModeSelect(1, 5, a, e, 35); },
                Probed(3, {"15 00 00 00 12 00"}),
                "11 00 00 00 30 0C 33 E8 1E 03 00 23 00 00 00 00 00 00"},
        CdbCase{"ModeSelect36",
                [](auto& a, auto& e, auto&) { return jbModeSelect(1, 5, a, e, 36); },
                Probed(3, {"15 00 00 00 12 00"}),
                "11 00 00 00 30 0C 33 E8 1E 03 00 00 00 00 00 00 00 00"},
        CdbCase{"ModeSelectMinus1",
                [](auto& a, auto& e, auto&) { return jbModeSelect(1, 5, a, e, -1); },
                Probed(3, {"15 00 00 00 12 00"}),
                "11 00 00 00 30 0C 33 E8 1E 03 00 00 00 00 00 00 00 00"},
        CdbCase{"Lock", [](auto& a, auto& e, auto&) { return jbPreventAllow(1, 5, a, e, 1); },
                Probed(3, {"1E 00 00 00 01 00"}), ""},
        CdbCase{"Unlock", [](auto& a, auto& e, auto&) { return jbPreventAllow(1, 5, a, e, 0); },
                Probed(3, {"1E 00 00 00 00 00"}), ""},
        CdbCase{"InitElementStatus",
                [](auto& a, auto& e, auto&) { return jbInitElementStatus(1, 5, a, e); },
                Probed(3, {"07 00 00 00 00 00"}), ""},
        CdbCase{"ReadStorage",
                [](auto& a, auto& e, auto& d) { return jbReadElementStatus(1, 5, a, e, d, 2); },
                Probed(3, {"B8 02 00 03 00 00 00 00 00 FF 00 00"}), ""},
        CdbCase{"ReadDrives",
                [](auto& a, auto& e, auto& d) { return jbReadElementStatus(1, 5, a, e, d, 4); },
                Probed(3, {"B8 04 00 01 00 00 00 00 00 FF 00 00"}), ""},
        CdbCase{"ReadAccessor",
                [](auto& a, auto& e, auto& d) { return jbReadElementStatus(1, 5, a, e, d, 1); },
                Probed(3, {"B8 01 00 00 00 00 00 00 00 FF 00 00"}), ""},
        CdbCase{"ReadOtherType",
                [](auto& a, auto& e, auto& d) { return jbReadElementStatus(1, 5, a, e, d, 3); },
                Probed(3, {"B8 03 00 00 00 00 00 00 00 FF 00 00"}), ""},
        CdbCase{"Move38To5",
                [](auto& a, auto& e, auto&) { return jbMoveMedium(1, 5, a, e, 38, 5); },
                Probed(3, {"A5 00 00 00 00 26 00 05 00 00 00 00"}), ""},
        CdbCase{"MoveHighBytes",
                [](auto& a, auto& e, auto&) { return jbMoveMedium(1, 5, a, e, 0x0102, 0x7F03); },
                Probed(3, {"A5 00 00 00 01 02 7F 03 00 00 00 00"}), ""},
        CdbCase{"TrayEject24", [](auto& a, auto& e, auto&) { return jbTrayEject(1, 5, a, e, 24); },
                Probed(3, {"15 00 00 00 12 00", kTur, kTur, kTur, "05 00 00 00 00 00"}), ""},
        CdbCase{"TrayLoad",
                [](auto& a, auto& e, auto&) { return jbTrayLoad(1, 5, a, e); },
                {"06 00 00 00 00 00"},
                ""},
        CdbCase{"CleanDrive2", [](auto& a, auto& e, auto&) { return jbCleanDrive(1, 5, a, e, 2); },
                Probed(3, {"02 00 02 00 00 00"}), ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Calls 0 to 2 are the probes, so calls[3] is the MODE SELECT that the eject sends first. The
// table cannot check its list, since it looks at the last call only. 24 is 0x18.
TEST(TrayEject, CarriesCapacityInModeSelectByte11) {
  ScriptedPassThrough aspi;
  std::string error;
  ASSERT_TRUE(jbTrayEject(0, 5, aspi, error, 24));
  EXPECT_EQ(static_cast<uint8_t>(aspi.calls[3].dataOut[11]), 0x18);
  EXPECT_EQ(aspi.calls[3].length, 18);
}

TEST(DataIn, AsksForTheDocumentedLengths) {
  ScriptedPassThrough aspi;
  std::string error;
  Bytes data;
  jbInquiry(0, 5, aspi, error, data);
  EXPECT_EQ(aspi.calls.back().length, 63);
  EXPECT_EQ(data.size(), 63u);
  jbReadElementStatus(0, 5, aspi, error, data, 2);
  EXPECT_EQ(aspi.calls.back().length, 255);
  jbModeSense(0, 5, aspi, error, data, 0x30);
  EXPECT_EQ(aspi.calls.back().length, 255);
  jbInquiryVpd(0, 5, aspi, error, data, 0x80);
  EXPECT_EQ(aspi.calls.back().length, 255);
}

}  // namespace
}  // namespace vintrel::scsi
