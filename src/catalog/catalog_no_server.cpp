// A build of the core without libpq (the static guest program): no catalogue server.

#include "catalog/catalog.h"

namespace vintrel::catalog {

std::unique_ptr<Catalog> OpenPostgresCatalog(const std::string&, std::string& problem) {
  problem = "this program was built without a catalogue server";
  return nullptr;
}

}  // namespace vintrel::catalog
