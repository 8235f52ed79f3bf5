// The prober on libblkid. Each volume is probed with superblock detection only, over the one
// descriptor opened for the disk, so that a partition needs no device node of its own.

#include <blkid/blkid.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "identity/probe.h"
#include "readout/sha256.h"

namespace vintrel::identity {
namespace {

constexpr uint64_t kSectorBytes = 512;  // libblkid's partition offsets are in 512-byte sectors

struct ProbeDeleter {
  void operator()(blkid_probe probe) const { blkid_free_probe(probe); }
};
using ProbePtr = std::unique_ptr<std::remove_pointer_t<blkid_probe>, ProbeDeleter>;

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

std::string Value(blkid_probe probe, const char* name) {
  const char* data = nullptr;
  size_t length = 0;
  if (blkid_probe_lookup_value(probe, name, &data, &length) != 0 || data == nullptr) return {};
  // libblkid counts the terminating NUL in the length.
  return std::string(data, strnlen(data, length));
}

// The file system of the area [offset, offset + size) of the disk; false where there is none.
bool ProbeVolume(int fd, uint64_t offset, uint64_t size, Volume& volume) {
  ProbePtr probe(blkid_new_probe());
  if (!probe) return false;
  if (blkid_probe_set_device(probe.get(), fd, static_cast<blkid_loff_t>(offset),
                             static_cast<blkid_loff_t>(size)) != 0)
    return false;
  blkid_probe_enable_partitions(probe.get(), 0);
  blkid_probe_enable_superblocks(probe.get(), 1);
  blkid_probe_set_superblocks_flags(
      probe.get(), BLKID_SUBLKS_LABEL | BLKID_SUBLKS_UUID | BLKID_SUBLKS_TYPE | BLKID_SUBLKS_USAGE);
  if (blkid_do_safeprobe(probe.get()) != 0) return false;
  if (Value(probe.get(), "USAGE") != "filesystem") return false;
  volume.offset = offset;
  volume.size = static_cast<uint64_t>(blkid_probe_get_size(probe.get()));
  volume.type = Value(probe.get(), "TYPE");
  volume.label = Value(probe.get(), "LABEL");
  volume.uuid = Value(probe.get(), "UUID");
  return !volume.type.empty();
}

std::string Fingerprint(int fd) {
  std::string data(kFingerprintBytes, '\0');
  std::size_t have = 0;
  while (have < data.size()) {
    const ssize_t got = pread(fd, data.data() + have, data.size() - have, static_cast<off_t>(have));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    have += static_cast<std::size_t>(got);
  }
  data.resize(have);
  return readout::Sha256Hex(data);
}

}  // namespace

Probed ProbeDisk(const std::string& device) {
  Probed probed;
  const int fd = open(device.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    probed.reason = device + ": " + std::strerror(errno);
    return probed;
  }
  Descriptor disk(fd);
  DiskIdentity& identity = probed.identity;

  ProbePtr probe(blkid_new_probe());
  if (!probe || blkid_probe_set_device(probe.get(), fd, 0, 0) != 0) {
    probed.reason = device + ": cannot be probed";
    return probed;
  }
  identity.size = static_cast<uint64_t>(blkid_probe_get_size(probe.get()));
  // A drive without a medium opens but has no size, or cannot be read.
  char first[kSectorBytes];
  if (identity.size == 0 || pread(fd, first, sizeof first, 0) <= 0) {
    probed.reason = device + ": " + (identity.size == 0 ? "no medium" : std::strerror(errno));
    return probed;
  }

  blkid_probe_enable_superblocks(probe.get(), 0);
  blkid_probe_enable_partitions(probe.get(), 1);
  blkid_probe_set_partitions_flags(probe.get(), BLKID_PARTS_ENTRY_DETAILS);
  blkid_partlist partitions = nullptr;
  if (blkid_do_safeprobe(probe.get()) == 0) partitions = blkid_probe_get_partitions(probe.get());
  const int count = partitions != nullptr ? blkid_partlist_numof_partitions(partitions) : 0;
  if (count > 0) {
    if (blkid_parttable table = blkid_partlist_get_table(partitions))
      identity.partitionTable = blkid_parttable_get_type(table);
    for (int i = 0; i < count; ++i) {
      blkid_partition partition = blkid_partlist_get_partition(partitions, i);
      if (partition == nullptr) continue;
      const auto start = static_cast<uint64_t>(blkid_partition_get_start(partition));
      const auto sectors = static_cast<uint64_t>(blkid_partition_get_size(partition));
      // An extended partition's container holds no file system of its own.
      if (blkid_partition_is_extended(partition)) continue;
      Volume volume;
      volume.partition = blkid_partition_get_partno(partition);
      if (ProbeVolume(fd, start * kSectorBytes, sectors * kSectorBytes, volume))
        identity.volumes.push_back(volume);
    }
  } else {
    Volume volume;
    if (ProbeVolume(fd, 0, 0, volume)) identity.volumes.push_back(volume);
  }
  identity.fingerprint = Fingerprint(fd);
  probed.status = identity.HasFileSystem() ? ProbeStatus::kFound : ProbeStatus::kNoFileSystem;
  return probed;
}

}  // namespace vintrel::identity
