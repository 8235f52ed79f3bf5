/*
 * Keeps a folder of disk images as a BagIt bag: a payload folder per disk cell under data/, a
 * SHA-256 manifest and the tag files that describe them. Bag::Open lays out a new bag in an empty
 * folder, or has Load check an existing one and rebuild the state from it. Begin makes a cell's
 * folder; Write stores its record and, once the disk is finished, enters its digests and rewrites
 * the manifest and then the tags. That order matters, because the tag manifest holds the digest of
 * the manifest as it stands on disk. The methods share manifest_ (path to digest), begun_ (cells
 * with a folder) and complete_. Text files are replaced whole through ReplaceFile, so an
 * interrupted run leaves the old text or the new.
 */
#include "readout/bag.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include "common/json.h"
#include "readout/sha256.h"

namespace vintrel::readout {
namespace {

constexpr const char* kBagit = "bagit.txt";
constexpr const char* kBagInfo = "bag-info.txt";
constexpr const char* kManifest = "manifest-sha256.txt";
constexpr const char* kTagManifest = "tagmanifest-sha256.txt";
constexpr const char* kBagitText = "BagIt-Version: 1.0\nTag-File-Character-Encoding: UTF-8\n";
// A tag file being replaced; one left by a run that ended meanwhile is removed at the next.
constexpr const char* kTemporaryPrefix = ".replacing-";

// A folder that cannot be opened gives the same empty list as an empty one. The order is whatever
// readdir yields.
std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return names;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  return names;
}

// lstat does not follow links, so a symbolic link to a folder does not count as one.
bool IsDirectory(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsRegular(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// nullopt means the file could not be opened; an empty file gives an empty string.
std::optional<std::string> ReadText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// A disk's folder: four digits, a disk cell.
int CellOfFolder(const std::string& name) {
  // The length and digit checks come first, so stoi can neither throw nor overflow. "0019" gives
  // 19; "19", "0000" and "0035" give -1.
  if (name.size() != 4) return -1;
  for (char c : name)
    if (c < '0' || c > '9') return -1;
  const int cell = std::stoi(name);
  return cell >= 1 && cell <= 34 ? cell : -1;
}

// The reverse of CellOfFolder: 7 becomes "0007".
std::string Label(int cell) {
  char text[8];
  std::snprintf(text, sizeof text, "%04d", cell);
  return text;
}

std::string Today() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &utc);
  return text;
}

// The value of the first line that starts with the name and a colon, without the blanks and
// carriage return around it. A missing field and an empty one both give an empty string.
std::string Field(const std::string& bagInfo, const std::string& name) {
  std::istringstream in(bagInfo);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(name + ":", 0) != 0) continue;
    std::string value = line.substr(name.size() + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    while (!value.empty() && (value.back() == '\r' || value.back() == ' ')) value.pop_back();
    return value;
  }
  return {};
}

json::Value ExtentJson(const Extent& e) {
  json::Value v = json::Value::Object();
  v.Set("position", static_cast<int64_t>(e.position));
  v.Set("size", static_cast<int64_t>(e.size));
  return v;
}

// A missing, non-integer or negative member counts as 0, so the cast to unsigned cannot wrap.
uint64_t UnsignedMember(const json::Value& object, const char* name) {
  const json::Value* v = object.Find(name);
  return v && v->IsInteger() && v->AsInteger() >= 0 ? static_cast<uint64_t>(v->AsInteger()) : 0;
}

std::string StringMember(const json::Value& object, const char* name) {
  const json::Value* v = object.Find(name);
  return v && v->IsString() ? v->AsString() : std::string();
}

}  // namespace

