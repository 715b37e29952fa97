/*
 * Keeps two stacks of actions and uses the current state to decide which one a registration joins.
 * `undo` and `redo` set that state around the action they run, so the opposite edit registered
 * meanwhile lands on the other stack.
 */
#include "platform/desktop/UndoManager.h"

#include <utility>

namespace ondrel::platform {

void UndoManager::registerUndo(std::function<void()> action, std::string actionName) {
  if (!action) return;
  if (state_ == State::undoing) {
    redo_.push_back({std::move(action), std::move(actionName)});
    return;
  }
  // While redoing, the remaining redo actions must survive, so only a fresh edit clears them.
  if (state_ == State::normal) redo_.clear();
  undo_.push_back({std::move(action), std::move(actionName)});
}

void UndoManager::undo() {
  if (undo_.empty() || state_ != State::normal) return;
  // Taken off the stack before it runs, so the action can register or clear actions without
  // touching itself.
  Action action = std::move(undo_.back());
  undo_.pop_back();
  state_ = State::undoing;
  action.run();
  state_ = State::normal;
}

void UndoManager::redo() {
  if (redo_.empty() || state_ != State::normal) return;
  Action action = std::move(redo_.back());
  redo_.pop_back();
  state_ = State::redoing;
  action.run();
  state_ = State::normal;
}

void UndoManager::removeAllActions() {
  undo_.clear();
  redo_.clear();
}

}  // namespace ondrel::platform
