#include "inventory/cells.h"

#include "common/identity.h"
#include "common/screen.h"
#include "scsi/bytes.h"
#include "scsi/cdb.h"
#include "scsi/commands.h"
#include "scsi/replies.h"

namespace vintrel::inventory {
namespace es = scsi::element_status;

CellRow CellRowFor(int cell, uint8_t flags) {
  enum { kNotAvailable, kEmpty, kFull } state;
  if (!(flags & es::kAccessible))
    state = kNotAvailable;
  else if (!(flags & es::kFull))
    state = kEmpty;
  else
    state = kFull;

  static const char* const kCleaning[] = {" CLN : Not available", " CLN : Empty",
                                          " CLN : Cleaning Cartridge"};
  static const char* const kImpx[] = {"IMPX : Not available", "IMPX : Empty", "IMPX : Occupied"};
  static const char* const kDisk[] = {" : Not available", " : Empty", " : MO Disk"};

  CellRow row;
  if (cell == 0)
    row.text = kCleaning[state];
  else if (cell == kImpxCell)
    row.text = kImpx[state];
  else
    row.text = CellLabel(cell) + kDisk[state];
  row.itemData = state == kFull    ? cell + ELEMENT_OFFSET
                 : state == kEmpty ? kItemEmpty
                                   : kItemNotAvailable;
  return row;
}

RefreshResult RefreshCells(scsi::PassThrough& aspi, CellList& list, WindowServices& windows) {
  const int16_t ha = LibraryIdentity.hostAdapter;
  const int16_t id = LibraryIdentity.scsiId;
  std::string errorText;
  scsi::Bytes data;

  if (!scsi::jbReadElementStatus(ha, id, aspi, errorText, data, scsi::kElementTypeStorage)) {
    MsgBox("Command failed to Read Element Status for Cells" + std::string(kCrLf) + errorText,
           kStyleCritical);
    return RefreshResult::kCellsFailed;
  }
  for (int cell = 0; cell < kCellCount; ++cell) {
    const CellRow row = CellRowFor(cell, scsi::ByteAt(data, es::StorageFlags(cell)));
    list.AddItem(row.text);
    list.SetItemData(list.ListCount() - 1, row.itemData);
  }

  struct Check {
    int16_t type;
    const char* message;
  };
  for (const Check& check :
       {Check{scsi::kElementTypeDataTransfer, "Command failed to Read Element Status for Drives"},
        Check{scsi::kElementTypeTransport, "Command failed to Read Element Status for Accessor"}}) {
    errorText.clear();
    data.clear();
    if (!scsi::jbReadElementStatus(ha, id, aspi, errorText, data, check.type)) {
      MsgBox(check.message + std::string(kCrLf) + errorText, kStyleCritical);
      windows.EndApplication();
      return RefreshResult::kApplicationEnded;
    }
  }
  return RefreshResult::kDone;
}

int16_t FindFreeCell(const CellList& list) {
  for (int row = 1; row <= 34 && row < list.ListCount(); ++row) {
    if (list.ItemData(row) == kItemEmpty && list.Text(row).rfind("DRV", 0) != 0)
      return static_cast<int16_t>(row + ELEMENT_OFFSET);
  }
  return 0;
}

}  // namespace vintrel::inventory
