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

double indentOf(const ParagraphAttributes& paragraph) {
  const double quote = paragraph.blockQuote ? kBlockQuoteMargin : 0;
  return isListStyle(paragraph.style)
             ? quote + kListIndent * std::clamp(paragraph.indent, 0, kMaximumListIndent) +
                   kListMarkerMargin
             : quote;
}

namespace detail {
// One paragraph laid out, never changed after: its lines with their starts and ends relative to
// the paragraph's start (their tops and paragraph index are the layout's).
struct LaidParagraph {
  LaidParagraph() = default;
  LaidParagraph(const LaidParagraph&) = delete;  // its lines point into its carets
  LaidParagraph& operator=(const LaidParagraph&) = delete;

  // Laid out to its end (else only as far as an extent asked).
  bool isWhole() const { return !lines.empty() && lines.back().endsParagraph; }
  // The empty last paragraph (or an empty note's), whose style is the editor's, not the text's.
  bool isTrailing() const { return length == 0 && !hasBreak; }

  std::size_t length = 0;  // its units, its line break included
  bool hasBreak = false;
  // A paragraph of one table attachment, laid out anew each time: its grid may change.
  bool isTable = false;
  std::u16string content;  // without the break; kept only when it has surrogate pairs
  std::vector<NoteLine> lines;
  std::vector<std::vector<double>> carets;  // each line's
};

// A note's lines from its start, as far as they were laid out: each paragraph's, in order,
// the last one's perhaps only as far as an extent asked.
struct LaidNote {
  struct Paragraph {
    std::size_t start = 0;
    std::size_t firstLine = 0;  // in `lines`
    std::shared_ptr<const LaidParagraph> laid;
  };
  std::vector<NoteLine> lines;
  std::vector<Paragraph> paragraphs;
  std::vector<std::size_t> tables;              // the paragraphs of table attachments, in order
  std::optional<ParagraphAttributes> trailing;  // the empty last paragraph's, when laid out

  double bottom() const { return lines.empty() ? 0 : lines.back().top + lines.back().height; }
  // Where the next line starts, nothing when the lines reach the end of the text (`length`).
  std::optional<std::size_t> nextLine(std::size_t length) const {
    if (paragraphs.empty()) return 0;
    const Paragraph& last = paragraphs.back();
    const std::size_t shown = lines.size() - last.firstLine;
    if (shown < last.laid->lines.size()) return last.start + last.laid->lines[shown].start;
    if (!last.laid->isWhole()) return lines.back().end;
    // Text ending in a line break has an empty last paragraph.
    if (last.start + last.laid->length < length || last.laid->hasBreak)
      return last.start + last.laid->length;
    return std::nullopt;
  }
  // Appends line `l` of `laid`, the paragraph at `index`.
  void add(const LaidParagraph& laid, std::size_t l, std::size_t index) {
    const double top = bottom();
    const std::size_t start = paragraphs[index].start;
    NoteLine& line = lines.emplace_back(laid.lines[l]);
    line.start += start;
    line.end += start;
    line.paragraph = index;
    line.top = top;
  }
};
}  // namespace detail

NoteLayoutCache::NoteLayoutCache() = default;
NoteLayoutCache::~NoteLayoutCache() = default;
NoteLayoutCache::NoteLayoutCache(const NoteLayoutCache&) = default;
NoteLayoutCache& NoteLayoutCache::operator=(const NoteLayoutCache&) = default;

void NoteLayoutCache::clear() {
  note_.reset();
  spare_.clear();
  measurer_ = nullptr;
}

detail::LaidNote& NoteLayoutCache::owned() {
  // A layout still holding the lines keeps them as they were.
  if (!note_) {
    note_ = std::make_shared<detail::LaidNote>();
  } else if (note_.use_count() > 1) {
    note_ = std::make_shared<detail::LaidNote>(*note_);
  }
  return *note_;
}

void NoteLayoutCache::cut(std::size_t paragraph, std::size_t droppedTo, std::size_t movedTo) {
  if (!note_ || paragraph >= note_->paragraphs.size()) return;
  detail::LaidNote& note = owned();
  // From the last, so that the one the lines reach next ends at the back.
  for (std::size_t p = note.paragraphs.size(); p-- > paragraph;) {
    auto& kept = note.paragraphs[p];
    const auto& laid = *kept.laid;
    if (kept.start <= droppedTo || laid.isTable || laid.isTrailing() || !laid.isWhole()) continue;
    spare_.push_back({kept.start - droppedTo + movedTo, std::move(kept.laid)});
  }
  note.lines.erase(
      note.lines.begin() + static_cast<std::ptrdiff_t>(note.paragraphs[paragraph].firstLine),
      note.lines.end());
  note.paragraphs.erase(note.paragraphs.begin() + static_cast<std::ptrdiff_t>(paragraph),
                        note.paragraphs.end());
  std::erase_if(note.tables, [&](std::size_t p) { return p >= paragraph; });
}

