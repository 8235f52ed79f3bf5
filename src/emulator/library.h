#pragma once
// The emulated library: a small SCSI bus with the autochanger, its MO drives and a disk, behind
// the pass-through seam. One EmulatedBus is the device; any number of EmulatedPassThrough
// instances reach it (the main window and the information dialog each hold their own).
//
// Bus: adapter 0, own ID 7, 8 IDs. ID 0 a direct-access disk, IDs 3 and 4 the drives, ID 5 the
// library; nothing at 1, 2 and 6. Elements: 0 the accessor, 1 and 2 the drives, 3 to 38 the
// cells 0 to 35 (38 the import/export slot).

#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "emulator/media.h"
#include "emulator/profile.h"
#include "scsi/passthrough.h"

namespace vintrel::emulator {

constexpr int kAdapterOwnId = 7;
constexpr int kDiskId = 0;
constexpr int kDriveIds[kMaxDrives] = {3, 4};
constexpr int kLibraryId = 5;

constexpr int kAccessorElement = 0;
constexpr int kFirstCellElement = 3;
constexpr int kElementCount = 39;
constexpr int CellElement(int cell) {
  return cell + kFirstCellElement;
}

// Cartridge identities: the cleaning cartridge, the disk that started in cell n ("D05"), the disk
// of unknown origin that drive n held at power-on ("U1"), and the disks the simulated operator
// puts into the library ("N1", "N2", ...).
inline constexpr const char* kCleaningCartridge = "CLN";
std::string DiskId(int cell);
std::string UnknownDiskId(int drive);

enum class TrayState {
  In,
  WholeOut,         // capacity 0: cells 0 to 35
  MagazineOut,      // capacity 12: cells 0 to 11
  TwoMagazinesOut,  // capacity 24: cells 0 to 23
  SlotOut,          // capacity 1: cell 35 only
};

// The outcome of one command on the bus, before the pass-through turns it into an error number.
struct BusReply {
  int error = 0;       // 0 GOOD, 1000 time-out, 1001 CHECK CONDITION, another number
  scsi::Bytes data;    // data in, at most the allocation length of the CDB
  scsi::Bytes sense;   // for 1001
  double seconds = 0;  // device time before the reply, at scale 1
};

class Target;
struct LibraryState;

class EmulatedBus {
 public:
  explicit EmulatedBus(Profile profile = TwoDriveProfile());
  ~EmulatedBus();
  EmulatedBus(const EmulatedBus&) = delete;
  EmulatedBus& operator=(const EmulatedBus&) = delete;

  const Profile& profile() const { return profile_; }

  // One command. `dataOut` is what the initiator sends (none for a command without data out).
  // The device acts at once; the reply comes after the command's device time (the profile's
  // time times its scale). The bus is free meanwhile: another instance's commands run. When
  // that time passes `timeoutSeconds` (real seconds: the host's time-out), the host gives up
  // then and the reply is a time-out, whatever the device did.
  BusReply Run(int adapter, int scsiId, const scsi::Bytes& cdb,
               const std::optional<scsi::Bytes>& dataOut, double timeoutSeconds = kNoTimeout);
  static constexpr double kNoTimeout = 1e300;

  // What lets the device time pass (real seconds, already scaled); by default a sleep of the
  // calling thread that EndDeviceTime cuts short. A replacement may count the time instead, or hold
  // the device.
  using Sleeper = std::function<void(double seconds)>;
  void SetSleeper(Sleeper sleeper) { sleeper_ = std::move(sleeper); }

  // The device's clock in seconds, by which a loaded drive spins up; by default the wall clock.
  // A replacement may follow the time a replaced sleeper counts.
  void SetClock(std::function<double()> clock);

  // The block device the system shows for drive n's disk: a loop device over the disk's image
  // (or the image file, where no loop device can be attached); the profile's driveN.block-device
  // for an empty drive or a disk without an image.
  std::string DriveDevice(int drive);

  // The bus as the pass-through reports it.
  int AdapterCount() const { return 1; }
  int MaxScsiId(int adapter) const { return adapter == 0 ? kBusIds : 0; }
  int OwnId(int adapter) const { return adapter == 0 ? kAdapterOwnId : 0; }

  // Physical state, as someone standing at the library would see it.
  // The cartridge in an element (0 to 38), "" when it is empty or does not exist.
  std::string CartridgeAt(int element) const;
  // The element its cartridge was last moved from (where it started, before any move); 0 for an
  // empty element.
  int SourceOf(int element) const;
  std::optional<int> ElementOf(const std::string& cartridge) const;
  // Every cartridge in the library, sorted.
  std::vector<std::string> Cartridges() const;
  TrayState tray() const;
  bool CellOut(int cell) const;         // out with the tray
  bool CellAccessible(int cell) const;  // available and not out
  bool removalPrevented() const;
  int trayEjectCapacity() const;
  int temperatureCode() const;
  int headCleaningCount(int drive) const;  // drive 1 or 2
  bool needsCleaning(int drive) const;
  // What the operator took out of the tray and put into it, in order.
  const std::vector<std::string>& takenOut() const;
  const std::vector<std::string>& inserted() const;

