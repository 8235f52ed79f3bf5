#pragma once
// The tray lock of the command line: taken for the length of a command that moves cartridges or
// the tray, released after it on every way out, a termination signal included. Commands go one at
// a time through a shared gate, so that the release after a signal waits for the command on the
// bus and nothing is sent after it.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "scsi/passthrough.h"

namespace vintrel::ctl {

class TrayGuard {
 public:
  // `base` makes the instances that reach the library.
  explicit TrayGuard(scsi::PassThroughFactory base);
  ~TrayGuard();
  TrayGuard(const TrayGuard&) = delete;
  TrayGuard& operator=(const TrayGuard&) = delete;

  // Instances whose commands pass the gate.
  scsi::PassThroughFactory Factory();

  // Answers whether this program is the last to keep the tray locked, so that its release
  // unlocks it; without one it always is. Called under the library's lock.
  void SetLastHolderCheck(std::function<bool()> lastHolder);

  // PREVENT MEDIUM REMOVAL 1 to the library of LibraryIdentity; the window's start-up text on
  // failure, which does not stop the command. With `lockedByOthers` nothing is sent: the tray
  // is locked and stays so.
  void Take(scsi::PassThrough& aspi, bool lockedByOthers = false);
  // ALLOW (0), once after Take, when this program is the last to keep the tray locked; sent once
  // more after a TEST UNIT READY when no answer came. False with `errorText` set when the tray may
  // still be locked: the lock was taken or its reply was lost. Only a library that refused the
  // lock itself may refuse the release too.
  bool Release(scsi::PassThrough& aspi, std::string& errorText);
  // PREVENT again after Take, for a library that lost its lock in a reset.
  void Retake(scsi::PassThrough& aspi);

  // SIGINT, SIGTERM and SIGHUP are blocked in every thread from here on and answered by a thread
  // of their own: it waits for the command on the bus, releases a lock taken, names the signal
  // and ends the process with 128 + its number. Call before any other thread starts.
  void HandleSignals();
  // From here on a termination signal sets `stop` (and is remembered) instead of ending the
  // process: for a command that ends by itself once its disks are home.
  void StopOnSignal(std::atomic<bool>* stop);
  // The signal that set `stop`; 0 when none came.
  int StopSignal() const;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
  enum class Lock { kRefused, kHeld, kUnknown };
  Lock lock_ = Lock::kRefused;  // what the library answered to the lock
};

}  // namespace vintrel::ctl
