#pragma once
// The editor of the simulated Notes: one note's document, the selection, the typing attributes,
// and what the keys and the Format menu do to them (typing, Return continuing or ending lists,
// Delete, arrows, paragraph styles, block quotes, character formats, tables, links).
//
// Offsets and ranges are UTF-16 code units. Not synchronised: the application holds its lock
// around every call. No call fails; ranges beyond the text are clamped.
//
// The editor also keeps how far its text is scrolled in its frame: the geometry it reports
// (bounds, the offset under a point) is that of the text as it stands on the screen, and a long
// note's later lines come into view by scrolling. The scroll never leaves the text: it is never
// above the first line, and never further down than where the last line's bottom meets the
// frame's.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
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
  // Format > Indentation: the selected list items one level in or out.
  increaseIndent,
  decreaseIndent,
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
  bool monospaced = false;  // code inside a line, in the monospaced face
  std::optional<std::string> link;
  int blockQuoteLevel = 0;
  bool operator==(const EditorTextRun&) const = default;
};

class NoteEditor {
 public:
  NoteEditor() = default;
  explicit NoteEditor(NoteDocument document) : document_(std::move(document)) {}

  const NoteDocument& document() const { return document_; }
  // Replaces the whole document (the caret and the view go to its start).
  void setDocument(NoteDocument document);
  // The note's tables by attachment id, and the attachments whose table data is damaged.
  // `changed`: all of them are to be saved (an undo brought them back).
  void setTables(std::map<std::string, NoteTable> tables, std::set<std::string> damaged,
                 bool changed = false);
  const std::set<std::string>& damagedTables() const { return damagedTables_; }
  TextRange selection() const { return selection_; }
  void setSelection(TextRange range);

  // What an undo step goes back to: the text with its attributes and tables, the selection and
  // the style chosen for an empty last line (a checklist made there shows its circle).
  struct State {
    NoteDocument document;
    TextRange selection;
    std::map<std::string, NoteTable> tables;
    std::optional<ParagraphAttributes> trailingParagraph;
  };
  State state() const { return {document_, selection_, tables_, trailingParagraph_}; }
  // Puts `state` back, its tables all to be saved; the view goes to the text's start.
  void restore(State state);
  // Whether the editor shows what `state` holds, the selection aside: an edit between them
  // changed nothing a person sees.
  bool shows(const State& state) const;
  std::u16string selectedText() const;

  // Each edit returns true when the text or its attributes changed.
  bool insertText(std::u16string_view text);
  // Inserts text with its own attributes (a rich paste); paragraph attributes come along.
  bool insertAttributed(const NoteDocument& fragment);
  // The same with the tables the fragment's attachments stand for; each becomes a new table of
  // this editor under an id of its own.
  bool insertAttributed(NoteDocument fragment, const std::map<std::string, NoteTable>& tables);
  bool insertNewline();
  // Whether Return ends the list rather than adding an item: the caret in an empty list item.
  bool returnEndsList() const;
  bool deleteBackward();
  // Arrow keys; `extend` keeps the anchor (Shift).
  void moveLeft(bool extend);
  void moveRight(bool extend);
  void moveUp(bool extend);
  void moveDown(bool extend);
  // Command-Up and Command-Down: to the start or the end of the note.
  void moveToBeginningOfDocument(bool extend);
  void moveToEndOfDocument(bool extend);
  // The key bindings' commands that move or delete by word, line or paragraph
  // ("moveWordLeft:", "moveToEndOfLineAndModifySelection:", "deleteWordBackward:",
  // "deleteToEndOfParagraph:"…; "moveParagraphStart:" and "moveParagraphEnd:" stop at the
  // caret's own paragraph, as Control-A and Control-E do), lines as laid out at `width`. A
  // deletion stops beside a table and selects it when it would start there. False for another
  // selector; `edited` tells whether the text changed.
  bool performMotion(std::string_view selector, double width, bool& edited);
  // Format > Mark as Checked: the caret's checklist item is ticked or unticked; over several,
  // all are ticked unless all are, then all unticked. False when no item is selected.
  bool toggleChecklistAtSelection();
  // The formatting commands of the Format, Font and Edit menus.
  bool apply(FormatCommand command);
  // Whether the selection touches a list item: Tab and Shift-Tab then indent and outdent the
  // items it touches (one level each, never above the top or past `kMaximumListIndent`, the
  // other paragraphs as they are) rather than type.
  bool selectsListItem() const;
  // The link of Add Link…, applied to the selection.
  bool addLink(const std::string& url);
  bool toggleChecklistItem(std::size_t paragraphIndex);

  // Whether the command's menu item carries a mark for the selection.
  bool isActive(FormatCommand command) const;

  // The selection as the copy fragment (text and attributes).
  NoteDocument selectedFragment() const;
  const std::map<std::string, NoteTable>& tables() const { return tables_; }
  // The tables edited since the last call, by attachment id: the owner takes them into its note
  // whenever it takes the document.
  std::set<std::string> takeChangedTables() const { return std::exchange(changedTables_, {}); }

