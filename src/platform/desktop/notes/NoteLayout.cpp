#include "platform/desktop/notes/NoteLayout.h"

#include <algorithm>
#include <cmath>

namespace ondrel::platform::notes {
namespace {

// As a browser draws tabs: stops every eight spaces of the paragraph's font.
constexpr double kTabStopSpaces = 8;

bool isTrailingSurrogate(char16_t unit) { return unit >= 0xDC00 && unit < 0xE000; }
bool isSpace(char16_t unit) { return unit == u' ' || unit == u'\t' || unit == 0x3000; }

// Scripts written without spaces between words break between any two of their characters.
bool isIdeographic(char16_t unit) {
  return (unit >= 0x2E80 && unit <= 0x9FFF) || (unit >= 0xAC00 && unit <= 0xD7AF) ||
         (unit >= 0xF900 && unit <= 0xFAFF) || (unit >= 0xFF00 && unit <= 0xFFEF);
}

// Whether a line may end before unit `i` of `content` (0 < i < size): after spaces (which stay
// at the end of the line they follow), after a hyphen inside a word, beside an ideograph.
bool breaksBefore(std::u16string_view content, std::size_t i) {
  const char16_t before = content[i - 1];
  const char16_t at = content[i];
  if (isTrailingSurrogate(at) || isSpace(at)) return false;
  if (isSpace(before)) return true;
  if (before == u'-') return i >= 2 && !isSpace(content[i - 2]) && content[i - 2] != u'-';
  return isIdeographic(before) || isIdeographic(at);
}

// Long runs are shaped in chunks of at most this many units, cut after a space where one is
// near, so that a long paragraph is measured only as far as it is laid out.
constexpr std::size_t kChunkLength = 2048;

// The caret positions of a paragraph's content drawn on one line, measured as far as they are
// asked for: each run of one weight, slant and face in its font, tabs advanced to their stops.
class ContentMeasure {
 public:
  ContentMeasure(const NoteDocument& document, std::size_t from, std::u16string_view content,
                 const TextFont& base, const TextMeasurer& measurer)
      : document_(document), from_(from), content_(content), base_(base), measurer_(measurer) {
    x_.push_back(0);
  }

  std::size_t size() const { return content_.size(); }
  // Inline where measured already (the line breaker asks for every unit), else measured on.
  double operator[](std::size_t i) {
    if (i < x_.size()) [[likely]]
      return x_[i];
    return measuredTo(i);
  }

 private:
  TextFont fontAt(std::size_t i) const {
    const auto& character = document_.attributesAt(from_ + i).character;
    TextFont font = base_;
    font.bold = font.bold || character.bold;
    font.italic = font.italic || character.italic;
    font.monospaced = font.monospaced || character.monospaced;
    return font;
  }

  [[gnu::noinline]] double measuredTo(std::size_t i) {
    while (x_.size() <= i) measureNext();
    return x_[i];
  }

  void measureNext() {
    const std::size_t i = x_.size() - 1;
    const double origin = x_.back();
    if (content_[i] == u'\t') {
      if (spaceWidth_ < 0) spaceWidth_ = measurer_.caretPositions(u" ", base_).back();
      const double interval = kTabStopSpaces * spaceWidth_;
      double distance = interval > 0 ? interval - std::fmod(origin, interval) : 0;
      if (distance < spaceWidth_ / 2) distance += interval;
      x_.push_back(origin + distance);
      return;
    }
    const TextFont font = fontAt(i);
    std::size_t j = i + 1;
    while (j < content_.size() && j - i < kChunkLength && content_[j] != u'\t' && fontAt(j) == font)
      ++j;
    if (j - i == kChunkLength && j < content_.size()) {
      std::size_t cut = j;
      while (cut > i + kChunkLength / 2 && content_[cut - 1] != u' ') --cut;
      j = content_[cut - 1] == u' ' ? cut : j - (isTrailingSurrogate(content_[j]) ? 1 : 0);
    }
    const auto run = measurer_.caretPositions(content_.substr(i, j - i), font);
    for (std::size_t k = 1; k <= j - i; ++k)
      x_.push_back(origin + run[std::min(k, run.size() - 1)]);
  }

