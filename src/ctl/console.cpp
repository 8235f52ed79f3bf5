/*
 * Turns message boxes into text on the configured streams and returns the answer a button press
 * would have given. The constructor registers a handler that leads to Box, which sorts boxes by
 * kind and style; errors go through Fail, which also sets the flag that failed() reports. The wait
 * window is a ticker thread writing to the error stream, and closing the window joins it.
 */
#include "ctl/console.h"

#include <unistd.h>

#include <chrono>

#include "common/screen.h"

namespace vintrel::ctl {

std::string ConsoleText(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // For example, "a  " + kCrLf + "b " becomes "a\nb"; the extra ++i skips the pair's second
    // character.
    if (text.compare(i, 2, kCrLf) == 0) {
      // A blank before a line break is the box's, not the reader's.
      while (!out.empty() && out.back() == ' ') out.pop_back();
      out += '\n';
      ++i;
    } else {
      out += text[i];
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

Console::Console(ConsoleSettings settings) : settings_(settings) {
  SetMessageBoxHandler([this](const std::string& text, int style, const std::string&,
                              BoxKind kind) { return Box(text, style, kind); });
}

Console::~Console() {
  CloseWaitWindow();
  // The handler captured this object, so it is withdrawn before the members go.
  SetMessageBoxHandler({});
}

void Console::Fail(const std::string& text) {
  std::fprintf(settings_.err, "%s\n", ConsoleText(text).c_str());
  std::fflush(settings_.err);
  failed_ = true;
}

int Console::Box(const std::string& text, int style, BoxKind kind) {
  // Tested before the style, so a general answer to questions never counts as consent to unmount.
  if (kind == BoxKind::kMountedDisk) {
    if (settings_.unmountMounted) return kAnswerOk;
    // Without the consent the disk stays: where it is mounted, and how to let it go.
    Fail(text.substr(0, text.find(kCrLf)) + kCrLf +
         "Unmount it first, or pass --unmount to have it unmounted.");
    return kAnswerCancel;
  }
  if (style == kStyleQuestionOkCancel || style == kStyleInformationOkCancel)
    return settings_.answerToQuestions;
  if (kind == BoxKind::kNote) {
    std::fprintf(settings_.out, "%s\n", ConsoleText(text).c_str());
    std::fflush(settings_.out);
    return kAnswerOk;
  }
  if (kind != BoxKind::kTrayWait) {
    Fail(text);
    return kAnswerOk;
  }
  std::fprintf(settings_.out, "%s\n", ConsoleText(text).c_str());
  std::fflush(settings_.out);
  // Thrown after the text is flushed, so the operator still reads what was asked.
  if (!settings_.waitAtTray) throw TrayLeftOut{};
  std::fprintf(settings_.out, "Press Enter to go on.\n");
  std::fflush(settings_.out);
  // The end of the input counts as Enter: a script without a terminal does not hang here.
  for (int c; (c = std::fgetc(settings_.in)) != EOF && c != '\n';) {
  }
  return kAnswerOk;
}

void Console::ShowWaitWindow(const std::string& label) {
  // Assigning to a std::thread that is still joinable ends the program, so an earlier ticker is
  // joined first.
  CloseWaitWindow();
  if (!isatty(fileno(settings_.err))) return;
  ticking_ = true;
  ticker_ = std::thread([this, label] {
    const auto start = std::chrono::steady_clock::now();
    while (ticking_) {
      const auto seconds =
          std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start)
              .count();
      std::fprintf(settings_.err, "\r%s %lld s", label.c_str(), static_cast<long long>(seconds));
      std::fflush(settings_.err);
      // Sleeping in tenths lets CloseWaitWindow join within about 100 ms instead of a full second.
      for (int i = 0; i < 10 && ticking_; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::fprintf(settings_.err, "\n");
  });
}

void Console::CloseWaitWindow() {
  ticking_ = false;
  if (ticker_.joinable()) ticker_.join();
}

}  // namespace vintrel::ctl
