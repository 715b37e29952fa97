// Menus on the page: the menu bar with the frontmost application's menus and the status items,
// the menus this screen opens from it, the window server's pop-up menus, and clicks in them.
#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "panels/BundleIconCache.h"
#include "platform/desktop/AXNode.h"
#include "platform/desktop/Accessibility.h"
#include "platform/desktop/Application.h"
#include "platform/desktop/Event.h"
#include "platform/desktop/Menu.h"
#include "platform/desktop/MenuWindow.h"
#include "platform/desktop/SimulatedApplication.h"
#include "platform/desktop/StatusItem.h"
#include "platform/desktop/Workspace.h"
#include "screen/ScreenSymbols.h"
#include "screen/internal/ScreenSceneInternal.h"

namespace ondrel::platform::screen {

namespace {

constexpr double kMenuBarHeight = 25;
constexpr double kMenuItemHeight = 22;
constexpr double kMenuSeparatorHeight = 11;
constexpr double kMenuWidth = 240;
// How far a menu that would reach past the screen's right edge stays from it: the window
// server's rule for its pop-up menus.
constexpr double kMenuScreenMargin = MenuWindow::kScreenMargin;
constexpr double kCharacterWidth = 7;  // menu bar and menu texts, as the page draws them

double textWidth(std::string_view text) {
  return static_cast<double>(utf16FromUTF8(text).size()) * kCharacterWidth;
}

struct MenuLine {
  std::string title;
  std::string shortcut;
  bool separator = false;
  bool enabled = true;
  bool checked = false;
  bool hasSubmenu = false;
};

std::string shortcutText(const std::string& key, std::uint64_t modifiers) {
  if (key.empty()) return {};
  std::string text;
  if (modifiers & Modifier::kControl) text += "⌃";
  if (modifiers & Modifier::kOption) text += "⌥";
  if (modifiers & Modifier::kShift) text += "⇧";
  if (modifiers & Modifier::kCommand) text += "⌘";
  std::string upper = key;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text + upper;
}

// One item (or separator) of a drawn menu.
ElementWriter& addMenuLine(ScreenScene::Capture& out, const std::string& id,
                           const std::string& menuID, const Rect& itemRect, const Rect& menuRect,
                           const MenuLine& line) {
  auto& item = out.add(id, menuID, line.separator ? "separator" : "menuitem", itemRect, menuRect);
  if (!line.separator) {
    item["role"] = "menuitem";
    item["label"] = line.title;
    item["t"] = line.title;
    if (!line.shortcut.empty()) item["sc"] = line.shortcut;
    if (!line.enabled) item["off"] = true;
    if (line.checked) item["on"] = true;
    if (line.hasSubmenu) item["sub"] = true;
  } else {
    item["role"] = "separator";
  }
  return item;
}

// The top of `lines[line]` in a menu drawn at `menuRect`.
double lineTop(const Rect& menuRect, const std::vector<MenuLine>& lines, std::size_t line) {
  double y = menuRect.minY() + 5;
  for (std::size_t i = 0; i < line && i < lines.size(); ++i)
    y += lines[i].separator ? kMenuSeparatorHeight : kMenuItemHeight;
  return y;
}

// The menu element and its items, the line `openLine` shown open (its submenu shows); returns the
// menu's page rectangle.
Rect addMenu(ScreenScene::Capture& out, const std::string& id, Point topLeft,
             const std::vector<MenuLine>& lines, const std::string& label, int openLine = -1) {
  double height = 10;
  for (const auto& line : lines) height += line.separator ? kMenuSeparatorHeight : kMenuItemHeight;
  const Rect root = Rect(0, 0, 0, 0);
  const Rect menuRect(std::min(topLeft.x, primaryFrame().width() - kMenuWidth - kMenuScreenMargin),
                      topLeft.y, kMenuWidth, height);
  auto& menu = out.add(id, "", "menu", menuRect, root);
  menu["role"] = "menu";
  menu["label"] = label;
  double y = 5;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto& line = lines[i];
    const double h = line.separator ? kMenuSeparatorHeight : kMenuItemHeight;
    const Rect itemRect(menuRect.minX(), menuRect.minY() + y, kMenuWidth, h);
    auto& item = addMenuLine(out, id + "/" + std::to_string(i), id, itemRect, menuRect, line);
    if (static_cast<int>(i) == openLine) item["open"] = true;
    y += h;
  }
  return menuRect;
}

std::vector<MenuLine> menuLines(const Menu& menu) {
  std::vector<MenuLine> lines;
  for (const auto& item : menu.items()) {
    if (item->isHidden) continue;
    MenuLine line;
    line.separator = item->isSeparatorItem();
    line.title = item->title;
    line.shortcut = shortcutText(item->keyEquivalent, item->keyEquivalentModifierMask);
    line.enabled = item->isValid();
    line.checked = item->state == ControlState::on;
    line.hasSubmenu = item->submenu != nullptr;
    lines.push_back(std::move(line));
  }
  return lines;
}

// The visible items of `menu`, in the order `menuLines` drew them.
std::vector<std::shared_ptr<MenuItem>> visibleItems(const Menu& menu) {
  std::vector<std::shared_ptr<MenuItem>> items;
  for (const auto& item : menu.items()) {
    if (!item->isHidden) items.push_back(item);
  }
  return items;
}

std::vector<MenuLine> axMenuLines(const std::shared_ptr<AXNode>& menu) {
  std::vector<MenuLine> lines;
  if (!menu) return lines;
  for (const auto& item : menu->children()) {
    MenuLine line;
    line.title = stringAttribute(item, AXAttribute::kTitle);
    line.separator = line.title.empty();
    auto enabled = attribute(item, AXAttribute::kEnabled);
    line.enabled = !enabled || !enabled->asBoolean() || *enabled->asBoolean();
    line.checked = !stringAttribute(item, AXAttribute::kMenuItemMarkChar).empty();
    auto modifiers = attribute(item, AXAttribute::kMenuItemCmdModifiers);
    // The Accessibility modifier number: 0 is Command alone; 1 Shift, 2 Option, 4 Control,
    // 8 no Command.
    const int mods =
        modifiers && modifiers->asNumber() ? static_cast<int>(*modifiers->asNumber()) : 0;
    std::uint64_t flags = (mods & 8) ? 0 : Modifier::kCommand;
    if (mods & 1) flags |= Modifier::kShift;
    if (mods & 2) flags |= Modifier::kOption;
    if (mods & 4) flags |= Modifier::kControl;
    line.shortcut = shortcutText(stringAttribute(item, AXAttribute::kMenuItemCmdChar), flags);
    line.hasSubmenu = !item->children().empty();
    lines.push_back(std::move(line));
  }
  return lines;
}

// The bar items of an application's menu bar, without the Apple menu.
std::vector<std::shared_ptr<AXNode>> appMenuBarItems(
    const std::shared_ptr<SimulatedApplication>& app) {
  std::vector<std::shared_ptr<AXNode>> items;
  auto root = app ? app->accessibilityApplication() : nullptr;
  if (!root) return items;
  for (const auto& child : root->children()) {
    if (stringAttribute(child, AXAttribute::kRole) != AXRole::kMenuBar) continue;
    auto all = child->children();
    for (std::size_t i = 1; i < all.size(); ++i) items.push_back(all[i]);
  }
  return items;
}

// The menu region of our own main menu's open menu (other applications' carry their pid, the
// status items' negative indexes).
constexpr int kOurMainMenu = std::numeric_limits<int>::min();

// Our menu bar's menus while we are frontmost: the main menu's submenus after the application
// menu (the Edit menu, Help).
std::vector<std::shared_ptr<MenuItem>> ourMenuBarItems() {
  std::vector<std::shared_ptr<MenuItem>> items;
  const auto& main = Application::shared().mainMenu();
  if (!main) return items;
  const auto& all = main->items();
  for (std::size_t i = 1; i < all.size(); ++i) {
    if (all[i]->submenu && !all[i]->isHidden) items.push_back(all[i]);
  }
  return items;
}

}  // namespace

