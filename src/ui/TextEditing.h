#pragma once
// The text-editing model every editable control shares: the single-line, secure and search fields
// of the view layer and the multi-line text views (the composer's prompt editor, text editors).
//
// It holds the text (UTF-16 units, as the platform's ranges count them), the selection with its
// anchor (the end that stays put while Shift-arrows or a drag move the other), input-method marked
// text and an undo stack of its own, and performs the platform's editing commands by selector:
// moves by character, word, line and document (Up and Down go to the ends: the lines a layout
// wraps are not the model's to know), with and without extending the selection
// ("moveWordLeftAndModifySelection:"), deletes with their word and line forms, select all, copy,
// cut, paste through the general pasteboard, undo and redo. `editingSelector` is the key-binding
// table that turns a key press into one of them. A single-line model turns the line breaks of
// inserted text into spaces, as the platform's fields do; a length limit cuts an insertion at the
// limit; a secure model pastes but never copies or cuts, and its display text is one bullet per
// character. Clicks place the caret, a double click selects a word, a triple click the line; a
// drag extends from where the press was.
//
// A storage that keeps more than the units (a text view's attributes) follows every replacement
// through `didReplace`, and puts what a replacement removed back on undo through the closure
// `captureRemoved` returns. Main executor only.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/desktop/Event.h"
#include "platform/desktop/TextNavigation.h"
#include "platform/desktop/UndoManager.h"

namespace ondrel::ui {

struct TextRange {
  std::size_t location = 0;
  std::size_t length = 0;
  std::size_t end() const { return location + length; }
  bool operator==(const TextRange&) const = default;
};

struct TextEditingOptions {
  bool singleLine = false;
  bool secure = false;
  // In UTF-16 units; an insertion that would pass it is cut there.
  std::optional<std::size_t> maximumLength;
};

// The key bindings and the character and word boundaries are the platform's
// (platform/desktop/TextNavigation.h), shared with every editor of the desktop.
using platform::editingSelector;
using platform::nextCharacter;
using platform::nextWordEnd;
using platform::previousCharacter;
using platform::previousWordStart;
// The word or run of other characters at `index`, and the line at `index` without its break.
TextRange wordRange(std::u16string_view text, std::size_t index);
TextRange lineRange(std::u16string_view text, std::size_t index);  // without its line break

class TextEditingModel {
 public:
  explicit TextEditingModel(TextEditingOptions options = {}) : options_(options) {}
  TextEditingModel(const TextEditingModel&) = delete;
  TextEditingModel& operator=(const TextEditingModel&) = delete;

  const TextEditingOptions& options() const { return options_; }
  void setOptions(TextEditingOptions options) { options_ = options; }

  const std::u16string& units() const { return text_; }
  std::size_t length() const { return text_.size(); }
  // The text as UTF-8 (a lone surrogate as U+FFFD), kept beside the units and changed where they
  // change, so that reading it after a key costs no conversion of the whole text.
  const std::string& string() const { return utf8_; }
  // Whether the text is `text` (UTF-8), compared without converting either.
  bool hasString(std::string_view text) const;
  // Counts the changes of the text (edits, undo, replacements from outside): equal counts, the
  // same text, however long.
  std::uint64_t version() const { return version_; }
  // Replaces the text from outside (a binding's new value): no undo step, the marked text ends,
  // and the caret stays where it was as far as the new text reaches.
  void setString(const std::string& text);
  std::string substring(TextRange range) const;
  // The text a secure model shows: a bullet per character; the text itself otherwise.
  std::u16string displayUnits() const;
  // Where `index` of the text lands in `displayUnits`.
  std::size_t displayIndex(std::size_t index) const;
  // The text index for a `displayUnits` index.
  std::size_t textIndex(std::size_t displayIndex) const;

  TextRange selectedRange() const { return selection_; }
  // The end of the selection that moves (the caret when nothing is selected).
  std::size_t activeIndex() const { return active_; }
  // Sets the selection (clamped, kept off the middle of a surrogate pair); the anchor is its start.
  void setSelectedRange(TextRange range);
  std::optional<TextRange> markedRange() const { return marked_; }
  TextRange clamp(TextRange range) const;

