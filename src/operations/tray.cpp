// Ejecting the whole tray or its first magazines, for loading and unloading disks by hand.
#include "common/screen.h"
#include "operations/workflow_support.h"
#include "scsi/commands.h"

namespace vintrel::operations {
using namespace inventory;
using namespace detail;

namespace {
constexpr int16_t kWholeTray = 0;
constexpr int16_t kOneMagazine = 12;
constexpr int16_t kTwoMagazines = 24;

void EjectFromMenu(AppContext& ctx, int16_t capacity) {
  if (RunEjectTray(ctx, capacity) == Outcome::kApplicationEnded) return;
  // Row 1, the first disk cell, whatever the ejection did.
  ctx.model.List1.SetListIndex(1);
}
}  // namespace

Outcome detail::RunEjectTray(AppContext& ctx, int16_t capacity) {
  MainModel& model = ctx.model;
  const int remembered = model.List1.ListIndex();

  SetPointer(Pointer::Hourglass);
  if (!UnlockAndEjectTray(ctx, capacity, [](const std::string& errorText) {
        MsgBox(WithError("Failed to unlock tray in mnuTrayEjectAll ", errorText), kStyleInformation,
               AppTitle);
      })) {
    // The tray stays unlocked until a later tray workflow locks it.
    SetPointer(Pointer::Default);
    return Outcome::kFinished;
  }
  std::string errorText;

  SetPointer(Pointer::Default);
  MsgBox("Tray ejected. Click OK when you have finished - to reload the tray.", kStyleInformation,
         AppTitle, BoxKind::kTrayWait);

  SetPointer(Pointer::Hourglass);
  errorText.clear();
  const bool reloaded = scsi::jbTrayLoad(Ha(), Id(), ctx.aspi, errorText);
  TrayReloaded(ctx, reloaded);
  if (!reloaded) {
    SetPointer(Pointer::Default);
    MsgBox(WithError("Failed to load tray in mnuTrayEjectAll ", errorText), kStyleCritical,
           AppTitle);
  }

  SetPointer(Pointer::Default);
  errorText.clear();
  if (!LockTray(ctx, errorText)) {
    SetPointer(Pointer::Default);
    MsgBox(WithError("Failed to lock tray in mnuTrayEjectAll ", errorText), kStyleInformation,
           AppTitle);
  }

  // Also after a failed reload: the read shows what can be reached.
  if (Reread(ctx, "") == RefreshResult::kApplicationEnded) return Outcome::kApplicationEnded;
  model.List1.SetListIndex(remembered);
  SetPointer(Pointer::Default);
  return Outcome::kFinished;
}

void EjectTray(AppContext& ctx, int16_t capacity) {
  RunEjectTray(ctx, capacity);
}

void LoadTray(AppContext& ctx) {
  SetPointer(Pointer::Hourglass);
  std::string errorText;
  const bool reloaded = scsi::jbTrayLoad(Ha(), Id(), ctx.aspi, errorText);
  TrayReloaded(ctx, reloaded);
  if (!reloaded) {
    SetPointer(Pointer::Default);
    MsgBox(WithError("Failed to load tray in mnuLoadTray ", errorText), kStyleCritical, AppTitle);
  } else {
    errorText.clear();
    if (!LockTray(ctx, errorText)) {
      SetPointer(Pointer::Default);
      MsgBox(WithError("Failed to lock tray in mnuLoadTray ", errorText), kStyleInformation,
             AppTitle);
    }
  }
  // Whatever the load did, the rows and panels show what the library can reach now.
  RereadAfterFailure(ctx);
  SetPointer(Pointer::Default);
}

void MenuReadInventory(AppContext& ctx) {
  SetPointer(Pointer::Hourglass);
  ReadLibraryAgain(ctx);
  if (ctx.model.List1.ListIndex() == -1) ctx.model.List1.SetListIndex(1);
  SetPointer(Pointer::Default);
}

void MenuEjectAll(AppContext& ctx) {
  EjectFromMenu(ctx, kWholeTray);
}
void MenuEject1(AppContext& ctx) {
  EjectFromMenu(ctx, kOneMagazine);
}
void MenuEject2(AppContext& ctx) {
  EjectFromMenu(ctx, kTwoMagazines);
}

}  // namespace vintrel::operations
