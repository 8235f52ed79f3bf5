#pragma once
// Inside the emulated bus: a target is an opcode table behind the checks every SCSI device makes
// first (pending unit attention, unknown operation code, CDB length, control byte), with the
// commands every device answers alike (REQUEST SENSE, SEND DIAGNOSTIC). Handlers return early
// with a named sense condition.

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "emulator/library.h"
#include "scsi/bytes.h"
#include "scsi/sense.h"

namespace vintrel::emulator {

struct Request {
  const scsi::Bytes& cdb;
  const std::optional<scsi::Bytes>& dataOut;

  uint8_t operator[](std::size_t offset) const { return scsi::ByteAt(cdb, offset); }
};

inline BusReply Good(scsi::Bytes data = {}) {
  return {0, std::move(data), {}};
}
inline BusReply Check(scsi::SenseCode code) {
  return {scsi::kErrorCheckCondition, {}, scsi::FixedSense(code)};
}
// The reply cut to the CDB's allocation length.
inline BusReply Allocated(scsi::Bytes data, std::size_t allocationLength) {
  if (data.size() > allocationLength) data.resize(allocationLength);
  return Good(std::move(data));
}

// The CDB length of an operation code's group: 6, 10, 12 or 16 (vendor groups 6 and 7: 6).
int CdbLengthOf(uint8_t opcode);

class Target {
 public:
  Target();
  virtual ~Target() = default;
  BusReply Handle(const Request& request);
  // Power on again: the next command hears of it, whatever else was pending.
  void PowerOn() { attention_ = scsi::kSensePowerOn; }
  // No condition pending (the command that met the event has reported it).
  void ClearAttention() { attention_.reset(); }
  void RaiseAttention(scsi::SenseCode code);

 protected:
  using Handler = std::function<BusReply(const Request&)>;
  void On(uint8_t opcode, Handler handler) { handlers_[opcode] = std::move(handler); }

  // RaiseAttention: a unit attention for the next command. The bus has one initiator (the
  // adapter), so one pending condition per target serves it; the power-on condition outranks
  // any other.

  // Runs first for every command, before any attention is reported.
  virtual void BeforeCommand() {}
  // What REQUEST SENSE reports while no attention is pending: a standing condition such as not
  // ready, or none.
  virtual std::optional<scsi::SenseCode> StandingCondition() const { return std::nullopt; }

 private:
  BusReply RequestSense(const Request& request);

  std::optional<scsi::SenseCode> attention_ = scsi::kSensePowerOn;
  std::map<uint8_t, Handler> handlers_;
};

// An element of the library and what it holds.
constexpr int kNoSource = 0;  // the accessor's address: no element a cartridge can come from
struct Element {
  std::string cartridge;   // "" empty
  int source = kNoSource;  // the element it was last moved from
};

// The physical library, shared by the library target and the drive targets.
struct LibraryState {
  explicit LibraryState(const Profile& profile);

  int driveCount = 2;
  std::array<Element, kElementCount> elements;
  std::array<bool, kCellCount> unavailable{};
  TrayState tray = TrayState::In;
  bool prevent = false;
  int capacity = 0;
  int defaultCapacity = 0;  // the capacity setting at power-on
  int temperature = 3;
  std::array<int, kMaxDrives> cleaningCount{};
  std::array<bool, kMaxDrives> needsCleaning{};
  bool operatorTakesExported = true;
  bool operatorInserts = true;
  bool emptyDriveNotReady = true;
  // Real seconds from the start of a MOVE MEDIUM into a drive until the drive is ready: the move
  // and the spin-up, scaled.
  double spinUpSeconds = 0;
  // Seconds on the device's clock (the wall clock unless the bus is given another).
  std::function<double()> clock;
  // Per drive (index n - 1): how many disks have arrived in it, so that the drive of every
  // process on a shared state hears of each once, and when it is ready after the last (on the
  // device's clock).
  std::array<int, kMaxDrives> loads{};
  std::array<double, kMaxDrives> readyAt{};
  // The size in bytes of the image behind a cartridge, where one is given.
  std::function<std::optional<uint64_t>(const std::string& cartridge)> imageBytes;
  std::vector<std::string> takenOut;
  std::vector<std::string> inserted;
  int nextNewDisk = 1;
  std::string vendor;  // INQUIRY's vendor and product texts
  std::string product;
  std::optional<std::string> unitSerialNumber;  // VPD page 0x80; none: no such page
  int resets = 0;        // times the library powered on again since the state began
  int mediaChanges = 0;  // times a magazine was opened by hand

  bool Exists(int element) const {
    return (element >= 1 && element <= driveCount) ||
           (element >= kFirstCellElement && element < kElementCount);
  }
  bool CellOut(int cell) const;
  void Loaded(int drive);
  bool CellAccessible(int cell) const {
    return !unavailable[static_cast<std::size_t>(cell)] && !CellOut(cell);
  }
  std::string NewDiskId() { return "N" + std::to_string(nextNewDisk++); }
};

// Standard INQUIRY data, 56 bytes: vendor-specific bytes 36 to 55 are left for the caller.
scsi::Bytes StandardInquiry(uint8_t deviceType, bool removable, std::string_view vendor,
                            std::string_view product, std::string_view revision);
// INQUIRY that answers standard data only (EVPD and page codes refused).
BusReply AnswerInquiry(const Request& request, const scsi::Bytes& data);
// INQUIRY with vital product data as well: the supported pages list (page 0x00), and the unit
// serial number (page 0x80) when there is one.
BusReply AnswerInquiry(const Request& request, const scsi::Bytes& data,
                       const std::optional<std::string>& unitSerialNumber);

// What a disk holds, in bytes: the size of its image when it has one, else a 1.3 GB MO disk's.
constexpr uint64_t kDefaultDiskBytes = 2'539'062ULL * 512;
uint64_t DiskBytes(const LibraryState& state, const std::string& cartridge);

std::unique_ptr<Target> MakeLibraryTarget(LibraryState& state);
std::unique_ptr<Target> MakeDriveTarget(LibraryState& state, int drive);
std::unique_ptr<Target> MakeDiskTarget();

}  // namespace vintrel::emulator
