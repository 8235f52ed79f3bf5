#pragma once
// The envelope every command runs in: target, CDB and time-out class, one execute call, and the
// error text.

#include <cstdint>
#include <optional>
#include <string>

#include "scsi/bytes.h"
#include "scsi/passthrough.h"
#include "scsi/sense.h"

namespace vintrel::scsi {

inline constexpr const char* kTimeoutText = "SCSI Timeout - HA : ";
inline constexpr const char* kTimeoutOnText = "SCSI Timeout - on HA : ";
inline constexpr const char* kUnknownErrorText = "Unknown SCSI error";
// A network connection that broke during the command (error 1012); the command was not repeated.
inline constexpr const char* kConnectionLostText = "SCSI connection lost - HA : ";

struct Command {
  Bytes cdb;
  TimeoutClass timeout = TimeoutClass::Status;
  DataPhase phase = DataPhase::None;
  int length = 0;  // data in or out
  Bytes dataOut;   // DataPhase::Out
  const char* timeoutText = kTimeoutText;

  static Command NoData(Bytes cdb, TimeoutClass timeout, const char* timeoutText = kTimeoutText) {
    return {std::move(cdb), timeout, DataPhase::None, 0, {}, timeoutText};
  }
  static Command In(Bytes cdb, TimeoutClass timeout, int length) {
    return {std::move(cdb), timeout, DataPhase::In, length, {}, kTimeoutText};
  }
  static Command Out(Bytes cdb, TimeoutClass timeout, Bytes data, const char* timeoutText) {
    const int length = static_cast<int>(data.size());
    return {std::move(cdb), timeout, DataPhase::Out, length, std::move(data), timeoutText};
  }
};

// Sends `command` to the target. On success answers true and, for data in, replaces `dataIn`.
// On failure answers false and sets `errorText` (time-out text, sense text or the unknown-error
// text); a sense buffer too short to read leaves it as it was, and `dataIn` keeps its content.
// `errorNumber`, when given, receives the pass-through's number (0 on success).
bool ExecuteCommand(int16_t hostAdapter, int16_t scsiId, PassThrough& aspi, std::string& errorText,
                    const Command& command, Bytes* dataIn = nullptr, int* errorNumber = nullptr);

// Key, ASC and ASCQ from where the sense data's response code puts them; nothing for sense too
// short to hold them.
std::optional<SenseCode> SenseCodeOf(const Bytes& sense);

// Whether sense data says NOT READY, medium not present (02/3A): an empty drive, which answers
// INQUIRY all the same.
bool MediumNotPresent(const Bytes& sense);

// "[EC 0x70] : [SK 0x06] : [ASC 0x28] : [ASCQ 0x00]": byte 0 as it came, then key, ASC and ASCQ
// from where the response code puts them (descriptor format 0x72/0x73 at bytes 1 to 3, fixed
// format at 2, 12 and 13). Nothing for sense too short to hold them: 4 bytes descriptor, 14 fixed.
std::optional<std::string> FormatSense(const Bytes& sense);
// Display name of a peripheral device type code.
std::string DeviceTypeName(int code);

}  // namespace vintrel::scsi
