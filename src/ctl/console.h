#pragma once
// The screen of the command line: every message box becomes text, the wait window a line with the
// elapsed time on a terminal. A box that asks the operator to work at the tray waits for Enter,
// or, when the tray is to be left out, stops the workflow there (TrayLeftOut).

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "common/screen.h"
#include "common/windows.h"

namespace vintrel::ctl {

// Raised through the workflow from the operator's box when the tray is to stay out.
struct TrayLeftOut {};

struct ConsoleSettings {
  bool waitAtTray = true;       // false: --no-wait
  int answerToQuestions = 2;    // kAnswerOk or kAnswerCancel
  bool unmountMounted = false;  // --unmount: the consent to unmount a mounted disk before it goes
  std::FILE* out = stdout;
  std::FILE* err = stderr;
  std::FILE* in = stdin;
};

// Installs itself as the message-box handler for its lifetime.
class Console : public WindowServices {
 public:
  explicit Console(ConsoleSettings settings);
  ~Console() override;
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // A box other than the operator's and the questions has been shown: something failed.
  bool failed() const { return failed_; }
  bool ended() const { return ended_; }
  void set_answer(int answer) { settings_.answerToQuestions = answer; }

  // Prints an error on standard error and marks the failure.
  void Fail(const std::string& text);

  void ShowWaitWindow(const std::string& label) override;
  void CloseWaitWindow() override;
  void SetMainWindowEnabled(bool) override {}
  void ShowHardwareInformation() override {}
  void EndApplication() override { ended_ = true; }

 private:
  int Box(const std::string& text, int style, BoxKind kind);

  ConsoleSettings settings_;
  bool failed_ = false;
  bool ended_ = false;
  std::thread ticker_;
  std::atomic<bool> ticking_{false};
};

// Box text with its line breaks as the terminal's.
std::string ConsoleText(const std::string& text);

}  // namespace vintrel::ctl
