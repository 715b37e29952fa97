/*
 * Holds attributed, editable text and turns keys, commands, pointer events and drops into edits of
 * one text model. An edit goes to the model, whose hooks, set in the constructor, shift the
 * permanent attributes, the temporary attributes and the laid-out rows by the same range, so that
 * offsets in all of them keep naming the same UTF-16 units. Setting the whole string resets those
 * parts instead. Geometry is worked out on demand: a query first brings the shared row cache up to
 * date for a width, then reads rectangles, caret positions or heights from it.
 */
#include "ui/TextView.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "platform/desktop/Workspace.h"
#include "ui/HostingView.h"
#include "ui/PlatformScrollView.h"

namespace ondrel::ui {
namespace {

// Converts in two passes, one to learn the length and one to fill the string. Malformed bytes
// become U+FFFD instead of failing. The result counts UTF-16 units: a two-byte "é" gives one, a
// four-byte emoji two.
std::u16string toUTF16(const std::string& utf8) {
  if (utf8.empty()) return {};
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(nullptr, 0, &length, utf8.data(), static_cast<int32_t>(utf8.size()), 0xFFFD,
                       nullptr, &status);
  std::u16string result(static_cast<std::size_t>(length), u'\0');
  // The sizing pass leaves a buffer-overflow error in `status`, and ICU functions return at once
  // when entered with a failure, so it has to be cleared before the pass that writes.
  status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(reinterpret_cast<UChar*>(result.data()), length, nullptr, utf8.data(),
                       static_cast<int32_t>(utf8.size()), 0xFFFD, nullptr, &status);
  return result;
}

using SharedAttributes = AttributeRunList::Shared;

// A null set means "no attributes"; one static empty map stands in for it, so callers can read the
// result without a check.
const TextAttributes& attributesOf(const SharedAttributes& shared) {
  static const TextAttributes empty;
  return shared ? *shared : empty;
}

// A change makes one new set for each run it touches.
template <typename Change>
void changeAttributes(AttributeRunList& store, TextRange range, Change change) {
  store.change(range, [&](const SharedAttributes& source) -> SharedAttributes {
    // Other runs and the slices kept for undo may point at the same set, so the change is made on
    // a copy and theirs stays as it was.
    TextAttributes next = attributesOf(source);
    change(next);
    // A set left empty is stored as null, so the run can join neighbours that never had
    // attributes.
    return next.empty() ? nullptr : std::make_shared<const TextAttributes>(std::move(next));
  });
}

void setAttribute(AttributeRunList& store, const std::string& name, const std::string& value,
                  TextRange range) {
  changeAttributes(store, range, [&](TextAttributes& attributes) { attributes[name] = value; });
}

void eraseAttribute(AttributeRunList& store, const std::string& name, TextRange range) {
  changeAttributes(store, range, [&](TextAttributes& attributes) { attributes.erase(name); });
}

TextAttributes attributesIn(const AttributeRunList& store, std::size_t index) {
  return attributesOf(store.at(index));
}

// Joins neighbours by content, where normalize() compares only the pointers. Two runs of 3 and 2
// units with separately made but equal sets are reported here as one run of 5.
std::vector<AttributeRun> runsOf(const AttributeRunList& store) {
  std::vector<AttributeRun> runs;
  std::size_t location = 0;
  for (const auto& run : store.runs()) {
    const TextAttributes& attributes = attributesOf(run.attributes);
    if (!runs.empty() && runs.back().attributes == attributes) {
      runs.back().range.length += run.length;
    } else {
      runs.push_back({{location, run.length}, attributes});
    }
    location += run.length;
  }
  return runs;
}

}  // namespace

void AttributeRunList::reset(std::size_t length) {
  runs_.clear();
  // An empty text has no run at all, so no run ever has length 0.
  if (length > 0) runs_.push_back({length, nullptr});
  size_ = length;
}

// Walks the runs, reducing `index` by each length passed; an index at or past the end gives the
// null set. The reference points into the list, so it must be copied before the list changes.
const AttributeRunList::Shared& AttributeRunList::at(std::size_t index) const {
  static const Shared none;
  for (const auto& run : runs_) {
    if (index < run.length) return run.attributes;
    index -= run.length;
  }
  return none;
}

// Makes a run begin exactly at `offset` and returns its index. With runs of 5 and 3 units, offset
// 6 cuts the second into 1 and 2 and returns 2. An offset on an existing boundary cuts nothing,
// and one at or past the end returns the number of runs.
std::size_t AttributeRunList::split(std::size_t offset) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < runs_.size(); ++i) {
    if (offset == start) return i;
    if (offset < start + runs_[i].length) {
      const std::size_t head = offset - start;
      // Built before the head is shortened, since it needs the old length.
      Run tail{runs_[i].length - head, runs_[i].attributes};
      runs_[i].length = head;
      runs_.insert(runs_.begin() + static_cast<std::ptrdiff_t>(i) + 1, std::move(tail));
      return i + 1;
    }
    start += runs_[i].length;
  }
  return runs_.size();
}

