// Notes' folder list, shown and hidden by View › Show Folders / Hide Folders: a column left of
// the note list holding each account's name over its folders (a folder inside another under it,
// a level further in, in the library's order), the shown folder selected. A click on a folder
// shows its notes; with the list focused, Up and Down go to the folder above or below (scrolled
// into view) and Tab goes on to the note list. More rows than the column holds scroll within it.
// Hidden, the note list and the editor take its room back.
#include <algorithm>
#include <set>

#include "platform/desktop/Accessibility.h"
#include "platform/desktop/notes/SimulatedNotes.h"
#include "platform/desktop/notes/internal/SimulatedNotesInternal.h"

namespace ondrel::platform::notes {

namespace {

// A folder, then the folders inside it; a parent loop in a damaged store ends at a folder
// already listed.
void addFolder(std::vector<SimulatedNotes::FolderListRow>& rows, std::set<std::int64_t>& listed,
               const std::vector<NotesFolder>& folders, const NotesFolder& folder, int level) {
  if (!listed.insert(folder.key).second) return;
  rows.push_back({folder.key, folder.title, level});
  for (const auto& child : folders) {
    if (child.parent == folder.key) addFolder(rows, listed, folders, child, level + 1);
  }
}

}  // namespace

std::vector<SimulatedNotes::FolderListRow> SimulatedNotes::folderListRowsLocked() const {
  std::vector<FolderListRow> rows;
  if (!library_) return rows;
  const auto& folders = library_->folders();
  std::set<std::int64_t> listed;
  auto isTopLevel = [&](const NotesFolder& folder) {
    return !folder.parent || library_->folder(*folder.parent) == nullptr;
  };
  for (const auto& account : library_->accounts()) {
    rows.push_back({std::nullopt, account.name, 0});
    for (const auto& folder : folders) {
      if (folder.account == account.key && isTopLevel(folder))
        addFolder(rows, listed, folders, folder, 1);
    }
  }
  // Folders of no account the library knows, after the accounts'.
  for (const auto& folder : folders) {
    if (isTopLevel(folder)) addFolder(rows, listed, folders, folder, 1);
  }
  return rows;
}

std::optional<Rect> SimulatedNotes::folderListFrameLocked() const {
  if (!foldersShown_) return std::nullopt;
  const Rect& frame = windowFrame_;
  return Rect(frame.minX(), frame.minY() + kToolbarHeight, kFolderListWidth,
              frame.height() - kToolbarHeight);
}

Rect SimulatedNotes::noteListFrameLocked() const {
  const Rect& frame = windowFrame_;
  const double left = foldersShown_ ? frame.minX() + kFolderListWidth : frame.minX();
  return Rect(left, frame.minY() + kToolbarHeight, kNoteListWidth, frame.height() - kToolbarHeight);
}

void SimulatedNotes::setFoldersShownLocked(bool shown, Changes& changes) {
  if (foldersShown_ == shown) return;
  foldersShown_ = shown;
  if (menuBar_) menuBar_->setFoldersShown(shown);
  // The keys leave a list that is no longer there.
  if (!shown && focus_ == Focus::folderList) {
    focus_ = Focus::noteList;
    changes.focus = true;
  }
  folderScroll_ = 0;
  revealShownFolderLocked();
  // The editor's frame moved: its view stays on the text.
  editor_.clampScroll();
  changes.folders = changes.layout = true;
}

void SimulatedNotes::scrollFolderListLocked(double offset) {
  const auto list = folderListFrameLocked();
  const double rows = static_cast<double>(folderListRowsLocked().size()) * kFolderRowHeight;
  folderScroll_ = list ? std::clamp(offset, 0.0, std::max(0.0, rows - list->height())) : 0;
}

void SimulatedNotes::revealShownFolderLocked() {
  const auto list = folderListFrameLocked();
  if (!list || !folder_) return;
  const auto rows = folderListRowsLocked();
  const auto at = std::ranges::find(rows, folder_, &FolderListRow::folder);
  if (at == rows.end()) return;
  const double top = static_cast<double>(at - rows.begin()) * kFolderRowHeight;
  if (top < folderScroll_) {
    scrollFolderListLocked(top);
  } else if (top + kFolderRowHeight > folderScroll_ + list->height()) {
    scrollFolderListLocked(top + kFolderRowHeight - list->height());
  }
}

void SimulatedNotes::folderListKeyLocked(const Event& event) {
  // Tab goes on to the note list, as the next view of the window.
  if (event.keyCode == KeyCode::kTab) {
    if ((event.modifierFlags & Modifier::kShift) == 0) {
      focus_ = Focus::noteList;
      pending_.focus = true;
    }
    return;
  }
  if (event.keyCode != KeyCode::kUpArrow && event.keyCode != KeyCode::kDownArrow) return;
  std::vector<std::int64_t> keys;
  for (const auto& row : folderListRowsLocked()) {
    if (row.folder) keys.push_back(*row.folder);
  }
  const auto at = folder_ ? std::ranges::find(keys, *folder_) : keys.end();
  if (at == keys.end()) return;
  if (event.keyCode == KeyCode::kUpArrow && at != keys.begin())
    showFolderLocked(*(at - 1), pending_);
  if (event.keyCode == KeyCode::kDownArrow && at + 1 != keys.end())
    showFolderLocked(*(at + 1), pending_);
}

bool SimulatedNotes::foldersShown() const {
  std::lock_guard lock(mutex_);
  return foldersShown_;
}

std::vector<SimulatedNotes::FolderListRow> SimulatedNotes::folderListRows() const {
  std::lock_guard lock(mutex_);
  return foldersShown_ ? folderListRowsLocked() : std::vector<FolderListRow>{};
}

std::optional<std::int64_t> SimulatedNotes::shownFolder() const {
  std::lock_guard lock(mutex_);
  return folder_;
}

double SimulatedNotes::folderListScrollOffset() const {
  std::lock_guard lock(mutex_);
  return folderScroll_;
}

void SimulatedNotes::scrollFolderList(double deltaY) {
  std::lock_guard lock(mutex_);
  scrollFolderListLocked(folderScroll_ - deltaY);
}

std::optional<Rect> SimulatedNotes::folderListFrame() const {
  std::lock_guard lock(mutex_);
  return folderListFrameLocked();
}

Rect SimulatedNotes::noteListFrame() const {
  std::lock_guard lock(mutex_);
  return noteListFrameLocked();
}

void SimulatedNotes::setFoldersShown(bool shown) {
  {
    std::lock_guard lock(mutex_);
    setFoldersShownLocked(shown, pending_);
  }
  flush();
}

void SimulatedNotes::focusFolderList() {
  {
    std::lock_guard lock(mutex_);
    if (!foldersShown_) return;
    if (focus_ != Focus::folderList) pending_.focus = true;
    focus_ = Focus::folderList;
  }
  flush();
}

void SimulatedNotes::publishFolderList(const std::vector<FolderListRow>& rows, bool shown) {
  std::shared_ptr<AXNode> split, area, outline;
  {
    std::lock_guard lock(treeMutex_);
    split = split_;
    area = folderArea_;
    outline = folderOutline_;
  }
  if (!split || !outline) return;
  std::vector<std::shared_ptr<AXNode>> children;
  const int pid = processIdentifier();
  for (const auto& row : rows) {
    auto node = AXNode::create(pid, AXRole::kRow);
    node->set(AXAttribute::kTitle, AXObject::string(row.title));
    node->set("AXDisclosureLevel", AXObject::number(row.level));
    const auto folder = row.folder;
    auto weak =
        std::weak_ptr<SimulatedNotes>(std::static_pointer_cast<SimulatedNotes>(shared_from_this()));
    node->setDynamic("AXSelected", [weak, folder]() -> std::expected<AXObject, AXError> {
      auto self = weak.lock();
      if (!self) return std::unexpected(AXError::invalidUIElement);
      return AXObject::boolean(folder && self->shownFolder() == folder);
    });
    children.push_back(node);
  }
  outline->setChildren(children);
  // The split group holds the folder list first while it shows, as the window draws it.
  auto panes = split->children();
  std::erase(panes, area);
  if (shown) panes.insert(panes.begin(), area);
  split->setChildren(panes);
}

}  // namespace ondrel::platform::notes
