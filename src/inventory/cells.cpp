/*
 * Turns the library's element status into the cell list and drive panels of the model.
 * ReadInventory fetches the reports, RowsFromStatus makes rows of the storage one, AddRows puts
 * them in the list, and FollowDrives then ties each full drive to the row its disk came from, so
 * it needs the rows in place. RefreshCells runs these in order and decides what a failed read
 * means. Row number and element address differ by ELEMENT_OFFSET throughout, and commands go to
 * the address in LibraryIdentity.
 */
#include "inventory/cells.h"

#include <algorithm>

#include "common/identity.h"
#include "common/screen.h"
#include "scsi/bytes.h"
#include "scsi/cdb.h"
#include "scsi/commands.h"
#include "scsi/replies.h"

namespace vintrel::inventory {
namespace es = scsi::element_status;

// The order of the states is the index into the three text tables below, so both must change
// together. Accessibility is tested first: a cell out of reach reads as not available even if its
// full bit is set.
CellRow CellRowFor(int cell, uint8_t flags) {
  enum { kNotAvailable, kEmpty, kFull } state;
  if (!(flags & es::kAccessible))
    state = kNotAvailable;
  else if (!(flags & es::kFull))
    state = kEmpty;
  else
    state = kFull;

  static const char* const kCleaning[] = {" : Not available", " : Empty", " : Cleaning Cartridge"};
  static const char* const kImpx[] = {" : Not available", " : Empty", " : Occupied"};
  static const char* const kDisk[] = {" : Not available", " : Empty", " : MO Disk"};

  CellRow row;
  if (cell == 0)
    row.text = kCleaningLabel + std::string(kCleaning[state]);
  else if (cell == kImpxCell)
    row.text = kSlotLabel + std::string(kImpx[state]);
  else
    row.text = CellLabel(cell) + kDisk[state];
  // Only a full cell carries its element address; the other two states carry a marker, which later
  // code compares to tell them apart.
  row.itemData = state == kFull    ? cell + ELEMENT_OFFSET
                 : state == kEmpty ? kItemEmpty
                                   : kItemNotAvailable;
  return row;
}

bool ReadElementStatusRetried(scsi::PassThrough& aspi, std::string& errorText, scsi::Bytes& data,
                              int16_t elementType) {
  const int16_t ha = LibraryIdentity.hostAdapter;
  const int16_t id = LibraryIdentity.scsiId;
  if (scsi::jbReadElementStatus(ha, id, aspi, errorText, data, elementType)) return true;
  std::string probeError;
  // The outcome of this command is ignored; the second read alone decides.
  scsi::jbTestUnitReady(ha, id, aspi, probeError);
  // Drops the first attempt's error, so the caller sees only that of the second.
  errorText.clear();
  return scsi::jbReadElementStatus(ha, id, aspi, errorText, data, elementType);
}

InventoryRead ReadInventory(scsi::PassThrough& aspi, bool quiet) {
  InventoryRead read;
  struct Step {
    int16_t type;
    InventoryRead::Failed failed;
    const char* message;
  };
  // The first failure ends the loop, so the order fixes what the caller has: after a failure on
  // the drives or the accessor the rows are already filled in, after one on the cells there are
  // none.
  for (const Step& step : {Step{scsi::kElementTypeStorage, InventoryRead::kCells,
                                "Command failed to Read Element Status for Cells"},
                           Step{scsi::kElementTypeDataTransfer, InventoryRead::kDrives,
                                "Command failed to Read Element Status for Drives"},
                           Step{scsi::kElementTypeTransport, InventoryRead::kAccessor,
                                "Command failed to Read Element Status for Accessor"}}) {
    std::string errorText;
    scsi::Bytes data;
    if (!ReadElementStatusRetried(aspi, errorText, data, step.type)) {
      read.failureText = step.message + std::string(kCrLf) + errorText;
      if (!quiet) MsgBox(read.failureText, kStyleCritical);
      read.failed = step.failed;
      return read;
    }
    if (step.type == scsi::kElementTypeStorage) {
      read.rows = RowsFromStatus(data);
    } else if (step.type == scsi::kElementTypeDataTransfer) {
      // The accessor's report has no branch here: it only has to succeed, and its data is dropped.
      read.driveStatus = data;
    }
  }
  return read;
}

std::vector<CellRow> RowsFromStatus(const scsi::Bytes& storageStatus) {
  std::vector<CellRow> rows;
  const std::size_t length = es::StorageDescriptorLength(storageStatus);
  // A cell the report left out is not known to be full or empty: not available, no place for a
  // disk, and marked as not reported.
  for (int cell = 0; cell < kCellCount; ++cell) {
    // A missing cell gets flags of 0, which CellRowFor turns into not available. Each cell yields
    // a row either way, so the row number stays the cell number.
    const bool reported = es::CellReported(storageStatus, cell, length);
    CellRow row = CellRowFor(
        cell, reported ? scsi::ByteAt(storageStatus, es::StorageFlags(cell, length)) : 0);
    row.reported = reported;
    rows.push_back(row);
  }
  return rows;
}

// Appends without clearing. The list has to be empty beforehand, because FollowDrives and
// FindFreeCell take the row number for the cell number.
void AddRows(CellList& list, const std::vector<CellRow>& rows) {
  for (const CellRow& row : rows) {
    list.AddItem(row.text);
    list.SetItemData(list.ListCount() - 1, row.itemData);
    if (!row.reported) list.SetReported(list.ListCount() - 1, false);
  }
}

void FollowDrives(MainModel& model, const scsi::Bytes& driveStatus, const char* emptyCaption) {
  CellList& list = model.List1;
  for (int n = 1; n <= PanelCount(LibraryIdentity.driveCount); ++n) {
    DrivePanel& panel = model.Drive(n);
    const std::size_t descriptor = es::DriveDescriptor(n, es::DriveDescriptorLength(driveStatus));
    if (!(scsi::ByteAt(driveStatus, descriptor + es::kFlags) & es::kFull)) {
      // Without a given caption, a panel that was already empty keeps the one it has; only a panel
      // that held a disk changes to "EMPTY".
      if (emptyCaption)
        panel.caption = emptyCaption;
      else if (!panel.IsEmpty())
        panel.caption = "EMPTY";
      panel.ShowEmpty();
      continue;
    }
    int source = scsi::Word16At(driveStatus, descriptor + es::kSourceAddress);
    // A library that names no source does not contradict the home the model knows from its own
    // move.
    if ((source < CLN_ELEMENT || source > IMPX_ELEMENT) && panel.HasKnownHome())
      source = panel.HomeElement();
    const int row = source - ELEMENT_OFFSET;
    panel.picture = DRV_FULL_UP;
    const bool isCell = source >= CLN_ELEMENT && source <= IMPX_ELEMENT && list.HasRow(row);
    bool claimed = false;  // by a drive before this one
    for (int m = 1; m < n; ++m)
      claimed =
          claimed || (model.Drive(m).HasKnownHome() && model.Drive(m).HomeElement() == source);
    // A home that the rows show empty is this disk's.
    if (isCell && !claimed && list.ItemData(row) == kItemEmpty &&
        KindOfRow(list.Text(row)) != RowKind::kInDrive) {
      panel.tag = " " + std::to_string(source);
      panel.caption = "CELL : " + list.Text(row).substr(0, 4);
      // The row reads as after a drop: the full cell's text with the drive in front.
      list.SetText(row, CellRowFor(row, es::kAccessible | es::kFull).text);
      // Only the text and label change; the item data stays kItemEmpty. That is why a search for a
      // free cell must also check the kind of the row.
      list.SetLabel(row, InDriveLabel(n));
    } else if (isCell && !claimed && list.ItemData(row) == kItemNotAvailable) {
      // A home out of reach stays the disk's home; the row says what the library reports.
      panel.tag = " " + std::to_string(source);
      panel.caption = "CELL : " + CellRowFor(row, es::kAccessible).text.substr(0, 4);
    } else {
      // Reached when the source is no cell, is claimed by an earlier drive, or has a row that is
      // full or already stands for a disk in a drive. A cell holding a disk cannot be the home of
      // this one.
      panel.tag = kTagNoKnownHome;
      panel.caption = "CELL : ????";
    }
  }
  model.Changed();
}

bool ReleaseTray(scsi::PassThrough& aspi, MainModel& model, std::string& errorText) {
  const int16_t ha = LibraryIdentity.hostAdapter;
  const int16_t id = LibraryIdentity.scsiId;
  // At most two attempts, the second only after one that brought no sense data. On failure
  // `errorText` holds the error of the last attempt.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (attempt > 0) {
      std::string probeError;
      scsi::jbTestUnitReady(ha, id, aspi, probeError);
    }
    errorText.clear();
    if (scsi::jbPreventAllow(ha, id, aspi, errorText, 0)) {
      model.trayLock = TrayLock::kReleased;
      return true;
    }
    // Refused with sense data: the library answered, and sending it again changes nothing.
    if (errorText.starts_with("[EC ")) return false;
    // Without an answer the command may or may not have taken effect, so the lock's state is no
    // longer known. A refusal returns above and leaves the state as it was.
    model.trayLock = TrayLock::kUnknown;
  }
  return false;
}