// The member names here must match those ParseDiskJson looks for, since Bag::Record reads the file
// back through it. An empty end time or digest goes out as a default json::Value instead of an
// empty string.
std::string DiskJson(const DiskRecord& r) {
  json::Value v = json::Value::Object();
  v.Set("cell", r.cell);
  v.Set("label", r.label);
  v.Set("uuid", r.uuid);
  v.Set("fileSystem", r.fileSystem);
  v.Set("fingerprint", r.fingerprint);
  v.Set("size", static_cast<int64_t>(r.size));
  v.Set("bytesRead", static_cast<int64_t>(r.bytesRead));
  v.Set("bytesNotReadable", static_cast<int64_t>(r.bytesNotRead));
  json::Value extents = json::Value::Array();
  for (const Extent& e : r.notRead) extents.Append(ExtentJson(e));
  v.Set("notReadable", extents);
  v.Set("started", r.started);
  v.Set("ended", r.ended.empty() ? json::Value() : json::Value(r.ended));
  v.Set("ddrescueVersion", r.ddrescueVersion);
  v.Set("sha256", r.sha256.empty() ? json::Value() : json::Value(r.sha256));
  return v.Write() + "\n";
}

// Only an integer "cell" is required. Other members that are missing or of the wrong type become 0
// or an empty string, so a record with gaps still loads.
std::optional<DiskRecord> ParseDiskJson(const std::string& text, std::string& error) {
  const auto value = json::Parse(text, error);
  if (!value) return std::nullopt;
  if (!value->IsObject() || !value->Find("cell") || !value->Find("cell")->IsInteger()) {
    error = "not a disk record";
    return std::nullopt;
  }
  DiskRecord r;
  r.cell = static_cast<int>(value->Find("cell")->AsInteger());
  r.label = StringMember(*value, "label");
  r.uuid = StringMember(*value, "uuid");
  r.fileSystem = StringMember(*value, "fileSystem");
  r.fingerprint = StringMember(*value, "fingerprint");
  r.size = UnsignedMember(*value, "size");
  r.bytesRead = UnsignedMember(*value, "bytesRead");
  r.bytesNotRead = UnsignedMember(*value, "bytesNotReadable");
  // The record keeps only position and size for an extent, so each one comes back with '-' as its
  // third member.
  if (const json::Value* list = value->Find("notReadable"); list && list->IsArray())
    for (const json::Value& e : list->Items())
      r.notRead.push_back({UnsignedMember(e, "position"), UnsignedMember(e, "size"), '-'});
  r.started = StringMember(*value, "started");
  r.ended = StringMember(*value, "ended");
  r.ddrescueVersion = StringMember(*value, "ddrescueVersion");
  r.sha256 = StringMember(*value, "sha256");
  return r;
}

// Writes the text to a temporary file, syncs it and renames it over the target, so a reader finds
// the old file or the new one whole. The temporary is in the target's own folder because rename
// works only within one file system: "a/b.txt" goes through "a/.replacing-b.txt". On failure the
// target is as it was and the temporary is removed.
bool ReplaceFile(const std::string& path, const std::string& text, std::string& error) {
  const auto slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::string temporary = folder + "/" + kTemporaryPrefix + name;
  // O_TRUNC reuses a temporary left by an ended run; O_NOFOLLOW makes the open fail if a symbolic
  // link has that name.
  const int fd =
      open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  std::size_t written = 0;
  while (written < text.size()) {
    // write may take fewer bytes than asked, so the loop goes on from where it stopped; an
    // interrupted call is repeated.
    const ssize_t n = write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    written += static_cast<std::size_t>(n);
  }
  // errno is saved after each step because fsync and close may overwrite it, and the message below
  // must name the step that failed: the write, the sync or the rename.
  const int writeErrno = written == text.size() ? 0 : errno;
  const bool synced = writeErrno == 0 && fsync(fd) == 0;
  const int syncErrno = errno;
  close(fd);
  if (!synced || rename(temporary.c_str(), path.c_str()) != 0) {
    error = path + ": " + std::strerror(writeErrno ? writeErrno : synced ? errno : syncErrno);
    unlink(temporary.c_str());
    return false;
  }
  // The rename is an entry in the folder, so the folder is synced too for it to survive a power
  // cut. A failure here is not reported, as the new file is already in place.
  const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return true;
}

