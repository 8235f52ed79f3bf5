#pragma once
// The application's model of what the library holds: the element map, the cell list (one row
// per cell, row index = cell number) and the drive panels.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace vintrel::inventory {

// Element addresses.
constexpr int16_t ACCESSOR_ELEMENT = 0;
constexpr int16_t ELEMENT_OFFSET = 3;  // cell n is element n + 3
constexpr int16_t CLN_ELEMENT = 3;     // cell 0, the cleaning cartridge
constexpr int16_t IMPX_ELEMENT = 38;   // cell 35, the import/export slot
constexpr int kCellCount = 36;
constexpr int kFirstDiskCell = 1;
constexpr int kLastDiskCell = 34;
constexpr int kImpxCell = 35;
constexpr int kMaxDrives = 2;

// Row labels, the first four characters of a row: cell 0, the import/export slot, and a disk
// cell whose disk is in drive n ("DRV1"); any other disk cell shows its number ("0005").
inline constexpr const char* kCleaningLabel = " CLN";
inline constexpr const char* kSlotLabel = "IMPX";
inline constexpr const char* kInDrivePrefix = "DRV";

// What a row stands for, read from its label.
enum class RowKind { kCleaning, kSlot, kInDrive, kDiskCell };
RowKind KindOfRow(const std::string& text);
std::string InDriveLabel(int drive);

// Item data of a row besides an element address.
constexpr int32_t kItemEmpty = 0;  // empty, or its disk is in a drive
constexpr int32_t kItemNotAvailable = -1;

// Bitmap resources of the drive pictures.
inline constexpr const char* DRV_EMPTY_UP = "DRV_EMPTY_UP";
inline constexpr const char* DRV_FULL_UP = "DRV_FULL_UP";
inline constexpr const char* kTagEmpty = "Empty";
// The tag of a drive that holds a disk whose home cell is not known: it names no cell.
inline constexpr const char* kTagNoKnownHome = " 0";

struct CellRow {
  std::string text;
  int32_t itemData = 0;
  // False for a cell the library's report left out: shown and treated as not available, but
  // nobody knows whether it holds a disk, and it says so. The next report that holds it clears it.
  bool reported = true;
};

// The cell list: rows with text and item data, and the selected row.
class CellList {
 public:
  int ListCount() const { return static_cast<int>(rows_.size()); }
  const std::string& Text(int row) const { return rows_.at(static_cast<std::size_t>(row)).text; }
  int32_t ItemData(int row) const { return rows_.at(static_cast<std::size_t>(row)).itemData; }
  bool HasRow(int row) const { return row >= 0 && row < ListCount(); }
  // Whether the library reported the row's cell; a row that is not there was not reported.
  bool Reported(int row) const {
    return HasRow(row) && rows_.at(static_cast<std::size_t>(row)).reported;
  }

  void AddItem(const std::string& text);  // appends a row with item data 0, reported
  void SetReported(int row, bool reported);
  void SetItemData(int row, int32_t value);
  void SetText(int row, const std::string& text);
  // Replaces the first four characters of the row's text.
  void SetLabel(int row, const std::string& label);
  // Removes every row; the selection becomes -1 without a selection change.
  void Clear();

  int ListIndex() const { return listIndex_; }
  // Sets the selection (-1 for none) and runs the selection change, also when the index stays.
  // An index with no row behind it is ignored.
  void SetListIndex(int index);

  // Called after every change of rows (for the view).
  std::function<void()> onRowsChanged;
  // The selection change (the list's click handling).
  std::function<void()> onClick;

 private:
  void RowsChanged();

  std::vector<CellRow> rows_;
  int listIndex_ = -1;
};

// Drive panel n: picture box picDrive(n), label Label1(n) in frame Frame1(n).
struct DrivePanel {
  std::string tag = kTagEmpty;  // "Empty" or the home element address, " 8"
  std::string picture;          // resource name; none until start-up sets it
  std::string caption = " ";
  int borderStyle = 0;  // 1 while a drag hovers over the panel
  bool frameVisible = true;
  bool pictureVisible = true;

  bool IsEmpty() const { return tag == kTagEmpty; }
  // A disk whose home is a cell (element 3 to 38).
  bool HasKnownHome() const;
  // No disk the application put there: tag "Empty" and the empty drive's picture.
  void ShowEmpty() {
    tag = kTagEmpty;
    picture = DRV_EMPTY_UP;
  }
  // The numeric value of the tag, blanks skipped; 0 for "Empty".
  int16_t HomeElement() const;
};