// Drawn as the menu it shows; the page's pointer and keys reach it through the desktop's input
// path.
void addPopUpMenu(ScreenScene::Capture& out, const std::shared_ptr<MenuWindow>& menuWindow) {
  using HitRegion = ScreenScene::HitRegion;
  const Rect root(0, 0, 0, 0);
  const Rect frame = toPage(menuWindow->frame());
  const std::string id = "w" + std::to_string(menuWindow->windowNumber());
  auto& menu = out.add(id, "", "menu", frame, root);
  menu["role"] = "menu";
  menu["label"] = menuWindow->menu()->title;
  menu["pop"] = true;
  // The level above the window's own: the row that leads to it shows open.
  std::shared_ptr<Menu> nextLevel;
  if (auto tracking = MenuTracking::current()) {
    const auto& levels = tracking->windows();
    auto at = std::find(levels.begin(), levels.end(), menuWindow);
    if (at != levels.end() && at + 1 != levels.end()) nextLevel = (*(at + 1))->menu();
  }
  const auto lines = menuLines(*menuWindow->menu());
  const auto& rows = menuWindow->rows();
  for (std::size_t i = 0; i < rows.size() && i < lines.size(); ++i) {
    auto& item = addMenuLine(out, id + "/" + std::to_string(i), id,
                             toPage(menuWindow->rowFrameOnScreen(i)), frame, lines[i]);
    if (menuWindow->highlightedRow() == i) item["hl"] = true;
    if (nextLevel && rows[i].item->submenu == nextLevel) item["open"] = true;
  }
  HitRegion region{HitRegion::Kind::ourWindow, frame};
  region.window = menuWindow;
  out.regions.push_back(std::move(region));
}