std::string TrayMayBeLockedText(const std::string& errorText) {
  return "The tray may still be locked: Disk, Load Tray, or switch the library off and on." +
         std::string(kCrLf) + errorText;
}

// False as well when the drive's disk has no known home or the list has no such row.
bool HomeOutOfReach(const MainModel& model, int drive) {
  const DrivePanel& panel = model.Drive(drive);
  if (!panel.HasKnownHome()) return false;
  const int row = panel.HomeElement() - ELEMENT_OFFSET;
  return model.List1.HasRow(row) && model.List1.ItemData(row) == kItemNotAvailable;
}

RefreshResult RefreshCells(scsi::PassThrough& aspi, MainModel& model, WindowServices& windows,
                           const char* emptyCaption) {
  const InventoryRead read = ReadInventory(aspi);
  // Without cells the list is left untouched and the application goes on, with the model marked
  // uncertain. A failure on the drives or the accessor ends it below.
  if (read.failed == InventoryRead::kCells) {
    model.uncertain = true;
    model.Changed();
    return RefreshResult::kCellsFailed;
  }
  AddRows(model.List1, read.rows);
  if (read.failed != InventoryRead::kNone) {
    // The operator must be able to open the tray once the application has gone.
    std::string errorText;
    if (model.trayLock != TrayLock::kReleased && !ReleaseTray(aspi, model, errorText))
      MsgBox(TrayMayBeLockedText(errorText), kStyleExclamation);
    windows.EndApplication();
    return RefreshResult::kApplicationEnded;
  }
  // Cleared only here, once all three reports have been read.
  model.uncertain = false;
  if (!model.SlotFull()) model.slotDiskHome = 0;
  // Has to follow AddRows, since it looks up and rewrites the rows of the disks' homes.
  FollowDrives(model, read.driveStatus, emptyCaption);
  return RefreshResult::kDone;
}

// Searches upwards from the cell behind element `after` and does not wrap round: with `after` at
// ELEMENT_OFFSET + 3 the first row tried is 4, or kFirstDiskCell if that is higher. Returns an
// element address, not a row, and 0 when no cell is free.
int16_t FindFreeCell(const CellList& list, int16_t after) {
  for (int row = std::max(kFirstDiskCell, after - ELEMENT_OFFSET + 1);
       row <= kLastDiskCell && row < list.ListCount(); ++row) {
    if (list.ItemData(row) == kItemEmpty && KindOfRow(list.Text(row)) != RowKind::kInDrive)
      return static_cast<int16_t>(row + ELEMENT_OFFSET);
  }
  return 0;
}

}  // namespace vintrel::inventory
