// Cleaning a drive's optics with the library's cleaning cartridge.
#include "common/screen.h"
#include "operations/workflow_support.h"
#include "scsi/commands.h"

namespace vintrel::operations {
using namespace detail;

void CleanDrive(AppContext& ctx, int drive) {
  if (!EnsureCertain(ctx)) return;
  const std::string n = ctx.numbering.DriveText(drive);
  ctx.windows.ShowWaitWindow("Please wait while the drive " + n + " is cleaned...");
  ctx.windows.SetMainWindowEnabled(false);
  std::string errorText;
  const bool cleaned =
      scsi::jbCleanDrive(Ha(), Id(), ctx.aspi, errorText, static_cast<int16_t>(drive));
  ctx.windows.CloseWaitWindow();
  ctx.windows.SetMainWindowEnabled(true);
  if (!cleaned) {
    SetPointer(Pointer::Default);
    MsgBox(WithError("The cleaning of drive " + n + " failed.", errorText), kStyleExclamation);
    // Unless the library refused it, the cleaning cartridge may have been left in the drive.
    if (!Refused(errorText)) RereadAfterFailure(ctx);
  }
}

}  // namespace vintrel::operations
