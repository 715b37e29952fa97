#pragma once
// The view layer's way to a real pop-up menu: a control's action builds a `platform::Menu` when
// the user opens it (so views that are evaluated often build no items) and opens it at the
// pointer, where the click that opened it left it. The window server tracks the menu from there
// (MenuWindow.h): hover, keys, submenus, a click outside. Main executor only.
#include <functional>
#include <memory>

#include "platform/desktop/Menu.h"

namespace ondrel::ui {

// False when the menu has no visible item. `onClose` runs once as the menu closes, before the
// chosen item's action.
bool popUpMenu(std::shared_ptr<platform::Menu> menu, std::function<void()> onClose = nullptr);

}  // namespace ondrel::ui
