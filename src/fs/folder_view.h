#pragma once
// The library as one read-only folder: a folder per disk, named by its cell, and by-label links,
// answered from the inventory and the catalogue without moving anything; a disk is made present
// (loaded into a drive, waited for, mounted read-only where only this program sees it) when a
// file on it is opened, or when a folder of a disk that is not indexed is entered. A disk with
// no open file and no access for the idle time goes home, and so does every disk this program
// loaded when it ends. The robot is asked for one move at a time; a caller that needs a move
// waits for it alone, other callers go on.
//
// No FUSE here: the file-system glue (vintrelfs) maps its calls onto this.

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "identity/probe.h"
#include "inventory/model.h"
#include "library/options.h"
#include "lock/library_lock.h"
#include "operations/workflows.h"
#include "scsi/passthrough.h"
#include "volumes/volumes.h"

namespace vintrel::fs {

struct ViewOptions {
  std::chrono::seconds idle{300};  // a disk unused this long goes home
  std::chrono::seconds wait{120};  // a caller waits this long for a move, then EAGAIN
  std::chrono::seconds ready{90};  // a drive may take this long to become ready
  std::string mountRoot;           // where disks are mounted (a private folder)
  std::string mountPoint;          // where the folder is, for the log
};

// One line of the log (standard error).
using Log = std::function<void(const std::string& line)>;

// Where a path of the folder leads.
struct Place {
  enum Kind { kRoot, kLabels, kLabelLink, kDisk, kNone } kind = kNone;
  int cell = 0;        // kDisk, kLabelLink
  std::string inside;  // kDisk: "/" or "/reports/x.pdf"
};

class FolderView {
 public:
  FolderView(scsi::PassThrough& aspi, volumes::VolumeAccess& volumes,
             std::unique_ptr<lock::LibraryLock> lock, catalog::Catalog* catalog,
             int64_t catalogLibrary, ViewOptions options, Log log);
  ~FolderView();

  // The library's inventory read and the tray locked (shared with other programs); false with
  // `error` when the library cannot be run.
  bool Start(std::string& error);
  // Every disk this program loaded unmounted and sent home, the tray released when no other
  // program keeps it locked. A disk that cannot be unmounted stays in its drive and is named.
  // Answers whether everything went home.
  bool Stop();

  Place Resolve(const std::string& path) const;

  // --- answers without moving anything (0 or a negative errno)
  int RootAttributes(struct stat& st) const;
  std::vector<std::string> Cells();  // "0005", ... for every cell that holds a disk
  std::vector<std::pair<std::string, std::string>> Labels();  // name -> "../0005"
  // From the catalogue, when the disk's contents are indexed: nothing when it is not.
  std::optional<catalog::FileEntry> Indexed(int cell, const std::string& inside, int& error);
  std::optional<std::vector<catalog::FileEntry>> IndexedFolder(int cell, const std::string& inside);

  // --- the disk present: its mount folder, or a negative errno (EAGAIN after the wait, EIO when
  // it cannot be loaded or mounted), `why` for the log.
  int Present(int cell, const std::string& forPath, std::string& mountDir);
  // A file of the disk opened and closed: an open file keeps its disk present.
  void Opened(int cell);
  void Closed(int cell);
  void Touch(int cell);

  // Sends home the disks idle for longer than the idle time; called about once a second.
  void SendIdleHome();

  // The cells whose disks are present now (for tests and the log).
  std::vector<int> PresentCells() const;

 private:
  struct Disk {
    int drive = 0;
    std::string mountDir;
    int openFiles = 0;
    std::chrono::steady_clock::time_point lastUse;
    bool loadedHere = false;
    std::unique_ptr<lock::Claim> driveClaim;
  };

  bool ReadInventory();
  void RefreshIfOthersChanged();
  std::string DiskKey(int cell);
  std::string IndexedKey(int cell);
  // Under robot_: a drive for `cell`, by sending an idle disk home when both are in use; 0 when
  // none is free now.
  int FreeDrive(int cell);
  int LoadInto(int cell, int drive, const std::string& forPath, std::string& why);
  bool WaitReady(int drive, std::string& why);
  int Mount(int cell, int drive, std::string& mountDir, std::string& why);
  // Unmounts and sends home; false when the unmount fails (the disk then stays).
  bool GoHome(int cell, Disk& disk, std::string& why);
  void Record(int cell, const identity::Probed& probed);
  int16_t DriveScsiId(int drive) const;

  scsi::PassThrough& aspi_;
  volumes::VolumeAccess& volumes_;
  std::unique_ptr<lock::LibraryLock> lock_;
  std::unique_ptr<lock::Claim> trayClaim_;
  catalog::Catalog* catalog_;
  int64_t catalogLibrary_;
  ViewOptions options_;
  Log log_;

  inventory::MainModel model_;
  struct Windows;
  std::unique_ptr<Windows> windows_;
  std::unique_ptr<operations::AppContext> ctx_;

  std::timed_mutex robot_;  // the library: one move at a time
  mutable std::mutex state_;
  std::condition_variable_any changed_;
  std::map<int, Disk> present_;      // by cell
  std::set<int> loading_;            // cells being made present
  std::map<int, std::string> keys_;  // the catalogue's disk key by cell
  uint64_t generation_ = 0;
  timespec started_{};
  std::chrono::steady_clock::time_point lastLook_{};
  bool lockedTray_ = false;
};

}  // namespace vintrel::fs
