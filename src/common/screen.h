#pragma once
// The two pieces of the screen that the core talks to: the one message-box function and the
// application-wide mouse pointer. The windows install the handlers.

#include <functional>
#include <string>

namespace vintrel {

// Message-box styles, as the values the workflows pass.
enum MessageStyle : int {
  kStylePlain = 0,                 // no icon, OK
  kStyleCritical = 16,             // stop icon, OK
  kStyleQuestionOkCancel = 33,     // question icon, OK and Cancel
  kStyleExclamation = 48,          // warning icon, OK
  kStyleExclamationOkCancel = 49,  // warning icon, OK and Cancel
  kStyleInformation = 64,          // information icon, OK
  kStyleInformationOkCancel = 65,  // information icon, OK and Cancel
};
// What a box is for, beside its style: a front end that does not show boxes (vintrelctl) acts on
// the kind, never on the wording.
enum class BoxKind {
  kMessage,      // a failure or a notice; nothing follows from it
  kTrayWait,     // the tray is out: OK when the operator has finished at it reloads it
  kMountedDisk,  // a disk about to leave its drive is mounted: OK unmounts it
  kNote,         // a workflow did what was asked, differently (a disk put in the slot)
};

constexpr int kAnswerOk = 1;
constexpr int kAnswerCancel = 2;

// Line break inside every message text.
inline constexpr const char* kCrLf = "\r\n";

// Receives the text, the style, the resolved title and the kind; answers kAnswerOk or
// kAnswerCancel.
using MessageBoxHandler =
    std::function<int(const std::string& text, int style, const std::string& title, BoxKind kind)>;

// Shows a modal box titled DefaultTitle.
int MsgBox(const std::string& text, int style, BoxKind kind = BoxKind::kMessage);
// Shows a modal box with a title of its own.
int MsgBox(const std::string& text, int style, const std::string& title,
           BoxKind kind = BoxKind::kMessage);
// Installs the handler that shows every box; returns the previous one. Without a handler every
// box answers OK.
MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler);

// The screen's mouse pointer: one state, set and reset, never stacked.
enum class Pointer { Default, Hourglass };
using PointerHandler = std::function<void(Pointer)>;

void SetPointer(Pointer pointer);
Pointer CurrentPointer();
// Called on every SetPointer, also when the state does not change; returns the previous one.
PointerHandler SetPointerHandler(PointerHandler handler);

}  // namespace vintrel
