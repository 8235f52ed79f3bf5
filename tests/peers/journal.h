#pragma once
// An emulated library whose state lives in a file, so that one library outlasts the processes
// that talk to it: the file holds every command the library has run since power-on, one line
// each in the trace's form ("0:5 1E 00 00 00 01 00 => ok"). Each process replays the file on
// a fresh bus, then appends its own commands. The library is deterministic, so the replay
// brings back every cartridge, the tray, the settings and any pending unit attention.

#include <memory>
#include <optional>
#include <string>

#include "emulator/library.h"

namespace vintrel::peers {

class JournaledLibrary {
 public:
  // `profileArg` as --simulate takes it ("" the built-in library). A bad profile leaves the
  // library unusable: ok() false, `error` set.
  JournaledLibrary(const std::string& profileArg, std::string path);

  bool ok() const { return bus_ != nullptr; }
  const std::string& error() const { return error_; }

  // One command to a target of adapter 0, after the commands other processes have appended;
  // the file is locked meanwhile. The device time of the live command passes as the profile
  // says; a replay takes none.
  emulator::BusReply Run(int scsiId, const scsi::Bytes& cdb,
                         const std::optional<scsi::Bytes>& dataOut);

  // The library as the file leaves it, for comparing with what a tool reported (needs ok()).
  emulator::EmulatedBus& CaughtUp();

 private:
  // Replays the lines after `replayed_`; the caller holds the lock.
  void CatchUp(int fd);

  std::string path_;
  std::string error_;
  std::unique_ptr<emulator::EmulatedBus> bus_;
  bool replaying_ = false;
  long replayed_ = 0;  // bytes of the file already replayed
};

}  // namespace vintrel::peers
