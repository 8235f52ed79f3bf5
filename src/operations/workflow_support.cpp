#include "operations/workflow_support.h"

#include "common/screen.h"
#include "scsi/commands.h"
#include "scsi/replies.h"

namespace vintrel::operations::detail {
using namespace inventory;

void ShowMoveFailed(const std::string& errorText) {
  MsgBox(WithError(MoveFailedText(), errorText), kStyleExclamation);
}

void ShowWithNormalPointer(const std::string& text, int style, const std::string& title,
                           BoxKind kind) {
  const Pointer before = CurrentPointer();
  SetPointer(Pointer::Default);
  MsgBox(text, style, title, kind);
  SetPointer(before);
}

void RestoreHomeRow(MainModel& model, int16_t home) {
  const int row = home - ELEMENT_OFFSET;
  model.List1.SetItemData(row, home);
  // The text of a full cell, also for a free cell that a disk of no known home came to.
  model.List1.SetText(
      row, CellRowFor(row, scsi::element_status::kAccessible | scsi::element_status::kFull).text);
  model.List1.SetLabel(row, CellLabel(row));
}

bool LockTray(AppContext& ctx, std::string& errorText) {
  ctx.model.trayLocked = true;
  return scsi::jbPreventAllow(Ha(), Id(), ctx.aspi, errorText, 1);
}

void EmptyPanel(MainModel& model, int drive, const std::string& caption) {
  DrivePanel& panel = model.Drive(drive);
  panel.ShowEmpty();
  panel.caption = caption;
  model.Changed();
}

void Reselect(MainModel& model, int row) {
  model.List1.SetListIndex(-1);
  model.List1.SetListIndex(row);
}

Returned ReturnDisk(AppContext& ctx, int drive, const std::string& caption, int16_t& cell,
                    bool failureBoxNormalPointer) {
  MainModel& model = ctx.model;
  const std::string n = std::to_string(drive);
  if (const std::string& holder = model.heldBy.at(static_cast<std::size_t>(drive));
      !holder.empty()) {
    ShowWithNormalPointer("Drive " + n + " is in use by " + holder + "; its disk stays there.",
                          kStyleExclamation, AppTitle);
    return Returned::kHeld;
  }
  const bool known = model.Drive(drive).HasKnownHome();
  cell = known ? model.Drive(drive).HomeElement() : FindFreeCell(model.List1);
  if (cell == 0) {
    ShowWithNormalPointer("The disk in drive " + n + " has no known cell and no slot is free.",
                          kStyleExclamation, AppTitle);
    return Returned::kNoFreeCell;
  }
  const Released released = ReleaseVolume(ctx, drive);
  if (released.result == Release::kUnmountFailed)
    AskWithNormalPointer(UnmountFailedText(drive, released.error), kStyleExclamation);
  if (!released.MayGo()) return Returned::kStillMounted;
  std::string errorText;
  if (!scsi::jbMoveMedium(Ha(), Id(), ctx.aspi, errorText, static_cast<int16_t>(drive), cell)) {
    if (failureBoxNormalPointer) SetPointer(Pointer::Default);
    ShowMoveFailed(errorText);
    RereadAfterFailure(ctx);
    return Returned::kFailed;
  }
  RestoreHomeRow(model, cell);
  EmptyPanel(model, drive, caption);
  if (!known)
    ShowWithNormalPointer("The disk in drive " + n + " had no known cell and was moved to slot " +
                              CellLabel(cell - ELEMENT_OFFSET) + ".",
                          kStyleInformation, AppTitle, BoxKind::kNote);
  return Returned::kHome;
}

RefreshResult Reread(AppContext& ctx, const char* emptyCaption) {
  ctx.model.List1.Clear();
  return RefreshCells(ctx.aspi, ctx.model, ctx.windows, emptyCaption);
}

Placement PlacementOf(const MainModel& model) {
  Placement p;
  p.disk.fill(Placement::kAway);
  const CellList& list = model.List1;
  for (int row = 0; row < kCellCount && list.HasRow(row); ++row) {
    p.available[static_cast<std::size_t>(row)] = list.ItemData(row) != kItemNotAvailable;
    if (list.ItemData(row) > 0) p.disk[static_cast<std::size_t>(row)] = Placement::kAtHome;
  }
  for (int n = 1; n <= DrivePanels(); ++n) {
    const DrivePanel& panel = model.Drive(n);
    p.loaded[static_cast<std::size_t>(n)] = !panel.IsEmpty();
    if (panel.HasKnownHome())
      p.disk[static_cast<std::size_t>(panel.HomeElement() - ELEMENT_OFFSET)] = n;
    else if (!panel.IsEmpty())
      p.noKnownHome[static_cast<std::size_t>(n)] = true;
  }
  return p;
}

std::vector<std::string> PlacementChanges(const Placement& before, const Placement& after) {
  auto where = [](int cell) {
    return cell == kImpxCell ? std::string("the import/export slot") : "cell " + CellLabel(cell);
  };
  const std::string reports = "The library reports ";
  std::vector<std::string> lines;
  for (int cell = 0; cell < kCellCount; ++cell) {
    const auto c = static_cast<std::size_t>(cell);
    const int was = before.disk[c];
    const int is = after.disk[c];
    if (was == is) continue;
    if (is >= 1) {
      lines.push_back(reports + "the disk of cell " + CellLabel(cell) + " in drive " +
                      std::to_string(is) + ".");
    } else if (is == Placement::kAtHome) {
      if (was >= 1)
        lines.push_back(reports + "the disk of drive " + std::to_string(was) + " in cell " +
                        CellLabel(cell) + ".");
      else if (before.available[c])
        lines.push_back(reports + "a disk in " + where(cell) + ".");
    } else if (was >= 1) {
      if (!after.loaded[static_cast<std::size_t>(was)])
        lines.push_back(reports + "drive " + std::to_string(was) + " empty.");
    } else if (after.available[c]) {
      lines.push_back(reports + where(cell) + " empty.");
    }
  }
  for (int n = 1; n <= kMaxDrives; ++n) {
    const auto d = static_cast<std::size_t>(n);
    if (after.noKnownHome[d] && !before.noKnownHome[d])
      lines.push_back(reports + "a disk of no known cell in drive " + std::to_string(n) + ".");
    else if (before.noKnownHome[d] && !after.loaded[d])
      lines.push_back(reports + "drive " + std::to_string(n) + " empty.");
  }
  return lines;
}

void RereadAfterFailure(AppContext& ctx) {
  MainModel& model = ctx.model;
  const Pointer pointer = CurrentPointer();
  const int selected = model.List1.ListIndex();
  const Placement before = PlacementOf(model);
  SetPointer(Pointer::Hourglass);
  const InventoryRead read = ReadInventory(ctx.aspi);
  if (read.failed == InventoryRead::kNone) {
    model.List1.Clear();
    AddRows(model.List1, read.rows);
    FollowDrives(model, read.driveStatus, nullptr);
    model.List1.SetListIndex(selected);
    std::string text;
    for (const std::string& line : PlacementChanges(before, PlacementOf(model)))
      text += (text.empty() ? "" : kCrLf) + line;
    if (!text.empty()) ShowWithNormalPointer(text, kStyleExclamation, AppTitle);
  }
  SetPointer(pointer);
}

}  // namespace vintrel::operations::detail
