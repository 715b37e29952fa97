#pragma once
// An editable text view (the stand-in for the platform's text view) for bridging into the tree.
//
// Holds plain text with attribute runs (named attributes such as "foregroundColor" → "accentColor";
// the simulation does not draw), a selection and insertion point, and input-method marked text.
// Ranges count UTF-16 code units, as the platform's do. The text, selection, marked text and undo
// stack are a `TextEditingModel` (ui/TextEditing.h), the one every editable control edits with.
// Key handling: `onKeyDown` sees every key first; then the key bindings' editing commands go
// through `onCommand` ("insertNewline:", "deleteBackward:", "moveWordLeft:", "selectAll:"…), which
// may take them; the model performs the rest, and typed characters edit the text. Home and End,
// which scroll and leave the caret in a Mac's text view, go on unhandled, as Page Up and Page Down
// do, to the view that scrolls (Shift with them still selects to the text's start or end).
//
// Links are the attribute "link" (the URL): a click on one goes to `onClickedLink`, which may take
// it; otherwise the workspace opens the URL. Tooltips are the attribute "toolTip" on a range
// (`addToolTip`); the one under the pointer is `displayedToolTip`. Image attachments are one
// U+FFFC character each, with its image name (or pixels), size and baseline offset. Layout uses the
// fixed metrics of `ui/Font.h` at a given width: words wrap (unless `wordWraps` is off), every line
// is `fixedLineHeight` high when set, `usedRect` is the area the lines take. Typing and deleting
// register with the model's undo manager; Command-Z undoes, Shift-Command-Z redoes.
//
// Temporary attributes (`addTemporaryAttribute`, the layout manager's kind) style ranges for
// display only: they are not part of the text's attributes, add no undo step and are cleared for
// replaced characters. Command-V pastes the general pasteboard's plain text through `paste`; drags
// go through `draggingEntered` / `performDragOperation`. Subclasses override the editing entry
// points (`insertText`, `setMarkedText`, `unmarkText`, `deleteBackward`, `deleteForward`, `paste`).
// Main executor only.
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ImageCodec.h"
#include "platform/desktop/Pasteboard.h"
#include "platform/desktop/UndoManager.h"
#include "ui/Font.h"
#include "ui/PlatformView.h"
#include "ui/TextEditing.h"
#include "ui/internal/TextRows.h"

namespace ondrel::ui {

using TextAttributes = std::map<std::string, std::string>;

struct TextAttachment {
  std::string imageName;
  platform::Size size;
  double baselineOffset = 0;  // negative: below the baseline
  // The pixels drawn in the character's place (an application's icon, say), shared and never
  // changed; none for an image known by its name alone.
  std::shared_ptr<const platform::Image> pixels;
  bool operator==(const TextAttachment&) const = default;
};

struct AttributeRun {
  TextRange range;
  TextAttributes attributes;
  bool operator==(const AttributeRun&) const = default;
};

// What a drag over the text view offers: the dragging pasteboard and what its source allows.
struct DraggingInfo {
  platform::PasteboardContents pasteboard;
  bool sourceAllowsCopy = true;
  platform::Point location;  // in the view's coordinates
};
enum class DragOperation { none, copy };

// The attributes of a text, one entry per run of UTF-16 units that share one set (null: none).
// Neighbouring runs never share a set, and no run is empty.
class AttributeRunList {
 public:
  using Shared = std::shared_ptr<const TextAttributes>;
  struct Run {
    std::size_t length = 0;
    Shared attributes;
  };

  std::size_t size() const { return size_; }
  const std::vector<Run>& runs() const { return runs_; }
  // `length` units without attributes.
  void reset(std::size_t length);
  // The set of the unit at `index`; null past the end.
  const Shared& at(std::size_t index) const;
  // Removes the units of `range` and puts `inserted` units of `attributes` in their place.
  void replace(TextRange range, std::size_t inserted, const Shared& attributes);
  // The runs of `range` (clamped), for putting back with `restore`.
  std::vector<Run> slice(TextRange range) const;
  // Sets the units from `location` on to `runs`, as far as the text reaches.
  void restore(std::size_t location, const std::vector<Run>& runs);
  // Gives each run of `range` the set `change` makes of its own (null: none).
  void change(TextRange range, const std::function<Shared(const Shared&)>& change);

