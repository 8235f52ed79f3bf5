#pragma once
// A fake sysfs and mountinfo in a temporary folder, for the volume reader and the workflows:
// block devices with their numbers and partitions, SCSI devices that lead to them, and a mount
// table that a scripted mounter edits as the real system would.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.h"
#include "volumes/volumes.h"

namespace vintrel::testing {

class FakeVolumeTree {
 public:
  FakeVolumeTree() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "vintrel-volumes-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    std::filesystem::create_directories(root_ + "/sys/class/block");
    Write();
  }
  ~FakeVolumeTree() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  FakeVolumeTree(const FakeVolumeTree&) = delete;
  FakeVolumeTree& operator=(const FakeVolumeTree&) = delete;

  const std::string& root() const { return root_; }
  volumes::VolumeSystem System() const { return {root_ + "/sys", root_ + "/mountinfo"}; }

  // class/block/NAME with its number, and its partitions NAME1, NAME2 ... numbered after it.
  void AddDisk(const std::string& name, int major, int minor, int partitions = 0) {
    const std::string dir = root_ + "/sys/class/block/" + name;
    File(dir + "/dev", std::to_string(major) + ":" + std::to_string(minor) + "\n");
    for (int p = 1; p <= partitions; ++p) {
      const std::string part = dir + "/" + name + std::to_string(p);
      File(part + "/dev", std::to_string(major) + ":" + std::to_string(minor + p) + "\n");
      File(part + "/partition", std::to_string(p) + "\n");
    }
  }
  // class/scsi_device/H:C:T:L/device/block/NAME.
  void AddScsiDisk(const std::string& address, const std::string& name) {
    std::filesystem::create_directories(root_ + "/sys/class/scsi_device/" + address +
                                        "/device/block/" + name);
  }

  // A mountinfo line; `devNumber` as the kernel writes it, `point` and `source` escaped as it does.
  void Mount(const std::string& devNumber, const std::string& source, const std::string& point) {
    lines_.push_back({source, std::to_string(100 + lines_.size()) + " 29 " + devNumber + " / " +
                                  Escaped(point) + " rw,nosuid shared:1 - vfat " + Escaped(source) +
                                  " rw"});
    Write();
  }
  // Removes the latest mount of `source`, as umount does; false when it had none.
  bool Unmount(const std::string& source) {
    for (auto it = lines_.rbegin(); it != lines_.rend(); ++it) {
      if (it->first != source) continue;
      lines_.erase(std::next(it).base());
      Write();
      return true;
    }
    return false;
  }
  void AddRawLine(const std::string& line) {
    lines_.push_back({"", line});
    Write();
  }

 private:
  static std::string Escaped(const std::string& text) {
    std::string out;
    for (char c : text) out += c == ' ' ? std::string("\\040") : std::string(1, c);
    return out;
  }
  static void File(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << text;
  }
  void Write() const {
    std::string text =
        "22 1 0:21 / /proc rw,nosuid - proc proc rw\n"
        "25 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw\n";
    for (const auto& line : lines_) text += line.second + "\n";
    File(root_ + "/mountinfo", text);
  }

  TempDir dir_;
  std::string root_;
  std::vector<std::pair<std::string, std::string>> lines_;  // source, line
};

// A mounter that records what it is asked and acts on a fake tree: an unmount removes the mount
// unless it is refused; a mount adds one under /media/op, a read-only one at `readOnlyPoint`
// (a folder the test fills) where it is set.
class ScriptedMounter : public volumes::Mounter {
 public:
  explicit ScriptedMounter(FakeVolumeTree& tree) : tree_(tree) {}

  bool Unmount(const std::string& device, std::string& error) override {
    calls.push_back("unmount " + device);
    if (!refusal.empty()) {
      error = refusal;
      return false;
    }
    return tree_.Unmount(device) || (error = "not mounted", false);
  }
  volumes::MountResult Mount(const std::string& device, std::string& mountPoint,
                             std::string& error) override {
    calls.push_back("mount " + device);
    if (std::find(withoutFileSystem.begin(), withoutFileSystem.end(), device) !=
        withoutFileSystem.end())
      return volumes::MountResult::kNoFileSystem;
    if (!refusal.empty()) {
      error = refusal;
      return volumes::MountResult::kFailed;
    }
    mountPoint = "/media/op/" + device.substr(device.rfind('/') + 1);
    tree_.Mount("0:0", device, mountPoint);
    return volumes::MountResult::kMounted;
  }

  volumes::MountResult MountReadOnly(const std::string& device, std::string& mountPoint,
                                     std::string& error) override {
    calls.push_back("mount-ro " + device);
    if (!refusal.empty()) {
      error = refusal;
      return volumes::MountResult::kFailed;
    }
    mountPoint =
        readOnlyPoint.empty() ? "/media/op/" + device.substr(device.rfind('/') + 1) : readOnlyPoint;
    tree_.Mount("0:0", device, mountPoint);
    return volumes::MountResult::kMounted;
  }

  std::vector<std::string> calls;
  std::string refusal;  // non-empty: every call fails with it
  std::string readOnlyPoint;
  std::vector<std::string> withoutFileSystem;

 private:
  FakeVolumeTree& tree_;
};

}  // namespace vintrel::testing
