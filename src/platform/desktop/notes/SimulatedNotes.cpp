#include "platform/desktop/notes/SimulatedNotes.h"

#include <algorithm>
#include <cctype>

#include "platform/Files.h"
#include "platform/Utf8.h"
#include "platform/async/Runtime.h"
#include "platform/desktop/Accessibility.h"
#include "platform/desktop/AppPasteboard.h"
#include "platform/desktop/notes/NoteHTML.h"

namespace ondrel::platform::notes {
namespace {

constexpr double kReferenceDateOffset = 978307200.0;
constexpr double kNoteListWidth = 260;
constexpr double kToolbarHeight = 52;
constexpr std::size_t kUndoLimit = 100;

double referenceNow() {
  const auto now = Runtime::clock().wallNow().time_since_epoch();
  return std::chrono::duration<double>(now).count() - kReferenceDateOffset;
}

AXObject rangeObject(TextRange range) {
  return AXObject::value(AXValue::range(
      {static_cast<std::int64_t>(range.location), static_cast<std::int64_t>(range.length)}));
}

std::optional<TextRange> textRange(const AXObject& object) {
  const auto* value = object.asValue();
  const auto range = value ? value->rangeValue() : std::nullopt;
  if (!range || range->location < 0 || range->length < 0) return std::nullopt;
  return TextRange{static_cast<std::size_t>(range->location),
                   static_cast<std::size_t>(range->length)};
}

std::u16string withoutLineBreaks(std::u16string text) {
  std::erase_if(text, [](char16_t c) { return isLineBreak(c); });
  return text;
}

AXAttributedString attributedString(const std::vector<EditorTextRun>& runs, std::size_t base) {
  AXAttributedString result;
  for (const auto& run : runs) {
    result.string += run.text;
    AXAttributedString::Run r;
    r.range = {static_cast<std::int64_t>(run.range.location - base),
               static_cast<std::int64_t>(run.range.length)};
    const bool title = run.styleName.starts_with("Title");
    const std::string face = run.bold && run.italic ? " Bold Italic"
                             : run.bold             ? " Bold"
                             : run.italic           ? " Italic"
                                                    : "";
    const std::string family = run.styleName.starts_with("Fixed") ? "Menlo" : "Helvetica Neue";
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
    if (run.underline) r.attributes.emplace_back("AXUnderline", AXObject::boolean(true));
    if (run.strikethrough) r.attributes.emplace_back("AXStrikethrough", AXObject::boolean(true));
    if (run.link) r.attributes.emplace_back("AXLink", AXObject::string(*run.link));
    if (run.listPrefix) {
      r.attributes.emplace_back(
          "AXListItemPrefix",
          AXObject::attributedString(
              {*run.listPrefix,
               {{{0, utf16Length(*run.listPrefix)}, {}}}}));
    }
    if (run.attachment) r.attributes.emplace_back("AXAttachment", AXObject::string("attachment"));
    if (run.blockQuoteLevel > 0) {
      r.attributes.emplace_back("AXBlockQuoteLevel", AXObject::number(run.blockQuoteLevel));
    }
    result.runs.push_back(std::move(r));
  }
  return result;
}

// The key a menu item's key equivalent is typed with, and the flags it needs.
bool matchesKey(const MenuItem& item, const Event& event) {
  if (item.keyEquivalent.size() != 1 || item.isSeparatorItem()) return false;
  const char key = item.keyEquivalent[0];
  const auto code = KeyCode::keyCodeFor(static_cast<char>(std::tolower(static_cast<unsigned char>(key))));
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

std::string percentDecoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out.push_back(static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::optional<std::string> queryValue(std::string_view query, std::string_view name) {
  std::size_t start = 0;
  while (start <= query.size()) {
    const auto end = std::min(query.find('&', start), query.size());
    const auto pair = query.substr(start, end - start);
    const auto equals = pair.find('=');
    if (equals != std::string_view::npos && pair.substr(0, equals) == name)
      return percentDecoded(pair.substr(equals + 1));
    start = end + 1;
  }
  return std::nullopt;
}

AppleScriptError noSuchObject(std::string what) {
  return {AppleScriptErrorNumber::kNoSuchObject, "Notes got an error: Can\u2019t get " + what + "."};
}

}  // namespace

std::shared_ptr<SimulatedNotes> SimulatedNotes::create(Options options) {
  return std::make_shared<SimulatedNotes>(std::move(options));
}

std::filesystem::path SimulatedNotes::defaultStoreFile() {
  return Files::homeDirectory() / "Library/Group Containers/group.com.apple.notes/NoteStore.sqlite";
}

SimulatedNotes::SimulatedNotes(Options options)
    : SimulatedApplication(std::string(kBundleIdentifier), "Notes"),
      options_(std::move(options)),
      windowFrame_(options_.windowFrame) {}

SimulatedNotes::~SimulatedNotes() = default;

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
    }
    menuBar_ = std::make_unique<NotesMenuBar>(
        notesMenuLanguage(options_.language),
        NotesMenuBar::Actions{[this](FormatCommand command) { applyLocked(command, pending_); },
                              [this](EditAction action) { editActionLocked(action, pending_); }});
    folder_.reset();
    selectedNote_.reset();
    editor_ = NoteEditor();
    focus_ = Focus::editor;
    undo_.clear();
    redo_.clear();
    if (library_) {
      // The newest note of the first folder, as Notes reopens where it was.
      for (const auto& folder : library_->folders()) {
        if (folder.kind != FolderKind::regular) continue;
        folder_ = folder.key;
        const auto notes = library_->notesInFolder(folder.key);
        if (!notes.empty()) showNoteLocked(notes.front()->key, pending_);
        break;
      }
    }
  }
  buildTree();
  flush();
}

