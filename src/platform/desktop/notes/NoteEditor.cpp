/*
 * Edits a styled note held as UTF-16 text, answers what a format menu asks about it, and maps
 * between text offsets and a scrolled frame. Typing, deleting and replacing meet in insertText,
 * which swaps selection_ for new text, while format commands enter through apply and rewrite
 * attributes paragraph by paragraph or character by character. The selection is a range plus
 * anchor_, its fixed end, and the moving end is worked out from the two. Formats chosen where no
 * character can carry them wait in typingAttributes_ and trailingParagraph_, which
 * insertionAttributes reads back. Scrolling is settled lazily: requests only set flags, and the
 * next read of the offset resolves them against a layout.
 */
#include "platform/desktop/notes/internal/NoteEditor.h"

#include <algorithm>
#include <cmath>

#include "platform/Crypto.h"
#include "platform/Utf8.h"

namespace ondrel::platform::notes {
namespace {

// An empty result means the command isn't a paragraph style, and lets apply and isActive go on to
// test it as a character format or another command.
std::optional<ParagraphStyle> paragraphStyleFor(FormatCommand command) {
  switch (command) {
    case FormatCommand::title:
      return ParagraphStyle::title;
    case FormatCommand::heading:
      return ParagraphStyle::heading;
    case FormatCommand::subheading:
      return ParagraphStyle::subheading;
    case FormatCommand::body:
      return ParagraphStyle::body;
    case FormatCommand::monostyled:
      return ParagraphStyle::monostyled;
    case FormatCommand::bulletedList:
      return ParagraphStyle::bulletedList;
    case FormatCommand::dashedList:
      return ParagraphStyle::dashedList;
    case FormatCommand::numberedList:
      return ParagraphStyle::numberedList;
    case FormatCommand::checklist:
      return ParagraphStyle::checklist;
    default:
      return std::nullopt;
  }
}

// The pointer to member lets toggleCharacter and isActive serve all five formats with one piece of
// code. A pointer to the first member of a struct still isn't null, so testing the result for null
// is a sound way to tell that the command isn't a character format.
bool CharacterAttributes::*characterMemberFor(FormatCommand command) {
  switch (command) {
    case FormatCommand::bold:
      return &CharacterAttributes::bold;
    case FormatCommand::italic:
      return &CharacterAttributes::italic;
    case FormatCommand::underline:
      return &CharacterAttributes::underline;
    case FormatCommand::strikethrough:
      return &CharacterAttributes::strikethrough;
    case FormatCommand::highlight:
      return &CharacterAttributes::highlight;
    default:
      return nullptr;
  }
}

// A named style wins over the quote, so a quoted heading is "Heading". List items have no name of
// their own and come out as "Body" or "Block Quote"; runs tells them apart by listPrefix.
std::string styleNameOf(const ParagraphAttributes& paragraph) {
  switch (paragraph.style) {
    case ParagraphStyle::title:
      return "Title";
    case ParagraphStyle::heading:
      return "Heading";
    case ParagraphStyle::subheading:
      return "Subheading";
    case ParagraphStyle::monostyled:
      return "Fixed width";
    default:
      return paragraph.blockQuote ? "Block Quote" : "Body";
  }
}

// UTF-16 writes a character beyond U+FFFF as a high surrogate followed by a low one. Carets and
// deletions must take the two together, or half a character is left in the text.
bool isHighSurrogate(char16_t c) { return c >= 0xD800 && c < 0xDC00; }
bool isLowSurrogate(char16_t c) { return c >= 0xDC00 && c < 0xE000; }

}  // namespace

void NoteEditor::setDocument(NoteDocument document) {
  document_ = std::move(document);
  collapse(0);
  anchor_ = 0;
  scrollOffset_ = 0;
  revealsSelection_ = clampsScroll_ = false;
  typingAttributes_.reset();
  tableCaret_.reset();
}

// The location is clamped first, so the subtraction that limits the length can't wrap below zero.
// In a text of 10, {8, 5} becomes {8, 2} and {12, 3} becomes {10, 0}. The anchor goes to the
// start, so a later extending move shifts the end.
void NoteEditor::setSelection(TextRange range) {
  const std::size_t length = document_.length();
  range.location = std::min(range.location, length);
  range.length = std::min(range.length, length - range.location);
  selection_ = range;
  anchor_ = range.location;
  typingAttributes_.reset();
  trailingParagraph_.reset();
  tableCaret_.reset();
}

void NoteEditor::restore(State state) {
  setDocument(std::move(state.document));
  setTables(std::move(state.tables), damagedTables_, true);
  setSelection(state.selection);
  // Comes last because setSelection clears trailingParagraph_; set any earlier, the style waiting
  // on an empty last line would be lost.
  trailingParagraph_ = state.trailingParagraph;
}

// The selection takes no part, so a state that differs only in its caret still counts as shown.
// Equal revisions spare the comparison of the whole documents.
bool NoteEditor::shows(const State& state) const {
  // A copy keeps its original's revision until either changes.
  return state.trailingParagraph == trailingParagraph_ &&
         (state.document.revision() == document_.revision() || state.document == document_) &&
         state.tables == tables_;
}

// substr throws when its start lies beyond the end, so selection_.location must stay within the
// text.
std::u16string NoteEditor::selectedText() const {
  return document_.text().substr(selection_.location, selection_.length);
}

// Gives the attributes the next typed character takes. The paragraph part is read from the
// paragraph's first character, and the character part from the one before the caret. A character
// format chosen at the caret overrides what the neighbours say.
TextAttributes NoteEditor::insertionAttributes() const {
  TextAttributes attributes;
  const auto& text = document_.text();
  const std::size_t at = selection_.location;
  if (!text.empty()) {
    const auto paragraph = document_.paragraphAt(at);
    // False only on the empty line after a final line break, where no character holds the
    // paragraph's attributes. A style chosen for that line comes first, then that of the paragraph
    // above.
    if (paragraph.start < text.size()) {
      attributes.paragraph = document_.attributesAt(paragraph.start).paragraph;
    } else if (trailingParagraph_) {
      attributes.paragraph = *trailingParagraph_;
    } else if (at > 0) {
      attributes.paragraph = document_.attributesAt(at - 1).paragraph;
    }
    // The character before the caret counts only within the same paragraph; at a paragraph's start
    // the one after it is used. With bold "ab" before plain "cd", typing at 2 is bold, but bold at
    // the end of one line doesn't carry over to the next.
    if (at > paragraph.start) {
      attributes.character = document_.attributesAt(at - 1).character;
    } else if (at < paragraph.contentEnd) {
      attributes.character = document_.attributesAt(at).character;
    }
  }
  if (text.empty()) {
    // A note's first line is its title, until another style is chosen for it.
    attributes.paragraph =
        trailingParagraph_.value_or(ParagraphAttributes{.style = ParagraphStyle::title});
  }
  if (typingAttributes_) attributes.character = *typingAttributes_;
  // Typed text must not become another copy of an attachment, nor lengthen a link it happens to
  // follow.
  attributes.character.attachment.reset();
  attributes.character.link.reset();
  return attributes;
}

// Empty text with a selection is a deletion, which is how deleteBackward removes characters. With
// neither there is nothing to do, and the result is false.
bool NoteEditor::insertText(std::u16string_view text) {
  if (tableCaret_) return insertInCell(text);
  if (text.empty() && selection_.length == 0) return false;
  // Read before the replacement, since afterwards the characters the attributes come from may be
  // gone.
  const auto attributes = insertionAttributes();
  std::size_t caret = text.size();
  // The text placed may differ from the text asked for beside a table, so the caret is counted
  // from the start of what is placed.
  const std::u16string placed = besideTable(text, caret);
  document_.replace(selection_, placed, attributes);
  collapse(selection_.location + caret);
  anchor_ = selection_.location;
  // The new text now carries its own paragraph attributes, so the waiting ones have served.
  // Callers that want a style for a new empty line must set it after this call.
  trailingParagraph_.reset();
  return true;
}

bool NoteEditor::insertAttributed(const NoteDocument& fragment) {
  if (fragment.length() == 0 && selection_.length == 0) return false;
  document_.replace(selection_, fragment);
  collapse(selection_.location + fragment.length());
  anchor_ = selection_.location;
  return true;
}

// Gives each pasted table a fresh identifier and its own copy, so that editing it leaves the table
// it was copied from alone. The fragment is taken by value because its attachments are rewritten.
// An attachment not found in the map keeps its identifier.
bool NoteEditor::insertAttributed(NoteDocument fragment,
                                  const std::map<std::string, NoteTable>& tables) {
  for (std::size_t i = 0; i < fragment.length(); ++i) {
    auto character = fragment.attributesAt(i).character;
    if (!character.attachment) continue;
    const auto table = tables.find(*character.attachment);
    if (table == tables.end()) continue;
    const std::string identifier = uuidV4String();
    tables_[identifier] = table->second;
    changedTables_.insert(identifier);
    character.attachment = identifier;
    fragment.setCharacterAttributes(i, character);
  }
  return insertAttributed(fragment);
}

// True only for a bare caret in a list item without content; an item holding even a space gets
// another item after it.
bool NoteEditor::returnEndsList() const {
  if (tableCaret_ || selection_.length != 0) return false;
  const auto paragraph = document_.paragraphAt(selection_.location);
  return paragraph.start == paragraph.contentEnd &&
         isListStyle(insertionAttributes().paragraph.style);
}

bool NoteEditor::insertNewline() {
  if (tableCaret_) return newlineInCell();
  const auto paragraph = document_.paragraphAt(selection_.location);
  const auto attributes = insertionAttributes();
  // Return in an empty list item ends the list instead of adding another item.
  if (returnEndsList()) {
    if (paragraph.start < document_.length()) {
      // Replaces all the paragraph's attributes with the defaults, so its level, tick and quote go
      // along with the list style.
      document_.setParagraphAttributes(paragraph, {});
    } else {
      trailingParagraph_ = ParagraphAttributes{};
    }
    return true;
  }
  insertText(u"\n");
  // Lists and monostyled text continue on the next line, while a title or heading is followed by
  // body. A quote carries on, and a new checklist item starts unticked even after a ticked one.
  ParagraphAttributes next = attributes.paragraph;
  if (!isListStyle(next.style) && next.style != ParagraphStyle::monostyled) {
    next.style = ParagraphStyle::body;
  }
  if (!isListStyle(next.style)) next.indent = 0;
  next.checked = false;
  const auto created = document_.paragraphAt(selection_.location);
  // Return within "ab|cd" gives "ab\ncd", and the new paragraph at 3 has characters to take the
  // attributes. Return at the end of "ab" gives a paragraph starting at 3, the text's length, so
  // they wait in trailingParagraph_.
  if (created.start < document_.length()) {
    document_.setParagraphAttributes(created, next);
  } else {
    trailingParagraph_ = next;
  }
  return true;
}

bool NoteEditor::deleteBackward() {
  if (tableCaret_) return deleteInCell();
  if (selection_.length > 0) return insertText(u"");
  const std::size_t at = selection_.location;
  const auto paragraph = document_.paragraphAt(at);
  const auto& text = document_.text();
  // The first Backspace at the start of a list item or quote only takes off its formatting; the
  // next one joins it to the line above.
  if (at == paragraph.start && paragraph.start < text.size()) {
    const auto current = document_.attributesAt(paragraph.start).paragraph;
    if (isListStyle(current.style) || current.blockQuote) {
      document_.setParagraphAttributes(paragraph, {});
      return true;
    }
  }
  if (backspaceAtTable()) return false;
  if (at == 0) return false;
  // Steps back over a whole surrogate pair or a CR LF, so neither is cut in two. In "a\r\n" with
  // the caret at 3, from goes to 2, then 1, and the selection {1, 2} removes both.
  std::size_t from = at - 1;
  if (isLowSurrogate(text[from]) && from > 0 && isHighSurrogate(text[from - 1])) --from;
  if (text[from] == u'\n' && from > 0 && text[from - 1] == u'\r') --from;
  selection_ = {from, at - from};
  return insertText(u"");
}

// The moving end is whichever end the anchor isn't at. Selection {2, 3} with its anchor at 2 has
// its focus at 5; with its anchor at 5, the focus is 2.
std::size_t NoteEditor::focus() const {
  return selection_.length > 0 && anchor_ == selection_.location ? selection_.end()
                                                                 : selection_.location;
}

void NoteEditor::moveLeft(bool extend) {
  if (tableCaret_) return moveInCell(-1);
  const auto& text = document_.text();
  // Without extending, a selection collapses to its near edge and the caret goes no further.
  if (!extend && selection_.length > 0) {
    collapse(selection_.location);
    anchor_ = selection_.location;
    return;
  }
  std::size_t focus = this->focus();
  if (focus > 0) {
    --focus;
    if (focus > 0 && isLowSurrogate(text[focus]) && isHighSurrogate(text[focus - 1])) --focus;
  }
  // An extending move leaves the anchor in place, so the focus can cross it and the selection then
  // grows on the other side. Offsets are unsigned, hence the smaller is always taken from the
  // larger.
  if (!extend) anchor_ = focus;
  selection_ = {std::min(anchor_, focus), std::max(anchor_, focus) - std::min(anchor_, focus)};
  typingAttributes_.reset();
}

void NoteEditor::moveRight(bool extend) {
  if (tableCaret_) return moveInCell(1);
  const auto& text = document_.text();
  if (!extend && selection_.length > 0) {
    collapse(selection_.end());
    anchor_ = selection_.location;
    return;
  }
  std::size_t focus = this->focus();
  if (focus < text.size()) {
    ++focus;
    if (focus < text.size() && isLowSurrogate(text[focus]) && isHighSurrogate(text[focus - 1]))
      ++focus;
  }
  if (!extend) anchor_ = focus;
  selection_ = {std::min(anchor_, focus), std::max(anchor_, focus) - std::min(anchor_, focus)};
  typingAttributes_.reset();
}

// Moves by paragraph, keeping the distance from the paragraph's start and not a position on
// screen. Nothing remembers that distance, so after passing a short line the caret goes on from
// the shorter one. From the first paragraph it goes to 0.
void NoteEditor::moveUp(bool extend) {
  if (tableCaret_) return moveCellVertically(-1);
  const std::size_t focus = this->focus();
  const auto paragraph = document_.paragraphAt(focus);
  std::size_t target = 0;
  if (paragraph.start > 0) {
    const auto previous = document_.paragraphAt(paragraph.start - 1);
    target = std::min(previous.start + (focus - paragraph.start), previous.contentEnd);
  }
  moveFocus(target, extend);
}

void NoteEditor::moveDown(bool extend) {
  if (tableCaret_) return moveCellVertically(1);
  const std::size_t focus = this->focus();
  const auto paragraph = document_.paragraphAt(focus);
  std::size_t target = document_.length();
  // The second test finds the empty last line, where the paragraph's end equals the text's length
  // but a line break still follows its content. In "abcdef\nxy" from 5, the target 7 + 5 is cut to
  // 9, the end of "xy".
  if (paragraph.end < document_.length() || paragraph.end > paragraph.contentEnd) {
    const auto next = document_.paragraphAt(paragraph.end);
    target = std::min(next.start + (focus - paragraph.start), next.contentEnd);
  }
  moveFocus(target, extend);
}

void NoteEditor::moveToBeginningOfDocument(bool extend) { moveFocus(0, extend); }

void NoteEditor::moveToEndOfDocument(bool extend) { moveFocus(document_.length(), extend); }

// Offsets aren't clamped here, so callers must pass one within the text. Moving also drops a
// format chosen but not yet typed, and takes the caret out of a table's cell.
void NoteEditor::moveFocus(std::size_t focus, bool extend) {
  if (!extend) anchor_ = focus;
  selection_ = {std::min(anchor_, focus), std::max(anchor_, focus) - std::min(anchor_, focus)};
  typingAttributes_.reset();
  tableCaret_.reset();
}

bool NoteEditor::setParagraphStyle(ParagraphStyle style, bool toggles) {
  const auto paragraphs = document_.paragraphs(selection_);
  bool all = true;
  for (const auto& p : paragraphs) {
    if (p.start >= document_.length() || document_.attributesAt(p.start).paragraph.style != style)
      all = false;
  }
  // The decision covers the whole selection before anything changes: when toggling, one paragraph
  // in another style makes all of them take the style, and only a uniform selection returns to
  // body.
  const ParagraphStyle wanted = toggles && all ? ParagraphStyle::body : style;
  bool changed = false;
  for (const auto& p : paragraphs) {
    if (p.start >= document_.length()) {
      // The empty line at the end has no characters to carry the style: what is typed next takes
      // it, as in Notes.
      auto trailing = trailingParagraph_.value_or(insertionAttributes().paragraph);
      trailing.style = wanted;
      trailing.checked = false;
      if (!isListStyle(wanted)) trailing.indent = 0;
      trailingParagraph_ = trailing;
      changed = true;
      continue;
    }
    auto attributes = document_.attributesAt(p.start).paragraph;
    // Paragraphs already in the style are left alone, which keeps their ticks and lets the result
    // tell whether anything changed.
    if (attributes.style == wanted) continue;
    attributes.style = wanted;
    attributes.checked = false;
    // A level is a list item's: text that leaves the list goes back to the margin.
    if (!isListStyle(wanted)) attributes.indent = 0;
    document_.setParagraphAttributes(p, attributes);
    changed = true;
  }
  return changed;
}

bool NoteEditor::toggleCharacter(bool CharacterAttributes::*member) {
  if (selection_.length == 0) {
    auto attributes = insertionAttributes().character;
    attributes.*member = !(attributes.*member);
    // insertionAttributes already includes earlier choices, so bold and then italic add up, and
    // the same command twice cancels itself. The result is false because the document is
    // untouched.
    typingAttributes_ = attributes;
    return false;
  }
  bool all = true;
  for (std::size_t i = selection_.location; i < selection_.end(); ++i) {
    if (!(document_.attributesAt(i).character.*member)) all = false;
  }
  // A second pass, since the value to set is known only after the whole selection was read. Half
  // bold text becomes all bold, and the next use clears it.
  for (std::size_t i = selection_.location; i < selection_.end(); ++i) {
    auto attributes = document_.attributesAt(i).character;
    attributes.*member = !all;
    document_.setCharacterAttributes(i, attributes);
  }
  return true;
}

ParagraphAttributes NoteEditor::paragraphAttributes(const NoteDocument::Paragraph& p) const {
  if (p.start < document_.length()) return document_.attributesAt(p.start).paragraph;
  return insertionAttributes().paragraph;
}

bool NoteEditor::selectsListItem() const {
  const auto paragraphs = document_.paragraphs(selection_);
  return std::any_of(paragraphs.begin(), paragraphs.end(),
                     [&](const auto& p) { return isListStyle(paragraphAttributes(p).style); });
}

bool NoteEditor::indentListItems(int by) {
  bool changed = false;
  for (const auto& p : document_.paragraphs(selection_)) {
    auto attributes = paragraphAttributes(p);
    if (!isListStyle(attributes.style)) continue;
    // Each item is held to the limits on its own, so decreasing levels 0 and 1 leaves both at 0.
    // When every item is already at the limit, the result is false.
    const int indent = std::clamp(attributes.indent + by, 0, kMaximumListIndent);
    if (indent == attributes.indent) continue;
    attributes.indent = indent;
    if (p.start < document_.length()) {
      document_.setParagraphAttributes(p, attributes);
    } else {
      // The empty last item: what is typed next takes its level.
      trailingParagraph_ = attributes;
    }
    changed = true;
  }
  return changed;
}

bool NoteEditor::apply(FormatCommand command) {
  if (const auto style = paragraphStyleFor(command)) {
    // Only list styles toggle: choosing Title on a title leaves it as it is, while choosing a list
    // again turns its items into body text.
    return setParagraphStyle(*style, isListStyle(*style));
  }
  if (auto member = characterMemberFor(command)) return toggleCharacter(member);
  switch (command) {
    case FormatCommand::increaseIndent:
      return indentListItems(1);
    case FormatCommand::decreaseIndent:
      return indentListItems(-1);
    case FormatCommand::quote: {
      const auto paragraphs = document_.paragraphs(selection_);
      // The empty last line counts by the style typed there, so Block Quote on the line after a
      // quote ends the quote there, as the menu's check mark says.
      const bool all = std::all_of(paragraphs.begin(), paragraphs.end(), [&](const auto& p) {
        return paragraphAttributes(p).blockQuote;
      });
      bool changed = false;
      for (const auto& p : paragraphs) {
        if (p.start >= document_.length()) {
          auto trailing = trailingParagraph_.value_or(insertionAttributes().paragraph);
          trailing.blockQuote = !all;
          trailingParagraph_ = trailing;
          changed = true;
          continue;
        }
        auto attributes = document_.attributesAt(p.start).paragraph;
        attributes.blockQuote = !all;
        document_.setParagraphAttributes(p, attributes);
        changed = true;
      }
      return changed;
    }
    case FormatCommand::table:
      return insertTable();
    default:
      return false;
  }
}

bool NoteEditor::addLink(const std::string& url) {
  // Needs characters to carry the link, so a bare caret or an empty address changes nothing. A
  // link already on a selected character is replaced.
  if (selection_.length == 0 || url.empty()) return false;
  for (std::size_t i = selection_.location; i < selection_.end(); ++i) {
    auto attributes = document_.attributesAt(i).character;
    attributes.link = url;
    document_.setCharacterAttributes(i, attributes);
  }
  return true;
}

// Takes the paragraph's position among all paragraphs, not a text offset. An index past the end,
// the empty last line and a paragraph that isn't a checklist item give false.
bool NoteEditor::toggleChecklistItem(std::size_t paragraphIndex) {
  const auto paragraphs = document_.allParagraphs();
  if (paragraphIndex >= paragraphs.size()) return false;
  const auto& p = paragraphs[paragraphIndex];
  if (p.start >= document_.length()) return false;
  auto attributes = document_.attributesAt(p.start).paragraph;
  if (attributes.style != ParagraphStyle::checklist) return false;
  attributes.checked = !attributes.checked;
  document_.setParagraphAttributes(p, attributes);
  return true;
}

bool NoteEditor::isActive(FormatCommand command) const {
  const auto paragraphs = document_.paragraphs(selection_);
  if (const auto style = paragraphStyleFor(command)) {
    return std::all_of(paragraphs.begin(), paragraphs.end(),
                       [&](const auto& p) { return paragraphAttributes(p).style == *style; });
  }
  if (command == FormatCommand::quote) {
    return std::all_of(paragraphs.begin(), paragraphs.end(),
                       [&](const auto& p) { return paragraphAttributes(p).blockQuote; });
  }
  if (auto member = characterMemberFor(command)) {
    // Without a selection the answer is what typing would give, so a format just chosen at the
    // caret already shows as active.
    if (selection_.length == 0) return insertionAttributes().character.*member;
    for (std::size_t i = selection_.location; i < selection_.end(); ++i) {
      // Line breaks show no format, so a plain one between two bold lines doesn't make the
      // selection count as mixed.
      if (isLineBreak(document_.text()[i])) continue;
      if (!(document_.attributesAt(i).character.*member)) return false;
    }
    return true;
  }
  return false;
}

NoteDocument NoteEditor::selectedFragment() const { return document_.slice(selection_); }

// Unlike insertionAttributes, this doesn't fall back to the paragraph above: without a style
// waiting, an empty line after text gets the defaults. An empty note shows the style its first
// typing would take.
ParagraphAttributes NoteEditor::emptyLastParagraph() const {
  if (document_.length() == 0) return insertionAttributes().paragraph;
  return trailingParagraph_.value_or(ParagraphAttributes{});
}

NoteLayout NoteEditor::layout(double width, NoteLayout::Extent extent) const {
  const std::optional<ParagraphAttributes> trailing = emptyLastParagraph();
  // Held while its layouts are kept, so that no other measurer takes its address.
  if (auto measurer = textMeasurer(); measurer != layoutMeasurer_) {
    // Kept layouts hold the old measurer's sizes, so none may be reused with the new one.
    layoutCache_.clear();
    layoutMeasurer_ = std::move(measurer);
  }
  return NoteLayout(
      document_, width, *layoutMeasurer_, trailing, extent,
      [this](const std::string& attachment) { return tableGeometry(attachment); }, &layoutCache_,
      kTextInset);
}

// Lays out only as far as the range's end, then turns text coordinates into the frame's. With the
// frame's top at 100 and a scroll of 40, a line at 60 in the text is at 120.
Rect NoteEditor::boundsForRange(TextRange range, const Rect& frame) const {
  const Rect bounds =
      layout(frame.width(), {.height = 0, .offset = range.end()}).boundsForRange(range);
  return {frame.minX() + bounds.minX(), frame.minY() - scrollOffset(frame) + bounds.minY(),
          bounds.width(), bounds.height()};
}

// The reverse of boundsForRange: with those numbers a point at 120 looks up 60 in the text, and
// the layout needs to reach no lower than that.
std::size_t NoteEditor::offsetAt(Point point, const Rect& frame) const {
  const Point inText{point.x - frame.minX(), point.y - frame.minY() + scrollOffset(frame)};
  return layout(frame.width(), {.height = inText.y, .offset = 0}).offsetAt(inText);
}

double NoteEditor::scrollOffset(const Rect& frame) const {
  settleScroll(frame);
  return scrollOffset_;
}

void NoteEditor::scrollBy(double delta, const Rect& frame) {
  // std::max(0.0, NaN) gives 0.0, so without this test a NaN would throw the view back to the top.
  if (std::isnan(delta)) return;
  // Reading the offset first settles a waiting reveal, which could otherwise undo this scroll
  // later. The lower limit is applied at once; the upper one needs a layout and waits for the next
  // read.
  scrollOffset_ = std::max(0.0, scrollOffset(frame) + delta);
  clampsScroll_ = true;
}

void NoteEditor::settleScroll(const Rect& frame) const {
  if (revealsSelection_) {
    revealsSelection_ = false;
    const std::size_t caret = focus();
    const Rect line =
        layout(frame.width(), {.height = 0, .offset = caret}).boundsForRange({caret, 0});
    // Scrolls by the least that shows the caret's line: in a frame 300 high at offset 0, a line
    // from 320 to 340 gives 40. The top is tested second, so a line taller than the frame shows
    // its beginning.
    if (line.maxY() > scrollOffset_ + frame.height()) scrollOffset_ = line.maxY() - frame.height();
    if (line.minY() < scrollOffset_) scrollOffset_ = std::max(0.0, line.minY());
  }
  if (clampsScroll_) {
    clampsScroll_ = false;
    if (scrollOffset_ <= 0) return;
    // Laid out only as far as the view reaches: a text that ends above the frame's bottom is
    // scrolled back until its last line's bottom meets it.
    const auto shown =
        layout(frame.width(), {.height = scrollOffset_ + frame.height(), .offset = 0});
    // Only a complete layout knows the text's full height; an incomplete one means text goes on
    // below the view. A text 500 high in a frame of 300 at offset 250 goes back to 200, and one
    // shorter than the frame to 0.
    if (shown.isComplete() && shown.height() < scrollOffset_ + frame.height())
      scrollOffset_ = std::max(0.0, shown.height() - frame.height());
  }
}

// Splits the range into runs of equal attributes that never cross a paragraph's end. Bold "ab"
// followed by plain "cd\n" gives {0, 2} and {2, 3}.
std::vector<EditorTextRun> NoteEditor::runs(TextRange range) const {
  std::vector<EditorTextRun> result;
  const auto& text = document_.text();
  range.location = std::min(range.location, text.size());
  range.length = std::min(range.length, text.size() - range.location);
  // Numbered items count from 1 within each unbroken run of numbered items of their level.
  std::map<std::size_t, int> numbers;
  ListNumbering numbering;
  // Counts over the whole document, as the range may begin in the middle of a list. Paragraphs
  // that aren't numbered are passed in too, because they can break a run of numbers.
  for (const auto& p : document_.allParagraphs()) {
    const int number = numbering.next(
        p.start < text.size() ? document_.attributesAt(p.start).paragraph : ParagraphAttributes{});
    if (number > 0) numbers[p.start] = number;
  }
  std::size_t i = range.location;
  while (i < range.end()) {
    const auto paragraph = document_.paragraphAt(i);
    const TextAttributes& attributes = document_.attributesAt(i);
    std::size_t j = i + 1;
    while (j < range.end() && j < paragraph.end && document_.attributesAt(j) == attributes) ++j;
    EditorTextRun run;
    run.range = {i, j - i};
    run.text = utf8FromUTF16(std::u16string_view(text).substr(i, j - i));
    run.styleName = styleNameOf(attributes.paragraph);
    if (attributes.character.highlight) run.styleName += ", Highlight";
    switch (attributes.paragraph.style) {
      case ParagraphStyle::bulletedList:
        run.listPrefix = "\u2022";
        break;
      case ParagraphStyle::dashedList:
        run.listPrefix = "-";
        break;
      case ParagraphStyle::numberedList:
        // Looked up by the paragraph's start, so when an item is split by a format change, each of
        // its runs carries the same number.
        run.listPrefix = std::to_string(numbers[paragraph.start]) + ".";
        break;
      case ParagraphStyle::checklist:
        // U+FFFC is Unicode's object replacement character; it stands for the item's box, which is
        // why the run is also marked as an attachment.
        run.listPrefix = "\uFFFC";
        run.attachment = true;
        break;
      default:
        break;
    }
    if (attributes.character.attachment) run.attachment = true;
    run.bold = attributes.character.bold;
    run.italic = attributes.character.italic;
    run.underline = attributes.character.underline;
    run.strikethrough = attributes.character.strikethrough;
    run.monospaced = attributes.character.monospaced;
    run.link = attributes.character.link;
    run.blockQuoteLevel = attributes.paragraph.blockQuote ? 1 : 0;
    result.push_back(std::move(run));
    i = j;
  }
  return result;
}

}  // namespace ondrel::platform::notes
