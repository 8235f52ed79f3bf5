#pragma once
// The calling thread, and the threads it starts meanwhile, without the right to mount
// (CAP_SYS_ADMIN out of its effective set) while this lives: root is then refused a mount
// namespace as an ordinary user is, so that the paths of a user run as root too. Nothing to drop
// for a user who is not root.

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vintrel::testing {

class WithoutMountRight {
 public:
  WithoutMountRight() {
    if (Get(saved_)) {
      __user_cap_data_struct dropped[2] = {saved_[0], saved_[1]};
      dropped[CAP_TO_INDEX(CAP_SYS_ADMIN)].effective &= ~CAP_TO_MASK(CAP_SYS_ADMIN);
      dropped_ = Set(dropped);
    }
  }
  ~WithoutMountRight() {
    if (dropped_) Set(saved_);
  }
  WithoutMountRight(const WithoutMountRight&) = delete;
  WithoutMountRight& operator=(const WithoutMountRight&) = delete;

 private:
  static bool Get(__user_cap_data_struct (&data)[2]) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return syscall(SYS_capget, &header, data) == 0;
  }
  static bool Set(__user_cap_data_struct (&data)[2]) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return syscall(SYS_capset, &header, data) == 0;
  }

  __user_cap_data_struct saved_[2]{};
  bool dropped_ = false;
};

}  // namespace vintrel::testing
