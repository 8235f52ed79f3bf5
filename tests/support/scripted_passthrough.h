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

  uint8_t opcode() const { return cdb.empty() ? 0 : static_cast<uint8_t>(cdb[0]); }
  std::string cdbHex() const;  // "A5 00 ..."
};

struct ScriptedResult {
  int error = 0;  // 0 success, 1000 time-out, 1001 CHECK CONDITION, other
  Bytes dataIn;   // padded with zeros to the requested length
  Bytes sense;    // for 1001

  static ScriptedResult Ok(Bytes data = {}) { return {0, std::move(data), {}}; }
  static ScriptedResult Timeout() { return {scsi::kErrorTimeout, {}, {}}; }
  static ScriptedResult Check(Bytes sense) {
    return {scsi::kErrorCheckCondition, {}, std::move(sense)};
  }
  static ScriptedResult Error(int number) { return {number, {}, {}}; }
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
  void SetSCSIID(int16_t scsiId) override { scsiId_ = scsiId; }
  void SetCDBSize(int16_t size) override { cdbSize_ = size; }
  void SetCDB(const Bytes& cdb) override { cdb_ = cdb; }
  void Execute() override;
  Bytes ExecuteIn(int length) override;
  void ExecuteOut(const Bytes& data, int length) override;
  Bytes SenseBuffer() override { return sense_; }
  int AdapterCount() override;
  int HostAdapterMaxSCSIID() override;
  int HostAdapterSCSIID() override;
  std::string HostAdapterName() override;
  std::string ManagerDescription() override { return managerDescription; }
  int32_t MaxTransferLength() override { return maxTransferLength; }

 private:
  ScriptedResult Answer(ScriptedCall call);
  const ScriptedAdapter* Selected() const;

  int hostAdapter_ = 0;
  int scsiId_ = 0;
  int cdbSize_ = 0;
  Bytes cdb_;
  Bytes sense_;
};

}  // namespace vintrel::testing
