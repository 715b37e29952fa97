#include "screen/ScreenScene.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <deque>
#include <unordered_map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "platform/Utf8.h"
#include "platform/desktop/AXNode.h"
#include "platform/desktop/Cursor.h"
#include "platform/desktop/Alert.h"
#include "platform/desktop/Accessibility.h"
#include "platform/desktop/Event.h"
#include "platform/desktop/EventTap.h"
#include "platform/desktop/Menu.h"
#include "platform/desktop/MenuWindow.h"
#include "platform/desktop/SimulatedApplication.h"
#include "platform/desktop/StatusItem.h"
#include "platform/desktop/TextGeometry.h"
#include "platform/desktop/WindowServer.h"
#include "platform/desktop/Workspace.h"
#include "platform/desktop/notes/SimulatedNotes.h"
#include "ui/HostingView.h"
#include "ui/NodeData.h"

namespace ondrel::platform::screen {

using nlohmann::json;

namespace {

constexpr double kMenuBarHeight = 25;
constexpr double kTitleBarHeight = 28;
constexpr double kMenuItemHeight = 22;
constexpr double kMenuSeparatorHeight = 11;
constexpr double kMenuWidth = 240;
constexpr double kCharacterWidth = 7;  // menu bar and menu texts, as the page draws them
// The simulated Notes' window layout (its Accessibility frames use the same numbers).
constexpr double kNotesListWidth = 260;
constexpr double kNotesToolbarHeight = 52;
constexpr double kNotesRowHeight = 44;

Rect primaryFrame() {
  const auto& screens = WindowServer::shared().screens();
  return screens.empty() ? Rect(0, 0, 1440, 900) : screens.front().frame;
}

// A desktop frame (bottom-left origin) in page pixels (top-left origin).
Rect toPage(const Rect& desktop) { return toAXCoordinates(desktop, primaryFrame()); }
Point toDesktop(Point page) {
  return {page.x, primaryFrame().maxY() - page.y};
}

void appendNumber(std::string& out, double value) {
  if (!std::isfinite(value)) value = 0;
  char buffer[32];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, error == std::errc() ? end : buffer);
}

void appendString(std::string& out, std::string_view value) {
  std::string repaired;
  if (!isValidUTF8(value)) {
    repaired = decodeUTF8Lossy(value);
    value = repaired;
  }
  out += '"';
  for (char c : value) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char buffer[8];
          std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned char>(c));
          out += buffer;
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

// JSON text put into an element as it is (arrays the writer built).
struct RawJSON {
  std::string text;
};

// One element's JSON object, written straight into text: a scene has thousands of elements and
// is read many times a second, so no document tree is built. `e["key"] = value` appends a member;
// each key is written once.
class ElementWriter {
 public:
  class Field {
   public:
    Field(ElementWriter& writer, std::string_view key) : writer_(writer), key_(key) {}
    void operator=(std::string_view value) { appendString(writer_.key(key_), value); }
    void operator=(const std::string& value) { *this = std::string_view(value); }
    void operator=(const char* value) { *this = std::string_view(value); }
    void operator=(bool value) { writer_.key(key_) += value ? "true" : "false"; }
    void operator=(double value) { appendNumber(writer_.key(key_), value); }
    void operator=(int value) { appendNumber(writer_.key(key_), value); }
    void operator=(std::int64_t value) { appendNumber(writer_.key(key_), static_cast<double>(value)); }
    void operator=(std::size_t value) { appendNumber(writer_.key(key_), static_cast<double>(value)); }
    void operator=(const RawJSON& value) { writer_.key(key_) += value.text; }

   private:
    ElementWriter& writer_;
    std::string_view key_;
  };

  ElementWriter() { text_.reserve(160); text_ += '{'; }
  Field operator[](std::string_view key) { return Field(*this, key); }
  std::string finish() && {
    text_ += '}';
    return std::move(text_);
  }

 private:
  std::string& key(std::string_view key) {
    if (text_.size() > 1) text_ += ',';
    text_ += '"';
    text_ += key;
    text_ += "\":";
    return text_;
  }
  std::string text_;
};

RawJSON rectJSON(const Rect& r, const Rect& parent) {
  auto round = [](double v) { return std::round(v * 100) / 100; };
  RawJSON out{"["};
  appendNumber(out.text, round(r.minX() - parent.minX()));
  out.text += ',';
  appendNumber(out.text, round(r.minY() - parent.minY()));
  out.text += ',';
  appendNumber(out.text, round(r.width()));
  out.text += ',';
  appendNumber(out.text, round(r.height()));
  out.text += ']';
  return out;
}

bool contains(const Rect& r, Point p) {
  return p.x >= r.minX() && p.x < r.maxX() && p.y >= r.minY() && p.y < r.maxY();
}

double textWidth(std::string_view text) {
  return static_cast<double>(utf16FromUTF8(text).size()) * kCharacterWidth;
}

// Colours travel as CSS values the page assigns through the style object; only names this
// table knows and #RRGGBB pass, so nothing else reaches the page's styles.
std::optional<std::string> cssColor(const ui::ShapeStyle& style, bool dark) {
  static const std::map<std::string, std::pair<std::string, std::string>, std::less<>> named{
      {"primary", {"#1d1d1f", "#f5f5f7"}},
      {"secondary", {"rgba(60,60,67,0.6)", "rgba(235,235,245,0.6)"}},
      {"tertiary", {"rgba(60,60,67,0.3)", "rgba(235,235,245,0.3)"}},
      {"accentColor", {"#007aff", "#0a84ff"}},
      {"blue", {"#007aff", "#0a84ff"}},
      {"white", {"#ffffff", "#ffffff"}},
      {"black", {"#000000", "#000000"}},
      {"clear", {"transparent", "transparent"}},
      {"red", {"#ff3b30", "#ff453a"}},
      {"green", {"#34c759", "#30d158"}},
      {"orange", {"#ff9500", "#ff9f0a"}},
      {"yellow", {"#ffcc00", "#ffd60a"}},
      {"purple", {"#af52de", "#bf5af2"}},
      {"pink", {"#ff2d55", "#ff375f"}},
      {"gray", {"#8e8e93", "#8e8e93"}},
      {"windowBackground", {"#ececec", "#323232"}},
      {"controlBackground", {"#ffffff", "#1e1e1e"}},
      {"separator", {"rgba(0,0,0,0.1)", "rgba(255,255,255,0.1)"}},
  };
  auto base = [&](const std::string& name) -> std::optional<std::string> {
    const bool hex = name.size() == 7 && name[0] == '#' &&
                     std::all_of(name.begin() + 1, name.end(), [](char ch) { return std::isxdigit(static_cast<unsigned char>(ch)) != 0; });
    if (hex) return name;
    if (auto it = named.find(name); it != named.end()) return dark ? it->second.second : it->second.first;
    return std::nullopt;
  };
  switch (style.kind) {
    case ui::ShapeStyle::Kind::color: {
      auto color = base(style.name);
      if (!color) return std::nullopt;
      if (style.opacity >= 1 || *color == "transparent") return color;
      if (color->starts_with("#")) {
        const int r = std::stoi(color->substr(1, 2), nullptr, 16);
        const int g = std::stoi(color->substr(3, 2), nullptr, 16);
        const int b = std::stoi(color->substr(5, 2), nullptr, 16);
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "rgba(%d,%d,%d,%.3f)", r, g, b,
                      std::clamp(style.opacity, 0.0, 1.0));
        return std::string(buffer);
      }
      return color;
    }
    case ui::ShapeStyle::Kind::linearGradient:
    case ui::ShapeStyle::Kind::radialGradient: {
      std::string stops;
      for (const auto& stop : style.stops) {
        auto color = base(stop);
        if (!color) continue;
        if (!stops.empty()) stops += ",";
        stops += *color;
      }
      if (stops.empty()) return std::nullopt;
      if (!stops.contains(',')) stops += "," + stops;
      return style.kind == ui::ShapeStyle::Kind::radialGradient
                 ? "radial-gradient(" + stops + ")"
                 : "linear-gradient(180deg," + stops + ")";
    }
    case ui::ShapeStyle::Kind::material:
    case ui::ShapeStyle::Kind::glass:
      // Materials are approximated by a translucent fill; the page blurs what lies behind.
      return dark ? "rgba(40,40,40,0.72)" : "rgba(246,246,246,0.72)";
  }
  return std::nullopt;
}

