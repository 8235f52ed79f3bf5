#include "volumes/loop.h"

#include <filesystem>
#include <fstream>

#ifdef __linux__
#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#endif

namespace vintrel::volumes {

#ifdef __linux__
namespace {
constexpr unsigned kLoopMajor = 7;
}

bool LoopDevice::Attach(const std::string& backing, std::string& error, const LoopSpan& span) {
  Detach();
  const int control = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
  if (control < 0) {
    error = std::string("/dev/loop-control: ") + std::strerror(errno);
    return false;
  }
  const int file = open(backing.c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0) {
    error = backing + ": " + std::strerror(errno);
    close(control);
    return false;
  }
  // Another process may take the free device first: ask again.
  for (int attempt = 0; attempt < 8 && fd_ < 0; ++attempt) {
    const int number = ioctl(control, LOOP_CTL_GET_FREE);
    if (number < 0) {
      error = std::string("no free loop device: ") + std::strerror(errno);
      break;
    }
    const std::string device = "/dev/loop" + std::to_string(number);
    int fd = open(device.c_str(), O_RDONLY | O_CLOEXEC);
    // A device the kernel has just made has no node where no udev makes one (a container).
    if (fd < 0 && errno == ENOENT &&
        mknod(device.c_str(), S_IFBLK | 0600, makedev(kLoopMajor, static_cast<unsigned>(number))) ==
            0)
      fd = open(device.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      error = device + ": " + std::strerror(errno);
      break;
    }
    loop_config config{};
    config.fd = static_cast<uint32_t>(file);
    // Autoclear: the kernel detaches it once its last user is gone, also if this process dies.
    config.info.lo_flags = LO_FLAGS_READ_ONLY | LO_FLAGS_AUTOCLEAR;
    if (span.partitions) config.info.lo_flags |= LO_FLAGS_PARTSCAN;
    config.info.lo_offset = span.offset;
    config.info.lo_sizelimit = span.size;
    std::snprintf(reinterpret_cast<char*>(config.info.lo_file_name), LO_NAME_SIZE, "%s",
                  backing.c_str());
    if (ioctl(fd, LOOP_CONFIGURE, &config) == 0) {
      fd_ = fd;
      device_ = device;
    } else {
      error = device + ": " + std::strerror(errno);
      close(fd);
      if (errno != EBUSY) break;
    }
  }
  close(file);
  close(control);
  return fd_ >= 0;
}

void LoopDevice::Detach() {
  if (fd_ < 0) return;
  // A device still in use (mounted) goes when its user lets go, by the autoclear flag.
  ioctl(fd_, LOOP_CLR_FD, 0);
  close(fd_);
  fd_ = -1;
  device_.clear();
}
#else
bool LoopDevice::Attach(const std::string&, std::string& error, const LoopSpan&) {
  error = "no loop devices on this system";
  return false;
}
void LoopDevice::Detach() {}
#endif

std::string LoopShowing(const VolumeSystem& system, const std::string& backing, uint64_t offset) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path wanted = fs::weakly_canonical(backing, ec);
  if (ec) return {};
  for (fs::directory_iterator it(fs::path(system.sysfsRoot) / "block", ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind("loop", 0) != 0) continue;
    std::string file, at;
    std::getline(std::ifstream(it->path() / "loop/backing_file"), file);
    std::getline(std::ifstream(it->path() / "loop/offset"), at);
    std::error_code same;
    if (!file.empty() && at == std::to_string(offset) && fs::equivalent(file, wanted, same))
      return "/dev/" + name;
  }
  return {};
}

}  // namespace vintrel::volumes
