#pragma once
// What the browser page draws and sends back: the simulated screen as a tree of elements, and the
// person's input from the page.
//
// A capture walks, in paint order (back to front), the windows of the simulated applications (the
// simulated Notes with its note list and editor; other applications by their Accessibility
// windows), this application's windows and panels (each hosted view tree from its computed
// layout), the menu bar with the status items, and any open menu. Each element is a JSON object
// with its id, its parent's id ("" for the screen), its place among its siblings, its kind, its
// rectangle relative to the parent (CSS pixels, origin top-left) and what the kind needs (text
// runs, colours, values, ARIA role and label). `update` compares the capture with the previous one
// and answers only what changed: {"set":[elements, parents first],"remove":[ids]}. A hosted view
// node's element written from the same node version (its change stamp) at the same place as in
// the previous capture is taken over from it without being written or compared again; a subtree
// the view layer has stamped as unchanged since then (`ui::NodeData::subtreeStamp`) is taken over
// with all its elements without being walked, unless one of them shows live state.
//
// Input messages are the page's JSON events ({"t":"down","x":…,"y":…,"b":0,"m":…}, "up", "move",
// "drag", "wheel", "key", "text", "paste", "copy"); they enter the desktop as hardware input does:
// keys through `WindowServer::pressKey` (an open pop-up menu, then the HID taps), the mouse through
// `WindowServer::postMouseEvent`.
// Clicks on a simulated application's window also reach the application as its own mouse
// handling would (activation, the editor's caret, the note list's selection); clicks in the menu
// bar open the status item's and the frontmost application's menus. While a pop-up menu of the
// window server is open (drawn with its items where the server tracks them) the mouse goes to its
// tracking alone.
//
// Main executor only.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/desktop/Geometry.h"
#include "screen/ScreenImages.h"

namespace ondrel::platform {

class Menu;
class Window;
struct RunningApplication;

namespace screen {

class ScreenScene {
 public:
  ScreenScene();
  ~ScreenScene();
  ScreenScene(const ScreenScene&) = delete;
  ScreenScene& operator=(const ScreenScene&) = delete;

  // The changes since the previous capture, as one update message; "" when nothing changed.
  std::string update();
  // The whole scene as one update message (with "reset":true), for a page that just connected.
  std::string fullScene();
  // The number of elements of the last capture.
  std::size_t elementCount() const { return last_.size(); }
  // How many captures have been made.
  std::size_t captureCount() const { return captureCount_; }
  // How many elements the last capture took over from the one before without writing them.
  std::size_t keptElementCount() const { return keptCount_; }
  // How many entries of the capture before it the last update read one at a time (to take them
  // over, write them or find those gone): a subtree taken over where it stood is not read.
  std::size_t readEntryCount() const { return readCount_; }
  // The pixels of the image elements ("src" names them), for the server to answer.
  const std::shared_ptr<ScreenImages>& images() const { return images_; }

  // One input message from the page; a typed error for a message that is not one.
  std::expected<void, std::string> apply(const std::string& message);
  // The message as the messages to apply one by one, each its own job of the main executor, so
  // a stop or a drawing is answered between them: a typed text longer than `kTextPieceUnits`
  // UTF-16 units becomes texts of at most that many (a surrogate pair never split), in order;
  // any other message (one that is not valid, too) is its only piece.
  static constexpr std::size_t kTextPieceUnits = 256;
  static std::vector<std::string> pieces(const std::string& message);
  // A request's body (one message, or an array of the messages the page gathered while its last
  // request was on its way) as the messages to apply, in order, each through `pieces`.
  static std::vector<std::string> messages(const std::string& body);
  // What the copy or cut the page last asked for ({"t":"copy","cut":…}, the desktop's Command-C
  // or Command-X) put on the desktop's clipboard, once: its text when the clipboard changed since
  // the key and holds text, else nothing (nothing was selected, a secure field refused). The
  // server answers the page's input with it, and the page puts it on the person's clipboard.
  std::optional<std::string> takeCopiedText();
  bool awaitsCopiedText() const { return copyFrom_.has_value(); }
  // Files the person dropped at `point` (screen pixels, top-left origin), already saved: they
  // reach the drop target under the point as file URLs. False when nothing there takes files.
  bool dropFiles(Point point, const std::vector<std::filesystem::path>& files);

  struct HitRegion;
  struct Capture;

