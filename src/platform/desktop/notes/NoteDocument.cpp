/*
 * Holds a note as UTF-16 text with three structures that must change together: `attributes_` has
 * one index into `table_` per unit, and `breaks_` has the sorted offsets of the line-break units.
 * A store body comes in through `fromBody` and goes out through `toBody`. Edits change text,
 * indices and breaks, spread the first unit's paragraph attributes over the paragraphs they touch,
 * and then record the changed span, which `changeSince` joins into one answer for a caller that
 * holds an older revision.
 */
#include "platform/desktop/notes/NoteDocument.h"

#include <algorithm>
#include <atomic>

#include "platform/Utf8.h"

namespace ondrel::platform::notes {
namespace {

std::optional<std::int64_t> styleTypeOf(ParagraphStyle style) {
  switch (style) {
    case ParagraphStyle::body:
      // Body has no number in the store: the run's style type stays unset, which
      // `paragraphStyleOf` reads back as body.
      return std::nullopt;
    case ParagraphStyle::title:
      return NoteStyleType::kTitle;
    case ParagraphStyle::heading:
      return NoteStyleType::kHeading;
    case ParagraphStyle::subheading:
      return NoteStyleType::kSubheading;
    case ParagraphStyle::monostyled:
      return NoteStyleType::kMonostyled;
    case ParagraphStyle::bulletedList:
      return NoteStyleType::kBulletedList;
    case ParagraphStyle::dashedList:
      return NoteStyleType::kDashedList;
    case ParagraphStyle::numberedList:
      return NoteStyleType::kNumberedList;
    case ParagraphStyle::checklist:
      return NoteStyleType::kChecklist;
  }
  return std::nullopt;
}

ParagraphStyle paragraphStyleOf(std::optional<std::int64_t> type) {
  if (!type) return ParagraphStyle::body;
  switch (*type) {
    case NoteStyleType::kTitle:
      return ParagraphStyle::title;
    case NoteStyleType::kHeading:
      return ParagraphStyle::heading;
    case NoteStyleType::kSubheading:
      return ParagraphStyle::subheading;
    case NoteStyleType::kMonostyled:
      return ParagraphStyle::monostyled;
    case NoteStyleType::kBulletedList:
      return ParagraphStyle::bulletedList;
    case NoteStyleType::kDashedList:
      return ParagraphStyle::dashedList;
    case NoteStyleType::kNumberedList:
      return ParagraphStyle::numberedList;
    case NoteStyleType::kChecklist:
      return ParagraphStyle::checklist;
    default:
      // A type this code does not know becomes body, so `toBody` later writes that run without a
      // type.
      return ParagraphStyle::body;
  }
}

// Absent values take their defaults, and the indent is clamped in 64 bits before it is narrowed to
// int: 20 becomes 16 and -3 becomes 0.
TextAttributes attributesOf(const NoteBodyRun& run) {
  TextAttributes a;
  a.paragraph.style = paragraphStyleOf(run.styleType);
  a.paragraph.checked = run.checklistDone.value_or(false);
  a.paragraph.blockQuote = run.blockQuote;
  // A level past any the editor makes is taken as the deepest it makes.
  a.paragraph.indent = static_cast<int>(
      std::clamp<std::int64_t>(run.indentAmount.value_or(0), 0, kMaximumListIndent));
  const auto weight = run.fontWeight.value_or(0);
  a.character.bold = weight == NoteFontWeight::kBold || weight == NoteFontWeight::kBoldItalic;
  a.character.italic = weight == NoteFontWeight::kItalic || weight == NoteFontWeight::kBoldItalic;
  a.character.underline = run.underlined;
  a.character.strikethrough = run.strikethrough;
  a.character.highlight = run.highlighted;
  // Only whether the font is monospaced survives, not its name; `runOf` writes the one name
  // `kMonospaced` for all such text.
  a.character.monospaced = run.fontName && NoteFontName::isMonospaced(*run.fontName);
  a.character.link = run.link;
  a.character.attachment = run.attachmentIdentifier;
  return a;
}

// The reverse of `attributesOf`. Defaults are left unset instead of written: no indent for level
// 0, no weight for plain text, and a done state for checklist items only, whatever `checked` holds
// in other styles.
NoteBodyRun runOf(const TextAttributes& a, std::size_t length) {
  NoteBodyRun run;
  run.length = static_cast<std::int64_t>(length);
  run.styleType = styleTypeOf(a.paragraph.style);
  if (a.paragraph.style == ParagraphStyle::checklist) run.checklistDone = a.paragraph.checked;
  run.blockQuote = a.paragraph.blockQuote;
  if (a.paragraph.indent > 0) run.indentAmount = a.paragraph.indent;
  if (a.character.bold || a.character.italic) {
    // The store has one weight number for both traits, so bold with italic needs its own value and
    // must be tested first.
    run.fontWeight = a.character.bold && a.character.italic ? NoteFontWeight::kBoldItalic
                     : a.character.bold                     ? NoteFontWeight::kBold
                                                            : NoteFontWeight::kItalic;
  }
  run.underlined = a.character.underline;
  run.strikethrough = a.character.strikethrough;
  run.highlighted = a.character.highlight;
  if (a.character.monospaced) run.fontName = std::string(NoteFontName::kMonospaced);
  run.link = a.character.link;
  run.attachmentIdentifier = a.character.attachment;
  return run;
}

}  // namespace

bool isListStyle(ParagraphStyle style) {
  return style == ParagraphStyle::bulletedList || style == ParagraphStyle::dashedList ||
         style == ParagraphStyle::numberedList || style == ParagraphStyle::checklist;
}

// `counts_` is cut or grown to the item's level, so its last entry is this level's count. Numbered
// items at levels 0, 1, 1, 0 give 1, 1, 2, 2: the second item at level 0 drops the count of level
// 1, and a later item at level 1 starts at 1 again. Call it once per paragraph, in order, since
// the counts carry over from call to call.
int ListNumbering::next(const ParagraphAttributes& attributes) {
  if (!isListStyle(attributes.style)) {
    counts_.clear();
    return 0;
  }
  // The runs of deeper levels end here; those of this level and above go on.
  counts_.resize(static_cast<std::size_t>(std::max(attributes.indent, 0)) + 1);
  int& count = counts_.back();
  // A bulleted, dashed or checklist item resets its level to 0, so the next numbered item there is
  // 1.
  count = attributes.style == ParagraphStyle::numberedList ? count + 1 : 0;
  return count;
}

NoteDocument::NoteDocument(std::u16string text)
    : text_(std::move(text)), attributes_(text_.size(), 0) {
  // Both units of a CR LF are entered in `breaks_`; `paragraphAt` is what makes one break of them.
  for (std::size_t i = 0; i < text_.size(); ++i) {
    if (isLineBreak(text_[i])) breaks_.push_back(i);
  }
}

// One counter serves all documents and is atomic, because documents under different locks may draw
// from it at once. The first number is 1, which leaves 0 to mark an unused slot of `edits_`.
std::uint64_t NoteDocument::freshRevision() {
  static std::atomic<std::uint64_t> last{0};
  return ++last;
}

// Call this after the content has changed. `oldEnd` is an offset in the text before the change and
// `newEnd` one in the text after it. Once 16 edits are held, the next overwrites the oldest.
void NoteDocument::record(std::size_t from, std::size_t oldEnd, std::size_t newEnd) {
  const std::uint64_t after = freshRevision();
  edits_[nextEdit_] = {revision_, after, {from, oldEnd, newEnd}};
  nextEdit_ = (nextEdit_ + 1) % kRememberedEdits;
  revision_ = after;
}

std::optional<NoteDocument::Change> NoteDocument::changeSince(std::uint64_t revision) const {
  const std::size_t none = text_.size();
  // An empty span at the end of the text says that nothing changed.
  if (revision == revision_) return Change{none, none, none};
  // The remembered edit that left `revision`, then each one after it.
  for (std::size_t k = 0; k < kRememberedEdits; ++k) {
    const std::size_t first = (nextEdit_ + k) % kRememberedEdits;
    if (edits_[first].after == 0 || edits_[first].before != revision) continue;
    Change total = edits_[first].change;
    std::uint64_t at = edits_[first].after;
    for (std::size_t j = first + 1;; ++j) {
      // The edits must form a chain, each starting at the revision the one before it led to; the
      // walk ends on reaching the current revision and gives up at a gap.
      if (at == revision_) return total;
      const Edit& edit = edits_[j % kRememberedEdits];
      if (edit.before != at) return std::nullopt;
      // Unchanged before both, and after both: the later edit's span in the earlier's result.
      const Change& c = edit.change;
      const std::size_t tail = std::max(total.newEnd, c.oldEnd);
      // An insertion of 3 units at 5 is {5, 5, 8}; removing units 10 to 12 afterwards is {10, 12,
      // 10}. The tail is max(8, 12) = 12, so the old end is 12 - 8 + 5 = 9 and the new end 12 - 12
      // + 10 = 10: the old units 5 to 9 became 5 to 10.
      total = {std::min(total.from, c.from), tail - total.newEnd + total.oldEnd,
               tail - c.oldEnd + c.newEnd};
      at = edit.after;
    }
  }
  return std::nullopt;
}

std::uint32_t NoteDocument::intern(const TextAttributes& attributes) {
  // Newest first: an edit mostly reuses the set it just added.
  for (std::size_t i = table_.size(); i-- > 0;) {
    if (table_[i] == attributes) return static_cast<std::uint32_t>(i);
  }
  // Growing the table may move its sets, so callers copy a set out of `table_` before they change
  // it and intern the result.
  table_.push_back(attributes);
  return static_cast<std::uint32_t>(table_.size() - 1);
}

bool NoteDocument::operator==(const NoteDocument& other) const {
  if (text_ != other.text_) return false;
  // Equal tables give an index the same meaning on both sides, so comparing indices is enough.
  // Tables can also differ for equal documents, by order or by sets no longer used, and then the
  // sets themselves are compared unit by unit.
  if (table_ == other.table_) return attributes_ == other.attributes_;
  for (std::size_t i = 0; i < attributes_.size(); ++i) {
    if (!(table_[attributes_[i]] == other.table_[other.attributes_[i]])) return false;
  }
  return true;
}

NoteDocument NoteDocument::fromBody(const NoteBody& body) {
  NoteDocument document(utf16FromUTF8(body.text));
  std::size_t position = 0;
  for (const auto& run : body.runs) {
    if (!run.length || *run.length <= 0) continue;
    // Run lengths count UTF-16 units, not bytes of the UTF-8 text. With 5 units and runs of 3 and
    // 9, the second run takes 2.
    const auto take =
        std::min<std::size_t>(static_cast<std::size_t>(*run.length), document.length() - position);
    const std::uint32_t attributes = document.intern(attributesOf(run));
    std::fill_n(document.attributes_.begin() + static_cast<std::ptrdiff_t>(position), take,
                attributes);
    position += take;
    if (position >= document.length()) break;
  }
  // Runs of a store body may change paragraph attributes in the middle of a paragraph; this
  // restores the rule that its first unit decides.
  document.normaliseParagraphs(0, document.length());
  // The attributes were filled in without `record`, so the finished content gets a revision of its
  // own.
  document.revision_ = freshRevision();
  return document;
}

NoteBody NoteDocument::toBody() const {
  NoteBody body{utf8Text(), {}};
  std::size_t start = 0;
  // The loop runs one step past the last unit to close the last run, and tests the end before it
  // reads `attributes_[i]`. Indices 0, 0, 1 give runs of 2 and 1; empty text gives no run.
  for (std::size_t i = 1; i <= text_.size(); ++i) {
    if (i == text_.size() || attributes_[i] != attributes_[start]) {
      body.runs.push_back(runOf(table_[attributes_[start]], i - start));
      start = i;
    }
  }
  return body;
}

std::string NoteDocument::utf8Text() const { return utf8FromUTF16(text_); }

// Any offset is accepted, with those past the end taken as the end. In "ab\ncd" the break at 2
// belongs to the first paragraph {0, 2, 3}, and offset 3 gives {3, 5, 5}.
NoteDocument::Paragraph NoteDocument::paragraphAt(std::size_t offset) const {
  offset = std::min(offset, text_.size());
  // The first break at or after the offset ends its paragraph; the one before it ends the last.
  const auto next = std::lower_bound(breaks_.begin(), breaks_.end(), offset);
  const std::size_t start = next == breaks_.begin() ? 0 : *std::prev(next) + 1;
  // A CR LF: the LF after a CR is part of the break that started at the CR.
  if (start > 0 && start == offset && offset < text_.size() && text_[offset] == u'\n' &&
      text_[offset - 1] == u'\r') {
    // In "a\r\nb" offset 2 is the LF, which would seem to start a paragraph after the CR. Asking
    // again for offset 1 gives {0, 1, 3}; it goes no deeper, as the unit there is the CR.
    return paragraphAt(offset - 1);
  }
  const std::size_t contentEnd = next == breaks_.end() ? text_.size() : *next;
  std::size_t end = contentEnd;
  if (end < text_.size()) {
    end += (text_[end] == u'\r' && end + 1 < text_.size() && text_[end + 1] == u'\n') ? 2 : 1;
  }
  return {start, contentEnd, end};
}

std::vector<NoteDocument::Paragraph> NoteDocument::paragraphs(TextRange range) const {
  std::vector<Paragraph> result;
  Paragraph paragraph = paragraphAt(range.location);
  result.push_back(paragraph);
  // A paragraph that starts exactly at the range's end is not included. The second test ends the
  // walk at the end of the text, which is why `allParagraphs` adds the empty paragraph after a
  // final break itself.
  while (paragraph.end < range.end() && paragraph.end < text_.size()) {
    paragraph = paragraphAt(paragraph.end);
    result.push_back(paragraph);
  }
  return result;
}

std::vector<NoteDocument::Paragraph> NoteDocument::allParagraphs() const {
  auto result = paragraphs({0, text_.size()});
  // Text ending in a line break has an empty last paragraph.
  if (!text_.empty() && isLineBreak(text_.back()))
    result.push_back({text_.size(), text_.size(), text_.size()});
  return result;
}

void NoteDocument::replace(TextRange range, std::u16string_view text,
                           const TextAttributes& attributes) {
  // The location is clamped first, so that the subtraction for the length cannot wrap below zero.
  range.location = std::min(range.location, text_.size());
  range.length = std::min(range.length, text_.size() - range.location);
  const auto at = static_cast<std::ptrdiff_t>(range.location);
  const auto breaks = [](std::u16string_view units) {
    return std::any_of(units.begin(), units.end(), [](char16_t c) { return isLineBreak(c); });
  };
  // Typing inside a paragraph leaves its paragraphs as they are: the new units take the
  // paragraph's attributes from the unit before them, without walking the whole paragraph.
  const bool insideParagraph =
      range.location > 0 && !isLineBreak(text_[range.location - 1]) && !breaks(text) &&
      !breaks(std::u16string_view(text_).substr(range.location, range.length));
  TextAttributes taken = attributes;
  if (insideParagraph) taken.paragraph = table_[attributes_[range.location - 1]].paragraph;
  const std::uint32_t index = intern(taken);
  // The breaks after the edit move by what it adds; those it removed go, those it adds come.
  const auto first = std::lower_bound(breaks_.begin(), breaks_.end(), range.location);
  const auto last = std::lower_bound(first, breaks_.end(), range.end());
  const auto kept = breaks_.erase(first, last);
  // A break at 10 moves to 12 when 3 units before it are replaced by 5. Subtracting first cannot
  // wrap, as these breaks lie at or after the range's end.
  for (auto it = kept; it != breaks_.end(); ++it) *it = *it - range.length + text.size();
  std::vector<std::size_t> added;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (isLineBreak(text[i])) added.push_back(range.location + i);
  }
  // Only values changed since the erase, so `kept` is still valid, and inserting there keeps
  // `breaks_` sorted: the added breaks lie inside the new text, the moved ones at or after its
  // end.
  breaks_.insert(kept, added.begin(), added.end());
  text_.replace(range.location, range.length, text);
  attributes_.erase(attributes_.begin() + at,
                    attributes_.begin() + at + static_cast<std::ptrdiff_t>(range.length));
  attributes_.insert(attributes_.begin() + at, text.size(), index);
  const std::size_t newEnd = range.location + text.size();
  if (insideParagraph) {
    record(range.location, range.end(), newEnd);
    return;
  }
  // This needs `text_`, `attributes_` and `breaks_` to agree already, since it finds paragraphs
  // through `paragraphAt`.
  normaliseParagraphs(range.location, newEnd);
  // The units after the new text in the paragraph it ends in may take other attributes.
  const std::size_t tail = normalisedEnd(newEnd);
  // The tail is mapped back to the old text. Replacing 2 units at 4 by 5 gives a new end of 9;
  // with a tail of 12 the old end is 12 - 9 + 6 = 9.
  record(range.location, tail - newEnd + range.end(), tail);
}

