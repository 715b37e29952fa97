#pragma once
// The text of one note in the simulated Notes: UTF-16 text whose every code unit carries its
// paragraph attributes (style, list level, checklist state, block quote) and character attributes
// (bold, italic, underline, strikethrough, highlight, monospaced, link, attachment), converted to
// and from the body format of the Notes store.
//
// Paragraphs end at a line break (U+000A, U+000B, U+000C, U+000D, U+0085, U+2028, U+2029; CR LF
// counts as one break) and the break belongs to the paragraph it ends; every unit of a paragraph
// carries the same paragraph attributes. A value type, not synchronised: its owner locks it.
//
// A note holds few distinct attribute sets, so each unit keeps only the index of its set in the
// document's own table: a copy (an undo step, the saved note) costs a few bytes a unit, and the
// table's sets are never duplicated, so equal indices are equal attributes. The positions of the
// line breaks are kept too, so finding a unit's paragraph does not walk the paragraph.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/desktop/TextGeometry.h"
#include "platform/desktop/notes/NoteStoreFormat.h"

namespace ondrel::platform::notes {

enum class ParagraphStyle {
  body,
  title,
  heading,
  subheading,
  monostyled,
  bulletedList,
  dashedList,
  numberedList,
  checklist,
};

bool isListStyle(ParagraphStyle style);

// The deepest list level the editor indents to (the store's indent amount is kept up to it).
constexpr int kMaximumListIndent = 16;

struct ParagraphAttributes {
  ParagraphStyle style = ParagraphStyle::body;
  bool checked = false;  // checklist items only
  bool blockQuote = false;
  // A list item's level: 0 at the top, one more for each Tab (the store's indent amount).
  int indent = 0;
  bool operator==(const ParagraphAttributes&) const = default;
};

// The numbers of numbered list items, read paragraph by paragraph in the note's order: an item
// counts from 1 within the unbroken run of numbered items at its level. Deeper items between
// two of them leave the run as it is; an item of another kind at its level or a shallower item
// ends the runs below it, and a paragraph that is no list item ends every run.
class ListNumbering {
 public:
  // The number of the next paragraph, which has `attributes` (0 for all but numbered items).
  int next(const ParagraphAttributes& attributes);

 private:
  std::vector<int> counts_;  // by level: the run's last number, 0 after an item of another kind
};

struct CharacterAttributes {
  bool bold = false;
  bool italic = false;
  bool underline = false;
  bool strikethrough = false;
  bool highlight = false;
  // Code inside a line of body text: drawn in the monospaced face, stored as the run's font.
  bool monospaced = false;
  std::optional<std::string> link;
  std::optional<std::string> attachment;  // identifier of the attachment the U+FFFC stands for
  bool operator==(const CharacterAttributes&) const = default;
};

struct TextAttributes {
  ParagraphAttributes paragraph;
  CharacterAttributes character;
  bool operator==(const TextAttributes&) const = default;
};

// A range of UTF-16 code units.
struct TextRange {
  std::size_t location = 0;
  std::size_t length = 0;
  std::size_t end() const { return location + length; }
  bool operator==(const TextRange&) const = default;
};

class NoteDocument {
 public:
  struct Paragraph {
    std::size_t start = 0;
    std::size_t contentEnd = 0;  // where its line break starts
    std::size_t end = 0;         // after its line break
    bool operator==(const Paragraph&) const = default;
  };

  NoteDocument() = default;
  // Plain text in one body paragraph style.
  explicit NoteDocument(std::u16string text);
  // A store body; runs that overrun the text are cut, text beyond the runs is plain body.
  static NoteDocument fromBody(const NoteBody& body);
  NoteBody toBody() const;

  const std::u16string& text() const { return text_; }
  std::string utf8Text() const;
  std::size_t length() const { return text_.size(); }
  const TextAttributes& attributesAt(std::size_t offset) const {
    return table_[attributes_.at(offset)];
  }

  Paragraph paragraphAt(std::size_t offset) const;
  // Paragraphs that `range` touches (the caret's paragraph for an empty range).
  std::vector<Paragraph> paragraphs(TextRange range) const;
  std::vector<Paragraph> allParagraphs() const;