  // The operator's hands at a cell that is out with the tray. Take answers false for an empty
  // cell; Insert answers false for a full one and gives a new disk identity when `cartridge` is
  // empty.
  bool HandTake(int cell);
  bool HandInsert(int cell, const std::string& cartridge = {});

  // The physical state a state file keeps between runs (state_file.cpp has the format): where
  // every cartridge is and came from, the tray, the lock, the capacity, the cleaning counts.
  std::string StateJson() const;
  // Puts the library into the state of a file StateJson wrote; a file that is no such state, or
  // one kept for another drive count, changes nothing and answers false with `error` set.
  // A file written after a reset or a media change that this bus has not seen raises the same
  // unit attentions here.
  bool RestoreState(const std::string& json, std::string& error);
  // The same, for `before` below: the device's state is locked already.
  bool RestoreStateLocked(const std::string& json, std::string& error);
  // Called around every command with the device's state locked (for a state file that several
  // processes share): `before` may bring the state up to date, `after` keeps it.
  void SetCommandHooks(std::function<void()> before, std::function<void()> after) {
    beforeCommand_ = std::move(before);
    afterCommand_ = std::move(after);
  }

 private:
  BusReply Answer(int adapter, int scsiId, const scsi::Bytes& cdb,
                  const std::optional<scsi::Bytes>& dataOut);
  BusReply RunFault(const Fault& fault) const;
  // Power on again (drives keep their disks, the tray lock clears): every target but `except`
  // reports it to its next command.
  void PowerOnAgain(int except);
  // Raises the attentions of resets and media changes recorded in the state but not yet here.
  void AnnounceRecordedEvents();
  bool ParseState(const std::string& json, LibraryState& s, std::string& error) const;
  Target* Find(int adapter, int scsiId);

  Profile profile_;
  std::unique_ptr<LibraryState> state_;
  std::array<std::unique_ptr<Target>, kBusIds> targets_;
  std::vector<int> faultMatches_;
  std::mutex mutex_;  // the device's state, between instances on several threads
  Sleeper sleeper_;
  std::function<void()> beforeCommand_;
  std::function<void()> afterCommand_;
  DriveMedia media_;               // under mutex_
  int announcedResets_ = 0;        // the state's resets this bus has raised attentions for
  int announcedMediaChanges_ = 0;  // ... and its media changes
};

// One pass-through instance onto a shared bus. Data in comes back at exactly the requested
// length, zero-filled; a CHECK CONDITION keeps its sense for SenseBuffer. The transport status
// has the SCSI status of a command the target answered and the residual of its data in; the
// emulated adapter and driver report nothing.
class EmulatedPassThrough : public scsi::PassThrough {
 public:
  explicit EmulatedPassThrough(std::shared_ptr<EmulatedBus> bus);

  EmulatedBus& bus() { return *bus_; }

  int Transfer(scsi::DataPhase phase, const scsi::Bytes& dataOut, int length,
               scsi::Bytes& dataIn) noexcept override;
  int AdapterCount() override { return bus_->AdapterCount(); }
  int HostAdapterMaxSCSIID() override { return bus_->MaxScsiId(hostAdapter()); }
  int HostAdapterSCSIID() override { return bus_->OwnId(hostAdapter()); }
  std::string HostAdapterName() override;
  std::string ManagerDescription() override;
  int32_t MaxTransferLength() override { return 65536; }

 private:
  std::shared_ptr<EmulatedBus> bus_;
};

// Ends every wait for device time in the process, now and from here on: the program is ending,
// and a command whose device time runs for minutes must not hold up its end. What the device did
// stays done; each command answers at once.
void EndDeviceTime();

// The application's backend for --simulate[=PROFILE]: every instance it makes shares one bus.
// An empty function, with `error` set as LoadProfile sets it, for a bad profile.
scsi::PassThroughFactory MakeEmulatorFactory(const std::string& profileArg, std::string& error);
// The same with a state file: the library starts as the file left it (as the profile sets it
// when there is no file yet) and the file is written again after every command. `error` names
// the file when it cannot be read, is no state or cannot be written.
scsi::PassThroughFactory MakeEmulatorFactory(const std::string& profileArg,
                                             const std::string& statePath, std::string& error);
// The same, with what the front end needs to choose its exit code.
struct StatefulEmulator {
  scsi::PassThroughFactory factory;  // empty when the library cannot start; `error` says why
  // With no factory: the state could not be written (a failure, not a bad option or file).
  bool writeFailed = false;
  // "" while the file holds the state after the last command; else why the last write failed.
  std::function<std::string()> unsaved;
  std::shared_ptr<EmulatedBus> bus;  // the device behind the factory
};
StatefulEmulator MakeStatefulEmulator(const std::string& profileArg, const std::string& statePath,
                                      std::string& error);
// The same, onto a bus the caller holds and may look at.
scsi::PassThroughFactory MakeEmulatorFactory(std::shared_ptr<EmulatedBus> bus);

}  // namespace vintrel::emulator
