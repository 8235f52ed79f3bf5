// The profile parser on any text: it answers a profile whose settings are in range, or an error
// naming the source and a line, quoting at most a bounded part of it; it never crashes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "emulator/profile.h"

using namespace vintrel::emulator;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string error;
  const auto profile = ParseProfile(text, "fuzz", error);
  if (!profile) {
    // "fuzz:LINE: " and a sentence that quotes at most 80 characters of the text at fault.
    if (error.rfind("fuzz:", 0) != 0 || error.size() > 300) std::abort();
    return 0;
  }
  if (profile->driveCount < 1 || profile->driveCount > kMaxDrives) std::abort();
  for (const int cell : profile->diskCells) {
    if (cell < 0 || cell >= kCellCount) std::abort();
  }
  for (const auto& drive : profile->drives) {
    if (drive.diskFromCell && (*drive.diskFromCell < 1 || *drive.diskFromCell >= kCellCount)) {
      std::abort();
    }
    if (drive.diskFromCell && profile->diskCells.count(*drive.diskFromCell)) std::abort();
    if (drive.headCleaningCount < 0 || drive.headCleaningCount > 255) std::abort();
  }
  for (const int id : profile->absentTargets) {
    if (id < 0 || id >= kBusIds - 1) std::abort();
  }
  for (const Fault& fault : profile->faults) {
    if (fault.target && (*fault.target < 0 || *fault.target >= kBusIds)) std::abort();
  }
  return 0;
}
