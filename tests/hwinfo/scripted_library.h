#pragma once
// A library with two drives behind a scripted pass-through: the replies the information pages
// read, by target and operation code. Bytes nobody should read are 0xEE, so a reader at the
// wrong offset shows it. A target without replies times out.

#include <map>
#include <utility>

#include "common/identity.h"
#include "scsi/bytes.h"
#include "scsi/cdb.h"
#include "support/scripted_passthrough.h"

namespace vintrel::testing {

// The four numbers differ, so a page that mixes up adapter, library and drive shows a wrong one.
inline constexpr int kHa = 1;
inline constexpr int kLibraryId = 5;
inline constexpr int kDrive1Id = 3;
inline constexpr int kDrive2Id = 4;

inline Bytes Filled(std::size_t length) {
  return Bytes(length, '\xEE');
}

// Overwrites as many bytes as the text has. It must fit, or the reply grows longer.
inline void PutText(Bytes& data, std::size_t offset, const std::string& text) {
  data.replace(offset, text.size(), text);
}

struct ScriptedLibrary {
  Bytes libraryInquiry = Filled(63);
  Bytes drive1Inquiry = Filled(63);
  Bytes drive2Inquiry = Filled(63);
  Bytes modePage = Filled(255);
  Bytes transport = Filled(255);  // element type 1
  Bytes drives = Filled(255);     // element type 4
  // (SCSI ID, operation code) answered with this instead.
  std::map<std::pair<int, uint8_t>, ScriptedResult> faults;

  ScriptedLibrary() {
    scsi::PutByte(libraryInquiry, 0, 0x08);
    PutText(libraryInquiry, 8, "QUORVEN K471-B2         1.04");
    scsi::PutByte(libraryInquiry, 45, 0xF3);  // drive 1 at 3; the high bits are not the ID
    scsi::PutByte(libraryInquiry, 46, 0x0C);  // drive 2 at 4
    scsi::PutByte(libraryInquiry, 47, 5);

    scsi::PutByte(drive1Inquiry, 0, 0x07);
    PutText(drive1Inquiry, 8, "QUORVEN MOD-2600        0200");
    scsi::PutWord16(drive1Inquiry, 47, 512);
    scsi::PutByte(drive1Inquiry, 49, 17);
    scsi::PutByte(drive2Inquiry, 0, 0x27);  // qualifier bits above the type
    PutText(drive2Inquiry, 8, "QUORVEN MOD-2600        0201");
    scsi::PutWord16(drive2Inquiry, 47, 2048);
    scsi::PutByte(drive2Inquiry, 49, 10);

    scsi::PutByte(modePage, 9, 3);
    scsi::PutByte(modePage, 10, 7);
    scsi::PutByte(modePage, 11, 12);
    scsi::PutByte(modePage, 13, 24);

    // Each report is as long as its reply: nothing more to ask for.
    scsi::PutWord24(transport, 5, 255 - 8);
    scsi::PutWord24(drives, 5, 255 - 8);
    Descriptor(transport, 16, 0, 0x00);
    Descriptor(drives, 16, 1, 0x01);
    scsi::PutWord16(drives, 26, 8);
    scsi::PutByte(drives, 30, 0x80);
    Descriptor(drives, 32, 2, 0x00);
    scsi::PutWord16(drives, 42, 0);
    scsi::PutByte(drives, 46, 0xC0);
  }

  // Writes the first three bytes only; the rest stays filler until set separately.
  static void Descriptor(Bytes& data, std::size_t at, uint16_t address, uint8_t flags) {
    scsi::PutWord16(data, at, address);
    scsi::PutByte(data, at + 2, flags);
  }

  ScriptedResult Answer(const ScriptedCall& call) const {
    if (auto it = faults.find({call.scsiId, call.opcode()}); it != faults.end()) return it->second;
    const bool library = call.scsiId == kLibraryId;
    switch (call.opcode()) {
      case scsi::opcode::kTestUnitReady:
        if (library || call.scsiId == kDrive1Id || call.scsiId == kDrive2Id)
          return ScriptedResult::Ok();
        break;
      case scsi::opcode::kInquiry:
        if (library) return ScriptedResult::Ok(libraryInquiry);
        if (call.scsiId == kDrive1Id) return ScriptedResult::Ok(drive1Inquiry);
        if (call.scsiId == kDrive2Id) return ScriptedResult::Ok(drive2Inquiry);
        break;
      case scsi::opcode::kModeSense6:
        if (library) return ScriptedResult::Ok(modePage);
        break;
      case scsi::opcode::kReadElementStatus:
        // Byte 1 of the CDB is the element type. The start address is ignored: the reply is the
        // same for both drives.
        if (library && call.cdb.size() > 1)
          return ScriptedResult::Ok(call.cdb[1] == 1 ? transport : drives);
        break;
      default:
        break;
    }
    // Also reached by a known command sent to the wrong target, such as MODE SENSE to a drive.
    return ScriptedResult::Timeout();
  }

  void Install(ScriptedPassThrough& aspi) const {
    aspi.responder = [this](const ScriptedCall& call) { return Answer(call); };
  }
};

inline LibraryIdentityRecord TwoDriveIdentity() {
  LibraryIdentityRecord id;
  id.hostAdapter = kHa;
  id.scsiId = kLibraryId;
  id.productIdentification = "K471-B2";
  id.driveCount = 2;
  id.drive1ScsiId = kDrive1Id;
  id.drive2ScsiId = kDrive2Id;
  return id;
}

inline LibraryIdentityRecord OneDriveIdentity() {
  LibraryIdentityRecord id = TwoDriveIdentity();
  id.productIdentification = "K471-B1";
  id.driveCount = 1;
  // No second drive; the scripted replies themselves don't change.
  id.drive2ScsiId = -1;
  return id;
}

}  // namespace vintrel::testing
