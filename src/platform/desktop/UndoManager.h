#pragma once
// An undo manager: edits register how to undo themselves; undoing runs the newest, and what it
// registers while running becomes the redo. A new edit (outside undo and redo) clears the redo
// stack. Main executor only.
#include <functional>
#include <string>
#include <vector>

namespace ondrel::platform {

class UndoManager {
 public:
  void registerUndo(std::function<void()> action, std::string actionName = {});
  bool canUndo() const { return !undo_.empty(); }
  bool canRedo() const { return !redo_.empty(); }
  // The name of what Undo would undo ("" when unnamed or nothing).
  std::string undoActionName() const { return undo_.empty() ? "" : undo_.back().name; }
  void undo();
  void redo();
  void removeAllActions();
  bool isUndoing() const { return state_ == State::undoing; }
  bool isRedoing() const { return state_ == State::redoing; }

 private:
  struct Action {
    std::function<void()> run;
    std::string name;
  };
  enum class State { normal, undoing, redoing };
  std::vector<Action> undo_;
  std::vector<Action> redo_;
  State state_ = State::normal;
};

}  // namespace ondrel::platform
