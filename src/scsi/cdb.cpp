/*
 * Builds command descriptor blocks and the MODE SELECT parameter list as byte strings; nothing is
 * sent from here. Six-byte blocks that leave byte 1 zero share one helper, while the others are
 * spelled out byte by byte or patched at field offsets in a zeroed block. A length written into a
 * block has to agree with the transfer length the caller passes along with it.
 */
#include "scsi/cdb.h"

#include "scsi/bytes.h"

namespace vintrel::scsi {
namespace {
Bytes Cdb6(uint8_t op, uint8_t b2 = 0, uint8_t b4 = 0) {
  return MakeBytes({op, 0, b2, 0, b4, 0});
}
}  // namespace

Bytes TestUnitReadyCdb() {
  return Cdb6(opcode::kTestUnitReady);
}
Bytes InquiryCdb() {
  return Cdb6(opcode::kInquiry, 0, kInquiryLength);
}
Bytes InquiryVpdCdb(uint8_t page) {
  // Spelled out because Cdb6 leaves byte 1 zero, and the EVPD bit sits there.
  return MakeBytes({opcode::kInquiry, kInquiryEvpd, page, 0, kVpdLength, 0});
}
Bytes ModeSenseCdb(uint8_t pageCode) {
  return Cdb6(opcode::kModeSense6, pageCode & 0x3F, kModeSenseLength);
}
Bytes ModeSelectCdb() {
  return Cdb6(opcode::kModeSelect6, 0, kModeSelectListLength);
}

Bytes ModeSelectList(int16_t capacity) {
  if (capacity < 0 || capacity > kMaxTrayEjectCapacity) capacity = 0;
  namespace page30 = mode_page30;
  Bytes list = MakeBytes({0x11, 0x00, 0x00, 0x00,  // mode parameter header, no block descriptor
                          kVendorModePage, page30::kLengthByte, page30::kFixedBytes[0],
                          page30::kFixedBytes[1], page30::kFixedBytes[2], 0x03, 0x00});
  PutByte(list, page30::kSelectTrayEjectCapacity, static_cast<uint8_t>(capacity));
  // Padding comes after the capacity is in place, so the list ends at the 18 bytes that
  // ModeSelectCdb announces in byte 4.
  list.resize(kModeSelectListLength, '\0');
  return list;
}

Bytes PreventAllowCdb(int16_t prevent) {
  return Cdb6(opcode::kPreventAllowMediumRemoval, 0, static_cast<uint8_t>(prevent));
}
Bytes InitElementStatusCdb() {
  return Cdb6(opcode::kInitializeElementStatus);
}

uint16_t StartingElementOf(int16_t elementType) {
  if (elementType == kElementTypeStorage) return 3;
  if (elementType == kElementTypeDataTransfer) return 1;
  return 0;
}

Bytes ReadElementStatusCdb(int16_t elementType) {
  return ReadElementStatusCdb(elementType, StartingElementOf(elementType),
                              kReadElementStatusLength);
}

Bytes ReadElementStatusCdb(int16_t elementType, uint16_t start, uint32_t allocation) {
  Bytes cdb = MakeBytes({opcode::kReadElementStatus, static_cast<uint8_t>(elementType), 0, 0, 0, 0,
                         0, 0, 0, 0, 0, 0});
  // The start goes to bytes 2 and 3, the allocation length to bytes 7 to 9: 1000 is 0x0003E8,
  // stored as 00 03 E8.
  PutWord16(cdb, 2, start);
  PutWord24(cdb, 7, allocation & 0xFFFFFF);
  return cdb;
}

Bytes MoveMediumCdb(int16_t source, int16_t destination) {
  // Taken as unsigned before the split into bytes: address 258 is sent as 01 02.
  const auto s = static_cast<uint16_t>(source);
  const auto d = static_cast<uint16_t>(destination);
  return MakeBytes(
      {opcode::kMoveMedium, 0, 0, 0, HiByte(s), LoByte(s), HiByte(d), LoByte(d), 0, 0, 0, 0});
}

Bytes TrayEjectCdb() {
  return Cdb6(opcode::kTrayEject);
}
Bytes TrayLoadCdb() {
  return Cdb6(opcode::kTrayLoad);
}
Bytes CleanDriveCdb(int16_t drive) {
  return Cdb6(opcode::kCleanDrive, static_cast<uint8_t>(drive));
}

Bytes ReportLunsCdb(uint32_t allocationLength) {
  Bytes cdb(kCdb12, '\0');
  PutByte(cdb, 0, opcode::kReportLuns);
  PutWord32(cdb, 6, allocationLength);
  return cdb;
}

}  // namespace vintrel::scsi
