#pragma once
// The menu-bar status item of the simulated desktop: a button (title, image by symbol name or
// template image, tool tip) and an optional menu that a click opens. `StatusBar::system()` hands
// out items; removing an item hides it. Main executor only.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/desktop/Menu.h"

namespace ondrel::platform {

constexpr double kVariableStatusItemLength = -1;
constexpr double kSquareStatusItemLength = -2;

struct StatusBarButton {
  std::string title;
  std::string imageName;  // symbol or resource name
  bool imageIsTemplate = true;
  std::string toolTip;
  std::string accessibilityLabel;
  std::function<void()> action;
};

class StatusItem {
 public:
  explicit StatusItem(double length) : length(length) {}
  double length;
  StatusBarButton button;
  std::shared_ptr<Menu> menu;
  bool isVisible = true;
  std::string autosaveName;

  // A click on the button: opens the menu when there is one, else runs the button's action.
  void performClick();
  // The menu a click opened (also one set only for that click, as the status item controller
  // does), while it is still open.
  std::shared_ptr<Menu> openMenu() const;

 private:
  std::weak_ptr<Menu> opened_;
};

class StatusBar {
 public:
  static StatusBar& system();
  std::shared_ptr<StatusItem> statusItem(double length = kVariableStatusItemLength);
  void removeStatusItem(const std::shared_ptr<StatusItem>& item);
  std::vector<std::shared_ptr<StatusItem>> items() const;
  // Tests start from an empty menu bar.
  void reset() { items_.clear(); }

 private:
  std::vector<std::weak_ptr<StatusItem>> items_;
};

}  // namespace ondrel::platform
