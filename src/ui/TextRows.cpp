#include "ui/internal/TextRows.h"

#include <unicode/uchar.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>

#include "ui/internal/LayoutInternal.h"

namespace ondrel::ui::internal {
namespace {

// A row may begin at `at` with nothing carried over from the text before: at the start, after a
// line break, or at a word after a space (a row that starts inside a word broken at the edge
// continues that word's breaking).
bool beginsAfresh(std::u16string_view text, std::size_t at) {
  return at == 0 || text[at - 1] == u' ' || text[at - 1] == u'\n';
}

// The ASCII widths of `font` that the calling thread's rows share, made on the first use of the
// font (a thread lays text out in a few fonts). A table holds the widths of what measured them
// (`gTextWidthFunction`): a text made after that changes takes a table of its own.
std::shared_ptr<std::array<double, 128>> asciiWidthsOf(const Font& font) {
  struct Table {
    Font font;
    TextWidthFunction measure;
    std::shared_ptr<std::array<double, 128>> widths;
  };
  thread_local std::vector<Table> tables;
  const TextWidthFunction measure = gTextWidthFunction.load(std::memory_order_relaxed);
  for (const auto& table : tables)
    if (table.font == font && table.measure == measure) return table.widths;
  auto widths = std::make_shared<std::array<double, 128>>();
  widths->fill(-1);
  tables.push_back({font, measure, widths});
  return widths;
}

}  // namespace

void TextRows::replaced(TextRange range, std::size_t inserted) {
  if (rows_.empty()) return;
  const std::size_t end = range.end();
  const auto shifted = [&](std::size_t at) {
    return at >= end ? at - range.length + inserted : at;
  };
  // Rows that began inside the replaced units are gone; those after them move with the text.
  std::erase_if(rows_,
                [&](const Row& row) { return row.start > range.location && row.start < end; });
  for (Row& row : rows_) row.start = shifted(row.start);
  TextRange touched{range.location, inserted};
  if (dirty_) {
    const std::size_t from = std::min(dirty_->location, range.location);
    const std::size_t previousEnd = dirty_->end() > range.location && dirty_->end() < end
                                        ? range.location + inserted
                                        : shifted(dirty_->end());
    const std::size_t to = std::max(previousEnd, range.location + inserted);
    touched = {from, to - from};
  }
  dirty_ = touched;
}

double TextRows::advance(std::u16string_view text, std::size_t i) {
  const char16_t c = text[i];
  if (c < 128) {
    double& known = (*asciiWidths_)[c];
    if (known < 0) {
      const char one = static_cast<char>(c);
      known = metrics_.font.width(std::string_view(&one, 1));
    }
    return known;
  }
  if (c >= 0xDC00 && c <= 0xDFFF) return 0.0;  // the second half of a pair
  if (c == u'\uFFFC' && attachmentWidth_) {
    if (auto width = attachmentWidth_(i)) return *width;
  }
  // The character's own width, as the text is measured everywhere (a pair as one character).
  UChar32 cp = c;
  if (U16_IS_LEAD(c) && i + 1 < text.size() && U16_IS_TRAIL(text[i + 1])) {
    cp = U16_GET_SUPPLEMENTARY(c, text[i + 1]);
  }
  char utf8[U8_MAX_LENGTH];
  int32_t n = 0;
  U8_APPEND_UNSAFE(utf8, n, cp);
  return metrics_.font.width(std::string_view(utf8, static_cast<std::size_t>(n)));
}

std::optional<std::size_t> TextRows::layOut(std::u16string_view text, std::size_t from,
                                            std::vector<Row>& out,
                                            const std::function<bool(std::size_t)>& stop) {
  const double left = metrics_.left, right = metrics_.right;
  const double space = advance(u" ", 0);
  const std::size_t size = text.size();
  double x = left;
  std::size_t i = from;
  std::optional<std::size_t> stoppedAt;
  out.push_back({from, 0});
  // Ends the row; false when `stop` took the next one.
  auto newLine = [&](std::size_t next) {
    out.back().width = x - left;
    x = left;
    if (stop && stop(next)) {
      stoppedAt = next;
      return false;
    }
    out.push_back({next, 0});
    return true;
  };
  while (i < size) {
    if (text[i] == u'\n') {
      if (!newLine(++i)) break;
      continue;
    }
    // A word ends at a space or a line break, or after a hyphen that a letter follows (a line may
    // break there, as the page's text layout breaks it).
    std::size_t end = i;
    double wordWidth = 0;
    while (end < size && text[end] != u' ' && text[end] != u'\n') {
      wordWidth += advance(text, end++);
      if (text[end - 1] == u'-' && end < size && u_isalpha(text[end])) break;
    }
    if (metrics_.wordWraps && x > left && x + wordWidth > right && !newLine(i)) break;
    // A word wider than a whole line is broken where it reaches the edge (a pasted key, a long
    // address), a character at a time, never past the line.
    const bool breaksWithin = metrics_.wordWraps && wordWidth > right - left;
    bool going = true;
    for (; i < end; ++i) {
      const double w = advance(text, i);
      if (breaksWithin && x > left && x + w > right && w > 0 && !(going = newLine(i))) break;
      x += w;
    }
    if (!going) break;
    while (i < size && text[i] == u' ') {
      x += space;
      ++i;
    }
  }
  if (!stoppedAt) out.back().width = x - left;
  layout::internal::textBudget().measured += (stoppedAt ? *stoppedAt : size) - from;
  return stoppedAt;
}

void TextRows::update(std::u16string_view text, const TextRowMetrics& metrics,
                      const AttachmentWidth& attachmentWidth) {
  attachmentWidth_ = attachmentWidth;
  if (!(metrics == metrics_) || !asciiWidths_) {
    if (!(metrics.font == metrics_.font) || !asciiWidths_)
      asciiWidths_ = asciiWidthsOf(metrics.font);
    metrics_ = metrics;
    rows_.clear();
  }
  if (rows_.empty()) {
    dirty_.reset();
    layOut(text, 0, rows_, nullptr);
  } else if (dirty_) {
    const TextRange dirty = *dirty_;
    dirty_.reset();
    // From the row before the one holding the edited word's start (that row's last word may
    // now fit on it, or no longer), at a row that begins afresh.
    std::size_t wordStart = std::min(dirty.location, text.size());
    while (wordStart > 0 && text[wordStart - 1] != u' ' && text[wordStart - 1] != u'\n')
      --wordStart;
    std::size_t first = rowOf(wordStart);
    if (first > 0) --first;
    while (first > 0 && !beginsAfresh(text, rows_[first].start)) --first;
    if (first == 0) rows_[0].start = 0;
    std::vector<Row> fresh;
    // Until a row starts afresh past the edit where a row of the old layout started.
    auto resumes = [&](std::size_t at) {
      if (at <= dirty.end() || !beginsAfresh(text, at)) return false;
      auto it =
          std::lower_bound(rows_.begin() + static_cast<std::ptrdiff_t>(first) + 1, rows_.end(), at,
                           [](const Row& row, std::size_t s) { return row.start < s; });
      return it != rows_.end() && it->start == at;
    };
    const auto stoppedAt = layOut(text, rows_[first].start, fresh, resumes);
    auto last = rows_.end();
    if (stoppedAt) {
      last = std::lower_bound(rows_.begin(), rows_.end(), *stoppedAt,
                              [](const Row& row, std::size_t s) { return row.start < s; });
    }
    rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(first), last);
    rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(first), fresh.begin(), fresh.end());
  } else {
    return;
  }
  widest_ = 0;
  for (const Row& row : rows_) widest_ = std::max(widest_, row.width);
}

std::size_t TextRows::rowOf(std::size_t index) const {
  auto it = std::upper_bound(rows_.begin(), rows_.end(), index,
                             [](std::size_t s, const Row& row) { return s < row.start; });
  return it == rows_.begin() ? 0 : static_cast<std::size_t>(it - rows_.begin()) - 1;
}

void TextRows::visitRow(std::u16string_view text, std::size_t row,
                        const std::function<bool(std::size_t, const platform::Rect&)>& visit) {
  if (row >= rows_.size()) return;
  const std::size_t end = row + 1 < rows_.size() ? rows_[row + 1].start : text.size();
  const double y = metrics_.top + static_cast<double>(row) * metrics_.lineHeight;
  double x = metrics_.left;
  for (std::size_t i = rows_[row].start; i < end; ++i) {
    const double w = text[i] == u'\n' ? 0 : advance(text, i);
    if (!visit(i, {x, y, w, metrics_.lineHeight})) return;
    x += w;
  }
  layout::internal::textBudget().measured += end - rows_[row].start;
}

}  // namespace ondrel::ui::internal
