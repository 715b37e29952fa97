#pragma once
// The simulated Notes application ("com.apple.Notes"): its library in NoteStore.sqlite in the
// Notes group container, a main window with the folder's note list and the editor of the selected
// note, the Notes menus in one language, Copy and Paste through the general pasteboard, the
// formatting shortcuts, the Accessibility tree and notifications the system reads, the
// "applenotes:" URLs and the fixed AppleScript forms the system sends.
//
// View › Show Folders (Option-Command-S) shows the folder list left of the note list: each
// account's folders under its name, a click showing a folder's notes, its rows scrolling when they
// outgrow it; Hide Folders hides it again. Tab goes from the folder list to the note list and on
// to the editor, Shift-Tab from the note list back. Edit › Undo and Redo are enabled only while
// there is a step to take back or do again.
//
// Launch it with `Workspace::launch`: it then opens (or, on first start, creates) its library. A
// library it did not create is read-only: its notes refuse every edit and the window says so. Every
// edit of a writable library is saved with a new modification date: typing once the keys have
// paused for `kTypingSaveDelay` (and before the note is left, Notes goes to the background or
// quits), every other edit at once. A run of typing (Return and Tab included) is one undo step, as
// in a Mac's text view: a format (a checklist, a list, a style, Tab's indent, Return ending a
// list), a paste or the caret moved by a click or a key ends it, and a step that changed nothing
// is not kept, so each Undo and Redo changes what the note shows.
//
// Threads: keys, URLs and the lifecycle run on the main executor; scripts and Accessibility calls
// on the caller's thread. All state is behind `mutex_`; Accessibility notifications are posted
// after it is released. The test hooks (`showNote`, `setSelection`…) may be called from any
// thread.
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/async/Clock.h"
#include "platform/desktop/AXNode.h"
#include "platform/desktop/SimulatedApplication.h"
#include "platform/desktop/notes/NotesLibrary.h"
#include "platform/desktop/notes/internal/NoteEditor.h"
#include "platform/desktop/notes/internal/NotesMenuBar.h"

namespace ondrel::platform::notes {

class SimulatedNotes final : public SimulatedApplication {
 public:
  static constexpr std::string_view kBundleIdentifier = "com.apple.Notes";
  // The banner after a note link whose owner or note this library does not have.
  static constexpr std::string_view kLinkedNoteMissing = "The linked note can\u2019t be found.";
  // The banner when the library's file cannot be read at all (damaged, or no Notes library).
  static constexpr std::string_view kUnreadableLibrary =
      "Notes can\u2019t open this library: the file is damaged or is not a Notes library.";
  // The banner of a read-only library.
  static constexpr std::string_view kReadOnlyMessage =
      "This note can\u2019t be changed: its library was not created by Notes on this Mac.";

  struct Options {
    // Default: ~/Library/Group Containers/group.com.apple.notes/NoteStore.sqlite.
    std::optional<std::filesystem::path> storeFile;
    std::string language = "en";  // "en", "de", "fr" or "cy" (a language without listed titles)
    std::chrono::nanoseconds pasteboardReadLatency{0};
    std::chrono::nanoseconds pasteboardWriteLatency{0};
    // "AXSelectedText" leaves out the line breaks "AXValue" has, as some editors do.
    bool selectedTextDropsLineBreaks = false;
    // The main window's frame in AX coordinates (top-left origin).
    Rect windowFrame{200, 120, 900, 600};
  };

  // How long typed text waits for the next key before it is saved.
  static constexpr std::chrono::milliseconds kTypingSaveDelay{1000};

  // Notes' note-link list, open while a note link is being typed after ">>": the notes whose
  // titles hold what follows the ">>" (newest first, the shown note left out), one highlighted.
  struct NoteLinkPicker {
    std::size_t start = 0;  // where the ">>" stands in the text
    std::string query;
    std::vector<std::int64_t> notes;
    std::vector<std::string> titles;
    std::size_t highlighted = 0;
  };
  static constexpr std::size_t kNoteLinkPickerRows = 8;

  // Notes' link sheet, open after Add Link… until OK or Cancel: the address as typed, the caret
  // in it (the offered address is selected whole until a key moves or replaces it) and the text
  // the link is for.
  struct LinkSheet {
    std::u16string address;
    std::size_t caret = 0;
    bool selectedAll = false;
    TextRange target;
  };

  // A row of the folder list: an account's name over its folders, or a folder (`level` 1 at the
  // top of its account, 2 inside such a folder…).
  struct FolderListRow {
    std::optional<std::int64_t> folder;  // none for an account's name
    std::string title;
    int level = 0;
    bool operator==(const FolderListRow&) const = default;
  };

