#pragma once
// What the emulated disks hold: an image file per disk, where the profile gives one, and the
// block device a drive shows while it holds that disk. The device is a read-only loop device over
// the image where this process may attach one (root, or access to /dev/loop-control), with its
// partitions as nodes of their own where the kernel reads the table, else the image file itself;
// a loop device is detached when its disk leaves the drive and at the end.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "emulator/profile.h"
#include "volumes/loop.h"

namespace vintrel::emulator {

// The image of a cartridge ("D05": the disk that started in cell 5): the profile's diskN.image,
// else images/NNNN.img where that file exists; empty for a blank disk.
std::string ImageOf(const Profile& profile, const std::string& cartridge);

// The image's size in bytes; none where it cannot be read.
std::optional<uint64_t> ImageBytes(const std::string& path);

// A read-only loop device over an image, detached when destroyed.
using volumes::LoopDevice;

// The block devices of the drives: one loop device per drive while its disk has an image.
class DriveMedia {
 public:
  DriveMedia() = default;
  ~DriveMedia();
  DriveMedia(const DriveMedia&) = delete;
  DriveMedia& operator=(const DriveMedia&) = delete;

  // A blank disk's image: a sparse file of `bytes` of zeros, made at the first call and removed
  // with this object; "" where none can be made.
  std::string BlankImage(uint64_t bytes);

  // The device for drive n (1 or 2) holding `cartridge` (empty: none), attaching as needed and
  // detaching what the drive held before; "" for an empty drive or a blank disk.
  std::string DeviceFor(int drive, const std::string& cartridge, const std::string& image);
  // The drive's disk left: its loop device goes.
  void Left(int drive, const std::string& cartridgeNow);

 private:
  struct Held {
    std::string cartridge;
    std::string image;
    LoopDevice loop;
    bool loopRefused = false;  // this process may not attach: the image file stands in
  };
  std::array<Held, kMaxDrives> held_;
  std::string blank_;
};

}  // namespace vintrel::emulator
