/*
 * Builds a picture of the SCSI hosts and their generic nodes from sysfs, then answers lookups from
 * that picture without reading again. ReadSgBusLayout takes the hosts first and the nodes second,
 * and both passes fill the same map by host number. ReadSgQueueLimit goes back to sysfs with the
 * node names a layout holds, so it needs one that was read before. Missing or malformed entries
 * turn into empty values, -1, 0 or a skipped entry, not into an error for the caller.
 */
#include "scsi/sg_bus.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include "common/text.h"
#include "scsi/bus_layout.h"

namespace vintrel::scsi {
namespace {

namespace fs = std::filesystem;

// The whole text must be a decimal number: "12" gives 12, while "12a", " 12", "+12" and a value
// too large for long long give nothing. A minus sign is accepted, so callers that need a
// non-negative number check for it.
std::optional<long long> ParseInt(std::string_view text) {
  long long value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end || text.empty()) return std::nullopt;
  return value;
}

struct Address {
  long long host, channel, target, lun;
};

// "H:C:T:L", as the kernel names a SCSI device.
std::optional<Address> ParseAddress(std::string_view text) {
  long long parts[4];
  // The first three parts end at a colon and the last takes all that remains. "0:0:3:0" gives 0,
  // 0, 3, 0; with a fifth part, "0:0:3:0:1", the last part is "0:1", which ParseInt refuses.
  for (int i = 0; i < 4; ++i) {
    const std::size_t colon = i < 3 ? text.find(':') : text.size();
    if (colon == std::string_view::npos) return std::nullopt;
    const auto value = ParseInt(text.substr(0, colon));
    if (!value || *value < 0) return std::nullopt;
    parts[i] = *value;
    text.remove_prefix(i < 3 ? colon + 1 : colon);
  }
  return Address{parts[0], parts[1], parts[2], parts[3]};
}

// Must hold before a number is narrowed to int for a map key. With 32766 as the highest number, a
// count of one more, 32767, is still a valid int16_t.
bool FitsBus(long long value) {
  return value >= 0 && value <= kMaxBusNumber;
}

// The kernel's max_sectors_kb is an unsigned int; anything larger is not its value.
constexpr int64_t kMaxSectorsKb = std::numeric_limits<uint32_t>::max();
constexpr std::size_t kMaxAttributeBytes = 4096;  // a sysfs attribute is at most a page

// The name of the device a `device` link points at, whether it is a link or not.
std::string LinkedName(const fs::path& link) {
  // The link's own text is enough, since only its last component counts: "../../../0:0:3:0" gives
  // "0:0:3:0". The canonical path serves where reading a link fails, and its success clears `ec`
  // again.
  std::error_code ec;
  fs::path target = fs::read_symlink(link, ec);
  if (ec) target = fs::canonical(link, ec);
  if (ec) return {};
  return target.filename().string();
}

// The driver bound to the nearest parent of the host's device that has one.
std::string DriverName(const fs::path& hostEntry) {
  std::error_code ec;
  fs::path dir = fs::canonical(hostEntry / "device", ec);
  if (ec) return {};
  // Climbs at most five levels and stops at the root. From ".../0000:00:1f.2/ata1/host0" it tries
  // ata1 first, then the PCI device, whose `driver` link ends in the driver's name.
  for (int depth = 0; depth < 5 && dir.has_relative_path(); ++depth) {
    dir = dir.parent_path();
    const fs::path driver = fs::read_symlink(dir / "driver", ec);
    if (!ec) return driver.filename().string();
  }
  return {};
}

// A proc_name that reads "(null)" counts as no name at all, so the driver's name stands in for it
// too.
std::string HostName(const fs::path& hostEntry) {
  std::string name = ReadSysfsLine((hostEntry / "proc_name").string());
  if (name.empty() || name == "(null)") name = DriverName(hostEntry);
  return name;
}

// A folder that cannot be opened gives an empty list, and an error on the way ends the walk with
// the entries found so far. The order is that of the text, so "host10" comes before "host2".
std::vector<fs::path> Entries(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    out.push_back(it->path());
  }
  // In name order, so that what is named to the user comes in one order.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

std::string ReadSysfsLine(const std::string& path) {
  // Checked before opening, so that no device is opened, and again on what was opened.
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
  // O_NONBLOCK matters if the path has become a FIFO since the check above: opening one for
  // reading would otherwise wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    text.resize(kMaxAttributeBytes);
    std::size_t got = 0;
    // A read may return less than asked for, so it goes on until the end, an error or a full
    // buffer. An interrupted read is tried again; after any other error the bytes already read are
    // kept.
    while (got < text.size()) {
      const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    text.resize(got);
  }
  ::close(fd);
  // Without a newline, find answers npos and the whole text is the line. Only trailing blanks go:
  // a leading one stays and makes ParseInt refuse the line.
  std::string line = text.substr(0, text.find('\n'));
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) {
    line.pop_back();
  }
  return line;
}