  // The work edits have cost since launch, for tests and benchmarks.
  struct WorkCounts {
    std::size_t undoCopies = 0;  // copies of the document kept to undo an edit
    std::size_t saves = 0;       // notes written to the library
  };

  static std::shared_ptr<SimulatedNotes> create(Options options);
  static std::filesystem::path defaultStoreFile();
  explicit SimulatedNotes(Options options);
  ~SimulatedNotes() override;

  std::vector<std::string> urlSchemes() const override { return {"applenotes"}; }
  void didLaunch() override;
  void willTerminate() override;
  // Another application comes forward: what was typed is saved now, as it would be at a pause.
  void didResignActive() override;
  void handleKeyEvent(const Event& event) override;
  bool openURL(const std::string& url) override;
  std::optional<AppleScriptAnswer> answerScript(const ParsedAppleScript& script) override;

  // State, for tests and the screen (any thread).
  bool isLibraryReadOnly() const;
  std::optional<std::string> libraryError() const;
  std::vector<NotesNote> notes() const;
  std::optional<NotesNote> note(std::int64_t key) const;
  std::optional<std::int64_t> selectedNoteKey() const;
  std::optional<std::string> selectedNoteID() const;
  std::u16string editorText() const;
  TextRange editorSelection() const;
  // How far the editor's text is scrolled up (points from the text's top to the frame's).
  double editorScrollOffset() const;
  // The editor (its document with paragraph and character attributes) read under the
  // application's lock, without copying the note; `read` must not call back into the application.
  void readEditor(const std::function<void(const NoteEditor&)>& read) const;
  std::string windowStatusText() const;
  // Where the banner stands (screen points) while it says something: at the top of the note,
  // under the toolbar; the editor's frame starts below it.
  std::optional<Rect> bannerFrame() const;
  std::shared_ptr<AXNode> editorNode() const;
  std::shared_ptr<AXNode> mainWindowNode() const;
  std::shared_ptr<AXNode> menuBarNode() const;
  // The notes of the note list, top to bottom (the rows of its outline).
  std::vector<std::int64_t> noteListKeys() const;
  // The same rows with their titles as shown (the shown note's as typed so far), copying no note.
  std::vector<std::pair<std::int64_t, std::string>> noteListRows() const;
  // The folder list (SimulatedNotesFolders.cpp): whether it shows, its rows top to bottom (none
  // while hidden), the folder whose notes the list shows, and the window's columns in screen
  // points (the folder list's only while it shows).
  bool foldersShown() const;
  std::vector<FolderListRow> folderListRows() const;
  std::optional<std::int64_t> shownFolder() const;
  std::optional<Rect> folderListFrame() const;
  // How far the folder list's rows are scrolled up (points from the first row's top to the
  // list's); each row is `kFolderRowHeight` high.
  double folderListScrollOffset() const;
  static constexpr double kFolderRowHeight = 28;
  Rect noteListFrame() const;
  WorkCounts workCounts() const;
  // The view of the window that has the keys (the screen draws a list's selection emphasized
  // while the list has them, as a Mac draws a focused list's).
  enum class Focus { editor, noteList, search, folderList };
  Focus keyFocus() const;
  std::optional<NoteLinkPicker> noteLinkPicker() const;
  std::optional<LinkSheet> linkSheet() const;

  // What a user does with the mouse.
  bool showNote(std::int64_t key);
  bool showFolder(std::int64_t folderKey);
  // View › Show Folders or Hide Folders.
  void setFoldersShown(bool shown);
  // A click in the folder list: its Up and Down keys then move between the folders, and Tab goes
  // on to the note list (whose Tab goes on to the editor and Shift-Tab back here).
  void focusFolderList();
  // A wheel turn over the folder list, `deltaY` as for `scrollEditor`; the rows stay within it.
  void scrollFolderList(double deltaY);
  void setSelection(TextRange range);
  // A press in the editor (AX coordinates) on a table's cell puts the caret in the cell; false
  // anywhere else, where the press places the text's caret.
  bool clickTableCell(Point point);
  // A click (pressed and released without a drag) on a link opens it, as Notes opens links:
  // a note link shows its note. False where there is no link.
  bool openLinkAt(Point point);
  // A click on a row of the note-link list: the chosen note's link replaces the typed ">>…".
  bool chooseNoteLink(std::size_t row);
  // The link sheet's OK (true) or Cancel button.
  void closeLinkSheet(bool apply);
  void focusEditor();
  void focusNoteList();
  // A click in the search field: the keys go there until Return, Escape or a click elsewhere.
  void focusSearch();
  // What the search field holds; nothing while no search is on.
  std::optional<std::u16string> searchText() const;
  bool unlockNote(std::int64_t key, const std::string& password);
  void setNotePassword(std::int64_t key, std::string password);
  bool toggleChecklistItem(std::size_t paragraphIndex);
  // A wheel turn or a trackpad scroll over the editor, `deltaY` as an event's
  // `scrollingDeltaY` (positive: towards the note's start); the text stays within its frame.
  void scrollEditor(double deltaY);
  // Pastes a picture at the end of the note, in a paragraph of its own; its body then embeds it
  // as a data URL. The bytes stay in memory (the store keeps the attachment character).
  bool insertImage(std::int64_t key, std::string mimeType, std::vector<std::uint8_t> data);
  // Clicks a menu item (menu bar title, item title, submenu item title when given).
  bool clickMenuItem(const std::string& menu, const std::string& item,
                     const std::string& submenuItem = {});
  // Moves or resizes the main window (AX coordinates); posts "AXMoved" / "AXResized".
  void setWindowFrame(const Rect& frame);
  // An auxiliary window without an editor (the attachments browser); closing destroys it.
  void showAuxiliaryWindow();
  void closeAuxiliaryWindow();

