/*
 * Holds editable text as UTF-16 units with a UTF-8 copy beside it, and turns commands, typed or
 * composed text, clicks and drags into changes of that text and its selection. A user's edit
 * passes `insertText` or `deleteRange`, which ask `shouldChangeText`, then `edit`, which registers
 * the undo step and calls `replaceUnits`. That step alone updates units, UTF-8, counts, mark and
 * version together; only `setString` does the same work itself. The selection is written only by
 * `select`, so a change of the text must be followed by a call to it. Ranges must be clamped
 * before they reach `replaceUnits`.
 */
#include "ui/TextEditing.h"

#include <algorithm>
#include <map>

#include "platform/Utf8.h"
#include "platform/desktop/Pasteboard.h"
#include "platform/desktop/TextNavigation.h"

namespace ondrel::ui {
namespace {

using platform::isWordCharacterAt;

// Counts high surrogates, one to a pair. Each unit is judged alone, so `replaceUnits` can subtract
// what goes and add what comes without looking at the neighbours. A lone high surrogate counts
// too; that only costs `displayIndex` and `textIndex` their shortcut, not their result.
std::size_t countPairs(std::u16string_view units) {
  return static_cast<std::size_t>(std::count_if(
      units.begin(), units.end(), [](char16_t c) { return c >= 0xD800 && c < 0xDC00; }));
}

bool isLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }
bool isHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }

// Index 0 has no character before it, so it is answered without stepping back.
bool isWordBefore(std::u16string_view text, std::size_t index) {
  return index > 0 && isWordCharacterAt(text, previousCharacter(text, index));
}

bool isLineBreak(char16_t unit) { return unit == u'\n' || unit == u'\r' || unit == 0x2028; }

// Insertions up to this many bytes of UTF-8 are converted on their own, then put in.
constexpr std::size_t kSmallInsertion = 64 * 1024;

// The bytes `platform::utf8FromUTF16` makes of `units`; `lone` counts its surrogates outside a
// pair.
std::size_t utf8Length(std::u16string_view units, std::size_t* lone = nullptr) {
  // Example: "é" and an emoji are three units and 2 + 4 = 6 bytes. `lone` is added to, not set, so
  // a caller that wants a fresh count zeroes it first.
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t unit = units[i];
    if (unit < 0x80) {
      ++bytes;
    } else if (unit < 0x800) {
      bytes += 2;
    } else if (isHighSurrogate(unit) && i + 1 < units.size() && isLowSurrogate(units[i + 1])) {
      // The pair is one character of four bytes, so its low half is skipped here; otherwise it
      // would be counted again as a lone surrogate.
      bytes += 4;
      ++i;
    } else {
      // A lone surrogate is written as U+FFFD, which takes three bytes like the other units of
      // this branch.
      if (lone && unit >= 0xD800 && unit <= 0xDFFF) ++*lone;
      bytes += 3;
    }
  }
  return bytes;
}

}  // namespace

// Grows outward from `index` while the characters are of the same kind as the one there. In "one
// two" index 7, the end, steps back onto the "o" and gives {4, 3}.
TextRange wordRange(std::u16string_view text, std::size_t index) {
  index = std::min(index, text.size());
  // On a word, or just after one at the end: the word. Elsewhere the run of other characters.
  bool word = isWordCharacterAt(text, index) || (index == text.size() && isWordBefore(text, index));
  if (index == text.size() && index > 0) index = previousCharacter(text, index);
  if (text.empty()) return {};
  auto same = [&](std::size_t i) {
    // A run of non-word characters stops at a line break, so a double click on spaces never
    // reaches into the next line.
    return isWordCharacterAt(text, i) == word && (word || !isLineBreak(text[i]));
  };
  std::size_t start = index, end = index;
  while (start > 0 && same(previousCharacter(text, start))) start = previousCharacter(text, start);
  while (end < text.size() && same(end)) end = nextCharacter(text, end);
  // Nothing matched, as on the break in "a\nb": the range then takes that one character, {1, 1},
  // instead of being empty.
  if (end == start) end = nextCharacter(text, start);
  return {start, end - start};
}

