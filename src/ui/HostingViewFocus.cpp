// Keyboard input and focus: key presses offered to the focused view and its ancestors, then Tab
// moving focus, Command-C copying selected text, Space pressing a focused button, Escape and
// Return, keyboard shortcuts, and the focused text field's editing (HostingViewFields.cpp).
#include <algorithm>
#include <iterator>

#include "platform/desktop/Pasteboard.h"
#include "ui/HostingView.h"
#include "ui/internal/HostingViewInternal.h"

namespace ondrel::ui {
namespace {

using internal::findIdentity;

bool isTextInput(const NodeData& d) {
  return d.kind == NodeKind::textField || d.kind == NodeKind::secureField;
}

bool isFocusTarget(const NodeData& d) {
  return !d.resolvedDisabled && !d.isHidden &&
         (isTextInput(d) || d.keyExtras().isFocusable.value_or(false));
}

}  // namespace

void HostingView::focus(NodeData* field) {
  NodeData* root = tree();
  if (!root) return;
  std::string next = field ? field->identity() : std::string();
  if (next == focusedIdentity_) {
    if (field && field->keyExtras().focusBinding && !field->keyExtras().focusBinding.get())
      field->keyExtras().focusBinding.set(true);
    return;
  }
  NodeData* previous = findIdentity(*root, focusedIdentity_);
  focusedIdentity_ = next;
  // Fields that left the tree take their editing state (and undo stack) with them.
  for (auto it = fields_.begin(); it != fields_.end();)
    it = findIdentity(*root, it->first) ? std::next(it) : fields_.erase(it);
  if (previous && previous->keyExtras().focusBinding) previous->keyExtras().focusBinding.set(false);
  if (field && field->keyExtras().focusBinding) field->keyExtras().focusBinding.set(true);
  if (window_ && field) {
    window_->makeFirstResponder(std::static_pointer_cast<platform::Responder>(shared_from_this()));
  }
}

NodeData* HostingView::focusedNode() {
  NodeData* root = tree();
  if (!root || focusedIdentity_.empty()) return nullptr;
  NodeData* found = findIdentity(*root, focusedIdentity_);
  // A field whose binding was cleared is no longer focused.
  if (found && found->keyExtras().focusBinding && !found->keyExtras().focusBinding.get())
    return nullptr;
  return found;
}

bool HostingView::handleKey(const platform::Event& event) {
  NodeData* root = tree();
  if (!root || event.type != platform::EventType::keyDown) return false;
  KeyPress press{event.keyCode, event.characters.value_or(""),
                 event.modifierFlags & platform::Modifier::kDeviceIndependentMask, event.isARepeat};
  NodeData* focused = focusedNode();
  for (NodeData* d = focused; d; d = d->parent) {
    if (d->keyExtras().keyPressHandler &&
        d->keyExtras().keyPressHandler(press) == KeyPressResult::handled)
      return true;
  }
  if (!focused) {
    bool handled = false;
    forEachNode(*root, [&](NodeData& d) {
      if (!handled && d.keyExtras().keyPressHandler &&
          (d.keyExtras().isFocusable.value_or(false)) &&
          d.keyExtras().keyPressHandler(press) == KeyPressResult::handled) {
        handled = true;
      }
    });
    if (handled) return true;
  }
  auto modifiers = event.modifierFlags & platform::Modifier::kShortcutMask;
  if (event.keyCode == platform::KeyCode::kTab && (modifiers & ~platform::Modifier::kShift) == 0) {
    if (moveFocus(modifiers & platform::Modifier::kShift)) return true;
  }
  // The focused field's own editing commands come before a selected label's copy.
  const bool fieldHasKeys = focused && isTextInput(*focused) && !focused->resolvedDisabled;
  if (event.keyCode == platform::KeyCode::kC && modifiers == platform::Modifier::kCommand &&
      !selectedTextIdentity_.empty() && !fieldHasKeys) {
    std::string text = selectedText();
    if (!text.empty()) {
      auto& pasteboard = platform::Pasteboard::general();
      pasteboard.clearContents();
      pasteboard.setString(text, platform::Pasteboard::kString);
      return true;
    }
  }
  // Space presses a focused button, as keyboard navigation does.
  if (focused && focused->kind == NodeKind::button && event.keyCode == platform::KeyCode::kSpace &&
      modifiers == 0) {
    return performTap(*focused);
  }
  bool isEscape = event.keyCode == platform::KeyCode::kEscape;
  if (isEscape) {
    for (NodeData* d = focused; d; d = d->parent) {
      if (d->keyExtras().exitCommand) {
        d->keyExtras().exitCommand();
        return true;
      }
    }
  }
  NodeData* shortcutTarget = nullptr;
  forEachNode(*root, [&](NodeData& d) {
    if (!shortcutTarget && d.keyExtras().shortcut && !d.resolvedDisabled &&
        d.keyExtras().shortcut->matches(event))
      shortcutTarget = &d;
  });
  bool isReturn = event.keyCode == platform::KeyCode::kReturn ||
                  event.keyCode == platform::KeyCode::kKeypadEnter;
  if (focused && isTextInput(*focused) && isReturn) {
    for (NodeData* d = focused; d; d = d->parent) {
      if (d->keyExtras().submitAction) {
        d->keyExtras().submitAction();
        return true;
      }
    }
  }
  if (shortcutTarget) return performTap(*shortcutTarget);
  // Home and End move the caret of the field that has the keys, as in every field; only without
  // one do they scroll the window's list (a picker's models stand beside its search field).
  const bool caretKey =
      event.keyCode == platform::KeyCode::kHome || event.keyCode == platform::KeyCode::kEnd;
  if (!(fieldHasKeys && caretKey) && scrollForPageKey(event)) return true;
  if (isEscape) {
    NodeData* exit = nullptr;
    forEachNode(*root, [&](NodeData& d) {
      if (!exit && d.keyExtras().exitCommand) exit = &d;
    });
    if (exit) {
      exit->keyExtras().exitCommand();
      return true;
    }
  }
  if (focused && isTextInput(*focused) && !focused->resolvedDisabled && editField(*focused, event))
    return true;
  return false;
}

bool HostingView::keyDown(const platform::Event& event) { return handleKey(event); }

bool HostingView::moveFocus(bool backwards) {
  NodeData* root = tree();
  if (!root) return false;
  std::vector<NodeData*> targets;
  forEachNode(*root, [&](NodeData& d) {
    if (isFocusTarget(d)) targets.push_back(&d);
  });
  if (targets.empty()) return false;
  NodeData* current = focusedNode();
  auto it = std::find(targets.begin(), targets.end(), current);
  std::size_t index;
  if (it == targets.end()) {
    index = backwards ? targets.size() - 1 : 0;
  } else {
    auto at = static_cast<std::size_t>(it - targets.begin());
    index = backwards ? (at + targets.size() - 1) % targets.size() : (at + 1) % targets.size();
  }
  focus(targets[index]);
  return true;
}

std::string HostingView::selectedText() {
  NodeData* root = tree();
  if (!root) return {};
  NodeData* text = findIdentity(*root, selectedTextIdentity_);
  return text && text->resolvedSelectable ? text->text() : std::string();
}

}  // namespace ondrel::ui
