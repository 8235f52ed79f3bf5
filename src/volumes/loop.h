#pragma once
// Read-only loop devices: a disk image (or a part of one, or of a block device) as a block
// device of its own, for a probe or a mount that needs one. Attaching needs root or access to
// /dev/loop-control; a device is detached when its owner goes, or by the kernel once its last
// user is gone.

#include <cstdint>
#include <string>

#include "volumes/volumes.h"

namespace vintrel::volumes {

// What of the backing file the device shows, and whether the kernel reads its partition table.
struct LoopSpan {
  uint64_t offset = 0;
  uint64_t size = 0;  // 0: to the end
  // The partitions get nodes of their own (loop0p1, ...) where the kernel reads the table.
  bool partitions = false;
};

class LoopDevice {
 public:
  LoopDevice() = default;
  ~LoopDevice() { Detach(); }
  LoopDevice(const LoopDevice&) = delete;
  LoopDevice& operator=(const LoopDevice&) = delete;

  // Attaches `backing` read-only; false with `error` where the process may not or the system
  // cannot.
  bool Attach(const std::string& backing, std::string& error, const LoopSpan& span = {});
  void Detach();
  const std::string& device() const { return device_; }
  bool attached() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
  std::string device_;
};

// The node of a loop device of `system` that shows `backing` from `offset` on; empty where none
// does. How another program reaches a partition that has no node of its own.
std::string LoopShowing(const VolumeSystem& system, const std::string& backing, uint64_t offset);

}  // namespace vintrel::volumes
