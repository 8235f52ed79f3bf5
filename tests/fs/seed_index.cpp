// Writes the files of FOLDER into the catalogue as the index of the disk the catalogue has in
// CELL of the emulated library, as an indexing walk of that disk would (lstat, links not
// followed): the folder test's disks are then indexed without mounting them first.
//
//   vintrel_seed_index CATALOGUE CELL FOLDER
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "catalog/catalog.h"
#include "emulator/profile.h"

namespace {

// Resolves a cell number to a disk key in the catalogue, then walks a folder and adds each entry
// the walk reports to that disk's file index. nftw passes its callback no argument of the
// caller's, so main and Add share these three variables: main must set the writer and the root
// length before the walk starts, and Add leaves its error text in the third for main to print.
vintrel::catalog::FileIndexWriter* writer = nullptr;
std::size_t rootLength = 0;
std::string failure;

int Add(const char* path, const struct stat* st, int, FTW*) {
  using vintrel::catalog::EntryType;
  vintrel::catalog::FileEntry entry;
  // Cuts the walked folder off the front: with root "/tmp/a" (length 6), "/tmp/a/b/c" is stored as
  // "/b/c", and the root itself, left empty, becomes "/".
  entry.path = std::string(path).substr(rootLength);
  if (entry.path.empty()) entry.path = "/";
  entry.type = S_ISDIR(st->st_mode)   ? EntryType::kDirectory
               : S_ISLNK(st->st_mode) ? EntryType::kSymlink
               : S_ISREG(st->st_mode) ? EntryType::kFile
                                      : EntryType::kOther;
  entry.mode = st->st_mode;
  entry.size = static_cast<uint64_t>(st->st_size);
  entry.mtimeNs = st->st_mtim.tv_sec * 1000000000LL + st->st_mtim.tv_nsec;
  entry.atimeNs = st->st_atim.tv_sec * 1000000000LL + st->st_atim.tv_nsec;
  entry.ctimeNs = st->st_ctim.tv_sec * 1000000000LL + st->st_ctim.tv_nsec;
  entry.uid = st->st_uid;
  entry.gid = st->st_gid;
  entry.links = static_cast<uint32_t>(st->st_nlink);
  if (entry.type == EntryType::kSymlink) {
    char target[4096];
    const ssize_t n = readlink(path, target, sizeof target);
    // readlink writes no terminating NUL, so the length must come from its result; on failure the
    // target stays empty.
    if (n > 0) entry.linkTarget.assign(target, static_cast<std::size_t>(n));
  }
  // A non-zero answer ends the walk at once and becomes nftw's own result.
  return writer->Add(entry, failure) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: vintrel_seed_index CATALOGUE CELL FOLDER\n");
    return 2;
  }
  std::string problem;
  auto catalog = vintrel::catalog::OpenCatalog(argv[1], problem);
  if (!catalog) {
    std::fprintf(stderr, "seed_index: %s\n", problem.c_str());
    return 1;
  }
  const auto library = catalog->Library(
      {"QUORVEN", "K471-B2", vintrel::emulator::kDefaultUnitSerialNumber, "emulated"}, failure);
  const auto cells = library ? catalog->Cells(*library, failure) : std::nullopt;
  std::string key;
  for (const auto& cell : cells.value_or(std::vector<vintrel::catalog::CellDisk>{}))
    if (cell.cell == std::atoi(argv[2])) key = cell.disk.facts.key;
  // A failed library or cell lookup also ends here, since both leave the key empty.
  if (key.empty()) {
    std::fprintf(stderr, "seed_index: no disk known in cell %s %s\n", argv[2], failure.c_str());
    return 1;
  }
  auto index = catalog->IndexFiles(key, failure);
  if (!index) {
    std::fprintf(stderr, "seed_index: %s\n", failure.c_str());
    return 1;
  }
  // Only borrowed: index keeps ownership and must outlive the walk.
  writer = index.get();
  std::string root = argv[3];
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  // Measured after trailing slashes are dropped, so that "/tmp/a/" also gives 6 and stored paths
  // keep their leading slash.
  rootLength = root.size();
  // The commit runs only after a complete walk; a directory is reported before its contents.
  if (nftw(root.c_str(), Add, 16, FTW_PHYS) != 0 || !index->Commit(false, failure)) {
    std::fprintf(stderr, "seed_index: %s\n", failure.c_str());
    return 1;
  }
  return 0;
}
