#pragma once
// The SCSI buses as the Linux kernel shows them in sysfs: which host adapters there are, and
// which targets on them have a SCSI-generic node. Only channel 0 and LUN 0 count; the host adapter
// number is the kernel's SCSI host number, so that "HA : n" matches what lsscsi shows.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vintrel::scsi {

struct SgHost {
  int ownId = -1;    // the kernel's this_id; -1 where it does not say
  std::string name;  // proc_name, else the name of the driver behind the host; may be empty
  std::map<int, std::string> targets;  // target id -> node name ("sg3")
};

// The highest host or target number the adapter interface carries: its numbers and counts are
// 16-bit.
constexpr int kMaxBusNumber = 32766;

struct SgBusLayout {
  // Every host number that sysfs names, from a scsi_host entry or from a node's address.
  std::map<int, SgHost> hosts;
  // What was passed over for a number above kMaxBusNumber: "host 32767", "sg3 (0:0:40000:0)".
  std::vector<std::string> passedOver;

  // One more than the highest host number, 0 with none: sparse numbers leave empty adapters.
  int AdapterCount() const;
  // One more than the highest target id with a node on `host`, 0 where it has none.
  int MaxTargetCount(int host) const;
  // The adapter's own id where the kernel tells one that no target uses, else -1.
  int OwnId(int host) const;
  std::string Name(int host) const;  // empty for a host number with no adapter
  // The node name at host:target, or null.
  const std::string* Node(int host, int target) const;
};

// Reads class/scsi_generic and class/scsi_host under `sysfsRoot` ("/sys"). Missing folders or
// attributes make an empty or partial bus, never an error.
SgBusLayout ReadSgBusLayout(const std::string& sysfsRoot);

// The largest transfer, in bytes, that a node of `host` takes: the max_sectors_kb of the first
// block device behind one of its targets, else 0.
int64_t ReadSgQueueLimit(const std::string& sysfsRoot, const SgBusLayout& layout, int host);

// The first line of a regular file, read without blocking and at most a page of it, with its
// trailing blanks removed; empty when it cannot be read or is no regular file (a FIFO, a device).
std::string ReadSysfsLine(const std::string& path);

// The first line of the file as a decimal number from `min` to `max`; nothing when it is missing,
// is no number or does not fit.
std::optional<int64_t> ReadSysfsNumber(const std::string& path, int64_t min, int64_t max);

// A text a device or its driver gives, fit to be shown in a message and between quotes: as
// AsciiText shows it (common/text.h), quotes written "\xNN" as well.
std::string PrintableDeviceText(const std::string& text);
// Whether the text is only letters, digits and blanks, so that a rule or a command may quote it.
bool IsPlainDeviceText(const std::string& text);

}  // namespace vintrel::scsi
