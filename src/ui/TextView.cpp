#include "ui/TextView.h"

#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>

#include "platform/desktop/Workspace.h"
#include "ui/HostingView.h"
#include "ui/PlatformScrollView.h"

namespace ondrel::ui {
namespace {

std::u16string toUTF16(const std::string& utf8) {
  if (utf8.empty()) return {};
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(nullptr, 0, &length, utf8.data(), static_cast<int32_t>(utf8.size()), 0xFFFD,
                       nullptr, &status);
  std::u16string result(static_cast<std::size_t>(length), u'\0');
  status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(reinterpret_cast<UChar*>(result.data()), length, nullptr, utf8.data(),
                       static_cast<int32_t>(utf8.size()), 0xFFFD, nullptr, &status);
  return result;
}

std::string toUTF8(std::u16string_view utf16) {
  if (utf16.empty()) return {};
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  const auto* source = reinterpret_cast<const UChar*>(utf16.data());
  u_strToUTF8WithSub(nullptr, 0, &length, source, static_cast<int32_t>(utf16.size()), 0xFFFD,
                     nullptr, &status);
  std::string result(static_cast<std::size_t>(length), '\0');
  status = U_ZERO_ERROR;
  u_strToUTF8WithSub(result.data(), length, nullptr, source, static_cast<int32_t>(utf16.size()),
                     0xFFFD, nullptr, &status);
  return result;
}

using SharedAttributes = AttributeRunList::Shared;

const TextAttributes& attributesOf(const SharedAttributes& shared) {
  static const TextAttributes empty;
  return shared ? *shared : empty;
}

// A change makes one new set for each run it touches.
template <typename Change>
void changeAttributes(AttributeRunList& store, TextRange range, Change change) {
  store.change(range, [&](const SharedAttributes& source) -> SharedAttributes {
    TextAttributes next = attributesOf(source);
    change(next);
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
  if (length > 0) runs_.push_back({length, nullptr});
  size_ = length;
}

const AttributeRunList::Shared& AttributeRunList::at(std::size_t index) const {
  static const Shared none;
  for (const auto& run : runs_) {
    if (index < run.length) return run.attributes;
    index -= run.length;
  }
  return none;
}

std::size_t AttributeRunList::split(std::size_t offset) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < runs_.size(); ++i) {
    if (offset == start) return i;
    if (offset < start + runs_[i].length) {
      const std::size_t head = offset - start;
      Run tail{runs_[i].length - head, runs_[i].attributes};
      runs_[i].length = head;
      runs_.insert(runs_.begin() + static_cast<std::ptrdiff_t>(i) + 1, std::move(tail));
      return i + 1;
    }
    start += runs_[i].length;
  }
  return runs_.size();
}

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

void AttributeRunList::replace(TextRange range, std::size_t inserted, const Shared& attributes) {
  range.location = std::min(range.location, size_);
  range.length = std::min(range.length, size_ - range.location);
  const std::size_t first = split(range.location);
  const std::size_t last = split(range.end());
  runs_.erase(runs_.begin() + static_cast<std::ptrdiff_t>(first),
              runs_.begin() + static_cast<std::ptrdiff_t>(last));
  if (inserted > 0)
    runs_.insert(runs_.begin() + static_cast<std::ptrdiff_t>(first), Run{inserted, attributes});
  size_ = size_ - range.length + inserted;
  normalize();
}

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

void AttributeRunList::restore(std::size_t location, const std::vector<Run>& runs) {
  for (const auto& run : runs) {
    if (location >= size_) break;
    const std::size_t length = std::min(run.length, size_ - location);
    replace({location, length}, length, run.attributes);
    location += length;
  }
}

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
}

std::string TextView::string() const { return toUTF8(text_); }

void TextView::setString(const std::string& text) {
  text_ = toUTF16(text);
  attributes_.reset(text_.size());
  temporary_.reset(text_.size());
  marked_.reset();
  selection_ = clamp(selection_);
  selection_.length = 0;
}

std::string TextView::substring(TextRange range) const {
  range = clamp(range);
  return toUTF8(std::u16string_view(text_).substr(range.location, range.length));
}

TextRange TextView::clamp(TextRange range) const {
  range.location = std::min(range.location, text_.size());
  range.length = std::min(range.length, text_.size() - range.location);
  return range;
}

void TextView::setSelectedRange(TextRange range) {
  range = clamp(range);
  if (range == selection_) return;
  selection_ = range;
  if (selectionDidChange) selectionDidChange();
}

void TextView::replace(TextRange range, const std::u16string& replacement) {
  range = clamp(range);
  // New characters take the attributes of the character before them, as typing does.
  SharedAttributes inherited = range.location > 0 ? attributes_.at(range.location - 1) : nullptr;
  text_.replace(range.location, range.length, replacement);
  attributes_.replace(range, replacement.size(), inherited);
  temporary_.replace(range, replacement.size(), nullptr);
}

void TextView::edit(TextRange range, const std::u16string& replacement, TextRange selectionAfter) {
  range = clamp(range);
  std::u16string removed = text_.substr(range.location, range.length);
  std::vector<AttributeRunList::Run> removedAttributes = attributes_.slice(range);
  TextRange selectionBefore = selection_;
  replace(range, replacement);
  TextRange inserted{range.location, replacement.size()};
  selection_ = clamp(selectionAfter);
  // Undo puts the removed text (and its attributes) back, and the selection as it was.
  undoManager_.registerUndo([this, inserted, removed, removedAttributes, selectionBefore] {
    edit(inserted, removed, selectionBefore);
    attributes_.restore(inserted.location, removedAttributes);
    if (textDidChange) textDidChange();
    if (selectionDidChange) selectionDidChange();
  });
}

void TextView::insertText(const std::string& text, std::optional<TextRange> replacement) {
  if (!isEditable) return;
  TextRange range = marked_ ? *marked_ : replacement ? *replacement : selection_;
  range = clamp(range);
  if (shouldChangeText && !shouldChangeText(range, text)) return;
  auto utf16 = toUTF16(text);
  edit(range, utf16, {range.location + utf16.size(), 0});
  marked_.reset();
  if (textDidChange) textDidChange();
  if (selectionDidChange) selectionDidChange();
  scrollRangeToVisible(selection_);
}

void TextView::setMarkedText(const std::string& text, TextRange selectedWithinMarked,
                             std::optional<TextRange> replacement) {
  if (!isEditable) return;
  TextRange range = clamp(marked_ ? *marked_ : replacement ? *replacement : selection_);
  auto utf16 = toUTF16(text);
  replace(range, utf16);
  marked_ = utf16.empty() ? std::nullopt
                          : std::optional<TextRange>(TextRange{range.location, utf16.size()});
  selection_ = clamp({range.location + selectedWithinMarked.location, selectedWithinMarked.length});
  if (textDidChange) textDidChange();
  scrollRangeToVisible(selection_);
}

void TextView::unmarkText() { marked_.reset(); }

void TextView::deleteBackward() {
  if (!isEditable) return;
  TextRange range = selection_;
  if (range.length == 0) {
    if (range.location == 0) return;
    std::size_t start = range.location - 1;
    // A surrogate pair is one character.
    if (start > 0 && text_[start] >= 0xDC00 && text_[start] <= 0xDFFF) --start;
    range = {start, range.location - start};
  }
  if (shouldChangeText && !shouldChangeText(range, "")) return;
  edit(range, u"", {range.location, 0});
  if (textDidChange) textDidChange();
  if (selectionDidChange) selectionDidChange();
  scrollRangeToVisible(selection_);
}

void TextView::deleteForward() {
  if (!isEditable) return;
  TextRange range = selection_;
  if (range.length == 0) {
    if (range.location >= text_.size()) return;
    std::size_t end = range.location + 1;
    if (end < text_.size() && text_[range.location] >= 0xD800 && text_[range.location] <= 0xDBFF)
      ++end;
    range = {range.location, end - range.location};
  }
  if (shouldChangeText && !shouldChangeText(range, "")) return;
  edit(range, u"", {range.location, 0});
  if (textDidChange) textDidChange();
  if (selectionDidChange) selectionDidChange();
  scrollRangeToVisible(selection_);
}

void TextView::paste() {
  auto text = platform::Pasteboard::general().string(platform::Pasteboard::kString);
  if (text && !text->empty()) insertText(*text);
}

void TextView::replaceCharacters(TextRange range, const std::string& text) {
  range = clamp(range);
  auto utf16 = toUTF16(text);
  edit(range, utf16, {range.location + utf16.size(), 0});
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

void TextView::doCommand(const std::string& selector) {
  if (onCommand && onCommand(selector)) return;
  if (selector == "insertNewline:" || selector == "insertNewlineIgnoringFieldEditor:") {
    insertText("\n");
  } else if (selector == "deleteBackward:") {
    deleteBackward();
  } else if (selector == "deleteForward:") {
    deleteForward();
  } else if (selector == "paste:") {
    paste();
  } else if (selector == "moveLeft:") {
    std::size_t at = selection_.length ? selection_.location
                                       : (selection_.location ? selection_.location - 1 : 0);
    setSelectedRange({at, 0});
  } else if (selector == "moveRight:") {
    std::size_t at = selection_.length ? selection_.end() : selection_.location + 1;
    setSelectedRange({at, 0});
  } else if (selector == "moveToBeginningOfDocument:" || selector == "moveUp:") {
    setSelectedRange({0, 0});
  } else if (selector == "moveToEndOfDocument:" || selector == "moveDown:") {
    setSelectedRange({text_.size(), 0});
  } else {
    return;
  }
  if (selector.starts_with("move")) scrollRangeToVisible(selection_);
}

bool TextView::keyDown(const platform::Event& event) {
  if (onKeyDown && onKeyDown(event)) return true;
  using namespace platform;
  auto modifiers = event.modifierFlags & Modifier::kShortcutMask;
  if (event.keyCode == KeyCode::kZ && (modifiers & ~Modifier::kShift) == Modifier::kCommand) {
    if (modifiers & Modifier::kShift) {
      undoManager_.redo();
    } else {
      undoManager_.undo();
    }
    return true;
  }
  if (event.keyCode == KeyCode::kV && modifiers == Modifier::kCommand) {
    doCommand("paste:");
    return true;
  }
  switch (event.keyCode) {
    case KeyCode::kReturn:
    case KeyCode::kKeypadEnter:
      doCommand((event.modifierFlags & Modifier::kOption) ? "insertNewlineIgnoringFieldEditor:"
                                                          : "insertNewline:");
      return true;
    case KeyCode::kDelete:
      doCommand("deleteBackward:");
      return true;
    case KeyCode::kForwardDelete:
      doCommand("deleteForward:");
      return true;
    case KeyCode::kLeftArrow:
      doCommand("moveLeft:");
      return true;
    case KeyCode::kRightArrow:
      doCommand("moveRight:");
      return true;
    case KeyCode::kUpArrow:
      doCommand("moveUp:");
      return true;
    case KeyCode::kDownArrow:
      doCommand("moveDown:");
      return true;
    case KeyCode::kEscape:
      doCommand("cancelOperation:");
      return true;
    default:
      break;
  }
  if (event.modifierFlags & (Modifier::kCommand | Modifier::kControl)) return false;
  std::string typed = event.characters.value_or("");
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

std::size_t TextView::insertAttachment(TextAttachment attachment, std::size_t index) {
  index = std::min(index, text_.size());
  std::string key = std::to_string(nextAttachment_++);
  replace({index, 0}, u"\uFFFC");
  attributes_.replace({index, 1}, 1,
                      std::make_shared<const TextAttributes>(TextAttributes{{"attachment", key}}));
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

TextView::Layout TextView::layout(double width) const {
  Layout result;
  result.characters.resize(text_.size());
  double lineHeight = fixedLineHeight.value_or(font.lineHeight());
  double left = textContainerInset.leading + lineFragmentPadding;
  double right = width - textContainerInset.trailing - lineFragmentPadding;
  double x = left, y = textContainerInset.top, widest = 0;
  std::size_t lines = 1;
  auto advanceOf = [&](std::size_t i) {
    char16_t c = text_[i];
    if (c >= 0xDC00 && c <= 0xDFFF) return 0.0;  // the second half of a pair
    if (c == u'\uFFFC') {
      if (auto attachment = attachmentAt(i)) return attachment->size.width;
    }
    // The character's own width, as the text is measured everywhere (a pair as one character).
    UChar32 cp = c;
    if (U16_IS_LEAD(c) && i + 1 < text_.size() && U16_IS_TRAIL(text_[i + 1])) {
      cp = U16_GET_SUPPLEMENTARY(c, text_[i + 1]);
    }
    char utf8[U8_MAX_LENGTH];
    int32_t n = 0;
    U8_APPEND_UNSAFE(utf8, n, cp);
    return font.width(std::string_view(utf8, static_cast<std::size_t>(n)));
  };
  const double space = font.width(" ");
  auto newLine = [&] {
    widest = std::max(widest, x - left);
    x = left;
    y += lineHeight;
    ++lines;
  };
  std::size_t i = 0;
  while (i < text_.size()) {
    if (text_[i] == u'\n') {
      result.characters[i] = {x, y, 0, lineHeight};
      newLine();
      ++i;
      continue;
    }
    std::size_t end = i;
    double wordWidth = 0;
    while (end < text_.size() && text_[end] != u' ' && text_[end] != u'\n')
      wordWidth += advanceOf(end++);
    if (wordWraps && x > left && x + wordWidth > right) newLine();
    for (; i < end; ++i) {
      double w = advanceOf(i);
      result.characters[i] = {x, y, w, lineHeight};
      x += w;
    }
    while (i < text_.size() && text_[i] == u' ') {
      result.characters[i] = {x, y, space, lineHeight};
      x += space;
      ++i;
    }
  }
  widest = std::max(widest, x - left);
  result.used = {left, textContainerInset.top, widest, static_cast<double>(lines) * lineHeight};
  return result;
}

platform::Rect TextView::usedRect(double width) const { return layout(width).used; }

platform::Rect TextView::insertionRect(std::size_t index, double width) const {
  auto laid = layout(width);
  double lineHeight = fixedLineHeight.value_or(font.lineHeight());
  index = std::min(index, text_.size());
  if (index < text_.size()) {
    const auto& at = laid.characters[index];
    return {at.minX(), at.minY(), 1, at.height()};
  }
  double left = textContainerInset.leading + lineFragmentPadding;
  if (text_.empty()) return {left, textContainerInset.top, 1, lineHeight};
  const auto& last = laid.characters.back();
  if (text_.back() == u'\n') return {left, last.minY() + lineHeight, 1, lineHeight};
  return {last.maxX(), last.minY(), 1, last.height()};
}

double TextView::documentHeight(double width) const {
  return usedRect(width).maxY() + textContainerInset.bottom;
}

void TextView::scrollRangeToVisible(TextRange range) {
  auto* scroll = dynamic_cast<PlatformScrollView*>(superview());
  if (!scroll) return;
  scroll->tile();
  scroll->scrollRectToVisible(insertionRect(clamp(range).location, frame.width()));
}

platform::Rect TextView::rectForCharacter(std::size_t index, double width) const {
  auto laid = layout(width);
  return index < laid.characters.size() ? laid.characters[index] : platform::Rect::null();
}

std::optional<std::size_t> TextView::characterIndexAt(platform::Point local) const {
  auto laid = layout(frame.width());
  for (std::size_t i = 0; i < laid.characters.size(); ++i) {
    if (laid.characters[i].contains(local)) return i;
  }
  return std::nullopt;
}

void TextView::invalidateIntrinsicContentSize() {
  ++invalidations_;
  if (auto* host = hostingView()) host->setNeedsUpdate();
}

void TextView::mouseDown(const platform::Event&, platform::Point local) {
  auto index = characterIndexAt(local);
  if (!index) return;
  if (auto url = linkAt(*index)) {
    if (onClickedLink && onClickedLink(*url, *index)) return;
    platform::Workspace::shared().openURL(*url);
    return;
  }
  setSelectedRange({*index, 0});
}

void TextView::mouseMoved(const platform::Event&, platform::Point local) {
  auto index = characterIndexAt(local);
  displayedToolTip_ = index ? toolTipAt(*index) : std::nullopt;
}

void TextView::mouseExited(const platform::Event&, platform::Point) { displayedToolTip_.reset(); }

}  // namespace ondrel::ui
