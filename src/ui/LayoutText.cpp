// Text in the layout pass: a text of one style measured as a string that wraps greedily at word
// boundaries, and a text whose runs change metrics, hold views or links flowed run by run.
#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>

#include "ui/internal/LayoutInternal.h"

namespace ondrel::ui::layout::internal {
namespace {

// The height of `lines` lines of `lineHeight` with the text's line spacing between them.
double linesHeight(const NodeData& node, double lines, double lineHeight) {
  return lines * lineHeight + std::max(0.0, lines - 1) * node.lineSpacing;
}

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

// Texts longer than this are measured over several turns when the turn's budget runs out.
constexpr std::size_t kLongText = 4096;

// A long text measured a stretch at a time under the turn's budget (`TextMeasureBudget`): the
// same greedy wrap as `measureText`, which it gives the same size as once it is done, its state
// kept in the node between turns. Two things differ for a paragraph too long to shape in one go:
// it is found wider than the width as soon as a start of it (up to a space) is wider by more than
// a character, and its natural width is the sum of stretches cut at spaces.
class LongTextMeasure {
 public:
  LongTextMeasure(NodeData& node, std::string_view text, Proposal p)
      : node_(node), text_(text), font_(node.resolvedFont), width_(p.width) {}

  Size measure() {
    using Progress = TextMeasureProgress;
    auto& progress = node_.mutableContentExtras().textProgress;
    if (!progress || progress->textSize != text_.size() || progress->font != font_ ||
        progress->tracking != node_.trackingAmount || progress->lineSpacing != node_.lineSpacing ||
        progress->lineLimit != node_.resolvedLineLimit) {
      progress = std::make_shared<Progress>();
      progress->textSize = text_.size();
      progress->font = font_;
      progress->tracking = node_.trackingAmount;
      progress->lineSpacing = node_.lineSpacing;
      progress->lineLimit = node_.resolvedLineLimit;
      progress->multiple = text_.find('\n') != std::string_view::npos;
    }
    const std::uint64_t key = NodeData::MeasureCache::key(width_);
    auto found = std::find_if(progress->passes.begin(), progress->passes.end(),
                              [key](const Progress::Pass& pass) { return pass.width == key; });
    if (found == progress->passes.end()) {
      if (progress->passes.size() >= kPassesKept) progress->passes.erase(progress->passes.begin());
      progress->passes.push_back({});
      progress->passes.back().width = key;
      found = progress->passes.end() - 1;
    }
    pass_ = &*found;
    multiple_ = progress->multiple;
    if (!pass_->done) run();
    if (pass_->done) return pass_->size;
    ++textBudget().estimates;
    return estimate();
  }

 private:
  static constexpr std::size_t kPassesKept = 4;
  // Paragraphs up to this long are measured as `measureText` measures them; longer ones, and
  // words, are shaped in stretches of about this length.
  static constexpr std::size_t kStretch = 4096;

  bool oneLine() const { return node_.resolvedLineLimit == 1; }
  bool single() const { return oneLine() || !multiple_; }

  // Takes `bytes` from the budget; false when it has not that many left (the first step of a
  // turn is always taken, so that a word longer than a turn's budget is measured too).
  bool take(std::size_t bytes) {
    TextBudgetState& budget = textBudget();
    if (budget.open) {
      if (budget.left < bytes && budget.left != budget.full) return false;
      budget.left -= std::min(budget.left, bytes);
    }
    budget.measured += bytes;
    return true;
  }

  // Where the stretch at the start of `part` ends: after the first space past `kStretch`, or
  // between code points in a longer word.
  static std::size_t stretchEnd(std::string_view part) {
    if (part.size() <= kStretch) return part.size();
    std::size_t cut = part.find(' ', kStretch);
    cut = cut == std::string_view::npos ? part.size() : cut + 1;
    if (cut > 2 * kStretch) {
      cut = kStretch;
      while (cut < part.size() && (static_cast<unsigned char>(part[cut]) & 0xC0) == 0x80) ++cut;
    }
    return cut;
  }