// The menu bar: the frontmost application's name and menus, the status items on the right.
void ScreenScene::captureMenuBar(Capture& out, const Rect& screen,
                                 const std::optional<RunningApplication>& front, bool ourActive) {
  auto& workspace = Workspace::shared();
  const Rect root(0, 0, 0, 0);
  const Rect bar(0, 0, screen.width(), kMenuBarHeight);
  auto& menuBar = out.add("menubar", "", "menubar", bar, root);
  out.regions.push_back({HitRegion::Kind::menuBar, bar});  // behind its titles and items
  menuBar["role"] = "menubar";
  menuBar["label"] = "Menu bar";
  std::shared_ptr<SimulatedApplication> frontApp =
      !ourActive && front ? workspace.application(front->processIdentifier) : nullptr;
  std::string appName;
  if (frontApp) {
    appName = frontApp->localizedName().value_or(frontApp->bundleIdentifier());
  } else {
    appName = workspace.mainBundle().name;  // made anew each time it is asked for: asked once
    if (appName.empty()) appName = "Ondrel";
  }
  double x = 12;
  const auto barItems =
      ourActive ? std::vector<std::shared_ptr<AXNode>>{} : appMenuBarItems(frontApp);
  // Another application's first menu is its application menu, drawn in bold under its name; the
  // name is drawn alone only for ours (whose application menu the bar leaves out) and for an
  // application without menus.
  if (ourActive || barItems.empty()) {
    const Rect r(x, 0, textWidth(appName) + 16, kMenuBarHeight);
    auto& e = out.add("menubar/app", "menubar", "menutitle", r, bar);
    e["t"] = appName;
    e["fw"] = "700";
    x = r.maxX();
  }
  if (ourActive) {
    captureOurMenus(out, bar, x);
    captureStatusItems(out, bar);
    return;
  }
  if (openAppMenu_ >= static_cast<int>(barItems.size())) openAppMenu_ = -1;
  if (openAppMenu_ < 0) openAppSubmenu_ = -1;
  for (std::size_t i = 0; i < barItems.size(); ++i) {
    const std::string title = stringAttribute(barItems[i], AXAttribute::kTitle);
    const Rect r(x, 0, textWidth(title) + 16, kMenuBarHeight);
    auto& e = out.add("menubar/m" + std::to_string(i), "menubar", "menutitle", r, bar);
    out.regions.push_back({HitRegion::Kind::appMenuTitle, r, static_cast<int>(i)});
    e["t"] = title;
    e["role"] = "menuitem";
    e["label"] = title;
    if (i == 0) e["fw"] = "700";
    if (static_cast<int>(i) == openAppMenu_) {
      e["open"] = true;
      auto menus = barItems[i]->children();
      auto menu = menus.empty() ? nullptr : menus.front();
      const auto lines = axMenuLines(menu);
      if (openAppSubmenu_ >= static_cast<int>(lines.size()) ||
          (openAppSubmenu_ >= 0 && !lines[openAppSubmenu_].hasSubmenu))
        openAppSubmenu_ = -1;
      const Rect menuRect =
          addMenu(out, "appmenu", {r.minX(), kMenuBarHeight}, lines, title, openAppSubmenu_);
      const int pid = front ? front->processIdentifier : 0;
      out.regions.push_back({HitRegion::Kind::menu, menuRect, pid});
      if (openAppSubmenu_ >= 0) {
        // Beside the line it opens from, its first line level with that line, as a Mac draws it.
        const auto& parent = lines[openAppSubmenu_];
        const Rect subRect = addMenu(
            out, "appmenu/sub",
            {menuRect.maxX() - 4, lineTop(menuRect, lines, openAppSubmenu_) - 5},
            axMenuLines(menu->children()[openAppSubmenu_]->children().front()), parent.title);
        HitRegion region{HitRegion::Kind::menu, subRect, pid};
        region.rows = {openAppSubmenu_};
        out.regions.push_back(std::move(region));
      }
    }
    x = r.maxX();
  }
  captureStatusItems(out, bar);
}