  // Performs an editing command; false for a selector this model does not know (or, for copy
  // and cut, a secure model or an empty selection).
  bool perform(std::string_view selector);
  // Whether the Edit menu's command could act now: undo and redo with a step to take, copy and cut
  // with a selection (never in a secure model), paste with text on the pasteboard, select all
  // with text.
  bool canPerform(std::string_view selector) const;
  // Replaces the marked text, else `replacement`, else the selection, as the user typing: an
  // undo step, the caret after the new text. False when nothing changed.
  bool insertText(std::string_view text, std::optional<TextRange> replacement = std::nullopt);
  void setMarkedText(std::string_view text, TextRange selectedWithinMarked,
                     std::optional<TextRange> replacement = std::nullopt);
  void unmarkText() { marked_.reset(); }
  bool deleteBackward();
  bool deleteForward();
  bool paste();
  // Replaces `range` with `text` as an undoable edit of the user, the selection then `after`
  // (default: the caret after the new text); the text goes in as given (no line or length rules).
  void replace(TextRange range, std::u16string_view text,
               std::optional<TextRange> after = std::nullopt);
  // Replaces `range` without an undo step or callbacks (an attachment the program inserts); the
  // selection stays where it was, as far as the text reaches.
  void replaceWithoutUndo(TextRange range, std::u16string_view text);
  // A press at `index` with the run's click count (1 caret, 2 word, 3 line); `extend` (Shift)
  // extends the selection from its anchor instead.
  void click(std::size_t index, int clickCount, bool extend = false);
  // The pointer dragged to `index` after a press: the selection reaches from the press's anchor
  // (by the press's unit: characters, words or lines).
  void dragTo(std::size_t index);

  platform::UndoManager& undoManager() { return undo_; }

  // Storage hooks (see above).
  std::function<void(TextRange replaced, std::size_t inserted)> didReplace;
  std::function<std::function<void()>(TextRange removed)> captureRemoved;
  // Called after an edit of the user (typing, a delete, a paste, marked text), an undo or a redo
  // changed the text; `replace` and `setString` call nothing.
  std::function<void()> textDidChange;
  // Whether an edit of the user may replace `range` with the text; false refuses it.
  std::function<bool(TextRange, const std::string&)> shouldChangeText;

 private:
  void select(std::size_t anchor, std::size_t active);
  // Every change of the units goes through here.
  void replaceUnits(TextRange range, std::u16string_view units);
  // The offset in `utf8_` of the unit `index`, which no surrogate pair straddles.
  std::size_t utf8Offset(std::size_t index) const;
  // Whether a surrogate pair straddles `index` of the units.
  bool splitsPair(std::size_t index) const;
  void changed();
  void move(std::size_t to, bool extend);
  bool deleteRange(TextRange range);
  bool copySelection();
  // The text as a single-line, length-limited model takes it.
  std::u16string accepted(std::u16string text, TextRange replacing) const;
  void edit(TextRange range, std::u16string_view replacement, TextRange selectionAfter);

  TextEditingOptions options_;
  std::u16string text_;
  std::string utf8_;  // `text_` as UTF-8
  // A unit index and its offset in `utf8_` (where the last change ended): a next change near it
  // finds its own offset by counting from there.
  std::size_t markUnits_ = 0, markBytes_ = 0;
  std::uint64_t version_ = 0;
  std::size_t pairs_ = 0;  // surrogate pairs in the text (a secure model's bullets count them once)
  std::size_t lone_ = 0;   // surrogates outside a pair (U+FFFD in `utf8_`)
  TextRange selection_;
  std::size_t anchor_ = 0;
  std::size_t active_ = 0;
  std::optional<TextRange> marked_;
  // What the last press selected by (1 character, 2 word, 3 line) and the range it selected.
  int pressUnit_ = 1;
  TextRange pressRange_;
  platform::UndoManager undo_;
};

}  // namespace ondrel::ui
