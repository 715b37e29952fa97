/*
 * Builds the menu from one helper that ties a title, a key equivalent and an editing selector
 * together. Both running and validating an item ask the window server at that moment, so the menu
 * holds no state about what is being edited.
 */
#include "platform/desktop/EditMenu.h"

#include <string>

#include "platform/Localization.h"
#include "platform/desktop/WindowServer.h"

namespace ondrel::platform {

std::shared_ptr<Menu> makeEditMenu() {
  auto menu = std::make_shared<Menu>(localized("Edit"));
  auto add = [&](const char* title, std::string selector, std::string key,
                 ModifierFlags modifiers = Modifier::kCommand) {
    // The closures copy `selector` because the item outlives this call.
    auto item = menu->addItem(
        localized(title), [selector] { WindowServer::shared().performEditingCommand(selector); },
        std::move(key));
    item->keyEquivalentModifierMask = modifiers;
    item->validate = [selector] {
      return WindowServer::shared().canPerformEditingCommand(selector);
    };
  };
  add("Undo", "undo:", "z");
  add("Redo", "redo:", "z", Modifier::kCommand | Modifier::kShift);
  menu->addItem(MenuItem::separator());
  add("Cut", "cut:", "x");
  add("Copy", "copy:", "c");
  add("Paste", "paste:", "v");
  add("Select All", "selectAll:", "a");
  return menu;
}

}  // namespace ondrel::platform
