// The application itself: its launch and end, the notifications posted after each change, the
// note and folder shown, the state read by tests and the screen, the menu items clicked with the
// mouse, and the windows (the main window's frame, the auxiliary window).
#include "platform/desktop/notes/SimulatedNotes.h"

#include <algorithm>
#include <cmath>

#include "platform/Files.h"
#include "platform/Logger.h"
#include "platform/Utf8.h"
#include "platform/async/Runtime.h"
#include "platform/desktop/Accessibility.h"
#include "platform/desktop/AppPasteboard.h"
#include "platform/desktop/TextMeasurer.h"
#include "platform/desktop/notes/internal/SimulatedNotesInternal.h"

namespace ondrel::platform::notes {

// The object has to be owned by a shared_ptr: flush() calls weak_from_this() for the list rows and
// shared_from_this() for a paste, and the latter throws std::bad_weak_ptr on an object without
// such an owner.
std::shared_ptr<SimulatedNotes> SimulatedNotes::create(Options options) {
  return std::make_shared<SimulatedNotes>(std::move(options));
}

std::filesystem::path SimulatedNotes::defaultStoreFile() {
  return Files::homeDirectory() / "Library/Group Containers/group.com.apple.notes/NoteStore.sqlite";
}

// The frame is read from options_, not from the parameter, which has been moved from by then. This
// relies on options_ being declared before windowFrame_, since members are initialized in
// declaration order.
SimulatedNotes::SimulatedNotes(Options options)
    : SimulatedApplication(std::string(kBundleIdentifier), "Notes"),
      options_(std::move(options)),
      windowFrame_(options_.windowFrame) {}

SimulatedNotes::~SimulatedNotes() = default;

// Opens the library and resets the view under mutex_, then builds the tree and flushes with the
// lock released. A library that fails to open does not stop the launch: the menus and the window
// are still made, and libraryError_ feeds the banner.
void SimulatedNotes::didLaunch() {
  {
    std::lock_guard lock(mutex_);
    auto opened = NotesLibrary::openOrCreate(options_.storeFile.value_or(defaultStoreFile()));
    if (opened) {
      library_ = std::move(*opened);
      libraryError_.reset();
    } else {
      library_.reset();
      libraryError_ = opened.error().message;
      // The window's banner says that the library could not be opened; the log keeps why.
      Logger("SimulatedNotes")
          .error("Notes could not open its library",
                 {Logger::pub(opened.error().message),
                  Logger::priv(options_.storeFile.value_or(defaultStoreFile()).string())});
    }
    // Both actions call *Locked functions, so a menu item may be performed only while mutex_ is
    // held, as clickMenuItem() does. Their changes collect in pending_ until the next flush().
    menuBar_ = std::make_unique<NotesMenuBar>(
        notesMenuLanguage(options_.language),
        NotesMenuBar::Actions{[this](FormatCommand command) { applyLocked(command, pending_); },
                              [this](EditAction action) { editActionLocked(action, pending_); }});
    folder_.reset();
    foldersShown_ = false;
    selectedNote_.reset();
    editor_ = NoteEditor();
    focus_ = Focus::editor;
    undo_.clear();
    redo_.clear();
    if (library_) {
      // The newest note of the first folder, as Notes reopens where it was.
      for (const auto& folder : library_->folders()) {
        // The loop ends at the first regular folder even if it is empty; that folder is then shown
        // with no note selected.
        if (folder.kind != FolderKind::regular) continue;
        folder_ = folder.key;
        const auto notes = library_->notesInFolder(folder.key);
        if (!notes.empty()) showNoteLocked(notes.front()->key, pending_);
        break;
      }
    }
  }
  buildTree();
  // Has to follow buildTree(): flush() takes the pending changes whether or not there are nodes to
  // post them on, so running it first would lose the first note's rows and notifications.
  flush();
}

void SimulatedNotes::willTerminate() {
  std::lock_guard lock(mutex_);
  // What was typed last is written before the library closes.
  saveTypingLocked(pending_);
  library_.reset();
  // Saving may have marked changes, and no flush follows here. Dropping them keeps a later launch
  // from announcing something that belonged to the closed library.
  pending_ = {};
}

// Works in two phases: everything needed is copied out under mutex_, then rows are published and
// notifications posted without it. Rows call back into note() and selectedNoteKey(), which take
// mutex_ themselves, so a reader that reacts at once on this thread would deadlock if the lock
// were still held.
void SimulatedNotes::flush() {
  Changes changes;
  std::vector<std::int64_t> rows;
  std::optional<std::vector<FolderListRow>> folderRows;
  bool paste = false, matchStyle = false, selectionMoved = false, foldersShown = false;
  std::vector<AppPasteboard::Representation> copy;
  {
    std::lock_guard lock(mutex_);
    // Taking and clearing in one step under the lock means two threads flushing together cannot
    // both announce the same change.
    changes = std::exchange(pending_, {});
    if (changes.rows && library_ && (folder_ || search_)) {
      rows = listedNotesLocked();
      rowNotes_ = rows;
    }
    if (changes.rows) {
      // As a list view does, the selection is announced only when it changed: a save that
      // rebuilds the list with the same note in the same row says nothing (readers take the
      // announcement for a possible change of note).
      SelectedRow selected{selectedNote_, std::nullopt};
      // With rows {7, 4, 9} and note 4 shown, this gives {4, 1}. A new note above it makes that
      // {4, 2}, which counts as a change although the note is the same. A shown note that is not
      // in the list, for example one a search leaves out, has no index.
      if (selectedNote_) {
        const auto at = std::ranges::find(rowNotes_, *selectedNote_);
        if (at != rowNotes_.end()) selected.index = at - rowNotes_.begin();
      }
      selectionMoved = selected != announcedSelection_;
      announcedSelection_ = selected;
    }
    // The folder list's rows are made again only when its folders changed (a script adds one).
    if (changes.folders || changes.rows || changes.layout) {
      auto shownRows = foldersShown_ ? folderListRowsLocked() : std::vector<FolderListRow>{};
      // A change of the folders publishes even when the rows are equal, because showing or hiding
      // the list also concerns the window. Otherwise folderRows stays empty and the outline is
      // left alone.
      if (changes.folders || shownRows != folderRows_) {
        folderRows = folderRows_ = shownRows;
        scrollFolderListLocked(folderScroll_);  // fewer rows may fill less
      }
    }
    foldersShown = foldersShown_;
    paste = std::exchange(pendingPaste_, false);
    matchStyle = std::exchange(pendingPasteMatchesStyle_, false);
    copy = std::exchange(pendingCopy_, {});
  }
  std::shared_ptr<AXNode> app = accessibilityApplication();
  std::shared_ptr<AXNode> editor, outline, window, search, folderOutline;
  {
    // The nodes are copied under treeMutex_ after mutex_ has been released, so the two locks are
    // not held together here. Before the tree is built the pointers are null, hence the checks
    // below.
    std::lock_guard lock(treeMutex_);
    editor = editorNode_;
    outline = outline_;
    folderOutline = folderOutline_;
    window = window_;
    search = searchField_;
  }
  if (folderRows) publishFolderList(*folderRows, foldersShown);
  // The new rows go in before kSelectedRowsChanged is posted, so a reader that answers the
  // notification finds the current list.
  if (changes.rows && outline) {
    std::vector<std::shared_ptr<AXNode>> children;
    const int pid = processIdentifier();
    for (std::size_t i = 0; i < rows.size(); ++i) {
      auto row = AXNode::create(pid, AXRole::kRow);
      const std::int64_t key = rows[i];
      auto weak = weak_from_this();
      // The row keeps only the note's key and looks the title up on each read, so typing shows
      // without rebuilding the row. The weak pointer lets a reader hold the row longer than the
      // application, which then gets invalidUIElement.
      row->setDynamic(AXAttribute::kTitle, [weak, key]() -> std::expected<AXObject, AXError> {
        auto self = std::static_pointer_cast<SimulatedNotes>(weak.lock());
        if (!self) return std::unexpected(AXError::invalidUIElement);
        const auto note = self->note(key);
        return AXObject::string(note ? note->title : "");
      });
      row->setDynamic("AXSelected", [weak, key]() -> std::expected<AXObject, AXError> {
        auto self = std::static_pointer_cast<SimulatedNotes>(weak.lock());
        if (!self) return std::unexpected(AXError::invalidUIElement);
        return AXObject::boolean(self->selectedNoteKey() == key);
      });
      children.push_back(row);
    }
    outline->setChildren(children);
  }
  // The pasteboard is the main executor's; menu presses may come from any thread.
  if (!copy.empty()) {
    postToMain([copy = std::move(copy), latency = options_.pasteboardWriteLatency] {
      AppPasteboard::write(copy, latency);
    });
  }
  if (editor && changes.value) editor->post(AXNotification::kValueChanged);
  if (search && changes.searchValue) search->post(AXNotification::kValueChanged);
  if (editor && changes.selection) editor->post(AXNotification::kSelectedTextChanged);
  if (outline && selectionMoved) outline->post(AXNotification::kSelectedRowsChanged);
  // Another folder shown (or the list shown): its row is the folder list's selection.
  if (folderOutline && foldersShown && changes.layout)
    folderOutline->post(AXNotification::kSelectedRowsChanged);
  if (app && changes.focus) app->post(AXNotification::kFocusedUIElementChanged);
  if (app && changes.window) app->post(AXNotification::kFocusedWindowChanged);
  if (window && changes.layout) window->post(AXNotification::kLayoutChanged);
  if (paste) {
    // Pasting is deferred to the main executor like the copy above. The weak pointer makes a paste
    // that outlives the application do nothing instead of keeping it alive.
    postToMain([weak = std::weak_ptr<SimulatedNotes>(
                    std::static_pointer_cast<SimulatedNotes>(shared_from_this())),
                matchStyle] {
      if (auto self = weak.lock()) self->paste(matchStyle);
    });
  }
}

// Returns false with nothing changed when there is no library or no such note. Showing the note
// already shown is not a no-op: it saves the typing, reloads the document, moves the caret to the
// end and drops the undo steps.
bool SimulatedNotes::showNoteLocked(std::int64_t key, Changes& changes) {
  if (!library_) return false;
  NotesNote* note = library_->note(key);
  if (note == nullptr) return false;
  // Leaving a note saves what was typed into it.
  saveTypingLocked(changes);
  if (folder_ != note->folder) {
    folder_ = note->folder;
    changes.layout = true;
  }
  selectedNote_ = key;
  notice_.reset();
  linkSheet_.reset();
  editor_.setDocument(note->document);
  editor_.setTables(note->tables, note->damagedTables);
  // An empty selection after the last character: a document of length 12 gives {12, 0}.
  editor_.setSelection({note->document.length(), 0});
  picker_.reset();
  // The steps hold states of the note being left; undoing into one of them would put that note's
  // text into this one.
  undo_.clear();
  redo_.clear();
  typing_ = false;
  changes.value = changes.selection = changes.rows = true;
  return true;
}

bool SimulatedNotes::isLibraryReadOnly() const {
  std::lock_guard lock(mutex_);
  return library_ && library_->isReadOnly();
}

std::optional<std::string> SimulatedNotes::libraryError() const {
  std::lock_guard lock(mutex_);
  return libraryError_;
}

std::vector<NotesNote> SimulatedNotes::notes() const {
  std::lock_guard lock(mutex_);
  // Typing stays in the editor until a reader needs it, so it is copied into the library entry
  // first; without this the returned note would lack the last keys.
  syncTypingLocked();
  return library_ ? library_->notes() : std::vector<NotesNote>{};
}

std::vector<std::int64_t> SimulatedNotes::noteListKeys() const {
  std::lock_guard lock(mutex_);
  return rowNotes_;
}

// Works from the rows of the last flush, so the order matches what the outline holds. A note that
// has since gone from the library keeps its row with an empty title.
std::vector<std::pair<std::int64_t, std::string>> SimulatedNotes::noteListRows() const {
  std::lock_guard lock(mutex_);
  std::vector<std::pair<std::int64_t, std::string>> rows;
  rows.reserve(rowNotes_.size());
  for (const auto key : rowNotes_) {
    // The shown note's typing reaches its library entry only when a reader needs the note whole;
    // its title is the editor's first line until then.
    if (editorAhead_ && key == selectedNote_) {
      rows.emplace_back(key, editor_.document().title());
    } else {
      const NotesNote* note = library_ ? library_->note(key) : nullptr;
      rows.emplace_back(key, note ? note->title : std::string());
    }
  }
  return rows;
}

std::optional<NotesNote> SimulatedNotes::note(std::int64_t key) const {
  std::lock_guard lock(mutex_);
  if (!library_) return std::nullopt;
  syncTypingLocked();
  for (const auto& note : library_->notes()) {
    if (note.key == key) return note;
  }
  return std::nullopt;
}

std::optional<std::int64_t> SimulatedNotes::selectedNoteKey() const {
  std::lock_guard lock(mutex_);
  return selectedNote_;
}

std::optional<std::string> SimulatedNotes::selectedNoteID() const {
  std::lock_guard lock(mutex_);
  const NotesNote* note = library_ && selectedNote_ ? library_->note(*selectedNote_) : nullptr;
  if (note == nullptr) return std::nullopt;
  return library_->noteID(*note);
}

std::u16string SimulatedNotes::editorText() const {
  std::lock_guard lock(mutex_);
  return editor_.document().text();
}

void SimulatedNotes::readEditor(const std::function<void(const NoteEditor&)>& read) const {
  std::lock_guard lock(mutex_);
  read(editor_);
}

TextRange SimulatedNotes::editorSelection() const {
  std::lock_guard lock(mutex_);
  return editor_.selection();
}

double SimulatedNotes::editorScrollOffset() const {
  std::lock_guard lock(mutex_);
  return editor_.scrollOffset(editorFrameLocked());
}

// The order of the tests is the priority of the messages: a library that did not open, a failed
// save, a refused request, a library that cannot be written, then a locked note. An empty result
// means no banner, and bannerFrameLocked() and so the editor's frame depend on that.
std::string SimulatedNotes::windowStatusTextLocked() const {
  if (!library_ && libraryError_ == NotesLibraryError::kUnsupportedVersion) return *libraryError_;
  // What SQLite said goes to the log; the window says it in one sentence of its own.
  if (!library_) return std::string(kUnreadableLibrary);
  // Reached only with an open library, where libraryError_ is taken as a failed save: "disk full"
  // shows as "Notes could not save: disk full".
  if (libraryError_) return "Notes could not save: " + *libraryError_;
  if (notice_) return *notice_;
  // Its notes are shown as far as they could be read, and never saved.
  if (library_->isOtherVersion()) return std::string(NotesLibraryError::kUnsupportedVersion);
  if (library_->isReadOnly()) return std::string(kReadOnlyMessage);
  if (selectedNote_) {
    for (const auto& note : library_->notes()) {
      if (note.key == *selectedNote_ && note.passwordProtected && !unlocked_.contains(note.key))
        return "This note is locked.";
    }
  }
  return {};
}

std::optional<Rect> SimulatedNotes::bannerFrameLocked() const {
  const std::string banner = windowStatusTextLocked();
  if (banner.empty()) return std::nullopt;
  // At the top of the note, under the toolbar, as Notes shows such a message, on as many lines as
  // it needs (an error from the store can be long).
  constexpr double kLine = 16, kPadding = 8, kMargin = 12;
  const Rect& frame = windowFrame_;
  const double left = noteListFrameLocked().maxX() + kMargin;
  const double width = std::max(0.0, frame.maxX() - kMargin - left);
  const double text =
      textMeasurer()->caretPositions(utf16FromUTF8(banner), TextFont{.size = 11}).back();
  // The last caret position is the width of the text on one line. A text 500 wide in a banner 300
  // wide has 300 - 16 - 4 = 280 to use, so it needs 2 lines and the banner is 2 * 16 + 6 = 38
  // high. The inner max avoids dividing by zero or less in a very narrow window.
  const double lines = std::max(1.0, std::ceil(text / std::max(1.0, width - 2 * kPadding - 4)));
  return Rect(left, frame.minY() + kToolbarHeight + kBannerGap, width, lines * kLine + 2 * 3);
}

std::optional<Rect> SimulatedNotes::bannerFrame() const {
  std::lock_guard lock(mutex_);
  return bannerFrameLocked();
}

Rect SimulatedNotes::editorFrameLocked() const {
  const Rect& frame = windowFrame_;
  // The text starts below the banner while there is one, so nothing placed from the editor's
  // frame covers the message.
  double top = frame.minY() + kToolbarHeight;
  if (const auto banner = bannerFrameLocked()) top = banner->maxY() + kBannerGap;
  const double left = noteListFrameLocked().maxX();
  // Clamped at zero, so a window smaller than its toolbar, banner and lists gives an empty frame
  // and not a negative size.
  return Rect(left, top, std::max(0.0, frame.maxX() - left), std::max(0.0, frame.maxY() - top));
}

SimulatedNotes::Focus SimulatedNotes::keyFocus() const {
  std::lock_guard lock(mutex_);
  return focus_;
}

std::string SimulatedNotes::windowStatusText() const {
  std::lock_guard lock(mutex_);
  return windowStatusTextLocked();
}

std::shared_ptr<AXNode> SimulatedNotes::editorNode() const {
  std::lock_guard lock(treeMutex_);
  return editorNode_;
}

std::shared_ptr<AXNode> SimulatedNotes::mainWindowNode() const {
  std::lock_guard lock(treeMutex_);
  return window_;
}

std::shared_ptr<AXNode> SimulatedNotes::menuBarNode() const {
  std::lock_guard lock(treeMutex_);
  return menuBarNode_;
}

// The inner scope releases mutex_ before flush(), which locks it again; std::mutex is not
// recursive. The other public actions follow the same pattern.
bool SimulatedNotes::showNote(std::int64_t key) {
  bool shown;
  {
    std::lock_guard lock(mutex_);
    shown = showNoteLocked(key, pending_);
  }
  flush();
  return shown;
}

bool SimulatedNotes::showFolderLocked(std::int64_t folderKey, Changes& changes) {
  if (!library_ || library_->folder(folderKey) == nullptr) return false;
  // Another folder ends the search, so that the list shows the folder's notes.
  if (search_) editSearchLocked({});
  // Set before the note is shown, so showNoteLocked() sees no change of folder for a note of this
  // folder and leaves layout unset; it is set below for both branches.
  folder_ = folderKey;
  const auto notes = library_->notesInFolder(folderKey);
  if (!notes.empty()) {
    showNoteLocked(notes.front()->key, changes);
  } else {
    // Leaving a note saves what was typed into it.
    saveTypingLocked(changes);
    selectedNote_.reset();
    // The save above has to come first, because typing that has not been synced exists only in
    // this editor.
    editor_ = NoteEditor();
    changes.value = changes.selection = changes.rows = true;
  }
  changes.layout = true;
  revealShownFolderLocked();
  return true;
}

bool SimulatedNotes::showFolder(std::int64_t folderKey) {
  bool shown;
  {
    std::lock_guard lock(mutex_);
    shown = showFolderLocked(folderKey, pending_);
  }
  flush();
  return shown;
}

void SimulatedNotes::focusEditor() {
  {
    std::lock_guard lock(mutex_);
    // Compared before focus_ is overwritten, so a click in the view that already has the keys
    // posts no notification.
    if (focus_ != Focus::editor) pending_.focus = true;
    focus_ = Focus::editor;
  }
  flush();
}

void SimulatedNotes::focusNoteList() {
  {
    std::lock_guard lock(mutex_);
    if (focus_ != Focus::noteList) pending_.focus = true;
    focus_ = Focus::noteList;
  }
  flush();
}

void SimulatedNotes::setNotePassword(std::int64_t key, std::string password) {
  std::lock_guard lock(mutex_);
  passwords_[key] = std::move(password);
}

bool SimulatedNotes::unlockNote(std::int64_t key, const std::string& password) {
  {
    std::lock_guard lock(mutex_);
    const auto found = passwords_.find(key);
    // A note without a password set through setNotePassword() refuses every password, the empty
    // one included.
    if (found == passwords_.end() || found->second != password) return false;
    unlocked_.insert(key);
    // Only the shown note has anything on screen to announce; another note is just remembered as
    // unlocked.
    if (selectedNote_ == key) pending_.value = pending_.selection = true;
  }
  flush();
  return true;
}

bool SimulatedNotes::clickMenuItem(const std::string& menuTitle, const std::string& itemTitle,
                                   const std::string& submenuItem) {
  bool clicked = false;
  {
    std::lock_guard lock(mutex_);
    if (!menuBar_) return false;
    // Brings marks and the state of Undo and Redo up to date first, so the click acts on the menus
    // as they would look if opened now.
    updateMenusLocked();
    for (const auto& menu : menuBar_->menus()) {
      if (menu->title != menuTitle) continue;
      auto item = menu->itemWithTitle(itemTitle);
      // When a submenu item is asked for, an item without a submenu counts as not found; the
      // parent's own action is not run in its place.
      if (item && !submenuItem.empty())
        item = item->submenu ? item->submenu->itemWithTitle(submenuItem) : nullptr;
      if (item) clicked = item->performAction();
    }
  }
  flush();
  return clicked;
}

// Stores the frame and posts only what differs: a pure move sends kMoved, a pure resize kResized,
// the same frame nothing. Before launch there is no window node, so the frame is kept without a
// notification.
void SimulatedNotes::setWindowFrame(const Rect& frame) {
  bool moved, resized;
  {
    std::lock_guard lock(mutex_);
    moved = frame.origin != windowFrame_.origin;
    resized = frame.size != windowFrame_.size;
    windowFrame_ = frame;
    if (resized) {
      editor_.clampScroll();
      // Sets the same offset again so that it is limited to the new height; a taller list may no
      // longer need to be scrolled that far.
      scrollFolderListLocked(folderScroll_);
    }
  }
  const auto window = mainWindowNode();
  if (!window) return;
  if (moved) window->post(AXNotification::kMoved);
  if (resized) window->post(AXNotification::kResized);
}

void SimulatedNotes::showAuxiliaryWindow() {
  auto app = accessibilityApplication();
  if (!app) return;
  auto window = AXNode::create(processIdentifier(), AXRole::kWindow);
  window->set(AXAttribute::kSubrole, AXObject::string(std::string(AXRole::kStandardWindow)));
  window->set(AXAttribute::kTitle, AXObject::string("Attachments"));
  // Twenty points to the right of the main window's initial frame: the default {200, 120, 900,
  // 600} puts it at x = 1120, y = 120.
  const Rect frame(options_.windowFrame.maxX() + 20, options_.windowFrame.minY(), 320, 400);
  window->set(AXAttribute::kPosition, AXObject::value(AXValue::point(frame.origin)));
  window->set(AXAttribute::kSize, AXObject::value(AXValue::size(frame.size)));
  auto list = AXNode::create(processIdentifier(), AXRole::kGroup);
  window->setChildren({list});
  std::shared_ptr<AXNode> main;
  {
    std::lock_guard lock(treeMutex_);
    // Only one auxiliary window exists at a time; on a second call the node made above was never
    // attached and is simply dropped.
    if (auxiliary_) return;
    auxiliary_ = window;
    main = window_;
  }
  // menuBarNode() locks treeMutex_ itself, so this has to stay outside the scope above. The list
  // replaces all the children, so the main window and menu bar are named again.
  app->setChildren({main, window, menuBarNode()});
  app->post(AXNotification::kWindowCreated);
  app->post(AXNotification::kFocusedWindowChanged);
}

void SimulatedNotes::closeAuxiliaryWindow() {
  auto app = accessibilityApplication();
  std::shared_ptr<AXNode> window, main;
  {
    std::lock_guard lock(treeMutex_);
    // Taking the pointer out under the lock lets a second or concurrent close find null and
    // return, so the window is destroyed once.
    window = std::exchange(auxiliary_, nullptr);
    main = window_;
  }
  if (!window || !app) return;
  // The window leaves the application's children before it is destroyed, so a reader walking the
  // tree is not handed a dead node.
  app->setChildren({main, menuBarNode()});
  window->destroy();
  app->post(AXNotification::kFocusedWindowChanged);
}

}  // namespace ondrel::platform::notes
