#include "volumes/volumes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <limits>
#include <string_view>

namespace vintrel::volumes {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxAttributeBytes = 4096;  // a sysfs attribute is at most a page
// The mount table is read to its end, however long: a mount cut off would let a mounted disk be
// sent home.
constexpr std::size_t kWhole = std::numeric_limits<std::size_t>::max();

// At most `limit` bytes of a regular file, read without blocking; empty when it cannot be read
// or is no regular file. `broken` tells a read that failed after the file was opened. Windows
// has neither sysfs nor a mount table: nothing is known there.
std::string ReadRegularFile(const std::string& path, std::size_t limit, bool* broken = nullptr) {
#ifdef _WIN32
  (void)path;
  (void)limit;
  return {};
#else
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return {};
  std::string text;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    char buffer[65536];
    while (text.size() < limit) {
      const ssize_t got = ::read(fd, buffer, std::min(sizeof buffer, limit - text.size()));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && broken) *broken = true;
      if (got <= 0) break;
      text.append(buffer, static_cast<std::size_t>(got));
    }
  }
  ::close(fd);
  return text;
#endif
}

std::string FirstLine(const std::string& path) {
  std::string text = ReadRegularFile(path, kMaxAttributeBytes);
  text.erase(std::find(text.begin(), text.end(), '\n'), text.end());
  while (!text.empty() && (text.back() == ' ' || text.back() == '\r')) text.pop_back();
  return text;
}

// "\040" and the like back to the byte; anything else as it stands.
std::string Unescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto octal = [&](std::size_t at) {
      return at < text.size() && text[at] >= '0' && text[at] <= '7';
    };
    if (text[i] == '\\' && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
      out += static_cast<char>(((text[i + 1] - '0') << 6) | ((text[i + 2] - '0') << 3) |
                               (text[i + 3] - '0'));
      i += 3;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t at = 0;
  while (at < line.size()) {
    const std::size_t start = line.find_first_not_of(' ', at);
    if (start == std::string_view::npos) break;
    const std::size_t end = std::min(line.find(' ', start), line.size());
    fields.push_back(line.substr(start, end - start));
    at = end;
  }
  return fields;
}

// A device number as sysfs and mountinfo write it: "MAJOR:MINOR", both decimal.
bool IsDevNumber(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == 0 || colon == std::string_view::npos || colon + 1 == text.size()) return false;
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return c == ':' || (c >= '0' && c <= '9'); }) &&
         text.find(':', colon + 1) == std::string_view::npos;
}

// A device name that names one entry of a folder.
bool IsEntryName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

struct Member {
  std::string path;
  std::string devNumber;  // empty where sysfs does not tell
  long partition = 0;     // 0 for the whole device
};

long PartitionNumber(const fs::path& dir) {
  const std::string text = FirstLine((dir / "partition").string());
  long value = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && ptr == text.data() + text.size() && value > 0 ? value : 0;
}

std::string DevNumberAt(const fs::path& dir) {
  std::string number = FirstLine((dir / "dev").string());
  return IsDevNumber(number) ? number : std::string();
}

}  // namespace

std::vector<MountEntry> ParseMountinfo(const std::string& text) {
  std::vector<MountEntry> entries;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const std::vector<std::string_view> f = Fields(std::string_view(text).substr(at, end - at));
    at = end + 1;
    // ID PARENT MAJ:MIN ROOT MOUNTPOINT OPTIONS [OPTIONAL...] - FSTYPE SOURCE SUPEROPTIONS
    const auto dash = std::find(f.begin() + std::min<std::size_t>(f.size(), 6), f.end(), "-");
    if (f.size() < 6 || dash == f.end() || f.end() - dash < 3 || !IsDevNumber(f[2])) continue;
    entries.push_back({std::string(f[2]), Unescape(f[4]), Unescape(dash[2])});
  }
  return entries;
}

