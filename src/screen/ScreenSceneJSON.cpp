// The JSON form of what the page draws from this application's views: each node of a hosted
// view tree as an element, with its colours and fonts as CSS values and its ARIA role.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "panels/BundleIconCache.h"
#include "platform/desktop/WindowServer.h"
#include "screen/internal/ScreenSceneInternal.h"
#include "ui/GlassMaterialSurface.h"
#include "ui/HostingView.h"
#include "ui/NodeData.h"
#include "ui/PlatformScrollView.h"
#include "ui/Slider.h"
#include "ui/TextView.h"

namespace ondrel::platform::screen {

namespace {

// One colour stop of a gradient as the views write it, "name[:opacity][@location]": the
// opacity multiplies the colour's own, the location (0 to 1 from the start point to the end
// point) is left unset for stops spread evenly.
struct GradientStop {
  std::string name;
  double opacity = 1;
  std::optional<double> location;
};

GradientStop gradientStop(std::string_view stop) {
  GradientStop parsed;
  if (auto at = stop.find('@'); at != std::string_view::npos) {
    parsed.location = std::strtod(std::string(stop.substr(at + 1)).c_str(), nullptr);
    stop = stop.substr(0, at);
  }
  if (auto colon = stop.find(':'); colon != std::string_view::npos) {
    parsed.opacity = std::strtod(std::string(stop.substr(colon + 1)).c_str(), nullptr);
    stop = stop.substr(0, colon);
  }
  parsed.name = std::string(stop);
  return parsed;
}

// A gradient as the desktop draws it over a box: a linear one from its start point to its end
// point (unit points of the box), its isolines square to that line in the box's own points, the
// end colours held beyond the ends; a radial one from the box's centre. Each stop takes its own
// opacity times the style's. CSS lays an angled gradient along a line through the box's centre
// that spans the box, so the stops are placed where the desktop's line puts them on that one.
std::optional<std::string> cssGradient(const ui::ShapeStyle& style, bool dark, Size box) {
  struct Stop {
    std::string color;
    double at;  // 0 to 1 from the start point to the end point
  };
  std::vector<Stop> stops;
  const std::size_t count = style.stops.size();
  for (std::size_t i = 0; i < count; ++i) {
    const GradientStop stop = gradientStop(style.stops[i]);
    ui::ShapeStyle color = ui::Color::named(stop.name);
    color.opacity = std::clamp(stop.opacity, 0.0, 1.0) * style.opacity;
    auto css = cssColor(color, dark);
    if (!css) continue;
    const double even = count > 1 ? static_cast<double>(i) / static_cast<double>(count - 1) : 0;
    const double at = stop.location.value_or(even);
    stops.push_back({*css, std::isfinite(at) ? std::clamp(at, 0.0, 1.0) : even});
  }
  if (stops.empty()) return std::nullopt;
  if (stops.size() == 1) stops.push_back({stops.front().color, 1});
  std::stable_sort(stops.begin(), stops.end(),
                   [](const Stop& a, const Stop& b) { return a.at < b.at; });
  const double width = std::max(box.width, 1e-6), height = std::max(box.height, 1e-6);
  // Along the line, in the box's points: from the start point, `length` long, in direction `u`.
  double dx = (style.endPoint.x - style.startPoint.x) * width;
  double dy = (style.endPoint.y - style.startPoint.y) * height;
  double length = std::hypot(dx, dy);
  double offset = 0, span = 1, angle = 180;
  if (style.kind == ui::ShapeStyle::Kind::linearGradient && length > 1e-9) {
    const double ux = dx / length, uy = dy / length;
    angle =
        std::atan2(ux, -uy) * 180 / std::numbers::pi;  // CSS: 0deg points up, 90deg to the right
    // CSS's line: through the centre, as long as the box is across it.
    const double cssLength = std::abs(width * ux) + std::abs(height * uy);
    const double startAlong = (style.startPoint.x * width - width / 2) * ux +
                              (style.startPoint.y * height - height / 2) * uy + cssLength / 2;
    offset = startAlong / cssLength;
    span = length / cssLength;
  }
  std::string css = style.kind == ui::ShapeStyle::Kind::radialGradient
                        ? "radial-gradient(closest-side"
                        : "linear-gradient(";
  if (style.kind == ui::ShapeStyle::Kind::linearGradient) {
    appendFixed(css, angle, 2);
    css += "deg";
  }
  for (const Stop& stop : stops) {
    const double percent = (offset + stop.at * span) * 100;
    css += ',';
    css += stop.color;
    css += ' ';
    appendFixed(css, std::abs(percent) < 0.005 ? 0.0 : percent, 2);
    css += '%';
  }
  return css + ")";
}

// A colour as "rgba(r,g,b,alpha)" with the alpha to three decimals.
std::string rgbaText(int r, int g, int b, double alpha) {
  std::string text = "rgba(";
  appendNumber(text, r);
  text += ',';
  appendNumber(text, g);
  text += ',';
  appendNumber(text, b);
  text += ',';
  appendFixed(text, alpha, 3);
  text += ')';
  return text;
}

// A named colour in one scheme: its CSS value, and its channels where a translucent form of it
// is made ("#RRGGBB" and "rgba(r,g,b,a)" values; `alpha` 1 for the first).
struct SchemeColor {
  std::string_view css;
  bool channels = false;
  int r = 0, g = 0, b = 0;
  double alpha = 1;
};

int hexByte(std::string_view two) {
  int value = 0;
  std::from_chars(two.data(), two.data() + two.size(), value, 16);
  return value;
}

SchemeColor schemeColor(std::string_view css) {
  SchemeColor color{css};
  if (css.size() == 7 && css[0] == '#') {
    color.channels = true;
    color.r = hexByte(css.substr(1, 2));
    color.g = hexByte(css.substr(3, 2));
    color.b = hexByte(css.substr(5, 2));
    return color;
  }
  if (!css.starts_with("rgba(")) return color;
  const char* at = css.data() + 5;
  const char* end = css.data() + css.size();
  int* channels[] = {&color.r, &color.g, &color.b};
  for (int* channel : channels) {
    auto read = std::from_chars(at, end, *channel);
    if (read.ec != std::errc() || read.ptr == end || *read.ptr != ',') return color;
    at = read.ptr + 1;
  }
  auto read = std::from_chars(at, end, color.alpha);
  color.channels = read.ec == std::errc() && read.ptr != end && *read.ptr == ')';
  return color;
}

}  // namespace

// Colours travel as CSS values the page assigns through the style object; only names this
// table knows and #RRGGBB pass, so nothing else reaches the page's styles. The table's values
// are read once, into the channels a translucent form is made from.
std::optional<std::string> cssColor(const ui::ShapeStyle& style, bool dark, Size box) {
  struct Named {
    SchemeColor light, dark;
  };
  static const std::unordered_map<std::string_view, Named> named = [] {
    static constexpr std::pair<std::string_view, std::pair<std::string_view, std::string_view>>
        kTable[] = {
            {"primary", {"#1d1d1f", "#f5f5f7"}},
            {"secondary", {"rgba(60,60,67,0.6)", "rgba(235,235,245,0.6)"}},
            {"tertiary", {"rgba(60,60,67,0.3)", "rgba(235,235,245,0.3)"}},
            {"quaternary", {"rgba(60,60,67,0.18)", "rgba(235,235,245,0.16)"}},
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
            {"textBackground", {"#ffffff", "#1e1e1e"}},
            {"separator", {"rgba(0,0,0,0.1)", "rgba(255,255,255,0.1)"}},
            // The system's own colour names, as the views write them.
            {"labelColor", {"rgba(0,0,0,0.85)", "rgba(255,255,255,0.85)"}},
            {"secondaryLabelColor", {"rgba(0,0,0,0.5)", "rgba(255,255,255,0.55)"}},
            {"tertiaryLabelColor", {"rgba(0,0,0,0.26)", "rgba(255,255,255,0.25)"}},
            {"quaternaryLabel", {"rgba(0,0,0,0.1)", "rgba(255,255,255,0.1)"}},
            {"controlAccentColor", {"#007aff", "#0a84ff"}},
            {"linkColor", {"#0068da", "#419cff"}},
            {"windowBackgroundColor", {"#ececec", "#323232"}},
            {"controlBackgroundColor", {"#ffffff", "#1e1e1e"}},
            {"textBackgroundColor", {"#ffffff", "#1e1e1e"}},
            {"separatorColor", {"rgba(0,0,0,0.1)", "rgba(255,255,255,0.1)"}},
            {"systemYellow", {"#ffcc00", "#ffd60a"}},
            {"systemYellowColor", {"#ffcc00", "#ffd60a"}},
            {"systemOrangeColor", {"#ff9500", "#ff9f0a"}},
            {"alternateSelectedControlTextColor", {"#ffffff", "#ffffff"}},
            // A material written as a colour: the same translucent fill as the material itself.
            {"regularMaterial", {"rgba(246,246,246,0.72)", "rgba(40,40,40,0.72)"}},
        };
    std::unordered_map<std::string_view, Named> table;
    for (const auto& [name, values] : kTable)
      table.emplace(name, Named{schemeColor(values.first), schemeColor(values.second)});
    return table;
  }();
  switch (style.kind) {
    case ui::ShapeStyle::Kind::color: {
      const std::string& name = style.name;
      const bool hex = name.size() == 7 && name[0] == '#' &&
                       std::all_of(name.begin() + 1, name.end(), [](char ch) {
                         return std::isxdigit(static_cast<unsigned char>(ch)) != 0;
                       });
      SchemeColor color;
      if (hex) {
        color = schemeColor(name);
      } else if (auto it = named.find(name); it != named.end()) {
        color = dark ? it->second.dark : it->second.light;
      } else {
        return std::nullopt;
      }
      if (style.opacity >= 1 || color.css == "transparent" || !color.channels)
        return std::string(color.css);
      // A translucent colour takes the style's opacity on its own alpha.
      return rgbaText(color.r, color.g, color.b, std::clamp(color.alpha * style.opacity, 0.0, 1.0));
    }
    case ui::ShapeStyle::Kind::linearGradient:
    case ui::ShapeStyle::Kind::radialGradient:
      return cssGradient(style, dark, box);
    case ui::ShapeStyle::Kind::material:
    case ui::ShapeStyle::Kind::glass:
      // Materials are approximated by a translucent fill; the page blurs what lies behind.
      return dark ? "rgba(40,40,40,0.72)" : "rgba(246,246,246,0.72)";
  }
  return std::nullopt;
}

namespace {

const char* weightName(ui::FontWeight weight) {
  switch (weight) {
    case ui::FontWeight::ultraLight:
      return "200";
    case ui::FontWeight::thin:
      return "100";
    case ui::FontWeight::light:
      return "300";
    case ui::FontWeight::regular:
      return "400";
    case ui::FontWeight::medium:
      return "500";
    case ui::FontWeight::semibold:
      return "600";
    case ui::FontWeight::bold:
      return "700";
    case ui::FontWeight::heavy:
      return "800";
    case ui::FontWeight::black:
      return "900";
  }
  return "400";
}

std::string_view ariaRole(const ui::NodeData& d) {
  using ui::NodeKind;
  switch (d.kind) {
    case NodeKind::button:
      return "button";
    case NodeKind::menu:
      return "button";
    case NodeKind::textField:
    case NodeKind::secureField:
      return "textbox";
    case NodeKind::toggle:
      return "checkbox";
    case NodeKind::picker:
      return "combobox";
    case NodeKind::progress:
      return "progressbar";
    case NodeKind::image:
      return d.axLabel ? "img" : "";
    case NodeKind::divider:
      return "separator";
    default:
      // A view that says it is a button (a drag strip, a custom control) is one to a person.
      if ((d.axTraits & ui::AccessibilityTrait::kButton) != 0) return "button";
      // One element that holds its children as its own, with a name (a card): a named group.
      if (d.accessibilityExtras().axChildren == ui::AccessibilityChildBehavior::contain &&
          d.axLabel && !d.axLabel->empty())
        return "group";
      return "";
  }
}

// A short id for a view node: the FNV-1a hash of its identity path (which holds type names and
// grows with the depth) in base 36. The view layer keeps that hash on every node it placed, so
// the path is made only for a node it did not.
void appendShortID(std::string& out, std::uint64_t hash) {
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  char digits[11];
  for (int i = 0; i < 11; ++i, hash /= 36) digits[i] = kDigits[hash % 36];
  out.append(digits, sizeof digits);
}

std::uint64_t identityHash(const ui::NodeData& d) {
  if (d.identityHash != 0) return d.identityHash;
  return ui::identityHashOf(d.identity());
}

// How opaque a mask's colour is: the mask keeps what lies under its opaque parts.
double maskAlpha(const std::string& name, double opacity) {
  return name == "clear" ? 0.0 : std::clamp(opacity, 0.0, 1.0);
}

// One colour stop of a mask's gradient: how opaque it is, and where it stands.
struct MaskStop {
  double alpha = 1;
  std::optional<double> location;
};

MaskStop maskStop(std::string_view text, double opacity) {
  const GradientStop stop = gradientStop(text);
  return {maskAlpha(stop.name, opacity * stop.opacity), stop.location};
}

// A mask made of fills laid side by side along one axis (solid colours and gradients along that
// axis: the fading edges of a scrolled list from top to bottom, a row's trailing edge fading
// under a badge from leading to trailing) as a CSS mask image over the node. Masks of another
// shape are left out: the content is then drawn unmasked.
std::optional<std::string> cssMask(const ui::NodeData& node) {
  const auto& mask = node.drawingExtras().maskContent;
  if (!mask) return std::nullopt;
  struct Band {
    double from, to;
    std::vector<std::pair<double, double>> stops;  // (position in the band 0…1, alpha)
  };
  std::vector<const ui::NodeData*> fills;
  std::vector<const ui::NodeData*> pending{&mask->data()};
  bool horizontal = false;
  while (!pending.empty()) {
    const ui::NodeData& d = *pending.back();
    pending.pop_back();
    for (const auto& child : d.children) pending.push_back(&child.data());
    const bool rectangle =
        d.kind == ui::NodeKind::shape && d.shape.kind == ui::Shape::Kind::rectangle;
    if (d.kind != ui::NodeKind::color && !rectangle) continue;
    if (!d.fill || d.frame.width() <= 0 || d.frame.height() <= 0) continue;
    if (d.fill->kind == ui::ShapeStyle::Kind::linearGradient &&
        d.fill->startPoint.y == d.fill->endPoint.y)
      horizontal = true;
    fills.push_back(&d);
  }
  const double length = horizontal ? node.frame.width() : node.frame.height();
  std::vector<Band> bands;
  for (const ui::NodeData* d : fills) {
    const ui::ShapeStyle& fill = *d->fill;
    const double from =
        horizontal ? d->frame.minX() - node.frame.minX() : d->frame.minY() - node.frame.minY();
    Band band{from, from + (horizontal ? d->frame.width() : d->frame.height()), {}};
    if (fill.kind == ui::ShapeStyle::Kind::color) {
      const double a = maskAlpha(fill.name, fill.opacity);
      band.stops = {{0, a}, {1, a}};
    } else if (fill.kind == ui::ShapeStyle::Kind::linearGradient && fill.stops.size() >= 2 &&
               (horizontal
                    ? fill.startPoint.y == fill.endPoint.y && fill.startPoint.x < fill.endPoint.x
                    : fill.startPoint.x == fill.endPoint.x &&
                          fill.startPoint.y < fill.endPoint.y)) {
      for (std::size_t i = 0; i < fill.stops.size(); ++i) {
        const MaskStop stop = maskStop(fill.stops[i], fill.opacity);
        band.stops.emplace_back(
            stop.location.value_or(static_cast<double>(i) / (fill.stops.size() - 1)), stop.alpha);
      }
    } else {
      return std::nullopt;
    }
    bands.push_back(std::move(band));
  }
  if (bands.empty()) return std::nullopt;
  std::sort(bands.begin(), bands.end(),
            [](const Band& a, const Band& b) { return a.from < b.from; });
  std::string css = horizontal ? "linear-gradient(to right" : "linear-gradient(to bottom";
  auto add = [&](double alpha, double at) {
    css += ",rgba(0,0,0,";
    appendFixed(css, alpha, 3);
    css += ") ";
    appendFixed(css, at, 1);
    css += "px";
  };
  if (bands.front().from > 0) add(0, bands.front().from);
  for (const Band& band : bands) {
    for (const auto& [at, alpha] : band.stops) add(alpha, band.from + at * (band.to - band.from));
  }
  if (bands.back().to < length) add(0, bands.back().to);
  return css + ")";
}

// Whether the node's mask is made of text.
bool maskedByText(const ui::NodeData& node) {
  const auto& mask = node.drawingExtras().maskContent;
  if (!mask) return false;
  std::vector<const ui::NodeData*> pending{&mask->data()};
  while (!pending.empty()) {
    const ui::NodeData& d = *pending.back();
    pending.pop_back();
    if (d.kind == ui::NodeKind::text) return true;
    for (const auto& child : d.children) pending.push_back(&child.data());
  }
  return false;
}

class NodeEmitter {
 public:
  NodeEmitter(ScreenScene::Capture& out, std::string prefix, std::int64_t window, Point origin,
              bool dark, ScreenImages& images, ui::HostingView* host)
      : out_(out),
        prefix_(std::move(prefix)),
        window_(window),
        origin_(origin),
        dark_(dark),
        images_(images),
        host_(host) {}

