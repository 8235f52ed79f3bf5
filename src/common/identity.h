#pragma once
// What start-up learns of the library; set once, read by everything after.

#include <cstdint>
#include <string>

namespace vintrel {

struct LibraryIdentityRecord {
  int16_t hostAdapter = 0;
  int16_t scsiId = 0;
  std::string productIdentification;  // INQUIRY bytes 16-31, blanks trimmed at both ends
  int16_t driveCount = 0;
  int16_t drive1ScsiId = 0;
  int16_t drive2ScsiId = 0;               // -1 without a second drive
  std::string vendorIdentification = {};  // INQUIRY bytes 8-15, blanks trimmed at both ends
  // VPD page 0x80 (scsi::vpd::UnitSerialNumber); empty when the library reports none.
  std::string unitSerialNumber = {};
};

extern LibraryIdentityRecord LibraryIdentity;
// Caption of the main window and the explicit title of the boxes that name it.
extern std::string AppTitle;
// Title of every box without a title of its own, and the About dialog's program name.
extern std::string DefaultTitle;

inline constexpr const char* kBuildTimeDefaultTitle = "Quorven Vintrel for K471?B?";

// Back to the state before start-up: no library found, the build-time titles.
void ResetLibraryIdentity();

}  // namespace vintrel
