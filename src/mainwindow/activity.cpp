/*
 * Turns the bytes of a command into a line the operator can read and a short operation name.
 * ActivityOf picks both by the opcode, and for a move builds the text from the two element
 * addresses. ActivityLine and EstimateText format the running time and the expected time.
 * DurationKey joins the operation name with the library's names into a settings key.
 */
#include "mainwindow/activity.h"

#include <algorithm>
#include <cmath>

#include "inventory/model.h"
#include "scsi/bytes.h"
#include "scsi/cdb.h"

namespace vintrel::mainwindow {
namespace {

namespace op = scsi::opcode;
using inventory::CellLabel;

constexpr int kFirstCellElement = 3;
constexpr int kImportExportCell = 35;

// 3 + 35 = 38, the element right after the last disk cell.
constexpr int kImportExportElement = kFirstCellElement + kImportExportCell;

bool IsDrive(int element) {
  return element == 1 || element == 2;
}
// A cell that holds a disk of its own: not the import/export slot.
bool IsDiskCell(int element) {
  // Elements 3 to 37, that is cells 0 to 34, so the cleaning cartridge in cell 0 counts too.
  return element >= kFirstCellElement && element < kImportExportElement;
}

// Where a cartridge is or goes: "drive 1", "cell 0007", "slot 35". The import/export slot goes by
// the number marked on the tray, short enough for the line to keep its seconds beside the
// estimate.
std::string Place(int element) {
  if (IsDrive(element)) return "drive " + std::to_string(element);
  if (IsDiskCell(element)) return "cell " + CellLabel(element - kFirstCellElement);
  if (element == kImportExportElement) return "slot 35";
  return "element " + std::to_string(element);
}

// A disk is named by its home cell.
std::string MoveText(int source, int destination) {
  // Tested first because on the way back the home cell is the destination: source 1 and
  // destination 8 give "Returning disk 0005 from drive 1".
  if (IsDrive(source) && IsDiskCell(destination))
    return "Returning disk " + CellLabel(destination - kFirstCellElement) + " from drive " +
           std::to_string(source);
  if (IsDiskCell(source))
    return "Moving disk " + CellLabel(source - kFirstCellElement) + " to " + Place(destination);
  // Neither end names a home cell by now, so the disk goes by its place: 38 to 2 gives "Moving the
  // disk in slot 35 to drive 2".
  return "Moving the disk in " + Place(source) + " to " + Place(destination);
}

}  // namespace

Activity ActivityOf(const scsi::Bytes& cdb) {
  if (cdb.empty()) return {"Waiting for the library", ""};
  switch (scsi::ByteAt(cdb, 0)) {
    case op::kMoveMedium:
      // In MOVE MEDIUM, bytes 4 and 5 hold the source address and bytes 6 and 7 the destination.
      return {MoveText(scsi::Word16At(cdb, 4), scsi::Word16At(cdb, 6)), "move"};
    case op::kInitializeElementStatus:
      return {"Taking the inventory", "inventory"};
    case op::kReadElementStatus:
      return {"Reading the inventory", "element-status"};
    case op::kTrayEject:
      return {"Ejecting the tray", "tray-eject"};
    case op::kTrayLoad:
      return {"Loading the tray", "tray-load"};
    case op::kCleanDrive:
      return {"Cleaning drive " + std::to_string(scsi::ByteAt(cdb, 2)), "cleaning"};
    case op::kModeSelect6:
      return {"Setting the tray eject capacity", "mode-select"};
    case op::kPreventAllowMediumRemoval:
      return {scsi::ByteAt(cdb, 4) & 1 ? "Locking the tray" : "Unlocking the tray", "tray-lock"};
    default:
      // The empty operation name keeps the duration of such a command from being stored.
      return {"Waiting for the library", ""};
  }
}

std::string ActivityLine(const Activity& activity, int elapsedSeconds) {
  return activity.text + " ... " + std::to_string(elapsedSeconds) + " s";
}

std::string EstimateText(double seconds) {
  // 0.3 rounds to 0 and is raised to 1; 2.5 rounds away from zero to 3.
  const long rounded = std::max(1L, std::lround(seconds));
  return "about " + std::to_string(rounded) + " s";
}

std::string DurationKey(const std::string& vendor, const std::string& product,
                        const std::string& operation) {
  std::string library = vendor + " " + product;
  // QSettings splits keys at slashes, so a product "K4/B" is written "K4_B". The operation needs
  // no such step as long as it comes from ActivityOf.
  std::replace(library.begin(), library.end(), '/', '_');
  std::replace(library.begin(), library.end(), '\\', '_');
  return "durations/" + library + "/" + operation;
}

}  // namespace vintrel::mainwindow
