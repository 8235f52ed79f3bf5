// Where there is no SQLite (the Windows build): no catalogue.

#include "catalog/catalog.h"

namespace vintrel::catalog {

std::unique_ptr<Catalog> OpenCatalog(const std::string& location, std::string& problem) {
  problem = location + ": no catalogue on this system";
  return nullptr;
}

}  // namespace vintrel::catalog
