#include "operations/workflow_support.h"

#include "common/screen.h"

namespace vintrel::operations::detail {
using namespace inventory;

void ShowMoveFailed(const std::string& errorText) {
  MsgBox(WithError(MoveFailedText(), errorText), kStyleExclamation);
}

void RestoreHomeRow(MainModel& model, int16_t home) {
  const int row = home - ELEMENT_OFFSET;
  model.List1.SetItemData(row, home);
  model.List1.SetLabel(row, CellLabel(row));
}

void EmptyPanel(MainModel& model, int drive, const std::string& caption) {
  DrivePanel& panel = model.Drive(drive);
  panel.ShowEmpty();
  panel.caption = caption;
  model.Changed();
}

void EmptyAllPanels(MainModel& model, const char* caption) {
  for (int n = 1; n <= DrivePanels(); ++n) {
    DrivePanel& panel = model.Drive(n);
    panel.ShowEmpty();
    if (caption) panel.caption = caption;
  }
  model.Changed();
}

void Reselect(MainModel& model, int row) {
  model.List1.SetListIndex(-1);
  model.List1.SetListIndex(row);
}

RefreshResult Reread(AppContext& ctx) {
  ctx.model.List1.Clear();
  return RefreshCells(ctx.aspi, ctx.model.List1, ctx.windows);
}

}  // namespace vintrel::operations::detail