std::unique_ptr<Bag> Bag::Open(const std::string& folder, const std::string& identifier,
                               std::string& error) {
  std::unique_ptr<Bag> bag(new Bag(folder, identifier));
  struct stat st {};
  if (stat(folder.c_str(), &st) != 0) {
    // Only a missing folder is made, and only its last level: mkdir fails when the parent is
    // missing too.
    if (errno != ENOENT || mkdir(folder.c_str(), 0755) != 0) {
      error = "The folder " + folder + " cannot be made (" + std::strerror(errno) + ").";
      return nullptr;
    }
  } else if (!S_ISDIR(st.st_mode)) {
    error = folder + " is not a folder.";
    return nullptr;
  }
  if (access(folder.c_str(), W_OK) != 0) {
    error = "The folder " + folder + " cannot be written (" + std::strerror(errno) + ").";
    return nullptr;
  }
  if (Entries(folder).empty()) {
    if (mkdir((folder + "/data").c_str(), 0755) != 0) {
      error = "The folder " + folder + "/data cannot be made (" + std::strerror(errno) + ").";
      return nullptr;
    }
    // WriteTags comes last because it reads the other two files back for their digests. A new bag
    // starts as incomplete, with an empty manifest.
    if (!ReplaceFile(folder + "/" + kBagit, kBagitText, error) || !bag->WriteManifest(error) ||
        !bag->WriteTags(false, error))
      return nullptr;
    return bag;
  }
  if (!bag->Load(error)) return nullptr;
  return bag;
}

// Accepts a folder only when everything in it is what a bag of this library may hold, and fills
// begun_, manifest_ and complete_ from it. After a failure these may be half filled; Open then
// drops the bag.
bool Bag::Load(std::string& error) {
  const std::string other =
      "The folder " + folder_ + " holds something other than a read-out of this library";
  const auto info = ReadText(folder_ + "/" + kBagInfo);
  if (!IsRegular(folder_ + "/" + kBagit) || !info) {
    error = other + ": choose an empty folder.";
    return false;
  }
  const std::string theirs = Field(*info, "External-Identifier");
  // The identifier is compared before the loops below delete leftovers, so nothing is removed from
  // another library's bag.
  if (theirs != identifier_) {
    error = "The folder " + folder_ + " holds the read-out of another library (" + theirs + ").";
    return false;
  }
  for (const std::string& name : Entries(folder_)) {
    if (name.rfind(kTemporaryPrefix, 0) == 0) {
      unlink((folder_ + "/" + name).c_str());
      continue;
    }
    if (name == kBagit || name == kBagInfo || name == kManifest || name == kTagManifest) continue;
    if (name == "data" && IsDirectory(folder_ + "/data")) continue;
    error = other + " (" + name + ").";
    return false;
  }
  for (const std::string& name : Entries(folder_ + "/data")) {
    const std::string path = folder_ + "/data/" + name;
    const int cell = CellOfFolder(name);
    if (cell < 0 || !IsDirectory(path)) {
      error = other + " (data/" + name + ").";
      return false;
    }
    for (const std::string& file : Entries(path)) {
      if (file.rfind(kTemporaryPrefix, 0) == 0) {
        unlink((path + "/" + file).c_str());
        continue;
      }
      // ddrescue keeps a copy of the mapfile beside it while it writes it.
      const bool ours = file == kImageName || file == kMapName || file == kRecordName ||
                        file == std::string(kMapName) + ".bak";
      if (!ours || !IsRegular(path + "/" + file)) {
        error = other + " (data/" + name + "/" + file + ").";
        return false;
      }
    }
    // A cell counts as begun as soon as its folder exists, even an empty one, so AllFinished stays
    // false until that disk is in the manifest.
    begun_.insert(cell);
  }
  // A missing manifest reads as empty, and every disk then counts as unfinished.
  const std::string text = ReadText(folder_ + "/" + kManifest).value_or("");
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    const auto gap = line.find(' ');
    // A digest takes 64 characters, the separator two and the path at least one, hence 67. A line
    // without a space fails here as well, since find then gives npos.
    if (gap != 64 || line.size() < 67) {
      error = folder_ + "/" + kManifest + " is damaged.";
      return false;
    }
    std::string path = line.substr(gap);
    while (!path.empty() && path.front() == ' ') path.erase(0, 1);
    // The key is the path relative to the bag, such as "data/0007/" and a file name, the same form
    // in which Finished and ImageDigest build it.
    manifest_[path] = line.substr(0, gap);
  }
  // WriteTags writes Bag-Status only for an incomplete bag, so its absence means complete.
  complete_ = Field(*info, "Bag-Status").empty();
  return true;
}

