#include "library/sharing.h"

#include <cstdlib>
#include <filesystem>

#include "common/identity.h"
#include "scsi/bytes.h"
#include "scsi/cdb.h"
#include "scsi/command.h"
#ifdef VINTREL_HAVE_ISCSI
#include "scsi/iscsi_url.h"
#endif

namespace vintrel::library {
namespace {

std::string TrimBlanks(const std::string& text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

}  // namespace

std::string LockPlace(const Options& options, int16_t hostAdapter, int16_t scsiId) {
  if (options.simulate) {
    if (options.statePath.empty()) return {};
    std::error_code error;
    const auto absolute = std::filesystem::weakly_canonical(options.statePath, error);
    return "emulated " + (error ? options.statePath : absolute.string());
  }
  if (!options.iscsiUrl.empty()) {
#ifdef VINTREL_HAVE_ISCSI
    std::string error;
    const auto address = scsi::ParseIscsiUrl(options.iscsiUrl, error);
    return "iscsi " + (address ? address->Portal() + " " + address->target : options.iscsiUrl) +
           " lun " + std::to_string(scsiId);
#else
    return "iscsi " + options.iscsiUrl + " lun " + std::to_string(scsiId);
#endif
  }
  return "sg " + std::to_string(hostAdapter) + ":" + std::to_string(scsiId);
}

std::vector<std::string> LockDirectories() {
  std::vector<std::string> out;
  const char* own = std::getenv("VINTREL_LOCK_DIR");
  if (own && *own) out.push_back(own);
  for (const std::string& d : lock::DefaultLockDirectories()) out.push_back(d);
  return out;
}

std::string UnitSerialOf(const scsi::Bytes& page) {
  // Byte 1 the page code, bytes 2-3 the page length, the serial number from byte 4.
  if (page.size() < 4 || scsi::ByteAt(page, 1) != scsi::kVpdUnitSerialNumber) return {};
  const std::size_t length = scsi::Word16At(page, 2);
  if (page.size() < 4 + length) return {};
  std::string serial;
  for (const char c : TrimBlanks(page.substr(4, length)))
    if (c > ' ' && c <= '~') serial += c;
  return serial;
}

std::unique_ptr<lock::LibraryLock> OpenLibraryLock(const Options& options, scsi::PassThrough& aspi,
                                                   const std::string& program, std::string& error) {
  error.clear();
#ifdef _WIN32
  // No flock there: each program runs the library alone, as before programs shared it.
  (void)options;
  (void)aspi;
  (void)program;
  return nullptr;
#else
  const LibraryIdentityRecord& id = LibraryIdentity;
  const std::string place = LockPlace(options, id.hostAdapter, id.scsiId);
  if (place.empty()) return nullptr;
  std::string serial;
  if (!options.simulate && options.iscsiUrl.empty()) {
    // A library on a local bus may come back at other numbers; its serial number stays.
    std::string errorText;
    scsi::Bytes page;
    if (scsi::ExecuteCommand(id.hostAdapter, id.scsiId, aspi, errorText,
                             scsi::Command::In(scsi::InquiryVpdCdb(scsi::kVpdUnitSerialNumber),
                                               scsi::TimeoutClass::Probe, scsi::kVpdLength),
                             &page))
      serial = UnitSerialOf(page);
  }
  const std::string directory = lock::FindLockDirectory(LockDirectories(), error);
  if (directory.empty()) return nullptr;
  return lock::LibraryLock::Open(
      directory, lock::LibraryKey(id.vendorIdentification, id.productIdentification, serial, place),
      lock::ThisProcess(program), error);
#endif
}

}  // namespace vintrel::library