// An index on a break belongs to the line the break ends: in "ab\ncd" index 2 gives {0, 2} and
// index 3 gives {3, 2}.
TextRange lineRange(std::u16string_view text, std::size_t index) {
  index = std::min(index, text.size());
  std::size_t start = index, end = index;
  while (start > 0 && !isLineBreak(text[start - 1])) --start;
  while (end < text.size() && !isLineBreak(text[end])) ++end;
  return {start, end - start};
}

bool TextEditingModel::hasString(std::string_view text) const {
  // The UTF-8 form is exact unless a lone surrogate stands as U+FFFD in it, and only an ill-formed
  // `text` could convert to the units without being it.
  if (text == utf8_) return lone_ == 0 || platform::sameText(text, text_);
  return platform::sameText(text, text_);
}

void TextEditingModel::setString(const std::string& text) {
  auto units = platform::utf16FromUTF8(text);
  // The same text leaves everything as it is: the caret, the marked text and the version.
  if (units == text_) return;
  text_ = std::move(units);
  // Made from the units, not copied from `text`, so that the two forms agree even when `text` is
  // ill-formed.
  utf8_ = platform::utf8FromUTF16(text_);
  lone_ = 0;
  // Called for the lone count only; the length is not needed.
  utf8Length(text_, &lone_);
  // The old mark measured the old text. Zero and zero is right for any text.
  markUnits_ = markBytes_ = 0;
  ++version_;
  pairs_ = countPairs(text_);
  marked_.reset();
  // `active_` still counts in the old text: a caret at 8 lands at 3 when the new text is three
  // units long.
  const std::size_t caret = std::min(active_, text_.size());
  select(caret, caret);
}

std::string TextEditingModel::substring(TextRange range) const {
  range = clamp(range);
  return platform::utf8FromUTF16(std::u16string_view(text_).substr(range.location, range.length));
}

bool TextEditingModel::splitsPair(std::size_t index) const {
  return index > 0 && index < text_.size() && isHighSurrogate(text_[index - 1]) &&
         isLowSurrogate(text_[index]);
}

// `index` must not exceed the length, or the distance to the end wraps round, and must not cut a
// pair, since each half would count as three bytes. With 10,000 units and the mark at 9,990, index
// 9,995 is found by counting five units from the mark.
std::size_t TextEditingModel::utf8Offset(std::size_t index) const {
  // Counted from the nearest of the start, the mark and the end.
  const std::u16string_view units(text_);
  const std::size_t fromMark = index > markUnits_ ? index - markUnits_ : markUnits_ - index;
  if (index <= std::min(fromMark, text_.size() - index)) return utf8Length(units.substr(0, index));
  if (fromMark <= text_.size() - index) {
    return index >= markUnits_ ? markBytes_ + utf8Length(units.substr(markUnits_, fromMark))
                               : markBytes_ - utf8Length(units.substr(index, fromMark));
  }
  return utf8_.size() - utf8Length(units.substr(index));
}

