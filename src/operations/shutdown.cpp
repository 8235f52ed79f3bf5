// The close request and, once confirmed, the return of every loaded disk before the end.
#include <vector>

#include "common/screen.h"
#include "operations/workflow_support.h"
#include "scsi/commands.h"

namespace vintrel::operations {
using namespace inventory;
using namespace detail;

bool ConfirmClose() {
  const std::string question =
      std::string("Closing down this application will remove all mounted disks from") +
      " their respective drives and make their contents unavailable " +
      "to the Operating System. Are you sure you want to continue?";
  return MsgBox(question, kStyleQuestionOkCancel) == kAnswerOk;
}

void ClosingSequence(AppContext& ctx) {
  ctx.windows.ShowWaitWindow("Closing down. Please wait...");
  SetPointer(Pointer::Hourglass);

  std::string errorText;
  scsi::jbModeSelect(Ha(), Id(), ctx.aspi, errorText, 0);

  // Each drive on its own: a failed return does not stop the next one.
  std::string notReturned;
  for (int n = 1; n <= DrivePanels(); ++n) {
    const DrivePanel& panel = ctx.model.Drive(n);
    if (panel.IsEmpty()) continue;
    std::string moveError;
    if (!scsi::jbMoveMedium(Ha(), Id(), ctx.aspi, moveError, static_cast<int16_t>(n),
                            panel.HomeElement())) {
      if (!notReturned.empty()) notReturned += kCrLf;
      notReturned += "The disk in drive " + std::to_string(n) + " could not be returned to cell " +
                     CellLabel(panel.HomeElement() - ELEMENT_OFFSET) + "." + kCrLf + moveError;
    }
  }
  if (!notReturned.empty()) {
    SetPointer(Pointer::Default);
    MsgBox(notReturned, kStyleExclamation);
    SetPointer(Pointer::Hourglass);
  }

  errorText.clear();
  if (!scsi::jbPreventAllow(Ha(), Id(), ctx.aspi, errorText, 0))
    MsgBox(WithError("SCSI error - ", errorText), kStyleInformation);

  SetPointer(Pointer::Default);
  ctx.windows.CloseWaitWindow();
}

}  // namespace vintrel::operations
