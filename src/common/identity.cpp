/*
 * Defines the three process-wide globals and the reset that returns each one to its initial value.
 */
#include "common/identity.h"

namespace vintrel {

LibraryIdentityRecord LibraryIdentity;
std::string AppTitle;
std::string DefaultTitle = kBuildTimeDefaultTitle;

void ResetLibraryIdentity() {
  LibraryIdentity = LibraryIdentityRecord{};
  AppTitle.clear();
  DefaultTitle = kBuildTimeDefaultTitle;
}

}  // namespace vintrel
