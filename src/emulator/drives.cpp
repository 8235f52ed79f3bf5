// The MO drives at IDs 3 and 4, and the direct-access disk at ID 0 that the bus scan passes over.

#include "emulator/target.h"
#include "scsi/cdb.h"
#include "scsi/replies.h"

namespace vintrel::emulator {
namespace {

using scsi::Bytes;
namespace op = scsi::opcode;

constexpr uint16_t kDriveBlockSize = 512;
constexpr uint8_t kDriveBlocksPerTrack = 25;

// Stateless apart from the shared library state: whether a drive is loaded is looked up at each
// command, so a cartridge move shows in the next reply.
class DriveTarget : public Target {
 public:
  DriveTarget(LibraryState& state, int drive) : s_(state), drive_(drive) {
    // The handlers capture this, so the object must stay at one address once built;
    // MakeDriveTarget constructs it on the heap.
    On(op::kTestUnitReady, [this](const Request&) { return TestUnitReady(); });
    On(op::kInquiry, [this](const Request& r) { return AnswerInquiry(r, Inquiry()); });
  }

 private:
  BusReply TestUnitReady() const {
    if (const auto condition = StandingCondition()) return Check(*condition);
    return Good();
  }

  std::optional<scsi::SenseCode> StandingCondition() const override {
    // Drive numbers double as element addresses, so drive 2 reads elements[2]. With the setting
    // off, an empty drive has no standing condition and TEST UNIT READY answers GOOD.
    if (s_.emptyDriveNotReady && s_.elements[drive_].cartridge.empty())
      return scsi::kSenseNotReadyMediumNotPresent;
    return std::nullopt;
  }

  static Bytes Inquiry() {
    Bytes data = StandardInquiry(0x07, true, "QUORVEN", "QMO-640 OPTICAL", "1.04");
    // Written over the standard data; 512 does not fit in one byte, 25 does.
    scsi::PutWord16(data, scsi::inquiry::kBlockSize, kDriveBlockSize);
    scsi::PutByte(data, scsi::inquiry::kBlocksPerTrack, kDriveBlocksPerTrack);
    return data;
  }

  // Not owned: the state must outlive this target.
  LibraryState& s_;
  int drive_;  // 1 or 2, also its element address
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

std::unique_ptr<Target> MakeDriveTarget(LibraryState& state, int drive) {
  return std::make_unique<DriveTarget>(state, drive);
}

std::unique_ptr<Target> MakeDiskTarget() {
  return std::make_unique<DiskTarget>();
}

}  // namespace vintrel::emulator
