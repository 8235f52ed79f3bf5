#include "emulator/media.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

#ifdef __linux__
#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace vintrel::emulator {

std::string ImageOf(const Profile& profile, const std::string& cartridge) {
  // "D05": the disk whose home is cell 5.
  if (cartridge.size() < 2 || cartridge[0] != 'D') return {};
  int cell = 0;
  for (std::size_t i = 1; i < cartridge.size(); ++i) {
    if (cartridge[i] < '0' || cartridge[i] > '9') return {};
    cell = cell * 10 + (cartridge[i] - '0');
  }
  if (const auto given = profile.diskImages.find(cell); given != profile.diskImages.end())
    return given->second;
  if (profile.imagesFolder.empty()) return {};
  char name[16];
  std::snprintf(name, sizeof name, "/%04d.img", cell);
  const std::string path = profile.imagesFolder + name;
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) ? path : std::string();
}

std::optional<uint64_t> ImageBytes(const std::string& path) {
  struct stat info {};
  if (path.empty() || stat(path.c_str(), &info) != 0) return std::nullopt;
  return static_cast<uint64_t>(info.st_size);
}

#ifdef __linux__
constexpr unsigned kLoopMajor = 7;

bool LoopDevice::Attach(const std::string& image, std::string& error) {
  Detach();
  const int control = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
  if (control < 0) {
    error = std::string("/dev/loop-control: ") + std::strerror(errno);
    return false;
  }
  const int backing = open(image.c_str(), O_RDONLY | O_CLOEXEC);
  if (backing < 0) {
    error = image + ": " + std::strerror(errno);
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
    config.fd = static_cast<uint32_t>(backing);
    // Autoclear: the kernel detaches it once its last user is gone, also if this process dies.
    config.info.lo_flags = LO_FLAGS_READ_ONLY | LO_FLAGS_AUTOCLEAR;
    std::snprintf(reinterpret_cast<char*>(config.info.lo_file_name), LO_NAME_SIZE, "%s",
                  image.c_str());
    if (ioctl(fd, LOOP_CONFIGURE, &config) == 0) {
      fd_ = fd;
      device_ = device;
    } else {
      error = device + ": " + std::strerror(errno);
      close(fd);
      if (errno != EBUSY) break;
    }
  }
  close(backing);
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
bool LoopDevice::Attach(const std::string&, std::string& error) {
  error = "no loop devices on this system";
  return false;
}
void LoopDevice::Detach() {}
#endif

DriveMedia::~DriveMedia() {
  for (Held& held : held_) held.loop.Detach();
  if (!blank_.empty()) std::remove(blank_.c_str());
}

std::string DriveMedia::BlankImage(uint64_t bytes) {
  if (!blank_.empty()) return blank_;
#ifdef __linux__
  const char* folder = std::getenv("TMPDIR");
  std::string pattern = std::string(folder && *folder ? folder : "/tmp") + "/vintrel-blank-XXXXXX";
  const int fd = mkstemp(pattern.data());
  if (fd < 0) return {};
  const bool sized = ftruncate(fd, static_cast<off_t>(bytes)) == 0;
  close(fd);
  if (!sized) {
    std::remove(pattern.c_str());
    return {};
  }
  blank_ = pattern;
#else
  (void)bytes;
#endif
  return blank_;
}

std::string DriveMedia::DeviceFor(int drive, const std::string& cartridge,
                                  const std::string& image) {
  if (drive < 1 || drive > kMaxDrives) return {};
  Held& held = held_[static_cast<std::size_t>(drive - 1)];
  if (held.cartridge != cartridge || held.image != image) {
    held.loop.Detach();
    held.cartridge = cartridge;
    held.image = image;
    held.loopRefused = false;
  }
  if (cartridge.empty() || image.empty()) return {};
  if (!held.loop.attached() && !held.loopRefused) {
    std::string error;
    held.loopRefused = !held.loop.Attach(image, error);
  }
  return held.loop.attached() ? held.loop.device() : image;
}

void DriveMedia::Left(int drive, const std::string& cartridgeNow) {
  if (drive < 1 || drive > kMaxDrives) return;
  Held& held = held_[static_cast<std::size_t>(drive - 1)];
  if (held.cartridge == cartridgeNow) return;
  held.loop.Detach();
  held.cartridge.clear();
  held.image.clear();
}

}  // namespace vintrel::emulator