// `range` must lie within the text; the callers clamp it. `units` goes in as given.
void TextEditingModel::replaceUnits(TextRange range, std::u16string_view units) {
  // A view into `text_`, valid only until the replacement below, so its pairs, bytes and lone
  // surrogates are counted before that.
  const std::u16string_view removed =
      std::u16string_view(text_).substr(range.location, range.length);
  pairs_ -= countPairs(removed);
  pairs_ += countPairs(units);
  // The UTF-8 form changes where the units do, unless a surrogate pair is cut or made where the
  // change meets the text around it (its conversion then depends on both sides): then it is made
  // again whole.
  auto pairs = [](std::optional<char16_t> high, std::optional<char16_t> low) {
    return high && low && isHighSurrogate(*high) && isLowSurrogate(*low);
  };
  auto unitAt = [this](std::size_t i) {
    return i < text_.size() ? std::optional<char16_t>(text_[i]) : std::nullopt;
  };
  const std::optional<char16_t> before =
      range.location > 0 ? unitAt(range.location - 1) : std::nullopt;
  const std::optional<char16_t> after = unitAt(range.end());
  // Example: a high surrogate, "x" and a low surrogate are 3 + 1 + 3 bytes. Removing the "x" joins
  // the halves into one character of four bytes, while cutting out only the byte of "x" would
  // leave six.
  const bool pieceWise =
      !splitsPair(range.location) && !splitsPair(range.end()) &&
      (units.empty() ? !pairs(before, after)
                     : !pairs(before, units.front()) && !pairs(units.back(), after));
  if (pieceWise) {
    // Measured before the units change, because the mark and `utf8_` still describe the old text.
    const std::size_t from = utf8Offset(range.location);
    std::size_t loneRemoved = 0;
    const std::size_t removedBytes = utf8Length(removed, &loneRemoved);
    const std::size_t insertedBytes = utf8Length(units, &lone_);
    lone_ -= loneRemoved;
    text_.replace(range.location, range.length, units);
    if (insertedBytes <= kSmallInsertion) {
      std::string inserted;
      inserted.reserve(insertedBytes);
      platform::appendUTF8FromUTF16(inserted, units);
      utf8_.replace(from, removedBytes, inserted);
    } else {
      // Converted in place: a paste of megabytes makes no second copy of itself.
      std::string after = utf8_.substr(from + removedBytes);
      utf8_.resize(from);
      // Reserved for the final size in one go, so neither the conversion nor the tail makes the
      // string grow again.
      utf8_.reserve(from + insertedBytes + after.size());
      platform::appendUTF8FromUTF16(utf8_, units);
      utf8_ += after;
    }
    // Typing goes on where the last change ended, so the next key finds its offset without
    // counting a unit. No pair straddles this place, as the check above made sure.
    markUnits_ = range.location + units.size();
    markBytes_ = from + insertedBytes;
  } else {
    text_.replace(range.location, range.length, units);
    utf8_ = platform::utf8FromUTF16(text_);
    lone_ = 0;
    utf8Length(text_, &lone_);
    markUnits_ = markBytes_ = 0;
  }
  // Counts a replacement by equal units as well: a new version does not prove that the text
  // differs.
  ++version_;
}

std::u16string TextEditingModel::displayUnits() const {
  if (!options_.secure) return text_;
  // The index of the end is the number of characters, and so the number of bullets.
  return std::u16string(displayIndex(text_.size()), u'\u2022');
}

std::size_t TextEditingModel::displayIndex(std::size_t index) const {
  index = std::min(index, text_.size());
  // A bullet a character: a unit each but for surrogate pairs.
  if (!options_.secure || pairs_ == 0) return index;
  // Steps by whole characters: in "sk-🔑-key" index 5, just after the key, is 4. Index 4, inside
  // the pair, is also 4, as the character it cuts counts.
  std::size_t count = 0;
  for (std::size_t i = 0; i < index; i = nextCharacter(text_, i)) ++count;
  return count;
}

std::size_t TextEditingModel::textIndex(std::size_t displayIndex) const {
  if (!options_.secure || pairs_ == 0) return std::min(displayIndex, text_.size());
  std::size_t i = 0;
  for (std::size_t n = 0; n < displayIndex && i < text_.size(); ++n) i = nextCharacter(text_, i);
  return i;
}

TextRange TextEditingModel::clamp(TextRange range) const {
  range.location = std::min(range.location, text_.size());
  range.length = std::min(range.length, text_.size() - range.location);
  return range;
}

// Each end that falls between the halves of a pair moves back before it, so no selection holds
// half a character. `anchor` may lie after `active`; `selection_` is the same range in ascending
// order.
void TextEditingModel::select(std::size_t anchor, std::size_t active) {
  auto onBoundary = [&](std::size_t i) {
    i = std::min(i, text_.size());
    return i > 0 && i < text_.size() && isLowSurrogate(text_[i]) && isHighSurrogate(text_[i - 1])
               ? i - 1
               : i;
  };
  anchor_ = onBoundary(anchor);
  active_ = onBoundary(active);
  selection_ = {std::min(anchor_, active_),
                std::max(anchor_, active_) - std::min(anchor_, active_)};
}

void TextEditingModel::setSelectedRange(TextRange range) {
  range = clamp(range);
  select(range.location, range.end());
}

void TextEditingModel::move(std::size_t to, bool extend) { select(extend ? anchor_ : to, to); }

