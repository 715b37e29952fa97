// Editing the shown note: typing and the keyboard, the format and edit commands of the menus,
// Copy and Paste through the general pasteboard, undo and redo, and the edits the test hooks make
// (selection, checklist items, pictures). Typed text is saved once the keys pause, every other
// edit at once.
#include "platform/desktop/notes/SimulatedNotes.h"

#include <algorithm>
#include <cctype>
#include <limits>

#include "platform/Utf8.h"
#include "platform/async/Runtime.h"
#include "platform/desktop/AppPasteboard.h"
#include "platform/desktop/SystemSound.h"
#include "platform/desktop/TextNavigation.h"
#include "platform/desktop/notes/NoteHTML.h"

namespace ondrel::platform::notes {
namespace {

// The pictures a paste brings become the note's own, under identifiers the note has not used.
void adoptPastedImages(NotesNote& note, NoteFragment& fragment) {
  std::map<std::string, std::string> renamed;
  for (auto& [pasted, image] : fragment.images) {
    std::size_t n = note.images.size() + 1;
    while (note.images.contains("image-" + std::to_string(n))) ++n;
    const std::string identifier = "image-" + std::to_string(n);
    note.images[identifier] = std::move(image);
    renamed[pasted] = identifier;
  }
  for (std::size_t i = 0; !renamed.empty() && i < fragment.document.length(); ++i) {
    auto character = fragment.document.attributesAt(i).character;
    const auto to = character.attachment ? renamed.find(*character.attachment) : renamed.end();
    if (to == renamed.end()) continue;
    character.attachment = to->second;
    fragment.document.setCharacterAttributes(i, character);
  }
}

constexpr std::size_t kUndoLimit = 100;
// How much of a page stays in view when Page Up or Page Down turns it: about a line.
constexpr double kPageOverlap = 17;
// The units the undo steps may hold together (a few bytes each); the newest step is always
// kept.
constexpr std::size_t kUndoUnits = std::size_t{1} << 20;

// The key a menu item's key equivalent is typed with, and the flags it needs.
bool matchesKey(const MenuItem& item, const Event& event) {
  if (item.keyEquivalent.size() != 1 || item.isSeparatorItem()) return false;
  const char key = item.keyEquivalent[0];
  const auto code =
      KeyCode::keyCodeFor(static_cast<char>(std::tolower(static_cast<unsigned char>(key))));
  if (!code || *code != event.keyCode) return false;
  ModifierFlags required = item.keyEquivalentModifierMask & Modifier::kShortcutMask;
  if (std::isupper(static_cast<unsigned char>(key))) required |= Modifier::kShift;
  return (event.modifierFlags & Modifier::kShortcutMask) == required;
}

std::shared_ptr<MenuItem> itemForKey(const Menu& menu, const Event& event) {
  for (const auto& item : menu.items()) {
    if (item->submenu) {
      if (auto found = itemForKey(*item->submenu, event)) return found;
    }
    if (matchesKey(*item, event)) return item;
  }
  return nullptr;
}

// The editor's word, line and paragraph keys: the platform's key bindings for Option and
// Command with the arrows and the delete keys, and Control-A, Control-E and Control-K as a Mac
// text view takes them. Plain arrows and Command-Up/Down are Notes' own.
std::optional<std::string> motionSelector(const Event& event) {
  const ModifierFlags flags = event.modifierFlags & Modifier::kShortcutMask;
  const bool shift = (flags & Modifier::kShift) != 0;
  if ((flags & ~Modifier::kShift) == Modifier::kControl) {
    const char* selector = nullptr;
    if (event.keyCode == KeyCode::kA) selector = "moveParagraphStart:";
    if (event.keyCode == KeyCode::kE) selector = "moveParagraphEnd:";
    if (event.keyCode == KeyCode::kK && !shift) return "deleteToEndOfParagraph:";
    if (selector == nullptr) return std::nullopt;
    std::string named(selector);
    if (shift) named.insert(named.size() - 1, "AndModifySelection");
    return named;
  }
  if ((flags & Modifier::kControl) != 0 || (flags & (Modifier::kOption | Modifier::kCommand)) == 0)
    return std::nullopt;
  auto selector = editingSelector(event);
  if (!selector) return std::nullopt;
  const bool byWordOrLine = selector->find("Word") != std::string::npos ||
                            selector->find("Line") != std::string::npos ||
                            selector->find("Paragraph") != std::string::npos;
  if (!byWordOrLine) return std::nullopt;
  return selector;
}

// What an undo step holds: its text's units and its tables' cells.
std::size_t unitsOf(const NoteDocument& document, const std::map<std::string, NoteTable>& tables) {
  std::size_t units = document.length();
  for (const auto& [identifier, table] : tables) {
    for (const auto& row : table.rows) units += row.size();
  }
  return units;
}

}  // namespace

NotesNote* SimulatedNotes::currentNoteLocked() {
  if (!library_ || !selectedNote_) return nullptr;
  return library_->note(*selectedNote_);
}

bool SimulatedNotes::isEditableLocked() {
  const NotesNote* note = currentNoteLocked();
  return note != nullptr && (!note->passwordProtected || unlocked_.contains(note->key));
}

void SimulatedNotes::updateMenusLocked() {
  if (!menuBar_) return;
  const bool editable = isEditableLocked();
  // Only the newest step can be one that changed nothing (a new step drops such a step before
  // it), and Undo and Redo pass it over.
  auto hasStep = [&](const std::vector<NoteEditor::State>& steps) {
    return editable && !steps.empty() && (steps.size() > 1 || !editor_.shows(steps.back()));
  };
  menuBar_->update(editable ? &editor_ : nullptr,
                   {.canUndo = hasStep(undo_), .canRedo = hasStep(redo_)});
}

bool SimulatedNotes::canChangeLocked() {
  return isEditableLocked() && library_ && !library_->isReadOnly();
}

void SimulatedNotes::refusedLocked() {
  // The banner already says that the library's notes cannot be changed; the key only sounds,
  // as a text view sounds for an edit it does not take.
  beep();
}

void SimulatedNotes::snapshotLocked() {
  typing_ = false;
  replacing_ = false;
  redo_.clear();
  if (!undo_.empty() && editor_.shows(undo_.back())) undo_.pop_back();
  undo_.push_back(editor_.state());
  ++workCounts_.undoCopies;
  std::size_t units = 0;
  for (const auto& step : undo_) units += unitsOf(step.document, step.tables);
  std::size_t drop = 0;
  while (undo_.size() - drop > 1 && (undo_.size() - drop > kUndoLimit || units > kUndoUnits)) {
    units -= unitsOf(undo_[drop].document, undo_[drop].tables);
    ++drop;
  }
  undo_.erase(undo_.begin(), undo_.begin() + static_cast<std::ptrdiff_t>(drop));
}

void SimulatedNotes::replacementStepLocked() {
  snapshotLocked();
  replacing_ = true;
}

void SimulatedNotes::takeEditorLocked(NotesNote& note) const {
  note.document = editor_.document();
  for (const auto& identifier : editor_.takeChangedTables()) {
    const auto table = editor_.tables().find(identifier);
    if (table == editor_.tables().end()) continue;
    note.tables[identifier] = table->second;
    note.changedTables.insert(identifier);
  }
}

void SimulatedNotes::typingStepLocked() {
  // As in a text editor, the keys typed in one go are undone together; moving the caret any
  // other way, or another kind of edit, starts a new step.
  if (typing_ && !undo_.empty() && editor_.selection() == typedSelection_) {
    redo_.clear();
    return;
  }
  snapshotLocked();
  typing_ = true;
}

void SimulatedNotes::editedLocked(Changes& changes, bool typed) {
  NotesNote* note = currentNoteLocked();
  if (note == nullptr) return;
  changes.value = changes.selection = true;
  // A shorter text may end above the view.
  editor_.clampScroll();
  if (!typed) {
    editorAhead_ = false;
    takeEditorLocked(*note);
    saveLocked(*note, changes);
    return;
  }
  // The note takes the typed text when it is read or saved, not with every key.
  editorAhead_ = true;
  typedSelection_ = editor_.selection();
  // Saving writes the whole note: a key waits for the next one, so a run of typing costs one
  // save however long the note is. The first unsaved key sets the time, so text typed without a
  // pause is still saved every `kTypingSaveDelay`.
  if (unsaved_ == note->key) return;
  saveTypingLocked(changes);
  unsaved_ = note->key;
  auto weak =
      std::weak_ptr<SimulatedNotes>(std::static_pointer_cast<SimulatedNotes>(shared_from_this()));
  saveTimer_ = Runtime::clock().schedule(Runtime::clock().now() + kTypingSaveDelay, [weak] {
    postToMain([weak] {
      if (auto self = weak.lock()) self->saveTyping();
    });
  });
}

void SimulatedNotes::syncTypingLocked() const {
  if (!editorAhead_) return;
  editorAhead_ = false;
  NotesNote* note = library_ && selectedNote_ ? library_->note(*selectedNote_) : nullptr;
  if (note == nullptr) return;
  takeEditorLocked(*note);
  note->title = note->document.title();
}

void SimulatedNotes::saveLocked(NotesNote& note, Changes& changes) {
  if (note.key == selectedNote_) syncTypingLocked();
  if (unsaved_ == note.key) {
    unsaved_.reset();
    Runtime::clock().cancelTimer(std::exchange(saveTimer_, 0));
  }
  if (!library_) return;
  // A new modification date even when the clock has not moved since the last save.
  const double date = std::max(NotesLibrary::referenceNow(), note.modifiedAt + 0.001);
  if (auto saved = library_->save(note, date); !saved) {
    libraryError_ = saved.error().message;
  }
  ++workCounts_.saves;
  changes.rows = true;
}

void SimulatedNotes::saveTypingLocked(Changes& changes) {
  if (!unsaved_) return;
  NotesNote* note = library_ ? library_->note(*unsaved_) : nullptr;
  if (note == nullptr) {
    unsaved_.reset();
    return;
  }
  saveLocked(*note, changes);
}

void SimulatedNotes::didResignActive() { saveTyping(); }

void SimulatedNotes::saveTyping() {
  {
    std::lock_guard lock(mutex_);
    saveTypingLocked(pending_);
  }
  flush();
}

SimulatedNotes::WorkCounts SimulatedNotes::workCounts() const {
  std::lock_guard lock(mutex_);
  return workCounts_;
}

void SimulatedNotes::applyLocked(FormatCommand command, Changes& changes) {
  if (!isEditableLocked()) return;
  if (!canChangeLocked()) return refusedLocked();
  if (command == FormatCommand::addLink) return openLinkSheetLocked();
  // A style right after an Accessibility edit, the caret unmoved, belongs to the edit's step.
  const bool joins = replacing_ && !undo_.empty() && editor_.selection() == replacedSelection_;
  if (!joins) snapshotLocked();
  replacing_ = false;
  if (editor_.apply(command)) {
    editedLocked(changes);
  } else if (!joins) {
    undo_.pop_back();
  }
}

void SimulatedNotes::editActionLocked(EditAction action, Changes& changes) {
  if (focus_ == Focus::search && searchEditActionLocked(action)) return;
  const bool editable = isEditableLocked();
  switch (action) {
    case EditAction::copy:
    case EditAction::cut: {
      if (!editable || editor_.selection().length == 0) return;
      const auto fragment = editor_.selectedFragment();
      const NotesNote* note = currentNoteLocked();
      pendingCopy_ = {
          {std::string(PasteboardType::kPlainText), fragment.utf8Text()},
          {std::string(PasteboardType::kHTML), noteHTML(fragment, note->tables, note->images)}};
      if (action == EditAction::cut) {
        if (!canChangeLocked()) return refusedLocked();
        snapshotLocked();
        editor_.insertText(u"");
        editedLocked(changes);
      }
      return;
    }
    case EditAction::paste:
    case EditAction::pasteAndMatchStyle:
      if (!editable) return;
      if (!canChangeLocked()) return refusedLocked();
      pendingPaste_ = true;
      pendingPasteMatchesStyle_ = action == EditAction::pasteAndMatchStyle;
      return;
    case EditAction::selectAll:
      if (!editable) return;
      editor_.setSelection({0, editor_.document().length()});
      changes.selection = true;
      return;
    case EditAction::undo:
    case EditAction::redo: {
      auto& from = action == EditAction::undo ? undo_ : redo_;
      auto& to = action == EditAction::undo ? redo_ : undo_;
      if (!editable) return;
      // A step that would change nothing that shows is passed over.
      if (!from.empty() && editor_.shows(from.back())) from.pop_back();
      if (from.empty()) return;
      typing_ = replacing_ = false;
      to.push_back(editor_.state());
      auto step = std::move(from.back());
      from.pop_back();
      // The view stays where it was unless the restored selection lies outside it.
      const double scrolled = editor_.scrollOffset(editorFrameLocked());
      editor_.restore(std::move(step));
      editor_.scrollBy(scrolled, editorFrameLocked());
      editedLocked(changes);
      editor_.revealSelection();
      return;
    }
    case EditAction::markAsChecked: {
      if (!editable) return;
      if (!canChangeLocked()) return refusedLocked();
      snapshotLocked();
      if (editor_.toggleChecklistAtSelection()) {
        editedLocked(changes);
      } else {
        undo_.pop_back();
      }
      return;
    }
    case EditAction::toggleFolders:
      setFoldersShownLocked(!foldersShown_, changes);
      return;
    case EditAction::newNote: {
      if (!library_ || !folder_) return;
      if (library_->isReadOnly()) return refusedLocked();
      auto added = library_->addNote(*folder_, NoteDocument(), NotesLibrary::referenceNow());
      if (!added) {
        libraryError_ = added.error().message;
        return;
      }
      // A new note ends the search, so that the list shows it.
      if (search_) editSearchLocked({});
      showNoteLocked(*added, changes);
      focus_ = Focus::editor;
      changes.focus = true;
      return;
    }
  }
}

void SimulatedNotes::paste(bool matchStyle) {
  std::vector<std::string> types;
  if (!matchStyle) types.emplace_back(PasteboardType::kHTML);
  types.emplace_back(PasteboardType::kPlainText);
  auto weak =
      std::weak_ptr<SimulatedNotes>(std::static_pointer_cast<SimulatedNotes>(shared_from_this()));
  AppPasteboard::read(types, options_.pasteboardReadLatency,
                      [weak](std::optional<AppPasteboard::Representation> content) {
                        auto self = weak.lock();
                        if (!self || !content) return;
                        {
                          std::lock_guard lock(self->mutex_);
                          if (self->linkSheet_) {
                            if (content->first == PasteboardType::kPlainText)
                              self->sheetInsertLocked(utf16FromUTF8(content->second));
                          } else if (self->focus_ == Focus::search) {
                            // The search field takes the text on one line.
                            if (content->first == PasteboardType::kPlainText)
                              self->insertIntoSearchLocked(utf16FromUTF8(content->second));
                          } else {
                            if (!self->canChangeLocked()) return;
                            self->snapshotLocked();
                            if (content->first == PasteboardType::kHTML) {
                              auto fragment = noteFragmentFromHTML(content->second);
                              if (NotesNote* note = self->currentNoteLocked())
                                adoptPastedImages(*note, fragment);
                              self->editor_.insertAttributed(std::move(fragment.document),
                                                             fragment.tables);
                            } else {
                              self->editor_.insertText(utf16FromUTF8(content->second));
                            }
                            self->editedLocked(self->pending_);
                            self->editor_.revealSelection();
                          }
                        }
                        self->flush();
                      });
}

void SimulatedNotes::handleKeyEvent(const Event& event) {
  if (event.type != EventType::keyDown) return;
  {
    std::lock_guard lock(mutex_);
    const ModifierFlags flags = event.modifierFlags & Modifier::kShortcutMask;
    const bool shift = (flags & Modifier::kShift) != 0;
    const bool arrow = event.keyCode == KeyCode::kUpArrow || event.keyCode == KeyCode::kDownArrow;
    const auto motion = focus_ == Focus::editor ? motionSelector(event) : std::nullopt;
    const bool command = (flags & Modifier::kCommand) != 0;
    if (linkSheet_) {
      // The link sheet is in front of the note: it takes every key.
      linkSheetKeyLocked(event);
    } else if (focus_ == Focus::search && (!command || event.keyCode == KeyCode::kDelete)) {
      // The search field has the keys: nothing typed there reaches the note.
      searchKeyLocked(event);
    } else if (focus_ == Focus::search && flags == Modifier::kCommand &&
               event.keyCode == KeyCode::kV) {
      pendingPaste_ = true;
      pendingPasteMatchesStyle_ = true;
    } else if (focus_ == Focus::search && flags == Modifier::kCommand &&
               (event.keyCode == KeyCode::kA || event.keyCode == KeyCode::kC ||
                event.keyCode == KeyCode::kX)) {
      editActionLocked(event.keyCode == KeyCode::kA   ? EditAction::selectAll
                       : event.keyCode == KeyCode::kC ? EditAction::copy
                                                      : EditAction::cut,
                       pending_);
    } else if (focus_ == Focus::search && event.keyCode != KeyCode::kN) {
      // The field's other shortcuts have nothing to act on in the note.
    } else if (motion && isEditableLocked()) {
      motionKeyLocked(*motion);
    } else if ((flags & ~Modifier::kShift) == Modifier::kCommand && arrow &&
               focus_ == Focus::editor && isEditableLocked()) {
      // Command-Up and Command-Down go to the note's start and end, in view.
      if (event.keyCode == KeyCode::kUpArrow) {
        editor_.moveToBeginningOfDocument(shift);
      } else {
        editor_.moveToEndOfDocument(shift);
      }
      editor_.revealSelection();
      typing_ = false;
      pending_.selection = true;
    } else if ((flags & (Modifier::kCommand | Modifier::kControl)) != 0) {
      if (menuBar_) {
        updateMenusLocked();
        for (const auto& menu : menuBar_->menus()) {
          if (auto item = itemForKey(*menu, event)) {
            item->performAction();
            break;
          }
        }
      }
    } else if (focus_ == Focus::folderList) {
      folderListKeyLocked(event);
    } else if (focus_ == Focus::noteList) {
      if ((event.keyCode == KeyCode::kUpArrow || event.keyCode == KeyCode::kDownArrow) &&
          !rowNotes_.empty() && selectedNote_) {
        auto at = std::find(rowNotes_.begin(), rowNotes_.end(), *selectedNote_);
        if (at != rowNotes_.end()) {
          if (event.keyCode == KeyCode::kUpArrow && at != rowNotes_.begin()) --at;
          if (event.keyCode == KeyCode::kDownArrow && at + 1 != rowNotes_.end()) ++at;
          if (*at != *selectedNote_) showNoteLocked(*at, pending_);
        }
      } else if (event.keyCode == KeyCode::kTab && shift) {
        // Shift-Tab goes back to the folder list while it shows.
        if (foldersShown_) {
          focus_ = Focus::folderList;
          pending_.focus = true;
        }
      } else if (event.keyCode == KeyCode::kReturn || event.keyCode == KeyCode::kTab) {
        focus_ = Focus::editor;
        pending_.focus = true;
      }
    } else if (isEditableLocked() && noteLinkPickerKeyLocked(event)) {
      // The note-link list took the key.
    } else if (isEditableLocked()) {
      const TextRange before = editor_.selection();
      const auto cellBefore = editor_.tableCaret();
      bool edited = false;
      const bool changeable = canChangeLocked();
      switch (event.keyCode) {
        case KeyCode::kReturn:
        case KeyCode::kKeypadEnter:
          if (!changeable) {
            refusedLocked();
            break;
          }
          // Return that ends a list changes the item's format: a step of its own.
          if (editor_.returnEndsList()) {
            snapshotLocked();
          } else {
            typingStepLocked();
          }
          edited = editor_.insertNewline();
          break;
        case KeyCode::kDelete:
          if (!changeable) {
            refusedLocked();
            break;
          }
          typingStepLocked();
          edited = editor_.deleteBackward();
          break;
        case KeyCode::kForwardDelete:
          if (!changeable) {
            refusedLocked();
            break;
          }
          typingStepLocked();
          if (editor_.selection().length == 0) editor_.moveRight(true);
          edited = editor_.deleteBackward();
          break;
        case KeyCode::kLeftArrow:
          editor_.moveLeft(shift);
          break;
        case KeyCode::kRightArrow:
          editor_.moveRight(shift);
          break;
        case KeyCode::kUpArrow:
          editor_.moveUp(shift);
          break;
        case KeyCode::kDownArrow:
          editor_.moveDown(shift);
          break;
        case KeyCode::kEscape:
          editor_.leaveTable();
          break;
        case KeyCode::kTab:
          // In a table Tab and Shift-Tab go from cell to cell, in a list they indent and outdent
          // the items (an undo step each, as a format is); elsewhere Tab is typed, and Shift-Tab,
          // the back-tab a text view types nothing for, does nothing.
          if (editor_.moveToNextCell(shift)) {
            typing_ = false;
            break;
          }
          if (editor_.selectsListItem()) {
            applyLocked(shift ? FormatCommand::decreaseIndent : FormatCommand::increaseIndent,
                        pending_);
            break;
          }
          if (shift) break;
          if (!changeable) {
            refusedLocked();
            break;
          }
          typingStepLocked();
          edited = editor_.insertText(u"\t");
          break;
        // As in every text view, these keys move the view and leave the caret where it is.
        case KeyCode::kHome:
          editor_.scrollBy(-std::numeric_limits<double>::infinity(), editorFrameLocked());
          break;
        case KeyCode::kEnd:
          editor_.scrollBy(std::numeric_limits<double>::infinity(), editorFrameLocked());
          break;
        case KeyCode::kPageUp:
        case KeyCode::kPageDown: {
          const Rect frame = editorFrameLocked();
          // A page keeps one line of the previous page in view.
          const double page = std::max(0.0, frame.height() - kPageOverlap);
          editor_.scrollBy(event.keyCode == KeyCode::kPageUp ? -page : page, frame);
          break;
        }
        default: {
          const std::string characters = event.characters.value_or("");
          const bool printable =
              !characters.empty() &&
              std::none_of(
                  characters.begin(), characters.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x20 && c != '\t'; }) &&
              characters != "\x7f";
          if (printable && !changeable) {
            refusedLocked();
          } else if (printable) {
            typingStepLocked();
            edited = editor_.insertText(utf16FromUTF8(characters));
          }
        }
      }
      const bool moved = editor_.selection() != before || editor_.tableCaret() != cellBefore;
      if (edited) {
        editedLocked(pending_, true);
        updateNoteLinkPickerLocked();
      } else if (moved) {
        typing_ = false;
        pending_.selection = true;
        picker_.reset();
      }
      // What a key typed or where it moved the caret comes into view.
      if (edited || moved) editor_.revealSelection();
    }
  }
  flush();
}

