#pragma once
// The pages of the hardware information dialog, as lines of text. Each page reads the devices
// afresh through the pass-through it is given; nothing is kept between calls. A page made of
// sections runs them all: a section whose command fails gives its error line and the command's
// error text in place of its own lines.
//
// Lines are UTF-8. Text fields of a reply are shown byte for byte, each byte as the character of
// that code (so a byte of 0xE9 shows as "é"), untrimmed.

#include <cstdint>
#include <string>
#include <vector>

#include "common/identity.h"
#include "inventory/numbering.h"
#include "scsi/passthrough.h"

namespace vintrel::hwinfo {

using Lines = std::vector<std::string>;

inline constexpr const char* kInquiryErrorLine = "Error getting Inquiry Data";
inline constexpr const char* kModeSenseErrorLine = "Error getting Mode Sense Data";
inline constexpr const char* kElementStatusErrorLine = "Error getting Read Element Status";
inline constexpr const char* kCellsLine = "No details available yet";

// The library's identity, its vendor page settings and the accessor's element status; the drives
// named in `numbering`.
Lines AccessorPage(scsi::PassThrough& aspi, const LibraryIdentityRecord& identity,
                   const inventory::Numbering& numbering = {});
// drive: 1 or 2. INQUIRY goes to the drive itself, the rest to the library.
Lines DrivePage(scsi::PassThrough& aspi, const LibraryIdentityRecord& identity, int drive);
// Sends nothing.
Lines CellsPage();
// The host adapter of the library as the pass-through describes it; sends no command.
// `groupSeparator` is the locale's thousands separator (UTF-8).
Lines BusPage(scsi::PassThrough& aspi, const LibraryIdentityRecord& identity,
              const std::string& groupSeparator);

// `value` with its digits grouped by thousands, as the pattern "#,#" gives it: "65,536" for
// 65536 with ","; no digits at all for 0.
std::string GroupThousands(int64_t value, const std::string& groupSeparator);

}  // namespace vintrel::hwinfo
