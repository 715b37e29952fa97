// Text in the layout pass: a text of one style measured as a string that wraps greedily at word
// boundaries, and a text whose runs change metrics, hold views or links flowed run by run.
#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>

#include "ui/internal/LayoutInternal.h"

namespace ondrel::ui::layout::internal {
namespace {

double textWidthOf(const NodeData& node, std::string_view text) {
  return node.resolvedFont.width(text, node.trackingAmount);
}

// Runs may be bolder or slanted against the text's font (a search match drawn bold): each is
// measured with its own face, as it is drawn, or a line that fits is cut short.
double naturalWidthOf(const NodeData& node, std::string_view joined) {
  // A text of one run is measured in that run's own face too (a title matched whole, all bold).
  if (node.runs.empty() ||
      (node.runs.size() == 1 && !node.runs.front().weight && !node.runs.front().italic))
    return textWidthOf(node, joined);
  double width = 0;
  int measured = 0;
  for (const TextRun& run : node.runs) {
    if (run.text.empty()) continue;
    Font font = node.resolvedFont;
    if (run.weight) font.weight = *run.weight;
    if (run.italic) font.italic = true;
    width += font.width(run.text, node.trackingAmount);
    ++measured;
  }
  // Tracking goes between the runs' characters too.
  return width + (measured > 1 ? (measured - 1) * node.trackingAmount : 0);
}

struct Wrapped {
  double widest = 0;
  int lines = 1;
};

// Greedy word wrap of one paragraph (no line feed in it) at `width`; words are what white space
// separates.
Wrapped wrapParagraph(const NodeData& node, std::string_view text, double width) {
  const Font& font = node.resolvedFont;
  Wrapped result;
  double line = 0;
  double space = font.width(" ");
  auto isSpace = [](char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
  };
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
      result.widest = std::max(result.widest, line);
      ++result.lines;
      line = w;
    } else {
      line = needed;
    }
    // A word wider than the line breaks over several lines.
    while (line > width && width > 0) {
      ++result.lines;
      line -= width;
      result.widest = width;
    }
  }
  result.widest = std::max(result.widest, std::min(line, width));
  return result;
}

}  // namespace

Size measureText(NodeData& node, Proposal p) {
  std::string joined;
  if (node.runs.size() != 1) joined = node.text();
  std::string_view text = node.runs.size() == 1 ? std::string_view(node.runs.front().text) : joined;
  const Font& font = node.resolvedFont;
  double lineHeight = font.lineHeight();
  if (text.empty()) return {0, lineHeight};
  const bool oneLine = node.resolvedLineLimit == 1;
  // The page draws a line feed as a new line (one-line texts show theirs as a space), so each
  // paragraph is measured and wrapped on its own.
  if (oneLine || text.find('\n') == std::string_view::npos) {
    double natural = naturalWidthOf(node, text);
    if (!p.width || *p.width >= natural) return {natural, lineHeight};
    double width = std::max(0.0, *p.width);
    if (oneLine) return {width, lineHeight};
    Wrapped wrapped = wrapParagraph(node, text, width);
    int lines = wrapped.lines;
    if (node.resolvedLineLimit) lines = std::min(lines, *node.resolvedLineLimit);
    return {std::min(width, std::max(wrapped.widest, 0.0)), lines * lineHeight};
  }
  double widest = 0;
  int lines = 0;
  std::string_view rest = text;
  for (;;) {
    std::size_t feed = rest.find('\n');
    std::string_view paragraph = rest.substr(0, feed);
    double natural = textWidthOf(node, paragraph);
    if (!p.width || *p.width >= natural) {
      widest = std::max(widest, natural);
      ++lines;
    } else {
      Wrapped wrapped = wrapParagraph(node, paragraph, std::max(0.0, *p.width));
      widest = std::max(widest, wrapped.widest);
      lines += wrapped.lines;
    }
    if (feed == std::string_view::npos) break;
    rest = rest.substr(feed + 1);
  }
  if (node.resolvedLineLimit) lines = std::min(lines, *node.resolvedLineLimit);
  if (p.width) widest = std::min(widest, std::max(0.0, *p.width));
  return {widest, lines * lineHeight};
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

namespace {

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
      // A view inside a link (an image in a badge) is part of the link's clickable area.
      place({run.inlineView.get(), run.link ? &*run.link : nullptr, r, 0, s.width, s.height});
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

}  // namespace

Size flowTextSize(NodeData& node, std::optional<double> width) {
  FlowResult result;
  flowText(node, width, result);
  return result.size;
}

void placeFlowingText(NodeData& node, Point origin, std::optional<double> width) {
  FlowResult flow;
  flowText(node, width, flow);
  for (auto& [atom, rect] : *flow.atoms) {
    placeNode(*atom, {origin.x + rect.minX(), origin.y + rect.minY()},
              {rect.width(), rect.height()}, StackAxis::none);
  }
  for (auto& link : *flow.links) {
    node.linkRects.push_back({*link.url, link.rect.offsetBy(origin.x, origin.y)});
  }
}

}  // namespace ondrel::ui::layout::internal
