#pragma once
// Pieces shared by the workflows: the library's address, the message texts several of them show,
// and the model changes they have in common.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/identity.h"
#include "common/screen.h"
#include "inventory/cells.h"
#include "inventory/model.h"
#include "operations/workflows.h"
#include "resources/strings.h"

namespace vintrel::operations::detail {

// String resource 300, "Move Medium command (0x00A5) failed.".
inline std::string MoveFailedText() {
  return resources::LoadResString(resources::kStringMoveMediumFailed);
}

inline int16_t Ha() {
  return LibraryIdentity.hostAdapter;
}
inline int16_t Id() {
  return LibraryIdentity.scsiId;
}
inline int DrivePanels() {
  return inventory::PanelCount(LibraryIdentity.driveCount);
}

// message + line break + error text.
inline std::string WithError(const std::string& message, const std::string& errorText) {
  return message + kCrLf + errorText;
}

// The resource-300 box: exclamation, no title of its own.
void ShowMoveFailed(const std::string& errorText);

// A box shown with the normal pointer; the pointer is as before once it is answered.
void ShowWithNormalPointer(const std::string& text, int style, const std::string& title,
                           BoxKind kind = BoxKind::kMessage);

// A disk has come home to element `home`: its row holds the address and its cell number again.
void RestoreHomeRow(inventory::MainModel& model, int16_t home);

// Locks the tray (PREVENT MEDIUM REMOVAL) or releases it (ALLOW). The model's lock follows the
// answer: held or released when the library answered GOOD, unchanged when it refused the command
// with sense data, unknown when no answer came (it may have acted).
bool LockTray(AppContext& ctx, std::string& errorText);
bool UnlockTray(AppContext& ctx, std::string& errorText);

// Unlocks the tray and ejects it (`capacity` as jbTrayEject takes it). A failed unlock shows the
// caller's box (`unlockFailed`, given the error text); a failed eject shows its own and reads the
// library again, the tray left unlocked (an eject whose reply was lost may have put it out).
// False after either, the pointer normal.
bool UnlockAndEjectTray(AppContext& ctx, int16_t capacity,
                        const std::function<void(const std::string& errorText)>& unlockFailed);

// Whether a failed command's error text is the library's own refusal (sense data): the command
// was not carried out. A time-out or a lost connection may have come after the library acted.
bool Refused(const std::string& errorText);

// "The home cell 0019 of the disk in drive 1 is not available; ..." (style 48, AppTitle) when
// drive n's home is out of reach; true when it was shown.
bool RefuseHomeOutOfReach(AppContext& ctx, int drive);

// "Cell 0020 was not reported by the library, so whether it holds a disk is not known: no disk
// is moved to or from it."
std::string NotReportedText(int cell, const inventory::Numbering& numbering = {});

// A move to or from the selected row whose cell the library did not report is refused with a box
// (exclamation, AppTitle) that says why; true when it was.
bool RefuseNotReported(AppContext& ctx, int row);

// Drive panel n shows an empty drive with the given caption.
void EmptyPanel(inventory::MainModel& model, int drive, const std::string& caption);

// Before the disk of drive n leaves it: where the system has it mounted, the operator is asked
// (exclamation, OK and Cancel) and on OK it is unmounted. The disk may go when nothing is mounted
// (or nothing is known of its block device) and after a successful unmount.
enum class Release { kFree, kUnmounted, kDeclined, kUnmountFailed };
struct Released {
  Release result = Release::kFree;
  std::string mountPoints;  // where it was mounted
  std::string error;        // kUnmountFailed: why
  bool MayGo() const { return result == Release::kFree || result == Release::kUnmounted; }
};
Released ReleaseVolume(AppContext& ctx, int drive);

// Unmounts every mounted member of the drive's volume and reads it again; false, with the
// reason, when the mounter refuses or something is still mounted.
bool UnmountVolume(AppContext& ctx, int drive, std::string& error);

// "The disk in drive n could not be unmounted." + line break + the reason.
std::string UnmountFailedText(int drive, const std::string& error,
                              const inventory::Numbering& numbering = {});

// A box titled DefaultTitle, shown with the normal pointer; its answer.
int AskWithNormalPointer(const std::string& text, int style, BoxKind kind = BoxKind::kMessage);

enum class Returned { kHome, kNoFreeCell, kFailed, kStillMounted, kHeld, kHomeOutOfReach };
// Sends the disk of drive n to its home cell, or a disk of no known home to the first free cell
// (saying so in a box), and shows the drive empty with `caption`. `cell` is where it went. A
// drive another program holds keeps its disk (a box says who holds it). With no free cell
// nothing is sent; a mounted disk goes only after the operator's consent and a
// successful unmount (a failed one shows its box). A failed move shows its box (with the normal
// pointer when `failureBoxNormalPointer`) and the inventory is read again.
Returned ReturnDisk(AppContext& ctx, int drive, const std::string& caption, int16_t& cell,
                    bool failureBoxNormalPointer = false);

// Where the disk in the import/export slot goes: the cell the model knows it came from while that
// is free, else the first free cell after element `after`; 0 when none is free.
int16_t SlotDiskDestination(const inventory::MainModel& model, int16_t after = 0);

// Clears the selection and sets it again, which runs the selection rules.
void Reselect(inventory::MainModel& model, int row);

// Empties the list and reads the inventory again (RefreshCells, with its empty-drive caption).
inventory::RefreshResult Reread(AppContext& ctx, const char* emptyCaption);

// Reads the library again, the one routine for every doubt: the cells, the drives and the
// accessor (no INITIALIZE ELEMENT STATUS), each failed read tried once more after a TEST UNIT
// READY. On success the rows and panels are rebuilt, the selected row kept, the model certain
// again, and with `reportChanges` one box says where the library holds a disk other than where
// the model had it. A read that still fails shows its box (unless `quiet`) and leaves the model's
// facts as they were, marked uncertain; it never ends the application. True when the read came
// through.
bool ReadLibraryAgain(AppContext& ctx, bool reportChanges = true, bool quiet = false);

// After a command whose effect is not known: the model is uncertain, then read again.
void RereadAfterFailure(AppContext& ctx);

// Before a workflow acts on the model: an uncertain model is read first. False when the read
// failed (its box shown): the workflow does not act.
bool EnsureCertain(AppContext& ctx);

// A tray reload that failed or came through: the model's tray-out state follows.
void TrayReloaded(AppContext& ctx, bool reloaded);

// Where the model shows each disk: by its home cell, at home or in drive n; and which drives hold
// a disk of no known home.
struct Placement {
  static constexpr int kAway = -1;  // neither at home nor in a drive
  static constexpr int kAtHome = 0;
  std::array<int, inventory::kCellCount> disk{};
  std::array<bool, inventory::kCellCount> available{};  // the row was there and not -1
  std::array<bool, inventory::kMaxDrives + 1> loaded{};
  std::array<bool, inventory::kMaxDrives + 1> noKnownHome{};
};
Placement PlacementOf(const inventory::MainModel& model);
// The lines of that box, one per disk the library holds elsewhere. A cell that was not available
// before, or is not after, makes no claim either way.
std::vector<std::string> PlacementChanges(const Placement& before, const Placement& after,
                                          const inventory::Numbering& numbering = {});

// Whether a workflow may go on after its inventory read.
enum class Outcome { kFinished, kApplicationEnded };

// EjectTray, telling the menu commands whether the application is still running.
Outcome RunEjectTray(AppContext& ctx, int16_t capacity);
Outcome RunExport(AppContext& ctx);
Outcome RunImport(AppContext& ctx);

}  // namespace vintrel::operations::detail
