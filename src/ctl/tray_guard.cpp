#include "ctl/tray_guard.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "common/identity.h"
#include "emulator/library.h"
#include "library/texts.h"
#include "scsi/commands.h"

namespace vintrel::ctl {

struct TrayGuard::Shared {
  scsi::PassThroughFactory base;
  std::mutex gate;  // held for each command on the bus
  // A signal is being answered: the command on the bus is the last one (the gate is not fair,
  // and the next command would otherwise take it again before the signal's thread does).
  std::atomic<bool> ending{false};
  bool taken = false;  // a PREVENT 1 was sent and no ALLOW since (under the gate)
  std::mutex takenMutex;
  std::atomic<std::atomic<bool>*> stop{nullptr};
  std::atomic<int> stopSignal{0};
  std::function<bool()> lastHolder;  // no other program keeps the tray locked
};

namespace {

using scsi::Bytes;

// Every call forwarded; Transfer through the gate.
class GatedPassThrough : public scsi::ForwardingPassThrough {
 public:
  GatedPassThrough(std::shared_ptr<TrayGuard::Shared> shared, std::unique_ptr<PassThrough> inner)
      : ForwardingPassThrough(std::move(inner)), shared_(std::move(shared)) {}

  int Transfer(scsi::DataPhase phase, const Bytes& dataOut, int length,
               Bytes& dataIn) noexcept override {
    std::unique_lock<std::mutex> lock(shared_->gate);
    if (shared_->ending) {
      // The process ends from the signal's thread once it has the gate; this command never goes.
      lock.unlock();
      for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    }
    return ForwardingPassThrough::Transfer(phase, dataOut, length, dataIn);
  }

 private:
  std::shared_ptr<TrayGuard::Shared> shared_;
};

// Waits for the command on the bus, releases a lock taken, names what stopped the program and
// ends it with `exitCode`; the gate is never opened again.
[[noreturn]] void ReleaseAndExit(const std::shared_ptr<TrayGuard::Shared>& shared, const char* what,
                                 int exitCode) {
  shared->ending = true;
  // The command on the bus answers now rather than after the emulated library's device time.
  emulator::EndDeviceTime();
  shared->gate.lock();
  bool taken = false;
  {
    const std::lock_guard<std::mutex> lock(shared->takenMutex);
    taken = shared->taken;
  }
  std::string errorText;
  bool released = true;
  const bool others = taken && shared->lastHolder && !shared->lastHolder();
  if (taken && !others) {
    std::unique_ptr<scsi::PassThrough> aspi = shared->base();
    released = scsi::jbPreventAllow(LibraryIdentity.hostAdapter, LibraryIdentity.scsiId, *aspi,
                                    errorText, 0);
  }
  std::fprintf(stderr, "vintrelctl: stopped by %s%s\n", what,
               !taken     ? ""
               : others   ? "; the tray stays locked for another program"
               : released ? "; the tray is unlocked"
                          : "; the tray could not be unlocked");
  if (!released) std::fprintf(stderr, "%s\n", errorText.c_str());
  std::fflush(stderr);
  std::_Exit(exitCode);
}

#ifdef _WIN32
// The console's control handler takes no argument of ours.
std::shared_ptr<TrayGuard::Shared> handlerShared;

BOOL WINAPI OnConsoleControl(DWORD event) {
  // Numbered as the signals they stand for elsewhere: Ctrl+C as SIGINT, the rest as SIGTERM.
  switch (event) {
    case CTRL_C_EVENT:
      ReleaseAndExit(handlerShared, "Ctrl+C", 128 + 2);
    case CTRL_BREAK_EVENT:
      ReleaseAndExit(handlerShared, "Ctrl+Break", 128 + 15);
    default:
      ReleaseAndExit(handlerShared, "the console closing", 128 + 15);
  }
}
#else
sigset_t TerminationSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}
#endif

}  // namespace

TrayGuard::TrayGuard(scsi::PassThroughFactory base) : shared_(std::make_shared<Shared>()) {
  shared_->base = std::move(base);
}

TrayGuard::~TrayGuard() = default;

scsi::PassThroughFactory TrayGuard::Factory() {
  return [shared = shared_]() -> std::unique_ptr<scsi::PassThrough> {
    return std::make_unique<GatedPassThrough>(shared, shared->base());
  };
}

void TrayGuard::SetLastHolderCheck(std::function<bool()> lastHolder) {
  const std::lock_guard<std::mutex> lock(shared_->takenMutex);
  shared_->lastHolder = std::move(lastHolder);
}

void TrayGuard::Take(scsi::PassThrough& aspi, bool lockedByOthers) {
  {
    // Marked before it is sent: a signal during the command releases it all the same.
    const std::lock_guard<std::mutex> lock(shared_->takenMutex);
    shared_->taken = true;
  }
  if (lockedByOthers) {
    lock_ = Lock::kHeld;
    return;
  }
  Retake(aspi);
}

void TrayGuard::Retake(scsi::PassThrough& aspi) {
  std::string errorText;
  const bool held =
      scsi::jbPreventAllow(LibraryIdentity.hostAdapter, LibraryIdentity.scsiId, aspi, errorText, 1);
  // Sense data is the library's refusal; no answer at all may have come after it locked.
  lock_ = held ? Lock::kHeld : errorText.starts_with("[EC ") ? Lock::kRefused : Lock::kUnknown;
  if (!held) {
    std::fprintf(stderr, "%s\n%s\n", library::kTrayLockFailedText, errorText.c_str());
  }
}

bool TrayGuard::Release(scsi::PassThrough& aspi, std::string& errorText) {
  {
    const std::lock_guard<std::mutex> lock(shared_->takenMutex);
    if (!shared_->taken) return true;
    if (shared_->lastHolder && !shared_->lastHolder()) {
      // Another program still keeps it locked.
      shared_->taken = false;
      return true;
    }
  }
  // Unmarked only once it is done: a signal meanwhile releases it again, which does no harm.
  const int16_t ha = LibraryIdentity.hostAdapter;
  const int16_t id = LibraryIdentity.scsiId;
  bool released = scsi::jbPreventAllow(ha, id, aspi, errorText, 0);
  if (!released && !errorText.starts_with("[EC ")) {
    std::string probeError;
    scsi::jbTestUnitReady(ha, id, aspi, probeError);
    errorText.clear();
    released = scsi::jbPreventAllow(ha, id, aspi, errorText, 0);
  }
  const std::lock_guard<std::mutex> lock(shared_->takenMutex);
  shared_->taken = false;
  // A library that refused the lock (one without PREVENT MEDIUM REMOVAL) refuses this too.
  return released || lock_ == Lock::kRefused;
}

void TrayGuard::StopOnSignal(std::atomic<bool>* stop) {
  shared_->stop = stop;
}

int TrayGuard::StopSignal() const {
  return shared_->stopSignal.load();
}

void TrayGuard::HandleSignals() {
#ifdef _WIN32
  handlerShared = shared_;
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
#else
  const sigset_t set = TerminationSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([shared = shared_, set] {
    for (;;) {
      int signal = 0;
      if (sigwait(&set, &signal) != 0) return;
      std::atomic<bool>* stop = shared->stop.load();
      if (!stop) ReleaseAndExit(shared, strsignal(signal), 128 + signal);
      if (shared->stopSignal.exchange(signal) == 0) {
        std::fprintf(stderr, "\nvintrelctl: stopping after every disk is home (%s)\n",
                     strsignal(signal));
        std::fflush(stderr);
      }
      stop->store(true);
    }
  }).detach();
#endif
}

}  // namespace vintrel::ctl
