// The Accessibility tree Notes publishes: the main window with its folder list (while it shows),
// note list, search field,
// banner and editor (text, selection, ranges and attributed runs), the menu bar built from the
// Notes menus, and the application's focus and windows.
#include "platform/desktop/notes/SimulatedNotes.h"

#include <algorithm>

#include "platform/Utf8.h"
#include "platform/desktop/Accessibility.h"
#include "platform/desktop/notes/internal/SimulatedNotesInternal.h"

namespace ondrel::platform::notes {
namespace {

// Builds the accessibility nodes once and has them answer queries from the application's current
// state. `buildTree` creates the nodes through a `TreeBuilder`, which installs getters and setters
// on them, then has `buildMenus` add the menu nodes and stores the finished nodes in the
// application's fields. Application state is guarded by `mutex_` and the stored nodes by
// `treeMutex_`. Setters and menu presses change state under `mutex_`, release it, and then call
// `flush()`. The rows of both outlines are not made here; `buildTree` marks them as pending. Text
// ranges cross the boundary as signed 64-bit pairs, converted by the two helpers below.
AXObject rangeObject(TextRange range) {
  return AXObject::value(AXValue::range(
      {static_cast<std::int64_t>(range.location), static_cast<std::int64_t>(range.length)}));
}

// Turns a caller's value into an editor range, or nothing when it is not a range at all. Negative
// parts are refused before the cast, because -1 cast to `std::size_t` would become a huge offset.
// The end is not checked against any text here; `parameter()` does that for the range queries.
std::optional<TextRange> textRange(const AXObject& object) {
  const auto* value = object.asValue();
  const auto range = value ? value->rangeValue() : std::nullopt;
  if (!range || range->location < 0 || range->length < 0) return std::nullopt;
  return TextRange{static_cast<std::size_t>(range->location),
                   static_cast<std::size_t>(range->length)};
}

// Removes the breaks without putting a space in their place, so "one\ntwo" becomes "onetwo".
std::u16string withoutLineBreaks(std::u16string text) {
  std::erase_if(text, [](char16_t c) { return isLineBreak(c); });
  return text;
}

// Joins the runs into one string and gives each run a range within that string. `base` is the
// document offset where the requested range starts: with a base of 10, a run at 12 of length 3 is
// reported as {2, 3}. No run may start before `base`, since the subtraction is unsigned, and the
// runs must follow each other without gaps for the ranges to match the joined text.
AXAttributedString attributedString(const std::vector<EditorTextRun>& runs, std::size_t base) {
  AXAttributedString result;
  for (const auto& run : runs) {
    result.string += run.text;
    AXAttributedString::Run r;
    r.range = {static_cast<std::int64_t>(run.range.location - base),
               static_cast<std::int64_t>(run.range.length)};
    // The style is matched by prefix, so any style name that begins with "Title" gets the 24 point
    // size and the others get 13.
    const bool title = run.styleName.starts_with("Title");
    // The leading space lets the face be appended directly to the family for the visible name; it
    // is stripped again for the font name.
    const std::string face = run.bold && run.italic ? " Bold Italic"
                             : run.bold             ? " Bold"
                             : run.italic           ? " Italic"
                                                    : "";
    // A run is set in Menlo either because its whole style is fixed or because the run itself is
    // monospaced.
    const std::string family =
        run.styleName.starts_with("Fixed") || run.monospaced ? "Menlo" : "Helvetica Neue";
    // The font name is the family without spaces, then a hyphen and the face without spaces. A
    // bold italic run gives "HelveticaNeue-BoldItalic" here and "Helvetica Neue Bold Italic" as
    // the visible name; a plain one gives "HelveticaNeue" with no hyphen.
    std::string name = family;
    std::erase(name, ' ');
    if (!face.empty()) {
      std::string suffix = face;
      std::erase(suffix, ' ');
      name += "-" + suffix;
    }
    r.attributes.emplace_back("AXStyleName", AXObject::string(run.styleName));
    r.attributes.emplace_back(
        "AXFont", AXObject::dictionary({{"AXFontName", AXObject::string(name)},
                                        {"AXFontFamily", AXObject::string(family)},
                                        {"AXVisibleName", AXObject::string(family + face)},
                                        {"AXFontSize", AXObject::number(title ? 24 : 13)}}));
    // From here on an attribute is added only when the run has the trait, so a client sees a
    // missing key and not a false or zero value.
    if (run.underline) r.attributes.emplace_back("AXUnderline", AXObject::boolean(true));
    if (run.strikethrough) r.attributes.emplace_back("AXStrikethrough", AXObject::boolean(true));
    if (run.link) r.attributes.emplace_back("AXLink", AXObject::string(*run.link));
    // The prefix is an attributed string of its own: one run without attributes that covers all of
    // it. Its length is taken in UTF-16 units because that is how these ranges count, not in UTF-8
    // bytes.
    if (run.listPrefix) {
      r.attributes.emplace_back(
          "AXListItemPrefix",
          AXObject::attributedString({*run.listPrefix, {{{0, utf16Length(*run.listPrefix)}, {}}}}));
    }
    if (run.attachment) r.attributes.emplace_back("AXAttachment", AXObject::string("attachment"));
    if (run.blockQuoteLevel > 0) {
      r.attributes.emplace_back("AXBlockQuoteLevel", AXObject::number(run.blockQuoteLevel));
    }
    result.runs.push_back(std::move(r));
  }
  return result;
}

}  // namespace

// Call with `mutex_` held. The option alters only the text that is returned, not the selection:
// with "a\nb" selected it gives "ab", while the selected range still has a length of 3.
std::u16string SimulatedNotes::selectedTextLocked() const {
  auto text = editor_.selectedText();
  return options_.selectedTextDropsLineBreaks ? withoutLineBreaks(std::move(text)) : text;
}

// The steps of `buildTree`, in the order they run. A member of the application, so the getters
// and setters it installs reach its state; they hold the application weakly, and its elements
// answer "invalid" once Notes is gone.
class SimulatedNotes::TreeBuilder {
 public:
  // The application must already be owned by a `shared_ptr` when a builder is made, otherwise
  // `shared_from_this()` throws. The cast is needed because the pointer it returns is not typed as
  // `SimulatedNotes`.
  TreeBuilder(SimulatedNotes& notes, int pid)
      : pid_(pid), weakSelf_(std::static_pointer_cast<SimulatedNotes>(notes.shared_from_this())) {}

