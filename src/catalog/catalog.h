#pragma once
// The catalogue: every library, every disk by its own identity, where each disk was seen, and
// optionally what files it holds. One interface; the SQLite file of the user is its first
// implementation. A front end opens one (OpenCatalog) or goes on without one.
//
// Every call answers false (or nothing) with `error` set when the store fails; a failing store
// never ends the program. Writes are short transactions, so that several programs may share one
// catalogue.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vintrel::identity {
struct DiskIdentity;
}

namespace vintrel::catalog {

using Time = int64_t;  // seconds since the epoch

// A library as the catalogue knows it. Libraries with a unit serial number are known by it;
// others by the address they are reached at.
struct LibraryKey {
  std::string vendor;
  std::string product;
  std::string serial;   // VPD page 0x80; empty when the library reports none
  std::string address;  // "sg 0:5", "iscsi://host/iqn...", "emulated"

  // "QUORVEN K471-B2 serial 123" or "QUORVEN K471-B2 at sg 0:5".
  std::string Identity() const;
  // The identity by the address alone ("QUORVEN K471-B2 at sg 0:5"), as a library was known
  // before its serial number was read. Library() gives such a row the serial number.
  std::string AddressIdentity() const;
};

// What a probe read of a disk.
struct DiskFacts {
  std::string key;  // the UUID, or "sha256:" and the fingerprint
  std::string uuid;
  std::string fingerprint;
  std::string label;
  std::string fileSystem;
  uint64_t size = 0;
};
DiskFacts FactsOf(const identity::DiskIdentity& identity);

// How a disk came to be seen where it was.
enum class How { kProbe, kLoad, kReturn, kExport, kImport };
const char* HowName(How how);  // "probe", "load", "return", "export", "import"
std::optional<How> HowFromName(const std::string& name);

struct Place {
  int64_t library = 0;
  std::string libraryIdentity;
  std::string libraryHost;  // the host whose program recorded the library; empty: not known
  int cell = -1;            // -1: not known (a disk of no known home)
  Time when = 0;
  How how = How::kProbe;
};

struct Disk {
  DiskFacts facts;
  Time firstSeen = 0;
  Time lastSeen = 0;
  std::optional<Place> last;  // where it was last seen
  bool indexed = false;       // its files are in the catalogue
  int64_t fileCount = 0;
  bool indexTruncated = false;  // the walk stopped at its limit

  // Last seen leaving through the import/export slot.
  bool Out() const { return last && last->how == How::kExport; }
};

// A cell of a library and the disk the catalogue has there.
struct CellDisk {
  int cell = 0;
  Disk disk;
};

enum class EntryType { kFile, kDirectory, kSymlink, kOther };
const char* EntryTypeName(EntryType type);  // "file", "directory", "symlink", "other"

// One entry of a disk's file system, as a walk read it (lstat), for answering lookups, attributes,
// directory reads and link targets without the disk.
struct FileEntry {
  std::string path;  // from the root: "/", "/projects/x/report.pdf"; the file system's own bytes
  EntryType type = EntryType::kFile;
  uint32_t mode = 0;  // st_mode, type bits included
  uint64_t size = 0;
  int64_t mtimeNs = 0;
  int64_t atimeNs = 0;
  int64_t ctimeNs = 0;
  uint32_t uid = 0;
  uint32_t gid = 0;
  uint32_t links = 1;
  std::string linkTarget{};  // kSymlink: what the link holds, as bytes
};

// A match of Find: a disk (and a file on it, for a name match) and where the disk is.
struct Hit {
  Disk disk;
  std::string path;  // empty: the label or UUID matched
};

// What FindWithin found; `cutShort` when the file names were not all searched in the time given.
struct Found {
  std::vector<Hit> hits;
  bool cutShort = false;
};

// What the catalogue knew before a probe was recorded, for telling the operator that the library
// holds a disk elsewhere than the catalogue had it.
struct Before {
  std::optional<Disk> disk;      // the probed disk as it was known; none for a disk never seen
  std::optional<Disk> cellDisk;  // the disk the catalogue had in that cell; none: none known
};

// One sighting as a copy carries it from one catalogue to another.
struct Sighting {
  std::string libraryIdentity;
  int cell = -1;
  std::string diskKey;  // empty: no known disk
  Time when = 0;
  How how = How::kProbe;
};

// Streams the files of one disk into the catalogue in one transaction: Add each entry, then
// Commit. Destroying it without a Commit leaves the disk's earlier index as it was.
class FileIndexWriter {
 public:
  virtual ~FileIndexWriter() = default;
  virtual bool Add(const FileEntry& entry, std::string& error) = 0;
  // `truncated`: the walk stopped at its limit.
  virtual bool Commit(bool truncated, std::string& error) = 0;
};

class Catalog {
 public:
  virtual ~Catalog() = default;

  // Where it is, for messages ("/home/op/.local/share/vintrel/catalog.sqlite3").
  virtual std::string Location() const = 0;
  // Opened read-only: every write answers false with a sentence saying so.
  virtual bool ReadOnly() const = 0;

  // The library's number in the catalogue, added when it is new.
  virtual std::optional<int64_t> Library(const LibraryKey& key, std::string& error) = 0;

