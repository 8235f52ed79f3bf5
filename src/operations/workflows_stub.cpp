// Placeholder bodies until the workflows land; they do nothing.
#include "operations/workflows.h"

namespace vintrel::operations {
void DropOnDrive(AppContext&, int) {}
void SendDiskHome(AppContext&) {}
void ToolbarButtonClick(AppContext&, const std::string&) {}
void ExportDisk(AppContext&) {}
void ImportDisk(AppContext&) {}
void EjectTray(AppContext&, int16_t&) {}
void MenuEjectAll(AppContext&) {}
void MenuEject1(AppContext&) {}
void MenuEject2(AppContext&) {}
void CleanDrive(AppContext&, int) {}
bool ConfirmClose() {
  return true;
}
void ClosingSequence(AppContext&) {}
}  // namespace vintrel::operations
