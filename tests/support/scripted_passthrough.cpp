#include "support/scripted_passthrough.h"

#include "scsi/bytes.h"

namespace vintrel::testing {

std::string ScriptedCall::cdbHex() const {
  return scsi::HexDump(cdb);
}

std::vector<std::string> ScriptedPassThrough::CdbLog() const {
  std::vector<std::string> out;
  for (const auto& call : calls) out.push_back(call.cdbHex());
  return out;
}

std::vector<std::string> ScriptedPassThrough::CommandLog() const {
  std::vector<std::string> out;
  for (const auto& call : calls)
    if (call.opcode() != 0x00) out.push_back(call.cdbHex());
  return out;
}

void ScriptedPassThrough::SetHostAdapter(int16_t hostAdapter) {
  hostAdapter_ = hostAdapter;
  busLog.push_back("HostAdapter=" + std::to_string(hostAdapter));
}

ScriptedResult ScriptedPassThrough::Answer(ScriptedCall call) {
  call.hostAdapter = hostAdapter_;
  call.scsiId = scsiId_;
  call.cdb = cdb_.substr(0, static_cast<std::size_t>(cdbSize_ > 0 ? cdbSize_ : 0));
  calls.push_back(call);
  ScriptedResult result;
  if (!queue.empty()) {
    result = std::move(queue.front());
    queue.pop_front();
  } else if (responder) {
    result = responder(calls.back());
  }
  if (result.error != 0) {
    if (result.error == scsi::kErrorCheckCondition) sense_ = result.sense;
    throw scsi::PassThroughError(result.error);
  }
  return result;
}

void ScriptedPassThrough::Execute() {
  Answer({});
}

Bytes ScriptedPassThrough::ExecuteIn(int length) {
  ScriptedCall call;
  call.kind = ScriptedCall::Kind::In;
  call.length = length;
  Bytes data = Answer(call).dataIn;
  data.resize(static_cast<std::size_t>(length), '\0');
  return data;
}

void ScriptedPassThrough::ExecuteOut(const Bytes& data, int length) {
  ScriptedCall call;
  call.kind = ScriptedCall::Kind::Out;
  call.length = length;
  call.dataOut = data.substr(0, static_cast<std::size_t>(length));
  Answer(call);
}

const ScriptedAdapter* ScriptedPassThrough::Selected() const {
  if (hostAdapter_ < 0 || hostAdapter_ >= static_cast<int>(adapters.size())) return nullptr;
  return &adapters[static_cast<std::size_t>(hostAdapter_)];
}

int ScriptedPassThrough::AdapterCount() {
  busLog.push_back("AdapterCount");
  return static_cast<int>(adapters.size());
}

int ScriptedPassThrough::HostAdapterMaxSCSIID() {
  busLog.push_back("MaxSCSIID");
  const ScriptedAdapter* a = Selected();
  return a ? a->maxScsiId : 0;
}

int ScriptedPassThrough::HostAdapterSCSIID() {
  busLog.push_back("OwnID");
  const ScriptedAdapter* a = Selected();
  return a ? a->ownId : 7;
}

std::string ScriptedPassThrough::HostAdapterName() {
  const ScriptedAdapter* a = Selected();
  return a ? a->name : std::string();
}

}  // namespace vintrel::testing
