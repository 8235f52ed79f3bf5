// The drives' disks as the system sees them: their block devices and mounts on the panels, the
// check before a disk leaves its drive, and mounting and unmounting on the operator's command.
#include <algorithm>
#include <vector>

#include "common/screen.h"
#include "operations/workflow_support.h"

namespace vintrel::operations {
using namespace inventory;
using namespace detail;

namespace {

std::string DiskInDrive(int drive, const Numbering& numbering) {
  return "The disk in " + numbering.Drive(drive);
}

constexpr const char* kNoMounter = "No disk service is available to the program.";

}  // namespace

namespace detail {

// Restores whatever pointer was set before the box, so a caller in the middle of its work, such as
// ToggleMount under the hourglass, carries on with its own.
int AskWithNormalPointer(const std::string& text, int style, BoxKind kind) {
  const Pointer before = CurrentPointer();
  SetPointer(Pointer::Default);
  const int answer = MsgBox(text, style, kind);
  SetPointer(before);
  return answer;
}

std::string UnmountFailedText(int drive, const std::string& error, const Numbering& numbering) {
  return WithError(DiskInDrive(drive, numbering) + " could not be unmounted.", error);
}

// Unmounts device by device, then looks at the drive afresh: true means that nothing was mounted
// at that second look, not merely that each request succeeded. On false `error` holds the reason.
bool UnmountVolume(AppContext& ctx, int drive, std::string& error) {
  volumes::Mounter* mounter = ctx.volumes ? ctx.volumes->mounter() : nullptr;
  if (!mounter) {
    error = kNoMounter;
    return false;
  }
  const volumes::DriveVolume volume = DriveVolumeOf(ctx, drive);
  std::vector<std::string> done;
  for (const volumes::Mount& mount : volume.mounts) {
    // A device is asked once however many mount points it has: sdb1 at /a and /b and sdb2 at /c
    // give two requests, for sdb1 and sdb2.
    if (std::find(done.begin(), done.end(), mount.device) != done.end()) continue;
    done.push_back(mount.device);
    // Stops at the first refusal; devices unmounted before it stay unmounted.
    if (!mounter->Unmount(mount.device, error)) return false;
  }
  // A file system mounted twice, or mounted again meanwhile, still holds the disk.
  const volumes::DriveVolume after = DriveVolumeOf(ctx, drive);
  if (after.Mounted()) {
    error = "It is still mounted at " + after.MountPoints() + ".";
    return false;
  }
  return true;
}

// A drive with nothing mounted returns the default result without a question. Otherwise the disk
// may leave only after the operator agreed and the unmount succeeded, so callers have to look at
// the result before moving it.
Released ReleaseVolume(AppContext& ctx, int drive) {
  Released released;
  const volumes::DriveVolume volume = DriveVolumeOf(ctx, drive);
  if (!volume.Mounted()) return released;
  // Taken before the unmount, after which the mount points could no longer be read.
  released.mountPoints = volume.MountPoints();
  const std::string question = DiskInDrive(drive, ctx.numbering) + " is mounted at " +
                               released.mountPoints + "." + kCrLf + "Unmount it and send it home?";
  if (AskWithNormalPointer(question, kStyleExclamationOkCancel, BoxKind::kMountedDisk) !=
      kAnswerOk) {
    released.result = Release::kDeclined;
    return released;
  }
  released.result =
      UnmountVolume(ctx, drive, released.error) ? Release::kUnmounted : Release::kUnmountFailed;
  return released;
}

}  // namespace detail

// Without volumes or for a drive out of range the answer is an empty volume, so callers need no
// check of their own.
volumes::DriveVolume DriveVolumeOf(const AppContext& ctx, int drive) {
  if (!ctx.volumes || drive < 1 || drive > DrivePanels()) return {};
  return ctx.volumes->Of(drive);
}

// Returns whether a panel's text or mounted state differs from what is shown, so that a caller can
// redraw only then. An empty drive is compared as an empty volume, which clears what its last disk
// left.
bool RefreshVolumes(AppContext& ctx) {
  bool changed = false;
  for (int n = 1; n <= kMaxDrives; ++n) {
    MainModel::VolumeShown& shown = ctx.model.volumes[static_cast<std::size_t>(n)];
    volumes::DriveVolume volume;
    if (!ctx.model.Drive(n).IsEmpty()) volume = DriveVolumeOf(ctx, n);
    const std::string text = volumes::Describe(volume);
    if (text == shown.text && volume.Mounted() == shown.mounted) continue;
    shown = {text, volume.Mounted()};
    changed = true;
  }
  return changed;
}

// The state found now decides the direction: anything mounted means unmount all, otherwise mount.
void ToggleMount(AppContext& ctx, int drive) {
  if (drive < 1 || drive > kMaxDrives || ctx.model.Drive(drive).IsEmpty()) return;
  const volumes::DriveVolume volume = DriveVolumeOf(ctx, drive);
  if (!volume.Known()) return;
  SetPointer(Pointer::Hourglass);
  std::string error;
  if (volume.Mounted()) {
    if (!UnmountVolume(ctx, drive, error))
      AskWithNormalPointer(UnmountFailedText(drive, error, ctx.numbering), kStyleExclamation);
  } else {
    // The whole disk's file system, or else every partition's: a disk with a file system of its
    // own has no partitions to mount.
    volumes::Mounter* mounter = ctx.volumes->mounter();
    bool mounted = false;
    bool failed = !mounter;
    if (!mounter) error = kNoMounter;
    // The first member is the whole disk. With sdb, sdb1 and sdb2, a mounted sdb ends the loop at
    // i = 1; if sdb has no file system, sdb1 and sdb2 are both tried, since `mounted` is looked at
    // only at i = 1.
    for (std::size_t i = 0; !failed && !(i == 1 && mounted) && i < volume.members.size(); ++i) {
      std::string mountPoint;
      switch (mounter->Mount(volume.members[i], mountPoint, error)) {
        case volumes::MountResult::kMounted:
          mounted = true;
          break;
        // Not an error in itself: the next member may still hold one.
        case volumes::MountResult::kNoFileSystem:
          break;
        case volumes::MountResult::kFailed:
          failed = true;
          break;
      }
    }
    // Also covers a volume without members, where the loop never ran.
    if (!failed && !mounted) {
      failed = true;
      error = "It holds no file system that the system can mount.";
    }
    if (failed)
      AskWithNormalPointer(
          WithError(DiskInDrive(drive, ctx.numbering) + " could not be mounted.", error),
          kStyleExclamation);
  }
  // Done after failures too, because some partitions may have been mounted or unmounted before the
  // one that failed.
  RefreshVolumes(ctx);
  ctx.model.Changed();
  SetPointer(Pointer::Default);
}

}  // namespace vintrel::operations
