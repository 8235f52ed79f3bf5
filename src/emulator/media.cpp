/*
 * Turns a cartridge name into an image path, and that image into the path a drive shows. ImageOf
 * picks the image; DeviceFor attaches a loop device over it and remembers it in the drive's entry
 * of held_, until Left, a different disk or the destructor detaches it.
 */
#include "emulator/media.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

#ifdef __linux__
#include <unistd.h>
#endif

namespace vintrel::emulator {

std::string ImageOf(const Profile& profile, const std::string& cartridge) {
  // "D05": the disk whose home is cell 5.
  if (cartridge.size() < 2 || cartridge[0] != 'D') return {};
  int cell = 0;
  // "D05" gives 0, then 5; leading zeros do not count, so "D5" is the same cell.
  for (std::size_t i = 1; i < cartridge.size(); ++i) {
    if (cartridge[i] < '0' || cartridge[i] > '9') return {};
    cell = cell * 10 + (cartridge[i] - '0');
  }
  // The profile's own entry wins and is returned without looking at the disk; only a file from the
  // folder must exist and be regular.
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

DriveMedia::~DriveMedia() {
  for (Held& held : held_) held.loop.Detach();
  if (!blank_.empty()) std::remove(blank_.c_str());
}

std::string DriveMedia::BlankImage(uint64_t bytes) {
  // The first successful call fixes the size; later calls get the same file whatever `bytes` says.
  if (!blank_.empty()) return blank_;
#ifdef __linux__
  const char* folder = std::getenv("TMPDIR");
  std::string pattern = std::string(folder && *folder ? folder : "/tmp") + "/vintrel-blank-XXXXXX";
  // mkstemp writes the final name into `pattern`, so the cleanup and blank_ below use the real
  // path.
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
  // A refusal is remembered until the cartridge or image changes, so repeated calls do not retry
  // the attach.
  if (!held.loop.attached() && !held.loopRefused) {
    std::string error;
    held.loopRefused = !held.loop.Attach(image, error, {0, 0, true});
  }
  return held.loop.attached() ? held.loop.device() : image;
}

void DriveMedia::Left(int drive, const std::string& cartridgeNow) {
  if (drive < 1 || drive > kMaxDrives) return;
  Held& held = held_[static_cast<std::size_t>(drive - 1)];
  // Clearing the record makes the next DeviceFor see a change, even for the same disk coming back.
  if (held.cartridge == cartridgeNow) return;
  held.loop.Detach();
  held.cartridge.clear();
  held.image.clear();
}

}  // namespace vintrel::emulator
