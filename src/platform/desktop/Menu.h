#pragma once
// Menus of the simulated desktop (status item menu, context menus): items with titles, key
// equivalents and modifier masks (macOS modifier-flag bits), separators, images by symbol name,
// states, submenus. `performKeyEquivalent` runs the item a key event matches. Main executor only.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop/Event.h"

namespace ondrel::platform {

enum class ControlState { off = 0, on = 1, mixed = -1 };

class Menu;

class MenuItem {
 public:
  MenuItem(std::string title, std::function<void()> action = nullptr,
           std::string keyEquivalent = {});
  static std::shared_ptr<MenuItem> separator();

  bool isSeparatorItem() const { return separator_; }
  std::string title;
  std::function<void()> action;
  // Lower-case letters mean no Shift; an upper-case letter implies Shift, as on macOS.
  std::string keyEquivalent;
  ModifierFlags keyEquivalentModifierMask = Modifier::kCommand;
  std::string imageSymbolName;
  ControlState state = ControlState::off;
  bool isEnabled = true;
  // Asked whenever the item could act or is drawn (the responder can do it now); null: always.
  std::function<bool()> validate;
  // Enabled and, when it has a validation, valid now.
  bool isValid() const { return isEnabled && (!validate || validate()); }
  bool isHidden = false;
  int tag = 0;
  std::string toolTip;
  std::string representedObject;
  std::shared_ptr<Menu> submenu;

  // Runs the action when the item is enabled; true when something ran.
  bool performAction() const;
  bool matches(const Event& keyEvent) const;

 private:
  bool separator_ = false;
};

class Menu {
 public:
  explicit Menu(std::string title = {}) : title(std::move(title)) {}
  std::string title;

  void addItem(std::shared_ptr<MenuItem> item) { items_.push_back(std::move(item)); }
  std::shared_ptr<MenuItem> addItem(std::string title, std::function<void()> action,
                                    std::string keyEquivalent = {});
  void insertItem(std::shared_ptr<MenuItem> item, std::size_t index);
  void removeAllItems() { items_.clear(); }
  const std::vector<std::shared_ptr<MenuItem>>& items() const { return items_; }
  std::shared_ptr<MenuItem> itemWithTitle(const std::string& title) const;
  std::shared_ptr<MenuItem> itemWithTag(int tag) const;
  // Runs the first enabled, visible item (submenus included) whose key equivalent matches.
  bool performKeyEquivalent(const Event& keyEvent) const;

  // Called before the menu opens, so owners can refresh items.
  std::function<void(Menu&)> menuNeedsUpdate;
  void open();
  bool isOpen() const { return open_; }
  void close() { open_ = false; }

 private:
  std::vector<std::shared_ptr<MenuItem>> items_;
  bool open_ = false;
};

}  // namespace ondrel::platform
