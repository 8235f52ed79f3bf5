#pragma once
// Which target on which bus is the library, and what its INQUIRY data says of it: the identity and
// the titles every program shows. Sends INQUIRY only (standard data, then vital product data)
// and shows nothing.

#include <cstdint>
#include <string>

#include "scsi/passthrough.h"

namespace vintrel::library {

// Scans adapters in ascending order, then IDs from 0 to HostAdapterMaxSCSIID - 1 (2 when the
// adapter reports 0), skipping the adapter's own ID. The first target whose INQUIRY names
// "QUORVEN" in its vendor field and "K471" in its product field, exact case, anywhere in each, is
// the library: answers true with its adapter, ID and INQUIRY data. Otherwise false, data empty.
bool FindLibrary(int16_t& hostAdapter, int16_t& scsiId, scsi::PassThrough& aspi,
                 scsi::Bytes& inquiryData);

enum class IdentifyResult {
  kFound,     // LibraryIdentity, DefaultTitle and AppTitle set
  kNotFound,  // nothing set
  kNoDrives,  // identity and titles set, the drive count 0: the library cannot be run
};
inline constexpr const char* kNoDrivesText = "Internal Error : 0X44";

// The search (FindLibrary) and the identity and titles from the library's INQUIRY data, which
// `inquiry` receives, with its unit serial number (UnitSerialNumberOf) in the same series of
// commands; shows nothing.
IdentifyResult IdentifyLibrary(scsi::PassThrough& aspi, scsi::Bytes& inquiry);

// The unit serial number of the target: VPD page 0x80 when its supported pages list names it.
// Empty when the target refuses either page, does not list it, or answers no usable number.
std::string UnitSerialNumberOf(int16_t hostAdapter, int16_t scsiId, scsi::PassThrough& aspi);

// The numeric value of the 7th character of the product identification: a digit's value, else 0.
int16_t DriveCountOf(const std::string& productIdentification);

}  // namespace vintrel::library