bool TextEditingModel::perform(std::string_view selector) {
  std::string name(selector);
  const bool extend = name.ends_with("AndModifySelection:");
  // "moveWordLeftAndModifySelection:" becomes "moveWordLeft:" with `extend` set, so one branch
  // serves both forms.
  if (extend)
    name = name.substr(0, name.size() - std::string_view("AndModifySelection:").size()) + ":";
  const std::size_t caret = active_;
  const bool collapsed = selection_.length == 0;
  std::optional<std::size_t> to;
  if (name == "moveLeft:" || name == "moveBackward:") {
    // A plain arrow with a selection does not step but collapses to the edge it points at; with
    // Shift it steps from the active end.
    to = collapsed || extend ? previousCharacter(text_, caret) : selection_.location;
  } else if (name == "moveRight:" || name == "moveForward:") {
    to = collapsed || extend ? nextCharacter(text_, caret) : selection_.end();
  } else if (name == "moveWordLeft:") {
    to = previousWordStart(text_, caret);
  } else if (name == "moveWordRight:") {
    to = nextWordEnd(text_, caret);
  } else if (name == "moveToBeginningOfLine:" || name == "moveToLeftEndOfLine:") {
    to = options_.singleLine ? 0 : lineRange(text_, caret).location;
  } else if (name == "moveToEndOfLine:" || name == "moveToRightEndOfLine:") {
    to = options_.singleLine ? text_.size() : lineRange(text_, caret).end();
  } else if (name == "moveToBeginningOfParagraph:") {
    to = options_.singleLine ? 0 : lineRange(text_, caret).location;
  } else if (name == "moveToEndOfParagraph:") {
    to = options_.singleLine ? text_.size() : lineRange(text_, caret).end();
  } else if (name == "moveUp:" || name == "moveToBeginningOfDocument:") {
    // Up and Down go to the ends, as in a field: the layout's lines are not the model's to know.
    to = 0;
  } else if (name == "moveDown:" || name == "moveToEndOfDocument:") {
    to = text_.size();
  }
  if (to) {
    // Reported as done even when the caret is already there, as with a move to the start from
    // index 0.
    move(*to, extend);
    return true;
  }
  // Only moves have an extending form. Without this, a delete's name with the suffix would run the
  // plain delete.
  if (extend) return false;
  if (name == "selectAll:") {
    select(0, text_.size());
    return true;
  }
  if (name == "deleteBackward:") return deleteBackward();
  if (name == "deleteForward:") return deleteForward();
  if (name == "deleteWordBackward:")
    return collapsed ? deleteRange({previousWordStart(text_, caret),
                                    caret - previousWordStart(text_, caret)})
                     : deleteRange(selection_);
  if (name == "deleteWordForward:")
    return collapsed ? deleteRange({caret, nextWordEnd(text_, caret) - caret})
                     : deleteRange(selection_);
  if (name == "deleteToBeginningOfLine:") {
    const std::size_t start = options_.singleLine ? 0 : lineRange(text_, caret).location;
    return collapsed ? deleteRange({start, caret - start}) : deleteRange(selection_);
  }
  if (name == "deleteToEndOfLine:") {
    const std::size_t end = options_.singleLine ? text_.size() : lineRange(text_, caret).end();
    return collapsed ? deleteRange({caret, end - caret}) : deleteRange(selection_);
  }
  if (name == "copy:") return copySelection();
  // Nothing is deleted unless the copy succeeded, so a secure model, an empty selection or a
  // failed pasteboard write leaves the text alone.
  if (name == "cut:") return copySelection() && deleteRange(selection_);
  if (name == "paste:") return paste();
  if (name == "undo:" || name == "redo:") {
    // The marked range counts in the present text and would point at other units once a step has
    // changed it.
    marked_.reset();
    const bool can = name == "undo:" ? undo_.canUndo() : undo_.canRedo();
    if (!can) return false;
    if (name == "undo:") {
      undo_.undo();
    } else {
      undo_.redo();
    }
    return true;
  }
  if (name == "insertNewline:" || name == "insertNewlineIgnoringFieldEditor:") {
    // Refused here for a single line, since `accepted` would otherwise turn the break into a
    // space.
    return !options_.singleLine && insertText("\n");
  }
  return false;
}

// Answers for the menu's commands only: a move or a delete gives false here although `perform`
// carries it out.
bool TextEditingModel::canPerform(std::string_view selector) const {
  if (selector == "undo:") return undo_.canUndo();
  if (selector == "redo:") return undo_.canRedo();
  if (selector == "copy:" || selector == "cut:") return !options_.secure && selection_.length > 0;
  if (selector == "selectAll:") return !text_.empty();
  if (selector == "paste:") {
    auto text = platform::Pasteboard::general().string(platform::Pasteboard::kString);
    return text && !text->empty();
  }
  return false;
}

