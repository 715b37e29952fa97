/*
 * Turns view nodes into platform menus and opens them at the pointer or below a control. A
 * pull-down's items go through menuFromNodes, whose builder walks the nodes in order, passes
 * disabled and hidden down to children and comes back to menuFromNodes for each nested menu. A
 * picker needs no such walk: its menu is made straight from its options, with actions that write
 * the selection. The menu is handed over to the tracking code, so what its actions use must be
 * held by value.
 */
#include "ui/PopUpMenu.h"

#include "platform/desktop/MenuWindow.h"
#include "platform/desktop/WindowServer.h"
#include "ui/NodeData.h"

namespace ondrel::ui {

bool popUpMenu(std::shared_ptr<platform::Menu> menu, std::function<void()> onClose) {
  return platform::MenuTracking::popUp(
      std::move(menu), platform::WindowServer::shared().mouseLocation(), std::move(onClose));
}

namespace {

// These kinds add no item of their own; their children are added in their place, so a padded
// button is still one item.
bool isWrapper(NodeKind kind) {
  return kind == NodeKind::padding || kind == NodeKind::frame || kind == NodeKind::fixedSize ||
         kind == NodeKind::group;
}

// What a user reads on the item: the control's own title, else the texts of its label, else its
// accessibility label (an image-only label).
std::string titleOf(const NodeData& d) {
  if (!d.title.empty()) return d.title;
  std::string joined;
  // The walk takes mutable nodes, hence the cast, but the callback only reads. Texts are joined by
  // one space: "Copy" and "All" give "Copy All".
  forEachNode(const_cast<NodeData&>(d), [&](NodeData& n) {
    if (n.kind != NodeKind::text) return;
    std::string text = n.text();
    if (text.empty()) return;
    if (!joined.empty()) joined += ' ';
    joined += text;
  });
  if (!joined.empty()) return joined;
  return d.axLabel.value_or(std::string());
}

// The first system symbol met in the walk wins and other images are passed over; without one the
// result is empty.
std::string symbolOf(const NodeData& d) {
  std::string symbol;
  forEachNode(const_cast<NodeData&>(d), [&](NodeData& n) {
    if (symbol.empty() && n.kind == NodeKind::image && n.imageExtras().isSystemSymbol)
      symbol = n.imageExtras().imageName;
  });
  return symbol;
}

struct Builder {
  platform::Menu& menu;

  void separator() {
    // No separator opens a menu or follows another one.
    const auto& items = menu.items();
    if (items.empty() || items.back()->isSeparatorItem()) return;
    menu.addItem(platform::MenuItem::separator());
  }

  // Appends what the node stands for. Both flags come from the ancestors and can only be switched
  // on along the way, so a child cannot undo what its parent set.
  void add(const Node& node, bool disabled, bool hidden) {
    if (node.isEmpty()) return;
    const NodeData& d = node.data();
    disabled = disabled || d.isDisabled.value_or(false);
    hidden = hidden || d.isHidden;
    if (isWrapper(d.kind)) {
      for (const auto& child : d.children) add(child, disabled, hidden);
      return;
    }
    std::shared_ptr<platform::MenuItem> item;
    switch (d.kind) {
      case NodeKind::divider:
        if (!hidden) separator();
        return;
      // A hidden section is left out whole, while a hidden button stays as a hidden item. The
      // separators on both sides collapse with any next to them, so adjoining sections share one.
      case NodeKind::section: {
        if (hidden) return;
        separator();
        if (!d.title.empty()) menu.addItem(d.title, nullptr)->isEnabled = false;
        for (const auto& child : d.children) add(child, disabled, hidden);
        separator();
        return;
      }
      case NodeKind::button:
        item = menu.addItem(titleOf(d), d.action.value_or(std::function<void()>()));
        break;
      case NodeKind::menu: {
        // The first child is the label and the entries are kept apart from it. The submenu starts
        // with both flags off; being disabled or hidden is marked on this item alone.
        auto title = d.children.empty() ? std::string() : titleOf(d.children.front().data());
        if (title.empty()) title = d.axLabel.value_or(std::string());
        item = menu.addItem(title, nullptr);
        item->submenu = menuFromNodes(title, d.menuExtras().contextMenuItems);
        break;
      }
      case NodeKind::text:
        item = menu.addItem(d.text(), nullptr);
        item->isEnabled = false;
        break;
      default:
        return;  // nothing a menu can show
    }
    item->imageSymbolName = symbolOf(d);
    // Only ever switches off, so a text item that was disabled above stays disabled.
    if (disabled) item->isEnabled = false;
    item->isHidden = hidden;
    item->toolTip = d.accessibilityExtras().helpText;
    // A shortcut shows beside its item and chooses it while the menu is open.
    if (const auto& shortcut = d.keyExtras().shortcut;
        shortcut && !shortcut->key.character.empty()) {
      item->keyEquivalent = shortcut->key.character;
      item->keyEquivalentModifierMask = shortcut->modifiers;
    }
    if (d.explicitID) item->representedObject = *d.explicitID;
  }
};

}  // namespace

std::shared_ptr<platform::Menu> menuFromNodes(std::string title, const std::vector<Node>& items) {
  auto menu = std::make_shared<platform::Menu>(std::move(title));
  Builder builder{*menu};
  for (const auto& item : items) builder.add(item, false, false);
  // A separator is added before it is known whether anything follows, so one can be left at the
  // end, though not two. The items are copied out first so that they survive the clearing.
  if (!menu->items().empty() && menu->items().back()->isSeparatorItem()) {
    auto kept = menu->items();
    kept.pop_back();
    menu->removeAllItems();
    for (auto& item : kept) menu->addItem(std::move(item));
  }
  return menu;
}

bool popUpPullDownMenu(const NodeData& menuNode, platform::Rect frameOnScreen) {
  // The fallback is worked out even when there is an accessibility label, so the check for no
  // children must come before front().
  std::string title = menuNode.axLabel.value_or(
      menuNode.children.empty() ? std::string() : titleOf(menuNode.children.front().data()));
  return platform::MenuTracking::popUpBelow(
      menuFromNodes(std::move(title), menuNode.menuExtras().contextMenuItems), frameOnScreen);
}

bool popUpPickerMenu(const NodeData& pickerNode, platform::Rect frameOnScreen) {
  const auto& extras = pickerNode.controlExtras();
  if (extras.options.empty() || !extras.selection) return false;
  auto menu = std::make_shared<platform::Menu>(pickerNode.title);
  const std::string selected = extras.selection.get();
  for (const auto& option : extras.options) {
    // The action runs when the user chooses, so it holds its own copies of the selection and the
    // tag, not references into the node.
    auto item = menu->addItem(
        option.label, [selection = extras.selection, tag = option.tag] { selection.set(tag); });
    if (option.tag == selected) item->state = platform::ControlState::on;
  }
  return platform::MenuTracking::popUpBelow(std::move(menu), frameOnScreen);
}

}  // namespace ondrel::ui