void NoteDocument::replace(TextRange range, const NoteDocument& fragment) {
  // The fragment's text goes in as plain body first, which settles text, breaks and tail; its own
  // attributes are laid over it afterwards. This records two edits, which `changeSince` joins.
  replace(range, fragment.text_, TextAttributes{});
  // Finds the place the first step really used. In a text of 10 units a location of 99 is clamped
  // there to 10; with a fragment of 3 units this gives min(99, 13 - 3) = 10.
  const std::size_t at = std::min(range.location, text_.size() - fragment.length());
  std::vector<std::uint32_t> ours(fragment.table_.size());
  // The fragment's indices mean nothing in this table, so each of its sets is interned once and
  // its units are translated through `ours`.
  for (std::size_t i = 0; i < ours.size(); ++i) ours[i] = intern(fragment.table_[i]);
  for (std::size_t i = 0; i < fragment.length(); ++i)
    attributes_[at + i] = ours[fragment.attributes_[i]];
  normaliseParagraphs(at, at + fragment.length());
  const std::size_t tail = normalisedEnd(at + fragment.length());
  // This second step changes attributes only, so the old and new ends are the same.
  record(at, tail, tail);
}

std::uint32_t NoteDocument::Builder::intern(const ParagraphAttributes& paragraph,
                                            const TextAttributes& attributes) {
  // This also holds before the first append: the default `lastSet_` is plain body and `lastIndex_`
  // 0 is its place in a new table.
  if (lastSet_.paragraph == paragraph && lastSet_.character == attributes.character)
    return lastIndex_;
  lastSet_.paragraph = paragraph;
  lastSet_.character = attributes.character;
  auto& table = document_.table_;
  if (indices_.empty())
    for (std::size_t i = 0; i < table.size(); ++i)
      indices_.emplace(table[i], static_cast<std::uint32_t>(i));
  // The table's size is the index the new set will have, so it is taken before the set is pushed.
  // From here on the map and the table must grow together.
  const auto [at, added] = indices_.try_emplace(lastSet_, static_cast<std::uint32_t>(table.size()));
  if (added) table.push_back(lastSet_);
  lastIndex_ = at->second;
  return lastIndex_;
}

