#pragma once
// Building the cell list from the library's element status, and finding a free cell.

#include <cstdint>
#include <string>

#include "common/windows.h"
#include "inventory/model.h"
#include "scsi/passthrough.h"

namespace vintrel::inventory {

enum class RefreshResult {
  kDone,              // 36 rows built, drives and accessor answered
  kCellsFailed,       // the storage read failed: no rows, the application goes on
  kApplicationEnded,  // the drive or accessor read failed: EndApplication was called
};

// The row text and item data for cell n with the given storage flags byte.
CellRow CellRowFor(int cell, uint8_t flags);

// Adds the 36 rows from the storage element status to an empty list, then checks that the
// drives and the accessor answer. Shows its own box on failure. Addresses the library of
// LibraryIdentity.
RefreshResult RefreshCells(scsi::PassThrough& aspi, CellList& list, WindowServices& windows);

// The element address of the first free disk cell (rows 1 to 34), or 0.
int16_t FindFreeCell(const CellList& list);

}  // namespace vintrel::inventory
