/*
 * Shows a menu as a borderless window with one row per visible item, and tracks mouse and keys
 * while a chain of such windows is open. The tracking keeps those windows in a stack with the root
 * menu at the front and the deepest submenu at the back. Popping up a menu opens the root level
 * and registers the tracking with the window server; events then move highlights, push or pop
 * levels, or choose an item. Choosing closes the whole chain before the action runs.
 */
#include "platform/desktop/MenuWindow.h"

#include <algorithm>
#include <stdexcept>

#include "platform/desktop/WindowServer.h"

namespace ondrel::platform {

namespace {

constexpr double kTitleAdvance = 7;  // the desktop's fixed text advance
constexpr double kSideInsets = 40;   // state column on the left, margin on the right
constexpr double kKeyColumn = 40;    // room for a key equivalent
constexpr double kSubmenuArrow = 20;

// The screen containing the point wins. A point on no screen falls back to the first one, and a
// fixed rectangle serves when there are no screens.
Rect visibleFrameAt(Point point) {
  const auto& screens = WindowServer::shared().screens();
  for (const auto& screen : screens) {
    if (screen.frame.contains(point)) return screen.visibleFrame;
  }
  return screens.empty() ? Rect{0, 0, 1440, 875} : screens.front().visibleFrame;
}

}  // namespace

Size MenuWindow::sizeFor(const Menu& menu) {
  double width = kMinWidth, height = 2 * kVerticalPadding;
  for (const auto& item : menu.items()) {
    if (item->isHidden) continue;
    if (item->isSeparatorItem()) {
      height += kSeparatorHeight;
      continue;
    }
    height += kItemHeight;
    // A four-letter title with a key equivalent needs 40 + 4 * 7 + 40 = 108; the widest row or
    // kMinWidth, whichever is larger, sets the menu's width.
    double row = kSideInsets + static_cast<double>(item->title.size()) * kTitleAdvance;
    if (!item->keyEquivalent.empty()) row += kKeyColumn;
    if (item->submenu) row += kSubmenuArrow;
    width = std::max(width, row);
  }
  return {width, height};
}

// Screen y grows upward and a frame starts at its bottom edge, so the menu's height is subtracted
// from the requested top. The rows are a snapshot: they share ownership of the items, and items
// added to or removed from the menu afterwards do not change this window.
MenuWindow::MenuWindow(std::shared_ptr<Menu> menu, Point topLeft)
    : Panel(Rect{{topLeft.x, topLeft.y - sizeFor(*menu).height}, sizeFor(*menu)},
            StyleMask::kBorderless),
      menu_(std::move(menu)) {
  setLevel(WindowLevel::kPopUpMenu);
  setHasShadow(true);
  setBackgroundColor("menuBackground");
  setTitle(menu_->title);
  double width = frame().width(), y = kVerticalPadding;
  for (const auto& item : menu_->items()) {
    if (item->isHidden) continue;
    double height = item->isSeparatorItem() ? kSeparatorHeight : kItemHeight;
    rows_.push_back({item, Rect{0, y, width, height}});
    y += height;
  }
}

std::shared_ptr<MenuItem> MenuWindow::highlightedItem() const {
  return highlighted_ ? rows_[*highlighted_].item : nullptr;
}

bool MenuWindow::isSelectable(std::size_t row) const {
  const auto& item = rows_[row].item;
  return !item->isSeparatorItem() && item->isValid();
}

// Rows are laid out downward from the window's top, while screen y grows upward. With the window's
// top at 300, a row spanning 4 to 26 locally has its lower edge on screen at 300 - 26 = 274.
Rect MenuWindow::rowFrameOnScreen(std::size_t row) const {
  const Rect& local = rows_[row].frame;
  Rect window = frame();
  return {window.minX() + local.minX(), window.maxY() - local.maxY(), local.width(),
          local.height()};
}

std::optional<std::size_t> MenuWindow::rowAt(Point screenPoint) const {
  for (std::size_t row = 0; row < rows_.size(); ++row) {
    if (rowFrameOnScreen(row).contains(screenPoint)) return row;
  }
  return std::nullopt;
}

std::optional<std::size_t> MenuWindow::rowWithTitle(const std::string& title) const {
  for (std::size_t row = 0; row < rows_.size(); ++row) {
    if (!rows_[row].item->isSeparatorItem() && rows_[row].item->title == title) return row;
  }
  return std::nullopt;
}

Point MenuWindow::itemCenterOnScreen(const std::string& title) const {
  auto row = rowWithTitle(title);
  if (!row) throw std::out_of_range("no menu item titled \"" + title + "\"");
  return rowFrameOnScreen(*row).center();
}

bool MenuTracking::popUp(std::shared_ptr<Menu> menu, Point topLeft, std::function<void()> onClose) {
  cancel();
  // Opening runs menuNeedsUpdate, so it must come before the menu is measured and its rows are
  // built.
  menu->open();
  auto tracking = std::make_shared<MenuTracking>();
  tracking->openLevel(std::move(menu), topLeft, Rect::null());
  // A menu whose items are all hidden has no rows either. The window is taken down again, and
  // onClose is not called because it has not been stored yet.
  if (tracking->windows_.front()->rows().empty()) {
    tracking->windows_.front()->orderOut();
    tracking->windows_.front()->menu()->close();
    return false;
  }
  tracking->onClose_ = std::move(onClose);
  WindowServer::shared().beginMenuTracking(tracking);
  return true;
}

bool MenuTracking::popUpBelow(std::shared_ptr<Menu> menu, Rect controlFrame,
                              std::function<void()> onClose) {
  // The lower edge of the control is its minY, which becomes the top of the menu.
  return popUp(std::move(menu), {controlFrame.minX(), controlFrame.minY()}, std::move(onClose));
}

std::shared_ptr<MenuTracking> MenuTracking::current() {
  return WindowServer::shared().menuTracking();
}

void MenuTracking::cancel() {
  if (auto open = current()) open->close();
}

void MenuTracking::openLevel(std::shared_ptr<Menu> menu, Point topLeft, Rect avoiding) {
  Size size = MenuWindow::sizeFor(*menu);
  const Rect room =
      visibleFrameAt(topLeft).insetBy(MenuWindow::kScreenMargin, MenuWindow::kScreenMargin);
  Point origin{topLeft.x, topLeft.y - size.height};
  // With the room ending at x 1400, a root menu 200 wide requested at 1300 moves to 1200. A
  // submenu whose parent starts at 1100 goes to 900 instead, so it does not cover the parent.
  if (origin.x + size.width > room.maxX()) {
    // A submenu that does not fit on the right opens on the left of its parent.
    origin.x = avoiding.isNull() ? room.maxX() - size.width : avoiding.minX() - size.width;
  }
  origin.x = std::max(origin.x, room.minX());
  // The inner max keeps the upper bound from falling below the lower one, which std::clamp does
  // not allow. A menu taller than the room therefore sits with its bottom at room.minY.
  origin.y = std::clamp(origin.y, room.minY(), std::max(room.minY(), room.maxY() - size.height));
  auto window =
      std::make_shared<MenuWindow>(std::move(menu), Point{origin.x, origin.y + size.height});
  window->orderFrontRegardless();
  windows_.push_back(std::move(window));
}

void MenuTracking::closeLevelsAbove(std::size_t level) {
  while (windows_.size() > level + 1) {
    windows_.back()->orderOut();
    windows_.back()->menu()->close();
    windows_.pop_back();
  }
}

void MenuTracking::openSubmenu(std::size_t level, std::size_t row, bool highlightFirst) {
  auto parent = windows_[level];
  auto submenu = parent->rows()[row].item->submenu;
  // Mouse moves within the same row come here repeatedly; returning early keeps the submenu and
  // its highlight instead of rebuilding it.
  if (windows_.size() > level + 1 && windows_[level + 1]->menu() == submenu) return;
  closeLevelsAbove(level);
  submenu->open();
  Rect rowFrame = parent->rowFrameOnScreen(row);
  // Adding the padding lines up the submenu's first row with the parent row, as long as the screen
  // edge does not shift it.
  openLevel(submenu, {parent->frame().maxX(), rowFrame.maxY() + MenuWindow::kVerticalPadding},
            parent->frame());
  // The new level is now the last window, which is the one moveHighlight works on.
  if (highlightFirst) moveHighlight(1);
}

std::optional<std::size_t> MenuTracking::levelAt(Point point) const {
  // Deeper levels lie on top.
  for (std::size_t level = windows_.size(); level-- > 0;) {
    if (windows_[level]->frame().contains(point)) return level;
  }
  return std::nullopt;
}

bool MenuTracking::trackMouse(EventType type, Point point) {
  if (type == EventType::scrollWheel) return false;
  // Keeps this object alive to the end of the call, since close() ends the window server's
  // tracking of it.
  auto self = shared_from_this();
  bool down = type == EventType::leftMouseDown || type == EventType::rightMouseDown ||
              type == EventType::otherMouseDown;
  bool up = type == EventType::leftMouseUp || type == EventType::rightMouseUp ||
            type == EventType::otherMouseUp;
  // The release of the press that opened the menu belongs to the control that was pressed.
  if (up && !pressSeen_) return false;
  if (down) pressSeen_ = true;
  auto level = levelAt(point);
  if (!level) {
    if (down) {
      close();
      return true;
    }
    // Off the menus the deepest level drops its highlight unless it leads to an open submenu.
    windows_.back()->setHighlightedRow(std::nullopt);
    return true;
  }
  // An owning copy keeps the window and its rows valid while choosing an item removes levels from
  // the stack.
  auto window = windows_[*level];
  auto row = window->rowAt(point);
  if (!row || !window->isSelectable(*row)) {
    window->setHighlightedRow(std::nullopt);
    closeLevelsAbove(*level);
    return true;
  }
  window->setHighlightedRow(row);
  const auto& item = window->rows()[*row].item;
  if (item->submenu) {
    openSubmenu(*level, *row, false);
    return true;
  }
  closeLevelsAbove(*level);
  // Only a release chooses; presses and moves just highlight the row.
  if (up) choose(item);
  return true;
}

void MenuTracking::moveHighlight(int step) {
  auto window = windows_.back();
  const auto count = static_cast<int>(window->rows().size());
  if (count == 0) return;
  // Without a highlight the search starts just outside the rows, at -1 going down or at count
  // going up, so the first step lands on an end row. It skips separators and invalid items and
  // does not wrap. With a separator at row 1, Down from row 0 reaches row 2; at the last row the
  // highlight stays put.
  int start = window->highlightedRow() ? static_cast<int>(*window->highlightedRow())
                                       : (step > 0 ? -1 : count);
  for (int row = start + step; row >= 0 && row < count; row += step) {
    if (window->isSelectable(static_cast<std::size_t>(row))) {
      window->setHighlightedRow(static_cast<std::size_t>(row));
      return;
    }
  }
}

bool MenuTracking::trackKey(const Event& event) {
  if (event.type != EventType::keyDown) return event.type == EventType::keyUp;
  auto self = shared_from_this();
  auto deepest = windows_.back();
  std::size_t level = windows_.size() - 1;
  auto highlighted = deepest->highlightedItem();
  switch (event.keyCode) {
    case KeyCode::kDownArrow:
      moveHighlight(1);
      return true;
    case KeyCode::kUpArrow:
      moveHighlight(-1);
      return true;
    case KeyCode::kLeftArrow:
      // Closes only the deepest level; the root menu ignores Left, while Escape closes it.
      if (level > 0) closeLevelsAbove(level - 1);
      return true;
    case KeyCode::kEscape:
      if (level > 0) {
        closeLevelsAbove(level - 1);
      } else {
        close();
      }
      return true;
    case KeyCode::kRightArrow:
    case KeyCode::kReturn:
    case KeyCode::kSpace:
      if (highlighted && highlighted->submenu) {
        // A submenu opened from the keyboard starts with its first selectable row highlighted,
        // unlike one opened by the mouse.
        openSubmenu(level, *deepest->highlightedRow(), true);
      } else if (highlighted && event.keyCode != KeyCode::kRightArrow) {
        choose(highlighted);
      }
      return true;
    default:
      break;
  }
  // A key equivalent anywhere in the open menu chooses its item.
  std::function<std::shared_ptr<MenuItem>(const Menu&)> find =
      [&](const Menu& menu) -> std::shared_ptr<MenuItem> {
    for (const auto& item : menu.items()) {
      if (item->isHidden) continue;
      if (item->submenu) {
        if (auto found = find(*item->submenu)) return found;
      }
      if (item->isValid() && item->matches(event)) return item;
    }
    return nullptr;
  };
  if (auto item = find(*windows_.front()->menu())) choose(item);
  return true;
}

void MenuTracking::close() {
  // Makes a second or nested call do nothing.
  if (!open_) return;
  open_ = false;
  auto self = shared_from_this();
  closeLevelsAbove(0);
  windows_.front()->orderOut();
  windows_.front()->menu()->close();
  WindowServer::shared().endMenuTracking(this);
  // Moved out and called last, so it runs at most once and sees the windows and the tracking
  // already taken down.
  if (auto onClose = std::move(onClose_)) onClose();
}

void MenuTracking::choose(const std::shared_ptr<MenuItem>& item) {
  auto chosen = item;  // the menu's owner may rebuild the items when it closes
  // onClose runs inside this call, so it precedes the action; performAction then checks once more
  // that the item is valid.
  close();
  chosen->performAction();
}

}  // namespace ondrel::platform