std::string Bag::DiskFolder(int cell) const {
  return folder_ + "/data/" + Label(cell);
}

// Goes by the manifest and not by the files present: the files of a disk still being read exist
// but are not listed until Write finishes it.
bool Bag::Finished(int cell) const {
  const std::string base = "data/" + Label(cell) + "/";
  return manifest_.count(base + kImageName) && manifest_.count(base + kMapName) &&
         manifest_.count(base + kRecordName);
}

std::string Bag::ImageDigest(int cell) const {
  const auto it = manifest_.find("data/" + Label(cell) + "/" + kImageName);
  return it == manifest_.end() ? std::string() : it->second;
}

// A missing record and one that does not parse both give nullopt; the reason is dropped.
std::optional<DiskRecord> Bag::Record(int cell) const {
  const auto text = ReadText(DiskFolder(cell) + "/" + kRecordName);
  if (!text) return std::nullopt;
  std::string error;
  return ParseDiskJson(*text, error);
}

// Also true when no disk has been begun.
bool Bag::AllFinished() const {
  for (int cell : begun_)
    if (!Finished(cell)) return false;
  return true;
}

bool Bag::Begin(int cell, std::string& error) {
  const std::string path = DiskFolder(cell);
  // A folder left by an earlier run is accepted with what it holds.
  if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  begun_.insert(cell);
  return true;
}

bool Bag::Write(const DiskRecord& record, bool finished, std::string& error) {
  const std::string folder = DiskFolder(record.cell);
  // The record is stored before the digests are taken, because its own digest goes into the
  // manifest.
  if (!ReplaceFile(folder + "/" + kRecordName, DiskJson(record), error)) return false;
  if (!finished) return true;
  const std::string base = "data/" + Label(record.cell) + "/";
  // The image's digest is taken from the record and not computed again from the file; only the map
  // and the record are hashed here.
  std::map<std::string, std::string> entries{{base + kImageName, record.sha256}};
  for (const char* name : {kMapName, kRecordName}) {
    const auto digest = Sha256OfFile(folder + "/" + name, error);
    if (!digest) {
      error = folder + "/" + name + ": " + error;
      return false;
    }
    entries[base + name] = *digest;
  }
  // The digests are gathered in `entries` first, so a file that cannot be hashed leaves manifest_
  // unchanged.
  for (auto& [path, digest] : entries) manifest_[path] = digest;
  // ddrescue's copy of the mapfile is no part of the finished disk.
  unlink((folder + "/" + kMapName + ".bak").c_str());
  // Finishing a disk does not change the bag's status: the current one is written again with the
  // new totals.
  return WriteManifest(error) && WriteTags(complete_, error);
}

bool Bag::WriteManifest(std::string& error) {
  std::string text;
  for (const auto& [path, digest] : manifest_) text += digest + "  " + path + "\n";
  return ReplaceFile(folder_ + "/" + kManifest, text, error);
}

