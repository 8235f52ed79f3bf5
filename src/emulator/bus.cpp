/*
 * Carries SCSI commands from pass-through instances to emulated targets that share one library
 * state, and turns the replies into host status, sense and data. A command goes from Transfer to
 * Run, which holds the bus lock while Answer lets an injected fault or the addressed target reply,
 * then waits out the simulated device time with the lock released. DriveDevice, HandTake and
 * HandInsert work on the same state under the same lock. EndDeviceTime cuts the default waits
 * short at program end.
 */
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "emulator/target.h"
#include "scsi/results.h"

namespace vintrel::emulator {

using scsi::Bytes;

namespace {

// The waits for device time, all cut short together once the program ends.
struct DeviceTime {
  std::mutex mutex;
  std::condition_variable ended;
  // Guarded by `mutex` and never set back, so once it is true later waits return at once too.
  bool ending = false;
};

DeviceTime& TheDeviceTime() {
  static DeviceTime* deviceTime = new DeviceTime;  // also for waits during exit
  return *deviceTime;
}

void WaitDeviceTime(double seconds) {
  DeviceTime& time = TheDeviceTime();
  std::unique_lock<std::mutex> lock(time.mutex);
  // The predicate is tested before the first sleep and after each wake-up, so a spurious wake-up
  // does not shorten the wait. The mutex is released while sleeping, which lets several waits run
  // side by side.
  time.ended.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return time.ending; });
}

}  // namespace

void EndDeviceTime() {
  DeviceTime& time = TheDeviceTime();
  {
    const std::lock_guard<std::mutex> lock(time.mutex);
    // Set under the mutex; otherwise a waiter could test the flag, miss the notification and then
    // sleep its full time.
    time.ending = true;
  }
  time.ended.notify_all();
}

EmulatedBus::EmulatedBus(Profile profile)
    : profile_(std::move(profile)),
      state_(std::make_unique<LibraryState>(profile_)),
      faultMatches_(profile_.faults.size(), 0),
      sleeper_(WaitDeviceTime) {
  // An ID the profile lists as absent keeps a null entry, which Find returns and Answer turns into
  // a time-out.
  auto place = [this](int id, std::unique_ptr<Target> target) {
    if (!profile_.absentTargets.count(id)) targets_[id] = std::move(target);
  };
  place(kDiskId, MakeDiskTarget());
  for (int d = 1; d <= profile_.driveCount; ++d)
    place(kDriveIds[d - 1], MakeDriveTarget(*state_, d));
  place(kLibraryId, MakeLibraryTarget(*state_));
  state_->imageBytes = [this](const std::string& cartridge) {
    return ImageBytes(ImageOf(profile_, cartridge));
  };
  // The wall clock: every process on a shared state file reads the same time.
  state_->clock = [] {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
}

void EmulatedBus::SetClock(std::function<double()> clock) {
  // Run holds this mutex for a whole command, so the clock cannot change in the middle of one.
  const std::lock_guard<std::mutex> lock(mutex_);
  state_->clock = std::move(clock);
}

EmulatedBus::~EmulatedBus() = default;

// Null means either an address off the bus or an ID without a target; a pointer returned stays
// owned by `targets_`.
Target* EmulatedBus::Find(int adapter, int scsiId) {
  if (adapter != 0 || scsiId < 0 || scsiId >= kBusIds) return nullptr;
  return targets_[scsiId].get();
}

// A time-out answers when the host gives up waiting; the other faults after the command's time.
BusReply EmulatedBus::RunFault(const Fault& fault) const {
  const double seconds = profile_.CommandTime(fault.opcode);
  switch (fault.answer) {
    case FaultAnswer::Timeout:
      return {scsi::kErrorTimeout, {}, {}, profile_.timeoutTime};
    case FaultAnswer::CheckCondition:
      return {scsi::kErrorCheckCondition, {}, fault.sense, seconds};
    case FaultAnswer::Reset:
      // Unlike a plain check condition, a reset or medium change is reported without any device
      // time.
      return {scsi::kErrorCheckCondition, {}, scsi::FixedSense(scsi::kSensePowerOn), 0};
    case FaultAnswer::MediumChanged:
      return {
          scsi::kErrorCheckCondition, {}, scsi::FixedSense(scsi::kSenseMediumMayHaveChanged), 0};
    case FaultAnswer::Error:
      break;
  }
  return {fault.errorNumber, {}, {}, seconds};
}

BusReply EmulatedBus::Run(int adapter, int scsiId, const Bytes& cdb,
                          const std::optional<Bytes>& dataOut, double timeoutSeconds) {
  BusReply reply;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    // Both hooks run with the bus mutex held, also for commands a fault answers, so they must not
    // call Run, DriveDevice or the Hand methods, which would lock it again.
    if (beforeCommand_) beforeCommand_();
    reply = Answer(adapter, scsiId, cdb, dataOut);
    if (afterCommand_) afterCommand_();
    // A disk that left its drive takes its loop device with it.
    for (int d = 1; d <= state_->driveCount; ++d) media_.Left(d, state_->elements[d].cartridge);
  }
  double seconds = reply.seconds * profile_.timeScale;
  // The scaled time is what counts: 40 s at a scale of 0.1 is 4 s and passes a 10 s limit, while
  // at scale 1 the caller waits 10 s and gets a time-out. The command has already changed the
  // state by then, and the reply keeps the unscaled 40 s.
  if (seconds > timeoutSeconds) {
    seconds = timeoutSeconds;
    reply = {scsi::kErrorTimeout, {}, {}, reply.seconds};
  }
  // The lock is released by now, so other threads' commands can run during this wait.
  if (seconds > 0 && sleeper_) sleeper_(seconds);
  return reply;
}

