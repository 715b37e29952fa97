/*
 * Passes cursor changes to the window server's shared stack, which records each operation after
 * applying it. The stack starts with one entry and never becomes empty, so reading its top is
 * always valid.
 */
#include "platform/desktop/Cursor.h"

#include "platform/desktop/WindowServer.h"

namespace ondrel::platform {

const char* cursorKindName(CursorKind kind) {
  // Indexed by the enum's value: the order must match `CursorKind`.
  static const char* const names[] = {"arrow",           "pointingHand", "iBeam",
                                      "resizeLeftRight", "resizeUpDown", "openHand",
                                      "closedHand"};
  return names[static_cast<int>(kind)];
}

void Cursor::set() const { WindowServer::shared().services().cursors.set(kind_); }
void Cursor::push() const { WindowServer::shared().services().cursors.push(kind_); }
void Cursor::pop() { WindowServer::shared().services().cursors.pop(); }
Cursor Cursor::current() { return Cursor(WindowServer::shared().services().cursors.current()); }

void CursorStack::set(CursorKind kind) {
  stack_.back() = kind;
  log_.push_back({CursorOperation::Kind::set, kind});
}

void CursorStack::push(CursorKind kind) {
  stack_.push_back(kind);
  log_.push_back({CursorOperation::Kind::push, kind});
}

void CursorStack::pop() {
  // With one entry left nothing is removed, but the pop is still logged.
  if (stack_.size() > 1) stack_.pop_back();
  log_.push_back({CursorOperation::Kind::pop, stack_.back()});
}

}  // namespace ondrel::platform
