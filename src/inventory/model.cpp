/*
 * Keeps the cell list and drive panels readable as state: a row's item data and first four
 * characters say where its disk is, and a panel's tag names the home element. CellList setters
 * ignore a missing row, and after a change run the view's callback. Labels and details come from
 * the `disks` array when a row is shown, never from the row text.
 */
#include "inventory/model.h"

#include <cstdio>
#include <cstdlib>

#include "common/text.h"

namespace vintrel::inventory {

RowKind KindOfRow(const std::string& text) {
  if (text.starts_with(kCleaningLabel)) return RowKind::kCleaning;
  if (text.starts_with(kSlotLabel)) return RowKind::kSlot;
  if (text.starts_with(kInDrivePrefix)) return RowKind::kInDrive;
  return RowKind::kDiskCell;
}

std::string InDriveLabel(int drive) {
  return kInDrivePrefix + std::to_string(drive);
}

// The panel is filled first because it copies the row's item data and label, which the last two
// calls overwrite. Cell 5 with item data 8 gives tag " 8" and caption "CELL : 0005"; the row then
// reads "DRV1" with item data 0. onChanged is not run here.
void ShowMovedIntoDrive(MainModel& model, int cell, int drive) {
  CellList& list = model.List1;
  DrivePanel& panel = model.Drive(drive);
  panel.tag = " " + std::to_string(list.ItemData(cell));
  panel.picture = DRV_FULL_UP;
  panel.caption = "CELL : " + list.Text(cell).substr(0, 4);
  list.SetItemData(cell, kItemEmpty);
  list.SetLabel(cell, InDriveLabel(drive));
}

void CellList::AddItem(const std::string& text) {
  rows_.push_back({text, kItemEmpty});
  RowsChanged();
}

void CellList::SetItemData(int row, int32_t value) {
  if (!HasRow(row)) return;
  rows_[static_cast<std::size_t>(row)].itemData = value;
  RowsChanged();
}

void CellList::SetReported(int row, bool reported) {
  if (!HasRow(row)) return;
  rows_[static_cast<std::size_t>(row)].reported = reported;
  RowsChanged();
}

void CellList::SetText(int row, const std::string& text) {
  if (!HasRow(row)) return;
  rows_[static_cast<std::size_t>(row)].text = text;
  RowsChanged();
}

void CellList::SetLabel(int row, const std::string& label) {
  if (!HasRow(row)) return;
  std::string& text = rows_[static_cast<std::size_t>(row)].text;
  // A text of four characters or fewer has no remainder and becomes the label alone.
  text = label + (text.size() > 4 ? text.substr(4) : std::string());
  RowsChanged();
}

void CellList::Clear() {
  rows_.clear();
  // Set directly, since SetListIndex would run onClick, and before RowsChanged, so the view's
  // callback finds no stale selection.
  listIndex_ = -1;
  RowsChanged();
}

void CellList::SetListIndex(int index) {
  if (index != -1 && !HasRow(index)) return;
  listIndex_ = index;
  if (onClick) onClick();
}

void CellList::RowsChanged() {
  if (onRowsChanged) onRowsChanged();
}

int16_t DrivePanel::HomeElement() const {
  return static_cast<int16_t>(std::strtol(tag.c_str(), nullptr, 10));
}

bool DrivePanel::HasKnownHome() const {
  if (IsEmpty()) return false;
  const int16_t home = HomeElement();
  // The tag " 0" of a disk without a known home falls below this range.
  return home >= CLN_ELEMENT && home <= IMPX_ELEMENT;
}

std::string CellLabel(int cell) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d", cell);
  return buf;
}

std::string ShownLabel(const std::string& label) {
  const std::string printable = Printable(label);
  // Cut after kMaxShownLabelChars characters, never inside a UTF-8 sequence.
  std::size_t chars = 0;
  // Only bytes that start a character are counted; the 33rd one marks the cut. Escapes made by
  // Printable count towards the 32.
  for (std::size_t i = 0; i < printable.size(); ++i) {
    if ((static_cast<unsigned char>(printable[i]) & 0xC0) == 0x80) continue;
    if (++chars > kMaxShownLabelChars) return printable.substr(0, i);
  }
  return printable;
}

namespace {
// The row's disk is in the library: at home, or in a drive (the row then reads "DRV").
bool DiskPresent(const MainModel& model, int row) {
  const CellList& list = model.List1;
  // The row limits leave out the cleaning cell and the slot, and keep the callers' index inside
  // `disks`.
  if (!list.HasRow(row) || row < kFirstDiskCell || row > kLastDiskCell) return false;
  return list.ItemData(row) > 0 || KindOfRow(list.Text(row)) == RowKind::kInDrive;
}
}  // namespace

std::string ShownRowText(const MainModel& model, int row) {
  const std::string& text = model.List1.Text(row);
  if (!DiskPresent(model, row)) return text;
  const std::string label = ShownLabel(model.disks[static_cast<std::size_t>(row)].label);
  return label.empty() ? text : text + "  " + label;
}

std::string RowDetails(const MainModel& model, int row) {
  // HasRow comes first because Reported is also false for a missing row, which must give empty
  // details.
  if (model.List1.HasRow(row) && !model.List1.Reported(row)) return kNotReportedDetails;
  if (!DiskPresent(model, row)) return {};
  return model.disks[static_cast<std::size_t>(row)].details;
}

int PanelCount(int16_t driveCount) {
  return driveCount == 2 ? 2 : 1;
}

}  // namespace vintrel::inventory