  const NoteDocument& document_;
  std::size_t from_;
  std::u16string_view content_;
  TextFont base_;
  const TextMeasurer& measurer_;
  std::vector<double> x_;
  double spaceWidth_ = -1;
};

// Where the line starting at `start` ends: at the last break whose text (without the spaces
// before it) fits `width`; a word wider than the line is cut at the last character that fits
// (at least one).
std::size_t lineEnd(std::u16string_view content, ContentMeasure& x, std::size_t start,
                    double width) {
  const std::size_t size = content.size();
  if (start >= size) return size;
  std::size_t best = 0;
  std::size_t trimmed = start;  // the end of the text before `b` without its trailing spaces
  for (std::size_t b = start + 1; b <= size; ++b) {
    if (!isSpace(content[b - 1])) trimmed = b;
    if (width > 0 && x[trimmed] - x[start] > width) break;
    if (b == size) return size;
    if (breaksBefore(content, b)) best = b;
  }
  if (best > start) return best;
  std::size_t cut = start + 1;
  if (cut < size && isTrailingSurrogate(content[cut])) ++cut;
  for (std::size_t b = cut + 1; b < size && x[b] - x[start] <= width; ++b) {
    if (!isTrailingSurrogate(content[b])) cut = b;
  }
  return cut;
}

}  // namespace

ParagraphTypography typographyOf(ParagraphStyle style) {
  switch (style) {
    case ParagraphStyle::title:
      return {{.size = 24, .bold = true}, 32};
    case ParagraphStyle::heading:
      return {{.size = 18, .bold = true}, 24};
    case ParagraphStyle::subheading:
      return {{.size = 15, .bold = true}, 20};
    case ParagraphStyle::monostyled:
      return {{.size = 12, .monospaced = true}, 17};
    default:
      return {{.size = 13}, 17};
  }
}

namespace detail {
// One paragraph laid out, never changed after: its lines with their starts and ends relative to
// the paragraph's start (their tops and paragraph index are the layout's).
struct LaidParagraph {
  LaidParagraph() = default;
  LaidParagraph(const LaidParagraph&) = delete;  // its lines point into its carets
  LaidParagraph& operator=(const LaidParagraph&) = delete;

