#pragma once
// WindowServices for tests: records what the workflows ask of the windows. Loading the wait
// window centres it, which leaves the default pointer, as the real window does.

#include <functional>
#include <string>
#include <vector>

#include "common/screen.h"
#include "common/windows.h"
#include "mainwindow/startup.h"

namespace vintrel::testing {

class ScriptedWindows : public WindowServices {
 public:
  // "wait:<label>", "wait closed", "main enabled", "main disabled", "hwinfo", "end".
  std::vector<std::string> events;
  bool waitWindowShown = false;
  bool mainWindowEnabled = true;
  bool ended = false;
  std::function<void()> onHardwareInformation;

  void ShowWaitWindow(const std::string& label) override {
    SetPointer(Pointer::Hourglass);  // CenterForm
    SetPointer(Pointer::Default);
    waitWindowShown = true;
    events.push_back("wait:" + label);
  }
  void CloseWaitWindow() override {
    waitWindowShown = false;
    events.push_back("wait closed");
  }
  void SetMainWindowEnabled(bool enabled) override {
    mainWindowEnabled = enabled;
    events.push_back(enabled ? "main enabled" : "main disabled");
  }
  void ShowHardwareInformation() override {
    events.push_back("hwinfo");
    if (onHardwareInformation) onHardwareInformation();
  }
  void EndApplication() override {
    ended = true;
    events.push_back("end");
  }
};

// The start-up's window side where there is no window: no toolbar to build, nothing to centre.
struct NoStartupWindow : mainwindow::StartupWindow {
  void BuildToolbar() override {}
  void CenterMainWindow() override {}
};

}  // namespace vintrel::testing