void NoteLayoutCache::take(const NoteDocument& document, double width, double inset,
                           const TextMeasurer& measurer,
                           std::optional<ParagraphAttributes> trailing,
                           const NoteTableSizer& tables) {
  const auto change = document.changeSince(revision_);
  if (width != width_ || inset != inset_ || &measurer != measurer_ ||
      static_cast<bool>(tables) != sizesTables_ || !change) {
    note_.reset();
    spare_.clear();
  } else if (document.revision() != revision_) {
    // Kept: a paragraph that ends before the change (a last one without a break grows when
    // text is added at its end, and one ending in a lone carriage return when a line feed
    // comes after it: the two are then one break) and one that starts after it, moved.
    const auto before = [&](std::size_t start, const detail::LaidParagraph& laid) {
      const std::size_t end = start + laid.length;
      return end < change->from ||
             (end == change->from && laid.hasBreak && document.text()[end - 1] != u'\r');
    };
    std::erase_if(spare_, [&](Entry& entry) {
      if (before(entry.start, *entry.laid)) return false;
      if (entry.start <= change->oldEnd) return true;
      entry.start = entry.start - change->oldEnd + change->newEnd;
      return false;
    });
    if (note_) {
      const auto& paragraphs = note_->paragraphs;
      const auto touched = std::partition_point(
          paragraphs.begin(), paragraphs.end(),
          [&](const detail::LaidNote::Paragraph& p) { return before(p.start, *p.laid); });
      const auto kept = std::partition_point(
          touched, paragraphs.end(),
          [&](const detail::LaidNote::Paragraph& p) { return p.start <= change->oldEnd; });
      const auto first = static_cast<std::size_t>(touched - paragraphs.begin());
      if (kept == paragraphs.end() ||
          !relay(document, measurer, trailing, tables, first,
                 static_cast<std::size_t>(kept - paragraphs.begin()), *change)) {
        cut(first, change->oldEnd, change->newEnd);
      }
    }
  }
  revision_ = document.revision();
  width_ = width;
  inset_ = inset;
  measurer_ = &measurer;
  sizesTables_ = static_cast<bool>(tables);
  if (!note_) return;
  // The empty last paragraph takes the style the editor gives it, and a table its grid, which
  // change without the text.
  if (const auto& paragraphs = note_->paragraphs;
      !paragraphs.empty() && paragraphs.back().laid->isTrailing() && note_->trailing != trailing) {
    cut(paragraphs.size() - 1, paragraphs.back().start, paragraphs.back().start);
  }
  if (!tables) return;
  for (const std::size_t p : note_->tables) {
    const auto& table = note_->paragraphs[p];
    const auto& attachment = document.attributesAt(table.start).character.attachment;
    const auto grid = attachment ? tables(*attachment) : nullptr;
    if (table.firstLine >= note_->lines.size() || grid != note_->lines[table.firstLine].table) {
      cut(p, table.start, table.start);
      break;
    }
  }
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
                                                    double inset, const TextMeasurer& measurer,
                                                    std::optional<ParagraphAttributes> trailing,
                                                    const NoteTableSizer& tables, Add&& add) {
  auto laid = std::make_shared<detail::LaidParagraph>();
  const std::size_t length = document.length();
  const std::u16string_view text(document.text());
  const ParagraphAttributes attributes = paragraph.start < length
                                             ? document.attributesAt(paragraph.start).paragraph
                                             : trailing.value_or(ParagraphAttributes{});
  const ParagraphTypography typography = typographyOf(attributes.style);
  // The text stands inside the inset; an indented item keeps at least half of the width there.
  const double indent =
      inset + std::min(indentOf(attributes), std::max(0.0, width - 2 * inset) / 2);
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
    const std::size_t end = lineEnd(content, x, start, width - inset - indent);
    NoteLine line;
    line.start = paragraph.start + start;
    line.end = paragraph.start + end;
    line.endsParagraph = end == content.size();
    line.height = typography.lineHeight;
    line.font = typography.font;
    line.indent = indent;
    std::vector<double> carets;
    carets.reserve(end - start + 1);
    const double left = x[start] - indent;
    for (std::size_t i = start; i <= end; ++i) carets.push_back(x[i] - left);
    if (tables) placeTableLine(document, tables, line, carets, inset);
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

namespace {

// More than this many units between the change's first paragraph and the first it left are
// laid out only as far as reads reach (a long paste), not whole at once.
constexpr std::size_t kRelaidAtOnce = 1 << 15;

// Replaces the items [first, last) of `items` with `with`, moving those after once.
template <typename T>
void splice(std::vector<T>& items, std::size_t first, std::size_t last, std::vector<T>&& with) {
  const auto at = [&](std::size_t i) { return items.begin() + static_cast<std::ptrdiff_t>(i); };
  if (with.size() > last - first) {
    items.insert(at(last), with.size() - (last - first), T{});
  } else {
    items.erase(at(first + with.size()), at(last));
  }
  std::move(with.begin(), with.end(), at(first));
}

}  // namespace

bool NoteLayoutCache::relay(const NoteDocument& document, const TextMeasurer& measurer,
                            std::optional<ParagraphAttributes> trailing,
                            const NoteTableSizer& tables, std::size_t first, std::size_t kept,
                            const NoteDocument::Change& change) {
  const auto moved = [&](std::size_t offset) { return offset - change.oldEnd + change.newEnd; };
  const std::size_t from = note_->paragraphs[first].start;
  const std::size_t to = moved(note_->paragraphs[kept].start);
  if (to - from > kRelaidAtOnce) return false;
  // The paragraphs between, laid out whole, their lines from a top of 0 and paragraph 0.
  detail::LaidNote region;
  for (std::size_t start = from; start < to;) {
    const NoteDocument::Paragraph paragraph = document.paragraphAt(start);
    if (paragraph.start != start || paragraph.end > to) return false;
    const std::size_t index = region.paragraphs.size();
    region.paragraphs.push_back({start, region.lines.size(), nullptr});
    auto laid = layParagraph(document, paragraph, width_, inset_, measurer, trailing, tables,
                             [&](const detail::LaidParagraph& laying, std::size_t) {
                               if (!laying.lines.empty())
                                 region.add(laying, laying.lines.size() - 1, index);
                               return true;
                             });
    region.add(*laid, laid->lines.size() - 1, index);
    if (laid->isTable) region.tables.push_back(index);
    region.paragraphs.back().laid = std::move(laid);
    start = paragraph.end;
  }
  detail::LaidNote& note = owned();
  const std::size_t firstLine = note.paragraphs[first].firstLine;
  const std::size_t keptLine = note.paragraphs[kept].firstLine;
  const auto topOf = [&](std::size_t line) {
    return line < note.lines.size() ? note.lines[line].top : note.bottom();
  };
  const double top = topOf(firstLine);
  const double grown = region.bottom() - (topOf(keptLine) - top);
  const std::size_t paragraphs = region.paragraphs.size();
  const std::size_t lines = region.lines.size();
  for (std::size_t l = keptLine; l < note.lines.size(); ++l) {
    NoteLine& line = note.lines[l];
    line.start = moved(line.start);
    line.end = moved(line.end);
    line.paragraph = line.paragraph - kept + first + paragraphs;
    line.top += grown;
  }
  for (std::size_t p = kept; p < note.paragraphs.size(); ++p) {
    auto& paragraph = note.paragraphs[p];
    paragraph.start = moved(paragraph.start);
    paragraph.firstLine = paragraph.firstLine - keptLine + firstLine + lines;
  }
  for (NoteLine& line : region.lines) {
    line.paragraph += first;
    line.top += top;
  }
  for (auto& paragraph : region.paragraphs) paragraph.firstLine += firstLine;
  std::vector<std::size_t> tablesAfter;
  for (const std::size_t p : note.tables) {
    if (p < first) tablesAfter.push_back(p);
  }
  for (const std::size_t p : region.tables) tablesAfter.push_back(p + first);
  for (const std::size_t p : note.tables) {
    if (p >= kept) tablesAfter.push_back(p - kept + first + paragraphs);
  }
  note.tables = std::move(tablesAfter);
  splice(note.lines, firstLine, keptLine, std::move(region.lines));
  splice(note.paragraphs, first, kept, std::move(region.paragraphs));
  return true;
}

void NoteLayoutCache::extend(const NoteDocument& document, const TextMeasurer& measurer,
                             std::optional<ParagraphAttributes> trailing,
                             const NoteTableSizer& tables, const NoteLayoutExtent& extent) {
  const std::size_t length = document.length();
  detail::LaidNote& note = owned();
  for (auto next = note.nextLine(length); next && !endsBefore(extent, note.bottom(), *next);
       next = note.nextLine(length)) {
    if (!note.paragraphs.empty()) {
      const auto& last = note.paragraphs.back();
      const std::size_t shown = note.lines.size() - last.firstLine;
      if (shown < last.laid->lines.size()) {
        // The rest of a kept paragraph an extent cut.
        note.add(*last.laid, shown, note.paragraphs.size() - 1);
        continue;
      }
      if (!last.laid->isWhole()) {
        // Laid out only as far as an extent asked: laid out again, further.
        note.lines.erase(note.lines.begin() + static_cast<std::ptrdiff_t>(last.firstLine),
                         note.lines.end());
        note.paragraphs.pop_back();
      }
    }
    const std::size_t start = note.paragraphs.empty() ? 0
                                                      : note.paragraphs.back().start +
                                                            note.paragraphs.back().laid->length;
    const std::size_t index = note.paragraphs.size();
    while (!spare_.empty() && spare_.back().start < start) spare_.pop_back();
    if (!spare_.empty() && spare_.back().start == start && start < length) {
      note.paragraphs.push_back({start, note.lines.size(), std::move(spare_.back().laid)});
      spare_.pop_back();
      continue;  // its lines are added one by one above
    }
    const NoteDocument::Paragraph paragraph = start < length
                                                  ? document.paragraphAt(start)
                                                  : NoteDocument::Paragraph{length, length, length};
    note.paragraphs.push_back({start, note.lines.size(), nullptr});
    bool ended = false;
    auto fresh = layParagraph(document, paragraph, width_, inset_, measurer, trailing, tables,
                              [&](const detail::LaidParagraph& laying, std::size_t offset) {
                                if (!laying.lines.empty())
                                  note.add(laying, laying.lines.size() - 1, index);
                                ended = endsBefore(extent, note.bottom(), offset);
                                return !ended;
                              });
    if (!ended && !fresh->lines.empty()) note.add(*fresh, fresh->lines.size() - 1, index);
    if (fresh->isTable) note.tables.push_back(index);
    if (fresh->isTrailing()) note.trailing = trailing;
    note.paragraphs.back().laid = std::move(fresh);
    if (ended) return;
  }
}

NoteLayout::NoteLayout(const NoteDocument& document, double width, const TextMeasurer& measurer,
                       std::optional<ParagraphAttributes> trailing, Extent extent,
                       const NoteTableSizer& tables, NoteLayoutCache* cache, double inset)
    : length_(document.length()), width_(width), inset_(inset) {
  NoteLayoutCache own;
  NoteLayoutCache& kept = cache ? *cache : own;
  kept.take(document, width, inset, measurer, trailing, tables);
  if (!kept.note_) kept.owned();
  if (const auto next = kept.note_->nextLine(length_);
      next && !endsBefore(extent, kept.note_->bottom(), *next)) {
    kept.extend(document, measurer, trailing, tables, extent);
  }
  note_ = kept.note_;
  const auto& all = note_->lines;
  // The lines the extent asks for are the first of those laid out.
  const auto end = std::partition_point(all.begin(), all.end(), [&](const NoteLine& line) {
    return !endsBefore(extent, line.top, line.start);
  });
  lines_ = std::span<const NoteLine>(all.data(), static_cast<std::size_t>(end - all.begin()));
  complete_ = lines_.size() == all.size() && !note_->nextLine(length_);
}

bool NoteLayout::isTrailingSurrogateAt(const NoteLine& line, std::size_t offset) const {
  const auto& paragraph = note_->paragraphs[line.paragraph];
  const auto& content = paragraph.laid->content;
  const std::size_t i = offset - paragraph.start;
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
  return {inset_, line.top, std::max(0.0, width_ - 2 * inset_),
          lines_[last].top + lines_[last].height - line.top};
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
    const double x0 = l == first ? line.caretX(std::min(from, line.end)) : line.indent;
    double x1 = line.caretX(line.end);
    if (l == last) {
      x1 = line.caretX(std::min(to, line.end));
      if (l != first && to == line.start) continue;
    } else if (line.endsParagraph) {
      x1 = std::max(width_ - inset_, x1);
    }
    bands.push_back({x0, line.top, std::max(0.0, x1 - x0), line.height});
  }
  return bands;
}

std::size_t NoteLayout::offsetAt(Point point) const {
  if (lines_.empty()) return 0;
  // Lines stack downwards: the first whose bottom is below the point.
  const auto under =
      std::isnan(point.y)
          ? lines_.end()
          : std::partition_point(lines_.begin(), lines_.end(),
                                 [&](const NoteLine& l) { return point.y >= l.top + l.height; });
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