  // The main window: titled after the shown folder, at the frame it was last moved to.
  std::shared_ptr<AXNode> window() const;
  // The note list's scroll area and its outline; the rows come with a flush.
  std::pair<std::shared_ptr<AXNode>, std::shared_ptr<AXNode>> noteList() const;
  // The folder list's scroll area and its outline, with its selected row (the shown folder's);
  // the rows come with a flush, and the window holds it only while it shows.
  std::pair<std::shared_ptr<AXNode>, std::shared_ptr<AXNode>> folderList() const;
  // The search field at the top right of `frame`, and the banner with the window's status.
  std::shared_ptr<AXNode> searchField(const Rect& frame) const;
  std::shared_ptr<AXNode> banner() const;
  // The editor's scroll area and its text area, with its frame, window and enabled state.
  std::pair<std::shared_ptr<AXNode>, std::shared_ptr<AXNode>> editor() const;
  // The editor's text, selection, length and focus, readable and (but the length) settable.
  void publishEditorText(const std::shared_ptr<AXNode>& editor) const;
  // The editor's parameterized attributes: bounds, attributed string and string for a range.
  void publishEditorRanges(const std::shared_ptr<AXNode>& editor) const;
  // The outline's selected rows: the row of the selected note.
  void publishSelectedRows(const std::shared_ptr<AXNode>& outline) const;
  // The application's focused element: the editor or the note list, settable.
  void publishFocus(const std::shared_ptr<AXNode>& app) const;
  // The application's windows (the auxiliary one too while it is open) and menu bar.
  void publishWindows(const std::shared_ptr<AXNode>& app, const std::shared_ptr<AXNode>& window,
                      const std::shared_ptr<AXNode>& menuBar) const;

 private:
  // Wraps a getter of the application's state: the element answers invalid once Notes is gone.
  template <typename Read>
  auto get(Read read) const {
    // The lambda copies the weak pointer and the reader and does not capture `this`, because the
    // builder is a local of `buildTree` and is gone by the time a client asks. The reader runs
    // with `mutex_` held, which is what the `...Locked` helpers it calls rely on.
    return [weakSelf = weakSelf_, read]() -> std::expected<AXObject, AXError> {
      auto self = weakSelf.lock();
      if (!self) return std::unexpected(AXError::invalidUIElement);
      std::lock_guard lock(self->mutex_);
      return read(*self);
    };
  }
  // Wraps a setter: it writes under the lock, then the application posts what changed.
  template <typename Write>
  auto setter(Write write) const {
    // `write` returns the error for the client and marks what changed in `pending_`. It must not
    // flush by itself, since it runs under the lock.
    return [weakSelf = weakSelf_, write](const AXObject& value) -> AXError {
      auto self = weakSelf.lock();
      if (!self) return AXError::invalidUIElement;
      AXError result;
      {
        // The inner block ends the lock before `flush()` is called. Moving the flush inside would
        // run it with `mutex_` still held.
        std::lock_guard lock(self->mutex_);
        result = write(*self, value);
      }
      // This runs after a refused write too; the setters below return their error before they
      // touch `pending_`.
      self->flush();
      return result;
    };
  }
  // Wraps a getter of a text range's attribute: the range is clamped to the text the editor
  // shows (none while the note is locked); a range starting past its end is refused.
  template <typename Read>
  auto parameter(Read read) const {
    // With a text of 10 units, {8, 5} becomes {8, 2}, {10, 3} becomes the empty range {10, 0}, and
    // {11, 0} is refused. When the note is not editable the length counts as 0, so only ranges
    // starting at 0 are accepted and they shrink to {0, 0}. Readers can therefore index the text
    // without checks of their own.
    return [weakSelf = weakSelf_,
            read](const AXObject& parameter) -> std::expected<AXObject, AXError> {
      auto self = weakSelf.lock();
      if (!self) return std::unexpected(AXError::invalidUIElement);
      const auto range = textRange(parameter);
      if (!range) return std::unexpected(AXError::illegalArgument);
      std::lock_guard lock(self->mutex_);
      const std::size_t length = self->isEditableLocked() ? self->editor_.document().length() : 0;
      // This test has to come before the subtraction below: `length - clamped.location` is
      // unsigned and would wrap around for a start past the end.
      if (range->location > length) return std::unexpected(AXError::illegalArgument);
      TextRange clamped = *range;
      clamped.length = std::min(clamped.length, length - clamped.location);
      return read(*self, clamped);
    };
  }

