/*
 * Passes boxes and pointer changes to replaceable handlers, each held in a function-local static
 * that exists from its first use. Without handlers a box answers OK and a pointer change is only
 * recorded.
 */
#include "common/screen.h"

#include <utility>

#include "common/identity.h"

namespace vintrel {
namespace {
MessageBoxHandler& BoxHandler() {
  static MessageBoxHandler handler;
  return handler;
}
PointerHandler& PointerHook() {
  static PointerHandler handler;
  return handler;
}
Pointer& PointerState() {
  static Pointer state = Pointer::Default;
  return state;
}
}  // namespace

int MsgBox(const std::string& text, int style, BoxKind kind) {
  return MsgBox(text, style, DefaultTitle, kind);
}

int MsgBox(const std::string& text, int style, const std::string& title, BoxKind kind) {
  const MessageBoxHandler& handler = BoxHandler();
  return handler ? handler(text, style, title, kind) : kAnswerOk;
}

MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler) {
  // The caller gets the old handler back and can reinstall it later.
  return std::exchange(BoxHandler(), std::move(handler));
}

void SetPointer(Pointer pointer) {
  // Stored before the hook runs, so a hook that asks CurrentPointer sees the new state.
  PointerState() = pointer;
  if (const PointerHandler& hook = PointerHook()) hook(pointer);
}

Pointer CurrentPointer() {
  return PointerState();
}

PointerHandler SetPointerHandler(PointerHandler handler) {
  return std::exchange(PointerHook(), std::move(handler));
}

}  // namespace vintrel