std::size_t NoteDocument::Builder::Hash::operator()(const TextAttributes& attributes) const {
  const auto& p = attributes.paragraph;
  const auto& c = attributes.character;
  const std::size_t flags = (p.checked ? 1u : 0u) | (p.blockQuote ? 2u : 0u) | (c.bold ? 4u : 0u) |
                            (c.italic ? 8u : 0u) | (c.underline ? 16u : 0u) |
                            (c.strikethrough ? 32u : 0u) | (c.highlight ? 64u : 0u) |
                            (c.monospaced ? 128u : 0u);
  constexpr std::size_t kPrime = 1099511628211u;
  std::size_t hash =
      (static_cast<std::size_t>(p.style) * kPrime ^ static_cast<std::size_t>(p.indent)) * kPrime ^
      flags;
  if (c.link) hash = hash * kPrime ^ std::hash<std::string>{}(*c.link);
  // The added 1 tells an attachment from a link of the same text, which would otherwise hash alike
  // when the other is absent.
  if (c.attachment) hash = (hash * kPrime ^ std::hash<std::string>{}(*c.attachment)) + 1;
  return hash;
}

void NoteDocument::Builder::append(std::u16string_view text, const TextAttributes& attributes) {
  if (text.empty()) return;
  auto& d = document_;
  const std::size_t at = d.text_.size();
  const std::size_t firstBreak = d.breaks_.size();
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Most units are none of the breaks, which all sit at or below CR, at NEL or from LS on.
    const char16_t c = text[i];
    if ((c <= u'\r' || c == u'\u0085' || c >= u'\u2028') && isLineBreak(c))
      d.breaks_.push_back(at + i);
  }
  // The units up to the first break, that break (with the LF of a CR LF) included, are in the
  // paragraph the text ends, if it does not end in a break; the LF of a CR LF the text ends with
  // is too.
  std::size_t joined = 0;
  if (at > 0 && d.text_.back() == u'\r' && text[0] == u'\n') {
    joined = 1;
  } else if (at > 0 && !isLineBreak(d.text_.back())) {
    // With "ab" in the document, appending "c\r\nd" finds its first break at 3, so `joined` is 3 -
    // 2 = 1, plus 2 for the CR LF. "c\r\n" takes the open paragraph's attributes and "d" its own.
    joined = text.size();
    if (firstBreak < d.breaks_.size()) {
      joined = d.breaks_[firstBreak] - at;
      joined +=
          text[joined] == u'\r' && joined + 1 < text.size() && text[joined + 1] == u'\n' ? 2 : 1;
    }
  }
  if (joined > 0) {
    // A copy, because `intern` may grow the table this set lies in.
    const ParagraphAttributes paragraph = d.table_[d.attributes_.back()].paragraph;
    d.attributes_.insert(d.attributes_.end(), joined, intern(paragraph, attributes));
  }
  if (joined < text.size())
    d.attributes_.insert(d.attributes_.end(), text.size() - joined,
                         intern(attributes.paragraph, attributes));
  // The text is added last, since the tests above still need the document's old last unit. No
  // normalising pass is needed: what is not joined has one set of paragraph attributes throughout.
  d.text_.append(text);
}

