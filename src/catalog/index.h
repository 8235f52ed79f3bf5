#pragma once
// The contents of a disk into the catalogue: its file system's tree walked (symbolic links not
// followed, one file system, names kept as the bytes they are), in one transaction per disk. A
// file system that is not mounted is mounted read-only for the walk, in a mount namespace of the
// walking thread's own, so that no other process sees it, and unmounted after.

#include <cstdint>
#include <string>

#include "catalog/catalog.h"

namespace vintrel::catalog {

constexpr int64_t kMaxIndexEntries = 1'000'000;

struct Indexed {
  bool ok = false;
  int64_t entries = 0;
  bool truncated = false;  // the walk stopped at its limit
  std::string error;       // !ok: why
};

// Walks the tree under the folder `root` into the writer and commits it.
Indexed IndexTree(const std::string& root, FileIndexWriter& writer,
                  int64_t limit = kMaxIndexEntries);

// Indexes the disk `diskKey` from `mountPoint` where its file system is mounted, else from its
// `device` (the whole disk at `offset` 0, or the partition's own node) of file system `type`,
// mounted read-only as described above; that needs the right to mount (root).
Indexed IndexDisk(Catalog& catalog, const std::string& diskKey, const std::string& mountPoint,
                  const std::string& device, const std::string& type,
                  int64_t limit = kMaxIndexEntries);

// "12,345 files indexed" / "12,345 files indexed (the first 1,000,000)" / "not indexed: why".
std::string IndexedText(const Indexed& indexed);

}  // namespace vintrel::catalog
