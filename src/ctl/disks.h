#pragma once
// vintrelctl's disk commands: the catalogue's view of the library (catalog), Find (find), and the
// scan that loads every disk in turn to identify it (scan).

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "inventory/numbering.h"
#include "operations/workflows.h"
#include "scsi/passthrough.h"

namespace vintrel::ctl {

// "0005  ARCHIVE-05  ext4  8 MiB  UUID 1234-ABCD  last seen 2027-01-01", one line per cell the
// catalogue knows a disk in, the cell in `numbering`; escaped where the disk's own texts hold
// control characters.
std::string PlainCatalogue(const std::vector<catalog::CellDisk>& cells,
                           const inventory::Numbering& numbering = {});
// The object of data/vintrelctl-catalog.schema.json.
std::string JsonCatalogue(const catalog::LibraryKey& library, const std::string& location,
                          const std::vector<catalog::CellDisk>& cells);

// "0005  ARCHIVE-05  /projects/x/report.pdf"; a disk out of the library or in another one says
// where it was last seen instead of a cell.
std::string PlainHits(const std::vector<catalog::Hit>& hits, int64_t library,
                      const inventory::Numbering& numbering = {});
std::string JsonHits(const std::vector<catalog::Hit>& hits, int64_t library);

struct ScanRequest {
  std::vector<int> cells;  // in order
  bool files = false;      // index each disk's files too
  std::atomic<bool>* stop = nullptr;
  std::FILE* out = stdout;
  inventory::Numbering numbering;  // of the cells and drives its lines name
};

// Loads each cell's disk into a free drive, waits until it is ready, identifies it (and indexes
// it), records it and sends it home; with two free drives the next disk is loaded while the last
// is identified. `factory` makes the pass-through instances that probe the drives beside the
// robot's. The cells of `ctx.model` as the last inventory read left them. Answers 0 when every
// disk was identified and sent home, 1 otherwise.
int ScanDisks(operations::AppContext& ctx, const scsi::PassThroughFactory& factory,
              const ScanRequest& request);

}  // namespace vintrel::ctl
