/*
 * Builds menu items, finds them by title or tag, and runs their actions either directly or through
 * a matching key event. A key event descends through the item tree, and the item that matches runs
 * through performAction, which checks validity again.
 */
#include "platform/desktop/Menu.h"

#include <cctype>

namespace ondrel::platform {

MenuItem::MenuItem(std::string title, std::function<void()> action, std::string keyEquivalent)
    : title(std::move(title)), action(std::move(action)), keyEquivalent(std::move(keyEquivalent)) {}

std::shared_ptr<MenuItem> MenuItem::separator() {
  auto item = std::make_shared<MenuItem>("");
  item->separator_ = true;
  item->isEnabled = false;
  return item;
}

bool MenuItem::performAction() const {
  if (!isValid() || separator_ || !action) return false;
  action();
  return true;
}

// An upper-case letter is turned into Shift plus its lower-case form. For example, "N" with the
// Command mask requires Command and Shift together and is compared as "n". The typed text is
// lower-cased too, so a capital produced by Shift still matches.
bool MenuItem::matches(const Event& event) const {
  if (separator_ || keyEquivalent.empty() || event.type != EventType::keyDown) return false;
  ModifierFlags required = keyEquivalentModifierMask & Modifier::kShortcutMask;
  std::string expected = keyEquivalent;
  if (expected.size() == 1 && std::isupper(static_cast<unsigned char>(expected[0]))) {
    required |= Modifier::kShift;
    expected[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(expected[0])));
  }
  // Modifiers must match exactly within the shortcut mask; bits outside it are ignored.
  if ((event.modifierFlags & Modifier::kShortcutMask) != required) return false;
  std::string typed = event.charactersIgnoringModifiers.value_or("");
  for (auto& c : typed) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return typed == expected;
}

std::shared_ptr<MenuItem> Menu::addItem(std::string title, std::function<void()> action,
                                        std::string keyEquivalent) {
  auto item =
      std::make_shared<MenuItem>(std::move(title), std::move(action), std::move(keyEquivalent));
  items_.push_back(item);
  return item;
}

void Menu::insertItem(std::shared_ptr<MenuItem> item, std::size_t index) {
  // An index past the end appends.
  if (index > items_.size()) index = items_.size();
  items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(index), std::move(item));
}

std::shared_ptr<MenuItem> Menu::itemWithTitle(const std::string& wanted) const {
  for (const auto& item : items_) {
    if (item->title == wanted) return item;
  }
  return nullptr;
}

std::shared_ptr<MenuItem> Menu::itemWithTag(int tag) const {
  for (const auto& item : items_) {
    if (item->tag == tag) return item;
  }
  return nullptr;
}

bool Menu::performKeyEquivalent(const Event& event) const {
  for (const auto& item : items_) {
    if (item->isHidden) continue;
    // Submenus are searched before the item itself, even when the parent item is disabled. A
    // hidden item hides its whole submenu from the search.
    if (item->submenu && item->submenu->performKeyEquivalent(event)) return true;
    if (item->isValid() && item->matches(event)) return item->performAction();
  }
  return false;
}

void Menu::open() {
  if (menuNeedsUpdate) menuNeedsUpdate(*this);
  open_ = true;
}

}  // namespace ondrel::platform
