// The MO drives at IDs 3 and 4, and the direct-access disk at ID 0 that the bus scan passes over.

#include <algorithm>

#include "emulator/target.h"
#include "scsi/cdb.h"
#include "scsi/replies.h"

namespace vintrel::emulator {
namespace {

using scsi::Bytes;
namespace op = scsi::opcode;

constexpr uint16_t kDriveBlockSize = 512;
constexpr uint8_t kDriveBlocksPerTrack = 25;

constexpr std::size_t kReadCapacityLength = 8;
constexpr uint8_t kPartialMediumIndicator = 0x01;  // READ CAPACITY (10) byte 8

class DriveTarget : public Target {
 public:
  DriveTarget(LibraryState& state, int drive) : s_(state), drive_(drive) {
    On(op::kTestUnitReady, [this](const Request&) { return TestUnitReady(); });
    On(op::kInquiry, [this](const Request& r) { return AnswerInquiry(r, Inquiry()); });
    On(op::kReadCapacity10, [this](const Request& r) { return ReadCapacity(r); });
  }

 private:
  // A disk that arrived since the last command: the first command after it hears of the change.
  void BeforeCommand() override {
    const int loads = s_.loads[drive_ - 1];
    if (loads == announcedLoads_) return;
    announcedLoads_ = loads;
    RaiseAttention(scsi::kSenseMediumMayHaveChanged);
  }

  BusReply TestUnitReady() const {
    if (const auto condition = StandingCondition()) return Check(*condition);
    return Good();
  }

  BusReply ReadCapacity(const Request& r) const {
    // The LBA field only counts with the partial medium indicator.
    if (!(r[8] & kPartialMediumIndicator) && scsi::Word32At(r.cdb, 2) != 0)
      return Check(scsi::kSenseInvalidFieldInCdb);
    const std::string& disk = s_.elements[drive_].cartridge;
    if (disk.empty()) return Check(scsi::kSenseNotReadyMediumNotPresent);
    if (Spinning()) return Check(scsi::kSenseBecomingReady);
    const uint64_t blocks = DiskBytes(s_, disk) / kDriveBlockSize;
    Bytes data(kReadCapacityLength, '\0');
    // A disk too large for 32 bits answers the largest address, as READ CAPACITY (16) would be
    // needed to tell more.
    const uint64_t last = blocks == 0 ? 0 : blocks - 1;
    scsi::PutWord32(data, 0, static_cast<uint32_t>(std::min<uint64_t>(last, 0xFFFFFFFFu)));
    scsi::PutWord32(data, 4, kDriveBlockSize);
    return Good(std::move(data));
  }

  // A ready time more than a day ahead is no spin-up (a clock set back): the drive is ready.
  bool Spinning() const {
    constexpr double kLongestSpinUp = 24 * 3600;
    if (!s_.clock) return false;
    const double left = s_.readyAt[drive_ - 1] - s_.clock();
    return left > 0 && left < kLongestSpinUp;
  }

  std::optional<scsi::SenseCode> StandingCondition() const override {
    if (s_.elements[drive_].cartridge.empty()) {
      if (s_.emptyDriveNotReady) return scsi::kSenseNotReadyMediumNotPresent;
      return std::nullopt;
    }
    if (Spinning()) return scsi::kSenseBecomingReady;
    return std::nullopt;
  }

  static Bytes Inquiry() {
    Bytes data = StandardInquiry(0x07, true, "QUORVEN", "QMO-640 OPTICAL", "1.04");
    // Written over the standard data; 512 does not fit in one byte, 25 does.
    scsi::PutWord16(data, scsi::inquiry::kBlockSize, kDriveBlockSize);
    scsi::PutByte(data, scsi::inquiry::kBlocksPerTrack, kDriveBlocksPerTrack);
    return data;
  }

  LibraryState& s_;
  int drive_;               // 1 or 2, also its element address
  int announcedLoads_ = 0;  // the loads this target has reported
};

class DiskTarget : public Target {
 public:
  DiskTarget() {
    On(op::kTestUnitReady, [](const Request&) { return Good(); });
    On(op::kInquiry, [](const Request& r) {
      return AnswerInquiry(r, StandardInquiry(0x00, false, "GENERIC", "FIXED DISK", "1.00"));
    });
  }
};

}  // namespace

uint64_t DiskBytes(const LibraryState& state, const std::string& cartridge) {
  if (state.imageBytes)
    if (const auto bytes = state.imageBytes(cartridge)) return *bytes;
  return kDefaultDiskBytes;
}

std::unique_ptr<Target> MakeDriveTarget(LibraryState& state, int drive) {
  return std::make_unique<DriveTarget>(state, drive);
}

std::unique_ptr<Target> MakeDiskTarget() {
  return std::make_unique<DiskTarget>();
}

}  // namespace vintrel::emulator
