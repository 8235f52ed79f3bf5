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

}  // namespace vintrel::scsi
