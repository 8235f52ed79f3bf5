#pragma once
// The contents of a disk into the catalogue: the tree of each of its file systems walked
// (symbolic links not followed, never into another file system, names kept as the bytes they
// are), in one transaction per disk. A file system the system has mounted is walked where it is
// and left so. One that is not mounted is mounted read-only for the walk and unmounted after:
// where the program may mount (root), in a mount namespace of the walking thread's own, so that
// no other process sees it; else through the front end's mounter (the desktop's disk service),
// whose mount other processes see meanwhile. A partition without a node of its own is read
// through a loop device over its part of the disk.

#include <cstdint>
#include <string>

#include "catalog/catalog.h"
#include "identity/probe.h"
#include "volumes/volumes.h"

namespace vintrel::catalog {

constexpr int64_t kMaxIndexEntries = 1'000'000;

struct Indexed {
  bool ok = false;
  int64_t entries = 0;
  bool truncated = false;  // the walk stopped at its limit
  std::string error;       // !ok: why
  // ok: what went wrong beside the walk (a mount that stays, one file system of several unread)
  std::string note;
};

// How a file system the system has not mounted is mounted for its walk.
struct Mounting {
  volumes::VolumeSystem system;         // whose mount table says what is mounted already
  volumes::Mounter* mounter = nullptr;  // where the program may not mount by itself; may be null
};

// Walks the tree under the folder `root` into the writer and commits it.
Indexed IndexTree(const std::string& root, FileIndexWriter& writer,
                  int64_t limit = kMaxIndexEntries);

// Indexes the disk `diskKey` from the file system of `type` on the node `device` (the whole
// disk's, or its partition's own), where it is mounted or mounted read-only as described above.
Indexed IndexDisk(Catalog& catalog, const std::string& diskKey, const std::string& device,
                  const std::string& type, const Mounting& mounting,
                  int64_t limit = kMaxIndexEntries);

// Indexes the disk `diskKey` from its file system `volume` as the probe found it on `device` (the
// drive's block device, or an image file): by the node the file system is on, as above, or for a
// partition without a node of its own by a read-only loop device over the partition's part of
// `device`, in the walk's own mount namespace; that needs root.
Indexed IndexVolume(Catalog& catalog, const std::string& diskKey, const std::string& device,
                    const identity::Volume& volume, const Mounting& mounting,
                    int64_t limit = kMaxIndexEntries);

// Indexes the disk `diskKey` from every file system the probe found on `device`, each as
// IndexVolume reads it: one alone as the index's root, several each in a folder of its own
// ("/partition-1", "/partition-2"). A file system that cannot be read is named in the note while
// the others are kept.
Indexed IndexContents(Catalog& catalog, const std::string& diskKey, const std::string& device,
                      const identity::DiskIdentity& identity, const Mounting& mounting,
                      int64_t limit = kMaxIndexEntries);

// "12,345 entries indexed" / "... (the walk stopped at 1,000,000)", then "; " and the note where
// there is one / "not indexed: why".
std::string IndexedText(const Indexed& indexed);

}  // namespace vintrel::catalog
