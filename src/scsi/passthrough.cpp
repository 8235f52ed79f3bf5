#include "scsi/passthrough.h"

namespace vintrel::scsi {

int PassThrough::Transfer(DataPhase phase, const Bytes& dataOut, int length,
                          Bytes& dataIn) noexcept {
  try {
    switch (phase) {
      case DataPhase::None:
        Execute();
        break;
      case DataPhase::In:
        dataIn = ExecuteIn(length);
        break;
      case DataPhase::Out:
        ExecuteOut(dataOut, length);
        break;
    }
    return 0;
  } catch (const PassThroughError& error) {
    return error.number();
  } catch (...) {
    return -1;  // not an error number of the pass-through: an unknown failure
  }
}

void DirectPassThrough::Execute() {
  Bytes none;
  if (const int number = Transfer(DataPhase::None, {}, 0, none)) throw PassThroughError(number);
}

Bytes DirectPassThrough::ExecuteIn(int length) {
  Bytes data;
  if (const int number = Transfer(DataPhase::In, {}, length, data)) throw PassThroughError(number);
  return data;
}

void DirectPassThrough::ExecuteOut(const Bytes& data, int length) {
  Bytes none;
  if (const int number = Transfer(DataPhase::Out, data, length, none))
    throw PassThroughError(number);
}

}  // namespace vintrel::scsi
