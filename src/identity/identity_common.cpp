// What every build of the prober shares: the disk's key, label and the texts.

#include <sys/stat.h>

#include <cstdio>

#include "identity/probe.h"

namespace vintrel::identity {

// The pointer leads into `volumes` and is good only until that vector changes or the identity goes
// away. A first partition without a UUID gives way to a later one that has it.
const Volume* DiskIdentity::Main() const {
  for (const Volume& volume : volumes)
    if (!volume.uuid.empty()) return &volume;
  return volumes.empty() ? nullptr : &volumes.front();
}

std::string DiskIdentity::Key() const {
  const Volume* main = Main();
  // Main prefers a volume with a UUID, so an empty one here means that no volume has any.
  if (main != nullptr && !main->uuid.empty()) return main->uuid;
  return "sha256:" + fingerprint;
}

std::string DiskIdentity::Label() const {
  for (const Volume& volume : volumes)
    if (!volume.label.empty()) return volume.label;
  return {};
}

std::string VolumeDevice(const std::string& device, const Volume& volume) {
  if (volume.offset == 0) return device;
  const std::string number = std::to_string(volume.partition);
  // A name ending in a digit needs the "p" to keep the numbers apart: "/dev/loop0" gives
  // "/dev/loop0p1", "/dev/sdc" gives "/dev/sdc1".
  const bool endsInDigit = !device.empty() && device.back() >= '0' && device.back() <= '9';
  const std::string node = device + (endsInDigit ? "p" : "") + number;
  struct stat info {};
  return stat(node.c_str(), &info) == 0 && S_ISBLK(info.st_mode) ? node : std::string();
}

std::string SizeText(uint64_t bytes) {
  static const char* const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  double value = static_cast<double>(bytes);
  std::size_t unit = 0;
  while (value >= 1024 && unit + 1 < std::size(kUnits)) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  // Whole values drop the decimal: 2048 gives "2 KiB", 1536 gives "1.5 KiB".
  if (unit == 0 || value >= 10 || value == static_cast<double>(static_cast<uint64_t>(value)))
    std::snprintf(text, sizeof text, "%.0f %s", value, kUnits[unit]);
  else
    std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  return text;
}

std::string Probed::Summary() const {
  const Volume* main = identity.Main();
  if (status != ProbeStatus::kFound || main == nullptr) return kNoFileSystemText;
  std::string text = main->type;
  // The label may come from another volume than the type and size, which are the main volume's.
  const std::string label = identity.Label();
  if (!label.empty()) text += " " + label;
  return text + ", " + SizeText(main->size);
}

}  // namespace vintrel::identity
