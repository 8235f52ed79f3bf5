// Where there is no SQLite (the Windows build): no catalogue.

#include "catalog/catalog.h"
#include "catalog/index.h"

namespace vintrel::catalog {

// Nothing to say: the program simply knows no disks here.
std::unique_ptr<Catalog> OpenSqliteCatalog(const std::string&, std::string& problem) {
  problem.clear();
  return nullptr;
}

std::unique_ptr<Catalog> OpenPostgresCatalog(const std::string&, std::string& problem) {
  problem = "no catalogue server on this system";
  return nullptr;
}

// No catalogue, so no contents index either.
Indexed IndexDisk(Catalog&, const std::string&, const std::string&, const std::string&,
                  const Mounting&, int64_t) {
  Indexed indexed;
  indexed.error = "no contents index on this system";
  return indexed;
}

Indexed IndexVolume(Catalog& catalog, const std::string& diskKey, const std::string& device,
                    const identity::Volume& volume, const Mounting& mounting, int64_t limit) {
  return IndexDisk(catalog, diskKey, device, volume.type, mounting, limit);
}

Indexed IndexContents(Catalog& catalog, const std::string& diskKey, const std::string& device,
                      const identity::DiskIdentity&, const Mounting& mounting, int64_t limit) {
  return IndexDisk(catalog, diskKey, device, "", mounting, limit);
}

std::string IndexedText(const Indexed& indexed) {
  if (!indexed.ok) return "not indexed: " + indexed.error;
  return std::to_string(indexed.entries) + " entries indexed";
}

}  // namespace vintrel::catalog