void NoteDocument::Builder::removeLast() {
  auto& d = document_;
  if (d.text_.empty()) return;
  // The break entry must go with its unit, or `paragraphAt` would find a break past the end of the
  // text.
  if (!d.breaks_.empty() && d.breaks_.back() == d.text_.size() - 1) d.breaks_.pop_back();
  d.text_.pop_back();
  d.attributes_.pop_back();
}

NoteDocument NoteDocument::Builder::take() {
  document_.revision_ = freshRevision();
  NoteDocument document = std::move(document_);
  // The builder can be used again afterwards. A new document brings back the table with plain body
  // at index 0, and the remembered set and map must be cleared with it, as their indices belong to
  // the table just handed out.
  document_ = NoteDocument();
  lastSet_ = {};
  lastIndex_ = 0;
  indices_.clear();
  return document;
}

NoteDocument NoteDocument::slice(TextRange range) const {
  range.location = std::min(range.location, text_.size());
  range.length = std::min(range.length, text_.size() - range.location);
  // The constructor finds the breaks anew, counted from the fragment's start. The whole table is
  // copied so that the indices stay valid unchanged, even though the fragment may not use every
  // set.
  NoteDocument fragment(text_.substr(range.location, range.length));
  fragment.table_ = table_;
  const auto from = attributes_.begin() + static_cast<std::ptrdiff_t>(range.location);
  std::copy(from, from + static_cast<std::ptrdiff_t>(range.length), fragment.attributes_.begin());
  return fragment;
}