std::string DriveVolume::MountPoints() const {
  std::vector<std::string> seen;
  std::string joined;
  for (const Mount& m : mounts) {
    if (std::find(seen.begin(), seen.end(), m.mountPoint) != seen.end()) continue;
    seen.push_back(m.mountPoint);
    joined += (joined.empty() ? "" : ", ") + m.mountPoint;
  }
  return joined;
}

std::string Describe(const DriveVolume& volume) {
  if (!volume.Known()) return {};
  if (!volume.Mounted()) return volume.device;
  return volume.device + ", mounted at " + volume.MountPoints();
}

std::string ScsiBlockDevice(const VolumeSystem& system, int host, int target) {
  if (host < 0 || target < 0) return {};
  const fs::path block = fs::path(system.sysfsRoot) / "class/scsi_device" /
                         (std::to_string(host) + ":0:" + std::to_string(target) + ":0") /
                         "device/block";
  std::error_code ec;
  std::vector<std::string> names;
  for (fs::directory_iterator it(block, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (IsEntryName(name)) names.push_back(name);
  }
  if (names.empty()) return {};
  // One disk behind one SCSI device; should there be more, always the same one.
  std::sort(names.begin(), names.end());
  return "/dev/" + names.front();
}

void ShowDriveEmptyToKernel(const std::string& device) {
#ifdef _WIN32
  (void)device;  // no block devices known there
#else
  struct stat status {};
  if (device.empty() || ::stat(device.c_str(), &status) != 0 || !S_ISBLK(status.st_mode)) return;
  // O_NONBLOCK: the open succeeds without a medium, after the kernel's look at the drive.
  const int fd = ::open(device.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) ::close(fd);
#endif
}

DriveVolume ReadVolume(const VolumeSystem& system, const std::string& devicePath) {
  DriveVolume volume;
  if (devicePath.empty()) return volume;
  // A link such as /dev/disk/by-id/... stands for the node it names, as sysfs and mounts do.
  std::error_code linkError;
  const fs::path resolved = fs::is_symlink(devicePath, linkError)
                                ? fs::canonical(devicePath, linkError)
                                : fs::path(devicePath);
  const fs::path node = linkError ? fs::path(devicePath) : resolved;
  volume.device = node.string();

  const std::string name = node.filename().string();
  std::vector<Member> members{{volume.device, {}, 0}};
  if (IsEntryName(name)) {
    const fs::path dir = fs::path(system.sysfsRoot) / "class/block" / name;
    members.front().devNumber = DevNumberAt(dir);
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string part = it->path().filename().string();
      const long number = PartitionNumber(it->path());
      if (number > 0 && IsEntryName(part))
        members.push_back({(node.parent_path() / part).string(), DevNumberAt(it->path()), number});
    }
  }
  std::sort(members.begin() + 1, members.end(),
            [](const Member& a, const Member& b) { return a.partition < b.partition; });
  for (const Member& m : members) volume.members.push_back(m.path);

  bool broken = false;
  const std::string table = ReadRegularFile(system.mountinfo, kWhole, &broken);
  if (broken) {
    // Whatever was not read may hold a mount of this disk.
    volume.mounts.push_back({volume.device, "(unknown: the mount table could not be read)"});
    volume.mountTableUnread = true;
    return volume;
  }
  for (const MountEntry& entry : ParseMountinfo(table)) {
    const auto member = std::find_if(members.begin(), members.end(), [&](const Member& m) {
      return (!m.devNumber.empty() && m.devNumber == entry.devNumber) || m.path == entry.source;
    });
    if (member != members.end()) volume.mounts.push_back({member->path, entry.mountPoint});
  }
  return volume;
}

bool MountPointOf(const VolumeSystem& system, const std::string& device, std::string& mountPoint) {
  mountPoint.clear();
  const DriveVolume volume = ReadVolume(system, device);
  if (volume.mountTableUnread) return false;
  for (const Mount& mount : volume.mounts)
    if (mount.device == volume.device) {
      mountPoint = mount.mountPoint;
      break;
    }
  return true;
}

DriveVolume VolumeAccess::Of(int drive) const {
  if (!devices_) return {};
  return ReadVolume(system_, devices_(drive));
}

}  // namespace vintrel::volumes