  // The root of a tree, under its window (whose other children are counted there).
  void emitRoot(const ui::NodeData& d, const std::string& window, const Rect& windowRect) {
    Parent parent{0, window};
    emit(d, parent, windowRect, nullptr);
  }

 private:
  // A parent node as its children see it: its identity hash, and its id, made when a child is
  // written (a child taken over from the last capture needs none).
  struct Parent {
    std::uint64_t hash = 0;
    std::string id;  // the window's id for the root
  };
  const std::string& idOf(Parent& node) {
    if (node.id.empty()) {
      node.id = prefix_;
      appendShortID(node.id, node.hash);
    }
    return node.id;
  }

  // `index`: the count of the parent's children drawn so far (counted on when this one is);
  // null for the root, whose parent is the window. `parentRect`: the parent's rectangle in the
  // host's coordinates (the root's: the window's on the page). A node's rectangle in its parent's
  // is made from the two in the host's, so that it is the same, to the last bit, wherever the
  // window stands: a subtree taken over whole keeps it.
  void emit(const ui::NodeData& d, Parent& parent, const Rect& parentRect, int* index) {
    using ui::NodeKind;
    if (d.isHidden || d.kind == NodeKind::empty || d.opacity <= 0) return;
    // The frame holds the node's offset already (layout moves it there, and hit testing and
    // accessibility read it): it is drawn where it is.
    const Rect& local = d.frame;
    const Rect rect = index ? local
                            : Rect(origin_.x + local.minX(), origin_.y + local.minY(),
                                   local.width(), local.height());
    Parent self{identityHash(d), {}};
    const bool math =
        !d.accessibilityIdentifier.empty() && (d.accessibilityIdentifier == "markdown.math" ||
                                               d.accessibilityIdentifier == "markdown.mathBlock");
    const char* kind = math ? "math" : ui::nodeKindName(d.kind);
    const std::size_t element = out_.elements.size(), shownBefore = out_.shown,
                      liveBefore = out_.live;
    if (!index) {
      describe(d, out_.add(idOf(self), parent.id, kind, rect, parentRect), math);
    } else if (showsLiveState(d)) {
      const std::string& parentID = idOf(parent);
      describe(d, out_.addViewNode(idOf(self), parentID, (*index)++, kind, rect, parentRect), math);
      ++out_.live;
    } else {
      // The same version of the node at the same place under the same parent writes the same
      // element: the last capture's is taken over.
      const ScreenScene::Capture::Source source{writtenFrom(d),
                                                self.hash,
                                                parent.hash,
                                                window_,
                                                rect.minX() - parentRect.minX(),
                                                rect.minY() - parentRect.minY(),
                                                rect.width(),
                                                rect.height(),
                                                *index,
                                                dark_};
      ++*index;
      const auto id = [&]() -> const std::string& { return idOf(self); };
      // Nothing in the subtree changed since the last capture took it: its elements all stand.
      if (out_.keepSubtree(source, d.subtreeStamp, id)) return;
      if (!out_.keep(source, id)) {
        const std::string& parentID = idOf(parent);
        describe(d, out_.addViewNode(idOf(self), parentID, source.index, kind, rect, parentRect),
                 math);
        out_.elements.back().source = source;
      }
    }
    // Paint order: backgrounds, content, overlays, then presented popovers and menus.
    int children = 0;
    for (const auto& b : d.backgrounds) emit(b.content.data(), self, local, &children);
    if (!math) {
      for (const auto& child : d.children) emit(child.data(), self, local, &children);
    }
    for (const auto& o : d.overlays) emit(o.content.data(), self, local, &children);
    for (const auto& p : d.menuExtras().resolvedPopover) emit(p.data(), self, local, &children);
    for (const auto& m : d.menuExtras().resolvedMenu) emit(m.data(), self, local, &children);
    if (index && out_.live == liveBefore)
      out_.elements[element].subtree = {d.subtreeStamp, out_.shown - shownBefore};
  }

