/*
 * Wraps Transfer once for each data phase and throws its non-zero error numbers as
 * PassThroughError, so data is returned only on success; sense data and transport status stay
 * readable afterwards.
 */
#include "scsi/passthrough.h"

namespace vintrel::scsi {

void PassThrough::Execute() {
  Bytes none;
  if (const int number = Transfer(DataPhase::None, {}, 0, none)) throw PassThroughError(number);
}

Bytes PassThrough::ExecuteIn(int length) {
  Bytes data;
  if (const int number = Transfer(DataPhase::In, {}, length, data)) throw PassThroughError(number);
  return data;
}

void PassThrough::ExecuteOut(const Bytes& data, int length) {
  Bytes none;
  if (const int number = Transfer(DataPhase::Out, data, length, none))
    throw PassThroughError(number);
}

}  // namespace vintrel::scsi
