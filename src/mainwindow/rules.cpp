#include "mainwindow/rules.h"

namespace vintrel::mainwindow {
using namespace inventory;

namespace {
bool StartsWith(const std::string& text, const char* prefix) {
  return text.rfind(prefix, 0) == 0;
}

void DriveButtons(MainModel& model, int drive) {
  const bool loaded = !model.Drive(drive).IsEmpty();
  const std::string n = std::to_string(drive);
  model.commands.buttons["eject" + n] = loaded;
  model.commands.buttons["clean" + n] = !loaded;
}
}  // namespace

void ApplySelectionRules(MainModel& model, int16_t driveCount) {
  DriveButtons(model, 1);
  if (driveCount == 2) DriveButtons(model, 2);

  const int index = model.List1.ListIndex();
  if (index != -1 && model.List1.HasRow(index)) {
    const int32_t v = model.List1.ItemData(index);
    const std::string& text = model.List1.Text(index);
    bool exportOn = false;
    bool importOn = false;
    if (v == kItemEmpty) {
      importOn = !(StartsWith(text, "DRV") || StartsWith(text, " CLN") || StartsWith(text, "IMPX"));
    } else if (v != kItemNotAvailable) {
      exportOn = true;
    }
    model.commands.mnuExport = exportOn;
    model.commands.buttons["export"] = exportOn;
    model.commands.mnuImport = importOn;
    model.commands.buttons["import"] = importOn;
  }
  model.Changed();
}

void InstallSelectionRules(MainModel& model, const int16_t& driveCount) {
  model.List1.onClick = [&model, &driveCount] { ApplySelectionRules(model, driveCount); };
}

bool CanStartDrag(const MainModel& model, int buttons) {
  const int index = model.List1.ListIndex();
  if (!model.List1.HasRow(index)) return false;
  const int32_t v = model.List1.ItemData(index);
  const bool atHome = v != kItemNotAvailable && v != kItemEmpty;
  return atHome && !StartsWith(model.List1.Text(index), " CLN") && buttons == kLeftButton;
}

bool OpensPopup(const MainModel& model, int drive, int button) {
  return button == kRightButton && !model.Drive(drive).IsEmpty();
}

}  // namespace vintrel::mainwindow
