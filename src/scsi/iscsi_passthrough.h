#pragma once
// The pass-through over iSCSI (libiscsi): a library reached through the network. One adapter
// (0), the iSCSI session; SCSI ID n is LUN n of the target, as REPORT LUNS lists them.
//
// Error numbers: the table of scsi/results.h. The transport's part of it, for this backend:
//   1000  the command timed out (the session is then closed and opened afresh for the next
//         command); also, at once and without a command, an ID that is no LUN of the target or a
//         session that cannot be opened
//   1007  libiscsi cancelled the command;  1008  any other transport failure
//   1012  the connection broke during the command: the session is re-established once, and the
//         command is not sent again, since the library may already have acted on it
//
// A session that was open once and cannot be opened again (a target restarting) is tried again at
// each later command, after a back-off that doubles from half a second to four: a target that is
// back is reached again, the close's commands included.
//
// The session is opened at the first command or bus read, and shared by every instance of the
// program. Not thread-safe: the session and its instances are used by one thread at a time.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "scsi/iscsi_messages.h"
#include "scsi/iscsi_url.h"
#include "scsi/passthrough.h"
#include "scsi/results.h"

namespace vintrel::scsi {

// What one command came back with.
struct IscsiAnswer {
  Delivery delivery = Delivery::kDelivered;
  int status = 0;  // SCSI status, for Delivery::kDelivered
  Bytes data;      // data in, as much as the target sent
  Bytes sense;     // with CHECK CONDITION, as the target sent it
};

// The few libiscsi calls the backend makes. The default is libiscsi itself.
struct IscsiSystem {
  IscsiSystem();

  // Opens a session: connects to the portal and logs in, with CHAP when `user` is not empty.
  // False with `failure` saying what went wrong: its detail is libiscsi's or the system's text,
  // never made with the password (which the messages do not filter out, so that nothing reveals
  // it).
  std::function<bool(const IscsiAddress& address, const std::string& user,
                     const std::string& password, IscsiFailure& failure)>
      login;
  // One command on the open session, waiting at most `timeoutMs`.
  std::function<IscsiAnswer(int lun, const Bytes& cdb, DataPhase phase, const Bytes& dataOut,
                            int length, unsigned timeoutMs)>
      command;
  // Closes the session, also a broken one; nothing when there is none.
  std::function<void()> logout;
  // MaxRecvDataSegmentLength the target declared at the login (bytes).
  std::function<int32_t()> dataSegmentLength;
  // An environment variable; nothing when it is not set.
  std::function<std::optional<std::string>(const char* name)> environment;
  // One message for the user, the program's name in front, without the final line break.
  std::function<void(const std::string& message)> report;
  // The clock and the wait of the back-off between logins.
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::steady_clock::duration)> sleep;
  // From another thread: a login under way fails at once, and every later one.
  std::function<void()> giveUp;
};

// The session to one target, shared by every pass-through instance of the program.
class IscsiSession {
 public:
  IscsiSession(IscsiAddress address, IscsiSystem system);
  ~IscsiSession();
  IscsiSession(const IscsiSession&) = delete;
  IscsiSession& operator=(const IscsiSession&) = delete;

  // Highest LUN + 1 (at most 16); 0 when the session cannot be opened.
  int IdCount();
  // The error number (0 on success); `dataIn` gets the data of DataPhase::In at `length`,
  // zero-filled, `sense` the sense data of a CHECK CONDITION (at least 18 bytes), `transport`
  // the SCSI status and the residual.
  int Execute(int lun, const Bytes& cdb, DataPhase phase, const Bytes& dataOut, int length,
              unsigned timeoutMs, Bytes& dataIn, Bytes& sense, TransportStatus& transport) noexcept;

  std::string ManagerDescription() const;
  int32_t MaxTransferLength();
  // What the user was told when the session could not be opened; empty while it can be.
  const std::string& FailureMessage() const { return failure_; }
  // From another thread: the login under way, and every later one, fails at once and quietly.
  void GiveUp();

 private:
  enum class State { kClosed, kOpen, kFailed };
  bool Open();
  bool Login(bool afterLoss);
  void ReadLuns();
  void Report(const std::string& message);

  IscsiAddress address_;
  IscsiSystem system_;
  State state_ = State::kClosed;
  // Once a session was open, a failed login is tried again after the back-off; a first one is
  // not (no target was reached), nor one without the CHAP password.
  bool wasOpen_ = false;
  bool retry_ = false;
  std::chrono::steady_clock::duration backoff_{};
  std::chrono::steady_clock::time_point nextLogin_{};
  bool lunsRead_ = false;
  std::vector<bool> luns_;  // by LUN, below 16
  std::string failure_;
  std::atomic<bool> givenUp_{false};
};

class IscsiPassThrough : public PassThrough {
 public:
  explicit IscsiPassThrough(std::shared_ptr<IscsiSession> session);

  int Transfer(DataPhase phase, const Bytes& dataOut, int length, Bytes& dataIn) noexcept override;

  int AdapterCount() override { return 1; }
  int HostAdapterMaxSCSIID() override;
  int HostAdapterSCSIID() override { return -1; }  // an initiator has no ID on the target
  std::string HostAdapterName() override { return "iSCSI"; }
  std::string ManagerDescription() override { return session_->ManagerDescription(); }
  int32_t MaxTransferLength() override;
  std::string UnreachableMessage() override { return session_->FailureMessage(); }
  void GiveUpWaiting() override { session_->GiveUp(); }

 private:
  std::shared_ptr<IscsiSession> session_;
};

}  // namespace vintrel::scsi
