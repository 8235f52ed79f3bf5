/*
 * Derives from the options where the disk catalogue is kept and under which key it files the
 * library. The key is built from LibraryIdentity, so IdentifyLibrary has to have found the library
 * before LibraryKeyFor is called.
 */
#include "library/disk_catalog.h"

#include "common/identity.h"

namespace vintrel::library {

std::unique_ptr<catalog::Catalog> OpenCatalogFor(const Options& options, std::string& problem) {
  std::string location = options.catalogPath;
  if (location.empty()) location = options.simulate ? ":memory:" : catalog::DefaultLocation();
  return catalog::OpenCatalog(location, problem);
}

catalog::LibraryKey LibraryKeyFor(const Options& options) {
  catalog::LibraryKey key;
  key.vendor = LibraryIdentity.vendorIdentification;
  key.product = LibraryIdentity.productIdentification;
  key.serial = LibraryIdentity.unitSerialNumber;
  if (options.simulate) {
    key.address = "emulated";
  } else if (!options.iscsiUrl.empty()) {
    // iscsi://[user@]host[:port]/iqn: the user is not part of where the library is.
    std::string url = options.iscsiUrl;
    const std::size_t scheme = url.find("://");
    const std::size_t at = url.find('@', scheme == std::string::npos ? 0 : scheme + 3);
    const std::size_t slash = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
    if (scheme != std::string::npos && at != std::string::npos &&
        (slash == std::string::npos || at < slash))
      url.erase(scheme + 3, at - scheme - 2);
    key.address = url;
  } else {
    key.address = "sg " + std::to_string(LibraryIdentity.hostAdapter) + ":" +
                  std::to_string(LibraryIdentity.scsiId);
  }
  return key;
}

}  // namespace vintrel::library