bool Bag::WriteTags(bool complete, std::string& error) {
  complete_ = complete;
  uint64_t octets = 0;
  for (const auto& [path, digest] : manifest_) {
    struct stat st {};
    if (stat((folder_ + "/" + path).c_str(), &st) == 0) octets += static_cast<uint64_t>(st.st_size);
  }
  std::string info = "Bagging-Date: " + Today() + "\n";
  // The total bytes, a dot and the number of files: three files of 100, 20 and 5 bytes give
  // "125.3". Only files in the manifest count, so a disk still being read adds nothing.
  info += "Payload-Oxum: " + std::to_string(octets) + "." + std::to_string(manifest_.size()) + "\n";
  info += "External-Identifier: " + identifier_ + "\n";
  info += "Bag-Software-Agent: vintrel " VINTREL_VERSION "\n";
  if (!complete) info += "Bag-Status: incomplete\n";
  if (!ReplaceFile(folder_ + "/" + kBagInfo, info, error)) return false;
  std::string tags;
  // bag-info.txt has to be in place by now, as its digest is read from the file. The tag manifest
  // does not list itself.
  for (const char* name : {kBagInfo, kBagit, kManifest}) {
    const auto digest = Sha256OfFile(folder_ + "/" + name, error);
    if (!digest) {
      error = folder_ + "/" + name + ": " + error;
      return false;
    }
    tags += *digest + "  " + name + "\n";
  }
  return ReplaceFile(folder_ + "/" + kTagManifest, tags, error);
}

uint64_t FreeBytes(const std::string& folder) {
  struct statvfs vfs {};
  // When the space cannot be learned the answer is the largest value, so a comparison with a
  // needed size does not fail for that reason.
  if (statvfs(folder.c_str(), &vfs) != 0) return UINT64_MAX;
  // f_bavail is what an unprivileged process may use, counted in units of f_frsize: 1000 blocks of
  // 4096 give 4096000 bytes.
  return static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
}

// Whether the folder lies on the block device itself or on one of its partitions. False also when
// something cannot be looked up.
bool OnDevice(const std::string& folder, const std::string& device) {
  struct stat dest {
  }, dev{};
  if (stat(folder.c_str(), &dest) != 0 || stat(device.c_str(), &dev) != 0) return false;
  if (!S_ISBLK(dev.st_mode)) return false;
  // st_dev is the device that holds the folder, st_rdev the device that the node `device` stands
  // for.
  if (dest.st_dev == dev.st_rdev) return true;
  // A partition: its sysfs folder sits inside the whole disk's.
  char link[64];
  std::snprintf(link, sizeof link, "/sys/dev/block/%u:%u/partition", major(dest.st_dev),
                minor(dest.st_dev));
  // sysfs has this entry only for partitions; a folder on some other whole disk ends here.
  if (access(link, F_OK) != 0) return false;
  char parent[64];
  // The kernel follows the link to the partition's folder before it applies "..", which leads to
  // the whole disk. For a folder on 8:17, the first partition of disk 8:16, the file read here
  // holds "8:16".
  std::snprintf(parent, sizeof parent, "/sys/dev/block/%u:%u/../dev", major(dest.st_dev),
                minor(dest.st_dev));
  const auto numbers = ReadText(parent);
  if (!numbers) return false;
  unsigned maj = 0, min = 0;
  return std::sscanf(numbers->c_str(), "%u:%u", &maj, &min) == 2 &&
         makedev(maj, min) == dev.st_rdev;
}

// Divides by 1024 until the value is below it or TiB is reached: 1023 gives "1023 bytes", 1536
// gives "1.5 KiB", and 2048 TiB stays "2048.0 TiB".
std::string Size(uint64_t bytes) {
  const char* units[] = {"bytes", "KiB", "MiB", "GiB", "TiB"};
  if (bytes < 1024) return std::to_string(bytes) + " bytes";
  double value = static_cast<double>(bytes);
  int unit = 0;
  while (value >= 1024 && unit < 4) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
  return text;
}

}  // namespace vintrel::readout