  // The width of `part` measured in stretches.
  double stretchedWidth(std::string_view part) const {
    double total = 0;
    bool first = true;
    while (!part.empty()) {
      const std::size_t cut = stretchEnd(part);
      total += font_.width(part.substr(0, cut), node_.trackingAmount);
      if (!first) total += node_.trackingAmount;  // between the stretches' characters
      first = false;
      part.remove_prefix(cut);
    }
    return total;
  }

  void run() {
    auto& pass = *pass_;
    while (true) {
      if (!pass.begun) {
        std::size_t feed = single() ? std::string_view::npos : text_.find('\n', pass.at);
        pass.start = pass.at;
        pass.end = feed == std::string_view::npos ? text_.size() : feed;
        pass.begun = true;
        pass.decided = 0;
        pass.triedStart = false;
        pass.natural = 0;
        pass.line = 0;
        pass.paragraphLines = 1;
        pass.paragraphWidest = 0;
      }
      if (!paragraph()) return;
      if (pass.end >= text_.size()) break;
      pass.at = pass.end + 1;  // past the line feed
      pass.begun = false;
    }
    finish();
  }

  // Goes on with the paragraph begun; false when the budget ran out first.
  bool paragraph() {
    auto& pass = *pass_;
    std::string_view paragraph = text_.substr(pass.start, pass.end - pass.start);
    if (pass.decided == 0) {
      if (paragraph.size() <= kStretch) {
        // Measured whole, as `measureText` measures it.
        if (!take(paragraph.size())) return false;
        pass.natural = single() ? naturalWidthOf(node_, paragraph) : textWidthOf(node_, paragraph);
        pass.at = pass.end;
      } else {
        if (width_ && !pass.triedStart) {
          std::size_t cut = paragraph.find(' ', kStretch / 2);
          cut = cut == std::string_view::npos ? paragraph.size() : cut;
          if (!take(cut)) return false;
          pass.triedStart = true;
          if (stretchedWidth(paragraph.substr(0, cut)) > *width_ + font_.size) pass.decided = 2;
        }
        while (pass.decided == 0 && pass.at < pass.end) {
          std::string_view rest = text_.substr(pass.at, pass.end - pass.at);
          const std::size_t cut = stretchEnd(rest);
          if (!take(cut)) return false;
          if (pass.at > pass.start) pass.natural += node_.trackingAmount;
          pass.natural += font_.width(rest.substr(0, cut), node_.trackingAmount);
          pass.at += cut;
        }
      }
      if (pass.decided == 0) pass.decided = !width_ || *width_ >= pass.natural ? 1 : 2;
      if (pass.decided == 1 || oneLine()) {
        pass.widest =
            std::max(pass.widest, pass.decided == 1 ? pass.natural : std::max(0.0, *width_));
        ++pass.lines;
        pass.at = pass.end;
        return true;
      }
      pass.at = pass.start;
    }
    return wrap();
  }

  // The greedy wrap of `wrapParagraph`, word by word from `at`.
  bool wrap() {
    auto& pass = *pass_;
    const double width = std::max(0.0, *width_);
    const double space = font_.width(" ");
    auto isSpace = [](char c) {
      return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
    };
    while (true) {
      std::size_t start = pass.at;
      while (start < pass.end && isSpace(text_[start])) ++start;
      if (start == pass.end) break;
      std::size_t end = start;
      while (end < pass.end && !isSpace(text_[end])) ++end;
      if (!take(end - pass.at)) return false;
      std::string_view word = text_.substr(start, end - start);
      double w = word.size() > 2 * kStretch ? stretchedWidth(word)
                                            : font_.width(word, node_.trackingAmount);
      double needed = pass.line == 0 ? w : pass.line + space + w;
      if (pass.line > 0 && needed > width) {
        pass.paragraphWidest = std::max(pass.paragraphWidest, pass.line);
        ++pass.paragraphLines;
        pass.line = w;
      } else {
        pass.line = needed;
      }
      // A word wider than the line breaks over several lines.
      while (pass.line > width && width > 0) {
        ++pass.paragraphLines;
        pass.line -= width;
        pass.paragraphWidest = width;
      }
      pass.at = end;
    }
    pass.paragraphWidest = std::max(pass.paragraphWidest, std::min(pass.line, width));
    pass.widest = std::max(pass.widest, pass.paragraphWidest);
    pass.lines += pass.paragraphLines;
    pass.at = pass.end;
    return true;
  }

