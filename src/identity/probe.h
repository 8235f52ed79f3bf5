#pragma once
// The identity of the disk in a drive: its partition table and, for the whole disk and for each
// partition, the file system's type, label, UUID and size, read with libblkid from its block
// device (or an image file). The device is opened read-only and never written.

#include <cstdint>
#include <string>
#include <vector>

namespace vintrel::identity {

// What the probe says where it finds nothing it can name: no medium, an unreadable or blank disk,
// damaged superblocks.
inline constexpr const char* kNoFileSystemText = "no file system found";

// Bytes at the start of the disk whose SHA-256 stands for a disk without a UUID.
constexpr std::size_t kFingerprintBytes = 64 * 1024;

struct Volume {
  int partition = 0;  // 0 the whole disk, else the partition's number
  uint64_t offset = 0;
  uint64_t size = 0;
  std::string type;  // "ext4", "vfat", "udf", ...
  std::string label;
  std::string uuid;
};

struct DiskIdentity {
  uint64_t size = 0;
  std::string partitionTable;   // "dos", "gpt", ...; empty without one
  std::vector<Volume> volumes;  // each with a file system: the whole disk's, or its partitions'
  std::string fingerprint;  // hex SHA-256 of the first kFingerprintBytes (fewer on a small disk)

  bool HasFileSystem() const { return !volumes.empty(); }
  // The first volume with a UUID, else the first volume; null without a file system.
  const Volume* Main() const;
  // What the disk is known by: its main volume's UUID, else "sha256:" and the fingerprint.
  std::string Key() const;
  // The first label any volume has; empty when none has one.
  std::string Label() const;
};

enum class ProbeStatus {
  kFound,         // at least one file system
  kNoFileSystem,  // readable, but nothing libblkid recognises (blank, garbage, damaged)
  kUnreadable,    // no medium, or the device cannot be opened or read
};

struct Probed {
  ProbeStatus status = ProbeStatus::kUnreadable;
  DiskIdentity identity;
  std::string reason;  // kUnreadable: what the system said (for a log, never a box of its own)

  bool Found() const { return status == ProbeStatus::kFound; }
  // "ext4 ARCHIVE-05, 64 MiB" or kNoFileSystemText.
  std::string Summary() const;
};

// The node to mount `volume` of the disk at `device` by: the device itself for a file system at
// its start, else the partition's own node ("/dev/sdc1", "/dev/loop0p1") where there is one;
// empty where there is none.
std::string VolumeDevice(const std::string& device, const Volume& volume);

// Probes the block device or image file at `device`.
Probed ProbeDisk(const std::string& device);

// "512 B", "64 MiB", "1.3 GiB": binary units, one decimal below 10.
std::string SizeText(uint64_t bytes);

}  // namespace vintrel::identity