void SimulatedNotes::willTerminate() {
  std::lock_guard lock(mutex_);
  library_.reset();
  pending_ = {};
}

void SimulatedNotes::flush() {
  Changes changes;
  std::vector<std::int64_t> rows;
  bool paste = false, matchStyle = false;
  std::vector<AppPasteboard::Representation> copy;
  {
    std::lock_guard lock(mutex_);
    changes = std::exchange(pending_, {});
    if (changes.rows && folder_ && library_) {
      for (const auto* note : library_->notesInFolder(*folder_)) rows.push_back(note->key);
      rowNotes_ = rows;
    }
    paste = std::exchange(pendingPaste_, false);
    matchStyle = std::exchange(pendingPasteMatchesStyle_, false);
    copy = std::exchange(pendingCopy_, {});
  }
  std::shared_ptr<AXNode> app = accessibilityApplication();
  std::shared_ptr<AXNode> editor, outline, window;
  {
    std::lock_guard lock(treeMutex_);
    editor = editorNode_;
    outline = outline_;
    window = window_;
  }
  if (changes.rows && outline) {
    std::vector<std::shared_ptr<AXNode>> children;
    const int pid = processIdentifier();
    for (std::size_t i = 0; i < rows.size(); ++i) {
      auto row = AXNode::create(pid, AXRole::kRow);
      const std::int64_t key = rows[i];
      auto weak = weak_from_this();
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
  if (editor && changes.selection) editor->post(AXNotification::kSelectedTextChanged);
  if (outline && changes.rows) outline->post(AXNotification::kSelectedRowsChanged);
  if (app && changes.focus) app->post(AXNotification::kFocusedUIElementChanged);
  if (app && changes.window) app->post(AXNotification::kFocusedWindowChanged);
  if (window && changes.layout) window->post(AXNotification::kLayoutChanged);
  if (paste) {
    postToMain([weak = std::weak_ptr<SimulatedNotes>(
                    std::static_pointer_cast<SimulatedNotes>(shared_from_this())),
                matchStyle] {
      if (auto self = weak.lock()) self->paste(matchStyle);
    });
  }
}

bool SimulatedNotes::showNoteLocked(std::int64_t key, Changes& changes) {
  if (!library_) return false;
  NotesNote* note = library_->note(key);
  if (note == nullptr) return false;
  if (folder_ != note->folder) {
    folder_ = note->folder;
    changes.layout = true;
  }
  selectedNote_ = key;
  editor_.setDocument(note->document);
  editor_.setSelection({note->document.length(), 0});
  undo_.clear();
  redo_.clear();
  changes.value = changes.selection = changes.rows = true;
  return true;
}

NotesNote* SimulatedNotes::currentNoteLocked() {
  if (!library_ || !selectedNote_) return nullptr;
  return library_->note(*selectedNote_);
}

bool SimulatedNotes::isEditableLocked() {
  const NotesNote* note = currentNoteLocked();
  return note != nullptr && (!note->passwordProtected || unlocked_.contains(note->key));
}

void SimulatedNotes::snapshotLocked() {
  undo_.emplace_back(editor_.document(), editor_.selection());
  if (undo_.size() > kUndoLimit) undo_.erase(undo_.begin());
  redo_.clear();
}

void SimulatedNotes::editedLocked(Changes& changes) {
  NotesNote* note = currentNoteLocked();
  if (note == nullptr) return;
  note->document = editor_.document();
  for (auto& [identifier, table] : editor_.tables()) note->tables[identifier] = table;
  editor_.tables().clear();
  // A new modification date even when the clock has not moved since the last save.
  const double date = std::max(referenceNow(), note->modifiedAt + 0.001);
  if (auto saved = library_->save(*note, date); !saved) {
    libraryError_ = saved.error().message;
  }
  changes.value = changes.selection = changes.rows = true;
}

void SimulatedNotes::applyLocked(FormatCommand command, Changes& changes) {
  if (!isEditableLocked()) return;
  snapshotLocked();
  if (editor_.apply(command)) {
    editedLocked(changes);
  } else {
    undo_.pop_back();
  }
}

void SimulatedNotes::editActionLocked(EditAction action, Changes& changes) {
  const bool editable = isEditableLocked();
  switch (action) {
    case EditAction::copy:
    case EditAction::cut: {
      if (!editable || editor_.selection().length == 0) return;
      const auto fragment = editor_.selectedFragment();
      const NotesNote* note = currentNoteLocked();
      pendingCopy_ = {{std::string(PasteboardType::kPlainText), fragment.utf8Text()},
                      {std::string(PasteboardType::kHTML), noteHTML(fragment, note->tables, note->images)}};
      if (action == EditAction::cut) {
        snapshotLocked();
        editor_.insertText(u"");
        editedLocked(changes);
      }
      return;
    }
    case EditAction::paste:
    case EditAction::pasteAndMatchStyle:
      if (!editable) return;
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
      if (!editable || from.empty()) return;
      to.emplace_back(editor_.document(), editor_.selection());
      auto [document, selection] = std::move(from.back());
      from.pop_back();
      editor_.setDocument(std::move(document));
      editor_.setSelection(selection);
      editedLocked(changes);
      return;
    }
    case EditAction::newNote: {
      if (!library_ || !folder_) return;
      auto added = library_->addNote(*folder_, NoteDocument(), referenceNow());
      if (!added) {
        libraryError_ = added.error().message;
        return;
      }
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
  auto weak = std::weak_ptr<SimulatedNotes>(
      std::static_pointer_cast<SimulatedNotes>(shared_from_this()));
  AppPasteboard::read(types, options_.pasteboardReadLatency,
                      [weak](std::optional<AppPasteboard::Representation> content) {
                        auto self = weak.lock();
                        if (!self || !content) return;
                        {
                          std::lock_guard lock(self->mutex_);
                          if (!self->isEditableLocked()) return;
                          self->snapshotLocked();
                          if (content->first == PasteboardType::kHTML) {
                            auto fragment = noteFragmentFromHTML(content->second);
                            self->editor_.insertAttributed(std::move(fragment.document), fragment.tables);
                          } else {
                            self->editor_.insertText(utf16FromUTF8(content->second));
                          }
                          self->editedLocked(self->pending_);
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
    if ((flags & (Modifier::kCommand | Modifier::kControl)) != 0) {
      if (menuBar_) {
        menuBar_->update(isEditableLocked() ? &editor_ : nullptr);
        for (const auto& menu : menuBar_->menus()) {
          if (auto item = itemForKey(*menu, event)) {
            item->performAction();
            break;
          }
        }
      }
    } else if (focus_ == Focus::noteList) {
      if ((event.keyCode == KeyCode::kUpArrow || event.keyCode == KeyCode::kDownArrow) &&
          !rowNotes_.empty() && selectedNote_) {
        auto at = std::find(rowNotes_.begin(), rowNotes_.end(), *selectedNote_);
        if (at != rowNotes_.end()) {
          if (event.keyCode == KeyCode::kUpArrow && at != rowNotes_.begin()) --at;
          if (event.keyCode == KeyCode::kDownArrow && at + 1 != rowNotes_.end()) ++at;
          if (*at != *selectedNote_) showNoteLocked(*at, pending_);
        }
      } else if (event.keyCode == KeyCode::kReturn || event.keyCode == KeyCode::kTab) {
        focus_ = Focus::editor;
        pending_.focus = true;
      }
    } else if (isEditableLocked()) {
      const TextRange before = editor_.selection();
      bool edited = false;
      switch (event.keyCode) {
        case KeyCode::kReturn:
        case KeyCode::kKeypadEnter:
          snapshotLocked();
          edited = editor_.insertNewline();
          break;
        case KeyCode::kDelete:
          snapshotLocked();
          edited = editor_.deleteBackward();
          break;
        case KeyCode::kForwardDelete:
          snapshotLocked();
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
          break;
        default: {
          const std::string characters = event.characters.value_or("");
          const bool printable =
              !characters.empty() && std::none_of(characters.begin(), characters.end(), [](char c) {
                return static_cast<unsigned char>(c) < 0x20 && c != '\t';
              }) && characters != "\x7f";
          if (printable) {
            snapshotLocked();
            edited = editor_.insertText(utf16FromUTF8(characters));
          }
        }
      }
      if (edited) {
        editedLocked(pending_);
      } else if (editor_.selection() != before) {
        pending_.selection = true;
      }
    }
  }
  flush();
}

std::u16string SimulatedNotes::selectedTextLocked() const {
  auto text = editor_.selectedText();
  return options_.selectedTextDropsLineBreaks ? withoutLineBreaks(std::move(text)) : text;
}

void SimulatedNotes::buildTree() {
  const int pid = processIdentifier();
  auto app = accessibilityApplication();
  if (!app || pid == 0) return;
  auto weakSelf = std::weak_ptr<SimulatedNotes>(
      std::static_pointer_cast<SimulatedNotes>(shared_from_this()));
  // Wraps a getter of the application's state: the element answers invalid once Notes is gone.
  auto get = [weakSelf](auto read) {
    return [weakSelf, read]() -> std::expected<AXObject, AXError> {
      auto self = weakSelf.lock();
      if (!self) return std::unexpected(AXError::invalidUIElement);
      std::lock_guard lock(self->mutex_);
      return read(*self);
    };
  };
  const Rect frame = options_.windowFrame;
  const Rect listFrame(frame.minX(), frame.minY() + kToolbarHeight, kNoteListWidth,
                       frame.height() - kToolbarHeight);

  auto window = AXNode::create(pid, AXRole::kWindow);
  window->set(AXAttribute::kSubrole, AXObject::string(std::string(AXRole::kStandardWindow)));
  window->setDynamic(AXAttribute::kTitle, get([](SimulatedNotes& self) -> std::expected<AXObject, AXError> {
    std::string title = "Notes";
    if (self.library_ && self.folder_) {
      if (const auto* folder = self.library_->folder(*self.folder_)) title = folder->title;
    }
    return AXObject::string(title);
  }));
  window->setDynamic(AXAttribute::kPosition, get([](SimulatedNotes& self) -> std::expected<AXObject, AXError> {
    return AXObject::value(AXValue::point(self.windowFrame_.origin));
  }));
  window->setDynamic(AXAttribute::kSize, get([](SimulatedNotes& self) -> std::expected<AXObject, AXError> {
    return AXObject::value(AXValue::size(self.windowFrame_.size));
  }));

  auto split = AXNode::create(pid, AXRole::kSplitGroup);
  auto listArea = AXNode::create(pid, AXRole::kScrollArea);
  auto outline = AXNode::create(pid, AXRole::kOutline);
  outline->set(AXAttribute::kPosition, AXObject::value(AXValue::point(listFrame.origin)));
  outline->set(AXAttribute::kSize, AXObject::value(AXValue::size(listFrame.size)));
  listArea->setChildren({outline});
  auto search = AXNode::create(pid, AXRole::kTextField);
  search->set(AXAttribute::kSubrole, AXObject::string("AXSearchField"));
  search->set(AXAttribute::kValue, AXObject::string(""));
  search->set(AXAttribute::kPosition,
              AXObject::value(AXValue::point({frame.maxX() - 220, frame.minY() + 12})));
  search->set(AXAttribute::kSize, AXObject::value(AXValue::size({200, 28})));
  auto banner = AXNode::create(pid, AXRole::kStaticText);
  banner->setDynamic(AXAttribute::kValue, get([](SimulatedNotes& self) -> std::expected<AXObject, AXError> {
    return AXObject::string(self.windowStatusTextLocked());
  }));

  auto editorArea = AXNode::create(pid, AXRole::kScrollArea);
  auto editor = AXNode::create(pid, AXRole::kTextArea);
  editorArea->setChildren({editor});
  editor->setChildren({});
  editor->set(AXAttribute::kRoleDescription, AXObject::string("text entry area"));
  editor->setDynamic(AXAttribute::kPosition, get([](SimulatedNotes& self) -> std::expected<AXObject, AXError> {
    return AXObject::value(AXValue::point(self.editorFrameLocked().origin));
  }));
  editor->setDynamic(AXAttribute::kSize, get([](SimulatedNotes& self) -> std::expected<AXObject, AXError> {
    return AXObject::value(AXValue::size(self.editorFrameLocked().size));
  }));
  // Read through the application, so the editor holds no reference to its own window.
  editor->setDynamic(AXAttribute::kWindow, [weakSelf]() -> std::expected<AXObject, AXError> {
    auto self = weakSelf.lock();
    if (!self) return std::unexpected(AXError::invalidUIElement);
    const auto window = self->mainWindowNode();
    if (!window) return std::unexpected(AXError::noValue);
    return AXObject::element(window->element());
  });
  editor->set(AXAttribute::kEnabled, AXObject::boolean(true));

  auto setter = [weakSelf](auto write) {
    return [weakSelf, write](const AXObject& value) -> AXError {
      auto self = weakSelf.lock();
      if (!self) return AXError::invalidUIElement;
      AXError result;
      {
        std::lock_guard lock(self->mutex_);
        result = write(*self, value);
      }
      self->flush();
      return result;
    };
  };
  editor->setDynamic(
      AXAttribute::kValue,
      get([](SimulatedNotes& self) -> std::expected<AXObject, AXError> {
        if (!self.isEditableLocked()) return AXObject::string("");
        return AXObject::string(self.editor_.document().utf8Text());
      }),
      setter([](SimulatedNotes& self, const AXObject& value) {
        const auto* text = value.asString();
        if (text == nullptr) return AXError::illegalArgument;
        if (!self.isEditableLocked()) return AXError::failure;
        self.snapshotLocked();
        self.editor_.setSelection({0, self.editor_.document().length()});
        self.editor_.insertText(utf16FromUTF8(*text));
        self.editedLocked(self.pending_);
        return AXError::success;
      }));
  editor->setDynamic(
      AXAttribute::kSelectedText,
      get([](SimulatedNotes& self) -> std::expected<AXObject, AXError> {
        if (!self.isEditableLocked()) return AXObject::string("");
        return AXObject::string(utf8FromUTF16(self.selectedTextLocked()));
      }),
      setter([](SimulatedNotes& self, const AXObject& value) {
        const auto* text = value.asString();
        if (text == nullptr) return AXError::illegalArgument;
        if (!self.isEditableLocked()) return AXError::failure;
        self.snapshotLocked();
        self.editor_.insertText(utf16FromUTF8(*text));
        self.editedLocked(self.pending_);
        return AXError::success;
      }));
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
  editor->setDynamic(AXAttribute::kNumberOfCharacters,
                     get([](SimulatedNotes& self) -> std::expected<AXObject, AXError> {
                       return AXObject::number(self.isEditableLocked()
                                                   ? static_cast<double>(self.editor_.document().length())
                                                   : 0);
                     }));
  editor->setDynamic(
      AXAttribute::kFocused,
      get([](SimulatedNotes& self) -> std::expected<AXObject, AXError> {
        return AXObject::boolean(self.focus_ == Focus::editor);
      }),
      setter([](SimulatedNotes& self, const AXObject& value) {
        const auto focused = value.asBoolean();
        if (!focused) return AXError::illegalArgument;
        const Focus wanted = *focused ? Focus::editor : Focus::noteList;
        if (self.focus_ != wanted) {
          self.focus_ = wanted;
          self.pending_.focus = true;
        }
        return AXError::success;
      }));
  auto parameter = [weakSelf](auto read) {
    return [weakSelf, read](const AXObject& parameter) -> std::expected<AXObject, AXError> {
      auto self = weakSelf.lock();
      if (!self) return std::unexpected(AXError::invalidUIElement);
      const auto range = textRange(parameter);
      if (!range) return std::unexpected(AXError::illegalArgument);
      std::lock_guard lock(self->mutex_);
      const std::size_t length = self->isEditableLocked() ? self->editor_.document().length() : 0;
      if (range->location > length) return std::unexpected(AXError::illegalArgument);
      TextRange clamped = *range;
      clamped.length = std::min(clamped.length, length - clamped.location);
      return read(*self, clamped);
    };
  };
  editor->setParameterized(
      AXAttribute::kBoundsForRange,
      parameter([](SimulatedNotes& self, TextRange range) -> std::expected<AXObject, AXError> {
        return AXObject::value(AXValue::rect(self.editor_.boundsForRange(range, self.editorFrameLocked())));
      }));
  editor->setParameterized(
      AXAttribute::kAttributedStringForRange,
      parameter([](SimulatedNotes& self, TextRange range) -> std::expected<AXObject, AXError> {
        if (range.length == 0) return AXObject::attributedString({});
        return AXObject::attributedString(attributedString(self.editor_.runs(range), range.location));
      }));
  editor->setParameterized(
      AXAttribute::kStringForRange,
      parameter([](SimulatedNotes& self, TextRange range) -> std::expected<AXObject, AXError> {
        return AXObject::string(utf8FromUTF16(
            std::u16string_view(self.editor_.document().text()).substr(range.location, range.length)));
      }));
  outline->setDynamic(AXAttribute::kSelectedRows, [weakSelf]() -> std::expected<AXObject, AXError> {
    auto self = weakSelf.lock();
    if (!self) return std::unexpected(AXError::invalidUIElement);
    std::shared_ptr<AXNode> outline;
    {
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
    for (std::size_t i = 0; i < rows.size() && i < keys.size(); ++i) {
      if (key == keys[i]) selected.push_back(rows[i]->element());
    }
    return AXObject::elements(selected);
  });

  split->setChildren({listArea, editorArea, search, banner});
  window->setChildren({split});

  auto menuBar = AXNode::create(pid, AXRole::kMenuBar);
  buildMenus(menuBar);

  app->setDynamic(
      AXAttribute::kFocusedUIElement,
      [weakSelf]() -> std::expected<AXObject, AXError> {
        auto self = weakSelf.lock();
        if (!self) return std::unexpected(AXError::invalidUIElement);
        std::shared_ptr<AXNode> focused;
        {
          std::lock_guard lock(self->mutex_);
          std::lock_guard tree(self->treeMutex_);
          focused = self->focus_ == Focus::editor ? self->editorNode_ : self->outline_;
        }
        if (!focused) return std::unexpected(AXError::noValue);
        return AXObject::element(focused->element());
      },
      [weakSelf](const AXObject& value) -> AXError {
        auto self = weakSelf.lock();
        if (!self) return AXError::invalidUIElement;
        const auto* element = value.asElement();
        if (element == nullptr) return AXError::illegalArgument;
        const auto editor = self->editorNode();
        {
          std::lock_guard lock(self->mutex_);
          const Focus wanted =
              editor && *element == editor->element() ? Focus::editor : Focus::noteList;
          if (self->focus_ != wanted) {
            self->focus_ = wanted;
            self->pending_.focus = true;
          }
        }
        self->flush();
        return AXError::success;
      });
  app->setDynamic(AXAttribute::kFocusedWindow, [weakSelf]() -> std::expected<AXObject, AXError> {
    auto self = weakSelf.lock();
    if (!self) return std::unexpected(AXError::invalidUIElement);
    std::lock_guard lock(self->treeMutex_);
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
    if (self->window_) windows.push_back(self->window_->element());
    if (self->auxiliary_) windows.push_back(self->auxiliary_->element());
    return AXObject::elements(windows);
  });
  app->setChildren({window, menuBar});
  {
    std::lock_guard lock(treeMutex_);
    window_ = window;
    editorNode_ = editor;
    outline_ = outline;
    menuBarNode_ = menuBar;
    banner_ = banner;
  }
  {
    std::lock_guard lock(mutex_);
    pending_.rows = true;
  }
}

void SimulatedNotes::buildMenus(const std::shared_ptr<AXNode>& bar) {
  const int pid = processIdentifier();
  auto weakSelf = std::weak_ptr<SimulatedNotes>(
      std::static_pointer_cast<SimulatedNotes>(shared_from_this()));
  // Reads an item's state with the marks brought up to date for the selection.
  auto itemGetter = [weakSelf](std::weak_ptr<MenuItem> weakItem, auto read) {
    return [weakSelf, weakItem, read]() -> std::expected<AXObject, AXError> {
      auto self = weakSelf.lock();
      auto item = weakItem.lock();
      if (!self || !item) return std::unexpected(AXError::invalidUIElement);
      std::lock_guard lock(self->mutex_);
      self->menuBar_->update(self->isEditableLocked() ? &self->editor_ : nullptr);
      return read(*item);
    };
  };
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
          itemNode->setDynamic(AXAttribute::kMenuItemMarkChar, itemGetter(weakItem, [](const MenuItem& i) {
                                 return AXObject::string(NotesMenuBar::markCharacter(i));
                               }));
          itemNode->setDynamic(AXAttribute::kEnabled, itemGetter(weakItem, [](const MenuItem& i) {
                                 return AXObject::boolean(i.isEnabled);
                               }));
          if (!item->keyEquivalent.empty()) {
            itemNode->set(AXAttribute::kMenuItemCmdChar,
                          AXObject::string(NotesMenuBar::commandCharacter(*item)));
            itemNode->set(AXAttribute::kMenuItemCmdModifiers,
                          AXObject::number(NotesMenuBar::commandModifiers(*item)));
          }
          if (!item->isSeparatorItem()) {
            itemNode->setAction(AXAction::kPress, [weakSelf, weakItem]() -> AXError {
              auto self = weakSelf.lock();
              auto item = weakItem.lock();
              if (!self || !item) return AXError::invalidUIElement;
              {
                std::lock_guard lock(self->mutex_);
                self->menuBar_->update(self->isEditableLocked() ? &self->editor_ : nullptr);
                item->performAction();
              }
              self->flush();
              return AXError::success;
            });
          }
          if (item->submenu) itemNode->setChildren({menuNode(item->submenu)});
          items.push_back(itemNode);
        }
        node->setChildren(items);
        return node;
      };
  std::vector<std::shared_ptr<AXNode>> barItems;
  for (const auto& menu : menuBar_->menus()) {
    auto barItem = AXNode::create(pid, AXRole::kMenuBarItem);
    barItem->set(AXAttribute::kTitle, AXObject::string(menu->title));
    barItem->setChildren({menuNode(menu)});
    barItems.push_back(barItem);
  }
  bar->setChildren(barItems);
}

bool SimulatedNotes::clickMenuItem(const std::string& menuTitle, const std::string& itemTitle,
                                   const std::string& submenuItem) {
  bool clicked = false;
  {
    std::lock_guard lock(mutex_);
    if (!menuBar_) return false;
    menuBar_->update(isEditableLocked() ? &editor_ : nullptr);
    for (const auto& menu : menuBar_->menus()) {
      if (menu->title != menuTitle) continue;
      auto item = menu->itemWithTitle(itemTitle);
      if (item && !submenuItem.empty()) item = item->submenu ? item->submenu->itemWithTitle(submenuItem) : nullptr;
      if (item) clicked = item->performAction();
    }
  }
  flush();
  return clicked;
}

bool SimulatedNotes::openURL(const std::string& url) {
  std::string_view rest(url);
  constexpr std::string_view kScheme = "applenotes:";
  if (rest.size() < kScheme.size()) return false;
  std::string scheme(rest.substr(0, kScheme.size()));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (scheme != kScheme) return false;
  rest.remove_prefix(kScheme.size());
  std::optional<std::string> identifier;
  if (rest.starts_with("//showNote?")) {
    identifier = queryValue(rest.substr(11), "identifier");
  } else if (rest.starts_with("note/")) {
    const auto path = rest.substr(5);
    identifier = percentDecoded(path.substr(0, path.find('?')));
  }
  if (!identifier || identifier->empty()) return false;
  bool shown = false;
  {
    std::lock_guard lock(mutex_);
    NotesNote* note = library_ ? library_->noteWithIdentifier(*identifier) : nullptr;
    if (note != nullptr) shown = showNoteLocked(note->key, pending_);
  }
  flush();
  if (shown) activate();
  return shown;
}

namespace {

// The listing of the notes of top-level folders with given names (the skills and templates
// fetch): rows split by U+001E, fields by U+001F, each note with its HTML body.
std::optional<AppleScriptAnswer> answerFolderListing(const ParsedAppleScript& script, std::mutex& mutex,
                                                     const NotesLibrary* library,
                                                     const std::set<std::int64_t>& unlocked,
                                                     const std::function<std::string(const NotesNote&)>& body) {
  AppleScriptLines lines(script.lines);
  const std::string fields = "fieldSeparator & folderID & fieldSeparator & folderName & fieldSeparator & accountName";
  std::optional<std::vector<AppleScriptValue>> condition;
  std::optional<std::vector<AppleScriptValue>> folderRow;
  std::optional<std::vector<AppleScriptValue>> noteRow;
  const bool head = lines.skip("set rowSeparator to ASCII character 30") &&
                    lines.skip("set fieldSeparator to ASCII character 31") && lines.skip("set «w» to {}") &&
                    lines.skip("repeat with theAccount in accounts") &&
                    lines.skip("set accountName to name of theAccount as text") &&
                    lines.skip("repeat with theFolder in folders of theAccount") &&
                    lines.skip("set folderName to name of theFolder as text") &&
                    lines.skip("set isRootFolder to false") && lines.skip("try") &&
                    lines.skip("set isRootFolder to (class of (container of theFolder)) is account") &&
                    lines.skip("end try") &&
                    (condition = lines.next("if isRootFolder and (folderName is «s» or folderName is «s») then")) &&
                    lines.skip("set folderID to «s»") && lines.skip("try") &&
                    lines.skip("set folderID to id of theFolder as text") && lines.skip("end try") &&
                    lines.skip("if folderID is «s» then") &&
                    lines.skip("set folderID to accountName & «s» & folderName") && lines.skip("end if") &&
                    (folderRow = lines.next("set end of «w» to «s» & " + fields)) &&
                    lines.skip("repeat with theNote in notes of theFolder") &&
                    lines.skip("set noteID to id of theNote as text") &&
                    lines.skip("set noteTitle to name of theNote as text");
  if (!head) return std::nullopt;
  (void)lines.skip("set modifiedSeconds to «s»");
  const std::string noteFields = fields + " & fieldSeparator & noteID & fieldSeparator & noteTitle & fieldSeparator & ";
  if (!lines.skip("set noteBody to body of theNote as text")) return std::nullopt;
  noteRow = lines.next("set end of «w» to «s» & " + noteFields + "«w» & fieldSeparator & noteBody");
  if (!noteRow) noteRow = lines.next("set end of «w» to «s» & " + noteFields + "«s» & fieldSeparator & noteBody");
  if (!noteRow || !lines.skip("end repeat") || !lines.skip("end if") || !lines.skip("end repeat") ||
      !lines.skip("end repeat") || !lines.skip("set AppleScript's text item delimiters to rowSeparator") ||
      !lines.skip("set «w» to «w» as text") || !lines.skip("set AppleScript's text item delimiters to «s»") ||
      !lines.skip("return «w»") || !lines.atEnd()) {
    return std::nullopt;
  }
  const std::string names[] = {(*condition)[0].text, (*condition)[1].text};
  const std::string folderKind = (*folderRow)[1].text;
  const std::string noteKind = (*noteRow)[1].text;
  std::lock_guard lock(mutex);
  if (!library) return AppleScriptAnswer(std::string());
  std::vector<std::string> rows;
  for (const auto& account : library->accounts()) {
    for (const auto& folder : library->folders()) {
      if (folder.parent || folder.account != account.key || (folder.title != names[0] && folder.title != names[1])) {
        continue;
      }
      const std::string prefix = library->folderID(folder) + "\x1F" + folder.title + "\x1F" + account.name;
      rows.push_back(folderKind + "\x1F" + prefix);
      for (const NotesNote* note : library->notesInFolder(folder.key)) {
        if (note->passwordProtected && !unlocked.contains(note->key)) {
          return AppleScriptAnswer(std::unexpected(noSuchObject("body of note id \"" + library->noteID(*note) + "\"")));
        }
        rows.push_back(noteKind + "\x1F" + prefix + "\x1F" + library->noteID(*note) + "\x1F" + note->title +
                       "\x1F\x1F" + body(*note));
      }
    }
  }
  std::string answer;
  for (const auto& row : rows) {
    if (!answer.empty()) answer += "\x1E";
    answer += row;
  }
  return AppleScriptAnswer(answer);
}

}  // namespace

std::string SimulatedNotes::bodyLocked(const NotesNote& note) const {
  return noteHTML(note.document, note.tables, note.images);
}

std::optional<AppleScriptAnswer> SimulatedNotes::answerScript(const ParsedAppleScript& script) {
  if (auto answer = answerSelectionScript(script)) return answer;
  if (auto answer = answerNoteScript(script)) return answer;
  if (auto answer = answerFolderListing(script, mutex_, library_.get(), unlocked_,
                                         [this](const NotesNote& note) { return bodyLocked(note); })) {
    return answer;
  }
  return answerShowFolder(script);
}

namespace {

// The tail both body forms share: the body read in a try block, then the answer line.
bool matchBodyTail(AppleScriptLines& lines) {
  return lines.skip("try") && lines.skip("set theBody to body of theNote") &&
         lines.skip("on error errMsg number errNum") &&
         lines.next("return «s» & errNum & «s» & errMsg") && lines.skip("end try") &&
         lines.next("return (id of theNote as text) & «s» & (name of theNote as text) & «s» & "
                    "theBody") &&
         lines.atEnd();
}

constexpr std::string_view kSeparator = "\x1E";

}  // namespace

std::optional<AppleScriptAnswer> SimulatedNotes::answerSelectionScript(
    const ParsedAppleScript& script) {
  auto prefix = [](AppleScriptLines& lines) {
    return lines.skip("set sel to selection") &&
           lines.next("if (count of sel) is 0 then return «s»") &&
           lines.skip("set theNote to item 1 of sel");
  };
  AppleScriptLines lines(script.lines);
  if (!prefix(lines)) return std::nullopt;
  const bool metadataOnly =
      lines.next("return (id of theNote as text) & «s» & (name of theNote as text)") &&
      lines.atEnd();
  if (!metadataOnly) {
    AppleScriptLines body(script.lines);
    if (!prefix(body) || !matchBodyTail(body)) return std::nullopt;
  }
  std::lock_guard lock(mutex_);
  NotesNote* note = currentNoteLocked();
  if (note == nullptr) return AppleScriptAnswer(std::string());
  const std::string head = library_->noteID(*note) + std::string(kSeparator) + note->title;
  if (metadataOnly) return AppleScriptAnswer(head);
  if (note->passwordProtected && !unlocked_.contains(note->key)) {
    const auto error = noSuchObject("body of note id \"" + library_->noteID(*note) + "\"");
    return AppleScriptAnswer("ERR:" + std::to_string(error.number) + ":" + error.message);
  }
  return AppleScriptAnswer(head + std::string(kSeparator) + bodyLocked(*note));
}

std::optional<AppleScriptAnswer> SimulatedNotes::answerNoteScript(const ParsedAppleScript& script) {
  AppleScriptLines lines(script.lines);
  if (!lines.skip("try")) return std::nullopt;
  const auto id = lines.next("set theNote to note id «s»");
  if (!id || !lines.skip("on error errMsg number errNum") ||
      !lines.next("if errNum is -1728 then return «s»") ||
      !lines.next("return «s» & errNum & «s» & errMsg") || !lines.skip("end try") ||
      !matchBodyTail(lines)) {
    return std::nullopt;
  }
  std::lock_guard lock(mutex_);
  NotesNote* note = library_ ? library_->noteWithID((*id)[0].text) : nullptr;
  if (note == nullptr) return AppleScriptAnswer(std::string());
  const std::string head = library_->noteID(*note) + std::string(kSeparator) + note->title;
  if (note->passwordProtected && !unlocked_.contains(note->key)) {
    const auto error = noSuchObject("body of note id \"" + library_->noteID(*note) + "\"");
    return AppleScriptAnswer("ERR:" + std::to_string(error.number) + ":" + error.message);
  }
  return AppleScriptAnswer(head + std::string(kSeparator) + bodyLocked(*note));
}

std::optional<AppleScriptAnswer> SimulatedNotes::answerShowFolder(const ParsedAppleScript& script) {
  AppleScriptLines lines(script.lines);
  if (!lines.skip("activate")) return std::nullopt;
  // With an account, or (for a folder whose account has no name) from the top of the library.
  const auto account = lines.next("set targetAccount to account «s»");
  const auto first = account ? lines.next("set targetFolder to folder «s» of targetAccount")
                             : lines.next("set targetFolder to folder «s»");
  if (!first) return std::nullopt;
  std::vector<std::string> path{(*first)[0].text};
  while (auto next = lines.next("set targetFolder to folder «s» of targetFolder")) {
    path.push_back((*next)[0].text);
  }
  if (!lines.skip("show targetFolder") || !lines.atEnd()) return std::nullopt;
  activate();
  std::optional<AppleScriptAnswer> answer;
  {
    std::lock_guard lock(mutex_);
    const NotesAccount* found = nullptr;
    if (library_ && account) {
      for (const auto& a : library_->accounts()) {
        if (a.name == (*account)[0].text) found = &a;
      }
      if (found == nullptr) return AppleScriptAnswer(std::unexpected(noSuchObject("account \"" + (*account)[0].text + "\"")));
    }
    if (!library_) return AppleScriptAnswer(std::unexpected(noSuchObject("folder")));
    std::optional<std::int64_t> parent;
    std::optional<std::int64_t> folderKey;
    for (const auto& name : path) {
      folderKey.reset();
      for (const auto& folder : library_->folders()) {
        const bool inPlace = parent ? folder.parent == parent
                                    : (!folder.parent && (found == nullptr || folder.account == found->key));
        if (inPlace && folder.title == name) folderKey = folder.key;
      }
      if (!folderKey) return AppleScriptAnswer(std::unexpected(noSuchObject("folder \"" + name + "\"")));
      parent = folderKey;
    }
    folder_ = folderKey;
    const auto notes = library_->notesInFolder(*folderKey);
    if (!notes.empty()) {
      showNoteLocked(notes.front()->key, pending_);
    } else {
      selectedNote_.reset();
      editor_ = NoteEditor();
      pending_.value = pending_.selection = pending_.rows = true;
    }
    pending_.layout = true;
    answer = AppleScriptAnswer(std::nullopt);
  }
  flush();
  return answer;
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
  return library_ ? library_->notes() : std::vector<NotesNote>{};
}

std::vector<std::int64_t> SimulatedNotes::noteListKeys() const {
  std::lock_guard lock(mutex_);
  return rowNotes_;
}

std::optional<NotesNote> SimulatedNotes::note(std::int64_t key) const {
  std::lock_guard lock(mutex_);
  if (!library_) return std::nullopt;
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

std::string SimulatedNotes::windowStatusTextLocked() const {
  if (!library_) return "Notes could not open its library: " + libraryError_.value_or("");
  if (libraryError_) return "Notes could not save: " + *libraryError_;
  if (library_->isReadOnly()) return std::string(kReadOnlyMessage);
  if (selectedNote_) {
    for (const auto& note : library_->notes()) {
      if (note.key == *selectedNote_ && note.passwordProtected && !unlocked_.contains(note.key))
        return "This note is locked.";
    }
  }
  return {};
}

Rect SimulatedNotes::editorFrameLocked() const {
  const Rect& frame = windowFrame_;
  return Rect(frame.minX() + kNoteListWidth, frame.minY() + kToolbarHeight,
              frame.width() - kNoteListWidth, frame.height() - kToolbarHeight);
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

bool SimulatedNotes::showNote(std::int64_t key) {
  bool shown;
  {
    std::lock_guard lock(mutex_);
    shown = showNoteLocked(key, pending_);
  }
  flush();
  return shown;
}

bool SimulatedNotes::insertImage(std::int64_t key, std::string mimeType,
                                 std::vector<std::uint8_t> data) {
  {
    std::lock_guard lock(mutex_);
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
    const double date = std::max(referenceNow(), note->modifiedAt + 0.001);
    if (auto saved = library_->save(*note, date); !saved) libraryError_ = saved.error().message;
    if (selectedNote_ == key) showNoteLocked(key, pending_);
  }
  flush();
  return true;
}

bool SimulatedNotes::showFolder(std::int64_t folderKey) {
  {
    std::lock_guard lock(mutex_);
    if (!library_ || library_->folder(folderKey) == nullptr) return false;
    folder_ = folderKey;
    const auto notes = library_->notesInFolder(folderKey);
    if (!notes.empty()) {
      showNoteLocked(notes.front()->key, pending_);
    } else {
      selectedNote_.reset();
      editor_ = NoteEditor();
      pending_.value = pending_.selection = pending_.rows = true;
    }
    pending_.layout = true;
  }
  flush();
  return true;
}

void SimulatedNotes::setSelection(TextRange range) {
  {
    std::lock_guard lock(mutex_);
    editor_.setSelection(range);
    pending_.selection = true;
  }
  flush();
}

void SimulatedNotes::focusEditor() {
  {
    std::lock_guard lock(mutex_);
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
    if (found == passwords_.end() || found->second != password) return false;
    unlocked_.insert(key);
    if (selectedNote_ == key) pending_.value = pending_.selection = true;
  }
  flush();
  return true;
}

bool SimulatedNotes::toggleChecklistItem(std::size_t paragraphIndex) {
  bool toggled = false;
  {
    std::lock_guard lock(mutex_);
    if (!isEditableLocked()) return false;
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

void SimulatedNotes::setWindowFrame(const Rect& frame) {
  bool moved, resized;
  {
    std::lock_guard lock(mutex_);
    moved = frame.origin != windowFrame_.origin;
    resized = frame.size != windowFrame_.size;
    windowFrame_ = frame;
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
  const Rect frame(options_.windowFrame.maxX() + 20, options_.windowFrame.minY(), 320, 400);
  window->set(AXAttribute::kPosition, AXObject::value(AXValue::point(frame.origin)));
  window->set(AXAttribute::kSize, AXObject::value(AXValue::size(frame.size)));
  auto list = AXNode::create(processIdentifier(), AXRole::kGroup);
  window->setChildren({list});
  std::shared_ptr<AXNode> main;
  {
    std::lock_guard lock(treeMutex_);
    if (auxiliary_) return;
    auxiliary_ = window;
    main = window_;
  }
  app->setChildren({main, window, menuBarNode()});
  app->post(AXNotification::kWindowCreated);
  app->post(AXNotification::kFocusedWindowChanged);
}

void SimulatedNotes::closeAuxiliaryWindow() {
  auto app = accessibilityApplication();
  std::shared_ptr<AXNode> window, main;
  {
    std::lock_guard lock(treeMutex_);
    window = std::exchange(auxiliary_, nullptr);
    main = window_;
  }
  if (!window || !app) return;
  app->setChildren({main, menuBarNode()});
  window->destroy();
  app->post(AXNotification::kFocusedWindowChanged);
}

}  // namespace ondrel::platform::notes