  // Replaces `range` with `text`, whose units take `attributes`; afterwards each paragraph the
  // edit touched takes the paragraph attributes of its first unit.
  void replace(TextRange range, std::u16string_view text, const TextAttributes& attributes);
  // Replaces `range` with a fragment that keeps its own attributes.
  void replace(TextRange range, const NoteDocument& fragment);

  // Makes a document from its end, in one go (below).
  class Builder;
  NoteDocument slice(TextRange range) const;
  void setParagraphAttributes(const Paragraph& paragraph, const ParagraphAttributes& attributes);
  void setCharacterAttributes(std::size_t offset, const CharacterAttributes& attributes);

  // The first line, as Notes names a note, and the text after it as the list preview.
  std::string title() const;
  std::string snippet() const;

  // Compares text and attributes, not revisions.
  bool operator==(const NoteDocument& other) const;

  // Which content this is: every change gives the document a revision no document has had
  // before (a copy shares its original's until either changes), so what was computed from one
  // revision (a layout) can ask what changed since and redo only that.
  std::uint64_t revision() const { return revision_; }
  // What changed from `revision` to now, as one span: the units before `from` are as they
  // were, and so are those from `oldEnd` on (then), now from `newEnd` on; text and attributes
  // both. Nothing when this document does not know the way from `revision` (another
  // document's, or more changes ago than it remembers).
  struct Change {
    std::size_t from = 0;
    std::size_t oldEnd = 0;
    std::size_t newEnd = 0;
  };
  std::optional<Change> changeSince(std::uint64_t revision) const;

 private:
  // A change already made, in the coordinates of the revision before it.
  void record(std::size_t from, std::size_t oldEnd, std::size_t newEnd);
  void applyParagraphAttributes(const Paragraph& paragraph, const ParagraphAttributes& attributes);
  // Where `normaliseParagraphs(from, to)` stops changing units.
  std::size_t normalisedEnd(std::size_t to) const;
  // The index of `attributes` in `table_`, added when new.
  std::uint32_t intern(const TextAttributes& attributes);
  void normaliseParagraphs(std::size_t from, std::size_t to);

  std::u16string text_;
  std::vector<TextAttributes> table_{TextAttributes{}};  // index 0: plain body text
  std::vector<std::uint32_t> attributes_;                // per unit, into `table_`
  std::vector<std::size_t> breaks_;                      // the line-break units, in order

  struct Edit {
    std::uint64_t before = 0;
    std::uint64_t after = 0;
    Change change;
  };
  // The last changes, oldest first from `nextEdit_` on (a ring): enough for the keys typed
  // between two reads of a layout; a longer way back is laid out anew.
  static constexpr std::size_t kRememberedEdits = 16;
  std::uint64_t revision_ = freshRevision();
  std::array<Edit, kRememberedEdits> edits_{};
  std::size_t nextEdit_ = 0;
  static std::uint64_t freshRevision();
};

// Makes a document from its end, in one go: what `replace` at the end makes, run after run,
// without an edit's bookkeeping for each (a reader of a whole note appends thousands of runs).
class NoteDocument::Builder {
 public:
  // As `replace({length(), 0}, text, attributes)`: each paragraph keeps the paragraph
  // attributes of its first unit.
  void append(std::u16string_view text, const TextAttributes& attributes);
  // Removes the last unit, if any.
  void removeLast();
  const std::u16string& text() const { return document_.text_; }
  std::size_t length() const { return document_.text_.size(); }
  NoteDocument take();

 private:
  std::uint32_t intern(const ParagraphAttributes& paragraph, const TextAttributes& attributes);

  struct Hash {
    std::size_t operator()(const TextAttributes& attributes) const;
  };

  NoteDocument document_;
  // The last set appended, and its index: runs mostly repeat it.
  TextAttributes lastSet_;
  std::uint32_t lastIndex_ = 0;
  // Every set of the document's table and its index, once a second set is appended: a pasted
  // note may hold thousands (one for each link), which a search of the table compares one by one.
  std::unordered_map<TextAttributes, std::uint32_t, Hash> indices_;
};

}  // namespace ondrel::platform::notes
