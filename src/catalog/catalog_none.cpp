// Where there is no SQLite (the Windows build): no catalogue.

#include "catalog/catalog.h"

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

}  // namespace vintrel::catalog