// Undoes the cuts of split() where both sides still share one set. Comparing pointers keeps this
// cheap, at the price of leaving equal but separate sets unjoined.
void AttributeRunList::normalize() {
  std::vector<Run> joined;
  joined.reserve(runs_.size());
  for (auto& run : runs_) {
    if (run.length == 0) continue;
    if (!joined.empty() && joined.back().attributes == run.attributes) {
      joined.back().length += run.length;
    } else {
      joined.push_back(std::move(run));
    }
  }
  runs_ = std::move(joined);
}

// Clamps the range first: with 10 units, {8, 5} shrinks to 2 units, and inserting 3 leaves 11.
// `attributes` must not refer into this list, because the splits and the erase move its runs
// before it is read.
void AttributeRunList::replace(TextRange range, std::size_t inserted, const Shared& attributes) {
  range.location = std::min(range.location, size_);
  range.length = std::min(range.length, size_ - range.location);
  // The start is split before the end: a cut further on adds a run only after `first`, whereas the
  // opposite order could shift `last`.
  const std::size_t first = split(range.location);
  const std::size_t last = split(range.end());
  runs_.erase(runs_.begin() + static_cast<std::ptrdiff_t>(first),
              runs_.begin() + static_cast<std::ptrdiff_t>(last));
  if (inserted > 0)
    runs_.insert(runs_.begin() + static_cast<std::ptrdiff_t>(first), Run{inserted, attributes});
  size_ = size_ - range.length + inserted;
  normalize();
}

// Returns the parts of the runs that overlap the range, with lengths but no locations. Runs of 4
// and 4 sliced by {2, 4} give 2 and 2. The sets are shared, not copied.
std::vector<AttributeRunList::Run> AttributeRunList::slice(TextRange range) const {
  std::vector<Run> result;
  std::size_t start = 0;
  for (const auto& run : runs_) {
    const std::size_t from = std::max(start, range.location);
    const std::size_t to = std::min(start + run.length, range.end());
    if (from < to) result.push_back({to - from, run.attributes});
    start += run.length;
    if (start >= range.end()) break;
  }
  return result;
}

// Lays saved runs over text that is already back in place. Each replacement is as long as what it
// covers, so the size stays the same, and runs reaching past the end are cut off.
void AttributeRunList::restore(std::size_t location, const std::vector<Run>& runs) {
  for (const auto& run : runs) {
    if (location >= size_) break;
    const std::size_t length = std::min(run.length, size_ - location);
    replace({location, length}, length, run.attributes);
    location += length;
  }
}

// Calls `change` once for each run inside the clamped range, after cutting the runs at both ends
// so that units outside keep their set. An empty range calls nothing.
void AttributeRunList::change(TextRange range, const std::function<Shared(const Shared&)>& change) {
  range.location = std::min(range.location, size_);
  range.length = std::min(range.length, size_ - range.location);
  if (range.length == 0) return;
  const std::size_t first = split(range.location);
  const std::size_t last = split(range.end());
  for (std::size_t i = first; i < last; ++i) runs_[i].attributes = change(runs_[i].attributes);
  normalize();
}