  // Whether the node's element shows more than the node holds: what bindings, platform views,
  // the host's fields and the keys' place answer now, the frames of a mask's fills, or pixels the
  // image store must see again to keep them. Such an element is written anew every time.
  static bool showsLiveState(const ui::NodeData& d) {
    using ui::NodeKind;
    switch (d.kind) {
      case NodeKind::textField:
      case NodeKind::secureField:
      case NodeKind::toggle:
      case NodeKind::picker:
      case NodeKind::platformView:
        return true;
      case NodeKind::image:
        if (!d.imageExtras().imageData.empty() ||
            (!d.imageExtras().isSystemSymbol && !d.imageExtras().imageName.empty()))
          return true;
        break;
      default:
        break;
    }
    return d.drawingExtras().maskContent.has_value();
  }

  // What the element is written from besides where the node stands: its change stamp, and what
  // it shows of other nodes, which change without it: a scroll view's content frame (its
  // indicator), the views flowing in a text (the room it leaves them). Folded into one word that
  // is never 0; a different version of any of them makes a different word.
  static std::uint64_t writtenFrom(const ui::NodeData& d) {
    std::uint64_t word = d.changeStamp;
    const auto fold = [&word](std::uint64_t value) {
      word ^= value + 0x9e3779b97f4a7c15ULL + (word << 6) + (word >> 2);
    };
    const auto foldRect = [&](const Rect& r) {
      fold(std::bit_cast<std::uint64_t>(r.minX()));
      fold(std::bit_cast<std::uint64_t>(r.minY()));
      fold(std::bit_cast<std::uint64_t>(r.width()));
      fold(std::bit_cast<std::uint64_t>(r.height()));
    };
    if (d.kind == ui::NodeKind::scrollView && !d.children.empty()) {
      foldRect(d.frame);
      foldRect(d.children.front().data().frame);
    } else if (d.kind == ui::NodeKind::text) {
      for (const auto& run : d.runs) {
        if (!run.inlineView) continue;
        fold(identityHash(*run.inlineView));
        fold(std::bit_cast<std::uint64_t>(run.inlineView->frame.width()));
      }
    }
    return word == 0 ? 1 : word;
  }

