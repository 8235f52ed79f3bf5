// The search for the library on a scripted bus: the scan's order and rules, the marks and the
// drive count.
#include "library/identify.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "common/identity.h"
#include "emulator/emulated.h"
#include "library/disk_catalog.h"
#include "scsi/bytes.h"
#include "support/scripted_library_bus.h"
#include "support/scripted_passthrough.h"

namespace vintrel::library {
namespace {
using scsi::Bytes;
using testing::Bus;
using testing::Device;
using testing::InquiryOf;

// --- The bus scan --------------------------------------------------------------------------------

struct ScanCase {
  const char* name;
  std::vector<testing::ScriptedAdapter> adapters;
  std::vector<std::pair<std::pair<int, int>, Device>> devices;
  bool found;
  int adapter;
  int id;
  std::vector<std::string> addressed;  // "HA:ID" of every INQUIRY and probe, in order, unique
};

std::vector<std::string> Addressed(const testing::ScriptedPassThrough& aspi) {
  std::vector<std::string> out;
  for (const auto& call : aspi.calls) {
    const std::string target = std::to_string(call.hostAdapter) + ":" + std::to_string(call.scsiId);
    if (out.empty() || out.back() != target) out.push_back(target);
  }
  return out;
}

TEST(FindLibrary, ScanRules) {
  const testing::ScriptedAdapter eight{8, 7};
  const Device library;
  Device lowerVendor = library;
  lowerVendor.vendor = "quorven";
  Device lowerProduct = library;
  lowerProduct.product = "k471-B2";
  Device padded = library;
  padded.vendor = " QUORVEN";
  padded.product = "MO-K471-B2";
  Device notReady = library;
  notReady.ready = false;

  const ScanCase cases[] = {
      {"no adapter", {}, {}, false, 0, 0, {}},
      {"an adapter reporting 0 IDs is scanned at 0 and 1",
       {{0, 7}},
       {{{0, 5}, library}},
       false,
       0,
       0,
       {"0:0", "0:1"}},
      {"the adapter's own ID is never addressed",
       {{4, 2}},
       {{{0, 3}, library}},
       true,
       0,
       3,
       {"0:0", "0:1", "0:3"}},
      {"lower-case vendor refused", {eight}, {{{0, 2}, lowerVendor}}, false, 0, 0, {}},
      {"lower-case product refused", {eight}, {{{0, 2}, lowerProduct}}, false, 0, 0, {}},
      {"the marks after a blank and after other characters",
       {eight},
       {{{0, 2}, padded}},
       true,
       0,
       2,
       {"0:0", "0:1", "0:2"}},
      {"a library failing its third probe is passed over",
       {eight},
       {{{0, 1}, notReady}, {{0, 4}, library}},
       true,
       0,
       4,
       {"0:0", "0:1", "0:2", "0:3", "0:4"}},
      {"two libraries: the lower adapter first",
       {{8, 7}, {8, 7}},
       {{{1, 0}, library}, {{0, 6}, library}},
       true,
       0,
       6,
       {}},
      {"two libraries on one adapter: the lower ID",
       {eight},
       {{{0, 6}, library}, {{0, 3}, library}},
       true,
       0,
       3,
       {}},
      {"a second adapter is scanned after the first",
       {{2, 7}, {8, 7}},
       {{{1, 2}, library}},
       true,
       1,
       2,
       {"0:0", "0:1", "1:0", "1:1", "1:2"}},
  };
  for (const ScanCase& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScriptedPassThrough aspi;
    aspi.adapters = c.adapters;
    std::vector<std::string> log;
    Bus bus;
    for (const auto& [where, device] : c.devices) bus.devices[where] = device;
    bus.Attach(aspi, log);

    int16_t adapter = -1;
    int16_t id = -1;
    Bytes data = "stale";
    const bool found = FindLibrary(adapter, id, aspi, data);
    EXPECT_EQ(found, c.found);
    if (found) {
      EXPECT_EQ(adapter, c.adapter);
      EXPECT_EQ(id, c.id);
      for (const auto& [where, device] : c.devices)
        if (where == std::make_pair(c.adapter, c.id)) {
          EXPECT_EQ(data, InquiryOf(device));
        }
    } else {
      EXPECT_TRUE(data.empty());
    }
    if (!c.addressed.empty()) {
      EXPECT_EQ(Addressed(aspi), c.addressed);
    }
    // Whatever else happens, no command goes to an adapter's own ID.
    for (const auto& call : aspi.calls)
      EXPECT_NE(call.scsiId, c.adapters[static_cast<std::size_t>(call.hostAdapter)].ownId);
  }
}

// --- The unit serial number ----------------------------------------------------------------------

// Page 0x80 is asked for only when the supported pages list names it, in the scan's series.
TEST(IdentifyLibrary, AsksForTheSerialNumberOnlyWhereThePagesListNamesIt) {
  const Bytes both = scsi::MakeBytes({0x08, 0x00, 0x00, 0x02, 0x00, 0x80});
  const Bytes itself = scsi::MakeBytes({0x08, 0x00, 0x00, 0x01, 0x00});
  const Bytes serial = scsi::MakeBytes({0x08, 0x80, 0x00, 0x06}) + "SN42  ";
  struct Case {
    const char* name;
    std::map<uint8_t, Bytes> pages;
    std::vector<std::string> asked;  // after the standard INQUIRY
    std::string serial;
  };
  const Case cases[] = {
      {"EVPD ignored: standard data is no list", {}, {"0:5 12 01 00 00 FF 00"}, ""},
      {"a list without 0x80", {{0x00, itself}}, {"0:5 12 01 00 00 FF 00"}, ""},
      {"both pages",
       {{0x00, both}, {0x80, serial}},
       {"0:5 12 01 00 00 FF 00", "0:5 12 01 80 00 FF 00"},
       "SN42"},
      {"0x80 listed, then refused",
       {{0x00, both}},
       {"0:5 12 01 00 00 FF 00", "0:5 12 01 80 00 FF 00"},
       ""},
      {"the list refused", {{0x80, serial}}, {"0:5 12 01 00 00 FF 00"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetLibraryIdentity();
    testing::ScriptedPassThrough aspi;
    aspi.adapters = {{8, 7}};
    std::vector<std::string> log;
    Bus bus;
    Device library;
    library.vpdPages = c.pages;
    bus.devices[{0, 5}] = library;
    bus.Attach(aspi, log);
    Bytes inquiry;
    ASSERT_EQ(IdentifyLibrary(aspi, inquiry), IdentifyResult::kFound);
    const auto scan = std::find(log.begin(), log.end(), "0:5 12 00 00 00 3F 00");
    ASSERT_NE(scan, log.end());
    EXPECT_EQ(std::vector<std::string>(scan + 1, log.end()), c.asked);
    EXPECT_EQ(LibraryIdentity.unitSerialNumber, c.serial);
  }
  ResetLibraryIdentity();
}

// The emulated library's profile gives its number; the catalogue's key follows it, and falls back
// on the address whenever there is none to go by.
TEST(LibraryKeyFor, TheEmulatedLibraryWithAndWithoutASerialNumber) {
  struct Case {
    const char* profile;
    const char* identity;
  };
  const Case cases[] = {
      {"", "QUORVEN K471-B2 serial K471A00001"},
      {"drives = 1\nserial = \\x20 K-9 \\x00\\x00", "QUORVEN K471-B1 serial K-9"},
      {"serial = none", "QUORVEN K471-B2 at emulated"},
      {"serial = \\x20\\x20\\x20", "QUORVEN K471-B2 at emulated"},
      {"serial = K\\x1b]0;x\\x07", "QUORVEN K471-B2 at emulated"},
      // The scan's INQUIRY is the first to the library; the pages list the second.
      {"fault = 12 target 5 occurrence 2 check 05/24/00", "QUORVEN K471-B2 at emulated"},
      {"fault = 12 target 5 occurrence 3 check 05/24/00", "QUORVEN K471-B2 at emulated"},
  };
  Options options;
  options.simulate = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.profile);
    ResetLibraryIdentity();
    emulator::Emulated e(c.profile);
    Bytes inquiry;
    ASSERT_EQ(IdentifyLibrary(e.aspi, inquiry), IdentifyResult::kFound);
    EXPECT_EQ(LibraryKeyFor(options).Identity(), c.identity);
  }
  ResetLibraryIdentity();
}

TEST(DriveCountOf, DigitsOnly) {
  EXPECT_EQ(DriveCountOf("K471-B2"), 2);
  EXPECT_EQ(DriveCountOf("K471-B9x"), 9);
  EXPECT_EQ(DriveCountOf("K471-B-"), 0);
  EXPECT_EQ(DriveCountOf(""), 0);
}

}  // namespace
}  // namespace vintrel::library
