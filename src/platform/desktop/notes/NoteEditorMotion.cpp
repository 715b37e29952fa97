// Moving and deleting by word, line and paragraph, as a Mac text view does with Option, Command
// and the Control keys, in the text and in a table's cell; and a checklist item ticked from the
// keyboard. Words are the platform's (TextNavigation.h), lines Notes' own layout.
#include <algorithm>

#include "platform/desktop/TextGeometry.h"
#include "platform/desktop/TextNavigation.h"
#include "platform/desktop/notes/internal/NoteEditor.h"

namespace ondrel::platform::notes {
namespace {

constexpr std::string_view kModifiesSelection = "AndModifySelection:";

// A selector without its "AndModifySelection" form, and whether it had it.
std::string baseSelector(std::string_view selector, bool& extend) {
  extend = selector.ends_with(kModifiesSelection);
  if (!extend) return std::string(selector);
  return std::string(selector.substr(0, selector.size() - kModifiesSelection.size())) + ":";
}

}  // namespace

std::size_t NoteEditor::lineEdge(std::size_t offset, bool end, double width) const {
  const auto laidOut = layout(width, {.height = 0, .offset = offset});
  const auto& lines = laidOut.lines();
  if (lines.empty()) return offset;
  const NoteLine& line = lines[std::min(laidOut.lineOf(offset), lines.size() - 1)];
  if (!end) return line.start;
  // A wrapped line ends at its last space, which the next line starts after.
  const auto& text = document_.text();
  if (!line.endsParagraph && line.end > line.start && text[line.end - 1] == u' ')
    return line.end - 1;
  return line.end;
}

std::size_t NoteEditor::paragraphEdge(std::size_t offset, bool end, bool beyond) const {
  auto paragraph = document_.paragraphAt(offset);
  if (!end) {
    // Option-Up from a paragraph's start goes on to the previous paragraph's.
    if (beyond && offset == paragraph.start && paragraph.start > 0)
      paragraph = document_.paragraphAt(paragraph.start - 1);
    return paragraph.start;
  }
  if (beyond && offset == paragraph.contentEnd && paragraph.end < document_.length())
    paragraph = document_.paragraphAt(paragraph.end);
  return paragraph.contentEnd;
}

bool NoteEditor::deleteBetween(std::size_t from, std::size_t to, bool backward) {
  if (from > to) std::swap(from, to);
  // A table goes only once it is selected: a deletion by word or line stops beside it.
  for (std::size_t i = from; i < to; ++i) {
    if (!isTableAt(i)) continue;
    if (backward) {
      from = i + 1;
    } else {
      to = i;
      break;
    }
  }
  if (from == to) {
    const std::size_t table = backward ? from - 1 : to;
    if (table < document_.length() && isTableAt(table)) {
      selection_ = {table, 1};
      anchor_ = table;
    }
    return false;
  }
  selection_ = {from, to - from};
  return insertText(u"");
}

bool NoteEditor::motionInCell(std::string_view selector, bool& edited) {
  const auto content = cellText();
  std::size_t& offset = tableCaret_->offset;
  offset = std::min(offset, content.size());
  std::size_t target = offset;
  const bool deletes = selector.starts_with("delete");
  if (selector == "moveWordLeft:" || selector == "deleteWordBackward:") {
    target = previousWordStart(content, offset);
  } else if (selector == "moveWordRight:" || selector == "deleteWordForward:") {
    target = nextWordEnd(content, offset);
  } else if (selector.find("Beginning") != std::string_view::npos) {
    target = 0;
  } else if (selector.find("End") != std::string_view::npos) {
    target = content.size();
  } else {
    return false;
  }
  if (!deletes) {
    offset = target;
    return true;
  }
  const std::size_t from = std::min(offset, target), to = std::max(offset, target);
  if (from == to) return true;
  setCellText(content.substr(0, from) + content.substr(to));
  offset = from;
  edited = true;
  return true;
}

bool NoteEditor::performMotion(std::string_view selector, double width, bool& edited) {
  edited = false;
  bool extend = false;
  const std::string base = baseSelector(selector, extend);
  if (tableCaret_) return motionInCell(base, edited);
  const auto& text = document_.text();
  const std::size_t caret = focus();
  if (base == "moveWordLeft:") {
    moveFocus(previousWordStart(text, caret), extend);
  } else if (base == "moveWordRight:") {
    moveFocus(nextWordEnd(text, caret), extend);
  } else if (base == "moveToBeginningOfLine:") {
    moveFocus(lineEdge(caret, false, width), extend);
  } else if (base == "moveToEndOfLine:") {
    moveFocus(lineEdge(caret, true, width), extend);
  } else if (base == "moveToBeginningOfParagraph:") {
    moveFocus(paragraphEdge(caret, false, true), extend);
  } else if (base == "moveToEndOfParagraph:") {
    moveFocus(paragraphEdge(caret, true, true), extend);
  } else if (base == "moveParagraphStart:") {
    moveFocus(paragraphEdge(caret, false, false), extend);
  } else if (base == "moveParagraphEnd:") {
    moveFocus(paragraphEdge(caret, true, false), extend);
  } else if (base.starts_with("delete")) {
    if (selection_.length > 0) {
      // Every deletion takes a selection first, a selected table with it.
      edited = insertText(u"");
      return true;
    }
    std::size_t target = caret;
    const bool backward = base == "deleteWordBackward:" || base == "deleteToBeginningOfLine:";
    if (base == "deleteWordBackward:") {
      target = previousWordStart(text, caret);
    } else if (base == "deleteWordForward:") {
      target = nextWordEnd(text, caret);
    } else if (base == "deleteToBeginningOfLine:") {
      target = lineEdge(caret, false, width);
    } else if (base == "deleteToEndOfLine:") {
      target = lineEdge(caret, true, width);
    } else if (base == "deleteToEndOfParagraph:") {
      target = paragraphEdge(caret, true, false);
    } else {
      return false;
    }
    // At the line's edge the key deletes the character beyond it, as a text view does.
    if (target == caret)
      target = backward ? previousCharacter(text, caret) : nextCharacter(text, caret);
    edited = deleteBetween(caret, target, backward);
  } else {
    return false;
  }
  return true;
}

bool NoteEditor::toggleChecklistAtSelection() {
  // The caret's item flips; over several items, all are checked unless all already are.
  std::vector<NoteDocument::Paragraph> items;
  bool allChecked = true;
  for (const auto& p : document_.paragraphs(selection_)) {
    if (p.start >= document_.length()) continue;
    const auto attributes = document_.attributesAt(p.start).paragraph;
    if (attributes.style != ParagraphStyle::checklist) continue;
    items.push_back(p);
    allChecked = allChecked && attributes.checked;
  }
  for (const auto& p : items) {
    auto attributes = document_.attributesAt(p.start).paragraph;
    attributes.checked = !allChecked;
    document_.setParagraphAttributes(p, attributes);
  }
  return !items.empty();
}

}  // namespace ondrel::platform::notes
