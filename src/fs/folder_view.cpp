/*
 * Turns paths of the folder into places, answers lookups from the inventory model and the
 * catalogue, and loads, mounts and returns disks when a caller needs their contents. Present is
 * the way in: it reserves the cell, obtains a drive from FreeDrive, moves the disk with LoadInto
 * and mounts it with Mount, while GoHome undoes all of it. Two mutexes divide the work: robot_
 * covers moves and state_ covers the maps of present, loading and catalogued cells. When both are
 * needed, robot_ is taken first, and state_ is let go before slow work. Start must come before
 * lookups, and Stop after the last of them.
 */
#include "fs/folder_view.h"

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <thread>

#include "common/identity.h"
#include "common/screen.h"
#include "identity/probe.h"
#include "inventory/cells.h"
#include "operations/workflow_support.h"
#include "scsi/commands.h"
#include "volumes/volumes.h"

namespace vintrel::fs {
namespace {

using Clock = std::chrono::steady_clock;
using inventory::CellLabel;
using inventory::ELEMENT_OFFSET;

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// One decimal for the log's durations: 12.34 becomes "12.3".
std::string Fixed1(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

// "0005" -> 5; -1 for anything else.
int CellOfName(const std::string& name) {
  // Exactly four characters, so "5" and "00005" name nothing and a cell has a single spelling.
  if (name.size() != 4) return -1;
  for (const char c : name)
    if (c < '0' || c > '9') return -1;
  // Four digits cannot overflow stoi. The range check then turns away well-formed names outside
  // the cells, such as "0000" and "0035".
  const int cell = std::stoi(name);
  return cell >= 1 && cell <= 34 ? cell : -1;
}

// A label as a file name: no slash, no NUL, not "." or "..".
std::string LinkName(const std::string& label) {
  // "a/b" becomes "a_b", so a label cannot add a level to the path. An empty result tells Labels
  // to leave the link out.
  std::string name;
  for (const char c : label) name += (c == '/' || c == '\0') ? '_' : c;
  if (name.empty() || name == "." || name == "..") return {};
  return name;
}

// A read-only loop device over one partition of `device` (a drive's node without partition nodes,
// such as a loop device of an image); it goes by itself once unmounted (autoclear). Its node, or
// empty with `error`.
// `holder` keeps it until the mount has it: closed earlier, autoclear would detach it at once.
std::string PartitionDevice(const std::string& device, uint64_t offset, uint64_t size, int& holder,
                            std::string& error) {
  const int control = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
  if (control < 0) {
    error = std::string("/dev/loop-control: ") + std::strerror(errno);
    return {};
  }
  // A loop device's partition is reached through its own backing file: a loop device stacked on
  // another one does not read reliably once the lower one has been reused.
  std::string backingPath = device;
  // For "/dev/loop3", substr(5) gives "loop3" and the file read is
  // /sys/block/loop3/loop/backing_file. When that cannot be read, the device itself stays the
  // backing path.
  if (device.rfind("/dev/loop", 0) == 0) {
    std::ifstream file("/sys/block/" + device.substr(5) + "/loop/backing_file");
    std::string line;
    if (std::getline(file, line) && !line.empty()) backingPath = line;
  }
  const int backing = open(backingPath.c_str(), O_RDONLY | O_CLOEXEC);
  std::string node;
  // LOOP_CTL_GET_FREE only names a free device and does not reserve it, so another program can
  // configure it first. That shows as EBUSY and a new number is asked for, up to eight times;
  // other failures end the loop.
  for (int attempt = 0; backing >= 0 && attempt < 8 && node.empty(); ++attempt) {
    const int number = ioctl(control, LOOP_CTL_GET_FREE);
    if (number < 0) break;
    const std::string candidate = "/dev/loop" + std::to_string(number);
    const int fd = open(candidate.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) break;
    loop_config config{};
    config.fd = static_cast<uint32_t>(backing);
    // Offset and size limit, both in bytes, make the new device begin at the partition and end
    // with it.
    config.info.lo_offset = offset;
    config.info.lo_sizelimit = size;
    config.info.lo_flags = LO_FLAGS_READ_ONLY | LO_FLAGS_AUTOCLEAR;
    if (ioctl(fd, LOOP_CONFIGURE, &config) == 0) {
      node = candidate;
      // The descriptor stays open and passes to the caller, who must close it after mounting.
      holder = fd;
      break;
    }
    const int reason = errno;
    close(fd);
    if (reason != EBUSY) break;
  }
  if (node.empty())
    error = "no loop device for the partition: " + std::string(std::strerror(errno));
  // A configured loop device keeps its own reference to the backing file, so this descriptor is no
  // longer needed either way.
  if (backing >= 0) close(backing);
  close(control);
  return node;
}

}  // namespace

// The workflows' boxes have no screen here: each becomes a line of the log and is answered as a
// program that runs alone must (OK to notes, Cancel to questions).
struct FolderView::Windows : WindowServices {
  void ShowWaitWindow(const std::string&) override {}
  void CloseWaitWindow() override {}
  void SetMainWindowEnabled(bool) override {}
  void ShowHardwareInformation() override {}
  // A workflow that would end a window's program (a drive read that fails at start-up) leaves
  // the folder running: its next move reads the library again.
  void EndApplication() override {}
};

// Keeps references to `aspi` and `volumes`, and a plain pointer to `catalog`, so all three must
// outlive the view. `lock` and `catalog` may be null: the view then works without sharing the
// library, or without indexed answers and labels.
FolderView::FolderView(scsi::PassThrough& aspi, volumes::VolumeAccess& volumes,
                       std::unique_ptr<lock::LibraryLock> lock, catalog::Catalog* catalog,
                       int64_t catalogLibrary, ViewOptions options, Log log)
    : aspi_(aspi),
      volumes_(volumes),
      lock_(std::move(lock)),
      catalog_(catalog),
      catalogLibrary_(catalogLibrary),
      options_(std::move(options)),
      log_(std::move(log)),
      windows_(std::make_unique<Windows>()) {
  clock_gettime(CLOCK_REALTIME, &started_);
  ctx_ = std::make_unique<operations::AppContext>(
      operations::AppContext{aspi_, model_, *windows_, &volumes_});
  // The workflows report through message boxes, so the handler turns each one into a single log
  // line, with every line break replaced by a space. Bit 0 of the style decides the answer: set,
  // the box is cancelled; clear, it gets OK.
  SetMessageBoxHandler([this](const std::string& text, int style, const std::string&, BoxKind) {
    std::string line = text;
    for (std::size_t at; (at = line.find(kCrLf)) != std::string::npos;) line.replace(at, 2, " ");
    log_(line);
    return (style & 1) != 0 ? kAnswerCancel : kAnswerOk;
  });
}

FolderView::~FolderView() {
  // The handler captured `this`, so it must not outlive the view.
  SetMessageBoxHandler(nullptr);
}

int16_t FolderView::DriveScsiId(int drive) const {
  return drive == 2 ? LibraryIdentity.drive2ScsiId : LibraryIdentity.drive1ScsiId;
}

// Rebuilds the model from the library: cell rows first, then the drive panels, then the catalogue
// keys. Callers hold robot_, because the model is replaced step by step.
bool FolderView::ReadInventory() {
  model_.List1.Clear();
  const inventory::InventoryRead read = inventory::ReadInventory(aspi_, true);
  if (read.failed != inventory::InventoryRead::kNone) {
    // The list was cleared above, so after a failed read no cell rows remain and the model is
    // marked uncertain.
    model_.uncertain = true;
    return false;
  }
  inventory::AddRows(model_.List1, read.rows);
  inventory::FollowDrives(model_, read.driveStatus, "EMPTY");
  model_.uncertain = false;
  if (catalog_ != nullptr) {
    std::string error;
    // Old keys go even when the catalogue cannot be read: IndexedKey then finds nothing, and
    // lookups treat the disks as not indexed instead of using another disk's key.
    keys_.clear();
    if (const auto cells = catalog_->Cells(catalogLibrary_, error))
      for (const catalog::CellDisk& cell : *cells) keys_[cell.cell] = cell.disk.facts.key;
  }
  return true;
}

bool FolderView::Start(std::string& error) {
  std::lock_guard robot(robot_);
  if (lock_ && !lock_->Take("reading the inventory", [](const auto&, auto) { return true; })) {
    error = "the library's lock could not be taken";
    return false;
  }
  const bool read = ReadInventory();
  if (read && lock_) {
    std::string claimError;
    // Asked before our own claim is made. The tray lock command is sent only when no other program
    // holds the tray, since otherwise it is locked already.
    const bool others = !lock_->OtherTrayHolders().empty();
    trayClaim_ = lock_->HoldTray("keeping the tray locked for its folder", claimError);
    std::string errorText;
    if (!others && !operations::detail::LockTray(*ctx_, errorText))
      log_("the tray could not be locked: " + errorText);
    // Set even when the lock command failed, so that Stop still gives up the claim.
    lockedTray_ = true;
  } else if (read) {
    std::string errorText;
    // With no shared lock there is no claim to give up, so Stop has to unlock only if this command
    // succeeded.
    lockedTray_ = operations::detail::LockTray(*ctx_, errorText);
  }
  if (lock_) {
    // The generation that belongs to the inventory just read; RefreshIfOthersChanged compares
    // later ones with it.
    generation_ = lock_->Read().generation;
    lock_->Release(false);
  }
  if (!read) error = "the library's inventory could not be read";
  return read;
}

// Re-reads the inventory when the lock file's generation differs from the one last seen. It takes
// state_ itself, so callers must not hold it. When the robot or the lock cannot be had,
// generation_ stays as it was and a later look tries again.
void FolderView::RefreshIfOthersChanged() {
  if (!lock_) return;
  // The lock file is read at most a few times a second, not for every lookup.
  {
    std::lock_guard state(state_);
    const auto now = Clock::now();
    // With lookups at 0, 100 and 260 ms, the file is read at 0 and at 260 ms.
    if (now - lastLook_ < std::chrono::milliseconds(250)) return;
    lastLook_ = now;
  }
  const uint64_t now = lock_->Read().generation;
  if (now == generation_) return;
  std::unique_lock robot(robot_, std::try_to_lock);
  if (!robot.owns_lock()) return;  // a move of ours is under way: it reads the library itself
  if (!lock_->Take("reading the inventory", [](const auto&, auto) { return true; })) return;
  ReadInventory();
  // Read again under the lock, because another program may have moved a disk between the first
  // look and Take.
  generation_ = lock_->Read().generation;
  lock_->Release(false);
}

// Splits the path at its second slash. "/0005/reports/x.pdf" gives first "0005" and rest
// "/reports/x.pdf", so cell 5 with that path inside; "/0005" alone gives the inside path "/". This
// looks only at the spelling: whether the cell holds a disk is for the caller to check.
Place FolderView::Resolve(const std::string& path) const {
  Place place;
  if (path == "/") {
    place.kind = Place::kRoot;
    return place;
  }
  const std::size_t next = path.find('/', 1);
  const std::string first =
      path.substr(1, next == std::string::npos ? std::string::npos : next - 1);
  const std::string rest = next == std::string::npos ? "/" : path.substr(next);
  if (first == "by-label") {
    place.kind = rest == "/" ? Place::kLabels : Place::kLabelLink;
    // Without the leading slash, to compare directly with the names from Labels:
    // "/by-label/Backup" gives "Backup".
    place.inside = rest.substr(1);
    return place;
  }
  place.cell = CellOfName(first);
  // The kind is still kNone here, which callers answer as no such entry.
  if (place.cell < 0) return place;
  place.kind = Place::kDisk;
  place.inside = rest;
  return place;
}

// One answer for the folders that exist only in this program: readable and enterable by everyone,
// writable by nobody, owned by the user running it.
int FolderView::RootAttributes(struct stat& st) const {
  st = {};
  st.st_mode = S_IFDIR | 0555;
  st.st_nlink = 2;
  // The folder's own times: when it was mounted, not the epoch.
  st.st_mtim = st.st_atim = st.st_ctim = started_;
  st.st_uid = getuid();
  st.st_gid = getgid();
  return 0;
}

// Lists the cells in ascending order, each at most once. The refresh comes before state_ is taken
// because it locks state_ itself and the mutex is not recursive.
std::vector<std::string> FolderView::Cells() {
  RefreshIfOthersChanged();
  std::lock_guard state(state_);
  std::vector<bool> full(inventory::kCellCount, false);
  const inventory::CellList& list = model_.List1;
  for (int cell = 1; cell <= 34; ++cell)
    if (list.HasRow(cell) && list.ItemData(cell) > 0) full[static_cast<std::size_t>(cell)] = true;
  // A disk in a drive still belongs to its home cell, so its folder stays listed while it is
  // loaded. The home element less ELEMENT_OFFSET gives the cell back; an empty drive or an unknown
  // home adds nothing.
  for (int drive = 1; drive <= inventory::kMaxDrives; ++drive) {
    const inventory::DrivePanel& panel = model_.drives[static_cast<std::size_t>(drive)];
    if (panel.IsEmpty() || !panel.HasKnownHome()) continue;
    const int cell = panel.HomeElement() - ELEMENT_OFFSET;
    if (cell >= 1 && cell <= 34) full[static_cast<std::size_t>(cell)] = true;
  }
  std::vector<std::string> names;
  for (int cell = 1; cell <= 34; ++cell)
    if (full[static_cast<std::size_t>(cell)]) names.push_back(CellLabel(cell));
  return names;
}

// Links only to cells that hold a disk now, so a catalogue entry for a disk taken out leaves no
// dangling link.
std::vector<std::pair<std::string, std::string>> FolderView::Labels() {
  std::vector<std::pair<std::string, std::string>> links;
  if (catalog_ == nullptr) return links;
  std::string error;
  const auto cells = catalog_->Cells(catalogLibrary_, error);
  if (!cells) return links;
  const std::vector<std::string> present = Cells();
  std::map<std::string, int> seen;
  for (const catalog::CellDisk& cell : *cells) {
    if (std::find(present.begin(), present.end(), CellLabel(cell.cell)) == present.end()) continue;
    std::string name = LinkName(cell.disk.facts.label);
    if (name.empty()) continue;
    // The second disk labelled "DATA" becomes "DATA~2" and the third "DATA~3". The number follows
    // the order in which the catalogue gives the cells, counting only those listed.
    const int count = ++seen[name];
    if (count > 1) name += "~" + std::to_string(count);
    links.emplace_back(name, "../" + CellLabel(cell.cell));
  }
  return links;
}

// Returns a copy, so the caller can go on to the catalogue without holding state_.
std::string FolderView::DiskKey(int cell) {
  std::lock_guard state(state_);
  const auto it = keys_.find(cell);
  return it == keys_.end() ? std::string() : it->second;
}

// The catalogue's key of the cell's disk when its contents are indexed; empty otherwise.
std::string FolderView::IndexedKey(int cell) {
  if (catalog_ == nullptr) return {};
  const std::string key = DiskKey(cell);
  if (key.empty()) return {};
  std::string failure;
  const auto disk = catalog_->FindDisk(key, failure);
  return disk && disk->indexed ? key : std::string();
}

// Three outcomes: an entry; nothing with `error` 0, when the disk is not indexed and the caller
// must go to the disk itself; nothing with -ENOENT, when the disk is indexed but the lookup gave
// no entry, so no load is needed.
std::optional<catalog::FileEntry> FolderView::Indexed(int cell, const std::string& inside,
                                                      int& error) {
  error = 0;
  const std::string key = IndexedKey(cell);
  if (key.empty()) return std::nullopt;
  std::string failure;
  auto entry = catalog_->Lookup(key, inside, failure);
  if (!entry) error = -ENOENT;
  return entry;
}

// Unlike Indexed, gives no reason for an empty answer: not indexed and not listed look the same,
// and the caller falls back to the disk.
std::optional<std::vector<catalog::FileEntry>> FolderView::IndexedFolder(
    int cell, const std::string& inside) {
  const std::string key = IndexedKey(cell);
  if (key.empty()) return std::nullopt;
  std::string failure;
  std::vector<catalog::FileEntry> entries;
  if (!catalog_->ListFolder(key, inside, entries, failure)) return std::nullopt;
  return entries;
}

// Makes the disk present or joins a caller already doing so. One deadline, set on entry, covers
// waiting for that caller, for the robot and for a free drive; readiness and mounting are not cut
// short by it.
int FolderView::Present(int cell, const std::string& forPath, std::string& mountDir) {
  const auto deadline = Clock::now() + options_.wait;
  std::unique_lock state(state_);
  for (;;) {
    if (auto it = present_.find(cell); it != present_.end()) {
      it->second.lastUse = Clock::now();
      mountDir = it->second.mountDir;
      return 0;
    }
    // One caller per cell does the work and the others sleep on changed_. If that caller fails, a
    // woken one finds the cell neither present nor loading, leaves the loop and tries for itself
    // with the time it has left.
    if (!loading_.count(cell)) break;
    if (changed_.wait_until(state, deadline) == std::cv_status::timeout) return -EAGAIN;
  }
  loading_.insert(cell);
  // Released for the whole load, so lookups and other cells' callers are not held up by it.
  state.unlock();

  const auto started = Clock::now();
  std::string why;
  int result = -EAGAIN;
  int drive = 0;
  {
    std::unique_lock robot(robot_, std::defer_lock);
    if (robot.try_lock_until(deadline)) {
      while ((drive = FreeDrive(cell)) == 0 && Clock::now() < deadline) {
        // Both drives keep disks with open files: wait for one to be closed.
        robot.unlock();
        {
          std::unique_lock wait(state_);
          changed_.wait_for(wait, std::chrono::milliseconds(200));
        }
        if (!robot.try_lock_until(deadline)) break;
      }
      if (drive > 0 && robot.owns_lock()) result = LoadInto(cell, drive, forPath, why);
    }
  }
  // Outside the robot's scope on purpose: when mounting fails, Mount takes robot_ itself to send
  // the disk home, and would deadlock if it were still held here.
  if (result == 0) result = Mount(cell, drive, mountDir, why);

  state.lock();
  // Done on success and failure alike; a cell left in loading_ would keep later callers waiting
  // until their deadline.
  loading_.erase(cell);
  changed_.notify_all();
  if (result == 0) {
    // The path as the user named it: under the folder's mount point.
    log_((present_[cell].loadedHere ? "loaded " : "mounted ") + CellLabel(cell) +
         (present_[cell].loadedHere ? " into drive " : " in drive ") + std::to_string(drive) +
         " for " + options_.mountPoint + forPath + " (" + Fixed1(Seconds(Clock::now() - started)) +
         " s)");
  } else if (result == -EAGAIN) {
    log_("waited too long for " + CellLabel(cell) + " for " + options_.mountPoint + forPath);
  } else {
    log_("cannot make " + CellLabel(cell) + " present for " + options_.mountPoint + forPath + ": " +
         why);
  }
  return result;
}

// Tries three things in order: the drive that already holds this disk, an empty drive no other
// program has claimed, and a drive emptied by sending one of our disks home. Called with robot_
// held and state_ free.
int FolderView::FreeDrive(int cell) {
  const int drives = inventory::PanelCount(LibraryIdentity.driveCount);
  const auto held = lock_ ? lock_->DrivesHeldByOthers() : std::map<int, lock::Holder>{};
  // The disk may be in a drive already (left there, or loaded by another program).
  for (int drive = 1; drive <= drives; ++drive) {
    const inventory::DrivePanel& panel = model_.drives[static_cast<std::size_t>(drive)];
    if (!panel.IsEmpty() && panel.HomeElement() == cell + ELEMENT_OFFSET) return drive;
  }
  for (int drive = 1; drive <= drives; ++drive)
    if (model_.drives[static_cast<std::size_t>(drive)].IsEmpty() && !held.count(drive))
      return drive;
  // Both in use: the disk of ours idle the longest, with no open file, goes home.
  std::unique_lock state(state_);
  auto idlest = present_.end();
  // Only disks loaded here qualify, since one that was in the drive before is not ours to move,
  // and an open file rules a disk out. Among the rest the oldest last use wins: idle for 40 s goes
  // before idle for 10 s.
  for (auto it = present_.begin(); it != present_.end(); ++it)
    if (it->second.openFiles == 0 && it->second.loadedHere &&
        (idlest == present_.end() || it->second.lastUse < idlest->second.lastUse))
      idlest = it;
  if (idlest == present_.end()) return 0;
  Disk disk = std::move(idlest->second);
  const int evicted = idlest->first;
  // Removed before state_ is released, so that no caller of Present is handed a mount that is
  // about to go.
  present_.erase(idlest);
  state.unlock();
  std::string why;
  if (!GoHome(evicted, disk, why)) {
    log_("cannot send " + CellLabel(evicted) + " home: " + why);
    state.lock();
    // Put back with its old last use. The 0 makes Present wait and try again until its deadline.
    present_[evicted] = std::move(disk);
    return 0;
  }
  log_("sent " + CellLabel(evicted) + " home from drive " + std::to_string(disk.drive) +
       " to make room for " + CellLabel(cell));
  return disk.drive;
}

// Moves the disk unless it is in the drive already, waits until the drive is ready, claims the
// drive and enters the disk in present_. Called with robot_ held. The library lock covers the move
// and the wait for readiness, and is released before any GoHome, which takes it again.
int FolderView::LoadInto(int cell, int drive, const std::string& forPath, std::string& why) {
  inventory::DrivePanel& panel = model_.drives[static_cast<std::size_t>(drive)];
  const bool already = !panel.IsEmpty() && panel.HomeElement() == cell + ELEMENT_OFFSET;
  const std::string doing = "loading disk " + CellLabel(cell) + " into drive " +
                            std::to_string(drive) + " for " + forPath;
  // The callback turns false once options_.wait has passed, so another program's long operation
  // ends in EAGAIN.
  if (lock_ && !lock_->Take(doing, [&](const auto&, auto waited) {
        return waited < std::chrono::duration_cast<std::chrono::milliseconds>(options_.wait);
      })) {
    why = "the library is busy";
    return -EAGAIN;
  }
  bool changed = false;
  int result = 0;
  if (!already) {
    inventory::CellList& list = model_.List1;
    // The row's data serves as the source address of the move; 0 or less, or no row at all, means
    // there is nothing to load.
    const int32_t source = list.HasRow(cell) ? list.ItemData(cell) : 0;
    std::string errorText;
    if (source > 0) volumes::ShowDriveEmptyToKernel(volumes_.Of(drive).device);
    if (source <= 0) {
      why = "the cell holds no disk";
      result = -ENOENT;
    } else if (!scsi::jbMoveMedium(LibraryIdentity.hostAdapter, LibraryIdentity.scsiId, aspi_,
                                   errorText, static_cast<int16_t>(source),
                                   static_cast<int16_t>(drive))) {
      why = errorText;
      changed = true;
      ReadInventory();  // a lost reply may have left the disk moved all the same
      result = -EIO;
    } else {
      changed = true;
      inventory::ShowMovedIntoDrive(model_, cell, drive);
    }
  }
  // Also done for a disk that was in the drive already, which may still be spinning up.
  if (result == 0 && !WaitReady(drive, why)) result = -EIO;
  std::unique_ptr<lock::Claim> claim;
  if (result == 0 && lock_) {
    std::string error;
    claim = lock_->HoldDrive(drive, "keeping disk " + CellLabel(cell) + " for its folder", error);
  }
  if (lock_) {
    lock_->Release(changed);
    // Taken over after the release, so that our own move is not mistaken for another program's and
    // read in again.
    generation_ = lock_->Read().generation;
  }
  if (result == 0) {
    std::lock_guard state(state_);
    Disk& disk = present_[cell];
    disk.drive = drive;
    // Decides who returns the disk: one found in the drive is only unmounted later, one we moved
    // is also sent home.
    disk.loadedHere = !already;
    disk.driveClaim = std::move(claim);
    disk.lastUse = Clock::now();
  } else if (changed && !already) {
    // Whatever failed after the move, the disk goes back.
    Disk disk;
    disk.drive = drive;
    disk.loadedHere = true;
    // The caller gets the first failure in `why`; a second one while returning the disk must not
    // replace it.
    std::string ignored;
    GoHome(cell, disk, ignored);
  }
  return result;
}

// Asks at least once, then every 100 ms. The deadline is checked after the answer, so the text
// given is that of the latest attempt.
bool FolderView::WaitReady(int drive, std::string& why) {
  const auto deadline = Clock::now() + options_.ready;
  for (;;) {
    std::string errorText;
    if (scsi::jbTestUnitReady(LibraryIdentity.hostAdapter, DriveScsiId(drive), aspi_, errorText))
      return true;
    if (Clock::now() > deadline) {
      why = "drive " + std::to_string(drive) + " did not become ready: " + errorText;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// Probes the disk, records what it is and mounts its main volume read-only under mountRoot, in a
// folder named by the cell: cell 5 goes to "0005" there. Must be called with neither mutex held,
// since the failure path takes both in turn.
int FolderView::Mount(int cell, int drive, std::string& mountDir, std::string& why) {
  const volumes::DriveVolume volume = volumes_.Of(drive);
  int result = -EIO;
  int partitionHolder = -1;
  std::string dir = options_.mountRoot + "/" + CellLabel(cell);
  if (!volume.Known()) {
    why = "the block device of drive " + std::to_string(drive) + " is not known";
  } else {
    const identity::Probed probed = identity::ProbeDisk(volume.device);
    // Recorded before the mount is tried, so the catalogue learns of the disk even if mounting
    // fails.
    Record(cell, probed);
    const identity::Volume* main = probed.identity.Main();
    if (main == nullptr) {
      why = identity::kNoFileSystemText;
    } else {
      std::string source = volume.device;
      // Partition 2 is members[2] when the kernel made a node for it. With no such member, a loop
      // device is set up at the partition's offset instead. Partition 0 leaves the whole device as
      // the source.
      if (main->partition > 0 && static_cast<std::size_t>(main->partition) < volume.members.size())
        source = volume.members[static_cast<std::size_t>(main->partition)];
      else if (main->partition > 0)
        source = PartitionDevice(volume.device, main->offset, main->size, partitionHolder, why);
      std::string type = main->type == "vfat" ? "vfat" : main->type;
      mkdir(dir.c_str(), 0700);
      if (source.empty()) {
        // `why` says it
      } else if (::mount(source.c_str(), dir.c_str(), type.c_str(),
                         MS_RDONLY | MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) == 0) {
        result = 0;
      } else {
        why = "cannot mount " + source + " (" + type + ", partition " +
              std::to_string(main->partition) + " of " + volume.device + " at " +
              std::to_string(main->offset) + ", " + std::to_string(main->size) +
              " bytes) read-only: " + std::strerror(errno);
        rmdir(dir.c_str());
      }
    }
  }
  // The mount holds the partition's loop device now; it goes once unmounted.
  if (partitionHolder >= 0) close(partitionHolder);
  std::unique_lock state(state_);
  auto it = present_.find(cell);
  if (result == 0) {
    it->second.mountDir = dir;
    mountDir = dir;
    return 0;
  }
  // A disk that cannot be mounted goes home.
  Disk disk = std::move(it->second);
  present_.erase(it);
  state.unlock();
  std::string ignored;
  std::lock_guard robot(robot_);
  GoHome(cell, disk, ignored);
  return result;
}

// What the probe found goes into the catalogue, as after any load: the by-label links follow.
void FolderView::Record(int cell, const identity::Probed& probed) {
  if (catalog_ == nullptr) return;
  std::string error;
  if (probed.Found()) {
    const catalog::DiskFacts facts = catalog::FactsOf(probed.identity);
    catalog::Before before;
    if (catalog_->RecordDisk(catalogLibrary_, cell, facts, catalog::How::kLoad, catalog::Now(),
                             before, error)) {
      std::lock_guard state(state_);
      keys_[cell] = facts.key;
      return;
    }
  } else if (catalog_->RecordCell(catalogLibrary_, cell, "", catalog::How::kLoad, catalog::Now(),
                                  error)) {
    std::lock_guard state(state_);
    keys_.erase(cell);
    return;
  }
  if (!error.empty()) log_("the catalogue: " + error);
}

// Unmounts, drops the drive claim, then moves the disk back, in that order, so a disk still
// mounted is never moved. Callers hold robot_ but not state_, and have taken the disk out of
// present_, where it may have been, beforehand.
bool FolderView::GoHome(int cell, Disk& disk, std::string& why) {
  if (!disk.mountDir.empty()) {
    // No lazy unmount: a file still in use makes this fail with EBUSY and the disk stays with its
    // claim. EINVAL means the folder is no longer a mount point, so there is nothing left to undo.
    if (::umount2(disk.mountDir.c_str(), 0) != 0 && errno != EINVAL) {
      why = "cannot unmount " + disk.mountDir + ": " + std::strerror(errno);
      return false;
    }
    rmdir(disk.mountDir.c_str());
    disk.mountDir.clear();
  }
  disk.driveClaim.reset();
  // A disk that was in the drive before we used it stays there, and that counts as success.
  if (!disk.loadedHere) return true;
  const std::string doing =
      "returning disk " + CellLabel(cell) + " from drive " + std::to_string(disk.drive);
  if (lock_ && !lock_->Take(doing, [](const auto&, auto) { return true; })) {
    why = "the library's lock could not be taken";
    return false;
  }
  int16_t home = 0;
  const auto returned = operations::detail::ReturnDisk(*ctx_, disk.drive, "EMPTY", home);
  if (lock_) {
    // Reported as a change even when the return failed, because the disk may have moved all the
    // same.
    lock_->Release(true);
    generation_ = lock_->Read().generation;
  }
  if (returned != operations::detail::Returned::kHome) {
    why = "the library did not take it back";
    return false;
  }
  return true;
}

// Does nothing when the cell is not present. The count keeps the disk from both FreeDrive's
// eviction and SendIdleHome.
void FolderView::Opened(int cell) {
  std::lock_guard state(state_);
  if (auto it = present_.find(cell); it != present_.end()) {
    ++it->second.openFiles;
    it->second.lastUse = Clock::now();
  }
}

void FolderView::Closed(int cell) {
  std::lock_guard state(state_);
  if (auto it = present_.find(cell); it != present_.end()) {
    // Never below zero, which would make a later open file look like none.
    if (it->second.openFiles > 0) --it->second.openFiles;
    it->second.lastUse = Clock::now();
  }
  // Wakes callers of Present waiting for a drive: this disk may now be the one to send home.
  changed_.notify_all();
}

// Restarts the idle time, so steady reading also keeps the disk from being the idlest.
void FolderView::Touch(int cell) {
  std::lock_guard state(state_);
  if (auto it = present_.find(cell); it != present_.end()) it->second.lastUse = Clock::now();
}

void FolderView::SendIdleHome() {
  // Does not queue behind a load in progress; the next call looks again.
  std::unique_lock robot(robot_, std::try_to_lock);
  if (!robot.owns_lock()) return;
  std::unique_lock state(state_);
  const auto now = Clock::now();
  for (auto it = present_.begin(); it != present_.end();) {
    Disk& disk = it->second;
    // With idle at 300 s, a disk last used 299 s ago stays and one at 300 s goes. Disks not loaded
    // here stay present until Stop.
    if (disk.openFiles > 0 || !disk.loadedHere || now - disk.lastUse < options_.idle) {
      ++it;
      continue;
    }
    const int cell = it->first;
    Disk leaving = std::move(disk);
    it = present_.erase(it);
    // GoHome can take long, so lookups must be able to use the maps meanwhile.
    state.unlock();
    std::string why;
    if (GoHome(cell, leaving, why)) {
      log_("sent " + CellLabel(cell) + " home from drive " + std::to_string(leaving.drive) +
           " after " + std::to_string(options_.idle.count()) + " s idle");
      state.lock();
    } else {
      log_("cannot send " + CellLabel(cell) + " home: " + why);
      state.lock();
      // The last use is unchanged, so the next call tries this disk again.
      present_[cell] = std::move(leaving);
    }
    // The map may have changed while state_ was free, so the iterator cannot be trusted. Searching
    // again from the cell number also steps past a disk just put back, which would otherwise be
    // retried without end.
    it = present_.upper_bound(cell);
  }
}

std::vector<int> FolderView::PresentCells() const {
  std::lock_guard state(state_);
  std::vector<int> cells;
  for (const auto& [cell, disk] : present_) cells.push_back(cell);
  return cells;
}

// Expects the requests to have ended. Holds robot_ throughout, so a load or an idle return under
// way finishes first. One disk that fails does not keep the others from going home.
bool FolderView::Stop() {
  std::lock_guard robot(robot_);
  bool allHome = true;
  std::map<int, Disk> leaving;
  {
    std::lock_guard state(state_);
    // Emptied in one step, so GoHome can run on the disks without state_.
    leaving.swap(present_);
  }
  for (auto& [cell, disk] : leaving) {
    std::string why;
    if (GoHome(cell, disk, why)) {
      // GoHome also succeeds for disks it merely unmounted; only those actually moved are logged.
      if (disk.loadedHere)
        log_("sent " + CellLabel(cell) + " home from drive " + std::to_string(disk.drive));
    } else {
      allHome = false;
      log_("disk " + CellLabel(cell) + " stays in drive " + std::to_string(disk.drive) + ": " +
           why);
    }
  }
  if (lockedTray_) {
    const bool others = lock_ && !lock_->OtherTrayHolders().empty();
    if (lock_) lock_->Take("releasing the tray", [](const auto&, auto) { return true; });
    // Our claim goes in any case, but the unlock command is sent only when no other program wants
    // the tray locked.
    trayClaim_.reset();
    std::string errorText;
    if (!others && !operations::detail::UnlockTray(*ctx_, errorText)) {
      log_("The tray may still be locked: " + errorText);
      allHome = false;
    }
    if (lock_) lock_->Release(false);
    // A second call then leaves the tray alone.
    lockedTray_ = false;
  }
  return allHome;
}

}  // namespace vintrel::fs
