#pragma once
// The editor of the simulated Notes: one note's document, the selection, the typing attributes,
// and what the keys and the Format menu do to them (typing, Return continuing or ending lists,
// Delete, arrows, paragraph styles, block quotes, character formats, tables, links).
//
// Offsets and ranges are UTF-16 code units. Not synchronised: the application holds its lock
// around every call. No call fails; ranges beyond the text are clamped.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop/Geometry.h"
#include "platform/desktop/notes/NoteDocument.h"
#include "platform/desktop/notes/NoteLayout.h"

namespace ondrel::platform::notes {

enum class FormatCommand {
  title,
  heading,
  subheading,
  body,
  monostyled,
  bulletedList,
  dashedList,
  numberedList,
  checklist,
  quote,
  table,
  bold,
  italic,
  underline,
  strikethrough,
  highlight,
  addLink,
};

// One run of equally formatted text, as the editor's Accessibility attributed string reports it.
struct EditorTextRun {
  TextRange range;
  std::string text;
  std::string styleName;                  // "Title", "Body", "Fixed width", "Block Quote"…
  std::optional<std::string> listPrefix;  // "•", "-", "3." or the checklist's prefix
  bool attachment = false;                // a checklist box or an attachment character
  bool bold = false;
  bool italic = false;
  bool underline = false;
  bool strikethrough = false;
  std::optional<std::string> link;
  int blockQuoteLevel = 0;
  bool operator==(const EditorTextRun&) const = default;
};

class NoteEditor {
 public:
  NoteEditor() = default;
  explicit NoteEditor(NoteDocument document) : document_(std::move(document)) {}

  const NoteDocument& document() const { return document_; }
  // Replaces the whole document (the caret goes to its start).
  void setDocument(NoteDocument document);
  TextRange selection() const { return selection_; }
  void setSelection(TextRange range);
  std::u16string selectedText() const;

  // Each edit returns true when the text or its attributes changed.
  bool insertText(std::u16string_view text);
  // Inserts text with its own attributes (a rich paste); paragraph attributes come along.
  bool insertAttributed(const NoteDocument& fragment);
  // The same with the tables the fragment's attachments stand for; each becomes a new table of
  // this editor under an id of its own.
  bool insertAttributed(NoteDocument fragment, const std::map<std::string, NoteTable>& tables);
  bool insertNewline();
  bool deleteBackward();
  // Arrow keys; `extend` keeps the anchor (Shift).
  void moveLeft(bool extend);
  void moveRight(bool extend);
  void moveUp(bool extend);
  void moveDown(bool extend);
  // The formatting commands of the Format, Font and Edit menus.
  bool apply(FormatCommand command);
  // The link of Add Link…, applied to the selection.
  bool addLink(const std::string& url);
  bool toggleChecklistItem(std::size_t paragraphIndex);

  // Whether the command's menu item carries a mark for the selection.
  bool isActive(FormatCommand command) const;

  // The selection as the copy fragment (text and attributes).
  NoteDocument selectedFragment() const;
  std::map<std::string, NoteTable>& tables() { return tables_; }
  const std::map<std::string, NoteTable>& tables() const { return tables_; }

  // The text laid out at `width` with the installed text measurer (`textMeasurer()`), as far
  // as `extent` asks.
  NoteLayout layout(double width, NoteLayout::Extent extent = {}) const;
  // Accessibility geometry by that layout, in the editor's `frame` (AX coordinates), and runs.
  Rect boundsForRange(TextRange range, const Rect& frame) const;
  // The caret offset a click at `point` (AX coordinates) in the editor's `frame` puts.
  std::size_t offsetAt(Point point, const Rect& frame) const;
  std::vector<EditorTextRun> runs(TextRange range) const;

 private:
  TextAttributes insertionAttributes() const;
  bool setParagraphStyle(ParagraphStyle style, bool toggles);
  bool toggleCharacter(bool CharacterAttributes::*member);
  // The moving end of the selection (the other is the anchor).
  std::size_t focus() const;
  void collapse(std::size_t offset) { selection_ = {offset, 0}; }

  NoteDocument document_;
  TextRange selection_;
  std::size_t anchor_ = 0;
  std::optional<CharacterAttributes> typingAttributes_;
  // The style of an empty last paragraph, which has no unit to carry it.
  std::optional<ParagraphAttributes> trailingParagraph_;
  std::map<std::string, NoteTable> tables_;
  int nextTable_ = 1;
};

}  // namespace ondrel::platform::notes