  const int pid_;
  // Weak because the application stores the nodes and the nodes own these closures; a strong
  // pointer would form a cycle that keeps both alive.
  const std::weak_ptr<SimulatedNotes> weakSelf_;
};

std::shared_ptr<AXNode> SimulatedNotes::TreeBuilder::window() const {
  auto window = AXNode::create(pid_, AXRole::kWindow);
  window->set(AXAttribute::kSubrole, AXObject::string(std::string(AXRole::kStandardWindow)));
  // The title is looked up on each read, so it follows a folder change or rename without the node
  // being touched. "Notes" remains when there is no library, no shown folder, or the library does
  // not find the folder.
  window->setDynamic(AXAttribute::kTitle,
                     get([](SimulatedNotes& self) -> std::expected<AXObject, AXError> {
                       std::string title = "Notes";
                       if (self.library_ && self.folder_) {
                         if (const auto* folder = self.library_->folder(*self.folder_))
                           title = folder->title;
                       }
                       return AXObject::string(title);
                     }));
  // Position and size come from `windowFrame_` at the time of the query, so moving the window
  // needs no update of this node.
  window->setDynamic(AXAttribute::kPosition,
                     get([](SimulatedNotes& self) -> std::expected<AXObject, AXError> {
                       return AXObject::value(AXValue::point(self.windowFrame_.origin));
                     }));
  window->setDynamic(AXAttribute::kSize,
                     get([](SimulatedNotes& self) -> std::expected<AXObject, AXError> {
                       return AXObject::value(AXValue::size(self.windowFrame_.size));
                     }));
  return window;
}

// Returns the scroll area first and the outline second; `buildTree` puts the area in the split
// group and keeps the outline for rows, selection and focus.
std::pair<std::shared_ptr<AXNode>, std::shared_ptr<AXNode>> SimulatedNotes::TreeBuilder::noteList()
    const {
  auto listArea = AXNode::create(pid_, AXRole::kScrollArea);
  auto outline = AXNode::create(pid_, AXRole::kOutline);
  outline->setDynamic(AXAttribute::kPosition,
                      get([](SimulatedNotes& self) -> std::expected<AXObject, AXError> {
                        return AXObject::value(AXValue::point(self.noteListFrameLocked().origin));
                      }));
  outline->setDynamic(AXAttribute::kSize,
                      get([](SimulatedNotes& self) -> std::expected<AXObject, AXError> {
                        return AXObject::value(AXValue::size(self.noteListFrameLocked().size));
                      }));
  listArea->setChildren({outline});
  return {listArea, outline};
}

// The outline installs its own selected rows getter here, unlike the note list, whose getter is
// added by `publishSelectedRows`.
std::pair<std::shared_ptr<AXNode>, std::shared_ptr<AXNode>>
SimulatedNotes::TreeBuilder::folderList() const {
  auto area = AXNode::create(pid_, AXRole::kScrollArea);
  auto outline = AXNode::create(pid_, AXRole::kOutline);
  outline->set("AXDescription", AXObject::string("Folders"));
  outline->setDynamic(AXAttribute::kPosition,
                      get([](SimulatedNotes& self) -> std::expected<AXObject, AXError> {
                        // There may be no frame for the folder list; a default `Rect` is used
                        // then, so the query still succeeds.
                        const auto frame = self.folderListFrameLocked().value_or(Rect());
                        return AXObject::value(AXValue::point(frame.origin));
                      }));
  outline->setDynamic(AXAttribute::kSize,
                      get([](SimulatedNotes& self) -> std::expected<AXObject, AXError> {
                        const auto frame = self.folderListFrameLocked().value_or(Rect());
                        return AXObject::value(AXValue::size(frame.size));
                      }));
  // The outline owns the getter below, so a strong pointer to itself in that getter would keep the
  // node alive for good.
  const std::weak_ptr<AXNode> weakOutline = outline;
  // Written out instead of using `get()`, because the lock should cover only the copying of
  // application state and not the calls on the nodes.
  outline->setDynamic(AXAttribute::kSelectedRows,
                      [weakSelf = weakSelf_, weakOutline]() -> std::expected<AXObject, AXError> {
                        auto self = weakSelf.lock();
                        auto outline = weakOutline.lock();
                        if (!self || !outline) return std::unexpected(AXError::invalidUIElement);
                        std::vector<SimulatedNotes::FolderListRow> rows;
                        std::optional<std::int64_t> shown;
                        {
                          // The rows and the shown folder are copied under one lock, so they
                          // belong to the same moment.
                          std::lock_guard lock(self->mutex_);
                          rows = self->folderRows_;
                          shown = self->folder_;
                        }
                        const auto nodes = outline->children();
                        std::vector<AXUIElement> selected;
                        // Child i of the outline stands for `folderRows_[i]`. The nodes are read
                        // after the lock is released, so the two lists can differ in length; with
                        // 3 nodes and 5 rows, only the first 3 are compared. With no folder shown
                        // the answer is an empty list, not an error.
                        for (std::size_t i = 0; i < nodes.size() && i < rows.size(); ++i) {
                          if (shown && rows[i].folder == shown)
                            selected.push_back(nodes[i]->element());
                        }
                        return AXObject::elements(selected);
                      });
  area->setChildren({outline});
  return {area, outline};
}

// The text, selection and focus are read live, while the position and size are computed once from
// `frame`. None of the attributes has a setter here.
std::shared_ptr<AXNode> SimulatedNotes::TreeBuilder::searchField(const Rect& frame) const {
  auto search = AXNode::create(pid_, AXRole::kTextField);
  search->set(AXAttribute::kSubrole, AXObject::string("AXSearchField"));
  search->setDynamic(AXAttribute::kValue,
                     get([](SimulatedNotes& self) -> std::expected<AXObject, AXError> {
                       // No search at all and a search for nothing both read as an empty string.
                       return AXObject::string(utf8FromUTF16(self.search_.value_or(u"")));
                     }));
  // The field's text is selected whole or not at all; unselected, the caret is at its end.
  search->setDynamic(
      AXAttribute::kSelectedTextRange,
      get([](SimulatedNotes& self) -> std::expected<AXObject, AXError> {
        // The length counts UTF-16 units, like the editor's ranges. For "abc" the range is {0, 3}
        // when selected and {3, 0} when not; without a search both forms are {0, 0}.
        const std::size_t length = self.search_ ? self.search_->size() : 0;
        return rangeObject(self.searchSelected_ ? TextRange{0, length} : TextRange{length, 0});
      }));
  search->setDynamic(AXAttribute::kFocused,
                     get([](SimulatedNotes& self) -> std::expected<AXObject, AXError> {
                       return AXObject::boolean(self.focus_ == Focus::search);
                     }));
  // The field is 200 wide and starts 220 left of the right edge, which leaves a margin of 20. For
  // a frame from x 0 to 1000 it spans 780 to 980, starting 12 below the top.
  search->set(AXAttribute::kPosition,
              AXObject::value(AXValue::point({frame.maxX() - 220, frame.minY() + 12})));
  search->set(AXAttribute::kSize, AXObject::value(AXValue::size({200, 28})));
  return search;
}

// The node stays in the tree even when there is no status to show; its text and its frame are what
// change.
std::shared_ptr<AXNode> SimulatedNotes::TreeBuilder::banner() const {
  auto banner = AXNode::create(pid_, AXRole::kStaticText);
  banner->setDynamic(AXAttribute::kValue,
                     get([](SimulatedNotes& self) -> std::expected<AXObject, AXError> {
                       return AXObject::string(self.windowStatusTextLocked());
                     }));
  // Nowhere while it says nothing.
  banner->setDynamic(AXAttribute::kPosition,
                     get([](SimulatedNotes& self) -> std::expected<AXObject, AXError> {
                       const auto frame = self.bannerFrameLocked();
                       return AXObject::value(AXValue::point(frame ? frame->origin : Point{}));
                     }));
  banner->setDynamic(AXAttribute::kSize,
                     get([](SimulatedNotes& self) -> std::expected<AXObject, AXError> {
                       const auto frame = self.bannerFrameLocked();
                       return AXObject::value(AXValue::size(frame ? frame->size : Size{}));
                     }));
  return banner;
}

// Returns the scroll area first and the text area second. The text itself is not set up here:
// `publishEditorText` and `publishEditorRanges` must be called on the second node.
std::pair<std::shared_ptr<AXNode>, std::shared_ptr<AXNode>> SimulatedNotes::TreeBuilder::editor()
    const {
  const auto weakSelf = weakSelf_;
  auto editorArea = AXNode::create(pid_, AXRole::kScrollArea);
  auto editor = AXNode::create(pid_, AXRole::kTextArea);
  editorArea->setChildren({editor});
  editor->setChildren({});
  editor->set(AXAttribute::kRoleDescription, AXObject::string("text entry area"));
  editor->setDynamic(AXAttribute::kPosition,
                     get([](SimulatedNotes& self) -> std::expected<AXObject, AXError> {
                       return AXObject::value(AXValue::point(self.editorFrameLocked().origin));
                     }));
  editor->setDynamic(AXAttribute::kSize,
                     get([](SimulatedNotes& self) -> std::expected<AXObject, AXError> {
                       return AXObject::value(AXValue::size(self.editorFrameLocked().size));
                     }));
  // Read through the application, so the editor holds no reference to its own window.
  editor->setDynamic(AXAttribute::kWindow, [weakSelf]() -> std::expected<AXObject, AXError> {
    auto self = weakSelf.lock();
    if (!self) return std::unexpected(AXError::invalidUIElement);
    const auto window = self->mainWindowNode();
    // A missing window is reported as "no value", which differs from the "invalid" answer given
    // once the application is gone.
    if (!window) return std::unexpected(AXError::noValue);
    return AXObject::element(window->element());
  });
  editor->set(AXAttribute::kEnabled, AXObject::boolean(true));
  return {editorArea, editor};
}

// The two text setters share one sequence: check the type, check that the note can change, call
// `replacementStepLocked()`, insert, remember the resulting selection, and hand `pending_` to
// `editedLocked()`. The `setter()` wrapper then flushes. While the note is not editable the
// getters succeed with empty values, so a client cannot tell it from an empty note by the text
// alone.
void SimulatedNotes::TreeBuilder::publishEditorText(const std::shared_ptr<AXNode>& editor) const {
  editor->setDynamic(AXAttribute::kValue,
                     get([](SimulatedNotes& self) -> std::expected<AXObject, AXError> {
                       if (!self.isEditableLocked()) return AXObject::string("");
                       return AXObject::string(self.editor_.document().utf8Text());
                     }),
                     setter([](SimulatedNotes& self, const AXObject& value) {
                       const auto* text = value.asString();
                       // The type is checked before the state, so a value that is not a string
                       // gives "illegal argument" even when the note cannot be changed.
                       if (text == nullptr) return AXError::illegalArgument;
                       if (!self.canChangeLocked()) return AXError::failure;
                       // Must stay ahead of the selection change and the insertion, so that it
                       // still sees the editor as it was before the replacement.
                       self.replacementStepLocked();
                       // Selecting the whole document first makes the insertion take the place of
                       // all the text. With 12 units of old text the selection is {0, 12}.
                       self.editor_.setSelection({0, self.editor_.document().length()});
                       self.editor_.insertText(utf16FromUTF8(*text));
                       // Taken after the insertion, so it holds where the selection ended up and
                       // not the range that was replaced.
                       self.replacedSelection_ = self.editor_.selection();
                       self.editedLocked(self.pending_);
                       return AXError::success;
                     }));
  editor->setDynamic(AXAttribute::kSelectedText,
                     get([](SimulatedNotes& self) -> std::expected<AXObject, AXError> {
                       if (!self.isEditableLocked()) return AXObject::string("");
                       return AXObject::string(utf8FromUTF16(self.selectedTextLocked()));
                     }),
                     setter([](SimulatedNotes& self, const AXObject& value) {
                       const auto* text = value.asString();
                       if (text == nullptr) return AXError::illegalArgument;
                       // Writing needs `canChangeLocked()`, while reading and selecting need only
                       // `isEditableLocked()`.
                       if (!self.canChangeLocked()) return AXError::failure;
                       self.replacementStepLocked();
                       // The insertion goes to the current selection, so a client sets
                       // `AXSelectedTextRange` first to choose what is replaced; the selection is
                       // not widened as it is for the whole value.
                       self.editor_.insertText(utf16FromUTF8(*text));
                       self.replacedSelection_ = self.editor_.selection();
                       self.editedLocked(self.pending_);
                       // Done last, after the edit has been recorded, so that the picker is
                       // updated from the new text. Setting the whole value does not do this.
                       self.updateNoteLinkPickerLocked();
                       return AXError::success;
                     }));
  // The setter passes the range to the editor as given, without the clamping that `parameter()`
  // applies. It marks the selection as pending even if the new range equals the old one.
  editor->setDynamic(
      AXAttribute::kSelectedTextRange,
      get([](SimulatedNotes& self) -> std::expected<AXObject, AXError> {
        return rangeObject(self.isEditableLocked() ? self.editor_.selection() : TextRange{});
      }),
      setter([](SimulatedNotes& self, const AXObject& value) {
        const auto range = textRange(value);
        if (!range) return AXError::illegalArgument;
        if (!self.isEditableLocked()) return AXError::failure;
        self.editor_.setSelection(*range);
        self.pending_.selection = true;
        return AXError::success;
      }));
  // Comes from the same `length()` that `parameter()` clamps against, so a client can use this
  // number as the upper bound for its range queries. It has no setter.
  editor->setDynamic(
      AXAttribute::kNumberOfCharacters,
      get([](SimulatedNotes& self) -> std::expected<AXObject, AXError> {
        return AXObject::number(
            self.isEditableLocked() ? static_cast<double>(self.editor_.document().length()) : 0);
      }));
  editor->setDynamic(AXAttribute::kFocused,
                     get([](SimulatedNotes& self) -> std::expected<AXObject, AXError> {
                       return AXObject::boolean(self.focus_ == Focus::editor);
                     }),
                     setter([](SimulatedNotes& self, const AXObject& value) {
                       const auto focused = value.asBoolean();
                       if (!focused) return AXError::illegalArgument;
                       // Taking the focus away has to put it somewhere, so false moves it to the
                       // note list, whichever element had it before.
                       const Focus wanted = *focused ? Focus::editor : Focus::noteList;
                       // Only a real change marks the focus as pending. Setting true while the
                       // editor already has the focus succeeds and leaves `pending_` alone.
                       if (self.focus_ != wanted) {
                         self.focus_ = wanted;
                         self.pending_.focus = true;
                       }
                       return AXError::success;
                     }));
}

// Each reader receives a range already clamped by `parameter()`, so none of them checks bounds or
// whether the note is editable.
void SimulatedNotes::TreeBuilder::publishEditorRanges(const std::shared_ptr<AXNode>& editor) const {
  editor->setParameterized(
      AXAttribute::kBoundsForRange,
      parameter([](SimulatedNotes& self, TextRange range) -> std::expected<AXObject, AXError> {
        // The editor's frame is fetched at the time of the query, so the bounds follow a moved
        // window.
        return AXObject::value(
            AXValue::rect(self.editor_.boundsForRange(range, self.editorFrameLocked())));
      }));
  editor->setParameterized(
      AXAttribute::kAttributedStringForRange,
      parameter([](SimulatedNotes& self, TextRange range) -> std::expected<AXObject, AXError> {
        // An empty range is answered without asking the editor for runs. Queries on a note that is
        // not editable end here as well, since their range was cut to {0, 0}.
        if (range.length == 0) return AXObject::attributedString({});
        return AXObject::attributedString(
            attributedString(self.editor_.runs(range), range.location));
      }));
  editor->setParameterized(
      AXAttribute::kStringForRange,
      parameter([](SimulatedNotes& self, TextRange range) -> std::expected<AXObject, AXError> {
        // The view avoids copying the whole note before the piece is cut out. `substr` throws for
        // a start past the end, which `parameter()` has already ruled out.
        return AXObject::string(utf8FromUTF16(std::u16string_view(self.editor_.document().text())
                                                  .substr(range.location, range.length)));
      }));
}

// The getter finds the outline through `outline_` and does not capture the argument, because a
// node holding a getter that holds the node would never be freed. Until `buildTree` has stored
// `outline_`, the answer is an empty list.
void SimulatedNotes::TreeBuilder::publishSelectedRows(
    const std::shared_ptr<AXNode>& outline) const {
  const auto weakSelf = weakSelf_;
  outline->setDynamic(AXAttribute::kSelectedRows, [weakSelf]() -> std::expected<AXObject, AXError> {
    auto self = weakSelf.lock();
    if (!self) return std::unexpected(AXError::invalidUIElement);
    std::shared_ptr<AXNode> outline;
    {
      // The pointer is copied out and the lock released at once, so `treeMutex_` is not held
      // during `selectedNoteKey()` or while `mutex_` is taken below.
      std::lock_guard lock(self->treeMutex_);
      outline = self->outline_;
    }
    std::vector<AXUIElement> selected;
    const auto key = self->selectedNoteKey();
    const auto rows = outline ? outline->children() : std::vector<std::shared_ptr<AXNode>>{};
    std::vector<std::int64_t> keys;
    {
      std::lock_guard lock(self->mutex_);
      keys = self->rowNotes_;
    }
    // `rowNotes_[i]` is the key of the note in row i. With keys 7, 9, 4 and 9 selected, the second
    // row is returned. The rows and the keys are read at separate moments, so the loop stops at
    // the shorter list.
    for (std::size_t i = 0; i < rows.size() && i < keys.size(); ++i) {
      if (key == keys[i]) selected.push_back(rows[i]->element());
    }
    return AXObject::elements(selected);
  });
}

// Both closures are written out instead of using `get()` and `setter()`, because they need the
// stored nodes under `treeMutex_` as well as the focus under `mutex_`.
void SimulatedNotes::TreeBuilder::publishFocus(const std::shared_ptr<AXNode>& app) const {
  const auto weakSelf = weakSelf_;
  app->setDynamic(
      AXAttribute::kFocusedUIElement,
      [weakSelf]() -> std::expected<AXObject, AXError> {
        auto self = weakSelf.lock();
        if (!self) return std::unexpected(AXError::invalidUIElement);
        std::shared_ptr<AXNode> focused;
        {
          // Both locks are held so that the focus and the node it maps to fit together. The order
          // is `mutex_` first, then `treeMutex_`; code that nests them the other way round could
          // deadlock with this getter.
          std::lock_guard lock(self->mutex_);
          std::lock_guard tree(self->treeMutex_);
          focused = self->focus_ == Focus::editor       ? self->editorNode_
                    : self->focus_ == Focus::search     ? self->searchField_
                    : self->focus_ == Focus::folderList ? self->folderOutline_
                                                        : self->outline_;
        }
        // Happens when a query arrives before `buildTree` has stored the nodes.
        if (!focused) return std::unexpected(AXError::noValue);
        return AXObject::element(focused->element());
      },
      [weakSelf](const AXObject& value) -> AXError {
        auto self = weakSelf.lock();
        if (!self) return AXError::invalidUIElement;
        const auto* element = value.asElement();
        if (element == nullptr) return AXError::illegalArgument;
        // The nodes to compare with are fetched before `mutex_` is taken, so this setter never
        // holds the two locks together.
        const auto editor = self->editorNode();
        std::shared_ptr<AXNode> folders;
        {
          std::lock_guard tree(self->treeMutex_);
          folders = self->folderOutline_;
        }
        {
          std::lock_guard lock(self->mutex_);
          // The folder outline node is kept while the list is hidden, so matching the element is
          // not enough; without the `foldersShown_` test the focus could land on a hidden list.
          const bool toFolders = folders && *element == folders->element() && self->foldersShown_;
          // An element that is neither the editor nor the visible folder list sends the focus to
          // the note list; it is not refused as an error.
          const Focus wanted = editor && *element == editor->element() ? Focus::editor
                               : toFolders                             ? Focus::folderList
                                                                       : Focus::noteList;
          if (self->focus_ != wanted) {
            self->focus_ = wanted;
            self->pending_.focus = true;
          }
        }
        self->flush();
        return AXError::success;
      });
}

// The focused window and the window list are looked up on each query because the auxiliary window
// comes and goes, while the main window and the menu bar are set once.
void SimulatedNotes::TreeBuilder::publishWindows(const std::shared_ptr<AXNode>& app,
                                                 const std::shared_ptr<AXNode>& window,
                                                 const std::shared_ptr<AXNode>& menuBar) const {
  const auto weakSelf = weakSelf_;
  app->setDynamic(AXAttribute::kFocusedWindow, [weakSelf]() -> std::expected<AXObject, AXError> {
    auto self = weakSelf.lock();
    if (!self) return std::unexpected(AXError::invalidUIElement);
    std::lock_guard lock(self->treeMutex_);
    // The auxiliary window counts as focused for as long as it exists. The reference points at the
    // stored field, so the lock must last until the element has been taken from it.
    const auto& window = self->auxiliary_ ? self->auxiliary_ : self->window_;
    if (!window) return std::unexpected(AXError::noValue);
    return AXObject::element(window->element());
  });
  app->set(AXAttribute::kMainWindow, AXObject::element(window->element()));
  app->set(AXAttribute::kMenuBar, AXObject::element(menuBar->element()));
  app->setDynamic(AXAttribute::kWindows, [weakSelf]() -> std::expected<AXObject, AXError> {
    auto self = weakSelf.lock();
    if (!self) return std::unexpected(AXError::invalidUIElement);
    std::lock_guard lock(self->treeMutex_);
    std::vector<AXUIElement> windows;
    // The main window comes first and the auxiliary one after it.
    if (self->window_) windows.push_back(self->window_->element());
    if (self->auxiliary_) windows.push_back(self->auxiliary_->element());
    return AXObject::elements(windows);
  });
  app->setChildren({window, menuBar});
}

// Creates the nodes, fills in their attributes, links them, and stores them last. Call it when the
// accessibility application exists and the process identifier is set; otherwise it returns with
// nothing built and the stored nodes unchanged.
void SimulatedNotes::buildTree() {
  const int pid = processIdentifier();
  auto app = accessibilityApplication();
  if (!app || pid == 0) return;
  const TreeBuilder tree(*this, pid);
  const Rect frame = options_.windowFrame;

  auto window = tree.window();
  auto split = AXNode::create(pid, AXRole::kSplitGroup);
  const auto [folderArea, folderOutline] = tree.folderList();
  const auto [listArea, outline] = tree.noteList();
  auto search = tree.searchField(frame);
  auto banner = tree.banner();

  const auto [editorArea, editor] = tree.editor();
  tree.publishEditorText(editor);
  tree.publishEditorRanges(editor);
  tree.publishSelectedRows(outline);

  // The folder list's area is left out on purpose: it belongs here only while it shows, and is
  // kept in `folderArea_` until then.
  split->setChildren({listArea, editorArea, search, banner});
  window->setChildren({split});

  auto menuBar = AXNode::create(pid, AXRole::kMenuBar);
  buildMenus(menuBar);

  tree.publishFocus(app);
  tree.publishWindows(app, window, menuBar);
  {
    // Stored together under one lock, so that another thread sees either none of the new nodes or
    // all of them. The getters installed above look their nodes up in these fields.
    std::lock_guard lock(treeMutex_);
    window_ = window;
    editorNode_ = editor;
    outline_ = outline;
    split_ = split;
    folderArea_ = folderArea;
    folderOutline_ = folderOutline;
    menuBarNode_ = menuBar;
    banner_ = banner;
    searchField_ = search;
  }
  {
    // Both outlines are still empty at this point. Marking them as pending leaves the filling to
    // the next flush, which this method does not call itself.
    std::lock_guard lock(mutex_);
    pending_.rows = pending_.folders = true;
  }
}

// Mirrors the menus as nodes: a bar item holds one menu node, which holds item nodes, which may
// hold a further menu. The nodes are made once, while titles, marks and enabled states are read
// from the items on demand.
void SimulatedNotes::buildMenus(const std::shared_ptr<AXNode>& bar) {
  const int pid = processIdentifier();
  auto weakSelf =
      std::weak_ptr<SimulatedNotes>(std::static_pointer_cast<SimulatedNotes>(shared_from_this()));
  // Reads an item's state with the marks brought up to date for the selection.
  auto itemGetter = [weakSelf](std::weak_ptr<MenuItem> weakItem, auto read) {
    return [weakSelf, weakItem, read]() -> std::expected<AXObject, AXError> {
      auto self = weakSelf.lock();
      auto item = weakItem.lock();
      if (!self || !item) return std::unexpected(AXError::invalidUIElement);
      std::lock_guard lock(self->mutex_);
      // Must come before the read, since marks and enabled states depend on the present selection
      // and could be stale otherwise.
      self->updateMenusLocked();
      return read(*item);
    };
  };
  // A `std::function` is used because the lambda calls itself for submenus. It captures locals by
  // reference, so it may be used only within this method; the closures it installs on the nodes
  // capture their weak pointers by value.
  std::function<std::shared_ptr<AXNode>(const std::shared_ptr<Menu>&)> menuNode =
      [&](const std::shared_ptr<Menu>& menu) {
        auto node = AXNode::create(pid, AXRole::kMenu);
        node->set(AXAttribute::kTitle, AXObject::string(menu->title));
        std::vector<std::shared_ptr<AXNode>> items;
        for (const auto& item : menu->items()) {
          auto itemNode = AXNode::create(pid, AXRole::kMenuItem);
          std::weak_ptr<MenuItem> weakItem = item;
          itemNode->setDynamic(AXAttribute::kTitle, itemGetter(weakItem, [](const MenuItem& i) {
                                 return AXObject::string(i.title);
                               }));
          itemNode->setDynamic(AXAttribute::kMenuItemMarkChar,
                               itemGetter(weakItem, [](const MenuItem& i) {
                                 return AXObject::string(NotesMenuBar::markCharacter(i));
                               }));
          itemNode->setDynamic(AXAttribute::kEnabled, itemGetter(weakItem, [](const MenuItem& i) {
                                 return AXObject::boolean(i.isEnabled);
                               }));
          // The shortcut is copied at build time, unlike the title and the mark. An item without
          // one gets neither attribute.
          if (!item->keyEquivalent.empty()) {
            itemNode->set(AXAttribute::kMenuItemCmdChar,
                          AXObject::string(NotesMenuBar::commandCharacter(*item)));
            itemNode->set(AXAttribute::kMenuItemCmdModifiers,
                          AXObject::number(NotesMenuBar::commandModifiers(*item)));
          }
          // Separators get no press action, though they still have a node, so the positions match
          // those in the menu.
          if (!item->isSeparatorItem()) {
            itemNode->setAction(AXAction::kPress, [weakSelf, weakItem]() -> AXError {
              auto self = weakSelf.lock();
              auto item = weakItem.lock();
              if (!self || !item) return AXError::invalidUIElement;
              {
                // The menus are updated first so that the action runs against an item in its
                // present state. The action runs under `mutex_`, and the flush waits until the
                // block has released it.
                std::lock_guard lock(self->mutex_);
                self->updateMenusLocked();
                item->performAction();
              }
              self->flush();
              // Means that the press was delivered; the result does not depend on what the action
              // did.
              return AXError::success;
            });
          }
          // The recursion goes as deep as the menus are nested, so a menu must not contain itself.
          if (item->submenu) itemNode->setChildren({menuNode(item->submenu)});
          items.push_back(itemNode);
        }
        node->setChildren(items);
        return node;
      };
  std::vector<std::shared_ptr<AXNode>> barItems;
  // The bar item and the menu node beneath it both carry the menu's title, since `menuNode` sets
  // it on the menu as well.
  for (const auto& menu : menuBar_->menus()) {
    auto barItem = AXNode::create(pid, AXRole::kMenuBarItem);
    barItem->set(AXAttribute::kTitle, AXObject::string(menu->title));
    barItem->setChildren({menuNode(menu)});
    barItems.push_back(barItem);
  }
  bar->setChildren(barItems);
}

}  // namespace ondrel::platform::notes
