#pragma once
// The pointer's cursor. Views set, push and pop cursors (a pointing hand over a link, resize arrows
// over an edge); nothing is drawn, but the window server keeps the stack and a log of every
// operation, which is what tests read. Main executor only.
#include <vector>

namespace ondrel::platform {

enum class CursorKind {
  arrow,
  pointingHand,
  iBeam,
  resizeLeftRight,
  resizeUpDown,
  openHand,
  closedHand
};
const char* cursorKindName(CursorKind kind);

class Cursor {
 public:
  explicit Cursor(CursorKind kind = CursorKind::arrow) : kind_(kind) {}
  static Cursor arrow() { return Cursor(CursorKind::arrow); }
  static Cursor pointingHand() { return Cursor(CursorKind::pointingHand); }
  static Cursor iBeam() { return Cursor(CursorKind::iBeam); }
  static Cursor resizeLeftRight() { return Cursor(CursorKind::resizeLeftRight); }
  static Cursor resizeUpDown() { return Cursor(CursorKind::resizeUpDown); }

  CursorKind kind() const { return kind_; }
  // Makes this the current cursor (in place of the top of the stack).
  void set() const;
  // Makes this the current cursor until the matching `pop`.
  void push() const;
  // Returns to the cursor below the top; the arrow at the bottom stays.
  static void pop();
  static Cursor current();
  bool operator==(const Cursor&) const = default;

 private:
  CursorKind kind_;
};

struct CursorOperation {
  enum class Kind { set, push, pop };
  Kind kind;
  CursorKind cursor;  // the cursor set or pushed; for a pop, the one current afterwards
  bool operator==(const CursorOperation&) const = default;
};

class CursorStack {
 public:
  void set(CursorKind kind);
  void push(CursorKind kind);
  void pop();
  CursorKind current() const { return stack_.back(); }
  std::size_t depth() const { return stack_.size(); }
  const std::vector<CursorOperation>& log() const { return log_; }

 private:
  std::vector<CursorKind> stack_{CursorKind::arrow};
  std::vector<CursorOperation> log_;
};

}  // namespace ondrel::platform
