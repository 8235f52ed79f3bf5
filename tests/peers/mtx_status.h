#pragma once
// The emulated library's own state in the lines of mtx's `status` for this library, each without
// the blanks at its ends: what mtx, or vintrelctl's `status --mtx`, must print for it.

#include <string>
#include <vector>

#include "emulator/library.h"

namespace vintrel::peers {

inline std::string Trimmed(const std::string& line) {
  const std::size_t first = line.find_first_not_of(' ');
  const std::size_t last = line.find_last_not_of(' ');
  return first == std::string::npos ? "" : line.substr(first, last - first + 1);
}

// mtx's drives count from 0 and its storage elements from 1 in address order: cell n is storage
// element n + 1. `node` is the name the header gives the changer.
inline std::vector<std::string> MtxStatusLines(const emulator::EmulatedBus& bus,
                                               const std::string& node) {
  std::vector<std::string> lines = {"Storage Changer " + node + ":" +
                                    std::to_string(bus.profile().driveCount) +
                                    " Drives, 36 Slots ( 0 Import/Export )"};
  for (int drive = 1; drive <= bus.profile().driveCount; ++drive) {
    std::string line = "Data Transfer Element " + std::to_string(drive - 1) + ":";
    if (bus.CartridgeAt(drive).empty())
      line += "Empty";
    else
      line += "Full (Storage Element " +
              std::to_string(bus.SourceOf(drive) - emulator::kFirstCellElement + 1) + " Loaded)";
    lines.push_back(line);
  }
  for (int cell = 0; cell < emulator::kCellCount; ++cell)
    lines.push_back("Storage Element " + std::to_string(cell + 1) + ":" +
                    (bus.CartridgeAt(emulator::CellElement(cell)).empty() ? "Empty" : "Full"));
  return lines;
}

// Output split into lines, each trimmed.
inline std::vector<std::string> TrimmedLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(Trimmed(text.substr(at, end - at)));
  if (at < text.size()) lines.push_back(Trimmed(text.substr(at)));
  return lines;
}

}  // namespace vintrel::peers
