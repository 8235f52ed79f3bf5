/*
 * Reads which cells and drives hold disks and lays the answer out as plain rows, JSON or mtx's
 * lines. ReadLibraryStatus sends one READ ELEMENT STATUS for the storage elements and one for the
 * drives, and fills a LibraryStatus from the two replies. The layouts work from that struct and
 * send nothing, so it must have been filled successfully first. DriveHolding joins the two halves
 * by matching a drive's source cell to a cell that reads as empty.
 */
#include "ctl/status.h"

#include <cstdio>

#include "common/json.h"
#include "common/screen.h"
#include "inventory/cells.h"
#include "scsi/bytes.h"
#include "scsi/cdb.h"
#include "scsi/commands.h"
#include "scsi/replies.h"

namespace vintrel::ctl {
namespace {
namespace es = scsi::element_status;
using inventory::kCellCount;
using inventory::kImpxCell;

// Null stands for a cell the library left out. Access is tested before fullness, so a full cell
// that cannot be reached reads "not-available".
json::Value CellState(const LibraryStatus& status, int cell) {
  if (!status.CellReported(cell)) return json::Value();
  if (!status.CellAccessible(cell)) return json::Value("not-available");
  return json::Value(status.CellFull(cell) ? "full" : "empty");
}

const char* CellKind(int cell) {
  if (cell == 0) return "cleaning";
  return cell == kImpxCell ? "import-export" : "disk";
}

}  // namespace

// at() throws for a cell outside 0 to kCellCount - 1 instead of reading past the array; the two
// checks below come through here first.
bool LibraryStatus::CellReported(int cell) const {
  return cellReported.at(static_cast<std::size_t>(cell));
}
bool LibraryStatus::CellFull(int cell) const {
  return CellReported(cell) && (cellFlags.at(static_cast<std::size_t>(cell)) & es::kFull);
}
bool LibraryStatus::CellAccessible(int cell) const {
  return CellReported(cell) && (cellFlags.at(static_cast<std::size_t>(cell)) & es::kAccessible);
}
// Drives count from 1, which leaves 0 free for "none". A drive without a source cell matches no
// cell, since an empty optional never equals a number.
int LibraryStatus::DriveHolding(int cell) const {
  for (int d = 1; d <= DriveCount(); ++d) {
    const DriveStatus& drive = drives[static_cast<std::size_t>(d - 1)];
    // As the window has it: the disk's cell must be empty, else nobody knows its home.
    if (drive.full && drive.sourceCell == cell && !CellFull(cell)) return d;
  }
  return 0;
}

// Decodes kMaxDrives descriptors whatever the library's own drive count is; the layouts stop at
// DriveCount().
std::array<DriveStatus, inventory::kMaxDrives> DrivesOf(const scsi::Bytes& data) {
  std::array<DriveStatus, inventory::kMaxDrives> drives{};
  const std::size_t length = es::DriveDescriptorLength(data);
  for (int d = 1; d <= inventory::kMaxDrives; ++d) {
    const std::size_t at = es::DriveDescriptor(d, length);
    DriveStatus& drive = drives[static_cast<std::size_t>(d - 1)];
    const uint8_t flags = scsi::ByteAt(data, at + es::kFlags);
    drive.full = flags & es::kFull;
    drive.accessible = flags & es::kAccessible;
    // The constant is the offset of the address's low byte, so the 16-bit word starts one byte
    // earlier.
    const int source = scsi::Word16At(data, at + es::kSourceAddressLow - 1);
    // The source counts only if the drive is full, the valid bit is set and the address lies
    // between the cleaning cell's and the import/export slot's. Otherwise sourceCell stays empty,
    // which the layouts show as an unknown origin.
    if (drive.full && (scsi::ByteAt(data, at + es::kSourceValidByte) & es::kSourceValid) &&
        source >= inventory::CLN_ELEMENT && source <= inventory::IMPX_ELEMENT)
      drive.sourceCell = source - inventory::ELEMENT_OFFSET;
  }
  return drives;
}

// LibraryIdentity must already name the library. On failure `status` is left partly filled: the
// identity is set, and the cells too if only the drives' read failed.
bool ReadLibraryStatus(scsi::PassThrough& aspi, LibraryStatus& status, std::string& errorText) {
  status.identity = LibraryIdentity;
  const int16_t ha = LibraryIdentity.hostAdapter;
  const int16_t id = LibraryIdentity.scsiId;
  scsi::Bytes cells;
  std::string error;
  if (!scsi::jbReadElementStatus(ha, id, aspi, error, cells, scsi::kElementTypeStorage)) {
    errorText = "Command failed to Read Element Status for Cells" + std::string(kCrLf) + error;
    return false;
  }
  const std::size_t length = es::StorageDescriptorLength(cells);
  for (int cell = 0; cell < kCellCount; ++cell) {
    const auto at = static_cast<std::size_t>(cell);
    status.cellReported[at] = es::CellReported(cells, cell, length);
    // An unreported cell gets flags of 0, so code that reads cellFlags directly does not see it as
    // full.
    status.cellFlags[at] =
        status.cellReported[at] ? scsi::ByteAt(cells, es::StorageFlags(cell, length)) : 0;
  }
  scsi::Bytes drives;
  if (!scsi::jbReadElementStatus(ha, id, aspi, error, drives, scsi::kElementTypeDataTransfer)) {
    errorText = "Command failed to Read Element Status for Drives" + std::string(kCrLf) + error;
    return false;
  }
  status.drives = DrivesOf(drives);
  return true;
}

std::string PlainStatus(const LibraryStatus& status, const Numbering& numbering) {
  const LibraryIdentityRecord& identity = status.identity;
  std::string out = identity.vendorIdentification + " " + identity.productIdentification + " at " +
                    std::to_string(identity.hostAdapter) + ":" + std::to_string(identity.scsiId) +
                    ", " + std::to_string(status.DriveCount()) +
                    (status.DriveCount() == 1 ? " drive\n" : " drives\n");
  for (int d = 1; d <= status.DriveCount(); ++d) {
    const DriveStatus& drive = status.drives[static_cast<std::size_t>(d - 1)];
    out += "Drive " + std::to_string(numbering.DriveNumber(d)) + " : ";
    if (!drive.full)
      out += "Empty\n";
    else if (drive.sourceCell)
      out += "MO Disk from " +
             (numbering.mtx ? numbering.Cell(*drive.sourceCell)
                            : "cell " + inventory::CellLabel(*drive.sourceCell)) +
             "\n";
    else
      out += "MO Disk of no known cell\n";
  }
  // The cell list's rows; a cell whose disk is in a drive reads as the window shows it.
  for (int cell = 0; cell < kCellCount; ++cell) {
    const int drive = status.DriveHolding(cell);
    // The cell itself reads as empty while its disk is in a drive, so the flags are set to full
    // and accessible to get a disk's row.
    const uint8_t flags =
        drive ? es::kAccessible | es::kFull : status.cellFlags[static_cast<std::size_t>(cell)];
    std::string row = inventory::CellRowFor(cell, flags).text;
    // The row's first four characters are its label; the drive's label takes their place and the
    // rest stays.
    if (drive) row.replace(0, 4, inventory::InDriveLabel(drive));
    if (!status.CellReported(cell)) row = row.substr(0, 4) + " : Not reported";
    // Only the label changes for a cell whose disk is not in a drive: what follows the first four
    // characters, such as " : MO Disk", is kept after the storage element's number.
    if (numbering.mtx) {
      row = "Storage element " + std::to_string(numbering.CellNumber(cell)) +
            (drive ? " : in " + numbering.Drive(drive) : row.substr(4));
    }
    out += row + "\n";
  }
  return out;
}

std::string JsonStatus(const LibraryStatus& status) {
  const LibraryIdentityRecord& identity = status.identity;
  json::Value root = json::Value::Object();
  // Each child is filled before root gets its next member, so no reference is used after root has
  // changed.
  json::Value& library = root.Set("library", json::Value::Object());
  library.Set("vendor", identity.vendorIdentification);
  library.Set("product", identity.productIdentification);
  library.Set("host-adapter", identity.hostAdapter);
  library.Set("scsi-id", identity.scsiId);
  library.Set("drive-count", status.DriveCount());
  json::Value& drives = root.Set("drives", json::Value::Array());
  for (int d = 1; d <= status.DriveCount(); ++d) {
    const DriveStatus& drive = status.drives[static_cast<std::size_t>(d - 1)];
    json::Value& item = drives.Append(json::Value::Object());
    item.Set("drive", d);
    item.Set("full", drive.full);
    // Null both for an empty drive and for a disk of unknown origin; "full" tells the two apart.
    item.Set("source-cell", drive.sourceCell ? json::Value(*drive.sourceCell) : json::Value());
  }
  json::Value& cells = root.Set("cells", json::Value::Array());
  for (int cell = 0; cell < kCellCount; ++cell) {
    json::Value& item = cells.Append(json::Value::Object());
    item.Set("cell", cell);
    item.Set("kind", CellKind(cell));
    item.Set("state", CellState(status, cell));
    // "state" keeps what the library reported for the cell itself, so a disk out in a drive shows
    // here and not as "full".
    const int drive = status.DriveHolding(cell);
    item.Set("in-drive", drive ? json::Value(drive) : json::Value());
  }
  json::Value& slot = root.Set("slot", json::Value::Object());
  slot.Set("cell", kImpxCell);
  slot.Set("state", CellState(status, kImpxCell));
  return root.Write() + "\n";
}

std::string MtxStatus(const LibraryStatus& status) {
  // mtx's storage element numbers, 1 onwards in address order over the cells reported.
  std::array<int, kCellCount> number{};
  // Numbers skip unreported cells: if cell 2 is missing, cells 0, 1 and 3 become 1, 2 and 3. A
  // number of 0 means the cell has none.
  int slots = 0;
  for (int cell = 0; cell < kCellCount; ++cell)
    if (status.CellReported(cell)) number[static_cast<std::size_t>(cell)] = ++slots;
  // A disk whose source the library does not give is taken by mtx to have come from the next
  // empty storage element, each such drive the next one after.
  int nextGuess = 0;
  // nextGuess moves on past each cell handed out, so two drives never get the same guess. With
  // cell 0 full and cells 1 and 2 empty, the first call gives 2 and the second 3; 0 comes back
  // when no empty cell is left.
  auto guessedElement = [&]() -> int {
    for (; nextGuess < kCellCount; ++nextGuess)
      if (status.CellReported(nextGuess) && !status.CellFull(nextGuess))
        return number[static_cast<std::size_t>(nextGuess++)];
    return 0;
  };

  char line[160];
  std::snprintf(line, sizeof line,
                "  Storage Changer %d:%d:%d Drives, %d Slots ( 0 Import/Export )\n",
                status.identity.hostAdapter, status.identity.scsiId, status.DriveCount(), slots);
  std::string out = line;
  for (int d = 1; d <= status.DriveCount(); ++d) {
    const DriveStatus& drive = status.drives[static_cast<std::size_t>(d - 1)];
    // Stays 0 for an empty drive, which therefore uses up no guess; for a full one 0 selects the
    // "Unknown" line.
    int source = 0;
    if (drive.full)
      source = drive.sourceCell && status.CellReported(*drive.sourceCell)
                   ? number[static_cast<std::size_t>(*drive.sourceCell)]
                   : guessedElement();
    if (!drive.full)
      std::snprintf(line, sizeof line, "Data Transfer Element %d:Empty\n", d - 1);
    else if (source)
      std::snprintf(line, sizeof line,
                    "Data Transfer Element %d:Full (Storage Element %d Loaded)\n", d - 1, source);
    else
      std::snprintf(line, sizeof line,
                    "Data Transfer Element %d:Full (Unknown Storage Element Loaded)\n", d - 1);
    out += line;
  }
  // Fullness is taken as reported: a cell whose disk is in a drive prints "Empty", and the drive's
  // line above names the element.
  for (int cell = 0; cell < kCellCount; ++cell) {
    if (!status.CellReported(cell)) continue;
    std::snprintf(line, sizeof line, "      Storage Element %d:%s\n",
                  number[static_cast<std::size_t>(cell)],
                  status.CellFull(cell) ? "Full " : "Empty");
    out += line;
  }
  return out;
}

}  // namespace vintrel::ctl
