/*
 * Drives the outline panel through a state object shared with its view. Showing the panel fills
 * that state, builds the view around it and hands both to the base class for presentation. Keys
 * and clicks come back through weak callbacks and change the selection or the folded entries;
 * folding also recalculates the frame. Choosing an entry closes the panel and then runs the action
 * stored when it was shown.
 */
#include "navigation/TableOfContentsPanelController.h"

#include <algorithm>

#include "navigation/TableOfContentsPanelView.h"
#include "platform/Crypto.h"

namespace ondrel {

namespace {
constexpr std::uint16_t kLeftArrow = 123;
constexpr std::uint16_t kRightArrow = 124;
}  // namespace

// The two arrows are recognised by key code alone, whatever modifiers are held, and never reach
// the base class; other keys get its usual handling.
std::optional<FloatingListKeyAction> TableOfContentsPanel::keyAction(const platform::Event& event) {
  using Kind = FloatingListKeyAction::Kind;
  if (event.keyCode == kLeftArrow) return FloatingListKeyAction::of(Kind::collapse);
  if (event.keyCode == kRightArrow) return FloatingListKeyAction::of(Kind::expand);
  return FloatingListPanel::keyAction(event);
}

std::shared_ptr<TableOfContentsPanelController> TableOfContentsPanelController::create() {
  return std::shared_ptr<TableOfContentsPanelController>(new TableOfContentsPanelController());
}

TableOfContentsPanelController::TableOfContentsPanelController()
    : state(std::make_shared<TableOfContentsPanelState>()) {}

// Works only once a shared pointer owns the controller, so it cannot be called from the
// constructor. The cast restores the derived type.
std::weak_ptr<TableOfContentsPanelController> TableOfContentsPanelController::weakSelf() {
  return std::static_pointer_cast<TableOfContentsPanelController>(shared_from_this());
}

// A nonactivating panel can take keys without making this app the active one, so Notes stays in
// front.
std::shared_ptr<FloatingListPanel> TableOfContentsPanelController::makePanel() {
  return std::make_shared<TableOfContentsPanel>(platform::Rect{},
                                                platform::StyleMask::kNonactivatingPanel);
}

// Depends on the current state, so entries and folding have to be set before the size is asked
// for.
platform::Size TableOfContentsPanelController::panelSize() const {
  return TableOfContentsPanelView::panelSize(*state);
}

// The state is filled before the view is built and presented, because the size is worked out from
// it. Each showing starts with nothing folded and a new session identifier, even for the same
// note.
void TableOfContentsPanelController::show(std::vector<NotesTableOfContentsEntry> entries,
                                          std::optional<std::int64_t> currentEntryID,
                                          std::optional<platform::Rect> launcherFrame,
                                          EntryAction onOpenEntry, std::function<void()> onClose,
                                          platform::Rect anchorRect) {
  onOpenEntry_ = std::move(onOpenEntry);
  state->entries.set(std::move(entries));
  // May be empty; then no row is selected until a key or another action picks one.
  state->selectedEntryID.set(currentEntryID);
  state->collapsedEntryIDs.set({});
  state->sessionID.set(platform::uuidV4String());
  auto weak = weakSelf();
  auto view = std::make_shared<TableOfContentsPanelView>(
      state, collapsedSize(launcherFrame),
      [weak](const NotesTableOfContentsEntry& entry) {
        if (auto self = weak.lock()) self->toggleEntryCollapsed(entry);
      },
      [weak](const NotesTableOfContentsEntry& entry) {
        if (auto self = weak.lock()) self->openEntry(entry);
      });
  present(anchorRect, launcherFrame, std::move(view), std::move(onClose));
}

void TableOfContentsPanelController::installKeyCallbacks(FloatingListPanel& panel) {
  auto weak = weakSelf();
  panel.onMoveSelection = [weak](int delta) {
    if (auto self = weak.lock()) self->moveSelection(delta);
  };
  panel.onOpenSelection = [weak] {
    if (auto self = weak.lock()) self->openSelectedEntry();
  };
  panel.onCollapseSelection = [weak] {
    if (auto self = weak.lock()) self->collapseSelectedEntry();
  };
  panel.onExpandSelection = [weak] {
    if (auto self = weak.lock()) self->expandSelectedEntry();
  };
  panel.onCommandModifierChanged = nullptr;
}

// Moves among visible entries only and stops at the ends without wrapping. With five visible rows
// and the fourth selected, a delta of 4 gives index 7, which is clamped to 4, the last row.
void TableOfContentsPanelController::moveSelection(int delta) {
  const auto visible = state->visibleEntries();
  if (visible.empty()) return;
  const auto selected = state->selectedEntryID.peek();
  const auto at = std::find_if(visible.begin(), visible.end(),
                               [&](const auto& e) { return selected && e.id() == *selected; });
  std::size_t index = 0;
  // Nothing is selected, or the selected entry is hidden under a folded one: moving up starts at
  // the last row, otherwise at the first.
  if (at == visible.end()) {
    index = delta < 0 ? visible.size() - 1 : 0;
  } else {
    const auto last = static_cast<std::int64_t>(visible.size()) - 1;
    // Computed with signed numbers: one step up from the first row gives -1 and is clamped to 0,
    // where an unsigned index would wrap to a huge value.
    index = static_cast<std::size_t>(
        std::clamp<std::int64_t>(std::distance(visible.begin(), at) + delta, 0, last));
  }
  state->selectedEntryID.set(visible[index].id());
}

void TableOfContentsPanelController::openSelectedEntry() {
  if (const auto entry = state->selectedEntry()) openEntry(*entry);
}

void TableOfContentsPanelController::openEntry(const NotesTableOfContentsEntry& entry) {
  // Copied first, because the reference may point into data that goes away with the panel.
  const auto chosen = entry;
  if (isPresented()) {
    outsideClickMonitor->stop();
    dismiss(false);
  }
  if (onOpenEntry_) onOpenEntry_(chosen);
}

void TableOfContentsPanelController::collapseSelectedEntry() {
  const auto entry = state->selectedEntry();
  // The state offers only a toggle, so an entry that is already folded must be skipped or the left
  // arrow would open it again. Entries without children have nothing to fold.
  if (!entry || !state->hasChildren(*entry) ||
      state->collapsedEntryIDs.peek().contains(entry->id())) {
    return;
  }
  state->toggleCollapsed(entry->id());
  // Folding changes the number of visible rows, and the frame has to follow.
  updatePanelFrame(true);
}

void TableOfContentsPanelController::expandSelectedEntry() {
  const auto entry = state->selectedEntry();
  // The same guard the other way round: on an open entry the toggle would fold it.
  if (!entry || !state->collapsedEntryIDs.peek().contains(entry->id())) return;
  state->toggleCollapsed(entry->id());
  updatePanelFrame(true);
}

// Called from the view. Unlike the arrow keys it checks nothing first, so each call flips the
// entry.
void TableOfContentsPanelController::toggleEntryCollapsed(const NotesTableOfContentsEntry& entry) {
  state->toggleCollapsed(entry.id());
  updatePanelFrame(true);
}

}  // namespace ondrel
