#pragma once
// Building the cell list from the library's element status, and finding a free cell.

#include <cstdint>
#include <string>
#include <vector>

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

// The library's element status as one inventory read gets it.
struct InventoryRead {
  enum Failed { kNone, kCells, kDrives, kAccessor };
  Failed failed = kNone;      // the first read that failed; the later ones are not sent
  std::vector<CellRow> rows;  // the 36 rows, once the storage read has answered
  scsi::Bytes driveStatus;    // the drives' element status
};

// Reads the storage elements, the drives and the accessor, in that order, from the library of
// LibraryIdentity; a failed read shows its box (style 16, DefaultTitle) and stops the others.
InventoryRead ReadInventory(scsi::PassThrough& aspi);

// Appends the rows of a read to the list.
void AddRows(CellList& list, const std::vector<CellRow>& rows);

// The drive panels as the drives' element status reports them. A full drive whose source is a
// cell that the rows show empty is loaded with that home, and the home row goes to the in-drive
// state; a full drive with any other source is loaded with no known home ("CELL : ????"). An
// empty drive shows the empty picture with `emptyCaption`; with null, a panel that already
// showed an empty drive keeps its caption and one that showed a disk reads "EMPTY".
void FollowDrives(MainModel& model, const scsi::Bytes& driveStatus, const char* emptyCaption);

// Builds the rows of an empty list and the drive panels (FollowDrives) from a new inventory read.
// A failed storage read leaves the list without rows and the panels as they were; a failed drive
// or accessor read releases the tray lock the application holds and ends the application.
RefreshResult RefreshCells(scsi::PassThrough& aspi, MainModel& model, WindowServices& windows,
                           const char* emptyCaption);

// The element address of the first free disk cell (rows kFirstDiskCell to kLastDiskCell) after
// element `after`, or 0.
int16_t FindFreeCell(const CellList& list, int16_t after = 0);

}  // namespace vintrel::inventory