const char* weightName(ui::FontWeight weight) {
  switch (weight) {
    case ui::FontWeight::ultraLight: return "200";
    case ui::FontWeight::thin: return "100";
    case ui::FontWeight::light: return "300";
    case ui::FontWeight::regular: return "400";
    case ui::FontWeight::medium: return "500";
    case ui::FontWeight::semibold: return "600";
    case ui::FontWeight::bold: return "700";
    case ui::FontWeight::heavy: return "800";
    case ui::FontWeight::black: return "900";
  }
  return "400";
}

std::string ariaRole(const ui::NodeData& d) {
  using ui::NodeKind;
  switch (d.kind) {
    case NodeKind::button: return "button";
    case NodeKind::menu: return "button";
    case NodeKind::textField:
    case NodeKind::secureField: return "textbox";
    case NodeKind::toggle: return "checkbox";
    case NodeKind::picker: return "combobox";
    case NodeKind::progress: return "progressbar";
    case NodeKind::image: return d.axLabel ? "img" : "";
    case NodeKind::divider: return "separator";
    default: return "";
  }
}

}  // namespace

struct ScreenScene::HitRegion {
  enum class Kind { menuBar, statusItem, appMenuTitle, menu, ourWindow, appWindow, appList, appEditor };
  Kind kind;
  Rect rect;  // page pixels
  int pid = 0;  // statusItem, appMenuTitle: the index
  std::vector<std::int64_t> rows;  // appList: the note of each row
  std::u16string text;             // appEditor: its text
  std::weak_ptr<Window> window;    // ourWindow
  bool titled = false;             // ourWindow, appWindow: has a title bar
  bool closable = false;
};

struct ScreenScene::Capture {
  std::deque<std::pair<std::string, ElementWriter>> elements;
  std::vector<HitRegion> regions;  // back to front while capturing
  std::unordered_map<std::string, int> nextIndex;

  ElementWriter& add(const std::string& id, const std::string& parent, const char* kind, const Rect& rect,
                     const Rect& parentRect) {
    auto& [key, e] = elements.emplace_back(id, ElementWriter());
    e["id"] = id;
    e["p"] = parent;
    e["i"] = nextIndex[parent]++;
    e["k"] = kind;
    e["r"] = rectJSON(rect, parentRect);
    return e;
  }
};

