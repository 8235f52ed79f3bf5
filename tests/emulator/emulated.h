#pragma once
// A bus with one pass-through onto it, raw commands with their outcome, and the sense as
// "KK/AA/QQ".

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "emulator/library.h"
#include "scsi/bytes.h"
#include "scsi/cdb.h"
#include "scsi/commands.h"
#include "scsi/replies.h"
#include "support/transfer.h"

namespace vintrel::emulator {

using scsi::Bytes;
using scsi::MakeBytes;

// "05/3B/0E" from fixed-format sense data.
inline std::string SenseCodeOf(const Bytes& sense) {
  char text[9];
  std::snprintf(text, sizeof text, "%02X/%02X/%02X", scsi::ByteAt(sense, 2) & 0x0F,
                scsi::ByteAt(sense, 12), scsi::ByteAt(sense, 13));
  return text;
}

struct Outcome {
  int error = 0;  // 0, or the number the pass-through raised
  Bytes data;
  std::string sense;  // "KK/AA/QQ" after CHECK CONDITION, else ""
};

inline Profile Parsed(const std::string& text) {
  std::string error;
  auto profile = ParseProfile(text, "test.profile", error);
  EXPECT_TRUE(profile) << error;
  return profile ? *profile : Profile{};
}

struct Emulated {
  explicit Emulated(Profile profile = TwoDriveProfile(), bool poweredOn = true)
      : bus(std::make_shared<EmulatedBus>(std::move(profile))), aspi(bus) {
    if (poweredOn) ClearPowerOn();
  }
  explicit Emulated(const std::string& profileText) : Emulated(Parsed(profileText)) {}

  // Takes the power-on unit attention of every target.
  void ClearPowerOn() {
    for (int id = 0; id < kBusIds; ++id) Raw(id, MakeBytes({0, 0, 0, 0, 0, 0}));
  }

  // One command to adapter 0: no data, data in of `inLength` bytes, or data out.
  Outcome Raw(int id, const Bytes& cdb, int inLength = 0,
              const std::optional<Bytes>& out = std::nullopt) {
    Outcome o;
    aspi.SetHostAdapter(0);
    aspi.SetSCSIID(static_cast<int16_t>(id));
    aspi.SetCDBSize(static_cast<int16_t>(cdb.size()));
    aspi.SetCDB(cdb);
    // As the command routines set it for each command.
    aspi.SetTimeoutClass(CommandTimeoutClass(cdb.empty() ? 0 : static_cast<uint8_t>(cdb[0])));
    Bytes in;
    o.error = out            ? testing::RunCommandOut(aspi, *out, static_cast<int>(out->size()))
              : inLength > 0 ? testing::RunCommandIn(aspi, inLength, &in)
                             : testing::RunCommand(aspi);
    if (o.error == 0) o.data = std::move(in);
    if (o.error == scsi::kErrorCheckCondition) o.sense = SenseCodeOf(aspi.SenseBuffer());
    return o;
  }
  Outcome Library(const Bytes& cdb, int inLength = 0,
                  const std::optional<Bytes>& out = std::nullopt) {
    return Raw(kLibraryId, cdb, inLength, out);
  }

  std::shared_ptr<EmulatedBus> bus;
  EmulatedPassThrough aspi;
  std::string error;  // for the command routines
};

// Storage flags as the cell list reads them, against the physical state.
inline void ExpectCellsMatch(Emulated& e) {
  Bytes data;
  ASSERT_TRUE(scsi::jbReadElementStatus(0, 5, e.aspi, e.error, data, scsi::kElementTypeStorage));
  for (int cell = 0; cell < kCellCount; ++cell) {
    const uint8_t flags = scsi::ByteAt(data, scsi::element_status::StorageFlags(cell));
    EXPECT_EQ((flags & scsi::element_status::kAccessible) != 0, e.bus->CellAccessible(cell))
        << cell;
    EXPECT_EQ((flags & scsi::element_status::kFull) != 0,
              !e.bus->CartridgeAt(CellElement(cell)).empty())
        << cell;
  }
}

}  // namespace vintrel::emulator
