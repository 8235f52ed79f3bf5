/*
 * Plays the part of a SCSI bus: Transfer logs the call, picks a scripted result and turns it into
 * a return code, kept sense and data, while the adapter queries answer from the adapters list by
 * the selected number. Tests set up the queue, responder or adapters first and read the logs
 * afterwards; nothing here clears them.
 */
#include "support/scripted_passthrough.h"

#include <algorithm>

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
  // An empty CDB counts as opcode 0 and is left out as well.
  std::vector<std::string> out;
  for (const auto& call : calls)
    if (call.opcode() != 0x00) out.push_back(call.cdbHex());
  return out;
}

void ScriptedPassThrough::SetHostAdapter(int16_t hostAdapter) {
  PassThrough::SetHostAdapter(hostAdapter);
  busLog.push_back("HostAdapter=" + std::to_string(hostAdapter));
}

int ScriptedPassThrough::Transfer(scsi::DataPhase phase, const Bytes& dataOut, int length,
                                  Bytes& dataIn) noexcept {
  ScriptedCall call;
  call.hostAdapter = hostAdapter();
  call.scsiId = scsiId();
  call.cdb = SizedCdb();
  call.timeout = timeoutClass();
  call.length = phase == scsi::DataPhase::None ? 0 : length;
  // A negative length counts as 0, so the cast cannot turn it into a huge size.
  const auto size = static_cast<std::size_t>(std::max(length, 0));
  if (phase == scsi::DataPhase::In) call.kind = ScriptedCall::Kind::In;
  if (phase == scsi::DataPhase::Out) {
    call.kind = ScriptedCall::Kind::Out;
    call.dataOut = dataOut.substr(0, size);
  }
  // Logged before the result is chosen, so the responder sees this call as the last entry, and
  // failed calls are recorded too.
  calls.push_back(call);
  ScriptedResult result;
  if (!queue.empty()) {
    result = std::move(queue.front());
    queue.pop_front();
  } else if (responder) {
    result = responder(calls.back());
  }
  KeepTransport(result.transport);
  if (result.error == scsi::kErrorCheckCondition) KeepSense(result.sense);
  // On an error dataIn is left as the caller passed it.
  if (result.error != 0) return result.error;
  if (phase == scsi::DataPhase::In) {
    // Fits the data to the requested length: 4 scripted bytes for a length of 8 gain four zeros,
    // and 10 bytes lose the last two.
    result.dataIn.resize(size, '\0');
    dataIn = std::move(result.dataIn);
  }
  return 0;
}

// Null when the selected number is outside the list; the callers then fall back to 0, 7 or an
// empty name.
const ScriptedAdapter* ScriptedPassThrough::Selected() const {
  if (hostAdapter() < 0 || hostAdapter() >= static_cast<int>(adapters.size())) return nullptr;
  return &adapters[static_cast<std::size_t>(hostAdapter())];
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
