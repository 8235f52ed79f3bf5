/*
 * Runs one command through the pass-through and turns a failure into text for the user. The
 * target, the CDB and the time-out class are set first, then the transfer is made, and its error
 * number selects the message. On a check condition the sense buffer is decoded by one shared
 * reader, which also serves the callers that want the codes instead of text.
 */
#include "scsi/command.h"

#include "scsi/bytes.h"
#include "scsi/replies.h"
#include "scsi/results.h"

namespace vintrel::scsi {

bool ExecuteCommand(int16_t hostAdapter, int16_t scsiId, PassThrough& aspi, std::string& errorText,
                    const Command& command, Bytes* dataIn, int* errorNumber) {
  // The target, the CDB and the time-out class are all set anew before each transfer, so no
  // command runs with the settings of the one before it.
  aspi.SetHostAdapter(hostAdapter);
  aspi.SetSCSIID(scsiId);
  aspi.SetCDBSize(static_cast<int16_t>(command.cdb.size()));
  aspi.SetCDB(command.cdb);
  aspi.SetTimeoutClass(command.timeout);
  Bytes data;
  // Received bytes go to a local first, which is how `dataIn` keeps its content on failure. The
  // local `error` does not hide the namespace used below: a name before `::` is looked up among
  // namespaces and types only.
  const int error = aspi.Transfer(command.phase, command.dataOut, command.length, data);
  if (errorNumber) *errorNumber = error;
  if (error == 0) {
    if (command.phase == DataPhase::In && dataIn) *dataIn = std::move(data);
    return true;
  }
  if (error == kErrorTimeout) {
    errorText = std::string(command.timeoutText) + std::to_string(hostAdapter) +
                " ID : " + std::to_string(scsiId);
  } else if (error == kErrorCheckCondition) {
    // An unreadable sense buffer leaves the error text as it was.
    if (auto text = FormatSense(aspi.SenseBuffer())) errorText = *text;
  } else if (error == error::kConnectionLost) {
    errorText = std::string(kConnectionLostText) + std::to_string(hostAdapter) +
                " ID : " + std::to_string(scsiId);
  } else {
    errorText = kUnknownErrorText;
  }
  return false;
}

namespace {

struct SenseFields {
  uint8_t key, asc, ascq;
};

// Key, ASC and ASCQ from where the response code puts them; nothing for sense too short.
std::optional<SenseFields> ReadSense(const Bytes& data) {
  // The masked code only selects the layout; FormatSense prints byte 0 unmasked.
  const uint8_t format = ByteAt(data, sense::kResponseCode) & sense::kResponseCodeMask;
  std::size_t key = sense::kSenseKey, asc = sense::kAsc, ascq = sense::kAscq;
  std::size_t minimum = sense::kMinimumLength;
  if (format == sense::kDescriptorCurrent || format == sense::kDescriptorDeferred) {
    key = sense::kDescriptorSenseKey;
    asc = sense::kDescriptorAsc;
    ascq = sense::kDescriptorAscq;
    minimum = sense::kDescriptorMinimumLength;
  }
  // Any other response code is read as fixed format, the format of 0x70 and 0x71.
  if (data.size() < minimum) return std::nullopt;
  // In fixed format the key shares its byte with flag bits, which the mask removes.
  return SenseFields{static_cast<uint8_t>(ByteAt(data, key) & sense::kSenseKeyMask),
                     ByteAt(data, asc), ByteAt(data, ascq)};
}

}  // namespace

std::optional<std::string> FormatSense(const Bytes& data) {
  const auto fields = ReadSense(data);
  if (!fields) return std::nullopt;
  return "[EC 0x" + HexByte(ByteAt(data, sense::kResponseCode)) + "] : [SK 0x" +
         HexByte(fields->key) + "] : [ASC 0x" + HexByte(fields->asc) + "] : [ASCQ 0x" +
         HexByte(fields->ascq) + "]";
}

std::optional<SenseCode> SenseCodeOf(const Bytes& data) {
  const auto fields = ReadSense(data);
  if (!fields) return std::nullopt;
  return SenseCode{fields->key, fields->asc, fields->ascq};
}

bool MediumNotPresent(const Bytes& data) {
  constexpr uint8_t kNotReady = 0x02;
  constexpr uint8_t kMediumNotPresent = 0x3A;
  const auto fields = ReadSense(data);
  // The ASCQ is not compared, so 02/3A/01 counts as an empty drive just as 02/3A/00 does.
  return fields && fields->key == kNotReady && fields->asc == kMediumNotPresent;
}

std::string DeviceTypeName(int code) {
  static const char* const kNames[] = {"Direct Access Device (00)",  "Tape Device (01)",
                                       "Printer Device (02)",        "Processor Device (03)",
                                       "WORM Device (04)",           "CD-ROM Device (05)",
                                       "Scanner Device (06)",        "Optical Memory Device (07)",
                                       "Medium Changer Device (08)", "Communications Device (09)"};
  // The table is in code order, so the code is the index: 8 gives the medium changer, while 10 or
  // a negative code gives the unknown name.
  if (code >= 0 && code < static_cast<int>(std::size(kNames))) return kNames[code];
  return "Unknown Device";
}

}  // namespace vintrel::scsi