 private:
  void capture(Capture& out);
  // The steps of a capture that use the menus this screen opened and the image store; the
  // other steps are the scene files' own helpers.
  void captureOurWindow(Capture& out, const std::shared_ptr<Window>& window);
  void captureMenuBar(Capture& out, const Rect& screen,
                      const std::optional<RunningApplication>& front, bool ourActive);
  void captureStatusItems(Capture& out, const Rect& bar);
  // Our main menu's menus in the bar from `x`, while we are frontmost.
  void captureOurMenus(Capture& out, const Rect& bar, double x);
  void mouse(const std::string& type, Point point, int button, std::uint64_t flags);
  // Command and `letter` pressed and let go as the desktop's own shortcut, whatever the page's
  // keys hold (the person's Control-V is Command-V here, not Control-Command-V).
  void pressCommandShortcut(char letter);
  bool menuBarClick(Point point);
  // Presses and drags on a title bar: the close button, moving the window.
  bool titleBarMouse(const std::string& type, Point point);
  bool menuClick(Point point);
  // Escape in a menu this screen opened closes its deepest level; false when none is open.
  bool closeDeepestMenu();
  void appWindowMouse(const std::string& type, const HitRegion& region, Point point,
                      std::uint64_t flags);

  std::shared_ptr<ScreenImages> images_ = std::make_shared<ScreenImages>();
  // What a view node's element was written from: the node's change stamp (0: not a view node's
  // element, or one that shows live state; never taken over), where it stands under its parent
  // and the colour scheme. The same source writes the same element, so a capture takes the
  // element over from the last one instead of writing it again.
  struct ViewNodeSource {
    std::uint64_t stamp = 0;
    std::uint64_t node = 0, parent = 0;  // the node's and its parent's identity hashes
    std::int64_t window = 0;             // the number of the window it is drawn in
    double x = 0, y = 0, width = 0, height = 0;
    int index = 0;
    bool dark = false;
    bool operator==(const ViewNodeSource&) const = default;
  };
  // Each element of the last capture: its serialized form, the capture that last saw it and what
  // it was written from; for a view node's element, where it stood in the capture's order and
  // the elements of its subtree that follow it there (`subtreeCount`, with its own; 0 when one
  // of them shows live state), written from the subtree stamped `subtreeStamp`.
  struct Element {
    std::string text;
    std::uint64_t seen = 0;
    // The capture that took it over on its own (a subtree's elements taken over whole belong to
    // their run instead, see `KeptRuns`).
    std::uint64_t claimed = 0;
    ViewNodeSource source;
    std::uint64_t subtreeStamp = 0;
    std::size_t subtreeCount = 0;
    std::size_t position = 0;
  };
  std::unordered_map<std::string, Element> last_;
  using Entry = std::pair<const std::string, Element>;
  std::vector<Entry*> lastOrder_;  // the entries of last_ (whose nodes stay put), in paint order
  // Whether `lastOrder_` holds an entry twice (an id the last capture had twice); when it holds
  // none, each entry's `position` is its place there.
  bool lastOrderRepeats_ = false;
  class KeptRuns;  // of the last order, which a capture takes over whole (ScreenScene.cpp)
  std::vector<HitRegion> regions_;  // front to back, from the last capture
  std::size_t captureCount_ = 0;
  std::size_t keptCount_ = 0;
  std::size_t readCount_ = 0;
  // Menus this screen opened: the frontmost application's menu (by its index in its menu bar), the
  // submenu open in it (by the line it opens from) and the open submenu of the status menu.
  int openAppMenu_ = -1;
  int openAppSubmenu_ = -1;
  std::shared_ptr<Menu> openSubmenu_;
  std::uint64_t heldModifiers_ = 0;
  // A paste from the page arriving in pieces (each input message is bounded): the text so far.
  std::string pendingPaste_;
  // The desktop clipboard's change count before the copy the page asked for, until it is taken.
  std::optional<int> copyFrom_;
  int clickCount_ = 1;  // of the mouse input being applied, as the page counted it
  // A press in a simulated application's editor, for drags that extend the selection.
  int pressPid_ = 0;
  std::int64_t pressAnchor_ = -1;
  struct TitleBarDrag {
    Point start;
    Point origin;  // our window: its desktop origin; another application's: its AX origin
    Size size;
    int pid = 0;
    std::weak_ptr<Window> window;
  };
  std::optional<TitleBarDrag> drag_;
};

}  // namespace screen
}  // namespace ondrel::platform