// A status item's image as the menu bar draws it: the application's image of that name (a
// template takes the bar's text colour), else the system symbol of that name.
namespace {

void statusItemImage(ElementWriter& e, ScreenImages& images, const std::string& name,
                     bool isTemplate) {
  if (name.empty()) return;
  constexpr double kSide = 18;
  auto icon = isTemplate ? BundleIconCache::shared().templateImage(name, {kSide, kSide})
                         : BundleIconCache::shared().renderedImage(name, {kSide, kSide}, false);
  if (icon) {
    if (auto key = images.add(icon->pixels.rgba, icon->pixels.width, icon->pixels.height)) {
      e["src"] = "/image/" + *key + ".png";
      if (isTemplate) e["tpl"] = true;
      return;
    }
  }
  if (symbolDrawingFile(name)) e["sym"] = true;
}

}  // namespace

void ScreenScene::captureOurMenus(Capture& out, const Rect& bar, double x) {
  const auto items = ourMenuBarItems();
  if (openAppMenu_ >= static_cast<int>(items.size())) openAppMenu_ = -1;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const std::string& title = items[i]->submenu->title;
    const Rect r(x, 0, textWidth(title) + 16, kMenuBarHeight);
    auto& e = out.add("menubar/m" + std::to_string(i), "menubar", "menutitle", r, bar);
    out.regions.push_back({HitRegion::Kind::appMenuTitle, r, static_cast<int>(i)});
    e["t"] = title;
    e["role"] = "menuitem";
    e["label"] = title;
    if (static_cast<int>(i) == openAppMenu_) {
      e["open"] = true;
      const Rect menuRect =
          addMenu(out, "appmenu", {r.minX(), kMenuBarHeight}, menuLines(*items[i]->submenu), title);
      out.regions.push_back({HitRegion::Kind::menu, menuRect, kOurMainMenu});
    }
    x = r.maxX();
  }
}

void ScreenScene::captureStatusItems(Capture& out, const Rect& bar) {
  double right = bar.width() - 12;
  const auto items = StatusBar::system().items();
  for (std::size_t i = items.size(); i-- > 0;) {
    const auto& item = items[i];
    if (!item->isVisible) continue;
    const auto& button = item->button;
    double width = item->length > 0
                       ? item->length
                       : std::max(22.0, button.title.empty() ? 22.0 : textWidth(button.title) + 12);
    const Rect r(right - width, 0, width, kMenuBarHeight);
    right = r.minX() - 4;
    const std::string id = "menubar/status" + std::to_string(i);
    auto& e = out.add(id, "menubar", "statusitem", r, bar);
    out.regions.push_back({HitRegion::Kind::statusItem, r, static_cast<int>(i)});
    e["t"] = button.title;
    e["img"] = button.imageName;
    statusItemImage(e, *images_, button.imageName, button.imageIsTemplate);
    e["role"] = "button";
    const std::string label = !button.accessibilityLabel.empty() ? button.accessibilityLabel
                              : !button.toolTip.empty()          ? button.toolTip
                                                                 : button.title;
    e["label"] = label;
    if (!button.toolTip.empty()) e["tip"] = button.toolTip;
    if (auto openMenu = item->openMenu()) {
      e["open"] = true;
      const Rect menuRect = addMenu(out, "statusmenu" + std::to_string(i),
                                    {r.minX(), kMenuBarHeight}, menuLines(*openMenu), label);
      out.regions.push_back({HitRegion::Kind::menu, menuRect, -static_cast<int>(i) - 1});
      if (openSubmenu_) {
        const auto visible = visibleItems(*openMenu);
        double y = menuRect.minY() + 5;
        for (const auto& it : visible) {
          if (it->submenu == openSubmenu_) {
            const Rect subRect =
                addMenu(out, "statusmenu" + std::to_string(i) + "/sub", {menuRect.maxX() - 4, y},
                        menuLines(*openSubmenu_), it->title);
            out.regions.push_back({HitRegion::Kind::menu, subRect, -1000 - static_cast<int>(i)});
          }
          y += it->isSeparatorItem() ? kMenuSeparatorHeight : kMenuItemHeight;
        }
      }
    }
  }
}