TextView::TextView() {
  using namespace platform::TrackingOption;
  addTrackingArea({{}, kMouseEnteredAndExited | kMouseMoved | kActiveInActiveApp | kInVisibleRect});
  // The attributes follow the model's text: new characters take those of the character before
  // them, as typing does, and an undo puts back the attributes of what it restores.
  model_.didReplace = [this](TextRange range, std::size_t inserted) {
    // Held as a copy, since at() returns a reference into the runs that the next line rebuilds.
    // Text inserted at the very start has no character before it and takes no attributes.
    SharedAttributes inherited = range.location > 0 ? attributes_.at(range.location - 1) : nullptr;
    attributes_.replace(range, inserted, inherited);
    rows_.replaced(range, inserted);
    // Temporary attributes are neither inherited nor captured for undo, so inserted or restored
    // text has none until they are added again.
    temporary_.replace(range, inserted, nullptr);
  };
  model_.captureRemoved = [this](TextRange range) -> std::function<void()> {
    // The slice is taken when the hook is called, which must be before didReplace drops those
    // runs. The returned function keeps the sets alive and writes them back at the same location.
    return [this, location = range.location, runs = attributes_.slice(range)] {
      attributes_.restore(location, runs);
    };
  };
  model_.textDidChange = [this] {
    // The text's listener runs first and may set the string again; the selection's listener then
    // finds the final state.
    if (textDidChange) textDidChange();
    if (selectionDidChange) selectionDidChange();
  };
  model_.shouldChangeText = [this](TextRange range, const std::string& text) {
    // Without a callback every change is allowed.
    return !shouldChangeText || shouldChangeText(range, text);
  };
}

const std::string& TextView::string() const { return model_.string(); }

// Replaces everything and keeps only the caret's place: a caret at 8 moves to 5 in a text of 5
// units, and a selection {3, 4} collapses to {3, 0}. The attribute lists are reset after the
// model, because they take its new length.
void TextView::setString(const std::string& text) {
  const TextRange caret = model_.selectedRange();
  model_.setString(text);
  rows_.invalidate();
  attributes_.reset(model_.length());
  temporary_.reset(model_.length());
  model_.unmarkText();
  model_.setSelectedRange({std::min(caret.location, model_.length()), 0});
}

std::string TextView::substring(TextRange range) const { return model_.substring(range); }

// Compares with a range the caller took before acting, so a command that leaves the selection
// where it was tells the listener nothing.
void TextView::reportSelection(TextRange before) {
  if (model_.selectedRange() != before && selectionDidChange) selectionDidChange();
}

void TextView::setSelectedRange(TextRange range) {
  const TextRange before = model_.selectedRange();
  model_.setSelectedRange(range);
  reportSelection(before);
}

void TextView::insertText(const std::string& text, std::optional<TextRange> replacement) {
  if (!isEditable) return;
  if (model_.insertText(text, replacement)) scrollRangeToVisible(model_.selectedRange());
}

void TextView::setMarkedText(const std::string& text, TextRange selectedWithinMarked,
                             std::optional<TextRange> replacement) {
  if (!isEditable) return;
  model_.setMarkedText(text, selectedWithinMarked, replacement);
  scrollRangeToVisible(model_.selectedRange());
}

void TextView::unmarkText() { model_.unmarkText(); }

void TextView::deleteBackward() {
  if (!isEditable) return;
  if (model_.deleteBackward()) scrollRangeToVisible(model_.selectedRange());
}

void TextView::deleteForward() {
  if (!isEditable) return;
  if (model_.deleteForward()) scrollRangeToVisible(model_.selectedRange());
}

void TextView::paste() {
  auto text = platform::Pasteboard::general().string(platform::Pasteboard::kString);
  if (text && !text->empty()) insertText(*text);
}

// Does not look at isEditable, unlike the typing and deleting methods, so code can change the text
// of a view the user cannot edit.
void TextView::replaceCharacters(TextRange range, const std::string& text) {
  model_.replace(range, toUTF16(text));
}

DragOperation TextView::draggingEntered(const DraggingInfo& info) {
  if (!isEditable || !info.sourceAllowsCopy) return DragOperation::none;
  return info.pasteboard.data(platform::Pasteboard::kString) ? DragOperation::copy
                                                             : DragOperation::none;
}