 private:
  // Notifications to post once the lock is released.
  struct Changes {
    bool value = false;
    bool selection = false;
    bool focus = false;
    bool rows = false;
    bool window = false;
    bool layout = false;
    bool searchValue = false;
    bool folders = false;  // the folder list was shown, hidden or its folders changed
  };

  // Takes the pending changes and posts their notifications, rebuilds the note list's rows and
  // does the pasteboard work, with `mutex_` released.
  void flush();
  // The *Locked functions expect `mutex_` held.
  bool showNoteLocked(std::int64_t key, Changes& changes);
  bool showFolderLocked(std::int64_t folderKey, Changes& changes);
  // The folder list (SimulatedNotesFolders.cpp).
  void setFoldersShownLocked(bool shown, Changes& changes);
  std::vector<FolderListRow> folderListRowsLocked() const;
  std::optional<Rect> folderListFrameLocked() const;
  Rect noteListFrameLocked() const;
  void folderListKeyLocked(const Event& event);
  // Scrolls the folder list to `offset`, kept where the rows fill the list.
  void scrollFolderListLocked(double offset);
  // Scrolls the folder list just enough for the shown folder's row to be whole in view.
  void revealShownFolderLocked();
  // Puts the folder list's rows (or none) into its outline and the outline into the window while
  // it shows; with `mutex_` released.
  void publishFolderList(const std::vector<FolderListRow>& rows, bool shown);
  NotesNote* currentNoteLocked();
  bool isEditableLocked();
  // Brings the menus' marks, link title and Undo/Redo up to date before they are read or run.
  void updateMenusLocked();
  // Before an edit: the editor's state becomes the newest undo step, and the redo steps go. A step
  // that changed nothing (the editor shows what it holds) is not kept.
  void snapshotLocked();
  // An edit made through Accessibility: its own undo step, which a formatting command that follows
  // with the caret where the edit left it joins (a typing trigger's replacement and style are one
  // step, as Notes groups them).
  void replacementStepLocked();
  // Takes the editor's document and changed tables into the shown note.
  void takeEditorLocked(NotesNote& note) const;
  // After text went in: ">>" just typed opens the note-link list, typing after it filters the
  // list, and a caret moved out of it closes it.
  void updateNoteLinkPickerLocked();
  void fillNoteLinkPickerLocked();
  bool insertNoteLinkLocked(std::size_t row, Changes& changes);
  // A key while the note-link list is open; true when the list took it.
  bool noteLinkPickerKeyLocked(const Event& event);
  bool handleTableKeyLocked(const Event& event, bool& edited);
  // The link sheet (SimulatedNotesLinkSheet.cpp): opened by Add Link…, taking every key while
  // open.
  void openLinkSheetLocked();
  bool linkSheetKeyLocked(const Event& event);
  void sheetInsertLocked(std::u16string_view text);
  void closeLinkSheetLocked(bool apply);
  // A word, line or paragraph key of the editor (a key binding's selector).
  void motionKeyLocked(const std::string& selector);
  // Whether the shown note may be changed: editable (unlocked) and in a library Notes writes.
  bool canChangeLocked();
  // An edit the shown note refuses: the banner says why, once.
  void refusedLocked();
  // Before a typing key: a new undo step unless the key continues the run of typing, which a
  // caret moved by a click or a key, a format, a paste or any other edit ends.
  void typingStepLocked();
  // After an edit of the shown note: typed text is saved after a pause, the rest at once.
  void editedLocked(Changes& changes, bool typed = false);
  // Puts typed text into the shown note's library entry (document and title), unsaved.
  void syncTypingLocked() const;
  void saveLocked(NotesNote& note, Changes& changes);
  void saveTypingLocked(Changes& changes);
  void saveTyping();
  std::string windowStatusTextLocked() const;
  std::optional<Rect> bannerFrameLocked() const;
  // The notes the list shows: the folder's, or while a search is on, its results
  // (SimulatedNotesSearch.cpp).
  std::vector<std::int64_t> listedNotesLocked() const;
  void editSearchLocked(std::u16string text);
  void insertIntoSearchLocked(std::u16string_view text);
  void searchKeyLocked(const Event& event);
  // Select All, Copy and Cut while the search field has the keys act on its text (selected
  // whole or not at all); false for the other actions, which are the note's.
  bool searchEditActionLocked(EditAction action);
  Rect editorFrameLocked() const;
  void applyLocked(FormatCommand command, Changes& changes);
  void editActionLocked(EditAction action, Changes& changes);
  std::u16string selectedTextLocked() const;
  std::string bodyLocked(const NotesNote& note) const;
  // Publishes the Accessibility tree at launch, in the steps of `TreeBuilder`.
  void buildTree();
  class TreeBuilder;
  void buildMenus(const std::shared_ptr<AXNode>& bar);
  std::optional<AppleScriptAnswer> answerSelectionScript(const ParsedAppleScript& script);
  std::optional<AppleScriptAnswer> answerNoteScript(const ParsedAppleScript& script);
  std::optional<AppleScriptAnswer> answerShowFolder(const ParsedAppleScript& script);
  std::optional<AppleScriptAnswer> answerFolderListing(const ParsedAppleScript& script);
  std::optional<AppleScriptAnswer> answerFolderScript(const ParsedAppleScript& script);
  void paste(bool matchStyle);

