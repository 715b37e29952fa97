#pragma once
// Pop-up menus of the simulated window server: a `Menu` shown in borderless windows at the pop-up
// menu level, tracked by the server while open.
//
// `MenuTracking::popUp` opens a menu with its top-left at a screen point (or `popUpBelow` a
// control's frame), kept on the screen's visible frame `MenuWindow::kScreenMargin` clear of its
// edges, as a Mac keeps its menus clear of the screen's edges. While a menu is open the server
// hands it every mouse event and key press first, as a real menu session does:
// - moving over an item highlights it; over an item with a submenu the submenu opens beside it;
// - a press and release on an enabled item chooses it; a press outside every menu window closes
//   the menu (and goes nowhere else); the release of the press that opened the menu is ignored;
// - Up and Down move the highlight (separators, hidden and disabled items are skipped), Right or
//   Return on an item with a submenu opens it, Left closes the deepest submenu, Escape closes one
//   level (the whole menu at the top), Return or Space chooses, a key equivalent chooses its item.
// Choosing closes every level first and then runs the item's action, so the action may open
// windows or another menu. Main executor only.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop/Menu.h"
#include "platform/desktop/Window.h"

namespace ondrel::platform {

// One level of an open menu.
class MenuWindow final : public Panel {
 public:
  static constexpr double kItemHeight = 22, kSeparatorHeight = 11, kVerticalPadding = 4,
                          kMinWidth = 120, kScreenMargin = 5;

  // Laid out with its top-left at `topLeft` (screen coordinates).
  MenuWindow(std::shared_ptr<Menu> menu, Point topLeft);
  bool canBecomeKeyWindow() const override { return false; }

  struct Row {
    std::shared_ptr<MenuItem> item;
    Rect frame;  // content coordinates, origin top-left
  };
  const std::shared_ptr<Menu>& menu() const { return menu_; }
  // The visible items, top to bottom.
  const std::vector<Row>& rows() const { return rows_; }
  static Size sizeFor(const Menu& menu);

  std::optional<std::size_t> highlightedRow() const { return highlighted_; }
  std::shared_ptr<MenuItem> highlightedItem() const;
  void setHighlightedRow(std::optional<std::size_t> row) { highlighted_ = row; }
  // The row under a screen point.
  std::optional<std::size_t> rowAt(Point screenPoint) const;
  std::optional<std::size_t> rowWithTitle(const std::string& title) const;
  Rect rowFrameOnScreen(std::size_t row) const;
  // Where a user would point at the item titled `title`; throws std::out_of_range when absent.
  Point itemCenterOnScreen(const std::string& title) const;

  // Whether the user can highlight and choose the row.
  bool isSelectable(std::size_t row) const;

 private:
  std::shared_ptr<Menu> menu_;
  std::vector<Row> rows_;
  std::optional<std::size_t> highlighted_;
};

class MenuTracking : public std::enable_shared_from_this<MenuTracking> {
 public:
  // Opens `menu` (after its `menuNeedsUpdate`), replacing any menu already open. `onClose` runs
  // once when the menu closes, before a chosen item's action. False when the menu has no visible
  // item.
  static bool popUp(std::shared_ptr<Menu> menu, Point topLeft,
                    std::function<void()> onClose = nullptr);
  // Opens the menu under a control whose frame on the screen is `controlFrame`, left edges aligned.
  static bool popUpBelow(std::shared_ptr<Menu> menu, Rect controlFrame,
                         std::function<void()> onClose = nullptr);
  // The open menu of the current window server, or nullptr.
  static std::shared_ptr<MenuTracking> current();
  // Closes the open menu, if any, without choosing.
  static void cancel();

  // The open levels, the top-level menu first.
  const std::vector<std::shared_ptr<MenuWindow>>& windows() const { return windows_; }
  std::shared_ptr<MenuWindow> deepest() const { return windows_.back(); }

  // From the window server. True when the event was the menu's.
  bool trackMouse(EventType type, Point point);
  bool trackKey(const Event& event);

 private:
  void openLevel(std::shared_ptr<Menu> menu, Point topLeft, Rect avoiding);
  void openSubmenu(std::size_t level, std::size_t row, bool highlightFirst);
  void closeLevelsAbove(std::size_t level);
  void moveHighlight(int step);
  void close();
  void choose(const std::shared_ptr<MenuItem>& item);
  std::optional<std::size_t> levelAt(Point point) const;

  std::vector<std::shared_ptr<MenuWindow>> windows_;
  std::function<void()> onClose_;
  bool pressSeen_ = false;
  bool open_ = true;
};

}  // namespace ondrel::platform