bool TextView::performDragOperation(const DraggingInfo& info) {
  if (draggingEntered(info) == DragOperation::none) return false;
  auto bytes = info.pasteboard.data(platform::Pasteboard::kString);
  if (!bytes) return false;
  // The caret moves first so that the text lands at the drop point. A drop that hits no character
  // leaves the selection as it was.
  if (auto index = characterIndexAt(info.location)) setSelectedRange({*index, 0});
  insertText(std::string(bytes->begin(), bytes->end()));
  return true;
}

void TextView::addTemporaryAttribute(const std::string& name, const std::string& value,
                                     TextRange range) {
  setAttribute(temporary_, name, value, clamp(range));
}

void TextView::removeTemporaryAttribute(const std::string& name, TextRange range) {
  eraseAttribute(temporary_, name, clamp(range));
}

TextAttributes TextView::temporaryAttributesAt(std::size_t index) const {
  return attributesIn(temporary_, index);
}

std::vector<AttributeRun> TextView::temporaryAttributeRuns() const { return runsOf(temporary_); }

void TextView::addAttribute(const std::string& name, const std::string& value, TextRange range) {
  setAttribute(attributes_, name, value, clamp(range));
}

void TextView::removeAttribute(const std::string& name, TextRange range) {
  eraseAttribute(attributes_, name, clamp(range));
}

TextAttributes TextView::attributesAt(std::size_t index) const {
  return attributesIn(attributes_, index);
}

std::vector<AttributeRun> TextView::attributeRuns() const { return runsOf(attributes_); }

namespace {

// Commands that change the text, refused while the view is not editable.
bool commandChangesText(std::string_view selector) {
  // The prefixes cover whole families of selectors, so a new "delete…" or "insert…" command is
  // refused without an entry here, while copying, moving and selecting stay possible.
  return selector.starts_with("delete") || selector.starts_with("insert") || selector == "cut:" ||
         selector == "paste:" || selector == "undo:" || selector == "redo:";
}

}  // namespace

void TextView::doCommand(const std::string& selector) { performCommand(selector); }

bool TextView::canPerformEditingCommand(const std::string& selector) const {
  if (!isEditable && commandChangesText(selector)) return false;
  // A paste may bring files as well as text (the composer's attachments): its own override
  // decides, so the command goes to it whenever the view takes text.
  if (selector == "paste:") return isEditable;
  return model_.canPerform(selector);
}

// `onCommand` sees each command first, even one the view would refuse, and ends it by returning
// true. Inserting, deleting and pasting then go through the view's own methods, which check
// isEditable and scroll; the rest goes to the model. True means handled, not that the text
// changed.
bool TextView::performCommand(const std::string& selector) {
  if (onCommand && onCommand(selector)) return true;
  if (!isEditable && commandChangesText(selector)) return false;
  if (selector == "insertNewline:" || selector == "insertNewlineIgnoringFieldEditor:") {
    insertText("\n");
  } else if (selector == "deleteBackward:") {
    deleteBackward();
  } else if (selector == "deleteForward:") {
    deleteForward();
  } else if (selector == "paste:") {
    paste();
  } else {
    const TextRange before = model_.selectedRange();
    if (!model_.perform(selector)) return false;
    reportSelection(before);
  }
  // Only moves and selections scroll here, so copying leaves a view that was scrolled away from
  // the caret where it is.
  if (selector.starts_with("move") || selector.starts_with("select"))
    scrollRangeToVisible(model_.selectedRange());
  return true;
}

