#pragma once
// A pass-through double: records every execute call and answers each with a scripted result.
// Answers come from the queue first (in order), then from the responder, else success with
// zero-filled data.

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "scsi/passthrough.h"

namespace vintrel::testing {

using scsi::Bytes;

struct ScriptedCall {
  enum class Kind { None, In, Out };
  int hostAdapter = 0;
  int scsiId = 0;
  Bytes cdb;
  Kind kind = Kind::None;
  int length = 0;
  Bytes dataOut;
  scsi::TimeoutClass timeout = scsi::TimeoutClass::Status;

  uint8_t opcode() const { return cdb.empty() ? 0 : static_cast<uint8_t>(cdb[0]); }
  std::string cdbHex() const;  // "A5 00 ..."
};

struct ScriptedResult {
  int error = 0;  // 0 success, 1000 time-out, 1001 CHECK CONDITION, other
  Bytes dataIn;   // padded with zeros to the requested length
  Bytes sense;    // for 1001
  scsi::TransportStatus transport;

  static ScriptedResult Ok(Bytes data = {}) { return {0, std::move(data), {}, {}}; }
  static ScriptedResult Timeout() { return {scsi::kErrorTimeout, {}, {}, {}}; }
  static ScriptedResult Check(Bytes sense) {
    return {scsi::kErrorCheckCondition, {}, std::move(sense), {}};
  }
  static ScriptedResult Error(int number) { return {number, {}, {}, {}}; }
};

struct ScriptedAdapter {
  int maxScsiId = 8;
  int ownId = 7;
  std::string name = "scripted";
};

class ScriptedPassThrough : public scsi::PassThrough {
 public:
  std::vector<ScriptedCall> calls;
  std::deque<ScriptedResult> queue;
  std::function<ScriptedResult(const ScriptedCall&)> responder;
  std::vector<ScriptedAdapter> adapters{ScriptedAdapter{}};
  std::string managerDescription = "scripted manager";
  int32_t maxTransferLength = 65536;
  // Bus reads, in order, for scan tests: "AdapterCount", "HostAdapter=N", "MaxSCSIID", "OwnID".
  std::vector<std::string> busLog;

  void Queue(ScriptedResult result) { queue.push_back(std::move(result)); }
  // CDBs of all calls, as hex strings.
  std::vector<std::string> CdbLog() const;
  // CDBs of the calls that are not TEST UNIT READY.
  std::vector<std::string> CommandLog() const;

  void SetHostAdapter(int16_t hostAdapter) override;
  int Transfer(scsi::DataPhase phase, const Bytes& dataOut, int length,
               Bytes& dataIn) noexcept override;
  int AdapterCount() override;
  int HostAdapterMaxSCSIID() override;
  int HostAdapterSCSIID() override;
  std::string HostAdapterName() override;
  std::string ManagerDescription() override { return managerDescription; }
  int32_t MaxTransferLength() override { return maxTransferLength; }

 private:
  const ScriptedAdapter* Selected() const;
};

}  // namespace vintrel::testing
