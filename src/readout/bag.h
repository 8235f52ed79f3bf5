#pragma once
// The destination of a read-out: a BagIt bag (RFC 8493) with one folder of payload per disk,
// data/0005/ holding image.img, image.map (ddrescue's mapfile) and disk.json. The manifest lists
// the disks that are finished; until every disk begun is finished, bag-info.txt carries
// "Bag-Status: incomplete". Every tag file is replaced whole (a fresh file, fsync, rename).

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "readout/ddrescue.h"

namespace vintrel::readout {

inline constexpr const char* kImageName = "image.img";
inline constexpr const char* kMapName = "image.map";
inline constexpr const char* kRecordName = "disk.json";

// What disk.json says of one disk.
struct DiskRecord {
  int cell = 0;
  std::string label;
  std::string uuid;
  std::string fileSystem;
  std::string fingerprint;  // SHA-256 of the first 64 KiB, what tells disks without a UUID apart
  uint64_t size = 0;        // bytes of the disk's block device
  uint64_t bytesRead = 0;
  uint64_t bytesNotRead = 0;  // bytes the drive could not read, after every retry
  std::vector<Extent> notRead;
  std::string started;  // ISO 8601, UTC
  std::string ended;
  std::string ddrescueVersion;
  std::string sha256;  // of image.img
};

std::string DiskJson(const DiskRecord& record);
std::optional<DiskRecord> ParseDiskJson(const std::string& text, std::string& error);

class Bag {
 public:
  // `folder` as the bag of the library named `identifier`: a folder that does not exist or is
  // empty becomes a new bag; a bag of the same library is opened to go on; anything else (other
  // files, another library's bag) is refused with the reason.
  static std::unique_ptr<Bag> Open(const std::string& folder, const std::string& identifier,
                                   std::string& error);

  const std::string& folder() const { return folder_; }
  std::string DiskFolder(int cell) const;
  std::string ImagePath(int cell) const { return DiskFolder(cell) + "/" + kImageName; }
  std::string MapPath(int cell) const { return DiskFolder(cell) + "/" + kMapName; }

  // The manifest lists the disk's files.
  bool Finished(int cell) const;
  // The image's digest in the manifest; empty for a disk not finished.
  std::string ImageDigest(int cell) const;
  // The disk.json of a disk begun, where there is one.
  std::optional<DiskRecord> Record(int cell) const;
  // The disk has a folder in data/.
  bool Begun(int cell) const { return begun_.count(cell) != 0; }
  // Every disk begun is finished.
  bool AllFinished() const;

  // Makes the disk's folder.
  bool Begin(int cell, std::string& error);
  // Writes disk.json (a disk not finished keeps it out of the manifest) and, with `finished`,
  // lists the disk's files in the manifest; the tag files follow.
  bool Write(const DiskRecord& record, bool finished, std::string& error);
  // bag-info.txt and tagmanifest-sha256.txt again; `complete` drops Bag-Status.
  bool WriteTags(bool complete, std::string& error);

 private:
  Bag(std::string folder, std::string identifier)
      : folder_(std::move(folder)), identifier_(std::move(identifier)) {}
  bool WriteManifest(std::string& error);
  bool Load(std::string& error);

  std::string folder_;
  std::string identifier_;
  std::map<std::string, std::string> manifest_;  // path inside the bag -> digest
  std::set<int> begun_;
  bool complete_ = false;
};

// The bytes a file system can still take for this user at `folder`.
uint64_t FreeBytes(const std::string& folder);
// Whether `folder` lies on the block device `device` or on one of its partitions.
bool OnDevice(const std::string& folder, const std::string& device);
// "64.0 MiB"
std::string Size(uint64_t bytes);

// Replaces the file at `path` with `text`: a fresh file beside it, fsync, rename.
bool ReplaceFile(const std::string& path, const std::string& text, std::string& error);

}  // namespace vintrel::readout