// The order decides who gets a key: the callback, then editing selectors, then Return, then plain
// typing. False leaves the key to whoever called.
bool TextView::keyDown(const platform::Event& event) {
  if (onKeyDown && onKeyDown(event)) return true;
  using namespace platform;
  // Without a modifier of kShortcutMask, Home and End are passed on before a selector is looked
  // up.
  if ((event.keyCode == KeyCode::kHome || event.keyCode == KeyCode::kEnd) &&
      (event.modifierFlags & Modifier::kShortcutMask) == 0)
    return false;
  if (auto selector = editingSelector(event)) {
    // The Command forms (select all, copy, cut, paste, undo) pass on what they cannot do.
    const bool command = (event.modifierFlags & Modifier::kCommand) != 0 &&
                         event.keyCode != KeyCode::kReturn &&
                         event.keyCode != KeyCode::kKeypadEnter && !selector->starts_with("move") &&
                         !selector->starts_with("delete");
    const bool done = performCommand(*selector);
    // Other editing keys count as handled even when they had nothing to do, such as a delete at
    // the start of the text. A Command form reports the real outcome, except that a paste is
    // handled even if it was refused.
    return command ? done || *selector == "paste:" : true;
  }
  if (event.keyCode == KeyCode::kReturn || event.keyCode == KeyCode::kKeypadEnter) {
    doCommand("insertNewline:");
    return true;
  }
  if (event.modifierFlags & (Modifier::kCommand | Modifier::kControl)) return false;
  std::string typed = event.characters.value_or("");
  // Control characters are not text. The cast matters where char is signed: "é" starts with byte
  // 0xC3, which would read as -61 and be refused as being below 0x20.
  if (typed.empty() || static_cast<unsigned char>(typed[0]) < 0x20) return false;
  insertText(typed);
  return true;
}