 private:
  // The index of the run that starts at `offset` (the run count at the end), splitting one.
  std::size_t split(std::size_t offset);
  // Joins neighbours that share a set and drops empty runs.
  void normalize();

  std::vector<Run> runs_;
  std::size_t size_ = 0;
};

class TextView : public PlatformView {
 public:
  TextView();
  ~TextView() override = default;

  const std::string& string() const;
  void setString(const std::string& text);
  std::size_t length() const { return model_.length(); }
  // The text's UTF-16 units, without a copy.
  const std::u16string& units() const { return model_.units(); }
  // The UTF-8 text of a range (clamped).
  std::string substring(TextRange range) const;

  TextRange selectedRange() const { return model_.selectedRange(); }
  void setSelectedRange(TextRange range);
  std::size_t insertionPoint() const { return model_.selectedRange().location; }

  // Replaces the marked text, else `replacement`, else the selection; the caret follows the text.
  virtual void insertText(const std::string& text,
                          std::optional<TextRange> replacement = std::nullopt);
  virtual void setMarkedText(const std::string& text, TextRange selectedWithinMarked,
                             std::optional<TextRange> replacement = std::nullopt);
  virtual void unmarkText();
  bool hasMarkedText() const override { return model_.markedRange().has_value(); }
  std::optional<TextRange> markedRange() const { return model_.markedRange(); }
  virtual void deleteBackward();
  virtual void deleteForward();
  // Inserts the general pasteboard's plain text at the selection.
  virtual void paste();
  // Replaces a range as an edit of the user (undoable), the caret after the new text; no callbacks.
  void replaceCharacters(TextRange range, const std::string& text);
  // Reports a change made through `replaceCharacters` to `textDidChange`.
  void didChangeText() {
    if (textDidChange) textDidChange();
  }

  // Drags: plain text is taken as a copy when the source allows it.
  virtual DragOperation draggingEntered(const DraggingInfo& info);
  virtual DragOperation draggingUpdated(const DraggingInfo& info) { return draggingEntered(info); }
  virtual bool performDragOperation(const DraggingInfo& info);

  // Display-only styling.
  void addTemporaryAttribute(const std::string& name, const std::string& value, TextRange range);
  void removeTemporaryAttribute(const std::string& name, TextRange range);
  TextAttributes temporaryAttributesAt(std::size_t index) const;
  std::vector<AttributeRun> temporaryAttributeRuns() const;
  // Asks for a redraw; the count lets tests see that one was asked for.
  void setNeedsDisplay() { ++displayRequests_; }
  std::size_t displayRequests() const { return displayRequests_; }

  void addAttribute(const std::string& name, const std::string& value, TextRange range);
  void removeAttribute(const std::string& name, TextRange range);
  TextAttributes attributesAt(std::size_t index) const;
  std::vector<AttributeRun> attributeRuns() const;

  std::string placeholder;
  bool isShowingPlaceholder() const { return model_.length() == 0 && !model_.markedRange(); }
  bool isEditable = true;

  // Links, tooltips and attachments.
  std::optional<std::string> linkAt(std::size_t index) const;
  void addToolTip(TextRange range, const std::string& text) {
    addAttribute("toolTip", text, range);
  }
  std::optional<std::string> toolTipAt(std::size_t index) const;
  const std::optional<std::string>& displayedToolTip() const { return displayedToolTip_; }
  // Inserts the attachment character at `index` (clamped); returns its index.
  std::size_t insertAttachment(TextAttachment attachment, std::size_t index);
  std::optional<TextAttachment> attachmentAt(std::size_t index) const;
  // Called with the URL and the character index when a link is clicked; true takes the click.
  std::function<bool(const std::string& url, std::size_t index)> onClickedLink;