BusReply EmulatedBus::Answer(int adapter, int scsiId, const Bytes& cdb,
                             const std::optional<Bytes>& dataOut) {
  if (adapter != 0 || scsiId < 0 || scsiId >= kBusIds) return {scsi::kErrorTimeout, {}, {}};
  // Injected faults come first: every fault that matches counts the command, and the first that
  // fires answers it. The device sees the command only when that fault answers after running.
  const Fault* firing = nullptr;
  if (!cdb.empty()) {
    for (std::size_t i = 0; i < profile_.faults.size(); ++i) {
      const Fault& fault = profile_.faults[i];
      if (fault.opcode != static_cast<uint8_t>(cdb[0])) continue;
      if (fault.target && *fault.target != scsiId) continue;
      ++faultMatches_[i];
      // Without an occurrence a fault fires on every match. With two faults on one opcode, set for
      // occurrences 1 and 2, the first command raises both counts to 1 and fires the first fault;
      // the next raises both to 2 and fires the second.
      if (!firing && (!fault.occurrence || *fault.occurrence == faultMatches_[i])) firing = &fault;
    }
  }
  Target* target = Find(adapter, scsiId);
  if (firing) {
    // The command takes its effect on the device, but the device's own reply is dropped for the
    // fault's.
    if (firing->afterRunning && target) target->Handle(Request{cdb, dataOut});
    if (firing->answer == FaultAnswer::Reset) {
      PowerOnAgain(scsiId);
    } else if (firing->answer == FaultAnswer::MediumChanged) {
      ++state_->mediaChanges;
      // Counted as announced at once, and the attention cleared, because the fault's reply already
      // tells the host; AnnounceRecordedEvents would otherwise raise it again.
      announcedMediaChanges_ = state_->mediaChanges;
      if (target) target->ClearAttention();
    }
    return RunFault(*firing);
  }
  // Nobody answers an absent target: the host sees that at once, as on a bus without its node.
  if (!target) return {scsi::kErrorTimeout, {}, {}};
  BusReply reply = target->Handle(Request{cdb, dataOut});
  // Set after Handle, so the profile's time for the opcode replaces whatever time the target put
  // in its reply.
  reply.seconds = cdb.empty() ? 0 : profile_.CommandTime(static_cast<uint8_t>(cdb[0]));
  return reply;
}