  // Whether a text or a labelled view inside the node gives it a name of its own.
  static bool showsWords(const ui::NodeData& d) {
    if (d.isHidden || d.axHidden) return false;
    if ((d.kind == ui::NodeKind::text && !d.runs.empty()) || (d.axLabel && !d.axLabel->empty()))
      return true;
    for (const auto& child : d.children) {
      if (showsWords(child.data())) return true;
    }
    return false;
  }

  void describe(const ui::NodeData& d, ElementWriter& e, bool math) {
    using ui::NodeKind;
    if (auto role = ariaRole(d); !role.empty()) e["role"] = role;
    std::string_view label = d.axLabel ? std::string_view(*d.axLabel) : std::string_view();
    if (label.empty() && (d.kind == NodeKind::button || d.kind == NodeKind::toggle ||
                          d.kind == NodeKind::textField || d.kind == NodeKind::secureField ||
                          d.kind == NodeKind::picker)) {
      label = d.title;
    }
    // A control drawn as a symbol alone (a "+", a chip's ×) is named by its help text, as a
    // screen reader reads the platform's button by its tool tip.
    if (label.empty() && (d.kind == NodeKind::button || d.kind == NodeKind::menu) && !showsWords(d))
      label = d.accessibilityExtras().helpText;
    if (!label.empty()) e["label"] = label;
    if (d.accessibilityExtras().axValue) e["axv"] = *d.accessibilityExtras().axValue;
    if (d.axHidden) e["axh"] = true;
    if (!d.accessibilityExtras().helpText.empty()) e["tip"] = d.accessibilityExtras().helpText;
    if (d.isFocused) e["focus"] = true;
    if (d.resolvedDisabled) e["off"] = true;
    if (d.opacity < 1) e["o"] = d.opacity;
    if (d.drawingExtras().clipShape)
      e["clip"] = d.drawingExtras().clipShape->kind == ui::Shape::Kind::rectangle
                      ? 0.0
                      : radius(*d.drawingExtras().clipShape, d);
    if (d.kind == NodeKind::scrollView) {
      e["clip"] = 0.0;
      scrollIndicator(d, e);
    }
    if (d.drawingExtras().shadow) e["shadow"] = true;
    if (auto mask = cssMask(d)) {
      e["mask"] = *mask;
    } else if (maskedByText(d)) {
      // Glyphs keep only what lies under them (a highlight sweeping through a status line): the
      // page has no mask of the text, and the content drawn whole would cover the line.
      e["mask"] = "linear-gradient(transparent,transparent)";
    }
    if (math) {
      e["tex"] = d.axLabel.value_or(d.runs.empty() ? "" : d.runs.front().text);
      if (d.accessibilityIdentifier == "markdown.mathBlock") {
        e["display"] = true;
        // The font the layout measured the formula's room with (its text, inside its frame).
        const ui::NodeData& text = d.children.empty() ? d : d.children.front().data();
        e["fs"] = text.resolvedFont.size;
      }
      e["role"] = "math";
      return;
    }
    switch (d.kind) {
      case NodeKind::text: {
        // The runs are written in place, each an object inside the element's own text.
        std::string& runs = e.raw("runs");
        runs += '[';
        bool first = true;
        for (const auto& run : d.runs) {
          if (!first) runs += ',';
          first = false;
          NestedObject r(runs);
          if (run.inlineView) {
            // The view is drawn as a child; the text leaves its room, and the page moves the view
            // onto that room, so that it stands in the sentence as the browser lays it out (the
            // full stop after inline math stays after it).
            r["gap"] = run.inlineView->frame.width();
            std::string vid = prefix_;
            appendShortID(vid, identityHash(*run.inlineView));
            r["vid"] = vid;
            r.close();
            continue;
          }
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
          r.close();
        }
        runs += ']';
        font(d, e);
        if (d.resolvedLineLimit) e["lines"] = *d.resolvedLineLimit;
        if (d.lineSpacing > 0) e["lsp"] = d.lineSpacing;
        if (d.textAlignment) {
          e["align"] = *d.textAlignment == ui::TextAlignment::center     ? "center"
                       : *d.textAlignment == ui::TextAlignment::trailing ? "right"
                                                                         : "left";
        }
        break;
      }
      case NodeKind::textField:
      case NodeKind::secureField:
        describeField(d, e);
        break;
      case NodeKind::toggle:
        e["t"] = d.title.str();
        e["on"] = d.controlExtras().boolBinding ? d.controlExtras().boolBinding.get() : false;
        // Layout sized a switch wider and taller than a checkbox: the page draws the one it sized.
        if (d.toggleStyle == ui::ToggleStyleKind::switchStyle) e["sw"] = true;
        break;
      case NodeKind::picker: {
        const std::string selected =
            d.controlExtras().selection ? d.controlExtras().selection.get() : std::string();
        e["t"] = d.title.str();
        for (const auto& option : d.controlExtras().options) {
          if (option.tag == selected) e["v"] = option.label;
        }
        break;
      }
      case NodeKind::button:
      case NodeKind::menu:
        if (d.children.empty()) {
          e["t"] = d.title.str();
        } else if (d.kind == NodeKind::button) {
          // Layout gave a push button room for its bezel around the label: the page draws it.
          const auto style = d.buttonStyle.value_or(ui::ButtonStyleKind::automatic);
          if (style == ui::ButtonStyleKind::automatic || style == ui::ButtonStyleKind::bordered) {
            e["bz"] = 1;
          } else if (style == ui::ButtonStyleKind::borderedProminent) {
            e["bz"] = 2;
          }
        }
        break;
      case NodeKind::image:
        e["img"] = d.imageExtras().imageName;
        if (d.imageExtras().isSystemSymbol) e["sym"] = true;
        if (d.imageExtras().imageData.empty() && !d.imageExtras().isSystemSymbol &&
            !d.imageExtras().imageName.empty()) {
          bundleImage(d, e);
        } else if (!d.imageExtras().imageData.empty()) {
          // Pixels go by their key; the page fetches each distinct image once.
          if (auto key = images_.add(d.imageExtras().imageData,
                                     static_cast<int>(d.imageExtras().imagePixelSize.width),
                                     static_cast<int>(d.imageExtras().imagePixelSize.height))) {
            e["src"] = "/image/" + *key + ".png";
          }
          if (d.imageExtras().aspect)
            e["fit"] = *d.imageExtras().aspect == ui::ImageScaling::fill ? "cover" : "contain";
        }
        font(d, e);
        break;
      case NodeKind::platformView:
        describeTextView(d, e);
        describeSlider(d, e);
        describeGlassEffect(d, e);
        // A view that lets the desktop's clicks through where the pointer lands in it (an overlay
        // that takes presses only at its edges, a reader of pointer movement) must not stand in
        // front of the page's own elements under it either.
        if (auto* view = d.lifecycleExtras().platformView.get();
            view && !view->hitTest({view->frame.midX(), view->frame.midY()}))
          e["pass"] = true;
        break;
      case NodeKind::progress:
        if (d.controlExtras().progressValue)
          e["pv"] = *d.controlExtras().progressValue /
                    (d.controlExtras().progressTotal > 0 ? d.controlExtras().progressTotal : 1);
        break;
      case NodeKind::shape:
      case NodeKind::color: {
        if (d.fill) {
          if (auto c = cssColor(*d.fill, dark_, d.frame.size)) e["fill"] = *c;
          if (d.fill->kind == ui::ShapeStyle::Kind::material ||
              d.fill->kind == ui::ShapeStyle::Kind::glass) {
            e["mat"] = true;
          }
        } else if (d.kind == NodeKind::shape && !d.stroke) {
          if (auto c = cssColor(d.resolvedForeground.value_or(ui::Color::primary()), dark_))
            e["fill"] = *c;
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
      case ui::Shape::Kind::rectangle:
        return 0;
      case ui::Shape::Kind::roundedRectangle:
        return shape.cornerRadius;
      case ui::Shape::Kind::capsule:
      case ui::Shape::Kind::circle:
      case ui::Shape::Kind::ellipse:
        return std::min(d.frame.width(), d.frame.height()) / 2;
    }
    return 0;
  }

  // Where a scroll view's content stands against its bounds, for the indicator the page shows
  // while it scrolls: [content length, scrolled distance, vertical], along its axis, when the
  // content is longer than the bounds.
  static void scrollIndicator(const ui::NodeData& d, ElementWriter& e) {
    if (!d.scrollExtras().showsIndicators || d.children.empty()) return;
    const Rect& content = d.children.front().data().frame;
    const bool vertical = d.axis == ui::Axis::vertical;
    const double length = vertical ? content.height() : content.width();
    const double bounds = vertical ? d.frame.height() : d.frame.width();
    if (length <= bounds + 0.5) return;
    const double offset =
        vertical ? d.frame.minY() - content.minY() : d.frame.minX() - content.minX();
    RawJSON value{"["};
    appendFixed(value.text, length, 1);
    value.text += ',';
    appendFixed(value.text, std::max(0.0, offset), 1);
    value.text += vertical ? ",1]" : ",0]";
    e["sc"] = value;
  }

  // The platform's glass view (behind the launcher's capsule) is drawn as the glass it stands
  // for, in its own corner radius: without it the capsule's glyphs stand straight on whatever
  // lies behind the window.
  void describeGlassEffect(const ui::NodeData& d, ElementWriter& e) {
    const auto* glass =
        dynamic_cast<const RoundedGlassEffectView*>(d.lifecycleExtras().platformView.get());
    if (!glass) return;
    if (auto c = cssColor(ui::Glass::regular(), dark_)) e["fill"] = *c;
    e["mat"] = true;
    const double side = std::min(d.frame.width(), d.frame.height());
    e["rad"] = std::min(glass->maxCornerRadius(), side / 2);
  }

  // A slider: where its knob sits (0 to 1) and how many steps it has.
  void describeSlider(const ui::NodeData& d, ElementWriter& e) {
    const auto* slider =
        dynamic_cast<const ui::SliderView*>(d.lifecycleExtras().platformView.get());
    if (!slider) return;
    e["sl"] = slider->fraction();
    if (slider->step && *slider->step > 0 && slider->maximum > slider->minimum)
      e["ticks"] = std::round((slider->maximum - slider->minimum) / *slider->step) + 1;
  }

  // A field: the part of its text (bullets for a secure one) that its width shows, where the view
  // layer measured it to start, and the caret or selection band while the field has the keys, in
  // the field's coordinates. Only the visible part goes out, so a field holding megabytes costs
  // the page a line.
  void describeField(const ui::NodeData& d, ElementWriter& e) {
    auto& field = const_cast<ui::NodeData&>(d);
    const ui::FieldGeometry geometry = host_ ? host_->fieldGeometry(field) : ui::FieldGeometry{};
    e["v"] = geometry.visibleText;
    e["ph"] = d.title.str();
    e["tx"] = geometry.textX;
    // A plain field has no bezel: the layout gave it only its line of text.
    if (d.textFieldStyle == ui::TextFieldStyleKind::plain) e["plain"] = true;
    font(d, e);
    const bool hasKeys = host_ && platform::WindowServer::shared().keysReach(
                                      static_cast<const platform::Responder*>(host_));
    if (!hasKeys) return;
    e["ly"] = geometry.lineTop;
    e["lh"] = geometry.lineHeight;
    if (geometry.caretX) e["cx"] = *geometry.caretX;
    if (geometry.selectionX) {
      e["sx0"] = geometry.selectionX->first;
      e["sx1"] = geometry.selectionX->second;
    }
  }

  // A bridged text view (alone or as a scroll view's document) is drawn with its text, or its
  // placeholder, its font and insets, the scrolled distance, and the selection or caret while it
  // has the keys. Offsets count UTF-16 code units, as the page's strings do. Only the rows within
  // a screenful of the visible ones go out (offsets then count from the first of them, and the
  // scrolled distance from its row), so a text of megabytes costs the page a few screens.
  void describeTextView(const ui::NodeData& d, ElementWriter& e) {
    const ui::PlatformView* view = d.lifecycleExtras().platformView.get();
    const auto* text = dynamic_cast<const ui::TextView*>(ui::contentView(view));
    if (!text) return;
    const auto* scroll = dynamic_cast<const ui::PlatformScrollView*>(view);
    const double scrolled = scroll ? std::max(0.0, scroll->scrollOffset()) : 0.0;
    const double shown = (scroll ? view->frame : text->frame).height();
    // Before its first layout the view has no height to show: all of it goes.
    const auto rows =
        shown > 0 ? text->rowsBetween(scrolled - shown, scrolled + 2 * shown, text->frame.width())
                  : ui::TextView::RowSlice{{0, text->length()}, 0};
    const ui::TextRange slice = rows.range;
    // An editable one is a text box to a screen reader, named by its label, else by its
    // placeholder; another (a message's text) is read as the text it shows.
    if (text->isEditable) {
      e["role"] = "textbox";
      if ((!d.axLabel || d.axLabel->empty()) && !text->placeholder.empty())
        e["label"] = text->placeholder;
    }
    e["tv"] = text->substring(slice);
    if (text->isShowingPlaceholder() && !text->placeholder.empty()) e["ph"] = text->placeholder;
    e["fs"] = text->font.size;
    if (text->font.weight != ui::FontWeight::regular) e["fw"] = weightName(text->font.weight);
    if (text->font.design == ui::FontDesign::monospaced) e["mono"] = true;
    e["lh"] = text->fixedLineHeight.value_or(text->font.lineHeight());
    e["pt"] = text->textContainerInset.top;
    e["pl"] = text->textContainerInset.leading + text->lineFragmentPadding;
    // The lines wrap where the view's layout wraps them, inside the trailing inset too.
    if (double trailing = text->textContainerInset.trailing + text->lineFragmentPadding;
        trailing > 0)
      e["pr"] = trailing;
    if (!text->wordWraps) e["nowrap"] = true;
    attachments(*text, slice, e);
    if (double offset = scrolled - rows.offset; offset > 0) e["sy"] = offset;
    if (platform::WindowServer::shared().keysReach(text)) {
      // A caret outside the rows sent is not drawn; a selection is cut to them.
      const ui::TextRange selection = text->selectedRange();
      const std::size_t start = std::clamp(selection.location, slice.location, slice.end());
      const std::size_t end = std::clamp(selection.end(), slice.location, slice.end());
      if (end > start || (selection.length == 0 && start == selection.location)) {
        e["ss"] = static_cast<double>(start - slice.location);
        e["se"] = static_cast<double>(end - slice.location);
      }
    }
  }

  // The images standing for the text view's attachment characters, where they have pixels: each
  // drawn in its character's place at the size the layout gave it, on the baseline's offset.
  void attachments(const ui::TextView& text, ui::TextRange slice, ElementWriter& e) {
    RawJSON list{"["};
    for (const auto& run : text.attributeRuns()) {
      if (!run.attributes.contains("attachment")) continue;
      const std::size_t from = std::max(run.range.location, slice.location);
      const std::size_t to = std::min(run.range.end(), slice.end());
      for (std::size_t at = from; at < to; ++at) {
        const auto attachment = text.attachmentAt(at);
        if (!attachment || !attachment->pixels) continue;
        const auto& pixels = *attachment->pixels;
        const auto key = images_.add(pixels.rgba, pixels.width, pixels.height);
        if (!key) continue;
        ElementWriter a;
        a["at"] = at - slice.location;
        a["w"] = attachment->size.width;
        a["h"] = attachment->size.height;
        a["b"] = attachment->baselineOffset;
        a["src"] = "/image/" + *key + ".png";
        if (list.text.size() > 1) list.text += ',';
        list.text += std::move(a).finish();
      }
    }
    if (list.text.size() > 1) e["att"] = RawJSON{list.text + "]"};
  }

  // A named image of the application's resources, drawn at the size the layout gave it; a
  // template image goes as a mask the page fills with the view's colour.
  void bundleImage(const ui::NodeData& d, ElementWriter& e) {
    auto icon = BundleIconCache::shared().renderedImage(
        d.imageExtras().imageName, {d.frame.width(), d.frame.height()}, d.imageExtras().isTemplate);
    if (!icon) return;
    auto key = images_.add(icon->pixels.rgba, icon->pixels.width, icon->pixels.height);
    if (!key) return;
    e["src"] = "/image/" + *key + ".png";
    if (d.imageExtras().isTemplate) e["tpl"] = true;
    if (d.imageExtras().aspect)
      e["fit"] = *d.imageExtras().aspect == ui::ImageScaling::fill ? "cover" : "contain";
  }

  void font(const ui::NodeData& d, ElementWriter& e) {
    e["fs"] = d.resolvedFont.size;
    if (d.resolvedFont.weight != ui::FontWeight::regular)
      e["fw"] = weightName(d.resolvedFont.weight);
    if (d.resolvedFont.italic) e["it"] = true;
    if (d.resolvedFont.design == ui::FontDesign::monospaced) e["mono"] = true;
    if (d.resolvedForeground) {
      if (auto c = cssColor(*d.resolvedForeground, dark_)) e["c"] = *c;
    }
  }

  ScreenScene::Capture& out_;
  std::string prefix_;
  std::int64_t window_;  // the number of the window the tree is drawn in
  Point origin_;
  bool dark_;
  ScreenImages& images_;
  ui::HostingView* host_;
};

}  // namespace

void addViewTree(ScreenScene::Capture& out, ui::HostingView& host, const ui::NodeData& tree,
                 const std::string& windowID, std::int64_t windowNumber, const Rect& windowRect,
                 Point origin, bool dark, ScreenImages& images) {
  NodeEmitter emitter(out, windowID + ":", windowNumber, origin, dark, images, &host);
  emitter.emitRoot(tree, windowID, windowRect);
}

}  // namespace ondrel::platform::screen
