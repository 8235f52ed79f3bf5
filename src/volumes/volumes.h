#pragma once
// The disk in a drive as the operating system sees it: a block device, its partitions and where
// they are mounted. Read from sysfs and mountinfo, so that a mounted file system is never pulled
// from under the system; mounting and unmounting go through a Mounter (the desktop's disk service
// in the window, udisksctl in vintrelctl).

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vintrel::volumes {

// What the reader looks at. The default is the running system.
struct VolumeSystem {
  std::string sysfsRoot = "/sys";
  std::string mountinfo = "/proc/self/mountinfo";
};

// One line of mountinfo, with the escapes (\040 and the like) decoded.
struct MountEntry {
  std::string devNumber;  // "8:33"
  std::string mountPoint;
  std::string source;  // "/dev/sdc1"; what was mounted, as the mount named it
};
// The lines of a mountinfo text; malformed lines are passed over.
std::vector<MountEntry> ParseMountinfo(const std::string& text);

struct Mount {
  std::string device;  // the node of the disk or of one of its partitions
  std::string mountPoint;
};

struct DriveVolume {
  std::string device;                // "/dev/sdc"; empty: the drive's block device is not known
  std::vector<std::string> members;  // the device, then its partitions in their order
  std::vector<Mount> mounts;         // every mount of a member, in mountinfo's order
  bool mountTableUnread = false;     // the table could not be read: `mounts` holds a stand-in

  bool Known() const { return !device.empty(); }
  bool Mounted() const { return !mounts.empty(); }
  // The distinct mount points joined by ", ".
  std::string MountPoints() const;
};

// "/dev/sdc" or "/dev/sdc, mounted at /media/op/ARCHIVE-05"; empty for an unknown device.
std::string Describe(const DriveVolume& volume);

// The block device node ("/dev/sdc") of the SCSI device host:0:target:0, from
// class/scsi_device/H:0:T:0/device/block/; empty when it has none.
std::string ScsiBlockDevice(const VolumeSystem& system, int host, int target);

// Opens and closes the block device of a drive that is empty now, just before a disk is moved into
// it. The kernel asks the drive, hears that it holds no medium and forgets the last disk's size
// and partitions, so that the first open after the load reads the new disk afresh. Without it the
// kernel may keep the old disk's capacity: a drive need not report a medium change (tgt's disk
// does not), and the unit attention of one that does may be taken by the program's own TEST UNIT
// READY through the generic node rather than by the disk driver. Anything but a block device is
// left alone.
void ShowDriveEmptyToKernel(const std::string& device);

// The device at `devicePath` (its name looked up under class/block/ for its numbers and
// partitions, whose nodes sit beside it) and its mounts. A mount belongs to it by device number or
// by its source. An empty path gives an unknown volume.
DriveVolume ReadVolume(const VolumeSystem& system, const std::string& devicePath);

// Where the system has the file system on the node `device` itself mounted: its first mount
// point, empty where it is not mounted. False where the mount table could not be read, for
// whatever was not read may hold a mount of it.
bool MountPointOf(const VolumeSystem& system, const std::string& device, std::string& mountPoint);

enum class MountResult { kMounted, kNoFileSystem, kFailed };

// Mounting and unmounting on the operator's behalf, with the system's own authorisation.
class Mounter {
 public:
  virtual ~Mounter() = default;
  // Unmounts the file system on `device`; false with `error` the reason.
  virtual bool Unmount(const std::string& device, std::string& error) = 0;
  // Mounts the file system on `device` and gives where; kNoFileSystem where it holds none.
  virtual MountResult Mount(const std::string& device, std::string& mountPoint,
                            std::string& error) = 0;
  // The same, read-only, for a reader that leaves the disk as it found it. The mount is the
  // system's: other processes see it until it is unmounted.
  virtual MountResult MountReadOnly(const std::string& device, std::string& mountPoint,
                                    std::string& error) = 0;
};

// Which block device each drive is (by drive number 1 or 2), for the backend in use. An empty
// function, or an empty path, where none can be known.
using DriveDevices = std::function<std::string(int drive)>;

// What the workflows use: each drive's volume, read afresh at every call, and the mounter.
class VolumeAccess {
 public:
  VolumeAccess() = default;  // knows no block device
  VolumeAccess(DriveDevices devices, VolumeSystem system, Mounter* mounter)
      : devices_(std::move(devices)), system_(std::move(system)), mounter_(mounter) {}

  DriveVolume Of(int drive) const;
  Mounter* mounter() const { return mounter_; }
  const VolumeSystem& system() const { return system_; }
  void SetMounter(Mounter* mounter) { mounter_ = mounter; }

 private:
  DriveDevices devices_;
  VolumeSystem system_;
  Mounter* mounter_ = nullptr;
};

}  // namespace vintrel::volumes