  const Options options_;
  Rect windowFrame_;
  mutable std::mutex mutex_;
  std::unique_ptr<NotesLibrary> library_;
  std::optional<std::string> libraryError_;
  // What the banner says about the last thing asked that could not be done, until another note
  // is shown.
  std::optional<std::string> notice_;
  std::unique_ptr<NotesMenuBar> menuBar_;
  std::optional<std::int64_t> folder_;
  std::optional<std::int64_t> selectedNote_;
  NoteEditor editor_;
  Focus focus_ = Focus::editor;
  std::set<std::int64_t> unlocked_;
  std::map<std::int64_t, std::string> passwords_;
  // The states edits started from (undo) and undos left (redo), newest last.
  std::vector<NoteEditor::State> undo_;
  std::vector<NoteEditor::State> redo_;
  bool replacing_ = false;       // the last undo step is an Accessibility edit…
  TextRange replacedSelection_;  // …that left the selection here
  std::optional<NoteLinkPicker> picker_;
  std::optional<std::u16string> search_;
  bool searchSelected_ = false;  // the field's text is selected (typing replaces it)
  std::optional<LinkSheet> linkSheet_;
  // Each note's folded title and text as last searched, by its document's revision.
  mutable std::map<std::int64_t, std::pair<std::uint64_t, std::string>> searchTexts_;
  bool typing_ = false;                  // the last undo step is a run of typing…
  TextRange typedSelection_;             // …that left the selection here
  std::optional<std::int64_t> unsaved_;  // the note with typing not yet saved
  mutable bool editorAhead_ = false;     // the editor has typing its note does not have yet
  TimerId saveTimer_ = 0;
  WorkCounts workCounts_;
  std::vector<std::int64_t> rowNotes_;
  bool foldersShown_ = false;
  std::vector<FolderListRow> folderRows_;  // the rows the folder list's outline holds
  double folderScroll_ = 0;                // see `folderListScrollOffset`
  struct SelectedRow {
    std::optional<std::int64_t> note;
    std::optional<std::ptrdiff_t> index;
    bool operator==(const SelectedRow&) const = default;
  };
  // The selection the note list last announced; starts unset so the first list announces it.
  std::optional<SelectedRow> announcedSelection_;
  Changes pending_;
  bool pendingPaste_ = false;
  bool pendingPasteMatchesStyle_ = false;
  std::vector<std::pair<std::string, std::string>> pendingCopy_;

  // The tree; built at launch, read without `mutex_` after that (nodes are thread-safe).
  std::shared_ptr<AXNode> window_;
  std::shared_ptr<AXNode> editorNode_;
  std::shared_ptr<AXNode> outline_;
  std::shared_ptr<AXNode> split_;
  std::shared_ptr<AXNode> folderArea_;
  std::shared_ptr<AXNode> folderOutline_;
  std::shared_ptr<AXNode> menuBarNode_;
  std::shared_ptr<AXNode> banner_;
  std::shared_ptr<AXNode> searchField_;
  std::shared_ptr<AXNode> auxiliary_;
  mutable std::mutex treeMutex_;
};

}  // namespace ondrel::platform::notes
