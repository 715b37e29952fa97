// Notes' search field: a click puts the keys there, what is typed filters the note list to the
// notes (of every folder but Recently Deleted) whose title or text holds every word of it,
// ignoring case and diacritics, newest first; Return opens the first, Escape ends the search and
// the folder's notes come back. Keys typed there never reach the editor.
#include <algorithm>
#include <utility>

#include "platform/Unicode.h"
#include "platform/Utf8.h"
#include "platform/desktop/AppPasteboard.h"
#include "platform/desktop/TextNavigation.h"
#include "platform/desktop/notes/SimulatedNotes.h"

namespace ondrel::platform::notes {
namespace {

// The words of a search, folded; control characters count as spaces.
std::vector<unicode::FoldedNeedle> searchWords(std::u16string_view search) {
  std::vector<unicode::FoldedNeedle> words;
  std::u16string word;
  auto finish = [&] {
    if (word.empty()) return;
    auto folded = unicode::foldForSearch(utf8FromUTF16(word)).folded;
    if (!folded.empty()) words.emplace_back(std::move(folded));
    word.clear();
  };
  for (const char16_t unit : search) {
    if (unit <= 0x20 || unit == 0x7F || unit == 0xA0 || unit == 0x3000) {
      finish();
    } else {
      word.push_back(unit);
    }
  }
  finish();
  return words;
}

}  // namespace

std::vector<std::int64_t> SimulatedNotes::listedNotesLocked() const {
  std::vector<std::int64_t> keys;
  if (!library_) return keys;
  if (!search_) {
    if (folder_) {
      for (const auto* note : library_->notesInFolder(*folder_)) keys.push_back(note->key);
    }
    return keys;
  }
  const auto words = searchWords(*search_);
  if (words.empty()) return keys;
  syncTypingLocked();
  std::vector<const NotesNote*> found;
  for (const auto& note : library_->notes()) {
    const NotesFolder* folder = library_->folder(note.folder);
    if (folder != nullptr && folder->kind == FolderKind::trash) continue;
    // A locked note shows only its title until it is unlocked.
    const bool readable = !note.passwordProtected || unlocked_.contains(note.key);
    auto& folded = searchTexts_[note.key];
    const std::uint64_t revision = readable ? note.document.revision() : 0;
    if (folded.first != revision || folded.second.empty()) {
      folded = {revision, unicode::foldForSearch(note.title + "\n" +
                                                 (readable ? note.document.utf8Text() : ""))
                              .folded};
    }
    const bool all = std::all_of(words.begin(), words.end(),
                                 [&](const auto& word) { return word.isIn(folded.second); });
    if (all) found.push_back(&note);
  }
  std::stable_sort(found.begin(), found.end(), [](const NotesNote* a, const NotesNote* b) {
    return a->modifiedAt > b->modifiedAt;
  });
  for (const auto* note : found) keys.push_back(note->key);
  return keys;
}

void SimulatedNotes::focusSearch() {
  {
    std::lock_guard lock(mutex_);
    // As a field takes the keys, its text is selected: what is typed next replaces it.
    if (focus_ != Focus::search) {
      pending_.focus = true;
      searchSelected_ = search_.has_value();
    }
    focus_ = Focus::search;
    picker_.reset();
  }
  flush();
}

std::optional<std::u16string> SimulatedNotes::searchText() const {
  std::lock_guard lock(mutex_);
  return search_;
}

void SimulatedNotes::editSearchLocked(std::u16string text) {
  if (text.empty()) {
    search_.reset();
  } else {
    search_ = std::move(text);
  }
  pending_.rows = true;
  pending_.searchValue = true;
}

void SimulatedNotes::insertIntoSearchLocked(std::u16string_view text) {
  std::u16string query = std::exchange(searchSelected_, false) ? u"" : search_.value_or(u"");
  for (const char16_t unit : text) {
    // A field of one line: line breaks and tabs become spaces, other controls are left out.
    if (unit == u'\t' || isLineBreak(unit)) {
      query.push_back(u' ');
    } else if (unit >= 0x20 && unit != 0x7F) {
      query.push_back(unit);
    }
  }
  editSearchLocked(std::move(query));
}

bool SimulatedNotes::searchEditActionLocked(EditAction action) {
  switch (action) {
    case EditAction::selectAll:
      searchSelected_ = search_.has_value();
      return true;
    case EditAction::copy:
    case EditAction::cut:
      // Nothing selected, nothing to copy: the clipboard keeps what it had.
      if (!searchSelected_ || !search_) return true;
      pendingCopy_ = {{std::string(PasteboardType::kPlainText), utf8FromUTF16(*search_)}};
      if (action == EditAction::cut) {
        searchSelected_ = false;
        editSearchLocked({});
      }
      return true;
    default:
      return false;
  }
}

void SimulatedNotes::searchKeyLocked(const Event& event) {
  const ModifierFlags flags = event.modifierFlags & Modifier::kShortcutMask;
  std::u16string query = search_.value_or(u"");
  switch (event.keyCode) {
    case KeyCode::kEscape:
      // The search ends: the folder's notes come back, the list has the keys.
      editSearchLocked({});
      focus_ = Focus::noteList;
      pending_.focus = true;
      return;
    case KeyCode::kReturn:
    case KeyCode::kKeypadEnter: {
      if (!search_) return;
      const auto results = listedNotesLocked();
      if (results.empty()) return;
      showNoteLocked(results.front(), pending_);
      focus_ = Focus::editor;
      pending_.focus = true;
      return;
    }
    case KeyCode::kDelete: {
      if (std::exchange(searchSelected_, false)) query.clear();
      if (query.empty()) return editSearchLocked({});
      std::size_t from = previousCharacter(query, query.size());
      if ((flags & Modifier::kOption) != 0) from = previousWordStart(query, query.size());
      if ((flags & Modifier::kCommand) != 0) from = 0;
      editSearchLocked(query.substr(0, from));
      return;
    }
    default:
      break;
  }
  if ((flags & (Modifier::kCommand | Modifier::kControl)) != 0) return;
  const std::string characters = event.characters.value_or("");
  if (!characters.empty()) insertIntoSearchLocked(utf16FromUTF8(characters));
}

}  // namespace ondrel::platform::notes
