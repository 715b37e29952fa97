// Links in the shown note: a click opens one, and the note-link list that ">>" brings up while a
// note link is typed (filtered by what follows the ">>", chosen with the arrows and Return or a
// click), which puts a link to the chosen note, titled as the note, in place of what was typed.
#include <algorithm>

#include "platform/PercentEncoding.h"
#include "platform/Utf8.h"
#include "platform/desktop/TextGeometry.h"
#include "platform/desktop/Workspace.h"
#include "platform/desktop/notes/SimulatedNotes.h"

namespace ondrel::platform::notes {
namespace {

// Folds only ASCII letters. Bytes of multi-byte UTF-8 characters lie outside A to Z, so they pass
// through unchanged and the text stays valid; "É" and "é" therefore stay different.
std::string foldedCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

// Finds the line under the click, then the character whose caret positions enclose it. Nothing is
// answered for a click on a table line, past a line's last character or below the text.
std::optional<std::string> NoteEditor::linkAt(Point point, const Rect& frame) const {
  // The frame's corner is taken off and the scroll offset added, because the lines are measured
  // from the top of the text. With the frame's top at 100 and a scroll of 40, a click at 130 is at
  // 70 in the text.
  const Point inText{point.x - frame.minX(), point.y - frame.minY() + scrollOffset(frame)};
  const auto laidOut = layout(frame.width(), {.height = inText.y, .offset = 0});
  for (const auto& line : laidOut.lines()) {
    if (inText.y < line.top || inText.y >= line.top + line.height) continue;
    if (line.table) return std::nullopt;
    for (std::size_t i = line.start; i < line.end; ++i) {
      // Half-open, so a click exactly on the border of two characters belongs to the right one
      // alone.
      if (inText.x >= line.caretX(i) && inText.x < line.caretX(i + 1))
        return document_.attributesAt(i).character.link;
    }
    return std::nullopt;
  }
  return std::nullopt;
}

bool SimulatedNotes::clickTableCell(Point point) {
  {
    std::lock_guard lock(mutex_);
    if (!isEditableLocked() || !editor_.clickTableCell(point, editorFrameLocked())) return false;
    focus_ = Focus::editor;
    // A click into a cell ends the running typing or replacement and closes the note-link list,
    // whose start is a place in the text outside the cell.
    typing_ = replacing_ = false;
    picker_.reset();
    pending_.focus = pending_.selection = true;
  }
  flush();
  return true;
}

// The link is copied out under the lock and opened after it is released, since opening a URL can
// lead back into openURL, which locks the same mutex.
bool SimulatedNotes::openLinkAt(Point point) {
  std::optional<std::string> link;
  {
    std::lock_guard lock(mutex_);
    if (!isEditableLocked()) return false;
    link = editor_.linkAt(point, editorFrameLocked());
  }
  if (!link) return false;
  Workspace::shared().openURL(*link);
  return true;
}

std::optional<SimulatedNotes::NoteLinkPicker> SimulatedNotes::noteLinkPicker() const {
  std::lock_guard lock(mutex_);
  return picker_;
}

// Brings the list in line with the caret. In "See >>pan" with the caret at 9, start is 4 and the
// query is the 3 characters from 6, "pan". A list opens only when the caret stands right after
// ">>", so typing on after Escape does not bring it back.
void SimulatedNotes::updateNoteLinkPickerLocked() {
  const auto& text = editor_.document().text();
  const TextRange selection = editor_.selection();
  if (editor_.tableCaret() || selection.length > 0) {
    picker_.reset();
    return;
  }
  const std::size_t caret = selection.location;
  if (picker_) {
    const std::size_t start = picker_->start;
    // The caret test must come first: it keeps start inside the text for compare and the range
    // below from running backwards.
    const bool intact = caret >= start + 2 && text.compare(start, 2, u">>") == 0 &&
                        std::none_of(text.begin() + static_cast<std::ptrdiff_t>(start),
                                     text.begin() + static_cast<std::ptrdiff_t>(caret),
                                     [](char16_t c) { return isLineBreak(c); });
    if (!intact) {
      picker_.reset();
      return;
    }
    picker_->query = utf8FromUTF16(std::u16string_view(text).substr(start + 2, caret - start - 2));
    fillNoteLinkPickerLocked();
    return;
  }
  if (caret >= 2 && text.compare(caret - 2, 2, u">>") == 0) {
    picker_ = NoteLinkPicker{.start = caret - 2};
    fillNoteLinkPickerLocked();
  }
}

// Rebuilds the rows from the query. An empty query is found in every title, so a bare ">>" offers
// all notes but the one shown and those in a trash folder.
void SimulatedNotes::fillNoteLinkPickerLocked() {
  picker_->notes.clear();
  picker_->titles.clear();
  if (!library_) return;
  const std::string query = foldedCase(picker_->query);
  std::vector<const NotesNote*> found;
  for (const auto& note : library_->notes()) {
    if (note.key == selectedNote_) continue;
    const NotesFolder* folder = library_->folder(note.folder);
    if (folder != nullptr && folder->kind == FolderKind::trash) continue;
    if (foldedCase(note.title).find(query) == std::string::npos) continue;
    found.push_back(&note);
  }
  // Newest first; notes changed at the same time keep the library's order. The sort must precede
  // the cut to kNoteLinkPickerRows, or newer notes could be dropped.
  std::stable_sort(found.begin(), found.end(), [](const NotesNote* a, const NotesNote* b) {
    return a->modifiedAt > b->modifiedAt;
  });
  if (found.size() > kNoteLinkPickerRows) found.resize(kNoteLinkPickerRows);
  for (const auto* note : found) {
    picker_->notes.push_back(note->key);
    picker_->titles.push_back(note->title);
  }
  // The highlight keeps its row while the list narrows, unless that row is gone: row 4 becomes row
  // 1 when two notes are left.
  picker_->highlighted = std::min(picker_->highlighted, found.empty() ? 0 : found.size() - 1);
}

// True means the list has used the key; false leaves it to the caller.
bool SimulatedNotes::noteLinkPickerKeyLocked(const Event& event) {
  if (!picker_) return false;
  switch (event.keyCode) {
    case KeyCode::kUpArrow:
    case KeyCode::kDownArrow: {
      if (picker_->notes.empty()) return true;
      const std::size_t last = picker_->notes.size() - 1;
      std::size_t& row = picker_->highlighted;
      row = event.keyCode == KeyCode::kUpArrow ? (row == 0 ? 0 : row - 1) : std::min(last, row + 1);
      pending_.selection = true;
      return true;
    }
    case KeyCode::kReturn:
    case KeyCode::kKeypadEnter:
    case KeyCode::kTab:
      // With nothing to choose, the list closes and the key is handed back.
      if (picker_->notes.empty()) {
        picker_.reset();
        return false;
      }
      return insertNoteLinkLocked(picker_->highlighted, pending_);
    case KeyCode::kEscape:
      picker_.reset();
      pending_.selection = true;
      return true;
    default:
      return false;
  }
}

// Needs an open list and a valid row. The target and start are read before the reset, which
// destroys them; from there on the list is closed even if nothing is inserted.
bool SimulatedNotes::insertNoteLinkLocked(std::size_t row, Changes& changes) {
  if (!picker_ || row >= picker_->notes.size() || !library_) return false;
  const NotesNote* target = library_->note(picker_->notes[row]);
  const std::size_t start = picker_->start;
  picker_.reset();
  if (target == nullptr || !canChangeLocked()) return false;
  std::string url = "applenotes:note/" + percentEncoded(target->identifier);
  if (const NotesAccount* account = target->account ? library_->account(*target->account) : nullptr;
      account != nullptr && !account->linkOwner().empty()) {
    // The owner is the account's user, which the readers of links check the link against.
    url += "?ownerIdentifier=" + percentEncoded(account->linkOwner(), kQueryItemAllowed);
  }
  const std::u16string title = utf16FromUTF8(target->title);
  const std::size_t caret = editor_.selection().location;
  // Both are unsigned, so a caret before start would make the length below wrap round.
  if (caret < start) return false;
  snapshotLocked();
  // For "See >>pan", {4, 5} is replaced by "Pancakes", {4, 8} gets the link and the caret ends at
  // 12. Lengths count UTF-16 units, as the editor's ranges do.
  editor_.setSelection({start, caret - start});
  editor_.insertText(title);
  editor_.setSelection({start, title.size()});
  editor_.addLink(url);
  editor_.setSelection({start + title.size(), 0});
  editedLocked(changes);
  editor_.revealSelection();
  return true;
}

bool SimulatedNotes::chooseNoteLink(std::size_t row) {
  bool inserted = false;
  {
    std::lock_guard lock(mutex_);
    inserted = insertNoteLinkLocked(row, pending_);
  }
  flush();
  return inserted;
}

}  // namespace ondrel::platform::notes
