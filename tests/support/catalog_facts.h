#pragma once
// A disk's facts as a probe of an ext4 disk gives them, for the catalogue's tests.

#include <string>

#include "catalog/catalog.h"

namespace vintrel::testing {

inline catalog::DiskFacts Facts(const std::string& label, const std::string& uuid) {
  catalog::DiskFacts facts;
  facts.key = uuid;
  facts.uuid = uuid;
  facts.label = label;
  facts.fileSystem = "ext4";
  facts.size = 64 << 20;
  return facts;
}

}  // namespace vintrel::testing
