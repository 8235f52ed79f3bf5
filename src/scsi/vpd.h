#pragma once
// Vital product data pages (INQUIRY with EVPD set): the list of supported pages and the unit
// serial number. Readers check the page code and the page length against the bytes returned.

#include <cstddef>
#include <cstdint>
#include <string>

#include "scsi/passthrough.h"

namespace vintrel::scsi::vpd {

constexpr uint8_t kSupportedPages = 0x00;
constexpr uint8_t kUnitSerialNumber = 0x80;

// Page header: byte 0 the peripheral qualifier and device type, byte 1 the page code, bytes 2-3
// the length of what follows (byte 2 reserved, so 0, on SCSI-2 devices).
constexpr std::size_t kPageCode = 1;
constexpr std::size_t kPageLength = 2;
constexpr std::size_t kHeaderLength = 4;

// Whether `reply` is the supported pages list and names `page`.
bool ListsPage(const Bytes& reply, uint8_t page);

// The unit serial number of `reply`, blanks (and trailing NULs, which some devices pad with)
// trimmed at both ends. Empty when the reply is not page 0x80, its length runs past the bytes
// returned, the number is blank, or it holds a byte outside printable ASCII: a device that
// answers that has no number to go by.
std::string UnitSerialNumber(const Bytes& reply);

}  // namespace vintrel::scsi::vpd
