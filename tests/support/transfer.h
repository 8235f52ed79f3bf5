#pragma once
// One command through PassThrough::Transfer, for tests that address a pass-through by hand: the
// error number, 0 for success.

#include "scsi/passthrough.h"

namespace vintrel::testing {

inline int RunCommand(scsi::PassThrough& pt) {
  scsi::Bytes none;
  return pt.Transfer(scsi::DataPhase::None, {}, 0, none);
}

// `data` (when given) receives the `length` bytes of the data phase.
inline int RunCommandIn(scsi::PassThrough& pt, int length, scsi::Bytes* data = nullptr) {
  scsi::Bytes in;
  const int number = pt.Transfer(scsi::DataPhase::In, {}, length, in);
  if (data) *data = std::move(in);
  return number;
}

inline int RunCommandOut(scsi::PassThrough& pt, const scsi::Bytes& data, int length) {
  scsi::Bytes none;
  return pt.Transfer(scsi::DataPhase::Out, data, length, none);
}

}  // namespace vintrel::testing
