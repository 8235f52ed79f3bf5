/*
 * Boils a command's outcome down to one error number and gives the time-out for a command class.
 */
#include "scsi/results.h"

namespace vintrel::scsi {

int ResultNumber(Delivery delivery, int scsiStatus, std::size_t senseLength) {
  // A delivery failure returns from here before the status is looked at: with kReset, a scsiStatus
  // of 0 still gives 1006 and not success.
  switch (delivery) {
    case Delivery::kDelivered:
      break;
    case Delivery::kNoAnswer:
      return kErrorTimeout;
    case Delivery::kReset:
      return error::kReset;
    case Delivery::kAborted:
      return error::kAborted;
    case Delivery::kFailed:
      return error::kTransport;
    case Delivery::kConnectionLost:
      return error::kConnectionLost;
  }
  // Clearing bit 0 makes a status byte of 0x03 read as 0x02, CHECK CONDITION.
  switch (scsiStatus & 0xFE) {
    case scsi_status::kGood:
      return 0;
    case scsi_status::kCheckCondition:
      return senseLength > 0 ? kErrorCheckCondition : error::kCheckWithoutSense;
    case scsi_status::kBusy:
    case scsi_status::kTaskSetFull:
      return error::kBusy;
    case scsi_status::kReservationConflict:
      return error::kReservationConflict;
    default:
      return error::kOtherStatus;
  }
}

unsigned TimeoutMs(TimeoutClass timeout) {
  switch (timeout) {
    case TimeoutClass::Probe:
      return timeout_ms::kProbe;
    case TimeoutClass::Motion:
      return timeout_ms::kMotion;
    case TimeoutClass::Status:
      break;
  }
  return timeout_ms::kStatus;
}

}  // namespace vintrel::scsi
