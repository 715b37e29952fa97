// The page's input into the desktop: keys and typed text through the window server's key path,
// the mouse through its event path (with presses on title bars, and the menus and the simulated
// Notes taking theirs), and dropped files to the view under the point.
#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/desktop/Event.h"
#include "platform/desktop/MenuWindow.h"
#include "platform/desktop/Pasteboard.h"
#include "platform/desktop/SimulatedApplication.h"
#include "platform/desktop/StatusItem.h"
#include "platform/desktop/Window.h"
#include "platform/desktop/Workspace.h"
#include "platform/desktop/notes/SimulatedNotes.h"
#include "screen/internal/ScreenSceneInternal.h"
#include "ui/HostingView.h"
#include "ui/NodeData.h"

namespace ondrel::platform::screen {

using nlohmann::json;

namespace {

// A paste from the page, whole, at most.
constexpr std::size_t kMaximumPasteBytes = 16 * 1024 * 1024;

constexpr double kTitleBarHeight = 28;

std::optional<std::uint16_t> macKeyCode(std::string_view code) {
  static const std::map<std::string, std::uint16_t, std::less<>> codes = [] {
    std::map<std::string, std::uint16_t, std::less<>> m{
        {"Digit0", KeyCode::k0},
        {"Digit1", KeyCode::k1},
        {"Digit2", KeyCode::k2},
        {"Digit3", KeyCode::k3},
        {"Digit4", KeyCode::k4},
        {"Digit5", KeyCode::k5},
        {"Digit6", KeyCode::k6},
        {"Digit7", KeyCode::k7},
        {"Digit8", KeyCode::k8},
        {"Digit9", KeyCode::k9},
        {"Minus", KeyCode::kMinus},
        {"Equal", KeyCode::kEqual},
        {"BracketLeft", KeyCode::kLeftBracket},
        {"BracketRight", KeyCode::kRightBracket},
        {"Backslash", KeyCode::kBackslash},
        {"Semicolon", KeyCode::kSemicolon},
        {"Quote", KeyCode::kQuote},
        {"Comma", KeyCode::kComma},
        {"Period", KeyCode::kPeriod},
        {"Slash", KeyCode::kSlash},
        {"Backquote", KeyCode::kGrave},
        {"Enter", KeyCode::kReturn},
        {"NumpadEnter", KeyCode::kKeypadEnter},
        {"Tab", KeyCode::kTab},
        {"Space", KeyCode::kSpace},
        {"Backspace", KeyCode::kDelete},
        {"Escape", KeyCode::kEscape},
        {"Delete", KeyCode::kForwardDelete},
        {"Home", KeyCode::kHome},
        {"End", KeyCode::kEnd},
        {"PageUp", KeyCode::kPageUp},
        {"PageDown", KeyCode::kPageDown},
        {"ArrowLeft", KeyCode::kLeftArrow},
        {"ArrowRight", KeyCode::kRightArrow},
        {"ArrowDown", KeyCode::kDownArrow},
        {"ArrowUp", KeyCode::kUpArrow},
        {"ShiftLeft", KeyCode::kShift},
        {"ShiftRight", KeyCode::kRightShift},
        {"ControlLeft", KeyCode::kControl},
        {"ControlRight", KeyCode::kRightControl},
        {"AltLeft", KeyCode::kOption},
        {"AltRight", KeyCode::kRightOption},
        {"MetaLeft", KeyCode::kCommand},
        {"MetaRight", KeyCode::kRightCommand},
        {"CapsLock", KeyCode::kCapsLock},
    };
    for (char c = 'A'; c <= 'Z'; ++c) {
      m.emplace(std::string("Key") + c, *KeyCode::keyCodeFor(static_cast<char>(c - 'A' + 'a')));
    }
    return m;
  }();
  if (auto it = codes.find(code); it != codes.end()) return it->second;
  return std::nullopt;
}

std::uint64_t modifierFlags(const json& message) {
  const int m = message.value("m", 0);
  std::uint64_t flags = 0;
  if (m & 1) flags |= Modifier::kShift;
  if (m & 2) flags |= Modifier::kControl;
  if (m & 4) flags |= Modifier::kOption;
  if (m & 8) flags |= Modifier::kCommand;
  return flags;
}

// The modifier a modifier key holds, 0 for other keys.
std::uint64_t modifierOfKey(std::uint16_t keyCode) {
  switch (keyCode) {
    case KeyCode::kShift:
    case KeyCode::kRightShift:
      return Modifier::kShift;
    case KeyCode::kControl:
    case KeyCode::kRightControl:
      return Modifier::kControl;
    case KeyCode::kOption:
    case KeyCode::kRightOption:
      return Modifier::kOption;
    case KeyCode::kCommand:
    case KeyCode::kRightCommand:
      return Modifier::kCommand;
    case KeyCode::kCapsLock:
      return Modifier::kCapsLock;
    default:
      return 0;
  }
}

// One Unicode scalar, as the page sends a typed character.
bool isOneCharacter(const std::string& text) {
  if (text.empty() || !isValidUTF8(text)) return false;
  const auto units = utf16FromUTF8(text);
  return units.size() == 1 || (units.size() == 2 && units[0] >= 0xD800 && units[0] < 0xDC00);
}

}  // namespace

std::expected<void, std::string> ScreenScene::apply(const std::string& text) {
  json message = json::parse(text, nullptr, false);
  if (message.is_discarded() || !message.is_object())
    return std::unexpected("The input is not a JSON object");
  if (!message.contains("t") || !message["t"].is_string())
    return std::unexpected("The input has no type");
  const std::string type = message["t"];
  auto number = [&](const char* key) -> std::optional<double> {
    if (!message.contains(key) || !message[key].is_number()) return std::nullopt;
    const double v = message[key];
    return std::isfinite(v) ? std::optional(v) : std::nullopt;
  };
  auto& server = WindowServer::shared();
  if (type == "down" || type == "up" || type == "move" || type == "drag") {
    auto x = number("x"), y = number("y");
    if (!x || !y) return std::unexpected("A mouse input needs x and y");
    clickCount_ = std::max(1, static_cast<int>(number("n").value_or(1)));
    mouse(type, {*x, *y}, message.value("b", 0), modifierFlags(message));
    return {};
  }
  if (type == "wheel") {
    auto x = number("x"), y = number("y");
    if (!x || !y) return std::unexpected("A wheel input needs x and y");
    // The page's wheel moves the content up for positive deltas; the desktop's the other way.
    const double deltaY = -number("dy").value_or(0);
    server.scrollWheel(toDesktop({*x, *y}), deltaY, Phase::kNone, Phase::kNone,
                       -number("dx").value_or(0));
    // Over Notes' editor or folder list (with nothing of ours in front) the wheel scrolls its
    // text or rows, as Notes' own scroll views would take it.
    if (regions_.empty()) update();
    for (const auto& region : regions_) {
      if (!contains(region.rect, {*x, *y})) continue;
      if (region.kind == HitRegion::Kind::appEditor || region.kind == HitRegion::Kind::appFolder) {
        if (auto notes = std::dynamic_pointer_cast<notes::SimulatedNotes>(
                Workspace::shared().application(region.pid))) {
          if (region.kind == HitRegion::Kind::appEditor) {
            notes->scrollEditor(deltaY);
          } else {
            notes->scrollFolderList(deltaY);
          }
        }
      }
      if (region.kind != HitRegion::Kind::appList && region.kind != HitRegion::Kind::appControl)
        break;
    }
    return {};
  }
  if (type == "key" || type == "keyup") {
    const std::string code = message.value("code", "");
    const std::string key = message.value("key", "");
    std::uint64_t flags = modifierFlags(message);
    auto keyCode = macKeyCode(code);
    if (!keyCode && isOneCharacter(key) && key.size() == 1) keyCode = KeyCode::keyCodeFor(key[0]);
    if (!keyCode && !isOneCharacter(key)) return std::unexpected("Unknown key");
    if (const auto modifier = keyCode ? modifierOfKey(*keyCode) : 0; modifier != 0) {
      // A modifier key changes the held flags: the desktop sees a flags-changed event.
      heldModifiers_ = type == "key" ? (flags | modifier) : (flags & ~modifier);
      server.setModifierFlags(heldModifiers_);
      return {};
    }
    // The menu bar's menus are this screen's own: Escape closes them as a menu session would,
    // and goes nowhere else.
    if (type == "key" && keyCode == KeyCode::kEscape && closeDeepestMenu()) return {};
    std::optional<std::string> characters;
    if (isOneCharacter(key)) characters = key;
    if (type == "keyup") {
      server.releaseKey(keyCode.value_or(0), flags, characters);
      return {};
    }
    // The held flags are added by the window server; the page's flags are the truth for this key.
    if (heldModifiers_ != 0 && heldModifiers_ != flags) {
      heldModifiers_ = flags;
      server.setModifierFlags(flags);
    }
    server.pressKey(keyCode.value_or(0), flags, characters);
    return {};
  }
  if (type == "paste") {
    // Text pasted into the page comes over as the desktop's clipboard and a Command-V, as a
    // remote screen shares its clipboard: the application takes it in one edit, however long,
    // instead of a key press for every character. Large texts arrive in pieces ("more").
    const std::string piece = message.value("text", "");
    if (!isValidUTF8(piece)) return std::unexpected("The text is not UTF-8");
    if (pendingPaste_.size() + piece.size() > kMaximumPasteBytes) {
      pendingPaste_.clear();
      return std::unexpected("The pasted text is too large (at most 16 MB).");
    }
    pendingPaste_ += piece;
    if (message.value("more", false)) return {};
    std::string text = std::move(pendingPaste_);
    pendingPaste_.clear();
    auto& pasteboard = Pasteboard::general();
    pasteboard.clearContents();
    if (!pasteboard.setString(text, Pasteboard::kString))
      return std::unexpected("The desktop's clipboard refused the pasted text.");
    pressCommandShortcut('v');
    return {};
  }
  if (type == "copy") {
    // The person's own copy key (whatever the browser's platform calls it) is the desktop's
    // Command-C or Command-X in the field or note that has the keys.
    const char letter = message.value("cut", false) ? 'x' : 'c';
    copyFrom_ = Pasteboard::general().changeCount();
    pressCommandShortcut(letter);
    return {};
  }
  if (type == "text") {
    const std::string typed = message.value("text", "");
    if (!isValidUTF8(typed)) return std::unexpected("The text is not UTF-8");
    // Our key window's field takes an input method's text as one insertion, as the platform's
    // text input does; another application is typed it key by key.
    if (server.insertText(typed)) return {};
    const auto units = utf16FromUTF8(typed);
    for (std::size_t i = 0; i < units.size(); ++i) {
      std::u16string one(1, units[i]);
      if (units[i] >= 0xD800 && units[i] < 0xDC00 && i + 1 < units.size()) one += units[++i];
      const std::string character = utf8FromUTF16(one);
      std::optional<std::uint16_t> code;
      if (character.size() == 1) code = KeyCode::keyCodeFor(character[0]);
      server.pressKey(code.value_or(0), 0, character);
    }
    return {};
  }
  return std::unexpected("Unknown input type");
}

void ScreenScene::pressCommandShortcut(char letter) {
  auto& server = WindowServer::shared();
  const std::uint64_t held = heldModifiers_;
  if (held != 0 && held != Modifier::kCommand) server.setModifierFlags(Modifier::kCommand);
  const std::string characters(1, letter);
  server.pressKey(*KeyCode::keyCodeFor(letter), Modifier::kCommand, characters);
  server.releaseKey(*KeyCode::keyCodeFor(letter), Modifier::kCommand, characters);
  if (held != 0 && held != Modifier::kCommand) server.setModifierFlags(held);
}

std::optional<std::string> ScreenScene::takeCopiedText() {
  const auto from = std::exchange(copyFrom_, std::nullopt);
  auto& pasteboard = Pasteboard::general();
  if (!from || pasteboard.changeCount() == *from) return std::nullopt;
  return pasteboard.string(Pasteboard::kString);
}

std::vector<std::string> ScreenScene::pieces(const std::string& message) {
  json parsed = json::parse(message, nullptr, false);
  if (!parsed.is_object() || parsed.value("t", json()) != "text" || !parsed["text"].is_string())
    return {message};
  const std::string& typed = parsed["text"].get_ref<const std::string&>();
  if (typed.size() <= kTextPieceUnits || !isValidUTF8(typed)) return {message};
  const auto units = utf16FromUTF8(typed);
  if (units.size() <= kTextPieceUnits) return {message};
  std::vector<std::string> result;
  for (std::size_t at = 0; at < units.size();) {
    std::size_t end = std::min(units.size(), at + kTextPieceUnits);
    if (end < units.size() && units[end - 1] >= 0xD800 && units[end - 1] < 0xDC00) --end;
    result.push_back(
        json{{"t", "text"}, {"text", utf8FromUTF16(units.substr(at, end - at))}}.dump());
    at = end;
  }
  return result;
}

std::vector<std::string> ScreenScene::messages(const std::string& body) {
  std::vector<std::string> given;
  if (json parsed = json::parse(body, nullptr, false); parsed.is_array()) {
    for (const auto& message : parsed) given.push_back(message.dump());
  } else {
    given.push_back(body);  // one message, or what `apply` refuses with its reason
  }
  std::vector<std::string> result;
  for (const auto& message : given) {
    for (auto& piece : pieces(message)) result.push_back(std::move(piece));
  }
  return result;
}

void ScreenScene::mouse(const std::string& type, Point point, int button, std::uint64_t flags) {
  auto& server = WindowServer::shared();
  const bool down = type == "down";
  const bool up = type == "up";
  const bool secondary = button == 2;
  const EventType eventType =
      type == "move"   ? EventType::mouseMoved
      : type == "drag" ? (secondary ? EventType::rightMouseDragged : EventType::leftMouseDragged)
      : down           ? (secondary ? EventType::rightMouseDown : EventType::leftMouseDown)
                       : (secondary ? EventType::rightMouseUp : EventType::leftMouseUp);
  if (regions_.empty()) update();
  if (MenuTracking::current()) {
    // An open pop-up menu takes the pointer as on the desktop: hovering highlights, a click
    // chooses, and a press outside closes it and reaches nothing else.
    server.postMouseEvent(eventType, toDesktop(point), flags);
    if (up) pressPid_ = 0;
    return;
  }
  if (down) {
    if (menuClick(point)) return;
    if (menuBarClick(point)) return;
    // A press anywhere else closes the menus this screen opened.
    openAppMenu_ = -1;
    openAppSubmenu_ = -1;
    openSubmenu_.reset();
    for (const auto& item : StatusBar::system().items()) {
      if (auto open = item->openMenu()) open->close();
    }
  }
  if (titleBarMouse(type, point)) return;
  const HitRegion* hit = nullptr;
  for (const auto& region : regions_) {
    if (region.kind == HitRegion::Kind::menu || region.kind == HitRegion::Kind::menuBar ||
        region.kind == HitRegion::Kind::statusItem ||
        region.kind == HitRegion::Kind::appMenuTitle) {
      if (contains(region.rect, point)) return;  // menus take their clicks on the press
      continue;
    }
    if (region.kind == HitRegion::Kind::appList || region.kind == HitRegion::Kind::appEditor ||
        region.kind == HitRegion::Kind::appControl ||
        region.kind == HitRegion::Kind::appNoteLinks || region.kind == HitRegion::Kind::appSearch ||
        region.kind == HitRegion::Kind::appChecklist ||
        region.kind == HitRegion::Kind::appLinkSheet || region.kind == HitRegion::Kind::appFolder) {
      if (contains(region.rect, point) && !hit) hit = &region;
      continue;
    }
    if (contains(region.rect, point)) {
      // Where our window is see-through, the press goes on to what lies below it.
      if (region.kind == HitRegion::Kind::ourWindow) {
        auto window = region.window.lock();
        if (window && window->isTransparentAt(toDesktop(point))) continue;
      }
      if (region.kind == HitRegion::Kind::appWindow && (!hit || hit->pid != region.pid))
        hit = &region;
      if (region.kind == HitRegion::Kind::ourWindow) hit = nullptr;
      break;
    }
  }
  // Every mouse event enters the window server, as the hardware's would: our windows get it,
  // a press elsewhere deactivates this application and reaches the global monitors.
  server.postMouseEvent(eventType, toDesktop(point), flags);
  if (hit || pressPid_ != 0) {
    if (hit) {
      appWindowMouse(type, *hit, point, flags);
    } else if (!down) {
      for (const auto& region : regions_) {
        if (region.kind == HitRegion::Kind::appEditor && region.pid == pressPid_) {
          appWindowMouse(type, region, point, flags);
          break;
        }
      }
    }
  }
  if (up) {
    pressPid_ = 0;
    pressAnchor_ = -1;
  }
}

bool ScreenScene::titleBarMouse(const std::string& type, Point point) {
  if (type == "drag" && drag_) {
    const Point delta{point.x - drag_->start.x, point.y - drag_->start.y};
    if (auto window = drag_->window.lock()) {
      // Desktop coordinates grow upwards.
      window->setFrameOrigin({drag_->origin.x + delta.x, drag_->origin.y - delta.y});
    } else if (auto notes = std::dynamic_pointer_cast<notes::SimulatedNotes>(
                   Workspace::shared().application(drag_->pid))) {
      notes->setWindowFrame(Rect(drag_->origin.x + delta.x, drag_->origin.y + delta.y,
                                 drag_->size.width, drag_->size.height));
    }
    return true;
  }
  if (type == "up" && drag_) {
    drag_.reset();
    return true;
  }
  if (type != "down") return false;
  for (const auto& region : regions_) {
    if (!contains(region.rect, point)) continue;
    if ((region.kind != HitRegion::Kind::ourWindow && region.kind != HitRegion::Kind::appWindow) ||
        !region.titled || point.y >= region.rect.minY() + kTitleBarHeight) {
      return false;
    }
    auto window = region.window.lock();
    if (region.kind == HitRegion::Kind::ourWindow && !window) return false;
    // The press lands as any press would (activation, key window), then the title bar acts.
    WindowServer::shared().postMouseEvent(EventType::leftMouseDown, toDesktop(point));
    WindowServer::shared().postMouseEvent(EventType::leftMouseUp, toDesktop(point));
    if (region.kind == HitRegion::Kind::appWindow) {
      if (auto app = Workspace::shared().application(region.pid)) app->activate();
    }
    const Rect closeButton(region.rect.minX() + 8, region.rect.minY() + 6, 16, 16);
    if (window && region.closable && contains(closeButton, point)) {
      window->performClose();
      return true;
    }
    TitleBarDrag drag;
    drag.start = point;
    drag.pid = region.pid;
    drag.window = window;
    drag.origin = window ? window->frame().origin : region.rect.origin;
    drag.size = region.rect.size;
    drag_ = drag;
    return true;
  }
  return false;
}

bool ScreenScene::dropFiles(Point point, const std::vector<std::filesystem::path>& files) {
  auto& server = WindowServer::shared();
  const Point desktop = toDesktop(point);
  auto window = server.windowWithNumber(server.windowNumberAtPoint(desktop));
  auto host = window ? std::dynamic_pointer_cast<ui::HostingView>(window->contentView()) : nullptr;
  if (!host || !host->tree()) return false;
  const Rect content = toPage(window->contentRect());
  const Point local{point.x - content.minX(), point.y - content.minY()};
  std::vector<ui::DropItem> items;
  for (const auto& file : files) {
    ui::DropItem item;
    item.kind = ui::DropItem::Kind::fileURL;
    item.path = file.string();
    items.push_back(std::move(item));
  }
  // The deepest node under the point that takes file URLs.
  ui::NodeData* target = nullptr;
  std::function<void(ui::NodeData&)> visit = [&](ui::NodeData& d) {
    if (d.isHidden || !contains(d.frame, local)) return;
    if (d.dropExtras().dropHandler) {
      bool accepts = false;
      for (const auto& type : d.dropExtras().dropTypes)
        accepts = accepts || ui::TypeIdentifier::conforms(ui::TypeIdentifier::kFileURL, type);
      for (auto kind : d.dropExtras().dropKinds)
        accepts = accepts || kind == ui::DropItem::Kind::fileURL;
      if (accepts) target = &d;
    }
    for (auto& child : d.children) visit(child.data());
    for (auto& o : d.overlays) visit(o.content.data());
  };
  visit(*host->tree());
  if (!target) return false;
  return host->drop(*target, items, local);
}

}  // namespace ondrel::platform::screen
