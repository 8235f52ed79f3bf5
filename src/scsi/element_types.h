#pragma once
// Element type codes of READ ELEMENT STATUS: what the application asks for and what the library
// reports in its pages.

#include <cstdint>

namespace vintrel::scsi {

constexpr int16_t kElementTypeAll = 0;
constexpr int16_t kElementTypeTransport = 1;
constexpr int16_t kElementTypeStorage = 2;
constexpr int16_t kElementTypeImportExport = 3;
constexpr int16_t kElementTypeDataTransfer = 4;

}  // namespace vintrel::scsi
