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

// READ ELEMENT STATUS for one element type from the library of LibraryIdentity; a failed read is
// sent once more after a TEST UNIT READY (the library may have been busy). `errorText` is the
// second failure's.
bool ReadElementStatusRetried(scsi::PassThrough& aspi, std::string& errorText, scsi::Bytes& data,
                              int16_t elementType);

// The library's element status as one inventory read gets it.
struct InventoryRead {
  enum Failed { kNone, kCells, kDrives, kAccessor };
  Failed failed = kNone;      // the first read that failed; the later ones are not sent
  std::vector<CellRow> rows;  // the 36 rows, once the storage read has answered
  scsi::Bytes driveStatus;    // the drives' element status
  std::string failureText;    // the failed read's sentence, a line break and its error text
};

// Reads the storage elements, the drives and the accessor, in that order, each retried as
// ReadElementStatusRetried does; a read that still fails shows its box (style 16, DefaultTitle)
// unless `quiet`, and stops the others.
InventoryRead ReadInventory(scsi::PassThrough& aspi, bool quiet = false);

// The 36 rows from the storage elements' status.
std::vector<CellRow> RowsFromStatus(const scsi::Bytes& storageStatus);

// Appends the rows of a read to the list.
void AddRows(CellList& list, const std::vector<CellRow>& rows);

// The drive panels as the drives' element status reports them. A full drive keeps the source the
// library reports as its home: a cell that the rows show empty (the row goes to the in-drive
// state) or not available (the tray or a magazine out: the row stays as the library reports it,
// and the disk waits in its drive). A full drive whose source is no cell, a full cell or another
// drive's home is loaded with no known home ("CELL : ????"); where the library names no source,
// the home the panel already knew stays. An empty drive shows the empty
// picture with `emptyCaption`; with null, a panel that already showed an empty drive keeps its
// caption and one that showed a disk reads "EMPTY".
void FollowDrives(MainModel& model, const scsi::Bytes& driveStatus, const char* emptyCaption);

// ALLOW MEDIUM REMOVAL to the library, sent once more after a TEST UNIT READY when no answer came
// (the first may have been lost); the model's lock follows. False, with `errorText`, when the
// tray may still be locked.
bool ReleaseTray(scsi::PassThrough& aspi, MainModel& model, std::string& errorText);
// "The tray may still be locked: ..." + line break + the error text.
std::string TrayMayBeLockedText(const std::string& errorText);

// Whether drive n's disk has a home cell that the library cannot reach now.
bool HomeOutOfReach(const MainModel& model, int drive);

// Builds the rows of an empty list and the drive panels (FollowDrives) from a new inventory read,
// which makes the model certain. A failed storage read leaves the list without rows and the
// panels as they were, uncertain; a failed drive or accessor read releases the tray lock the
// application holds (or may hold) and ends the application.
RefreshResult RefreshCells(scsi::PassThrough& aspi, MainModel& model, WindowServices& windows,
                           const char* emptyCaption);

// The element address of the first free disk cell (rows kFirstDiskCell to kLastDiskCell) after
// element `after`, or 0.
int16_t FindFreeCell(const CellList& list, int16_t after = 0);

}  // namespace vintrel::inventory