std::optional<int64_t> ReadSysfsNumber(const std::string& path, int64_t min, int64_t max) {
  const auto value = ParseInt(ReadSysfsLine(path));
  if (!value || *value < min || *value > max) return std::nullopt;
  return *value;
}

std::string PrintableDeviceText(const std::string& text) {
  std::string out;
  // AsciiText runs first, so the backslashes added here do not pass through it. A double quote
  // becomes the four characters \x22.
  for (const char c : AsciiText(text)) {
    if (c == '"' || c == '\'' || c == '`')
      out += c == '"' ? "\\x22" : c == '\'' ? "\\x27" : "\\x60";
    else
      out += c;
  }
  return out;
}

bool IsPlainDeviceText(const std::string& text) {
  // The ranges are spelled out so that the answer does not depend on the locale, as isalnum's
  // would. An empty text is not plain, and a tab is not a blank here.
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ';
  });
}

int SgBusLayout::AdapterCount() const {
  return AdapterCountOf(hosts);
}

int SgBusLayout::MaxTargetCount(int host) const {
  // The reference return type keeps the map of targets from being copied.
  return TargetCountOf(
      hosts, host, [](const SgHost& h) -> const auto& { return h.targets; });
}

int SgBusLayout::OwnId(int host) const {
  const auto it = hosts.find(host);
  return it == hosts.end() ? -1 : OwnIdOf(it->second.ownId, it->second.targets);
}

std::string SgBusLayout::Name(int host) const {
  const auto it = hosts.find(host);
  return it == hosts.end() ? std::string() : it->second.name;
}

// The pointer leads into this layout's own map, so it must not outlive the layout or the entry.
const std::string* SgBusLayout::Node(int host, int target) const {
  const auto it = hosts.find(host);
  if (it == hosts.end()) return nullptr;
  const auto node = it->second.targets.find(target);
  return node == it->second.targets.end() ? nullptr : &node->second;
}

SgBusLayout ReadSgBusLayout(const std::string& sysfsRoot) {
  SgBusLayout layout;
  const fs::path root(sysfsRoot);

  for (const fs::path& entry : Entries(root / "class" / "scsi_host")) {
    const std::string file = entry.filename().string();
    if (!file.starts_with("host")) continue;
    // Only a number may follow the four letters: "host12" gives 12, and any other name is skipped
    // without a word.
    const auto number = ParseInt(std::string_view(file).substr(4));
    if (!number || *number < 0) continue;
    if (!FitsBus(*number)) {
      layout.passedOver.push_back(file.substr(0, 4) + " " + file.substr(4));
      continue;
    }
    // Creates the host even if no attribute can be read, so that it still counts as an adapter.
    SgHost& host = layout.hosts[static_cast<int>(*number)];
    host.name = HostName(entry);
    // An id outside 0 to kMaxBusNumber, such as -1, is left out, and ownId keeps its -1.
    if (const auto id = ReadSysfsNumber((entry / "this_id").string(), 0, kMaxBusNumber)) {
      host.ownId = static_cast<int>(*id);
    }
  }

  for (const fs::path& entry : Entries(root / "class" / "scsi_generic")) {
    const std::string name = LinkedName(entry / "device");
    const auto address = ParseAddress(name);
    // This comes before the range check, so a node on another channel or LUN is dropped silently
    // and never listed as passed over.
    if (!address || address->channel != 0 || address->lun != 0) continue;
    if (!FitsBus(address->host) || !FitsBus(address->target)) {
      layout.passedOver.push_back(entry.filename().string() + " (" + name + ")");
      continue;
    }
    // Indexing adds a host that the first pass did not find; it then has no name and an ownId of
    // -1.
    layout.hosts[static_cast<int>(address->host)].targets[static_cast<int>(address->target)] =
        entry.filename().string();
  }
  return layout;
}

int64_t ReadSgQueueLimit(const std::string& sysfsRoot, const SgBusLayout& layout, int host) {
  const auto it = layout.hosts.find(host);
  if (it == layout.hosts.end()) return 0;
  for (const auto& [target, node] : it->second.targets) {
    const fs::path blocks =
        fs::path(sysfsRoot) / "class" / "scsi_generic" / node / "device" / "block";
    // Targets come in ascending id order. One without a block folder yields no entries, and the
    // search moves on to the next.
    for (const fs::path& block : Entries(blocks)) {
      const auto kb =
          ReadSysfsNumber((block / "queue" / "max_sectors_kb").string(), 1, kMaxSectorsKb);
      // The product is taken in 64 bits, as the largest accepted value would overflow 32: 512
      // gives 524288 bytes. A limit of 0 was refused above, so a result of 0 can only mean that
      // none was found.
      if (kb) return *kb * 1024;
    }
  }
  return 0;
}

}  // namespace vintrel::scsi
