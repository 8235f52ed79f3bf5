#pragma once
// Pieces shared by the workflows: the library's address, the message texts several of them show,
// and the model changes they have in common.

#include <cstdint>
#include <string>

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

inline bool StartsWith(const std::string& text, const char* prefix) {
  return text.rfind(prefix, 0) == 0;
}

// message + line break + error text.
inline std::string WithError(const std::string& message, const std::string& errorText) {
  return message + kCrLf + errorText;
}

// The resource-300 box: exclamation, no title of its own.
void ShowMoveFailed(const std::string& errorText);

// A disk has come home to element `home`: its row holds the address and its cell number again.
void RestoreHomeRow(inventory::MainModel& model, int16_t home);

// Drive panel n shows an empty drive with the given caption.
void EmptyPanel(inventory::MainModel& model, int drive, const std::string& caption);

// Every drive panel shows an empty drive; the caption is set unless `caption` is null.
void EmptyAllPanels(inventory::MainModel& model, const char* caption);

// Clears the selection and sets it again, which runs the selection rules.
void Reselect(inventory::MainModel& model, int row);

// Empties the list and reads the inventory again.
inventory::RefreshResult Reread(AppContext& ctx);

// Whether a workflow may go on after its inventory read.
enum class Outcome { kFinished, kApplicationEnded };

// EjectTray, telling the menu commands whether the application is still running.
Outcome RunEjectTray(AppContext& ctx, int16_t& capacity);
Outcome RunExport(AppContext& ctx);
Outcome RunImport(AppContext& ctx);

}  // namespace vintrel::operations::detail
