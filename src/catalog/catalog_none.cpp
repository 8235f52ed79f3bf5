// Where there is no SQLite (the Windows build): no catalogue.

#include "catalog/catalog.h"

namespace vintrel::catalog {

std::unique_ptr<Catalog> OpenSqliteCatalog(const std::string& location, std::string& problem) {
  problem = location + ": no catalogue on this system";
  return nullptr;
}

std::unique_ptr<Catalog> OpenPostgresCatalog(const std::string&, std::string& problem) {
  problem = "no catalogue server on this system";
  return nullptr;
}

}  // namespace vintrel::catalog
