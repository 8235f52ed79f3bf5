/*
 * Reads the library's element status and carries it into the cell list and the drive panels.
 * RefreshCells runs the sequence: ReadInventory, then AddRows, then FollowDrives, which needs the
 * rows in place because it looks up each disk's home there and relabels it. Row and element
 * numbers differ by ELEMENT_OFFSET throughout. FindFreeCell works from the list alone and sends no
 * command.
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

CellRow CellRowFor(int cell, uint8_t flags) {
  // The values index the text tables below, so their order must stay the same as the texts'.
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
  // A full cell carries its element address; the other two states carry a marker instead, and
  // kItemEmpty is what FollowDrives and FindFreeCell look for.
  row.itemData = state == kFull    ? cell + ELEMENT_OFFSET
                 : state == kEmpty ? kItemEmpty
                                   : kItemNotAvailable;
  return row;
}

InventoryRead ReadInventory(scsi::PassThrough& aspi) {
  const int16_t ha = LibraryIdentity.hostAdapter;
  const int16_t id = LibraryIdentity.scsiId;
  InventoryRead read;
  struct Step {
    int16_t type;
    InventoryRead::Failed failed;
    const char* message;
  };
  // Storage comes first so that the rows are already built if a later read fails; RefreshCells
  // still lists them in that case.
  for (const Step& step : {Step{scsi::kElementTypeStorage, InventoryRead::kCells,
                                "Command failed to Read Element Status for Cells"},
                           Step{scsi::kElementTypeDataTransfer, InventoryRead::kDrives,
                                "Command failed to Read Element Status for Drives"},
                           Step{scsi::kElementTypeTransport, InventoryRead::kAccessor,
                                "Command failed to Read Element Status for Accessor"}}) {
    std::string errorText;
    scsi::Bytes data;
    if (!scsi::jbReadElementStatus(ha, id, aspi, errorText, data, step.type)) {
      MsgBox(step.message + std::string(kCrLf) + errorText, kStyleCritical);
      read.failed = step.failed;
      return read;
    }
    if (step.type == scsi::kElementTypeStorage) {
      // The spacing of the cells in the reply follows from the descriptor length the reply gives,
      // so it is worked out before any flags are read.
      const std::size_t length = es::StorageDescriptorLength(data);
      for (int cell = 0; cell < kCellCount; ++cell)
        read.rows.push_back(CellRowFor(cell, scsi::ByteAt(data, es::StorageFlags(cell, length))));
    } else if (step.type == scsi::kElementTypeDataTransfer) {
      // The accessor's reply is not kept: only whether it answered matters here.
      read.driveStatus = data;
    }
  }
  return read;
}

void AddRows(CellList& list, const std::vector<CellRow>& rows) {
  for (const CellRow& row : rows) {
    list.AddItem(row.text);
    // The row just appended is the last one, so its index is the count less one.
    list.SetItemData(list.ListCount() - 1, row.itemData);
  }
}

void FollowDrives(MainModel& model, const scsi::Bytes& driveStatus, const char* emptyCaption) {
  CellList& list = model.List1;
  for (int n = 1; n <= PanelCount(LibraryIdentity.driveCount); ++n) {
    DrivePanel& panel = model.Drive(n);
    const std::size_t descriptor = es::DriveDescriptor(n, es::DriveDescriptorLength(driveStatus));
    if (!(scsi::ByteAt(driveStatus, descriptor + es::kFlags) & es::kFull)) {
      // The caption is chosen before ShowEmpty runs, because IsEmpty has to tell what the panel
      // showed until now.
      if (emptyCaption)
        panel.caption = emptyCaption;
      else if (!panel.IsEmpty())
        panel.caption = "EMPTY";
      panel.ShowEmpty();
      continue;
    }
    const int source = scsi::Word16At(driveStatus, descriptor + es::kSourceAddress);
    const int row = source - ELEMENT_OFFSET;
    panel.picture = DRV_FULL_UP;
    // A home that the rows show empty (and no other drive has claimed) is this disk's.
    if (source >= CLN_ELEMENT && source <= IMPX_ELEMENT && list.HasRow(row) &&
        list.ItemData(row) == kItemEmpty && KindOfRow(list.Text(row)) != RowKind::kInDrive) {
      panel.tag = " " + std::to_string(source);
      // Taken from the row before its label is changed to the in-drive one below, so the panel
      // names the cell.
      panel.caption = "CELL : " + list.Text(row).substr(0, 4);
      // The row reads as after a drop: the full cell's text with the drive in front.
      list.SetText(row, CellRowFor(row, es::kAccessible | es::kFull).text);
      // Marks the home as claimed. If a second drive reports the same source, the KindOfRow test
      // above fails for it and that drive gets no known home.
      list.SetLabel(row, InDriveLabel(n));
    } else {
      panel.tag = kTagNoKnownHome;
      panel.caption = "CELL : ????";
    }
  }
  // Called once, after all panels and rows are set, not for each drive.
  model.Changed();
}

RefreshResult RefreshCells(scsi::PassThrough& aspi, MainModel& model, WindowServices& windows,
                           const char* emptyCaption) {
  const InventoryRead read = ReadInventory(aspi);
  // Returns before anything is changed, so the list and the panels are left alone.
  if (read.failed == InventoryRead::kCells) return RefreshResult::kCellsFailed;
  AddRows(model.List1, read.rows);
  if (read.failed != InventoryRead::kNone) {
    // The operator must be able to open the tray once the application has gone.
    if (model.trayLocked) {
      std::string ignored;
      // The outcome is dropped because the application ends either way. It has to be sent before
      // EndApplication, and only when this application holds the lock.
      scsi::jbPreventAllow(LibraryIdentity.hostAdapter, LibraryIdentity.scsiId, aspi, ignored, 0);
      model.trayLocked = false;
    }
    windows.EndApplication();
    return RefreshResult::kApplicationEnded;
  }
  FollowDrives(model, read.driveStatus, emptyCaption);
  return RefreshResult::kDone;
}

int16_t FindFreeCell(const CellList& list, int16_t after) {
  // The search starts at the row after that of element `after`, but not before the first disk
  // cell. Passing the last result back in therefore finds the next free cell. The bound on
  // ListCount makes an empty list give 0.
  for (int row = std::max(kFirstDiskCell, after - ELEMENT_OFFSET + 1);
       row <= kLastDiskCell && row < list.ListCount(); ++row) {
    // FollowDrives changes a home row's text and label without setting its item data, so the
    // marker alone does not prove a cell free. The KindOfRow test keeps the home of a disk in a
    // drive from being handed out.
    if (list.ItemData(row) == kItemEmpty && KindOfRow(list.Text(row)) != RowKind::kInDrive)
      return static_cast<int16_t>(row + ELEMENT_OFFSET);
  }
  return 0;
}

}  // namespace vintrel::inventory