  // Layout.
  Font font = Font::body();
  std::optional<double> fixedLineHeight;
  bool wordWraps = true;
  platform::EdgeInsets textContainerInset;
  double lineFragmentPadding = 0;
  // The rectangle the laid-out lines take at `width` (origin at the inset).
  platform::Rect usedRect(double width) const;
  // The rows of the layout at `width` that meet the heights [top, bottom): the units from the
  // start of the first such row to the start of the first row below them, and how far below the
  // first row that first row lies (above the text: the first row; below it: the last). The walk
  // stops at `bottom`, so a screenful of a text of megabytes is found without a rectangle a unit.
  struct RowSlice {
    TextRange range;
    double offset = 0;
  };
  RowSlice rowsBetween(double top, double bottom, double width) const;
  // The character at a point of the view laid out at its frame's width (nullopt: no character).
  std::optional<std::size_t> characterIndexAt(platform::Point local) const;
  // Where a press at a point puts the caret: the nearest character boundary of the line there
  // (before the first line: the start; below the last: the end).
  std::size_t caretIndexAt(platform::Point local) const;
  // The rectangle of a character laid out at `width`.
  platform::Rect rectForCharacter(std::size_t index, double width) const;
  // Where the caret stands before `index` (at the end: after the last character, on the next
  // line after a line break), laid out at `width`; one point wide.
  platform::Rect insertionRect(std::size_t index, double width) const;
  // Inside a `PlatformScrollView`: scrolls the least distance that shows the range's start.
  void scrollRangeToVisible(TextRange range);
  double documentHeight(double width) const override;
  // Tells the hosting view that the size the view wants has changed.
  void invalidateIntrinsicContentSize();
  std::size_t intrinsicSizeInvalidations() const { return invalidations_; }

  platform::UndoManager& undoManager() { return model_.undoManager(); }
  TextEditingModel& editingModel() { return model_; }

  // Hooks.
  std::function<bool(const platform::Event&)> onKeyDown;
  std::function<bool(const std::string& selector)> onCommand;
  std::function<bool(TextRange, const std::string&)> shouldChangeText;
  std::function<void()> textDidChange;
  std::function<void()> selectionDidChange;

  bool acceptsFirstResponder() const override { return true; }
  bool isTextInputClient() const override { return true; }
  bool keyDown(const platform::Event& event) override;
  bool performEditingCommand(const std::string& selector) override {
    return performCommand(selector);
  }
  bool canPerformEditingCommand(const std::string& selector) const override;
  bool insertTypedText(const std::string& text) override {
    if (!isEditable) return false;
    insertText(text);
    return true;
  }
  // Runs an editing command unless `onCommand` takes it.
  void doCommand(const std::string& selector);
  // The same; false when neither `onCommand` nor the model could perform it.
  bool performCommand(const std::string& selector);

  void mouseDown(const platform::Event& event, platform::Point local) override;
  void mouseDragged(const platform::Event& event, platform::Point local) override;
  void mouseMoved(const platform::Event& event, platform::Point local) override;
  void mouseExited(const platform::Event& event, platform::Point local) override;

 private:
  // The rows laid out at `width`, brought up to date with the text and the layout's settings.
  internal::TextRows& rowsAt(double width) const;
  TextRange clamp(TextRange range) const { return model_.clamp(range); }
  // Runs `change` and tells `selectionDidChange` when the selection moved.
  void reportSelection(TextRange before);

  TextEditingModel model_;
  // The units of a run share one immutable set, and null is the empty set, so a long text styled
  // in a few runs costs a few runs, not a pointer (or a map) a unit.
  AttributeRunList attributes_;
  AttributeRunList temporary_;
  std::size_t displayRequests_ = 0;
  std::optional<std::string> displayedToolTip_;
  std::map<std::string, TextAttachment> attachments_;
  std::size_t nextAttachment_ = 0;
  std::size_t invalidations_ = 0;
  // Whether the press that the pointer drags began on the text (not on a link).
  bool pressSelects_ = false;
  // Where the laid-out lines start, kept across uses: a use lays out again only what an edit
  // touched (and everything when the width or the metrics change).
  mutable internal::TextRows rows_;
};

}  // namespace ondrel::ui