  std::size_t length = 0;  // its units, its line break included
  bool hasBreak = false;
  // A paragraph of one table attachment, laid out anew each time: its grid may change.
  bool isTable = false;
  std::u16string content;  // without the break; kept only when it has surrogate pairs
  std::vector<NoteLine> lines;
  std::vector<std::vector<double>> carets;  // each line's
};
}  // namespace detail

NoteLayoutCache::NoteLayoutCache() = default;
NoteLayoutCache::~NoteLayoutCache() = default;
NoteLayoutCache::NoteLayoutCache(const NoteLayoutCache&) = default;
NoteLayoutCache& NoteLayoutCache::operator=(const NoteLayoutCache&) = default;

void NoteLayoutCache::clear() {
  entries_.clear();
  measurer_ = nullptr;
}

std::vector<NoteLayoutCache::Entry> NoteLayoutCache::take(const NoteDocument& document,
                                                          double width,
                                                          const TextMeasurer& measurer) {
  const auto change = document.changeSince(revision_);
  if (width != width_ || &measurer != measurer_ || !change) {
    entries_.clear();
  } else if (document.revision() != revision_) {
    // Kept: a paragraph that ends before the change (a last one without a break grows when
    // text is added at its end) and one that starts after it, moved.
    std::erase_if(entries_, [&](Entry& entry) {
      const std::size_t end = entry.start + entry.laid->length;
      if (end < change->from || (end == change->from && entry.laid->hasBreak)) return false;
      if (entry.start <= change->oldEnd) return true;
      entry.start = entry.start - change->oldEnd + change->newEnd;
      return false;
    });
  }
  revision_ = document.revision();
  width_ = width;
  measurer_ = &measurer;
  return std::move(entries_);
}

namespace {

// Whether the extent ends the lines before one that starts at `offset`, `top`.
bool endsBefore(const NoteLayoutExtent& extent, double top, std::size_t offset) {
  return top >= extent.height && offset > extent.offset;
}

// Lays out the paragraph at `paragraph` line by line, each line handed to `add` as it is laid
// out, until `add` declines one (the extent ended the layout) or the paragraph ends.
template <typename Add>
std::shared_ptr<detail::LaidParagraph> layParagraph(const NoteDocument& document,
                                                    NoteDocument::Paragraph paragraph, double width,
                                                    const TextMeasurer& measurer,
                                                    std::optional<ParagraphStyle> trailingStyle,
                                                    const NoteTableSizer& tables, Add&& add) {
  auto laid = std::make_shared<detail::LaidParagraph>();
  const std::size_t length = document.length();
  const std::u16string_view text(document.text());
  const ParagraphStyle style = paragraph.start < length
                                   ? document.attributesAt(paragraph.start).paragraph.style
                                   : trailingStyle.value_or(ParagraphStyle::body);
  const ParagraphTypography typography = typographyOf(style);
  const std::u16string_view content =
      text.substr(paragraph.start, paragraph.contentEnd - paragraph.start);
  laid->length = paragraph.end - paragraph.start;
  laid->hasBreak = paragraph.end > paragraph.contentEnd;
  laid->isTable =
      content == u"\uFFFC" && document.attributesAt(paragraph.start).character.attachment;
  if (std::any_of(content.begin(), content.end(), isTrailingSurrogate)) laid->content = content;
  ContentMeasure x(document, paragraph.start, content, typography.font, measurer);
  // About as many lines as a line of body text at the usual width holds.
  laid->lines.reserve(1 + content.size() / 80);
  laid->carets.reserve(1 + content.size() / 80);
  for (std::size_t start = 0;;) {
    if (!add(*laid, paragraph.start + start)) return laid;
    const std::size_t end = lineEnd(content, x, start, width);
    NoteLine line;
    line.start = paragraph.start + start;
    line.end = paragraph.start + end;
    line.endsParagraph = end == content.size();
    line.height = typography.lineHeight;
    line.font = typography.font;
    std::vector<double> carets;
    carets.reserve(end - start + 1);
    const double left = x[start];
    for (std::size_t i = start; i <= end; ++i) carets.push_back(x[i] - left);
    if (tables) placeTableLine(document, tables, line, carets);
    line.start -= paragraph.start;
    line.end -= paragraph.start;
    laid->carets.push_back(std::move(carets));
    line.carets = laid->carets.back();
    laid->lines.push_back(std::move(line));
    if (end == content.size()) return laid;
    start = end;
  }
}

}  // namespace

NoteLayout::NoteLayout(const NoteDocument& document, double width, const TextMeasurer& measurer,
                       std::optional<ParagraphStyle> trailingStyle, Extent extent,
                       const NoteTableSizer& tables, NoteLayoutCache* cache)
    : length_(document.length()), width_(width) {
  std::vector<NoteLayoutCache::Entry> kept;
  if (cache) kept = cache->take(document, width, measurer);
  std::vector<NoteLayoutCache::Entry> laidOut;
  // A long note's layout grows by tens of thousands of entries: room for as many as it had the
  // last time saves moving them again and again as the vectors grow.
  laidOut.reserve(kept.size() + 1);
  paragraphs_.reserve(kept.size() + 1);
  starts_.reserve(kept.size() + 1);
  lines_.reserve(kept.size() + 1);
  std::size_t k = 0;
  double top = 0;
  bool ended = false;
  for (std::size_t p = 0, start = 0;; ++p) {
    while (k < kept.size() && kept[k].start < start) ++k;
    std::shared_ptr<const detail::LaidParagraph> laid;
    if (k < kept.size() && kept[k].start == start && start < length_) {
      laid = kept[k].laid;
      laidOut.push_back(std::move(kept[k++]));
      paragraphs_.push_back(laid);
      starts_.push_back(start);
      ended = !addLines(*laid, 0, start, p, top, extent);
    } else {
      const NoteDocument::Paragraph paragraph =
          start < length_ ? document.paragraphAt(start)
                          : NoteDocument::Paragraph{length_, length_, length_};
      paragraphs_.push_back(nullptr);
      starts_.push_back(start);
      auto fresh = layParagraph(document, paragraph, width, measurer, trailingStyle, tables,
                                [&](const detail::LaidParagraph& laying, std::size_t offset) {
                                  if (!laying.lines.empty())
                                    addLines(laying, laying.lines.size() - 1, start, p, top, {});
                                  ended = endsBefore(extent, top, offset);
                                  return !ended;
                                });
      if (!ended && !fresh->lines.empty())
        addLines(*fresh, fresh->lines.size() - 1, start, p, top, {});
      if (cache && !ended && !fresh->isTable && start < length_) laidOut.push_back({start, fresh});
      paragraphs_.back() = fresh;
      laid = std::move(fresh);
    }
    if (ended) break;
    const std::size_t end = start + laid->length;
    if (end < length_) {
      start = end;
    } else if (laid->hasBreak) {
      // Text ending in a line break has an empty last paragraph.
      start = length_;
    } else {
      break;
    }
  }
  if (cache) {
    for (; k < kept.size(); ++k) laidOut.push_back(std::move(kept[k]));
    cache->keep(std::move(laidOut));
  }
  complete_ = !ended;
}

bool NoteLayout::addLines(const detail::LaidParagraph& laid, std::size_t from, std::size_t start,
                          std::size_t index, double& top, const Extent& extent) {
  for (std::size_t l = from; l < laid.lines.size(); ++l) {
    if (endsBefore(extent, top, start + laid.lines[l].start)) return false;
    NoteLine& line = lines_.emplace_back(laid.lines[l]);
    line.start += start;
    line.end += start;
    line.paragraph = index;
    line.top = top;
    top += line.height;
  }
  return true;
}

bool NoteLayout::isTrailingSurrogateAt(const NoteLine& line, std::size_t offset) const {
  const auto& content = paragraphs_[line.paragraph]->content;
  const std::size_t i = offset - starts_[line.paragraph];
  return i < content.size() && isTrailingSurrogate(content[i]);
}

std::size_t NoteLayout::clamped(std::size_t offset) const { return std::min(offset, length_); }

std::size_t NoteLayout::lineOf(std::size_t offset) const {
  offset = clamped(offset);
  const auto after = std::upper_bound(lines_.begin(), lines_.end(), offset,
                                      [](std::size_t o, const NoteLine& l) { return o < l.start; });
  return after == lines_.begin() ? 0 : static_cast<std::size_t>(after - lines_.begin()) - 1;
}

std::size_t NoteLayout::lineOfEnd(std::size_t offset) const {
  // The end of a range at a wrap stays on the line it ends; after a line break it is on the next.
  const std::size_t line = lineOf(offset);
  if (line > 0 && lines_[line].start == clamped(offset) && !lines_[line - 1].endsParagraph)
    return line - 1;
  return line;
}

Rect NoteLayout::boundsForRange(TextRange range) const {
  if (lines_.empty()) return {};
  const std::size_t from = clamped(range.location);
  const std::size_t to = clamped(range.location + range.length);
  const std::size_t first = lineOf(from);
  const std::size_t last = to > from ? lineOfEnd(to) : first;
  const NoteLine& line = lines_[first];
  if (first == last) {
    const double x0 = line.caretX(std::min(from, line.end));
    const double x1 = line.caretX(std::min(to, line.end));
    return {x0, line.top, std::max(0.0, x1 - x0), line.height};
  }
  return {0, line.top, width_, lines_[last].top + lines_[last].height - line.top};
}

std::vector<Rect> NoteLayout::selectionRects(TextRange range) const {
  std::vector<Rect> bands;
  if (lines_.empty()) return bands;
  const std::size_t from = clamped(range.location);
  // Beyond the last line of a layout the extent ended nothing is drawn.
  const std::size_t to =
      std::min(clamped(range.location + range.length), complete_ ? length_ : lines_.back().end);
  if (to <= from) return bands;
  const std::size_t first = lineOf(from);
  const std::size_t last = lineOfEnd(to);
  for (std::size_t l = first; l <= last; ++l) {
    const NoteLine& line = lines_[l];
    const double x0 = l == first ? line.caretX(std::min(from, line.end)) : 0;
    double x1 = line.caretX(line.end);
    if (l == last) {
      x1 = line.caretX(std::min(to, line.end));
      if (l != first && to == line.start) continue;
    } else if (line.endsParagraph) {
      x1 = std::max(width_, x1);
    }
    bands.push_back({x0, line.top, std::max(0.0, x1 - x0), line.height});
  }
  return bands;
}

std::size_t NoteLayout::offsetAt(Point point) const {
  if (lines_.empty()) return 0;
  auto under = std::find_if(lines_.begin(), lines_.end(),
                            [&](const NoteLine& l) { return point.y < l.top + l.height; });
  const NoteLine& line = under == lines_.end() ? lines_.back() : *under;
  std::size_t before = line.start;
  for (std::size_t i = line.start + 1; i <= line.end; ++i) {
    if (i < line.end && isTrailingSurrogateAt(line, i)) continue;
    if (point.x < (line.caretX(before) + line.caretX(i)) / 2) return before;
    before = i;
  }
  return before;
}

}  // namespace ondrel::platform::notes