// Resets the removal lock and the eject capacity but leaves the cartridges and the tray where they
// are. The target in `except` has its attention cleared, since the fault's reply already carries
// the power-on sense.
void EmulatedBus::PowerOnAgain(int except) {
  state_->prevent = false;
  state_->capacity = state_->defaultCapacity;
  ++state_->resets;
  announcedResets_ = state_->resets;
  for (int id = 0; id < kBusIds; ++id) {
    if (!targets_[id]) continue;
    if (id == except)
      targets_[id]->ClearAttention();
    else
      targets_[id]->PowerOn();
  }
}

// This bus's own faults advance the recorded and announced counts together, so a higher recorded
// count means an event that came in with the state. Resets at 5 against 3 announced power the
// targets on once, not twice.
void EmulatedBus::AnnounceRecordedEvents() {
  if (state_->resets > announcedResets_)
    for (const auto& target : targets_)
      if (target) target->PowerOn();
  if (state_->mediaChanges > announcedMediaChanges_ && targets_[kLibraryId])
    targets_[kLibraryId]->RaiseAttention(scsi::kSenseMediumMayHaveChanged);
  announcedResets_ = state_->resets;
  announcedMediaChanges_ = state_->mediaChanges;
}

std::string EmulatedBus::DriveDevice(int drive) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (drive < 1 || drive > state_->driveCount) return {};
  const std::string& cartridge = state_->elements[drive].cartridge;
  std::string image = cartridge.empty() ? std::string() : ImageOf(profile_, cartridge);
  // Where the disks carry contents, a disk without an image of its own is blank.
  const bool withContents = !profile_.imagesFolder.empty() || !profile_.diskImages.empty();
  // The cleaning cartridge never gets a blank image; like a disk without contents, it falls
  // through to the profile's block device.
  if (image.empty() && !cartridge.empty() && withContents && cartridge != kCleaningCartridge)
    image = media_.BlankImage(kDefaultDiskBytes);
  if (image.empty()) {
    media_.Left(drive, {});
    return profile_.drives[drive - 1].blockDevice;
  }
  return media_.DeviceFor(drive, cartridge, image);
}

std::string EmulatedBus::CartridgeAt(int element) const {
  if (element < 0 || element >= kElementCount) return {};
  return state_->elements[element].cartridge;
}

int EmulatedBus::SourceOf(int element) const {
  // An element out of range also reads as empty here, which keeps the index below within bounds.
  if (CartridgeAt(element).empty()) return 0;
  return state_->elements[element].source;
}

std::optional<int> EmulatedBus::ElementOf(const std::string& cartridge) const {
  // An empty name finds nothing, though it would equal the name of every empty element.
  for (int e = 0; e < kElementCount; ++e)
    if (!cartridge.empty() && state_->elements[e].cartridge == cartridge) return e;
  return std::nullopt;
}

std::vector<std::string> EmulatedBus::Cartridges() const {
  std::vector<std::string> out;
  for (const Element& e : state_->elements)
    if (!e.cartridge.empty()) out.push_back(e.cartridge);
  std::sort(out.begin(), out.end());
  return out;
}

// These readers take no lock. HandTake and HandInsert call CellOut while holding the mutex, which
// one thread must not lock twice.
TrayState EmulatedBus::tray() const {
  return state_->tray;
}
bool EmulatedBus::CellOut(int cell) const {
  return cell >= 0 && cell < kCellCount && state_->CellOut(cell);
}
bool EmulatedBus::CellAccessible(int cell) const {
  return cell >= 0 && cell < kCellCount && state_->CellAccessible(cell);
}
bool EmulatedBus::removalPrevented() const {
  return state_->prevent;
}
int EmulatedBus::trayEjectCapacity() const {
  return state_->capacity;
}
int EmulatedBus::temperatureCode() const {
  return state_->temperature;
}
int EmulatedBus::headCleaningCount(int drive) const {
  return drive >= 1 && drive <= kMaxDrives ? state_->cleaningCount[drive - 1] : 0;
}
bool EmulatedBus::needsCleaning(int drive) const {
  return drive >= 1 && drive <= kMaxDrives && state_->needsCleaning[drive - 1];
}
// The reference is into the live state: a later HandTake appends to this list and may move its
// strings.
const std::vector<std::string>& EmulatedBus::takenOut() const {
  return state_->takenOut;
}
const std::vector<std::string>& EmulatedBus::inserted() const {
  return state_->inserted;
}

