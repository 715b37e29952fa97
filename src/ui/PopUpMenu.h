#pragma once
// The view layer's way to a real pop-up menu: a control's action builds a `platform::Menu` when
// the user opens it (so views that are evaluated often build no items) and opens it at the
// pointer, where the click that opened it left it. The window server tracks the menu from there
// (MenuWindow.h): hover, keys, submenus, a click outside. Main executor only.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/desktop/Geometry.h"
#include "platform/desktop/Menu.h"
#include "ui/Node.h"

namespace ondrel::ui {

struct NodeData;

// False when the menu has no visible item. `onClose` runs once as the menu closes, before the
// chosen item's action.
bool popUpMenu(std::shared_ptr<platform::Menu> menu, std::function<void()> onClose = nullptr);

// The menu a `Menu(label, items)` node shows, built from its items as they are declared now:
// buttons become items with their titles (and the symbol of their label), dividers separators,
// nested `Menu`s submenus, sections their items between separators, plain texts disabled items.
// Disabled and hidden items stay so, keyboard shortcuts become key equivalents; groups and layout
// wrappers count as what they hold.
std::shared_ptr<platform::Menu> menuFromNodes(std::string title, const std::vector<Node>& items);

// What a `Menu` node's click does: opens its items as a pop-up menu under the node, whose frame
// on the screen is `frameOnScreen`. False when there is nothing to show.
bool popUpPullDownMenu(const NodeData& menuNode, platform::Rect frameOnScreen);

// What a `Picker` node's click does: opens its options as a pop-up menu under the node (the chosen
// one checked); choosing one sets the picker's selection. False when it has no option.
bool popUpPickerMenu(const NodeData& pickerNode, platform::Rect frameOnScreen);

}  // namespace ondrel::ui
