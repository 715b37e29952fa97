// The coordinator's table-of-contents flow: reads the open note's headings through Accessibility
// (three reads at most, 45 ms apart), shows the outline panel where the launcher was, and moves
// the caret to the chosen heading when the note is unchanged up to it.
#include <chrono>

#include "app/AppController.h"
#include "platform/Localization.h"

namespace ondrel {

using namespace std::chrono_literals;

namespace {
// Turns the open note's headings into an outline panel, and a chosen heading into a caret move.
// The flow awaits the retried read, clears the other floating panels, then gives the outline
// callbacks that lead to the jump or back to the launcher update. The controller may be gone after
// an await, so it is held weakly and locked again.
constexpr int kTableOfContentsReads = 3;
constexpr auto kTableOfContentsReadRetryDelay = 45ms;
constexpr auto kTableOfContentsRefreshHold = 380ms;
}  // namespace

// The launcher must be visible in either context. Once the outline has hidden it, a new request
// ends without a message until it shows again.
bool AppController::canReadTableOfContents() const {
  const bool notesContext = isNotesFrontmost_.peek() ||
                            (retainsAILauncherForAssistant_.peek() && isAIAssistantVisible_.peek());
  return notesContext && aiLauncherController_->isVisible();
}

platform::Task<std::optional<NotesTableOfContentsSnapshot>>
AppController::readTableOfContentsSnapshot() {
  std::weak_ptr<AppController> weak = weak_from_this();
  for (int read = 1; read <= kTableOfContentsReads; ++read) {
    auto self = weak.lock();
    if (!self || !self->canReadTableOfContents()) co_return std::nullopt;
    if (auto snapshot = self->accessibilityMonitor_->readTableOfContents()) co_return snapshot;
    // The last miss leaves before the wait, so three reads cost two delays, about 90 ms.
    if (read == kTableOfContentsReads) break;
    self->accessibilityMonitor_->refreshContext(false);
    // Holding the strong reference through the sleep would keep the controller alive; the next
    // pass locks and checks the context again.
    self.reset();
    try {
      co_await platform::sleepFor(kTableOfContentsReadRetryDelay);
    } catch (const platform::CancellationError&) {
      co_return std::nullopt;
    }
  }
  co_return std::nullopt;
}

platform::Task<void> AppController::showTableOfContents() {
  std::weak_ptr<AppController> weak = weak_from_this();
  auto snapshot = co_await readTableOfContentsSnapshot();
  auto self = weak.lock();
  if (!self || !snapshot) co_return;
  self->hideQuickOpenPanel();
  if (self->backlinksPanelController_->isPresented()) {
    self->backlinksPanelController_->outsideClickMonitor->stop();
    self->backlinksPanelController_->dismiss(true);
  }
  self->commandPalettePanelController_->hide(true);
  self->skillsLauncherController_->hide();
  self->resetInlineToolbarMenuState();
  self->inlineToolbarPreservePositionUntil_.reset();
  self->inlineToolbarPreservedSelection_.reset();
  self->inlineToolbarController_->hide(false);
  // The frame has to be taken before the hide below. A launcher already gone gives no frame, and
  // the anchor becomes an empty rectangle.
  const bool launcherWasVisible = self->aiLauncherController_->isVisible();
  const auto launcherFrame = launcherWasVisible
                                 ? std::optional(self->aiLauncherController_->currentFrame())
                                 : std::nullopt;
  self->aiLauncherController_->hide();
  const platform::Rect anchorRect = launcherFrame.value_or(platform::Rect{});
  self->accessibilityMonitor_->holdEventDrivenRefreshes(kTableOfContentsRefreshHold);
  // Worked out now because the entries are moved into the panel before the status message needs
  // the answer.
  const bool hasHeadings = !snapshot->entries.empty();
  const std::string sourceText = snapshot->sourceText;
  self->tableOfContentsPanelController_->show(
      std::move(snapshot->entries), snapshot->currentEntryID, launcherFrame,
      [weak, sourceText](const NotesTableOfContentsEntry& entry) {
        if (auto owner = weak.lock()) owner->jumpToTableOfContentsEntry(entry.range, sourceText);
      },
      [weak] {
        if (auto owner = weak.lock()) owner->updateAILauncher();
      },
      anchorRect);
  self->setStatusMessage(
      platform::localized(hasHeadings ? "Table of contents opened" : "No headers"));
}

// The source text is the copy taken with the outline, not a fresh read. The launcher is updated
// whether or not the jump succeeds.
void AppController::jumpToTableOfContentsEntry(platform::AXRange range,
                                               const std::string& sourceText) {
  const bool jumped = accessibilityMonitor_->selectTableOfContentsLocation(
      range.location, range.length, sourceText);
  setStatusMessage(platform::localized(jumped ? "Jumped to header" : "Could not jump to header"));
  updateAILauncher();
}

}  // namespace ondrel