  // A probe of the disk of `cell` (-1: of no known home) read `facts` at `when`: the disk is added
  // or brought up to date and the sighting recorded, in one transaction. `before` tells what the
  // catalogue knew until then.
  virtual bool RecordDisk(int64_t library, int cell, const DiskFacts& facts, How how, Time when,
                          Before& before, std::string& error) = 0;
  // What happened to a cell without a probe reading a file system: a disk without one was seen
  // there (kProbe, kLoad), the disk `diskKey` came home (kReturn), the cell's disk left through
  // the slot (kExport: the disk the catalogue has there is out), a disk not yet known came in
  // (kImport). An empty `diskKey` means "no known disk".
  virtual bool RecordCell(int64_t library, int cell, const std::string& diskKey, How how, Time when,
                          std::string& error) = 0;

  // Every cell of the library whose disk the catalogue knows to be there, by cell.
  virtual std::optional<std::vector<CellDisk>> Cells(int64_t library, std::string& error) = 0;
  virtual std::optional<Disk> FindDisk(const std::string& diskKey, std::string& error) = 0;

  // Disks whose label holds `text` or whose UUID begins with it, and, on indexed disks, files
  // whose name holds it (or matches it as a pattern with * and ?), case-insensitively for ASCII.
  // At most `limit` hits, disks first.
  std::optional<std::vector<Hit>> Find(const std::string& text, int limit, std::string& error) {
    auto found = FindWithin(text, limit, std::chrono::milliseconds(0), error);
    if (!found) return std::nullopt;
    return std::move(found->hits);
  }
  // The same, for a search run at every keystroke: a text the name index cannot answer (fewer
  // than three characters in a row) reads every name, so then the names are searched for at most
  // `nameSearch` (zero: without a bound); past it, the hits found so far, cut short.
  virtual std::optional<Found> FindWithin(const std::string& text, int limit,
                                          std::chrono::milliseconds nameSearch,
                                          std::string& error) = 0;

  // The disk's files. Replaces what was indexed before once committed.
  virtual std::unique_ptr<FileIndexWriter> IndexFiles(const std::string& diskKey,
                                                      std::string& error) = 0;
  // One entry of an indexed disk by its path; none when there is no such entry.
  virtual std::optional<FileEntry> Lookup(const std::string& diskKey, const std::string& path,
                                          std::string& error) = 0;
  // The entries directly inside the folder `path`, by name; false when the store fails.
  virtual bool ListFolder(const std::string& diskKey, const std::string& path,
                          std::vector<FileEntry>& entries, std::string& error) = 0;

  // --- the whole catalogue, for copying it into another (CopyCatalog)

  virtual std::optional<std::vector<LibraryKey>> Libraries(std::string& error) = 0;
  virtual std::optional<std::vector<Disk>> Disks(std::string& error) = 0;
  // Every sighting, oldest first.
  virtual std::optional<std::vector<Sighting>> Sightings(std::string& error) = 0;
  // Every indexed entry of the disk, in path order; `each` answers false to stop.
  virtual bool ForEachFile(const std::string& diskKey,
                           const std::function<bool(const FileEntry&)>& each,
                           std::string& error) = 0;
  // Adds the disk with its facts and first and last times, or widens the times of the one known;
  // records no sighting.
  virtual bool MergeDisk(const Disk& disk, std::string& error) = 0;
  // Adds the sighting unless the same one (library, cell, disk, time, kind) is there already.
  virtual bool MergeSighting(const Sighting& sighting, std::string& error) = 0;
};

// Where the catalogue is by default: $XDG_DATA_HOME/vintrel/catalog.sqlite3, with
// ~/.local/share when XDG_DATA_HOME is unset or not absolute.
std::string DefaultLocation();

// Opens the catalogue at `location`: a file path, or "sqlite:" and a path (an empty location or
// ":memory:" gives one of this run alone), made with its folder when there is none; or a
// PostgreSQL server's address, "postgresql://[user@]host[:port]/dbname[?...]", completed by the
// PG* environment variables, ~/.pgpass and service files as libpq reads them. A catalogue that
// cannot serve gives nothing and `problem` one line naming it and the reason; a file is left as
// it was. Where the system has no catalogue (the Windows build) nothing, and no problem.
std::unique_ptr<Catalog> OpenCatalog(const std::string& location, std::string& problem);
std::unique_ptr<Catalog> OpenSqliteCatalog(const std::string& path, std::string& problem);
std::unique_ptr<Catalog> OpenPostgresCatalog(const std::string& address, std::string& problem);

// A server's address rather than a file.
bool IsServerAddress(const std::string& location);

// Copies every library, disk, sighting and files index of `from` into `to`; running it again
// adds nothing. `progress` hears a line per library and per indexed disk.
struct CopyCounts {
  int libraries = 0;
  int disks = 0;
  int sightingsAdded = 0;
  int indexesCopied = 0;
};
bool CopyCatalog(Catalog& from, Catalog& to, CopyCounts& counts, std::string& error);

// "2026-12-01", in local time.
std::string DateText(Time when);
Time Now();

}  // namespace vintrel::catalog