std::optional<std::string> TextView::linkAt(std::size_t index) const {
  auto attributes = attributesAt(index);
  auto it = attributes.find("link");
  if (it == attributes.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> TextView::toolTipAt(std::size_t index) const {
  auto attributes = attributesAt(index);
  auto it = attributes.find("toolTip");
  if (it == attributes.end()) return std::nullopt;
  return it->second;
}

// One U+FFFC unit stands for the attachment in the text, and its "attachment" attribute holds the
// key into `attachments_`. Keys come from a counter, so two attachments never share one. An index
// past the end is clamped, and the index actually used is returned.
std::size_t TextView::insertAttachment(TextAttachment attachment, std::size_t index) {
  index = std::min(index, model_.units().size());
  std::string key = std::to_string(nextAttachment_++);
  model_.replaceWithoutUndo({index, 0}, u"\uFFFC");
  // didReplace is relied on to have added this unit with its neighbour's attributes; replacing one
  // unit by one swaps those for the key alone and keeps the length.
  attributes_.replace({index, 1}, 1,
                      std::make_shared<const TextAttributes>(TextAttributes{{"attachment", key}}));
  // Stored before the listener runs, since a layout started from there looks the width up by this
  // key.
  attachments_[key] = std::move(attachment);
  if (textDidChange) textDidChange();
  return index;
}

std::optional<TextAttachment> TextView::attachmentAt(std::size_t index) const {
  auto attributes = attributesAt(index);
  auto it = attributes.find("attachment");
  if (it == attributes.end()) return std::nullopt;
  auto found = attachments_.find(it->second);
  if (found == attachments_.end()) return std::nullopt;
  return found->second;
}

// Brings the single row cache up to date and returns a reference to it. With unchanged metrics and
// no pending edit the rows are reused, so each query can call this; a different width lays the
// whole text out again and alters the rows an earlier caller still refers to. With width 300,
// insets of 10 and a padding of 5, the text runs from 15 to 285.
internal::TextRows& TextView::rowsAt(double width) const {
  internal::TextRowMetrics metrics;
  metrics.font = font;
  metrics.lineHeight = fixedLineHeight.value_or(font.lineHeight());
  metrics.left = textContainerInset.leading + lineFragmentPadding;
  metrics.right = width - textContainerInset.trailing - lineFragmentPadding;
  metrics.top = textContainerInset.top;
  metrics.wordWraps = wordWraps;
  // The rows keep this function for later visits as well as for layout, so it must stay usable
  // after this call. An U+FFFC without an attachment gets no width here and is measured as a
  // character.
  rows_.update(model_.units(), metrics, [this](std::size_t i) -> std::optional<double> {
    if (auto attachment = attachmentAt(i)) return attachment->size.width;
    return std::nullopt;
  });
  return rows_;
}

// Counts every row, including the empty one after a final line break: "a\n" at a line height of 20
// is 40 high, and an empty text is still one line high.
platform::Rect TextView::usedRect(double width) const {
  const internal::TextRows& rows = rowsAt(width);
  const double lineHeight = fixedLineHeight.value_or(font.lineHeight());
  return {textContainerInset.leading + lineFragmentPadding, textContainerInset.top, rows.widest(),
          static_cast<double>(rows.rows().size()) * lineHeight};
}

// The row at a height of the view: the first for a height above the text, the last one holding
// a unit for one below it.
static std::size_t rowAtHeight(const internal::TextRows& rows, double y, double top,
                               double lineHeight, std::size_t length) {
  // At least 1, because `filled - 1` below would wrap around for a text without filled rows.
  const std::size_t filled = std::max<std::size_t>(1, rows.filledRows(length));
  if (y < top) return 0;
  const double row = std::floor((y - top) / lineHeight);
  return std::min(static_cast<std::size_t>(row), filled - 1);
}

// Finds the rows that cross the band and returns their units with the first row's offset below the
// inset. With no inset and a line height of 20, the band 30 to 70 takes rows 1 to 3 and gives
// offset 20. The loops around `first` correct the divided estimate where rounding puts it a row
// off.
TextView::RowSlice TextView::rowsBetween(double top, double bottom, double width) const {
  const std::size_t size = model_.units().size();
  const internal::TextRows& rows = rowsAt(width);
  const double lineHeight = fixedLineHeight.value_or(font.lineHeight());
  const double inset = textContainerInset.top;
  const auto& all = rows.rows();
  const std::size_t filled = rows.filledRows(size);
  if (filled == 0) return {{0, 0}, 0};
  auto rowTop = [&](std::size_t r) { return inset + static_cast<double>(r) * lineHeight; };
  // The first row that reaches below `top` (none: the last row), then the first at `bottom`.
  std::size_t first = rowAtHeight(rows, top, inset, lineHeight, size);
  while (first > 0 && rowTop(first - 1) + lineHeight > top) --first;
  while (first + 1 < filled && rowTop(first) + lineHeight <= top) ++first;
  std::size_t end = first;
  while (end < filled && rowTop(end) < bottom) ++end;
  // When the band reaches past the last filled row, the slice ends with the text, as there is no
  // next row to take a start from.
  const std::size_t endUnit = end < filled ? all[end].start : size;
  return {{all[first].start, endUnit - all[first].start}, rowTop(first) - inset};
}

// The caret is a rectangle 1 wide at the left edge of the unit at `index`. An empty text is
// answered first, since it has no unit to measure and `size() - 1` would wrap around.
platform::Rect TextView::insertionRect(std::size_t index, double width) const {
  const std::u16string& text_ = model_.units();
  double lineHeight = fixedLineHeight.value_or(font.lineHeight());
  index = std::min(index, text_.size());
  double left = textContainerInset.leading + lineFragmentPadding;
  if (text_.empty()) return {left, textContainerInset.top, 1, lineHeight};
  // The unit at the index, or the last one for the end of the text.
  const std::size_t wanted = index < text_.size() ? index : text_.size() - 1;
  const platform::Rect at = rectForCharacter(wanted, width);
  if (index < text_.size()) return {at.minX(), at.minY(), 1, at.height()};
  // After a final line break the caret belongs to the row below, which holds no unit to measure,
  // so its place is derived from the break's own row.
  if (text_.back() == u'\n') return {left, at.minY() + lineHeight, 1, lineHeight};
  return {at.maxX(), at.minY(), 1, at.height()};
}

double TextView::documentHeight(double width) const {
  return usedRect(width).maxY() + textContainerInset.bottom;
}

// Shows the caret position at the start of the range, not its whole extent, and does nothing
// unless the view sits directly in a scroll view. Tiling comes first because the rectangle is
// computed from the frame's width.
void TextView::scrollRangeToVisible(TextRange range) {
  auto* scroll = dynamic_cast<PlatformScrollView*>(superview());
  if (!scroll) return;
  scroll->tile();
  scroll->scrollRectToVisible(insertionRect(clamp(range).location, frame.width()));
}

// Adds up the widths from the start of the unit's row until it is reached. An index at or past the
// end gives the null rectangle.
platform::Rect TextView::rectForCharacter(std::size_t index, double width) const {
  platform::Rect found = platform::Rect::null();
  if (index >= model_.length()) return found;
  internal::TextRows& rows = rowsAt(width);
  rows.visitRow(model_.units(), rows.rowOf(index), [&](std::size_t i, const platform::Rect& rect) {
    if (i != index) return true;
    found = rect;
    return false;
  });
  return found;
}

// Always gives a position, clamping points outside the text. A point left of a character's middle
// goes before it: with characters 10 wide starting at 0, x = 14 is past the first middle at 5 but
// not the second at 15, so the answer is 1.
std::size_t TextView::caretIndexAt(platform::Point local) const {
  const std::u16string& text = model_.units();
  if (text.empty() || local.y < textContainerInset.top) return 0;
  if (local.y >= usedRect(frame.width()).maxY()) return text.size();
  // The line at the point's height (the last one below the text), then the boundary nearest x.
  internal::TextRows& rows = rowsAt(frame.width());
  const double lineHeight = fixedLineHeight.value_or(font.lineHeight());
  const std::size_t row =
      rowAtHeight(rows, local.y, textContainerInset.top, lineHeight, text.size());
  std::optional<std::size_t> best;
  std::optional<std::size_t> answer;
  rows.visitRow(text, row, [&](std::size_t i, const platform::Rect& rect) {
    // The second half of a surrogate pair has no width; skipping it keeps the caret from landing
    // inside the pair. A line break has none either but must be seen, as it ends the row.
    if (rect.width() == 0 && text[i] != u'\n') return true;
    if (text[i] == u'\n' || local.x < rect.minX() + rect.width() / 2) {
      answer = i;
      return false;
    }
    best = nextCharacter(text, i);
    return true;
  });
  return answer ? *answer : best.value_or(text.size());
}

// Unlike caretIndexAt, this answers only when the point lies on a character's rectangle, so the
// empty space beside a line does not trigger its link or tooltip.
std::optional<std::size_t> TextView::characterIndexAt(platform::Point local) const {
  std::optional<std::size_t> found;
  if (model_.length() == 0 || local.y < textContainerInset.top) return found;
  internal::TextRows& rows = rowsAt(frame.width());
  const double lineHeight = fixedLineHeight.value_or(font.lineHeight());
  const double row = std::floor((local.y - textContainerInset.top) / lineHeight);
  // Compared before the conversion to an index, so a point below the text finds nothing instead of
  // being moved to the last row.
  if (row >= static_cast<double>(rows.filledRows(model_.length()))) return found;
  rows.visitRow(model_.units(), static_cast<std::size_t>(row),
                [&](std::size_t i, const platform::Rect& rect) {
                  if (!rect.contains(local)) return true;
                  found = i;
                  return false;
                });
  return found;
}

void TextView::invalidateIntrinsicContentSize() {
  ++invalidations_;
  if (auto* host = hostingView()) host->setNeedsUpdate();
}

void TextView::mouseDown(const platform::Event& event, platform::Point local) {
  // Stays false for a press on a link, so that dragging on from there does not change the
  // selection.
  pressSelects_ = false;
  auto index = characterIndexAt(local);
  if (index) {
    if (auto url = linkAt(*index)) {
      // The callback can take the link over by returning true; otherwise the system opens it.
      // Either way the caret does not move.
      if (onClickedLink && onClickedLink(*url, *index)) return;
      platform::Workspace::shared().openURL(*url);
      return;
    }
  }
  // On a character, beside a line or below the text: the caret goes to the nearest boundary.
  pressSelects_ = true;
  const TextRange before = model_.selectedRange();
  model_.click(caretIndexAt(local), event.clickCount,
               (event.modifierFlags & platform::Modifier::kShift) != 0);
  reportSelection(before);
}

void TextView::mouseDragged(const platform::Event&, platform::Point local) {
  if (!pressSelects_) return;
  const TextRange before = model_.selectedRange();
  model_.dragTo(caretIndexAt(local));
  reportSelection(before);
}

void TextView::mouseMoved(const platform::Event&, platform::Point local) {
  auto index = characterIndexAt(local);
  // Also clears the old tooltip when the pointer leaves the characters but is still inside the
  // view.
  displayedToolTip_ = index ? toolTipAt(*index) : std::nullopt;
}

void TextView::mouseExited(const platform::Event&, platform::Point) { displayedToolTip_.reset(); }

}  // namespace ondrel::ui
