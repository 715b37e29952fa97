/*
 * Opens a status item's menu or runs its action on a click, and tracks the items handed out by the
 * menu bar.
 */
#include "platform/desktop/StatusItem.h"

#include <algorithm>

namespace ondrel::platform {

void StatusItem::performClick() {
  if (!isVisible) return;
  if (menu) {
    menu->open();
    // Remembered apart from `menu`, so `openMenu` still finds it after `menu` is replaced or
    // cleared.
    opened_ = menu;
    return;
  }
  if (button.action) button.action();
}

std::shared_ptr<Menu> StatusItem::openMenu() const {
  auto menu = opened_.lock();
  return menu && menu->isOpen() ? menu : nullptr;
}

StatusBar& StatusBar::system() {
  static StatusBar bar;
  return bar;
}

std::shared_ptr<StatusItem> StatusBar::statusItem(double length) {
  auto item = std::make_shared<StatusItem>(length);
  // The bar keeps only a weak reference: the caller must hold the item, or it drops out of
  // `items`.
  items_.push_back(item);
  return item;
}

void StatusBar::removeStatusItem(const std::shared_ptr<StatusItem>& item) {
  if (item) item->isVisible = false;
  // Also sweeps out expired entries, even when `item` is null.
  std::erase_if(items_, [&](const std::weak_ptr<StatusItem>& w) {
    auto locked = w.lock();
    return !locked || locked == item;
  });
}

std::vector<std::shared_ptr<StatusItem>> StatusBar::items() const {
  std::vector<std::shared_ptr<StatusItem>> result;
  for (const auto& weak : items_) {
    if (auto item = weak.lock()) result.push_back(std::move(item));
  }
  return result;
}

}  // namespace ondrel::platform