// The commands whose enabled state follows the model.
struct CommandStates {
  // Toolbar buttons by key.
  std::map<std::string, bool> buttons{{"import", true}, {"export", true}, {"eject1", true},
                                      {"eject2", true}, {"clean1", true}, {"clean2", true},
                                      {"info", true}};
  bool mnuExport = false;
  bool mnuImport = true;
  bool mnuSendHome = true;
};

enum class TrayLock { kReleased, kHeld, kUnknown };
// What the catalogue says of the disk whose home is a cell, for its row.
struct DiskShown {
  std::string label;    // as the disk holds it; shown escaped and cut (ShownLabel)
  std::string details;  // the row's tool tip: label, file system, size, UUID, last seen
  bool Known() const { return !details.empty(); }
};

inline constexpr const char* kNotReportedDetails = "not reported by the library";

// At most this many characters of a label follow a row's text.
constexpr std::size_t kMaxShownLabelChars = 32;

struct MainModel {
  CellList List1;
  // By home cell: the disk the catalogue knows there. A row shows its disk's label after its
  // text; everything that reads a row's state reads the text alone.
  std::array<DiskShown, kCellCount> disks{};
  std::array<DrivePanel, kMaxDrives + 1> drives;  // index 1 and 2; 0 unused
  // Per drive panel, while it is loaded: its disk's block device and mounts as the system shows
  // them ("/dev/sdc, mounted at /media/op/ARCHIVE-05"); empty where no block device is known.
  struct VolumeShown {
    std::string text;
    bool mounted = false;
  };
  std::array<VolumeShown, kMaxDrives + 1> volumes{};
  CommandStates commands;
  int16_t PopupDrive = 0;
  std::string caption;
  // The tray lock as far as the application knows: a lock or release whose reply was lost
  // leaves it unknown, and the close then releases it all the same.
  TrayLock trayLock = TrayLock::kReleased;
  // A command may have changed what the library holds without the model knowing how (a lost
  // reply, a time-out, a failed read): whatever acts on the model reads the library first.
  bool uncertain = false;
  // The tray's reload failed: it stays out until Load Tray or a tray workflow reloads it.
  bool trayOut = false;
  // The element the disk now in the import/export slot came from, while the slot holds it; 0
  // when the model knows of no such disk.
  int16_t slotDiskHome = 0;
  // Other programs on the library, as last seen under its lock: who holds each drive ("" for
  // none; a held drive keeps its disk), and whether another keeps the tray locked (then this
  // one's close leaves it locked).
  std::array<std::string, kMaxDrives + 1> heldBy{};
  bool othersKeepTrayLocked = false;
  // The program that put the disk of each drive there, when another program did it since this
  // one last moved that drive's disk: the close leaves that disk to it.
  std::array<std::string, kMaxDrives + 1> loadedBy{};
  // Called after the panels or the command states change (for the view).
  std::function<void()> onChanged;

  DrivePanel& Drive(int n) { return drives.at(static_cast<std::size_t>(n)); }
  const DrivePanel& Drive(int n) const { return drives.at(static_cast<std::size_t>(n)); }
  void Changed() const {
    if (onChanged) onChanged();
  }
  // The row of the import/export slot holds a disk.
  bool SlotFull() const { return List1.HasRow(kImpxCell) && List1.ItemData(kImpxCell) > 0; }
};

// What the model shows once the disk of `cell` has been moved into `drive`: the panel full with
// the cell as its home and caption, the row "DRVn" with no disk of its own.
void ShowMovedIntoDrive(MainModel& model, int cell, int drive);

// "0005" for 5.
std::string CellLabel(int cell);
// The label with control characters and invalid UTF-8 escaped, at most kMaxShownLabelChars
// characters.
std::string ShownLabel(const std::string& label);
// What row `row` shows: its text, and while its disk is in the library (at home or in a drive)
// two blanks and the disk's label: "0005 : MO Disk  ARCHIVE-05".
std::string ShownRowText(const MainModel& model, int row);
// The row's tool tip and accessible description: what the catalogue knows of its disk, or for a
// cell the library did not report kNotReportedDetails; empty when nothing.
std::string RowDetails(const MainModel& model, int row);
// Number of drive panels with a drive behind them: 2 for a two-drive library, else 1.
int PanelCount(int16_t driveCount);

}  // namespace vintrel::inventory