namespace {

// The attribute of a node as the application itself answers it.
std::optional<AXObject> attribute(const std::shared_ptr<AXNode>& node, std::string_view name) {
  if (!node) return std::nullopt;
  auto value = node->value(name);
  if (!value) return std::nullopt;
  return *value;
}

std::string stringAttribute(const std::shared_ptr<AXNode>& node, std::string_view name) {
  auto value = attribute(node, name);
  const std::string* text = value ? value->asString() : nullptr;
  return text ? *text : std::string();
}

std::optional<Rect> axFrame(const std::shared_ptr<AXNode>& node) {
  auto position = attribute(node, AXAttribute::kPosition);
  auto size = attribute(node, AXAttribute::kSize);
  if (!position || !size || !position->asValue() || !size->asValue()) return std::nullopt;
  auto p = position->asValue()->pointValue();
  auto s = size->asValue()->sizeValue();
  if (!p || !s) return std::nullopt;
  return Rect(*p, *s);
}

// Nodes of `root`'s subtree with `role`, depth first.
void collect(const std::shared_ptr<AXNode>& root, std::string_view role,
             std::vector<std::shared_ptr<AXNode>>& out) {
  if (!root) return;
  for (const auto& child : root->children()) {
    if (stringAttribute(child, AXAttribute::kRole) == role) out.push_back(child);
    collect(child, role, out);
  }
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
ElementWriter& addMenuLine(ScreenScene::Capture& out, const std::string& id, const std::string& menuID,
                           const Rect& itemRect, const Rect& menuRect, const MenuLine& line) {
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

// The menu element and its items; returns the menu's page rectangle.
Rect addMenu(ScreenScene::Capture& out, const std::string& id, Point topLeft,
             const std::vector<MenuLine>& lines, const std::string& label) {
  double height = 10;
  for (const auto& line : lines) height += line.separator ? kMenuSeparatorHeight : kMenuItemHeight;
  const Rect root = Rect(0, 0, 0, 0);
  const Rect menuRect(std::min(topLeft.x, primaryFrame().width() - kMenuWidth), topLeft.y,
                      kMenuWidth, height);
  auto& menu = out.add(id, "", "menu", menuRect, root);
  menu["role"] = "menu";
  menu["label"] = label;
  double y = 5;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto& line = lines[i];
    const double h = line.separator ? kMenuSeparatorHeight : kMenuItemHeight;
    const Rect itemRect(menuRect.minX(), menuRect.minY() + y, kMenuWidth, h);
    addMenuLine(out, id + "/" + std::to_string(i), id, itemRect, menuRect, line);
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
    line.enabled = item->isEnabled;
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
    const int mods = modifiers && modifiers->asNumber() ? static_cast<int>(*modifiers->asNumber()) : 0;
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
std::vector<std::shared_ptr<AXNode>> appMenuBarItems(const std::shared_ptr<SimulatedApplication>& app) {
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

// The note's paragraphs for the page, one per line of the fixed text metrics: style ("st"), list
// marker ("mk", numbered items counted within each unbroken run), checked box ("ck"), block quote
// ("q") and the character formats as [from, to, bits, link] in UTF-16 columns of the line (bits:
// 1 bold, 2 italic, 4 underline, 8 strikethrough, 16 highlight; plain runs are left out).
RawJSON editorParagraphs(const notes::NoteEditor& editor) {
  using notes::ParagraphStyle;
  const auto& document = editor.document();
  std::string out = "[";
  int number = 0;
  const auto paragraphs = document.allParagraphs();
  for (std::size_t p = 0; p < paragraphs.size(); ++p) {
    const auto& paragraph = paragraphs[p];
    if (p > 0) out += ',';
    out += '{';
    const bool empty = paragraph.start >= document.length();
    const auto attributes = empty ? notes::ParagraphAttributes{} : document.attributesAt(paragraph.start).paragraph;
    const char* style = "b";
    std::string marker;
    switch (attributes.style) {
      case ParagraphStyle::body: break;
      case ParagraphStyle::title: style = "t"; break;
      case ParagraphStyle::heading: style = "h"; break;
      case ParagraphStyle::subheading: style = "sh"; break;
      case ParagraphStyle::monostyled: style = "m"; break;
      case ParagraphStyle::bulletedList: style = "ul"; marker = "\u2022"; break;
      case ParagraphStyle::dashedList: style = "dl"; marker = "-"; break;
      case ParagraphStyle::numberedList: style = "nl"; break;
      case ParagraphStyle::checklist: style = "cl"; break;
    }
    number = attributes.style == ParagraphStyle::numberedList ? number + 1 : 0;
    if (number > 0) marker = std::to_string(number) + ".";
    out += "\"st\":\"";
    out += style;
    out += '"';
    if (!marker.empty()) {
      out += ",\"mk\":";
      appendString(out, marker);
    }
    if (attributes.style == ParagraphStyle::checklist && attributes.checked) out += ",\"ck\":true";
    if (attributes.blockQuote) out += ",\"q\":true";
    std::string runs;
    for (std::size_t i = paragraph.start; i < paragraph.contentEnd;) {
      const auto& character = document.attributesAt(i).character;
      std::size_t j = i + 1;
      while (j < paragraph.contentEnd && document.attributesAt(j).character == character) ++j;
      const int bits = (character.bold ? 1 : 0) | (character.italic ? 2 : 0) | (character.underline ? 4 : 0) |
                       (character.strikethrough ? 8 : 0) | (character.highlight ? 16 : 0);
      if (bits != 0 || character.link) {
        if (!runs.empty()) runs += ',';
        runs += '[' + std::to_string(i - paragraph.start) + ',' + std::to_string(j - paragraph.start) + ',' +
                std::to_string(bits);
        if (character.link) {
          runs += ',';
          appendString(runs, *character.link);
        }
        runs += ']';
      }
      i = j;
    }
    if (!runs.empty()) out += ",\"f\":[" + runs + "]";
    out += '}';
  }
  out += ']';
  return RawJSON{std::move(out)};
}

// A short id for a view node: its identity path holds type names and grows with the depth.
std::string shortID(std::string_view identity) {
  std::uint64_t hash = 14695981039346656037ULL;
  for (char c : identity) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ULL;
  }
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string id;
  for (int i = 0; i < 11; ++i, hash /= 36) id += kDigits[hash % 36];
  return id;
}

class NodeEmitter {
 public:
  NodeEmitter(ScreenScene::Capture& out, std::string prefix, Point origin, bool dark, ScreenImages& images)
      : out_(out), prefix_(std::move(prefix)), origin_(origin), dark_(dark), images_(images) {}

  void emit(const ui::NodeData& d, const std::string& parent, const Rect& parentRect) {
    using ui::NodeKind;
    if (d.isHidden || d.kind == NodeKind::empty || d.opacity <= 0) return;
    const Rect rect(origin_.x + d.frame.minX() + d.extras().offset.x,
                    origin_.y + d.frame.minY() + d.extras().offset.y, d.frame.width(),
                    d.frame.height());
    const std::string id = prefix_ + shortID(d.identity());
    const bool math = d.accessibilityIdentifier == "markdown.math" ||
                      d.accessibilityIdentifier == "markdown.mathBlock";
    auto& e = out_.add(id, parent, math ? "math" : ui::nodeKindName(d.kind), rect, parentRect);
    describe(d, e, math);
    // Paint order: backgrounds, content, overlays, then presented popovers and menus.
    for (const auto& b : d.backgrounds) emit(b.content.data(), id, rect);
    if (!math) {
      for (const auto& child : d.children) emit(child.data(), id, rect);
    }
    for (const auto& o : d.overlays) emit(o.content.data(), id, rect);
    for (const auto& p : d.extras().resolvedPopover) emit(p.data(), id, rect);
    for (const auto& m : d.extras().resolvedMenu) emit(m.data(), id, rect);
  }

 private:
  void describe(const ui::NodeData& d, ElementWriter& e, bool math) {
    using ui::NodeKind;
    if (auto role = ariaRole(d); !role.empty()) e["role"] = role;
    std::string label = d.axLabel.value_or("");
    if (label.empty() && (d.kind == NodeKind::button || d.kind == NodeKind::toggle ||
                          d.kind == NodeKind::textField || d.kind == NodeKind::picker)) {
      label = d.title;
    }
    if (!label.empty()) e["label"] = label;
    if (d.extras().axValue) e["axv"] = *d.extras().axValue;
    if (d.axHidden) e["axh"] = true;
    if (!d.extras().helpText.empty()) e["tip"] = d.extras().helpText;
    if (d.isFocused) e["focus"] = true;
    if (d.resolvedDisabled) e["off"] = true;
    if (d.opacity < 1) e["o"] = d.opacity;
    if (d.extras().clipShape) e["clip"] = d.extras().clipShape->kind == ui::Shape::Kind::rectangle ? 0.0 : radius(*d.extras().clipShape, d);
    if (d.kind == NodeKind::scrollView) e["clip"] = 0.0;
    if (d.extras().shadow) e["shadow"] = true;
    if (math) {
      e["tex"] = d.axLabel.value_or(d.runs.empty() ? "" : d.runs.front().text);
      if (d.accessibilityIdentifier == "markdown.mathBlock") e["display"] = true;
      e["role"] = "math";
      return;
    }
    switch (d.kind) {
      case NodeKind::text: {
        RawJSON runs{"["};
        for (const auto& run : d.runs) {
          if (run.inlineView) continue;
          ElementWriter r;
          r["t"] = run.text;
          if (run.weight) r["fw"] = weightName(*run.weight);
          if (run.italic) r["it"] = true;
          if (run.underline || run.link) r["u"] = true;
          if (run.strikethrough) r["s"] = true;
          if (run.design == ui::FontDesign::monospaced) r["mono"] = true;
          if (run.size) r["fs"] = *run.size;
          if (run.foreground) {
            if (auto c = cssColor(*run.foreground, dark_)) r["c"] = *c;
          }
          if (run.background) {
            if (auto c = cssColor(*run.background, dark_)) r["bg"] = *c;
          }
          if (run.link) r["link"] = *run.link;
          if (runs.text.size() > 1) runs.text += ',';
          runs.text += std::move(r).finish();
        }
        runs.text += ']';
        e["runs"] = runs;
        font(d, e);
        if (d.resolvedLineLimit) e["lines"] = *d.resolvedLineLimit;
        if (d.textAlignment) {
          e["align"] = *d.textAlignment == ui::TextAlignment::center   ? "center"
                       : *d.textAlignment == ui::TextAlignment::trailing ? "right"
                                                                         : "left";
        }
        break;
      }
      case NodeKind::textField:
      case NodeKind::secureField: {
        std::string value = d.extras().textBinding ? d.extras().textBinding.get() : std::string();
        if (d.kind == NodeKind::secureField) value = std::string(utf16FromUTF8(value).size(), '*');
        e["v"] = value;
        e["ph"] = d.title;
        font(d, e);
        break;
      }
      case NodeKind::toggle:
        e["t"] = d.title;
        e["on"] = d.extras().boolBinding ? d.extras().boolBinding.get() : false;
        break;
      case NodeKind::picker: {
        const std::string selected =
            d.extras().selection ? d.extras().selection.get() : std::string();
        e["t"] = d.title;
        for (const auto& option : d.extras().options) {
          if (option.tag == selected) e["v"] = option.label;
        }
        break;
      }
      case NodeKind::button:
      case NodeKind::menu:
        if (d.children.empty()) e["t"] = d.title;
        break;
      case NodeKind::image:
        e["img"] = d.extras().imageName;
        if (d.extras().isSystemSymbol) e["sym"] = true;
        if (!d.extras().imageData.empty()) {
          // Pixels go by their key; the page fetches each distinct image once.
          if (auto key = images_.add(d.extras().imageData, static_cast<int>(d.extras().imagePixelSize.width),
                                     static_cast<int>(d.extras().imagePixelSize.height))) {
            e["src"] = "/image/" + *key + ".png";
          }
          if (d.extras().aspect) e["fit"] = *d.extras().aspect == ui::ImageScaling::fill ? "cover" : "contain";
        }
        font(d, e);
        break;
      case NodeKind::progress:
        if (d.extras().progressValue) e["pv"] = *d.extras().progressValue / (d.extras().progressTotal > 0 ? d.extras().progressTotal : 1);
        break;
      case NodeKind::shape:
      case NodeKind::color: {
        if (d.fill) {
          if (auto c = cssColor(*d.fill, dark_)) e["fill"] = *c;
          if (d.fill->kind == ui::ShapeStyle::Kind::material ||
              d.fill->kind == ui::ShapeStyle::Kind::glass) {
            e["mat"] = true;
          }
        } else if (d.kind == NodeKind::shape && !d.stroke) {
          if (auto c = cssColor(d.resolvedForeground.value_or(ui::Color::primary()), dark_)) e["fill"] = *c;
        }
        if (d.stroke) {
          if (auto c = cssColor(*d.stroke, dark_)) e["stroke"] = *c;
          e["lw"] = d.lineWidth;
        }
        if (d.kind == NodeKind::shape) e["rad"] = radius(d.shape, d);
        break;
      }
      default:
        break;
    }
  }

  static double radius(const ui::Shape& shape, const ui::NodeData& d) {
    switch (shape.kind) {
      case ui::Shape::Kind::rectangle: return 0;
      case ui::Shape::Kind::roundedRectangle: return shape.cornerRadius;
      case ui::Shape::Kind::capsule:
      case ui::Shape::Kind::circle:
      case ui::Shape::Kind::ellipse: return std::min(d.frame.width(), d.frame.height()) / 2;
    }
    return 0;
  }

  void font(const ui::NodeData& d, ElementWriter& e) {
    e["fs"] = d.resolvedFont.size;
    if (d.resolvedFont.weight != ui::FontWeight::regular) e["fw"] = weightName(d.resolvedFont.weight);
    if (d.resolvedFont.italic) e["it"] = true;
    if (d.resolvedFont.design == ui::FontDesign::monospaced) e["mono"] = true;
    if (d.resolvedForeground) {
      if (auto c = cssColor(*d.resolvedForeground, dark_)) e["c"] = *c;
    }
  }

  ScreenScene::Capture& out_;
  std::string prefix_;
  Point origin_;
  bool dark_;
  ScreenImages& images_;
};

// Line starts of `text` by the desktop's text geometry (a CR LF pair is one break).
std::int64_t offsetAt(std::u16string_view text, std::int64_t line, std::int64_t column) {
  std::int64_t current = 0;
  std::size_t i = 0;
  while (current < line && i < text.size()) {
    if (isLineBreak(text[i])) {
      if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
      ++current;
    }
    ++i;
  }
  std::int64_t offset = static_cast<std::int64_t>(i);
  for (std::int64_t c = 0; c < column && i < text.size() && !isLineBreak(text[i]); ++c, ++i) ++offset;
  return offset;
}

bool isWordUnit(char16_t unit) {
  if (unit >= 0x80) return !isLineBreak(unit) && unit != 0x00A0 && unit != 0x3000 && unit != 0xFFFC;
  return std::isalnum(static_cast<unsigned char>(unit)) || unit == u'_' || unit == u'\'';
}

std::pair<std::int64_t, std::int64_t> wordAround(std::u16string_view text, std::int64_t offset) {
  auto from = static_cast<std::size_t>(std::clamp<std::int64_t>(offset, 0, static_cast<std::int64_t>(text.size())));
  std::size_t to = from;
  while (from > 0 && isWordUnit(text[from - 1])) --from;
  while (to < text.size() && isWordUnit(text[to])) ++to;
  return {static_cast<std::int64_t>(from), static_cast<std::int64_t>(to)};
}

std::pair<std::int64_t, std::int64_t> paragraphAround(std::u16string_view text, std::int64_t offset) {
  auto from = static_cast<std::size_t>(std::clamp<std::int64_t>(offset, 0, static_cast<std::int64_t>(text.size())));
  std::size_t to = from;
  while (from > 0 && !isLineBreak(text[from - 1])) --from;
  while (to < text.size() && !isLineBreak(text[to])) ++to;
  return {static_cast<std::int64_t>(from), static_cast<std::int64_t>(to)};
}

}  // namespace

ScreenScene::ScreenScene() = default;
ScreenScene::~ScreenScene() = default;

void ScreenScene::capture(Capture& out) {
  auto& server = WindowServer::shared();
  auto& workspace = Workspace::shared();
  const Rect screenRect(0, 0, primaryFrame().width(), primaryFrame().height());
  const Rect root(0, 0, 0, 0);
  const bool ourActive = server.application().isActive();
  const auto front = workspace.frontmostApplication();

  // A pop-up menu of the window server, drawn as the menu it shows with its rows where the server
  // tracks them; the page's pointer and keys reach it through the desktop's input path.
  auto addPopUpMenu = [&](const std::shared_ptr<MenuWindow>& menuWindow) {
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
      auto& item = addMenuLine(out, id + "/" + std::to_string(i), id, toPage(menuWindow->rowFrameOnScreen(i)),
                               frame, lines[i]);
      if (menuWindow->highlightedRow() == i) item["hl"] = true;
      if (nextLevel && rows[i].item->submenu == nextLevel) item["open"] = true;
    }
    HitRegion region{HitRegion::Kind::ourWindow, frame};
    region.window = menuWindow;
    out.regions.push_back(std::move(region));
  };

  auto addOurWindow = [&](const std::shared_ptr<Window>& window) {
    if (auto menuWindow = std::dynamic_pointer_cast<MenuWindow>(window)) {
      addPopUpMenu(menuWindow);
      return;
    }
    const Rect frame = toPage(window->frame());
    const std::string id = "w" + std::to_string(window->windowNumber());
    auto& e = out.add(id, "", "window", frame, root);
    const bool titled = (window->styleMask() & StyleMask::kTitled) != 0;
    e["title"] = window->title();
    e["label"] = window->title();
    auto alert = std::dynamic_pointer_cast<AlertSheet>(window);
    e["role"] = alert ? "alertdialog" : window->sheetParent() ? "dialog" : "group";
    e["desc"] = window->isPanel() ? "panel" : (window->sheetParent() ? "sheet" : "window");
    if (titled) e["titled"] = true;
    if (window->isKeyWindow()) e["key"] = true;
    if (window->alphaValue() < 1) e["o"] = window->alphaValue();
    if (window->hasShadow()) e["shadow"] = true;
    auto host = std::dynamic_pointer_cast<ui::HostingView>(window->contentView());
    // Each hosted window takes the colour scheme its views are evaluated in.
    const bool darkWindow = host && host->environment().colorScheme == ui::ColorScheme::dark;
    if (darkWindow) e["dark"] = true;
    // A window with a clear background shows only what its views draw.
    e["fill"] = *cssColor(ui::Color::named(window->backgroundColor() == "clear" ? "clear" : "windowBackground"),
                          darkWindow);
    const Rect content = toPage(window->contentRect());
    if (alert) {
      auto& message = out.add(id + "/message", id, "text", Rect(content.minX() + 20, content.minY() + 18,
                                                                 content.width() - 40, 60), frame);
      message["runs"] = RawJSON{"[{\"t\":" + [&] {
        std::string quoted;
        appendString(quoted, window->title());
        return quoted;
      }() + ",\"fw\":\"600\"}]"};
      for (std::size_t b = 0; b < alert->buttons().size(); ++b) {
        const Rect local = AlertSheet::buttonFrame(b);
        const Rect buttonRect(content.minX() + local.minX(), content.minY() + local.minY(), local.width(),
                              local.height());
        auto& button = out.add(id + "/b" + std::to_string(b), id, "button", buttonRect, frame);
        button["role"] = "button";
        button["label"] = alert->buttons()[b];
        button["t"] = alert->buttons()[b];
      }
    }
    if (host) {
      if (auto* tree = host->tree()) {
        NodeEmitter emitter(out, id + ":", content.origin, darkWindow, *images_);
        emitter.emit(*tree, id, frame);
      }
    }
    HitRegion region{HitRegion::Kind::ourWindow, frame};
    region.window = window;
    region.titled = titled && !window->sheetParent();
    region.closable = (window->styleMask() & StyleMask::kClosable) != 0;
    out.regions.push_back(std::move(region));
  };

  // Our windows in paint order (back to front); normal-level ones sit behind the frontmost
  // application's windows while another application is active.
  auto ours = server.orderedWindows();
  std::reverse(ours.begin(), ours.end());
  // Windows above the main menu's level (pop-up menus, the screen saver) cover the menu bar.
  std::vector<std::shared_ptr<Window>> below, above, overMenuBar;
  for (const auto& window : ours) {
    if (window->level() > WindowLevel::kMainMenu) {
      overMenuBar.push_back(window);
    } else {
      (!ourActive && window->level() <= WindowLevel::kNormal ? below : above).push_back(window);
    }
  }
  for (const auto& window : below) addOurWindow(window);

  // The simulated applications' windows, the frontmost last.
  auto running = workspace.runningApplications();
  std::stable_partition(running.begin(), running.end(), [&](const RunningApplication& app) {
    return !front || app.processIdentifier != front->processIdentifier;
  });
  for (const auto& info : running) {
    auto app = workspace.application(info.processIdentifier);
    if (!app || app->kind() == ApplicationKind::background) continue;
    auto axApp = app->accessibilityApplication();
    if (!axApp) continue;
    const bool frontmost = front && front->processIdentifier == info.processIdentifier && !ourActive;
    std::vector<std::shared_ptr<AXNode>> windows;
    collect(axApp, AXRole::kWindow, windows);
    auto notes = std::dynamic_pointer_cast<notes::SimulatedNotes>(app);
    int w = 0;
    for (const auto& window : windows) {
      auto frame = axFrame(window);
      if (!frame) continue;
      const std::string id = "a" + std::to_string(info.processIdentifier) + "." + std::to_string(w++);
      auto& e = out.add(id, "", "window", *frame, root);
      const std::string title = stringAttribute(window, AXAttribute::kTitle);
      e["title"] = title;
      e["label"] = info.localizedName.value_or(info.bundleIdentifier) + " – " + title;
      e["role"] = "group";
      e["desc"] = "window";
      e["app"] = info.localizedName.value_or(info.bundleIdentifier);
      e["titled"] = true;
      e["shadow"] = true;
      e["fill"] = "#ffffff";
      if (frontmost) e["key"] = true;
      HitRegion windowRegion{HitRegion::Kind::appWindow, *frame, info.processIdentifier};
      windowRegion.titled = notes && window == notes->mainWindowNode();
      out.regions.push_back(std::move(windowRegion));
      if (notes && window == notes->mainWindowNode()) {
        // The note list: one row per note of the folder.
        const Rect list(frame->minX(), frame->minY() + kNotesToolbarHeight, kNotesListWidth,
                        frame->height() - kNotesToolbarHeight);
        auto& l = out.add(id + "/list", id, "notelist", list, *frame);
        l["role"] = "listbox";
        l["label"] = "Notes";
        const auto keys = notes->noteListKeys();
        const auto selected = notes->selectedNoteKey();
        const auto all = notes->notes();
        for (std::size_t i = 0; i < keys.size(); ++i) {
          const Rect row(list.minX(), list.minY() + static_cast<double>(i) * kNotesRowHeight,
                         list.width(), kNotesRowHeight);
          if (row.minY() >= list.maxY()) break;
          auto& r = out.add(id + "/list/" + std::to_string(keys[i]), id + "/list", "noterow", row, list);
          std::string title;
          for (const auto& n : all) {
            if (n.key == keys[i]) title = n.title;
          }
          r["t"] = title;
          r["label"] = title;
          r["role"] = "option";
          r["sel"] = selected == keys[i];
        }
        HitRegion listRegion{HitRegion::Kind::appList, list, info.processIdentifier};
        listRegion.rows = keys;
        // The editor: the note's text by the desktop's fixed text metrics, with the selection.
        if (auto editorFrame = axFrame(notes->editorNode())) {
          auto& ed = out.add(id + "/editor", id, "editor", *editorFrame, *frame);
          // Text, selection and paragraphs from one read, so they always belong together.
          std::u16string text;
          notes::TextRange selection;
          notes->readEditor([&](const notes::NoteEditor& editor) {
            text = editor.document().text();
            selection = editor.selection();
            ed["ps"] = editorParagraphs(editor);
          });
          ed["v"] = utf8FromUTF16(text);
          ed["sel"] = RawJSON{"[" + std::to_string(selection.location) + "," + std::to_string(selection.length) + "]"};
          ed["role"] = "textbox";
          ed["label"] = "Note";
          auto focused = attribute(notes->editorNode(), AXAttribute::kFocused);
          if (frontmost && focused && focused->asBoolean() && *focused->asBoolean()) ed["focus"] = true;
          HitRegion editorRegion{HitRegion::Kind::appEditor, *editorFrame, info.processIdentifier};
          editorRegion.text = text;
          out.regions.push_back(std::move(listRegion));
          out.regions.push_back(std::move(editorRegion));
        } else {
          out.regions.push_back(std::move(listRegion));
        }
        std::vector<std::shared_ptr<AXNode>> fields;
        collect(window, AXRole::kTextField, fields);
        for (std::size_t f = 0; f < fields.size(); ++f) {
          auto fieldFrame = axFrame(fields[f]);
          if (!fieldFrame) continue;
          auto& s = out.add(id + "/search" + std::to_string(f), id, "searchfield", *fieldFrame, *frame);
          s["v"] = stringAttribute(fields[f], AXAttribute::kValue);
          s["ph"] = "Search";
          s["role"] = "searchbox";
          s["label"] = "Search";
        }
        const std::string banner = notes->windowStatusText();
        if (!banner.empty()) {
          const Rect bannerRect(frame->minX() + kNotesListWidth + 12, frame->minY() + 14,
                                frame->width() - kNotesListWidth - 250, 24);
          auto& b = out.add(id + "/banner", id, "banner", bannerRect, *frame);
          b["t"] = banner;
          b["role"] = "status";
        }
        continue;
      }
      // Another application: its text elements where they say they are.
      std::vector<std::shared_ptr<AXNode>> texts;
      collect(window, AXRole::kTextArea, texts);
      collect(window, AXRole::kTextField, texts);
      int t = 0;
      for (const auto& node : texts) {
        auto textFrame = axFrame(node);
        if (!textFrame) continue;
        auto& te = out.add(id + "/t" + std::to_string(t++), id, "editor", *textFrame, *frame);
        te["v"] = stringAttribute(node, AXAttribute::kValue);
        te["role"] = "textbox";
        te["label"] = stringAttribute(node, "AXDescription");
      }
    }
  }

  for (const auto& window : above) addOurWindow(window);

  // The menu bar: the frontmost application's name and menus, the status items on the right.
  const Rect bar(0, 0, screenRect.width(), kMenuBarHeight);
  auto& menuBar = out.add("menubar", "", "menubar", bar, root);
  out.regions.push_back({HitRegion::Kind::menuBar, bar});  // behind its titles and items
  menuBar["role"] = "menubar";
  menuBar["label"] = "Menu bar";
  std::shared_ptr<SimulatedApplication> frontApp =
      !ourActive && front ? workspace.application(front->processIdentifier) : nullptr;
  const std::string appName =
      frontApp ? frontApp->localizedName().value_or(frontApp->bundleIdentifier())
               : (workspace.mainBundle().name.empty() ? "Ondrel" : workspace.mainBundle().name);
  double x = 12;
  {
    const Rect r(x, 0, textWidth(appName) + 16, kMenuBarHeight);
    auto& e = out.add("menubar/app", "menubar", "menutitle", r, bar);
    e["t"] = appName;
    e["fw"] = "700";
    x = r.maxX();
  }
  const auto barItems = appMenuBarItems(frontApp);
  if (openAppMenu_ >= static_cast<int>(barItems.size())) openAppMenu_ = -1;
  for (std::size_t i = 0; i < barItems.size(); ++i) {
    const std::string title = stringAttribute(barItems[i], AXAttribute::kTitle);
    const Rect r(x, 0, textWidth(title) + 16, kMenuBarHeight);
    auto& e = out.add("menubar/m" + std::to_string(i), "menubar", "menutitle", r, bar);
    out.regions.push_back({HitRegion::Kind::appMenuTitle, r, static_cast<int>(i)});
    e["t"] = title;
    e["role"] = "menuitem";
    e["label"] = title;
    if (static_cast<int>(i) == openAppMenu_) {
      e["open"] = true;
      auto menus = barItems[i]->children();
      const auto lines = axMenuLines(menus.empty() ? nullptr : menus.front());
      const Rect menuRect = addMenu(out, "appmenu", {r.minX(), kMenuBarHeight}, lines, title);
      out.regions.push_back({HitRegion::Kind::menu, menuRect, front ? front->processIdentifier : 0});
    }
    x = r.maxX();
  }
  double right = screenRect.width() - 12;
  const auto items = StatusBar::system().items();
  for (std::size_t i = items.size(); i-- > 0;) {
    const auto& item = items[i];
    if (!item->isVisible) continue;
    const auto& button = item->button;
    double width = item->length > 0 ? item->length
                                    : std::max(22.0, button.title.empty() ? 22.0 : textWidth(button.title) + 12);
    const Rect r(right - width, 0, width, kMenuBarHeight);
    right = r.minX() - 4;
    const std::string id = "menubar/status" + std::to_string(i);
    auto& e = out.add(id, "menubar", "statusitem", r, bar);
    out.regions.push_back({HitRegion::Kind::statusItem, r, static_cast<int>(i)});
    e["t"] = button.title;
    e["img"] = button.imageName;
    e["role"] = "button";
    const std::string label = !button.accessibilityLabel.empty() ? button.accessibilityLabel
                              : !button.toolTip.empty()          ? button.toolTip
                                                                 : button.title;
    e["label"] = label;
    if (!button.toolTip.empty()) e["tip"] = button.toolTip;
    if (auto openMenu = item->openMenu()) {
      e["open"] = true;
      const Rect menuRect = addMenu(out, "statusmenu" + std::to_string(i), {r.minX(), kMenuBarHeight},
                                    menuLines(*openMenu), label);
      out.regions.push_back({HitRegion::Kind::menu, menuRect, -static_cast<int>(i) - 1});
      if (openSubmenu_) {
        const auto visible = visibleItems(*openMenu);
        double y = menuRect.minY() + 5;
        for (const auto& it : visible) {
          if (it->submenu == openSubmenu_) {
            const Rect subRect = addMenu(out, "statusmenu" + std::to_string(i) + "/sub",
                                         {menuRect.maxX() - 4, y}, menuLines(*openSubmenu_), it->title);
            out.regions.push_back({HitRegion::Kind::menu, subRect, -1000 - static_cast<int>(i)});
          }
          y += it->isSeparatorItem() ? kMenuSeparatorHeight : kMenuItemHeight;
        }
      }
    }
  }
  for (const auto& window : overMenuBar) addOurWindow(window);
  std::reverse(out.regions.begin(), out.regions.end());

  // The pointer's cursor, which the page shows over the whole screen.
  static const std::map<CursorKind, const char*> cursors{
      {CursorKind::arrow, "default"},          {CursorKind::pointingHand, "pointer"},
      {CursorKind::iBeam, "text"},             {CursorKind::resizeLeftRight, "ew-resize"},
      {CursorKind::resizeUpDown, "ns-resize"}, {CursorKind::openHand, "grab"},
      {CursorKind::closedHand, "grabbing"}};
  auto& cursor = out.add("cursor", "", "cursor", Rect(0, 0, 0, 0), root);
  const auto it = cursors.find(Cursor::current().kind());
  cursor["cur"] = it == cursors.end() ? "default" : it->second;
}

std::string ScreenScene::update() {
  Capture out;
  capture(out);
  regions_ = std::move(out.regions);
  std::string set;
  std::unordered_map<std::string, std::string> next;
  next.reserve(out.elements.size());
  std::vector<std::string> order;
  order.reserve(out.elements.size());
  for (auto& [id, element] : out.elements) {
    std::string text = std::move(element).finish();
    auto it = last_.find(id);
    if (it == last_.end() || it->second != text) {
      if (!set.empty()) set += ',';
      set += text;
    }
    order.push_back(id);
    next.emplace(id, std::move(text));
  }
  std::string remove;
  for (const auto& id : lastOrder_) {
    if (next.contains(id)) continue;
    if (!remove.empty()) remove += ',';
    appendString(remove, id);
  }
  last_ = std::move(next);
  lastOrder_ = std::move(order);
  if (set.empty() && remove.empty()) return {};
  return R"({"set":[)" + set + R"(],"remove":[)" + remove + "]}";
}

std::string ScreenScene::fullScene() {
  update();
  std::string message = R"({"reset":true,"set":[)";
  bool first = true;
  for (const auto& id : lastOrder_) {
    if (!first) message += ',';
    first = false;
    message += last_.at(id);
  }
  message += R"(],"remove":[]})";
  return message;
}

namespace {

std::optional<std::uint16_t> macKeyCode(std::string_view code) {
  static const std::map<std::string, std::uint16_t, std::less<>> codes = [] {
    std::map<std::string, std::uint16_t, std::less<>> m{
        {"Digit0", KeyCode::k0}, {"Digit1", KeyCode::k1}, {"Digit2", KeyCode::k2},
        {"Digit3", KeyCode::k3}, {"Digit4", KeyCode::k4}, {"Digit5", KeyCode::k5},
        {"Digit6", KeyCode::k6}, {"Digit7", KeyCode::k7}, {"Digit8", KeyCode::k8},
        {"Digit9", KeyCode::k9}, {"Minus", KeyCode::kMinus}, {"Equal", KeyCode::kEqual},
        {"BracketLeft", KeyCode::kLeftBracket}, {"BracketRight", KeyCode::kRightBracket},
        {"Backslash", KeyCode::kBackslash}, {"Semicolon", KeyCode::kSemicolon},
        {"Quote", KeyCode::kQuote}, {"Comma", KeyCode::kComma}, {"Period", KeyCode::kPeriod},
        {"Slash", KeyCode::kSlash}, {"Backquote", KeyCode::kGrave}, {"Enter", KeyCode::kReturn},
        {"NumpadEnter", KeyCode::kKeypadEnter}, {"Tab", KeyCode::kTab}, {"Space", KeyCode::kSpace},
        {"Backspace", KeyCode::kDelete}, {"Escape", KeyCode::kEscape},
        {"Delete", KeyCode::kForwardDelete}, {"Home", KeyCode::kHome}, {"End", KeyCode::kEnd},
        {"PageUp", KeyCode::kPageUp}, {"PageDown", KeyCode::kPageDown},
        {"ArrowLeft", KeyCode::kLeftArrow}, {"ArrowRight", KeyCode::kRightArrow},
        {"ArrowDown", KeyCode::kDownArrow}, {"ArrowUp", KeyCode::kUpArrow},
        {"ShiftLeft", KeyCode::kShift}, {"ShiftRight", KeyCode::kRightShift},
        {"ControlLeft", KeyCode::kControl}, {"ControlRight", KeyCode::kRightControl},
        {"AltLeft", KeyCode::kOption}, {"AltRight", KeyCode::kRightOption},
        {"MetaLeft", KeyCode::kCommand}, {"MetaRight", KeyCode::kRightCommand},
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
    case KeyCode::kRightShift: return Modifier::kShift;
    case KeyCode::kControl:
    case KeyCode::kRightControl: return Modifier::kControl;
    case KeyCode::kOption:
    case KeyCode::kRightOption: return Modifier::kOption;
    case KeyCode::kCommand:
    case KeyCode::kRightCommand: return Modifier::kCommand;
    case KeyCode::kCapsLock: return Modifier::kCapsLock;
    default: return 0;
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
  if (message.is_discarded() || !message.is_object()) return std::unexpected("The input is not a JSON object");
  if (!message.contains("t") || !message["t"].is_string()) return std::unexpected("The input has no type");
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
    server.scrollWheel(toDesktop({*x, *y}), -number("dy").value_or(0), Phase::kNone, Phase::kNone,
                       -number("dx").value_or(0));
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
  if (type == "text") {
    const std::string typed = message.value("text", "");
    if (!isValidUTF8(typed)) return std::unexpected("The text is not UTF-8");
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

void ScreenScene::mouse(const std::string& type, Point point, int button, std::uint64_t flags) {
  auto& server = WindowServer::shared();
  const bool down = type == "down";
  const bool up = type == "up";
  const bool secondary = button == 2;
  const EventType eventType = type == "move" ? EventType::mouseMoved
                              : type == "drag" ? (secondary ? EventType::rightMouseDragged : EventType::leftMouseDragged)
                              : down ? (secondary ? EventType::rightMouseDown : EventType::leftMouseDown)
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
    openSubmenu_.reset();
    for (const auto& item : StatusBar::system().items()) {
      if (auto open = item->openMenu()) open->close();
    }
  }
  if (titleBarMouse(type, point)) return;
  const HitRegion* hit = nullptr;
  for (const auto& region : regions_) {
    if (region.kind == HitRegion::Kind::menu || region.kind == HitRegion::Kind::menuBar ||
        region.kind == HitRegion::Kind::statusItem || region.kind == HitRegion::Kind::appMenuTitle) {
      if (contains(region.rect, point)) return;  // menus take their clicks on the press
      continue;
    }
    if (region.kind == HitRegion::Kind::appList || region.kind == HitRegion::Kind::appEditor) {
      if (contains(region.rect, point) && !hit) hit = &region;
      continue;
    }
    if (contains(region.rect, point)) {
      if (region.kind == HitRegion::Kind::appWindow && (!hit || hit->pid != region.pid)) hit = &region;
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
    } else if (auto notes = std::dynamic_pointer_cast<notes::SimulatedNotes>(Workspace::shared().application(drag_->pid))) {
      notes->setWindowFrame(Rect(drag_->origin.x + delta.x, drag_->origin.y + delta.y, drag_->size.width,
                                 drag_->size.height));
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

void ScreenScene::appWindowMouse(const std::string& type, const HitRegion& region, Point point,
                                 std::uint64_t flags) {
  auto app = Workspace::shared().application(region.pid);
  if (!app) return;
  auto notes = std::dynamic_pointer_cast<notes::SimulatedNotes>(app);
  if (type == "down") {
    app->activate();
    pressPid_ = region.pid;
  }
  if (!notes) return;
  if (region.kind == HitRegion::Kind::appList && type == "down") {
    const auto row = static_cast<std::size_t>((point.y - region.rect.minY()) / kNotesRowHeight);
    notes->focusNoteList();
    if (row < region.rows.size()) notes->showNote(region.rows[row]);
    pressPid_ = 0;
    return;
  }
  if (region.kind != HitRegion::Kind::appEditor) return;
  if (type != "down" && type != "drag") return;
  const TextMetrics metrics;
  const auto line = static_cast<std::int64_t>(std::max(0.0, (point.y - region.rect.minY()) / metrics.lineHeight));
  const auto column = static_cast<std::int64_t>(std::max(0.0, std::round((point.x - region.rect.minX()) / metrics.advance)));
  const std::int64_t offset = offsetAt(region.text, line, column);
  if (type == "down" && clickCount_ >= 2) {
    // A double click selects the word, a triple click the paragraph.
    notes->focusEditor();
    const auto [from, to] = clickCount_ == 2 ? wordAround(region.text, offset) : paragraphAround(region.text, offset);
    notes->setSelection({static_cast<std::size_t>(from), static_cast<std::size_t>(to - from)});
    pressAnchor_ = -1;
    return;
  }
  if (type == "down") {
    notes->focusEditor();
    if ((flags & Modifier::kShift) != 0 && pressAnchor_ < 0) {
      pressAnchor_ = static_cast<std::int64_t>(notes->editorSelection().location);
    } else {
      pressAnchor_ = offset;
    }
  }
  if (pressAnchor_ < 0) return;
  const std::int64_t from = std::min(pressAnchor_, offset), to = std::max(pressAnchor_, offset);
  notes->setSelection({static_cast<std::size_t>(from), static_cast<std::size_t>(to - from)});
}

bool ScreenScene::menuBarClick(Point point) {
  if (point.y >= kMenuBarHeight || point.y < 0) return false;
  for (const auto& region : regions_) {
    if (!contains(region.rect, point)) continue;
    if (region.kind == HitRegion::Kind::statusItem) {
      const auto index = static_cast<std::size_t>(region.pid);
      const auto items = StatusBar::system().items();
      openAppMenu_ = -1;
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
      return true;
    }
    if (region.kind == HitRegion::Kind::menuBar) break;
    return false;  // a window above the menu bar takes the press
  }
  openAppMenu_ = -1;
  return true;
}

bool ScreenScene::menuClick(Point point) {
  for (const auto& region : regions_) {
    if (region.kind != HitRegion::Kind::menu || !contains(region.rect, point)) continue;
    // Which line of the menu: the same walk the drawing made.
    auto lineAt = [&](const std::vector<MenuLine>& lines) -> int {
      double y = region.rect.minY() + 5;
      for (std::size_t i = 0; i < lines.size(); ++i) {
        const double h = lines[i].separator ? kMenuSeparatorHeight : kMenuItemHeight;
        if (point.y >= y && point.y < y + h) return lines[i].separator || !lines[i].enabled ? -1 : static_cast<int>(i);
        y += h;
      }
      return -1;
    };
    if (region.pid > 0) {
      // The frontmost application's menu: pressed through its Accessibility item, as System
      // Events would.
      auto app = Workspace::shared().application(region.pid);
      const auto items = appMenuBarItems(app);
      if (openAppMenu_ < 0 || openAppMenu_ >= static_cast<int>(items.size())) return true;
      auto menus = items[openAppMenu_]->children();
      if (menus.empty()) return true;
      const auto lines = axMenuLines(menus.front());
      const int line = lineAt(lines);
      if (line < 0 || lines[line].hasSubmenu) return true;
      auto item = menus.front()->children()[line];
      openAppMenu_ = -1;
      item->perform(AXAction::kPress);
      return true;
    }
    const auto statusItems = StatusBar::system().items();
    const bool submenu = region.pid <= -1000;
    const std::size_t index = static_cast<std::size_t>(submenu ? -(region.pid + 1000) : -(region.pid + 1));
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
    if (d.extras().dropHandler) {
      bool accepts = false;
      for (const auto& type : d.extras().dropTypes) accepts = accepts || ui::TypeIdentifier::conforms(ui::TypeIdentifier::kFileURL, type);
      for (auto kind : d.extras().dropKinds) accepts = accepts || kind == ui::DropItem::Kind::fileURL;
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
