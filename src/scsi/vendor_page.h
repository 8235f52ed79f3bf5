#pragma once
// The library's vendor mode page 0x30: the tray eject capacity that MODE SELECT sets, and what
// MODE SENSE reports with it (temperature code, the drives' cleaning counts). The application's
// list and the emulated library's page are built from these.

#include <cstddef>
#include <cstdint>

namespace vintrel::scsi {

constexpr uint8_t kVendorModePage = 0x30;
constexpr int16_t kMaxTrayEjectCapacity = 35;

namespace mode_page30 {
constexpr std::size_t kLength = 14;  // the whole page, its code and length bytes included
constexpr uint8_t kLengthByte = kLength - 2;
// Bytes 2 to 4 of the page, the same in every reply and every list.
constexpr uint8_t kFixedBytes[] = {0x33, 0xE8, 0x1E};

// Offsets into the MODE SENSE data, which begins with the 4-byte mode parameter header.
constexpr std::size_t kModeHeaderLength = 4;
constexpr std::size_t kTemperatureCode = 9;
constexpr std::size_t kDrive1CleaningCount = 10;
constexpr std::size_t kDrive2CleaningCount = 11;
constexpr std::size_t kTrayEjectCapacity = 13;
// Offset of the capacity in the MODE SELECT list.
constexpr std::size_t kSelectTrayEjectCapacity = 11;
}  // namespace mode_page30

}  // namespace vintrel::scsi
