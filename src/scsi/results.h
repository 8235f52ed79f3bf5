#pragma once
// What a command's delivery and its SCSI status mean as an error number, for every backend that
// reaches a real device (the Linux SCSI-generic driver, iSCSI). One table, so that the same
// failure reads the same whatever carried the command.
//
// Error numbers an execute call answers, beside 1000 and 1001 (scsi/passthrough.h):
//   1000  no answer: command time-out, selection time-out, no connection to the target, bad
//         target; also, at once and without a command, a target that is not there
//   1001  CHECK CONDITION with sense data, then in SenseBuffer()
//   1002  the target is busy (status BUSY or TASK SET FULL)
//   1003  RESERVATION CONFLICT
//   1004  CHECK CONDITION without sense data
//   1005  any other SCSI status (CONDITION MET, INTERMEDIATE, COMMAND TERMINATED, ACA ACTIVE,
//         TASK ABORTED, ...)
//   1006  bus or device reset
//   1007  the command was aborted
//   1008  any other host adapter or transport failure
//   1009  a driver status other than time-out and sense (SCSI generic only)
//   1010  the request itself failed with an errno (SCSI generic only)
//   1011  the command cannot be formed: a CDB length outside 6 to 16
//   1012  the connection to the target was lost during the command; it is re-established once
//         for the commands that follow, and the command is not sent again (iSCSI only)

#include <cstddef>

#include "scsi/passthrough.h"

namespace vintrel::scsi {

namespace error {
constexpr int kBusy = 1002;
constexpr int kReservationConflict = 1003;
constexpr int kCheckWithoutSense = 1004;
constexpr int kOtherStatus = 1005;
constexpr int kReset = 1006;
constexpr int kAborted = 1007;
constexpr int kTransport = 1008;
constexpr int kDriver = 1009;
constexpr int kRequestFailed = 1010;
constexpr int kBadCommand = 1011;
constexpr int kConnectionLost = 1012;
}  // namespace error

// How far a command got, as the transport says; the SCSI status counts only for kDelivered.
enum class Delivery {
  kDelivered,       // the target answered with a SCSI status
  kNoAnswer,        // time-out, no connection, bad target
  kReset,           // bus or device reset
  kAborted,         // aborted before the target answered
  kFailed,          // any other transport failure
  kConnectionLost,  // the session to the target broke
};

// Time-outs by command class, in milliseconds, for every backend that waits on a device. The
// robot is slow, and a time-out must never cut a move in half.
namespace timeout_ms {
constexpr unsigned kProbe = 5'000;         // TEST UNIT READY, INQUIRY
constexpr unsigned kStatus = 60'000;       // mode pages, PREVENT/ALLOW, READ ELEMENT STATUS
constexpr unsigned kMotion = 10 * 60'000;  // MOVE MEDIUM, INITIALIZE ELEMENT STATUS, tray eject
                                           // and load, clean drive
// Not one command: how long the probes of a drive that spins up after a load may go on.
constexpr unsigned kSpinUp = 120'000;
}  // namespace timeout_ms
unsigned TimeoutMs(TimeoutClass timeout);

// 0 for success, else the error number of the table above, for a SCSI status (scsi_status::,
// bit 0 reserved and ignored). A delivery failure outranks the SCSI status: the target's status
// was then never received.
int ResultNumber(Delivery delivery, int scsiStatus, std::size_t senseLength);

}  // namespace vintrel::scsi
