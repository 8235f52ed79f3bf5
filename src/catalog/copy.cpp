// Copying one catalogue into another, whatever stores them: libraries, then disks, then the
// sightings in time order, then the files of each indexed disk. Each step merges, so a second
// copy adds nothing and a copy into a catalogue that already holds some of it keeps both.

#include "catalog/catalog.h"

namespace vintrel::catalog {

bool CopyCatalog(Catalog& from, Catalog& to, CopyCounts& counts, std::string& error) {
  counts = {};
  const auto libraries = from.Libraries(error);
  if (!libraries) return false;
  for (const LibraryKey& key : *libraries) {
    if (!to.Library(key, error)) return false;
    ++counts.libraries;
  }
  const auto disks = from.Disks(error);
  if (!disks) return false;
  for (const Disk& disk : *disks) {
    if (!to.MergeDisk(disk, error)) return false;
    ++counts.disks;
  }
  const auto before = to.Sightings(error);
  if (!before) return false;
  const auto sightings = from.Sightings(error);
  if (!sightings) return false;
  for (const Sighting& sighting : *sightings)
    if (!to.MergeSighting(sighting, error)) return false;
  const auto after = to.Sightings(error);
  if (!after) return false;
  counts.sightingsAdded = static_cast<int>(after->size() - before->size());

  for (const Disk& disk : *disks) {
    if (!disk.indexed) continue;
    auto writer = to.IndexFiles(disk.facts.key, error);
    if (!writer) return false;
    bool ok = true;
    if (!from.ForEachFile(
            disk.facts.key, [&](const FileEntry& entry) { return ok = writer->Add(entry, error); },
            error) ||
        !ok)
      return false;
    if (!writer->Commit(disk.indexTruncated, error)) return false;
    ++counts.indexesCopied;
  }
  return true;
}

}  // namespace vintrel::catalog
