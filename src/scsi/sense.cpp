/*
 * Lays a sense code out as the bytes a target would return.
 */
#include "scsi/sense.h"

#include "scsi/bytes.h"
#include "scsi/replies.h"

namespace vintrel::scsi {

Bytes FixedSense(SenseCode code) {
  Bytes data(sense::kFixedLength, '\0');
  PutByte(data, sense::kResponseCode, sense::kFixedCurrent);
  PutByte(data, sense::kSenseKey, code.key);
  // 18 - 8 = 10, the bytes that follow byte 7 itself, 8 to 17.
  PutByte(data, 7, sense::kFixedLength - 8);  // additional sense length
  PutByte(data, sense::kAsc, code.asc);
  PutByte(data, sense::kAscq, code.ascq);
  return data;
}

}  // namespace vintrel::scsi