// `paragraph` must come from the present text, as its offsets are used as they are, apart from
// being cut at the end.
void NoteDocument::setParagraphAttributes(const Paragraph& paragraph,
                                          const ParagraphAttributes& attributes) {
  applyParagraphAttributes(paragraph, attributes);
  const std::size_t end = std::min(paragraph.end, text_.size());
  record(std::min(paragraph.start, end), end, end);
}

void NoteDocument::applyParagraphAttributes(const Paragraph& paragraph,
                                            const ParagraphAttributes& attributes) {
  // Each set of the table maps to one new set; the map saves a table search per unit.
  std::vector<std::optional<std::uint32_t>> changed(table_.size());
  for (std::size_t i = paragraph.start; i < paragraph.end && i < attributes_.size(); ++i) {
    auto& to = changed[attributes_[i]];
    if (!to) {
      TextAttributes a = table_[attributes_[i]];
      a.paragraph = attributes;
      to = intern(a);
      changed.resize(table_.size());
    }
    // Reads `changed` again by index, because the resize above may have moved the entry `to`
    // refers to.
    attributes_[i] = *changed[attributes_[i]];
  }
}

// An offset at or past the end throws from `at` before anything changes. Each call records an edit
// of its own, so setting more than 16 units one by one outruns what `changeSince` remembers.
void NoteDocument::setCharacterAttributes(std::size_t offset,
                                          const CharacterAttributes& attributes) {
  TextAttributes a = table_[attributes_.at(offset)];
  a.character = attributes;
  attributes_[offset] = intern(a);
  record(offset, offset + 1, offset + 1);
}