bool TextEditingModel::copySelection() {
  if (options_.secure || selection_.length == 0) return false;
  auto& pasteboard = platform::Pasteboard::general();
  pasteboard.clearContents();
  return pasteboard.setString(substring(selection_), platform::Pasteboard::kString);
}

bool TextEditingModel::paste() {
  auto text = platform::Pasteboard::general().string(platform::Pasteboard::kString);
  if (!text || text->empty()) return false;
  // The result is not passed on: true means there was text to paste, not that the limit or
  // `shouldChangeText` let it in.
  insertText(*text);
  return true;
}

std::u16string TextEditingModel::accepted(std::u16string text, TextRange replacing) const {
  if (options_.singleLine) {
    // A field has one line: a pasted line break becomes a space ("\r\n" one space), and other
    // control characters are dropped.
    std::u16string one;
    one.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
      char16_t c = text[i];
      // The "\r" of a "\r\n" is skipped and the "\n" after it gives the single space.
      if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') continue;
      if (isLineBreak(c) || c == u'\t') {
        one.push_back(u' ');
      } else if (c >= 0x20 && c != 0x7f) {
        one.push_back(c);
      }
    }
    text = std::move(one);
  }
  if (options_.maximumLength) {
    // What remains once the replaced part is gone. With a limit of 6 and 5 units of which 2 are
    // replaced, 3 are kept and there is room for 3. `setString` applies no limit, so more may be
    // kept than allowed; the room is then zero.
    const std::size_t kept = text_.size() - replacing.length;
    const std::size_t room = *options_.maximumLength > kept ? *options_.maximumLength - kept : 0;
    if (text.size() > room) {
      std::size_t cut = room;
      // "ab😀" with room for 3 would end in the emoji's high half, so the cut moves back to 2 and
      // leaves "ab".
      if (cut > 0 && isHighSurrogate(text[cut - 1])) --cut;
      text.resize(cut);
    }
  }
  return text;
}

bool TextEditingModel::insertText(std::string_view text, std::optional<TextRange> replacement) {
  TextRange range = clamp(marked_ ? *marked_ : replacement ? *replacement : selection_);
  std::u16string units = accepted(platform::utf16FromUTF8(text), range);
  // Nothing to put in and nothing to take out. Empty text over a range that is not empty goes on
  // and deletes it.
  if (units.empty() && range.length == 0) {
    marked_.reset();
    return false;
  }
  // Asked with the text as it would go in, after the line and length rules. A refusal returns
  // before the marked text ends, so a composition stays as it was.
  if (shouldChangeText && !shouldChangeText(range, platform::utf8FromUTF16(units))) return false;
  marked_.reset();
  edit(range, units, {range.location + units.size(), 0});
  changed();
  return true;
}

// Each call replaces the marked text of the one before. It calls `replaceUnits` directly, not
// `edit`, so it registers no undo step and does not ask `shouldChangeText`.
void TextEditingModel::setMarkedText(std::string_view text, TextRange selectedWithinMarked,
                                     std::optional<TextRange> replacement) {
  TextRange range = clamp(marked_ ? *marked_ : replacement ? *replacement : selection_);
  std::u16string units = accepted(platform::utf16FromUTF8(text), range);
  replaceUnits(range, units);
  if (didReplace) didReplace(range, units.size());
  marked_ = units.empty() ? std::nullopt
                          : std::optional<TextRange>(TextRange{range.location, units.size()});
  // The input method counts from the start of its own text: marked text at 4 with a selection of
  // {1, 0} puts the caret at 5.
  const TextRange inside =
      clamp({range.location + selectedWithinMarked.location, selectedWithinMarked.length});
  select(inside.location, inside.end());
  changed();
}

// The user's deletes end here. False when the range is empty or the edit is refused, and no undo
// step is registered then.
bool TextEditingModel::deleteRange(TextRange range) {
  range = clamp(range);
  if (range.length == 0) return false;
  if (shouldChangeText && !shouldChangeText(range, "")) return false;
  edit(range, u"", {range.location, 0});
  changed();
  return true;
}

