#pragma once
// The envelope every command routine runs in: readiness preamble, target and CDB, one execute
// call, and the error text. Nothing thrown by the pass-through leaves it.

#include <cstdint>
#include <optional>
#include <string>

#include "scsi/passthrough.h"

namespace vintrel::scsi {

inline constexpr const char* kTimeoutText = "SCSI Timeout - HA : ";
inline constexpr const char* kTimeoutOnText = "SCSI Timeout - on HA : ";
inline constexpr const char* kUnknownErrorText = "Unknown SCSI error";

struct Command {
  Bytes cdb;
  DataPhase phase = DataPhase::None;
  int length = 0;  // data in or out
  Bytes dataOut;   // DataPhase::Out
  const char* timeoutText = kTimeoutText;

  static Command NoData(Bytes cdb, const char* timeoutText = kTimeoutText) {
    return {std::move(cdb), DataPhase::None, 0, {}, timeoutText};
  }
  static Command In(Bytes cdb, int length) {
    return {std::move(cdb), DataPhase::In, length, {}, kTimeoutText};
  }
  static Command Out(Bytes cdb, Bytes data, const char* timeoutText) {
    const int length = static_cast<int>(data.size());
    return {std::move(cdb), DataPhase::Out, length, std::move(data), timeoutText};
  }
};

// Sends `command` to the target. On success answers true and, for data in, replaces `dataIn`.
// On failure answers false and sets `errorText` (time-out text, sense text or the unknown-error
// text); a sense buffer too short to read leaves it as it was, and `dataIn` keeps its content.
bool ExecuteCommand(int16_t hostAdapter, int16_t scsiId, PassThrough& aspi, std::string& errorText,
                    const Command& command, Bytes* dataIn = nullptr);

// Three TEST UNIT READY probes; only the third decides.
bool ReadinessPreamble(int16_t hostAdapter, int16_t scsiId, PassThrough& aspi,
                       std::string& errorText);

// "[EC 0x70] : [SK 0x06] : [ASC 0x28] : [ASCQ 0x00]"; nothing for sense shorter than 14 bytes.
std::optional<std::string> FormatSense(const Bytes& sense);
// Two upper-case hex digits.
std::string HexByte(int value);
// Display name of a peripheral device type code.
std::string DeviceTypeName(int code);

}  // namespace vintrel::scsi