bool ScreenScene::menuBarClick(Point point) {
  if (point.y >= kMenuBarHeight || point.y < 0) return false;
  for (const auto& region : regions_) {
    if (!contains(region.rect, point)) continue;
    if (region.kind == HitRegion::Kind::statusItem) {
      const auto index = static_cast<std::size_t>(region.pid);
      const auto items = StatusBar::system().items();
      openAppMenu_ = -1;
      openAppSubmenu_ = -1;
      openSubmenu_.reset();
      if (index < items.size()) {
        auto item = items[index];
        if (auto open = item->openMenu()) {
          open->close();
        } else {
          for (const auto& other : items) {
            if (auto open = other->openMenu()) open->close();
          }
          item->performClick();
        }
      }
      return true;
    }
    if (region.kind == HitRegion::Kind::appMenuTitle) {
      openAppMenu_ = openAppMenu_ == region.pid ? -1 : region.pid;
      openAppSubmenu_ = -1;
      return true;
    }
    if (region.kind == HitRegion::Kind::menuBar) break;
    return false;  // a window above the menu bar takes the press
  }
  openAppMenu_ = -1;
  openAppSubmenu_ = -1;
  return true;
}

bool ScreenScene::closeDeepestMenu() {
  if (openSubmenu_) {
    openSubmenu_.reset();
    return true;
  }
  if (openAppSubmenu_ >= 0) {
    openAppSubmenu_ = -1;
    return true;
  }
  if (openAppMenu_ >= 0) {
    openAppMenu_ = -1;
    return true;
  }
  bool closed = false;
  for (const auto& item : StatusBar::system().items()) {
    if (auto open = item->openMenu()) {
      open->close();
      closed = true;
    }
  }
  return closed;
}

bool ScreenScene::menuClick(Point point) {
  for (const auto& region : regions_) {
    if (region.kind != HitRegion::Kind::menu || !contains(region.rect, point)) continue;
    // Which line of the menu: the same walk the drawing made.
    auto lineAt = [&](const std::vector<MenuLine>& lines) -> int {
      double y = region.rect.minY() + 5;
      for (std::size_t i = 0; i < lines.size(); ++i) {
        const double h = lines[i].separator ? kMenuSeparatorHeight : kMenuItemHeight;
        if (point.y >= y && point.y < y + h)
          return lines[i].separator || !lines[i].enabled ? -1 : static_cast<int>(i);
        y += h;
      }
      return -1;
    };
    if (region.pid == kOurMainMenu) {
      // Our own menu: its item acts (the Edit menu's commands reach the key window's field).
      const auto items = ourMenuBarItems();
      if (openAppMenu_ < 0 || openAppMenu_ >= static_cast<int>(items.size())) return true;
      const auto& menu = *items[openAppMenu_]->submenu;
      const int line = lineAt(menuLines(menu));
      if (line < 0) return true;
      auto item = visibleItems(menu)[line];
      if (item->submenu) return true;
      openAppMenu_ = -1;
      item->performAction();
      return true;
    }
    if (region.pid > 0) {
      // The frontmost application's menu: pressed through its Accessibility item, as System
      // Events would.
      auto app = Workspace::shared().application(region.pid);
      const auto items = appMenuBarItems(app);
      if (openAppMenu_ < 0 || openAppMenu_ >= static_cast<int>(items.size())) return true;
      auto menus = items[openAppMenu_]->children();
      if (menus.empty()) return true;
      auto menu = menus.front();
      if (!region.rows.empty()) {
        // The open submenu: the one its line leads to, while that line still has one.
        const auto parent = static_cast<std::size_t>(region.rows.front());
        const auto parentItems = menu->children();
        if (parent >= parentItems.size() || parentItems[parent]->children().empty()) return true;
        menu = parentItems[parent]->children().front();
      }
      const auto lines = axMenuLines(menu);
      const int line = lineAt(lines);
      if (line < 0) return true;
      if (lines[line].hasSubmenu) {
        if (region.rows.empty()) openAppSubmenu_ = openAppSubmenu_ == line ? -1 : line;
        return true;
      }
      auto item = menu->children()[line];
      openAppMenu_ = -1;
      openAppSubmenu_ = -1;
      item->perform(AXAction::kPress);
      return true;
    }
    const auto statusItems = StatusBar::system().items();
    const bool submenu = region.pid <= -1000;
    const std::size_t index =
        static_cast<std::size_t>(submenu ? -(region.pid + 1000) : -(region.pid + 1));
    auto statusMenu = index < statusItems.size() ? statusItems[index]->openMenu() : nullptr;
    if (!statusMenu) return true;
    auto menu = submenu ? openSubmenu_ : statusMenu;
    if (!menu) return true;
    const auto visible = visibleItems(*menu);
    const int line = lineAt(menuLines(*menu));
    if (line < 0) return true;
    auto item = visible[line];
    if (item->submenu) {
      openSubmenu_ = openSubmenu_ == item->submenu ? nullptr : item->submenu;
      return true;
    }
    statusMenu->close();
    openSubmenu_.reset();
    item->performAction();
    return true;
  }
  return false;
}

}  // namespace ondrel::platform::screen