bool TextEditingModel::deleteBackward() {
  if (selection_.length) return deleteRange(selection_);
  const std::size_t start = previousCharacter(text_, selection_.location);
  // If there is no character to step over, the range is empty and `deleteRange` gives false.
  return deleteRange({start, selection_.location - start});
}

bool TextEditingModel::deleteForward() {
  if (selection_.length) return deleteRange(selection_);
  return deleteRange(
      {selection_.location, nextCharacter(text_, selection_.location) - selection_.location});
}

void TextEditingModel::replace(TextRange range, std::u16string_view text,
                               std::optional<TextRange> after) {
  range = clamp(range);
  edit(range, text, after.value_or(TextRange{range.location + text.size(), 0}));
}

void TextEditingModel::replaceWithoutUndo(TextRange range, std::u16string_view text) {
  range = clamp(range);
  replaceUnits(range, text);
  if (didReplace) didReplace(range, text.size());
  // Both ends keep their index and are not shifted by the change: a unit put in at 0 leaves a
  // caret at 5 on 5. `select` also moves them off a pair that the new text may have put there.
  select(std::min(anchor_, text_.size()), std::min(active_, text_.size()));
}

void TextEditingModel::edit(TextRange range, std::u16string_view replacement,
                            TextRange selectionAfter) {
  range = clamp(range);
  // Copied, and the storage's own closure taken, before the replacement: afterwards neither the
  // units nor what is kept beside them can be read.
  std::u16string removed = text_.substr(range.location, range.length);
  std::function<void()> restore = captureRemoved ? captureRemoved(range) : nullptr;
  const TextRange selectionBefore = selection_;
  replaceUnits(range, replacement);
  if (didReplace) didReplace(range, replacement.size());
  const TextRange inserted{range.location, replacement.size()};
  // Undo puts the removed text back, then what the storage keeps beside it, and the selection.
  undo_.registerUndo([this, inserted, removed, restore, selectionBefore] {
    // This inner `edit` registers the opposite step in turn, which is what redo runs. After
    // cutting "world" at {6, 5}, `inserted` is {6, 0}: undo puts the word back at 6 and selects it
    // again.
    edit(inserted, removed, selectionBefore);
    // Needs the units back in place first, and comes before `changed` so that a listener finds
    // text and storage in step.
    if (restore) restore();
    changed();
  });
  // Clamped only now because it counts in the new text, which may be longer than the old.
  selectionAfter = clamp(selectionAfter);
  select(selectionAfter.location, selectionAfter.end());
}

void TextEditingModel::changed() {
  if (textDidChange) textDidChange();
}

void TextEditingModel::click(std::size_t index, int clickCount, bool extend) {
  index = std::min(index, text_.size());
  marked_.reset();
  // A fourth click acts as a third, and a count below one as a single click.
  pressUnit_ = std::clamp(clickCount, 1, 3);
  if (extend && pressUnit_ == 1) {
    // An empty range at the anchor, so a drag that follows goes on extending from the same place.
    pressRange_ = {anchor_, 0};
    select(anchor_, index);
    return;
  }
  pressRange_ = pressUnit_ == 1       ? TextRange{index, 0}
                : pressUnit_ == 2     ? wordRange(text_, index)
                : options_.singleLine ? TextRange{0, text_.size()}
                                      : lineRange(text_, index);
  select(pressRange_.location, pressRange_.end());
}

// The pressed range stays selected whichever way the drag goes. After a double click on "beta" in
// "alpha beta gamma", {6, 4}, a drag to 13 reaches "gamma", {11, 5}, and selects 6 to 16.
void TextEditingModel::dragTo(std::size_t index) {
  index = std::min(index, text_.size());
  TextRange reach = pressUnit_ == 1       ? TextRange{index, 0}
                    : pressUnit_ == 2     ? wordRange(text_, index)
                    : options_.singleLine ? TextRange{0, text_.size()}
                                          : lineRange(text_, index);
  if (reach.location < pressRange_.location) {
    // Dragged back before the press, the anchor becomes the far end of the pressed range: a drag
    // to 1 selects from 10 back to 0, with "beta" still in it.
    select(pressRange_.end(), reach.location);
  } else {
    select(pressRange_.location, std::max(reach.end(), pressRange_.end()));
  }
}

}  // namespace ondrel::ui
