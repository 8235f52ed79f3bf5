#pragma once
// Every CDB and parameter list the application sends, written once.

#include <cstdint>

#include "scsi/element_types.h"
#include "scsi/passthrough.h"
#include "scsi/vendor_page.h"

namespace vintrel::scsi {

namespace opcode {
constexpr uint8_t kTestUnitReady = 0x00;
constexpr uint8_t kCleanDrive = 0x02;  // vendor
constexpr uint8_t kRequestSense = 0x03;
constexpr uint8_t kTrayEject = 0x05;  // vendor
constexpr uint8_t kTrayLoad = 0x06;   // vendor
constexpr uint8_t kInitializeElementStatus = 0x07;
constexpr uint8_t kInquiry = 0x12;
constexpr uint8_t kReadCapacity10 = 0x25;
constexpr uint8_t kModeSelect6 = 0x15;
constexpr uint8_t kModeSense6 = 0x1A;
constexpr uint8_t kSendDiagnostic = 0x1D;
constexpr uint8_t kPreventAllowMediumRemoval = 0x1E;
constexpr uint8_t kReportLuns = 0xA0;
constexpr uint8_t kMoveMedium = 0xA5;
constexpr uint8_t kReadElementStatus = 0xB8;
}  // namespace opcode

// INQUIRY byte 1: a vital product data page, or command support data (SCSI-2).
constexpr uint8_t kInquiryEvpd = 0x01;
constexpr uint8_t kInquiryCmdDt = 0x02;
// READ ELEMENT STATUS byte 1: the element type code in the low four bits.
constexpr uint8_t kElementTypeCodeMask = 0x0F;

constexpr int kCdb6 = 6;
constexpr int kCdb12 = 12;

constexpr int kInquiryLength = 63;
constexpr int kModeSenseLength = 255;
constexpr int kReadElementStatusLength = 255;
constexpr int kModeSelectListLength = 18;

// High and low byte of a 16-bit element address, for the MOVE MEDIUM CDB.
inline uint8_t HiByte(uint16_t value) {
  return static_cast<uint8_t>(value >> 8);
}
inline uint8_t LoByte(uint16_t value) {
  return static_cast<uint8_t>(value & 0xFF);
}

Bytes TestUnitReadyCdb();
Bytes InquiryCdb();
// INQUIRY of a vital product data page (EVPD set; the pages in scsi/vpd.h).
constexpr int kVpdLength = 255;
Bytes InquiryVpdCdb(uint8_t page);
Bytes ModeSenseCdb(uint8_t pageCode);
Bytes ModeSelectCdb();
// The 18-byte list of page 0x30; `capacity` outside 0-35 is sent as 0.
Bytes ModeSelectList(int16_t capacity);
Bytes PreventAllowCdb(int16_t prevent);
Bytes InitElementStatusCdb();
// The starting address follows the type: 3 for storage, 1 for drives, 0 otherwise.
Bytes ReadElementStatusCdb(int16_t elementType);
// The same from another starting element address and with another allocation length (24 bits).
Bytes ReadElementStatusCdb(int16_t elementType, uint16_t start, uint32_t allocation);
// The starting element address the application sends for an element type: 3 for storage, 1 for
// data transfer, 0 otherwise.
uint16_t StartingElementOf(int16_t elementType);
Bytes MoveMediumCdb(int16_t source, int16_t destination);
Bytes TrayEjectCdb();
Bytes TrayLoadCdb();
Bytes CleanDriveCdb(int16_t drive);
// REPORT LUNS, select report 0, for a list of up to `allocationLength` bytes.
Bytes ReportLunsCdb(uint32_t allocationLength);

}  // namespace vintrel::scsi