  void finish() {
    auto& pass = *pass_;
    const double lineHeight = font_.lineHeight();
    int lines = std::max(pass.lines, 1);
    if (node_.resolvedLineLimit) lines = std::min(lines, *node_.resolvedLineLimit);
    double widest = pass.widest;
    if (width_) widest = std::min(widest, std::max(0.0, *width_));
    pass.size = {widest, linesHeight(node_, lines, lineHeight)};
    pass.done = true;
  }

  // The size once done, from what was measured so far and the rest at the font's average advance.
  Size estimate() const {
    const auto& pass = *pass_;
    const double lineHeight = font_.lineHeight();
    const double left = static_cast<double>(text_.size() - pass.at);
    double lines = pass.lines + (pass.begun && pass.decided == 2 ? pass.paragraphLines : 0);
    double widest = pass.widest;
    if (!width_ || oneLine()) {
      widest = std::max(widest, pass.natural + left * font_.advance());
      if (width_) widest = std::min(widest, std::max(0.0, *width_));
      lines = oneLine() ? 1 : lines + 1;
    } else {
      const double width = std::max(1.0, *width_);
      lines += std::ceil(left * font_.advance() / width);
      widest = std::max(widest, std::min(width, left * font_.advance()));
      widest = std::min(widest, width);
    }
    lines = std::max(lines, 1.0);
    if (node_.resolvedLineLimit) lines = std::min(lines, double(*node_.resolvedLineLimit));
    return {widest, linesHeight(node_, lines, lineHeight)};
  }

  NodeData& node_;
  std::string_view text_;
  const Font& font_;
  std::optional<double> width_;
  TextMeasureProgress::Pass* pass_ = nullptr;
  bool multiple_ = false;
};

}  // namespace

Size measureText(NodeData& node, Proposal p) {
  std::string joined;
  if (node.runs.size() != 1) joined = node.text();
  std::string_view text = node.runs.size() == 1 ? std::string_view(node.runs.front().text) : joined;
  const Font& font = node.resolvedFont;
  double lineHeight = font.lineHeight();
  if (text.empty()) return {0, lineHeight};
  // Short texts are measured whole even past the budget: estimating every one of a long page of
  // them would have each later turn lay the whole page out again.
  TextBudgetState& budget = textBudget();
  if (budget.open &&
      (node.contentExtras().textProgress || (text.size() > budget.left && text.size() > kLongText)))
    return LongTextMeasure(node, text, p).measure();
  budget.measured += text.size();
  if (budget.open) budget.left -= std::min(budget.left, text.size());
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
    return {std::min(width, std::max(wrapped.widest, 0.0)), linesHeight(node, lines, lineHeight)};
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
  return {widest, linesHeight(node, lines, lineHeight)};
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
  // Counted against the turn's budget, though measured whole.
  TextBudgetState& budget = textBudget();
  for (const TextRun& run : node.runs) {
    budget.measured += run.text.size();
    if (budget.open) budget.left -= std::min(budget.left, run.text.size());
  }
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
      y += height + node.lineSpacing;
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
  // No spacing after the last line.
  result.size = {std::isinf(limit) ? widest : std::min(widest, limit),
                 std::max(0.0, y - node.lineSpacing)};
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
