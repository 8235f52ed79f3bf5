/*
 * Brings the model back in step with a library that changed behind it. FollowOthers takes a
 * Placement of the model, reads the inventory, rebuilds rows and panels, and passes the old and
 * new placements to MoveSentences, which compares them without touching the model. AfterAttention
 * leaves the rebuilding to ReadLibraryAgain and tells the user with one closing box instead of a
 * sentence per disk. Old state has to be taken before the rebuild overwrites it.
 */
#include "operations/sharing.h"

#include <array>

#include "common/screen.h"
#include "inventory/cells.h"
#include "library/texts.h"
#include "scsi/commands.h"

namespace vintrel::operations {
using namespace inventory;
using namespace detail;

std::vector<std::string> MoveSentences(const Placement& before, const Placement& after,
                                       const std::string& who) {
  auto where = [](int cell) {
    return cell == kImpxCell ? std::string("the import/export slot") : "cell " + CellLabel(cell);
  };
  auto drive = [](int n) { return "drive " + std::to_string(n); };
  std::vector<std::string> lines;
  for (int cell = 0; cell < kCellCount; ++cell) {
    const auto c = static_cast<std::size_t>(cell);
    const int was = before.disk[c];
    const int is = after.disk[c];
    if (was == is) continue;
    const std::string disk = "disk " + CellLabel(cell);
    // A value of 1 or more is the drive that holds this cell's disk, so was 1 and is 2 gives "from
    // drive 1 into drive 2". The last branch is left with a disk gone from its cell to no known
    // place; a cell that is no longer available gets no sentence, since its disk may merely be out
    // of reach.
    if (is >= 1 && was >= 1)
      lines.push_back(who + " moved " + disk + " from " + drive(was) + " into " + drive(is) + ".");
    else if (is >= 1)
      lines.push_back(who + " moved " + disk + " into " + drive(is) + ".");
    else if (is == Placement::kAtHome && was >= 1)
      lines.push_back(who + " returned " + disk + " from " + drive(was) + " to its cell.");
    else if (is == Placement::kAtHome)
      lines.push_back(who + " put a disk into " + where(cell) + ".");
    else if (was >= 1)
      lines.push_back(who + " took " + disk + " out of " + drive(was) + ".");
    else if (after.available[c])
      lines.push_back(who + " took the disk out of " + where(cell) + ".");
  }
  for (int n = 1; n <= kMaxDrives; ++n) {
    const auto d = static_cast<std::size_t>(n);
    // A disk of no known cell that stays loaded gets no line here. If its home has become known,
    // the loop above reports it under that cell.
    if (after.noKnownHome[d] && !before.noKnownHome[d])
      lines.push_back(who + " left a disk of no known cell in " + drive(n) + ".");
    else if (before.noKnownHome[d] && !after.loaded[d])
      lines.push_back(who + " took the disk of no known cell out of " + drive(n) + ".");
  }
  return lines;
}

std::vector<std::string> FollowOthers(AppContext& ctx, const std::string& who) {
  MainModel& model = ctx.model;
  const int selected = model.List1.ListIndex();
  const Placement before = PlacementOf(model);
  std::array<std::string, kMaxDrives + 1> tags;
  for (int n = 1; n <= kMaxDrives; ++n) tags[static_cast<std::size_t>(n)] = model.Drive(n).tag;
  const InventoryRead read = ReadInventory(ctx.aspi);
  if (read.failed != InventoryRead::kNone)
    return {"The library could not be read after " + who + " used it."};
  model.List1.Clear();
  AddRows(model.List1, read.rows);
  FollowDrives(model, read.driveStatus, nullptr);
  // A disk the other program put into a drive is its business until this program moves it.
  for (int n = 1; n <= kMaxDrives; ++n) {
    const auto d = static_cast<std::size_t>(n);
    // An unchanged tag keeps the mark it had, so a disk that was already in the drive is not
    // credited to `who`; a tag going from " 7" to " 9" is.
    if (model.Drive(n).IsEmpty())
      model.loadedBy[d].clear();
    else if (model.Drive(n).tag != tags[d])
      model.loadedBy[d] = who;
  }
  model.List1.SetListIndex(selected);
  model.Changed();
  return MoveSentences(before, PlacementOf(model), who);
}

void AfterAttention(AppContext& ctx, library::Attention attention) {
  if (attention == library::Attention::kNone) return;
  const Pointer pointer = CurrentPointer();
  SetPointer(Pointer::Hourglass);
  std::string errorText;
  // A failed initialisation is shown but does not end the work: the inventory is still read below.
  if (attention == library::Attention::kReset &&
      !scsi::jbInitElementStatus(Ha(), Id(), ctx.aspi, errorText))
    ShowWithNormalPointer(WithError(library::kInitialiseFailedText, errorText), kStyleExclamation,
                          AppTitle);
  MainModel& model = ctx.model;
  ReadLibraryAgain(ctx, /*reportChanges=*/false);
  // A lock in state kUnknown is taken again just like one that was held.
  if (attention == library::Attention::kReset && model.trayLock != TrayLock::kReleased) {
    errorText.clear();
    if (!LockTray(ctx, errorText))
      ShowWithNormalPointer(WithError("SCSI error - ", errorText), kStyleInformation, AppTitle);
  }
  ShowWithNormalPointer(library::AttentionText(attention), kStyleInformation, AppTitle);
  SetPointer(pointer);
}

}  // namespace vintrel::operations