  // The caret in a table cell: the table's attachment (its unit in the text, where the
  // selection then collapses), the cell and the UTF-16 offset in the cell's text.
  struct TableCaret {
    std::string table;
    std::size_t at = 0;
    NoteTableCell cell;
    std::size_t offset = 0;
    bool operator==(const TableCaret&) const = default;
  };
  const std::optional<TableCaret>& tableCaret() const { return tableCaret_; }
  // A click at `point` (AX coordinates) in the editor's `frame`: on a table's cell it puts the
  // caret in that cell (true); anywhere else it does nothing (false).
  bool clickTableCell(Point point, const Rect& frame);
  // The link of the character under `point` (AX coordinates) in the editor's `frame`.
  std::optional<std::string> linkAt(Point point, const Rect& frame) const;
  // Tab and Shift-Tab in a table: the next or the previous cell. False outside a table.
  bool moveToNextCell(bool backwards);
  // Escape in a table: the caret goes after it.
  bool leaveTable();
  // The caret in its cell, by `layout` (which must reach the table), relative to the text.
  std::optional<Rect> tableCaretRect(const NoteLayout& layout) const;

  // The attributes an empty last paragraph (or an empty note) is laid out and drawn with: the
  // style chosen for it, which has no unit to carry it.
  ParagraphAttributes emptyLastParagraph() const;
  // The text laid out at `width` with the installed text measurer (`textMeasurer()`), as far
  // as `extent` asks, `kTextInset` in from either side.
  NoteLayout layout(double width, NoteLayout::Extent extent = {}) const;
  // Accessibility geometry by that layout, in the editor's `frame` (AX coordinates) at the
  // current scroll (text scrolled out of view lies outside the frame), and runs.
  Rect boundsForRange(TextRange range, const Rect& frame) const;
  // The caret offset a click at `point` (AX coordinates) in the editor's `frame` puts.
  std::size_t offsetAt(Point point, const Rect& frame) const;

  // How far the text is scrolled in a frame of `frame`'s size: the text's y at the frame's top.
  double scrollOffset(const Rect& frame) const;
  // A wheel turn or a scroll key: the view moves `delta` points towards the end of the text
  // (negative: towards its start), within the text.
  void scrollBy(double delta, const Rect& frame);
  // After a key: the moving end of the selection (the caret) comes wholly into view, scrolled as
  // little as needed. Settled when the view is next read, so a run of keys lays the text out
  // once per read, not once per key.
  void revealSelection() { revealsSelection_ = true; }
  // After an edit: a text that now ends above the view brings the view back onto it, when the
  // view is next read.
  void clampScroll() { clampsScroll_ = true; }
  std::vector<EditorTextRun> runs(TextRange range) const;

 private:
  TextAttributes insertionAttributes() const;
  // The table editing behind the keys, with the caret in a cell (NoteEditorTables.cpp).
  bool insertTable();
  bool insertInCell(std::u16string_view text);
  bool deleteInCell();
  bool newlineInCell();
  void moveInCell(int direction);
  void moveCellVertically(int direction);
  std::u16string cellText() const;
  void setCellText(const std::u16string& text);
  std::shared_ptr<const NoteTableGeometry> tableGeometry(const std::string& attachment) const;
  void enterCell(const std::string& table, std::size_t at, NoteTableCell cell, bool atEnd);
  // A paragraph of its own for text typed beside a table's attachment.
  // `caret` (in: the text's length) becomes where the caret goes in what is returned.
  std::u16string besideTable(std::u16string_view text, std::size_t& caret) const;
  bool isTableAt(std::size_t offset) const;
  // Backspace beside a table: right after it the table is selected (a second Backspace deletes
  // it); at the start of the line under it the caret goes into its last cell. False elsewhere.
  bool backspaceAtTable();
  // Word, line and paragraph moves and deletions (NoteEditorMotion.cpp).
  bool motionInCell(std::string_view selector, bool& edited);
  std::size_t lineEdge(std::size_t offset, bool end, double width) const;
  // `beyond`: from the paragraph's own edge, on to the next (or previous) paragraph's.
  std::size_t paragraphEdge(std::size_t offset, bool end, bool beyond) const;
  bool deleteBetween(std::size_t from, std::size_t to, bool backward);
  bool setParagraphStyle(ParagraphStyle style, bool toggles);
  bool indentListItems(int by);
  // A paragraph's attributes, the empty last one's as what is typed there takes them.
  ParagraphAttributes paragraphAttributes(const NoteDocument::Paragraph& paragraph) const;
  bool toggleCharacter(bool CharacterAttributes::*member);
  // The moving end of the selection (the other is the anchor).
  std::size_t focus() const;
  void collapse(std::size_t offset) { selection_ = {offset, 0}; }
  // The selection after its moving end went to `focus` (extending from the anchor or not).
  void moveFocus(std::size_t focus, bool extend);
  // Applies what `revealSelection` and `clampScroll` asked for, in `frame`.
  void settleScroll(const Rect& frame) const;

  NoteDocument document_;
  TextRange selection_;
  std::size_t anchor_ = 0;
  std::optional<CharacterAttributes> typingAttributes_;
  // The style of an empty last paragraph, which has no unit to carry it.
  std::optional<ParagraphAttributes> trailingParagraph_;
  std::map<std::string, NoteTable> tables_;
  std::set<std::string> damagedTables_;
  mutable std::set<std::string> changedTables_;
  std::optional<TableCaret> tableCaret_;
  // The grids of the tables as last measured; an edit of a table drops its grid.
  mutable std::map<std::string, std::shared_ptr<const NoteTableGeometry>> geometry_;
  // The paragraphs of the last layouts, so that a read after an edit shapes only what changed.
  mutable NoteLayoutCache layoutCache_;
  mutable std::shared_ptr<const TextMeasurer> layoutMeasurer_;
  // The view, settled lazily by the geometry reads (under the application's lock, as every
  // call is).
  mutable double scrollOffset_ = 0;
  mutable bool revealsSelection_ = false;
  mutable bool clampsScroll_ = false;
};

}  // namespace ondrel::platform::notes