std::size_t NoteDocument::normalisedEnd(std::size_t to) const {
  if (text_.empty()) return 0;
  // When `to` is itself the start of a paragraph, that paragraph is counted as changed too. The
  // span may be wider than the change but must not be narrower.
  return std::max(to, paragraphAt(std::min(to, text_.size() - 1)).end);
}

// Does not record anything; callers do that once their change is complete.
void NoteDocument::normaliseParagraphs(std::size_t from, std::size_t to) {
  if (text_.empty()) return;
  Paragraph paragraph = paragraphAt(std::min(from, text_.size() - 1));
  while (true) {
    if (paragraph.start < attributes_.size()) {
      // A copy, since applying it may add sets to `table_` and move the one it came from.
      const ParagraphAttributes first = table_[attributes_[paragraph.start]].paragraph;
      applyParagraphAttributes(paragraph, first);
    }
    if (paragraph.end >= to || paragraph.end >= text_.size()) break;
    paragraph = paragraphAt(paragraph.end);
  }
}

std::string NoteDocument::title() const {
  // Paragraph by paragraph, as far as the first with text: the note's list reads every title
  // at each key, and a long note's paragraphs are many.
  for (std::size_t start = 0; start < text_.size();) {
    const Paragraph paragraph = paragraphAt(start);
    start = paragraph.end;
    std::u16string line = text_.substr(paragraph.start, paragraph.contentEnd - paragraph.start);
    // Attachment placeholders are dropped before trimming, so a line holding only an attachment
    // does not become the title. "\n \tMilk \neggs" gives "Milk".
    std::erase(line, u'\uFFFC');
    const auto first = line.find_first_not_of(u" \t");
    if (first == std::u16string::npos) continue;
    const auto last = line.find_last_not_of(u" \t");
    return utf8FromUTF16(std::u16string_view(line).substr(first, last - first + 1));
  }
  return {};
}

std::string NoteDocument::snippet() const {
  bool seenTitle = false;
  for (std::size_t start = 0; start < text_.size();) {
    const Paragraph paragraph = paragraphAt(start);
    start = paragraph.end;
    const auto line =
        std::u16string_view(text_).substr(paragraph.start, paragraph.contentEnd - paragraph.start);
    // Skips the same lines as `title`, so the first line that passes is the title and the second
    // is the preview: "Milk\n\neggs\nham" gives "eggs". Unlike the title, the preview is not
    // trimmed and keeps its placeholders.
    if (line.find_first_not_of(u" \t\uFFFC") == std::u16string_view::npos) continue;
    if (!seenTitle) {
      seenTitle = true;
      continue;
    }
    return utf8FromUTF16(line.substr(0, std::min<std::size_t>(line.size(), 100)));
  }
  return {};
}

}  // namespace ondrel::platform::notes
