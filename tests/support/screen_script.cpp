/*
 * Diverts message boxes and pointer changes into this object's records while it lives, answers
 * boxes from a queue, then puts the earlier handlers back.
 */
#include "support/screen_script.h"

namespace vintrel::testing {

ScreenScript::ScreenScript() {
  SetPointer(Pointer::Default);
  previousBox_ = SetMessageBoxHandler(
      [this](const std::string& text, int style, const std::string& title, BoxKind kind) {
        boxes.push_back({text, style, title, CurrentPointer(), kind});
        // Runs before the queue is read, so it can still supply this box's answer.
        if (onBox) onBox(boxes.back());
        if (answers.empty()) return kAnswerOk;
        const int answer = answers.front();
        answers.pop_front();
        return answer;
      });
  previousPointer_ = SetPointerHandler([this](Pointer p) { pointerChanges.push_back(p); });
}

ScreenScript::~ScreenScript() {
  SetMessageBoxHandler(std::move(previousBox_));
  SetPointerHandler(std::move(previousPointer_));
  SetPointer(Pointer::Default);
}

}  // namespace vintrel::testing