bool EmulatedBus::HandTake(int cell) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (!CellOut(cell)) return false;
  Element& e = state_->elements[CellElement(cell)];
  if (e.cartridge.empty()) return false;
  // Recorded before the element is cleared, which wipes the name along with its source.
  state_->takenOut.push_back(e.cartridge);
  e = {};
  return true;
}

bool EmulatedBus::HandInsert(int cell, const std::string& cartridge) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (!CellOut(cell)) return false;
  Element& e = state_->elements[CellElement(cell)];
  if (!e.cartridge.empty()) return false;
  e = {cartridge.empty() ? state_->NewDiskId() : cartridge, CellElement(cell)};
  state_->inserted.push_back(e.cartridge);
  return true;
}

// --- the pass-through instance

EmulatedPassThrough::EmulatedPassThrough(std::shared_ptr<EmulatedBus> bus) : bus_(std::move(bus)) {}

int EmulatedPassThrough::Transfer(scsi::DataPhase phase, const Bytes& dataOut, int length,
                                  Bytes& dataIn) noexcept {
  // Cleared first, so that a call ending in the catch below does not leave the previous command's
  // status behind.
  KeepTransport({});
  try {
    const auto size = static_cast<std::size_t>(std::max(length, 0));
    std::optional<Bytes> out;
    if (phase == scsi::DataPhase::Out) out = dataOut.substr(0, size);
    // A CDB string shorter than the announced size goes out short, and the device refuses it.
    BusReply reply = bus_->Run(hostAdapter(), scsiId(), SizedCdb(), out,
                               scsi::TimeoutMs(timeoutClass()) / 1000.0);
    scsi::TransportStatus transport;
    if (reply.error == 0) transport.scsiStatus = scsi::scsi_status::kGood;
    if (reply.error == scsi::kErrorCheckCondition) {
      transport.scsiStatus = scsi::scsi_status::kCheckCondition;
      KeepSense(std::move(reply.sense));
    }
    if (phase == scsi::DataPhase::In && reply.error == 0) {
      // With 36 bytes asked for and 24 returned, the residual is 12 and the data is padded with 12
      // zeros; 40 returned are cut to 36 with a residual of 0. After an error `dataIn` is left as
      // it was.
      transport.residual = static_cast<int>(size - std::min(size, reply.data.size()));
      reply.data.resize(size, '\0');
      dataIn = std::move(reply.data);
    }
    KeepTransport(transport);
    return reply.error;
  } catch (...) {
    return scsi::kErrorUnknown;
  }
}

std::string EmulatedPassThrough::HostAdapterName() {
  return hostAdapter() == 0 ? "Vintrel emulated adapter" : std::string();
}

std::string EmulatedPassThrough::ManagerDescription() {
  return "Vintrel emulated SCSI bus";
}

scsi::PassThroughFactory MakeEmulatorFactory(std::shared_ptr<EmulatedBus> bus) {
  // The captured pointer keeps the bus alive, and every instance made here talks to that same
  // library.
  return [bus]() -> std::unique_ptr<scsi::PassThrough> {
    return std::make_unique<EmulatedPassThrough>(bus);
  };
}

scsi::PassThroughFactory MakeEmulatorFactory(const std::string& profileArg, std::string& error) {
  auto profile = LoadProfile(profileArg, error);
  if (!profile) return {};
  return MakeEmulatorFactory(std::make_shared<EmulatedBus>(std::move(*profile)));
}

}  // namespace vintrel::emulator
