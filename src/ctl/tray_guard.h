#pragma once
// The tray lock of the command line: taken for the length of a command that moves cartridges or
// the tray, released after it on every way out, a termination signal included. Commands go one at
// a time through a shared gate, so that the release after a signal waits for the command on the
// bus and nothing is sent after it.

#include <atomic>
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

  // PREVENT MEDIUM REMOVAL 1 to the library of LibraryIdentity; the window's start-up text on
  // failure, which does not stop the command.
  void Take(scsi::PassThrough& aspi);
  // ALLOW (0), once after Take; false with `errorText` set when the library refused it after it
  // had taken the lock.
  bool Release(scsi::PassThrough& aspi, std::string& errorText);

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
  bool held_ = false;  // the library took the lock
};

}  // namespace vintrel::ctl
