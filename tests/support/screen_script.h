#pragma once
// Scripts the message-box function and records the pointer, for the lifetime of the object.

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "common/screen.h"

namespace vintrel::testing {

struct ShownBox {
  std::string text;
  int style = 0;
  std::string title;
  Pointer pointer = Pointer::Default;  // the pointer while the box was shown
  BoxKind kind = BoxKind::kMessage;
};

class ScreenScript {
 public:
  ScreenScript();
  ~ScreenScript();
  ScreenScript(const ScreenScript&) = delete;
  ScreenScript& operator=(const ScreenScript&) = delete;

  std::vector<ShownBox> boxes;
  std::deque<int> answers;  // answers for the coming boxes; OK when empty
  std::vector<Pointer> pointerChanges;
  // Called when a box is shown, before it is answered (e.g. to act at the tray).
  std::function<void(const ShownBox&)> onBox;

 private:
  MessageBoxHandler previousBox_;
  PointerHandler previousPointer_;
};

}  // namespace vintrel::testing
