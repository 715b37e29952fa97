// The table-of-contents flow: reads the open note's headings through Accessibility (three reads at
// most, 45 ms apart), shows the outline panel where the launcher was, and moves the caret to the
// chosen heading when the note is unchanged up to it.
#include "navigation/TableOfContentsFlow.h"

#include <chrono>

#include "platform/Localization.h"

namespace ondrel {

using namespace std::chrono_literals;

namespace {
// Three reads have two pauses between them, so waiting adds about 90 ms at most.
constexpr int kTableOfContentsReads = 3;
constexpr auto kTableOfContentsReadRetryDelay = 45ms;
constexpr auto kTableOfContentsRefreshHold = 380ms;
}  // namespace

std::shared_ptr<TableOfContentsFlow> TableOfContentsFlow::create(
    Dependencies dependencies, std::weak_ptr<FeatureFlowHost> host) {
  return std::shared_ptr<TableOfContentsFlow>(
      new TableOfContentsFlow(std::move(dependencies), std::move(host)));
}

// The argument is moved into the first member, so the shortcuts after it copy from that member and
// not from the emptied argument. This relies on the dependencies being declared first in the
// class.
TableOfContentsFlow::TableOfContentsFlow(Dependencies dependencies,
                                         std::weak_ptr<FeatureFlowHost> host)
    : dependencies_(std::move(dependencies)),
      host_(std::move(host)),
      tableOfContentsPanelController_(dependencies_.panel),
      aiLauncherController_(dependencies_.launcher),
      accessibilityMonitor_(dependencies_.accessibilityMonitor) {}

// Without a host the message is dropped.
void TableOfContentsFlow::setStatusMessage(std::string message) {
  if (auto host = host_.lock()) host->setStatusMessage(std::move(message));
}

void TableOfContentsFlow::dismiss() {
  if (!tableOfContentsPanelController_->isPresented()) return;
  tableOfContentsPanelController_->outsideClickMonitor->stop();
  tableOfContentsPanelController_->dismiss(true);
}

// Asked again before every read, since the user may leave Notes or close the launcher during a
// pause.
bool TableOfContentsFlow::canReadTableOfContents() const {
  return dependencies_.isNotesContext() && aiLauncherController_->isVisible();
}

// Returns the first snapshot the monitor gives, even one without headings; only a missing snapshot
// is retried. Lost context, cancellation and three failed reads all give the same empty result.
platform::Task<std::optional<NotesTableOfContentsSnapshot>>
TableOfContentsFlow::readTableOfContentsSnapshot() {
  std::weak_ptr<TableOfContentsFlow> weak = weak_from_this();
  for (int read = 1; read <= kTableOfContentsReads; ++read) {
    auto self = weak.lock();
    if (!self || !self->canReadTableOfContents()) co_return std::nullopt;
    if (auto snapshot = self->accessibilityMonitor_->readTableOfContents()) co_return snapshot;
    // Nothing follows the last read, so it needs neither a refresh nor a pause.
    if (read == kTableOfContentsReads) break;
    self->accessibilityMonitor_->refreshContext(false);
    // The strong reference is given up before the pause, so a sleeping read does not keep the flow
    // alive.
    self.reset();
    try {
      co_await platform::sleepFor(kTableOfContentsReadRetryDelay);
    } catch (const platform::CancellationError&) {
      co_return std::nullopt;
    }
  }
  co_return std::nullopt;
}

platform::Task<void> TableOfContentsFlow::showTableOfContents() {
  // Taken before the first suspension: afterwards the flow may be gone, and only the locked
  // pointer is used.
  std::weak_ptr<TableOfContentsFlow> weak = weak_from_this();
  auto snapshot = co_await readTableOfContentsSnapshot();
  auto self = weak.lock();
  if (!self || !snapshot) co_return;
  // The panel grows out of the launcher: its frame is read before the others give way.
  const bool launcherWasVisible = self->aiLauncherController_->isVisible();
  const auto launcherFrame = launcherWasVisible
                                 ? std::optional(self->aiLauncherController_->currentFrame())
                                 : std::nullopt;
  // Noted now because the entries are moved into the panel below; asked later, the list could look
  // empty. A note without headings still opens the panel.
  const bool hasHeadings = !snapshot->entries.empty();
  // The callback borrows this coroutine's locals by reference, so it is valid only while this call
  // runs.
  self->dependencies_.surfaces->present(Surface::tableOfContents, [&] {
    const platform::Rect anchorRect = launcherFrame.value_or(platform::Rect{});
    self->accessibilityMonitor_->holdEventDrivenRefreshes(kTableOfContentsRefreshHold);
    // Copied for the jump callback, which outlives the snapshot and needs the text that the
    // heading ranges refer to.
    const std::string sourceText = snapshot->sourceText;
    self->tableOfContentsPanelController_->show(
        std::move(snapshot->entries), snapshot->currentEntryID, launcherFrame,
        [weak, sourceText](const NotesTableOfContentsEntry& entry) {
          if (auto owner = weak.lock()) owner->jumpToTableOfContentsEntry(entry.range, sourceText);
        },
        [weak] {
          if (auto owner = weak.lock())
            owner->dependencies_.surfaces->dismiss(Surface::tableOfContents, false);
        },
        anchorRect);
  });
  self->setStatusMessage(
      platform::localized(hasHeadings ? "Table of contents opened" : "No headers"));
}

// The range counts within the text as it was read, so both go to the monitor together; a refusal
// only changes the status message.
void TableOfContentsFlow::jumpToTableOfContentsEntry(platform::AXRange range,
                                                     const std::string& sourceText) {
  const bool jumped = accessibilityMonitor_->selectTableOfContentsLocation(
      range.location, range.length, sourceText);
  setStatusMessage(platform::localized(jumped ? "Jumped to header" : "Could not jump to header"));
}

}  // namespace ondrel
