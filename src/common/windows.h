#pragma once
// What the core asks of the windows beyond message boxes and the pointer. The main window
// implements it.

#include <functional>
#include <string>

namespace vintrel {

class WindowServices {
 public:
  virtual ~WindowServices() = default;
  // Loads the wait window (its load sets the caption and centres it, which leaves the default
  // pointer), sets its label, shows it without making it modal and repaints it at once.
  virtual void ShowWaitWindow(const std::string& label) = 0;
  // Unloads the wait window.
  virtual void CloseWaitWindow() = 0;
  virtual void SetMainWindowEnabled(bool enabled) = 0;
  // Shows the hardware information dialog modally; returns once it is closed.
  virtual void ShowHardwareInformation() = 0;
  // Ends the application at once: no close request, no closing sequence. The caller returns
  // straight away.
  virtual void EndApplication() = 0;
  // Runs `work`, which sends no command through the window's own pass-through instance but its
  // own, while the status bar says `activity` and how long it has taken ("Waiting for drive 1 to
  // spin up ... 4 s"); the windows keep painting and take no input. By default at once.
  virtual void RunShowing(const std::string& activity, const std::function<void()>& work) {
    (void)activity;
    work();
  }
};

}  // namespace vintrel
