/*
 * Works out which lock file stands for the library in use and opens it. OpenLibraryLock reads the
 * global LibraryIdentity, so the library must have been identified first; options and identity
 * give a place, the first usable directory is picked, and the key goes to the lock with both. Two
 * programs share a lock only when they arrive at the same directory and the same key.
 */
#include "library/sharing.h"

#include <cstdlib>
#include <filesystem>

#include "common/identity.h"
#ifdef VINTREL_HAVE_ISCSI
#include "scsi/iscsi_url.h"
#endif

namespace vintrel::library {
std::string LockPlace(const Options& options, int16_t hostAdapter, int16_t scsiId) {
  if (options.simulate) {
    if (options.statePath.empty()) return {};
    std::error_code error;
    // Resolved so that one state file named in two ways, say through a link, gives one place; if
    // that fails, the path counts as typed.
    const auto absolute = std::filesystem::weakly_canonical(options.statePath, error);
    return "emulated " + (error ? options.statePath : absolute.string());
  }
  if (!options.iscsiUrl.empty()) {
#ifdef VINTREL_HAVE_ISCSI
    std::string error;
    // A URL that parses counts by portal and target, not by its spelling; any other is used whole.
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
  // A variable set to nothing counts as unset.
  if (own && *own) out.push_back(own);
  for (const std::string& d : lock::DefaultLockDirectories()) out.push_back(d);
  return out;
}

std::unique_ptr<lock::LibraryLock> OpenLibraryLock(const Options& options,
                                                   const std::string& program, std::string& error) {
  error.clear();
#ifdef _WIN32
  // No flock there: each program runs the library alone, as before programs shared it.
  (void)options;
  (void)program;
  return nullptr;
#else
  const LibraryIdentityRecord& id = LibraryIdentity;
  const std::string place = LockPlace(options, id.hostAdapter, id.scsiId);
  // `error` was cleared above, which tells this null from a failure.
  if (place.empty()) return nullptr;
  // A library on a local bus may come back at other numbers; its serial number stays.
  const std::string serial =
      !options.simulate && options.iscsiUrl.empty() ? id.unitSerialNumber : std::string();
  const std::string directory = lock::FindLockDirectory(LockDirectories(), error);
  if (directory.empty()) return nullptr;
  return lock::LibraryLock::Open(
      directory, lock::LibraryKey(id.vendorIdentification, id.productIdentification, serial, place),
      lock::ThisProcess(program), error);
#endif
}

}  // namespace vintrel::library