void SimulatedNotes::motionKeyLocked(const std::string& selector) {
  const TextRange before = editor_.selection();
  const auto cellBefore = editor_.tableCaret();
  const bool deletes = selector.starts_with("delete");
  if (deletes && !canChangeLocked()) {
    refusedLocked();
    return;
  }
  if (deletes) snapshotLocked();
  bool edited = false;
  editor_.performMotion(selector, editorFrameLocked().width(), edited);
  if (edited) {
    editedLocked(pending_);
    updateNoteLinkPickerLocked();
  } else {
    if (deletes) undo_.pop_back();
    typing_ = false;
    picker_.reset();
  }
  if (edited || editor_.selection() != before || editor_.tableCaret() != cellBefore) {
    pending_.selection = true;
    editor_.revealSelection();
  }
}

bool SimulatedNotes::insertImage(std::int64_t key, std::string mimeType,
                                 std::vector<std::uint8_t> data) {
  {
    std::lock_guard lock(mutex_);
    syncTypingLocked();
    NotesNote* note = library_ ? library_->note(key) : nullptr;
    if (note == nullptr) return false;
    const std::string id = "image-" + std::to_string(note->images.size() + 1);
    note->images[id] = NoteImageAttachment{std::move(mimeType), std::move(data)};
    // A paragraph of its own holding the attachment character, as a pasted picture gets.
    TextAttributes attributes;
    const std::size_t end = note->document.length();
    note->document.replace({end, 0}, u"\n", attributes);
    attributes.character.attachment = id;
    note->document.replace({end + 1, 0}, u"\uFFFC", attributes);
    const double date = std::max(NotesLibrary::referenceNow(), note->modifiedAt + 0.001);
    if (auto saved = library_->save(*note, date); !saved) libraryError_ = saved.error().message;
    if (selectedNote_ == key) showNoteLocked(key, pending_);
  }
  flush();
  return true;
}

void SimulatedNotes::scrollEditor(double deltaY) {
  std::lock_guard lock(mutex_);
  editor_.scrollBy(-deltaY, editorFrameLocked());
}

void SimulatedNotes::setSelection(TextRange range) {
  {
    std::lock_guard lock(mutex_);
    editor_.setSelection(range);
    typing_ = false;
    picker_.reset();
    pending_.selection = true;
  }
  flush();
}

bool SimulatedNotes::toggleChecklistItem(std::size_t paragraphIndex) {
  bool toggled = false;
  {
    std::lock_guard lock(mutex_);
    if (!isEditableLocked()) return false;
    if (!canChangeLocked()) {
      refusedLocked();
      return false;
    }
    snapshotLocked();
    toggled = editor_.toggleChecklistItem(paragraphIndex);
    if (toggled) {
      editedLocked(pending_);
    } else {
      undo_.pop_back();
    }
  }
  flush();
  return toggled;
}

}  // namespace ondrel::platform::notes
