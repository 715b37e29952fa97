#include "ui/Layout.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <span>
#include <string_view>

#include "ui/NodePrefetch.h"
#include "ui/PlatformView.h"

namespace ondrel::ui::layout {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kDefaultSpacing = 8;
constexpr std::size_t kMeasuresKept = 16;

// Where the running `place` notes what it placed (see `place`).
thread_local std::vector<NodeData*>* noted = nullptr;

enum class StackAxis { none, horizontal, vertical };

// A list a pass needs only while it runs: taken from a pool of the thread and given back with its
// capacity, so that measuring and placing thousands of stacks allocates almost nothing once the
// pool is warm. Passes nest (a stack measures its children), so several are out at a time.
template <typename T>
class Scratch {
 public:
  Scratch() {
    auto& pool = poolOfThread();
    if (!pool.empty()) {
      items_ = std::move(pool.back());
      pool.pop_back();
    }
  }
  ~Scratch() {
    items_.clear();
    auto& pool = poolOfThread();
    if (pool.size() < kKept && items_.capacity() <= kLargestKept) pool.push_back(std::move(items_));
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  std::vector<T>& operator*() { return items_; }
  std::vector<T>* operator->() { return &items_; }
  T& operator[](std::size_t i) { return items_[i]; }

 private:
  static constexpr std::size_t kKept = 64;
  static constexpr std::size_t kLargestKept = 4096;
  static std::vector<std::vector<T>>& poolOfThread() {
    thread_local std::vector<std::vector<T>> pool;
    return pool;
  }
  std::vector<T> items_;
};

// Children of a stack with groups spliced in.
void flatten(NodeData& node, std::vector<NodeData*>& out) {
  for (auto& child : node.children) {
    if (child.data().kind == NodeKind::group) {
      flatten(child.data(), out);
    } else if (!child.isEmpty()) {
      out.push_back(&child.data());
    }
  }
}

Size measure(NodeData& node, Proposal p, StackAxis axis);

double textWidthOf(const NodeData& node, std::string_view text) {
  return node.resolvedFont.width(text, node.trackingAmount);
}

Size measureText(NodeData& node, Proposal p) {
  std::string joined;
  if (node.runs.size() != 1) joined = node.text();
  std::string_view text = node.runs.size() == 1 ? std::string_view(node.runs.front().text) : joined;
  const Font& font = node.resolvedFont;
  double lineHeight = font.lineHeight();
  double natural = textWidthOf(node, text);
  if (text.empty()) return {0, lineHeight};
  if (!p.width || *p.width >= natural) return {natural, lineHeight};
  double width = std::max(0.0, *p.width);
  if (node.resolvedLineLimit == 1) return {width, lineHeight};
  // Greedy word wrap with the fixed metrics; words are what white space separates.
  int lines = 1;
  double line = 0;
  double widest = 0;
  double space = font.advance();
  auto isSpace = [](char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; };
  std::string_view rest = text;
  while (true) {
    std::size_t start = 0;
    while (start < rest.size() && isSpace(rest[start])) ++start;
    if (start == rest.size()) break;
    std::size_t end = start;
    while (end < rest.size() && !isSpace(rest[end])) ++end;
    std::string_view word = rest.substr(start, end - start);
    rest = rest.substr(end);
    double w = font.width(word, node.trackingAmount);
    double needed = line == 0 ? w : line + space + w;
    if (line > 0 && needed > width) {
      widest = std::max(widest, line);
      ++lines;
      line = w;
    } else {
      line = needed;
    }
    // A word wider than the line breaks over several lines.
    while (line > width && width > 0) {
      ++lines;
      line -= width;
      widest = width;
    }
  }
  widest = std::max(widest, std::min(line, width));
  if (node.resolvedLineLimit) lines = std::min(lines, *node.resolvedLineLimit);
  return {std::min(width, std::max(widest, 0.0)), lines * lineHeight};
}

// Texts whose runs change metrics, hold views or links flow run by run: words wrap greedily at the
// proposed width, an inline view is placed like one word, a line is as high as its tallest item.
// Found once per resolution: measuring looks at every run, and a text is measured at several
// proposals and placed.
bool needsFlow(NodeData& node) {
  if (!node.textFlowKnown) {
    node.textFlows = std::any_of(node.runs.begin(), node.runs.end(), [](const TextRun& r) {
      return r.size || r.design || r.inlineView || r.link;
    });
    node.textFlowKnown = 1;
  }
  return node.textFlows != 0;
}

Font runFont(const NodeData& node, const TextRun& run) {
  Font font = node.resolvedFont;
  if (run.size) font.size = *run.size;
  if (run.design) font.design = *run.design;
  if (run.weight) font.weight = *run.weight;
  if (run.italic) font.italic = true;
  return font;
}

struct FlowLink {
  const std::string* url;
  Rect rect;
};

struct FlowResult {
  Size size;
  Scratch<std::pair<NodeData*, Rect>> atoms;  // relative to the text's origin
  Scratch<FlowLink> links;                    // relative to the text's origin
};

struct FlowPiece {
  NodeData* atom = nullptr;
  const std::string* url = nullptr;
  std::size_t run = 0;
  double x = 0, width = 0, height = 0;
};

void flowText(NodeData& node, std::optional<double> width, FlowResult& result) {
  bool wraps = node.resolvedLineLimit != 1;
  double limit = width && wraps && !std::isinf(*width) ? std::max(0.0, *width) : kInfinity;
  using Piece = FlowPiece;
  Scratch<Piece> scratchLine;
  std::vector<Piece>& line = *scratchLine;
  double x = 0, lineHeight = 0, y = 0, widest = 0;
  int lines = 0;
  auto endLine = [&] {
    ++lines;
    double height = lineHeight > 0 ? lineHeight : node.resolvedFont.lineHeight();
    bool counted = !node.resolvedLineLimit || lines <= *node.resolvedLineLimit;
    for (const auto& piece : line) {
      double top = y + (height - piece.height) / 2;
      if (piece.atom)
        result.atoms->push_back({piece.atom, Rect{piece.x, top, piece.width, piece.height}});
      if (piece.url) {
        auto& links = *result.links;
        Rect rect{piece.x, y, piece.width, height};
        if (!links.empty() && *links.back().url == *piece.url &&
            std::abs(links.back().rect.maxX() - piece.x) < 1e-9 && links.back().rect.minY() == y) {
          links.back().rect.size.width += piece.width;
        } else {
          links.push_back({piece.url, rect});
        }
      }
    }
    if (counted) {
      widest = std::max(widest, x);
      y += height;
    }
    line.clear();
    x = 0;
    lineHeight = 0;
  };
  auto place = [&](Piece piece) {
    if (x > 0 && x + piece.width > limit) endLine();
    piece.x = x;
    x += piece.width;
    lineHeight = std::max(lineHeight, piece.height);
    line.push_back(piece);
  };
  for (std::size_t r = 0; r < node.runs.size(); ++r) {
    const TextRun& run = node.runs[r];
    if (run.inlineView) {
      Size s = measure(*run.inlineView, {}, StackAxis::none);
      place({run.inlineView.get(), nullptr, r, 0, s.width, s.height});
      continue;
    }
    Font font = runFont(node, run);
    const std::string* url = run.link ? &*run.link : nullptr;
    std::size_t i = 0;
    const std::string& text = run.text;
    while (i < text.size()) {
      char c = text[i];
      if (c == '\n') {
        lineHeight = std::max(lineHeight, font.lineHeight());
        endLine();
        ++i;
        continue;
      }
      if (c == ' ') {
        if (x > 0) {
          double w = font.width(" ", node.trackingAmount);
          x += w;
          if (url) line.push_back({nullptr, url, r, x - w, w, font.lineHeight()});
        }
        ++i;
        continue;
      }
      std::size_t end = text.find_first_of(" \n", i);
      if (end == std::string::npos) end = text.size();
      double w = font.width(std::string_view(text).substr(i, end - i), node.trackingAmount);
      place({nullptr, url, r, 0, w, font.lineHeight()});
      i = end;
    }
  }
  if (!line.empty() || lines == 0) endLine();
  result.size = {std::isinf(limit) ? widest : std::min(widest, limit), y};
}

Size flowTextSize(NodeData& node, std::optional<double> width) {
  FlowResult result;
  flowText(node, width, result);
  return result.size;
}

bool ignoresHeight(NodeData& node, StackAxis axis);

struct StackPlan {
  Scratch<NodeData*> childList;
  Scratch<Size> sizeList;
  std::vector<NodeData*>& children = *childList;
  std::vector<Size>& sizes = *sizeList;
  Size total;
};

void planStack(NodeData& node, Proposal p, bool vertical, StackPlan& plan) {
  flatten(node, plan.children);
  const auto n = plan.children.size();
  plan.sizes.resize(n);
  if (n == 0) return;
  double spacing = node.spacing.value_or(kDefaultSpacing);
  double totalSpacing = spacing * static_cast<double>(n - 1);
  StackAxis childAxis = vertical ? StackAxis::vertical : StackAxis::horizontal;
  auto along = [&](Size s) { return vertical ? s.height : s.width; };
  auto cross = [&](Size s) { return vertical ? s.width : s.height; };
  auto propose = [&](std::optional<double> a) {
    return vertical ? Proposal{p.width, a} : Proposal{a, p.height};
  };
  std::optional<double> available = vertical ? p.height : p.width;
  // A column whose children ignore the proposed height has their sizes whatever it hands out.
  if (vertical && available && ignoresHeight(node, StackAxis::none)) available.reset();
  // A child measured before is looked at only in its front fields.
  const auto childAt = [&plan](std::size_t i) { return plan.children[i]; };
  const auto measured = [](const NodeData& c) { return c.measureCache.size() > 0; };
  const auto prefetch = [&](std::size_t i) {
    detail::prefetchAhead(static_cast<std::ptrdiff_t>(i) - 1, n, childAt, measured);
  };
  prefetch(0);
  if (!available) {
    for (std::size_t i = 0; i < n; ++i) {
      prefetch(i + 1);
      plan.sizes[i] = measure(*plan.children[i], propose(std::nullopt), childAxis);
    }
  } else {
    double remaining = *available - totalSpacing;
    Scratch<double> minimumList, flexibilityList;
    std::vector<double>& minimum = *minimumList;
    std::vector<double>& flexibility = *flexibilityList;
    Scratch<double> priorityList;
    std::vector<double>& priority = *priorityList;
    Scratch<std::uint8_t> fixedList;
    std::vector<std::uint8_t>& fixed = *fixedList;
    minimum.resize(n);
    flexibility.resize(n);
    priority.resize(n);
    fixed.assign(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
      prefetch(i + 1);
      // Spacers yield to every other child: they get what is left after the rest.
      priority[i] = plan.children[i]->kind == NodeKind::spacer ? -kInfinity
                                                               : plan.children[i]->layoutPriority;
      // A child of a column that ignores the proposed height has one size for every share:
      // measured once, it is neither asked again nor flexible.
      if (vertical && ignoresHeight(*plan.children[i], childAxis)) {
        plan.sizes[i] = measure(*plan.children[i], propose(std::nullopt), childAxis);
        minimum[i] = along(plan.sizes[i]);
        flexibility[i] = 0;
        fixed[i] = 1;
        continue;
      }
      minimum[i] = along(measure(*plan.children[i], propose(0.0), childAxis));
      double maximum = along(measure(*plan.children[i], propose(kInfinity), childAxis));
      flexibility[i] = maximum - minimum[i];
      if (std::isnan(flexibility[i])) flexibility[i] = kInfinity;  // both ends unbounded
    }
    Scratch<std::size_t> orderList;
    std::vector<std::size_t>& order = *orderList;
    order.resize(n);
    std::iota(order.begin(), order.end(), 0);
    auto priorityOf = [&priority](std::size_t i) { return priority[i]; };
    // Ties keep the children's order (as a stable sort would, without its buffer).
    const auto before = [&](std::size_t a, std::size_t b) {
      double pa = priorityOf(a), pb = priorityOf(b);
      if (pa != pb) return pa > pb;
      if (flexibility[a] != flexibility[b]) return flexibility[a] < flexibility[b];
      return a < b;
    };
    // A long column of fixed blocks is in order already: checking is linear, sorting is not.
    if (!std::is_sorted(order.begin(), order.end(), before)) std::sort(order.begin(), order.end(), before);
    std::size_t index = 0;
    while (index < n) {
      double priority = priorityOf(order[index]);
      std::size_t end = index;
      while (end < n && priorityOf(order[end]) == priority) ++end;
      double reserved = 0;
      for (std::size_t j = end; j < n; ++j) reserved += minimum[order[j]];
      double groupSpace = std::max(0.0, remaining - reserved);
      for (std::size_t j = index; j < end; ++j) {
        std::size_t i = order[j];
        double share = std::max(0.0, groupSpace / static_cast<double>(end - j));
        if (!fixed[i]) plan.sizes[i] = measure(*plan.children[i], propose(share), childAxis);
        groupSpace -= along(plan.sizes[i]);
        remaining -= along(plan.sizes[i]);
      }
      index = end;
    }
  }
  double alongTotal = totalSpacing;
  double crossMax = 0;
  for (const auto& s : plan.sizes) {
    alongTotal += along(s);
    crossMax = std::max(crossMax, cross(s));
  }
  plan.total = vertical ? Size{crossMax, alongTotal} : Size{alongTotal, crossMax};
}

// The plan the last measurement of a stack made. Placing a node measures it and then plans its
// stack again for the same proposal: with this the second plan is the first one's copy, which
// halves planning for a tree laid out afresh (a column places each child at its height, a
// proposal not measured before). Forgotten whenever a pass starts.
struct LastPlan {
  const NodeData* node = nullptr;
  std::optional<double> width, height;
  bool vertical = false;
  std::vector<NodeData*> children;
  std::vector<Size> sizes;
  Size total;
};
thread_local LastPlan lastPlan;

Size stackSize(NodeData& node, Proposal p, bool vertical) {
  StackPlan plan;
  planStack(node, p, vertical, plan);
  lastPlan.node = &node;
  lastPlan.width = p.width;
  lastPlan.height = p.height;
  lastPlan.vertical = vertical;
  lastPlan.children.assign(plan.children.begin(), plan.children.end());
  lastPlan.sizes.assign(plan.sizes.begin(), plan.sizes.end());
  lastPlan.total = plan.total;
  return plan.total;
}

// `planStack`, or the copy of the last plan when it was this one.
void planStackAgain(NodeData& node, Proposal p, bool vertical, StackPlan& plan) {
  if (lastPlan.node == &node && lastPlan.vertical == vertical && lastPlan.width == p.width &&
      lastPlan.height == p.height) {
    plan.children.assign(lastPlan.children.begin(), lastPlan.children.end());
    plan.sizes.assign(lastPlan.sizes.begin(), lastPlan.sizes.end());
    plan.total = lastPlan.total;
    return;
  }
  planStack(node, p, vertical, plan);
}

double clampTo(double value, std::optional<double> low, std::optional<double> high) {
  if (high) value = std::min(value, *high);
  if (low) value = std::max(value, *low);
  return value;
}

// One axis of a flexible frame: the platform's rule.
double flexibleAxis(std::optional<double> proposed, double child, std::optional<double> minimum,
                    std::optional<double> ideal, std::optional<double> maximum) {
  if (!proposed) {
    double base = ideal ? *ideal : child;
    return clampTo(base, minimum, maximum);
  }
  double lower = minimum.value_or(child);
  double upper = maximum.value_or(child);
  if (upper < lower) upper = lower;
  return std::clamp(*proposed, lower, upper);
}

Proposal inset(Proposal p, const EdgeInsets& e) {
  auto shrink = [](std::optional<double> v, double by) -> std::optional<double> {
    if (!v) return v;
    return std::max(0.0, *v - by);
  };
  return {shrink(p.width, e.leading + e.trailing), shrink(p.height, e.top + e.bottom)};
}

Proposal frameChildProposal(const NodeData& node, Proposal p) {
  if (!node.flexible) {
    return {node.width ? node.width : p.width, node.height ? node.height : p.height};
  }
  const auto& f = *node.flexible;
  auto axis = [](std::optional<double> v, std::optional<double> lo, std::optional<double> ideal,
                 std::optional<double> hi) -> std::optional<double> {
    if (!v) return ideal;
    return clampTo(*v, lo, hi);
  };
  return {axis(p.width, f.minWidth, f.idealWidth, f.maxWidth),
          axis(p.height, f.minHeight, f.idealHeight, f.maxHeight)};
}

// A frame's child with the frame's own padding around it, as a padding node inside the frame
// would measure it.
Size measurePadded(NodeData& frame, Proposal p, StackAxis axis) {
  const EdgeInsets& e = frame.insets;
  if (e.top == 0 && e.leading == 0 && e.bottom == 0 && e.trailing == 0)
    return measure(frame.children.front().data(), p, axis);
  Size child = measure(frame.children.front().data(), inset(p, e), axis);
  return {child.width + e.leading + e.trailing, child.height + e.top + e.bottom};
}

double orZero(std::optional<double> v, double fallback = 0) {
  if (!v || std::isinf(*v)) return fallback;
  return *v;
}

Size measureUncached(NodeData& node, Proposal p, StackAxis axis);

struct GridPlan {
  Scratch<NodeData*> rowList;
  // The cells of every row one after another; row r's are [cellStarts[r], cellStarts[r + 1]),
  // none for a row that spans the grid.
  Scratch<NodeData*> cellList;
  Scratch<std::size_t> cellStartList;
  Scratch<double> columnWidthList, rowHeightList;
  std::vector<NodeData*>& rows = *rowList;
  std::vector<double>& columnWidths = *columnWidthList;
  std::vector<double>& rowHeights = *rowHeightList;
  double hSpacing = kDefaultSpacing, vSpacing = kDefaultSpacing;
  Size total;
  std::span<NodeData* const> cells(std::size_t row) {
    return std::span<NodeData* const>(*cellList).subspan(
        (*cellStartList)[row], (*cellStartList)[row + 1] - (*cellStartList)[row]);
  }
  double cellWidth(std::size_t column, int span) const {
    double w = 0;
    for (std::size_t c = column;
         c < column + static_cast<std::size_t>(span) && c < columnWidths.size(); ++c)
      w += columnWidths[c] + (c > column ? hSpacing : 0);
    return w;
  }
};

// Columns are as wide as their widest single-column cell; the grid keeps that ideal width.
void planGrid(NodeData& node, GridPlan& plan) {
  plan.hSpacing = node.spacing.value_or(kDefaultSpacing);
  plan.vSpacing = node.verticalSpacing.value_or(kDefaultSpacing);
  flatten(node, plan.rows);
  std::size_t columns = 0;
  std::vector<NodeData*>& allCells = *plan.cellList;
  std::vector<std::size_t>& starts = *plan.cellStartList;
  for (NodeData* row : plan.rows) {
    const std::size_t start = allCells.size();
    starts.push_back(start);
    if (row->kind == NodeKind::gridRow) flatten(*row, allCells);
    std::size_t used = 0;
    for (std::size_t i = start; i < allCells.size(); ++i)
      used += static_cast<std::size_t>(allCells[i]->gridColumnSpan);
    columns = std::max(columns, used);
  }
  starts.push_back(allCells.size());
  plan.columnWidths.assign(columns, 0);
  for (std::size_t r = 0; r < plan.rows.size(); ++r) {
    std::size_t column = 0;
    for (NodeData* cell : plan.cells(r)) {
      if (cell->gridColumnSpan == 1) {
        plan.columnWidths[column] =
            std::max(plan.columnWidths[column], measure(*cell, {}, StackAxis::none).width);
      }
      column += static_cast<std::size_t>(cell->gridColumnSpan);
    }
  }
  double width = columns > 0 ? plan.hSpacing * static_cast<double>(columns - 1) : 0;
  for (double w : plan.columnWidths) width += w;
  for (std::size_t r = 0; r < plan.rows.size(); ++r) {
    if (plan.rows[r]->kind != NodeKind::gridRow)
      width = std::max(width, measure(*plan.rows[r], {}, StackAxis::vertical).width);
  }
  double height = 0;
  for (std::size_t r = 0; r < plan.rows.size(); ++r) {
    double rowHeight = 0;
    if (plan.rows[r]->kind != NodeKind::gridRow) {
      rowHeight = measure(*plan.rows[r], {width, std::nullopt}, StackAxis::vertical).height;
    } else {
      std::size_t column = 0;
      for (NodeData* cell : plan.cells(r)) {
        double w = plan.cellWidth(column, cell->gridColumnSpan);
        rowHeight = std::max(rowHeight, measure(*cell, {w, std::nullopt}, StackAxis::none).height);
        column += static_cast<std::size_t>(cell->gridColumnSpan);
      }
    }
    plan.rowHeights.push_back(rowHeight);
    height += rowHeight + (r > 0 ? plan.vSpacing : 0);
  }
  plan.total = {width, height};
}

Size gridSize(NodeData& node) {
  GridPlan plan;
  planGrid(node, plan);
  return plan.total;
}

NodeData* chooseFitting(NodeData& node, Proposal p) {
  Scratch<NodeData*> list;
  std::vector<NodeData*>& children = *list;
  flatten(node, children);
  if (children.empty()) return nullptr;
  for (NodeData* child : children) {
    Size ideal = measure(*child, {}, StackAxis::none);
    bool fitsH = !(node.fitAxes & FitAxis::kHorizontal) || !p.width || ideal.width <= *p.width;
    bool fitsV = !(node.fitAxes & FitAxis::kVertical) || !p.height || ideal.height <= *p.height;
    if (fitsH && fitsV) return child;
  }
  return children.back();
}

bool childrenIgnoreHeight(NodeData& node, StackAxis axis) {
  Scratch<NodeData*> list;
  std::vector<NodeData*>& children = *list;
  flatten(node, children);
  return std::all_of(children.begin(), children.end(),
                     [axis](NodeData* child) { return ignoresHeight(*child, axis); });
}

bool firstChildIgnoresHeight(NodeData& node, StackAxis axis) {
  return node.children.empty() || ignoresHeight(node.children.front().data(), axis);
}

// Whether the size measured for any proposed height is the one measured for none (what a text,
// and a column of texts, is).
bool computeIgnoresHeight(NodeData& node, StackAxis axis) {
  switch (node.kind) {
    case NodeKind::empty:
    case NodeKind::text:
    case NodeKind::grid:
      return true;
    case NodeKind::vstack:
    case NodeKind::lazyVStack:
    case NodeKind::form:
    case NodeKind::section:
      return childrenIgnoreHeight(node, StackAxis::vertical);
    case NodeKind::hstack:
    case NodeKind::lazyHStack:
    case NodeKind::gridRow:
      return childrenIgnoreHeight(node, StackAxis::horizontal);
    case NodeKind::group:
    case NodeKind::zstack:
      return childrenIgnoreHeight(node, StackAxis::none);
    case NodeKind::divider:
      return axis != StackAxis::horizontal;
    case NodeKind::platformView:
      return node.extras().bridge && node.extras().platformView &&
             node.extras().bridge->sizeIgnoresProposedHeight();
    case NodeKind::padding:
    case NodeKind::fixedSize:
    case NodeKind::component:
    case NodeKind::timeline:
      return firstChildIgnoresHeight(node, axis);
    case NodeKind::frame:
      if (!node.flexible) return node.height || firstChildIgnoresHeight(node, axis);
      return !node.flexible->minHeight && !node.flexible->idealHeight &&
             !node.flexible->maxHeight && firstChildIgnoresHeight(node, axis);
    case NodeKind::button:
    case NodeKind::menu:
      return firstChildIgnoresHeight(node, StackAxis::none);
    default:
      return false;
  }
}

bool ignoresHeight(NodeData& node, StackAxis axis) {
  auto bit = static_cast<std::uint8_t>(1u << static_cast<unsigned>(axis));
  if (!(node.heightFreeKnown & bit)) {
    if (computeIgnoresHeight(node, axis)) node.heightFree |= bit;
    node.heightFreeKnown |= bit;
  }
  return (node.heightFree & bit) != 0;
}

// Stacks measure each child several times per proposal; remembering answers keeps deep trees
// linear.
Size measure(NodeData& node, Proposal p, StackAxis axis) {
  if (p.height && ignoresHeight(node, axis)) p.height.reset();
  if (const Size* known = node.measureCache.find(p.width, p.height, static_cast<int>(axis)))
    return *known;
  Size size = measureUncached(node, p, axis);
  // Kept nodes keep their sizes across evaluations; a window resized through many widths must not
  // make the list long (a pass asks a node for a handful of proposals).
  if (node.measureCache.size() >= kMeasuresKept) node.measureCache.clear();
  node.measureCache.add(p.width, p.height, static_cast<int>(axis), size);
  return size;
}

Size measureUncached(NodeData& node, Proposal p, StackAxis axis) {
  switch (node.kind) {
    case NodeKind::empty:
      return {};
    case NodeKind::vstack:
    case NodeKind::lazyVStack:
    case NodeKind::form:
    case NodeKind::section:
      return stackSize(node, p, true);
    case NodeKind::hstack:
    case NodeKind::lazyHStack:
      return stackSize(node, p, false);
    case NodeKind::group:
    case NodeKind::zstack: {
      Size size;
      Scratch<NodeData*> list;
      std::vector<NodeData*>& children = *list;
      flatten(node, children);
      for (auto* child : children) {
        Size s = measure(*child, p, StackAxis::none);
        size.width = std::max(size.width, s.width);
        size.height = std::max(size.height, s.height);
      }
      return size;
    }
    case NodeKind::spacer: {
      double minimum = node.extras().spacerMinLength.value_or(kDefaultSpacing);
      if (axis == StackAxis::horizontal) return {std::max(minimum, orZero(p.width, minimum)), 0};
      if (axis == StackAxis::vertical) return {0, std::max(minimum, orZero(p.height, minimum))};
      return {orZero(p.width), orZero(p.height)};
    }
    case NodeKind::divider:
      if (axis == StackAxis::horizontal) return {1, orZero(p.height)};
      return {orZero(p.width), 1};
    case NodeKind::text:
      return needsFlow(node) ? flowTextSize(node, p.width) : measureText(node, p);
    case NodeKind::grid:
      return gridSize(node);
    case NodeKind::gridRow:
      return stackSize(node, p, false);
    case NodeKind::viewThatFits: {
      NodeData* chosen = chooseFitting(node, p);
      return chosen ? measure(*chosen, p, axis) : Size{};
    }
    case NodeKind::image: {
      Size intrinsic = node.extras().isSystemSymbol ? Size{node.resolvedFont.size, node.resolvedFont.size}
                       : node.extras().imageData.empty() ? Size{16, 16}
                                                : node.extras().imagePixelSize;
      if (!node.extras().isResizable) return intrinsic;
      double w = p.width ? *p.width : intrinsic.width;
      double h = p.height ? *p.height : intrinsic.height;
      if (std::isinf(w)) w = intrinsic.width;
      if (std::isinf(h)) h = intrinsic.height;
      if (node.extras().aspect && intrinsic.width > 0 && intrinsic.height > 0) {
        double ratio = intrinsic.width / intrinsic.height;
        bool fit = *node.extras().aspect == ImageScaling::fit;
        if ((w / h > ratio) == fit) {
          w = h * ratio;
        } else {
          h = w / ratio;
        }
      }
      return {w, h};
    }
    case NodeKind::color:
    case NodeKind::shape:
    case NodeKind::geometryReader:
      return {orZero(p.width, 10), orZero(p.height, 10)};
    case NodeKind::button:
    case NodeKind::menu: {
      Size label = node.children.empty()
                       ? Size{}
                       : measure(node.children.front().data(), p, StackAxis::none);
      auto style = node.buttonStyle.value_or(ButtonStyleKind::automatic);
      if (node.kind == NodeKind::button &&
          (style == ButtonStyleKind::plain || style == ButtonStyleKind::borderless ||
           style == ButtonStyleKind::link || style == ButtonStyleKind::custom)) {
        return label;
      }
      return {label.width + 16, std::max(22.0, label.height + 6)};
    }
    case NodeKind::textField:
    case NodeKind::secureField: {
      bool plain = node.textFieldStyle == TextFieldStyleKind::plain;
      double height = node.resolvedFont.lineHeight() + (plain ? 0 : 6);
      return {orZero(p.width, 100), height};
    }
    case NodeKind::toggle: {
      double label = node.resolvedFont.width(node.title);
      bool isSwitch = node.toggleStyle == ToggleStyleKind::switchStyle;
      return {label + (isSwitch ? 46 : 20),
              std::max(node.resolvedFont.lineHeight(), isSwitch ? 22.0 : 16.0)};
    }
    case NodeKind::picker:
      return {node.resolvedFont.width(node.title) + 108, 22};
    case NodeKind::scrollView: {
      if (node.children.empty()) return {orZero(p.width), orZero(p.height)};
      bool vertical = node.axis == Axis::vertical;
      const EdgeInsets& m = node.extras().contentMarginsContent;
      Proposal inner =
          inset(vertical ? Proposal{p.width, std::nullopt} : Proposal{std::nullopt, p.height}, m);
      Size content = measure(node.children.front().data(), inner, StackAxis::none);
      content.width += m.leading + m.trailing;
      content.height += m.top + m.bottom;
      double w = p.width ? orZero(p.width, content.width) : content.width;
      double h = p.height ? orZero(p.height, content.height) : content.height;
      return {w, h};
    }
    case NodeKind::progress: {
      if (node.progressStyle == ProgressStyleKind::linear) return {orZero(p.width, 100), 4};
      auto size = node.controlSize.value_or(ControlSize::regular);
      double side = size == ControlSize::mini    ? 10
                    : size == ControlSize::small ? 16
                    : size == ControlSize::large ? 48
                                                 : 32;
      return {side, side};
    }
    case NodeKind::timeline:
    case NodeKind::component:
      return node.children.empty() ? Size{} : measure(node.children.front().data(), p, axis);
    case NodeKind::platformView: {
      if (node.extras().bridge && node.extras().platformView) {
        if (auto size =
                node.extras().bridge->sizeThatFits(p.width, p.height, *node.extras().platformView))
          return *size;
      }
      return {orZero(p.width), orZero(p.height)};
    }
    case NodeKind::padding: {
      Size child = node.children.empty()
                       ? Size{}
                       : measure(node.children.front().data(), inset(p, node.insets), axis);
      return {child.width + node.insets.leading + node.insets.trailing,
              child.height + node.insets.top + node.insets.bottom};
    }
    case NodeKind::frame: {
      Proposal childProposal = frameChildProposal(node, p);
      Size child = measurePadded(node, childProposal, axis);
      if (!node.flexible)
        return {node.width.value_or(child.width), node.height.value_or(child.height)};
      const auto& f = *node.flexible;
      return {flexibleAxis(p.width, child.width, f.minWidth, f.idealWidth, f.maxWidth),
              flexibleAxis(p.height, child.height, f.minHeight, f.idealHeight, f.maxHeight)};
    }
    case NodeKind::fixedSize: {
      Proposal fixed{node.fixedHorizontal ? std::nullopt : p.width,
                     node.fixedVertical ? std::nullopt : p.height};
      return measure(node.children.front().data(), fixed, axis);
    }
  }
  return {};
}

Point aligned(Size container, Size child, Alignment a) {
  double x = a.horizontal == HorizontalAlignment::leading  ? 0
             : a.horizontal == HorizontalAlignment::center ? (container.width - child.width) / 2
                                                           : container.width - child.width;
  double y = a.vertical == VerticalAlignment::top      ? 0
             : a.vertical == VerticalAlignment::center ? (container.height - child.height) / 2
                                                       : container.height - child.height;
  return {x, y};
}

void placeNode(NodeData& node, Point origin, Proposal p, StackAxis axis);

void placeDecorations(NodeData& node) {
  Proposal exact{node.frame.width(), node.frame.height()};
  auto placeAll = [&](std::vector<Decoration>& list) {
    for (auto& decoration : list) {
      NodeData& d = decoration.content.data();
      Size s = measure(d, exact, StackAxis::none);
      Point at = aligned(node.frame.size, s, decoration.alignment);
      placeNode(d, {node.frame.minX() + at.x, node.frame.minY() + at.y}, exact, StackAxis::none);
    }
  };
  placeAll(node.backgrounds);
  placeAll(node.overlays);
  if (node.extras().maskContent)
    placeNode(node.extras().maskContent->data(), node.frame.origin, exact, StackAxis::none);
}

void placeStack(NodeData& node, Proposal p, bool vertical) {
  StackPlan plan;
  planStackAgain(node, p, vertical, plan);
  double spacing = node.spacing.value_or(kDefaultSpacing);
  double cursor = 0;
  StackAxis childAxis = vertical ? StackAxis::vertical : StackAxis::horizontal;
  // A settled child is looked at only in its front fields when it was placed there before.
  const auto childAt = [&plan](std::size_t i) { return plan.children[i]; };
  const auto placed = [](const NodeData& c) { return c.isSettled && c.placed.has_value(); };
  detail::prefetchAhead(-1, plan.children.size(), childAt, placed);
  for (std::size_t i = 0; i < plan.children.size(); ++i) {
    detail::prefetchAhead(static_cast<std::ptrdiff_t>(i), plan.children.size(), childAt, placed);
    Size s = plan.sizes[i];
    Point at;
    if (vertical) {
      double x = node.horizontalAlignment == HorizontalAlignment::leading ? 0
                 : node.horizontalAlignment == HorizontalAlignment::center
                     ? (node.frame.width() - s.width) / 2
                     : node.frame.width() - s.width;
      at = {node.frame.minX() + x, node.frame.minY() + cursor};
      placeNode(*plan.children[i], at, Proposal{p.width, s.height}, childAxis);
      cursor += s.height + spacing;
    } else {
      double y = node.verticalAlignment == VerticalAlignment::top ? 0
                 : node.verticalAlignment == VerticalAlignment::center
                     ? (node.frame.height() - s.height) / 2
                     : node.frame.height() - s.height;
      at = {node.frame.minX() + cursor, node.frame.minY() + y};
      placeNode(*plan.children[i], at, Proposal{s.width, p.height}, childAxis);
      cursor += s.width + spacing;
    }
  }
  // Groups spliced into the stack cover their children.
  for (auto& child : node.children) {
    NodeData& d = child.data();
    if (d.kind != NodeKind::group) continue;
    Scratch<NodeData*> list;
    std::vector<NodeData*>& inner = *list;
    flatten(d, inner);
    if (inner.empty()) continue;
    Rect bounds = inner.front()->frame;
    for (auto* c : inner) {
      double minX = std::min(bounds.minX(), c->frame.minX()),
             minY = std::min(bounds.minY(), c->frame.minY());
      double maxX = std::max(bounds.maxX(), c->frame.maxX()),
             maxY = std::max(bounds.maxY(), c->frame.maxY());
      bounds = Rect{minX, minY, maxX - minX, maxY - minY};
    }
    d.frame = bounds;
  }
}

void placeNode(NodeData& node, Point origin, Proposal p, StackAxis axis) {
  // A settled subtree placed where it was last time, for the same proposal, has its frames.
  if (node.isSettled && node.placed && node.placed->origin == origin &&
      node.placed->width == p.width && node.placed->height == p.height &&
      node.placed->axis == static_cast<int>(axis)) {
    return;
  }
  if (node.isSettled) node.placed = NodeData::Placement{origin, p.width, p.height, static_cast<int>(axis)};
  if (noted && (node.kind == NodeKind::scrollView || node.kind == NodeKind::geometryReader ||
                !node.extras().resolvedPopover.empty()))
    noted->push_back(&node);
  Size size = measure(node, p, axis);
  origin.x += node.extras().offset.x;
  origin.y += node.extras().offset.y;
  node.frame = Rect{origin, size};
  switch (node.kind) {
    case NodeKind::vstack:
    case NodeKind::lazyVStack:
    case NodeKind::form:
    case NodeKind::section:
      placeStack(node, p, true);
      break;
    case NodeKind::hstack:
    case NodeKind::lazyHStack:
      placeStack(node, p, false);
      break;
    case NodeKind::group:
    case NodeKind::zstack: {
      Scratch<NodeData*> list;
      std::vector<NodeData*>& children = *list;
      flatten(node, children);
      for (auto* child : children) {
        Size s = measure(*child, p, StackAxis::none);
        Point at = aligned(size, s, node.alignment);
        placeNode(*child, {origin.x + at.x, origin.y + at.y}, p, StackAxis::none);
      }
      break;
    }
    case NodeKind::button:
    case NodeKind::menu:
      if (!node.children.empty()) {
        NodeData& label = node.children.front().data();
        Size s = measure(label, p, StackAxis::none);
        Point at = aligned(size, s, Alignment::center());
        placeNode(label, {origin.x + at.x, origin.y + at.y}, p, StackAxis::none);
      }
      break;
    case NodeKind::scrollView:
      if (!node.children.empty()) {
        NodeData& content = node.children.front().data();
        bool vertical = node.axis == Axis::vertical;
        const EdgeInsets& m = node.extras().contentMarginsContent;
        Proposal inner = inset(
            vertical ? Proposal{size.width, std::nullopt} : Proposal{std::nullopt, size.height}, m);
        node.contentSize = measure(content, inner, StackAxis::none);
        node.contentSize.width += m.leading + m.trailing;
        node.contentSize.height += m.top + m.bottom;
        double limit = std::max(0.0, vertical ? node.contentSize.height - size.height
                                              : node.contentSize.width - size.width);
        node.scrollOffset = std::clamp(node.scrollOffset, 0.0, limit);
        Point at = vertical ? Point{origin.x + m.leading, origin.y + m.top - node.scrollOffset}
                            : Point{origin.x + m.leading - node.scrollOffset, origin.y + m.top};
        placeNode(content, at, inner, StackAxis::none);
      }
      break;
    case NodeKind::timeline:
    case NodeKind::component:
    case NodeKind::geometryReader:
      if (!node.children.empty()) {
        Proposal inner =
            node.kind == NodeKind::geometryReader ? Proposal{size.width, size.height} : p;
        placeNode(node.children.front().data(), origin, inner, axis);
      }
      break;
    case NodeKind::padding:
      if (!node.children.empty()) {
        placeNode(node.children.front().data(),
                  {origin.x + node.insets.leading, origin.y + node.insets.top},
                  inset(p, node.insets), axis);
      }
      break;
    case NodeKind::frame: {
      NodeData& child = node.children.front().data();
      Proposal childProposal = frameChildProposal(node, p);
      Size s = measurePadded(node, childProposal, axis);
      Point at = aligned(size, s, node.alignment);
      placeNode(child, {origin.x + at.x + node.insets.leading, origin.y + at.y + node.insets.top},
                inset(childProposal, node.insets), axis);
      break;
    }
    case NodeKind::fixedSize: {
      Proposal fixed{node.fixedHorizontal ? std::nullopt : p.width,
                     node.fixedVertical ? std::nullopt : p.height};
      placeNode(node.children.front().data(), origin, fixed, axis);
      break;
    }
    case NodeKind::text:
      node.linkRects.clear();
      if (needsFlow(node)) {
        FlowResult flow;
        flowText(node, p.width, flow);
        for (auto& [atom, rect] : *flow.atoms) {
          placeNode(*atom, {origin.x + rect.minX(), origin.y + rect.minY()},
                    {rect.width(), rect.height()}, StackAxis::none);
        }
        for (auto& link : *flow.links) {
          node.linkRects.push_back({*link.url, link.rect.offsetBy(origin.x, origin.y)});
        }
      }
      break;
    case NodeKind::grid: {
      GridPlan plan;
      planGrid(node, plan);
      double y = origin.y;
      for (std::size_t r = 0; r < plan.rows.size(); ++r) {
        NodeData& row = *plan.rows[r];
        double height = plan.rowHeights[r];
        if (row.kind != NodeKind::gridRow) {
          placeNode(row, {origin.x, y}, {plan.total.width, std::nullopt}, StackAxis::vertical);
        } else {
          row.frame = Rect{origin.x, y, plan.total.width, height};
          double x = origin.x;
          std::size_t column = 0;
          for (NodeData* cell : plan.cells(r)) {
            double w = plan.cellWidth(column, cell->gridColumnSpan);
            Size s = measure(*cell, {w, std::nullopt}, StackAxis::none);
            Alignment a{node.alignment.horizontal, row.verticalAlignment};
            Point at = aligned({w, height}, s, a);
            placeNode(*cell, {x + at.x, y + at.y}, {w, std::nullopt}, StackAxis::none);
            x += w + plan.hSpacing;
            column += static_cast<std::size_t>(cell->gridColumnSpan);
          }
          placeDecorations(row);
        }
        y += height + plan.vSpacing;
      }
      break;
    }
    case NodeKind::viewThatFits: {
      std::vector<NodeData*> children;
      flatten(node, children);
      NodeData* chosen = chooseFitting(node, p);
      node.chosenChild = -1;
      for (std::size_t i = 0; i < node.children.size(); ++i) {
        if (&node.children[i].data() == chosen) node.chosenChild = static_cast<int>(i);
      }
      if (chosen) placeNode(*chosen, origin, p, axis);
      break;
    }
    default:
      break;
  }
  if (node.extras().platformView) node.extras().platformView->frame = node.frame;
  placeDecorations(node);
}

}  // namespace

Size sizeThatFits(NodeData& node, Proposal proposal) {
  lastPlan.node = nullptr;
  return measure(node, proposal, StackAxis::none);
}

void clearCache(NodeData& node) {
  node.measureCache.clear();
  node.heightFreeKnown = node.heightFree = 0;
  node.textFlowKnown = 0;
  node.placed.reset();
  for (auto& child : node.children) clearCache(child.data());
  for (auto& d : node.backgrounds) clearCache(d.content.data());
  for (auto& d : node.overlays) clearCache(d.content.data());
  if (node.extras().maskContent) clearCache(node.extras().maskContent->data());
}

void place(NodeData& node, Point origin, Proposal proposal, std::vector<NodeData*>* placed) {
  std::vector<NodeData*>* outer = noted;
  noted = placed;
  lastPlan.node = nullptr;
  placeNode(node, origin, proposal, StackAxis::none);
  lastPlan.node = nullptr;
  noted = outer;
}

}  // namespace ondrel::ui::layout
