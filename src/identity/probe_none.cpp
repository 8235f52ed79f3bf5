// Where there is no libblkid (the Windows build), no disk is ever identified.

#include "identity/probe.h"

namespace vintrel::identity {

Probed ProbeDisk(const std::string& device) {
  Probed probed;
  probed.reason = device + ": disks are not identified on this system";
  return probed;
}

}  // namespace vintrel::identity
