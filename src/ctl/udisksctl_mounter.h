#pragma once
// Unmounting, and mounting read-only for a walk of a disk's files, for the command line without
// Qt: udisks2's own client, so that the system's authorisation applies as it does for the
// window's disk service. vintrelctl never mounts a disk for the operator to use.

#include <string>

#include "volumes/volumes.h"

namespace vintrel::ctl {

class UdisksctlMounter : public volumes::Mounter {
 public:
  // Runs `udisksctl unmount -b DEVICE` (found on PATH); its failure's reason is the first line it
  // wrote on standard error.
  bool Unmount(const std::string& device, std::string& error) override;
  // Always kFailed: a disk is mounted by the desktop or by udisksctl itself.
  volumes::MountResult Mount(const std::string& device, std::string& mountPoint,
                             std::string& error) override;
  // Runs `udisksctl mount -b DEVICE -o ro`; the mount point is the one it names.
  volumes::MountResult MountReadOnly(const std::string& device, std::string& mountPoint,
                                     std::string& error) override;
};

}  // namespace vintrel::ctl
