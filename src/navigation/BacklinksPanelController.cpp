/*
 * Each show resets one long-lived state to an empty loading panel under a new session identifier
 * and builds a fresh view over it. Later results and failure messages are written into that same
 * state, followed by a frame update, because the panel's size is computed from the status and the
 * number of sources. Clicks on a row and the key for opening the selection both end in openSource.
 */
#include "navigation/BacklinksPanelController.h"

#include <algorithm>

#include "navigation/BacklinksPanelView.h"
#include "platform/Crypto.h"

namespace ondrel {

std::shared_ptr<BacklinksPanelController> BacklinksPanelController::create() {
  return std::shared_ptr<BacklinksPanelController>(new BacklinksPanelController());
}

BacklinksPanelController::BacklinksPanelController()
    : state(std::make_shared<BacklinksPanelState>()) {}

platform::Size BacklinksPanelController::panelSize() const {
  return BacklinksPanelView::panelSize(*state);
}

void BacklinksPanelController::show(
    platform::Rect anchorRect, std::optional<platform::Rect> launcherFrame,
    std::function<void(const BacklinkSourceReference&)> onOpenSource,
    std::function<void()> onClose) {
  onOpenSource_ = std::move(onOpenSource);
  // The state object is the same for each show, so what the last one left in it is cleared before
  // the new view is built.
  state->target.set(std::nullopt);
  state->sources.set({});
  state->selectedSourceRowID.set(std::nullopt);
  state->status.set(BacklinksPanelStatus::loading());
  state->isRefreshing.set(false);
  state->sessionID.set(platform::uuidV4String());
  auto weak = std::weak_ptr<BacklinksPanelController>(
      std::static_pointer_cast<BacklinksPanelController>(shared_from_this()));
  auto view = std::make_shared<BacklinksPanelView>(state, collapsedSize(launcherFrame),
                                                   [weak](const BacklinkSourceReference& source) {
                                                     if (auto self = weak.lock())
                                                       self->openSource(source);
                                                   });
  present(anchorRect, launcherFrame, std::move(view), std::move(onClose));
}

void BacklinksPanelController::installKeyCallbacks(FloatingListPanel& panel) {
  auto weak = std::weak_ptr<BacklinksPanelController>(
      std::static_pointer_cast<BacklinksPanelController>(shared_from_this()));
  panel.onMoveSelection = [weak](int delta) {
    if (auto self = weak.lock()) self->moveSelection(delta);
  };
  panel.onOpenSelection = [weak] {
    if (auto self = weak.lock()) self->openSelectedSource();
  };
  panel.onCollapseSelection = nullptr;
  panel.onExpandSelection = nullptr;
  panel.onCommandModifierChanged = nullptr;
}

void BacklinksPanelController::apply(const BacklinksResult& result, bool isRefreshing) {
  // The selection is held by row identifier, not position: if row 7 was selected and the fresh
  // result lists it further down, it stays selected; if it is gone, the selection is cleared.
  const auto selected = state->selectedSourceRowID.peek();
  state->target.set(result.target);
  state->sources.set(result.sources);
  const bool kept =
      selected && std::any_of(result.sources.begin(), result.sources.end(),
                              [&](const auto& s) { return s.sourceRowID == *selected; });
  if (!kept) state->selectedSourceRowID.set(std::nullopt);
  state->status.set(BacklinksPanelStatus::loaded(result.coverage));
  state->isRefreshing.set(isRefreshing);
  // Comes last because panelSize reads the status and sources set above.
  updatePanelFrame(true);
}

void BacklinksPanelController::showUnavailable(std::string message) {
  state->target.set(std::nullopt);
  state->sources.set({});
  state->selectedSourceRowID.set(std::nullopt);
  state->status.set(BacklinksPanelStatus::unavailable(std::move(message)));
  state->isRefreshing.set(false);
  updatePanelFrame(true);
}

void BacklinksPanelController::moveSelection(int delta) { state->moveSelection(delta); }

void BacklinksPanelController::openSelectedSource() {
  const auto selected = state->selectedSourceRowID.peek();
  if (!selected) return;
  for (const auto& source : state->sources.peek()) {
    if (source.sourceRowID != *selected) continue;
    // Copied out of the observable list, which may be replaced while the callbacks of openSource
    // run.
    const auto chosen = source;
    openSource(chosen);
    return;
  }
}

void BacklinksPanelController::openSource(const BacklinkSourceReference& source) {
  // Closing runs callbacks that may release what the reference points into, so the handler below
  // gets a copy taken beforehand.
  const auto chosen = source;
  if (isPresented()) {
    outsideClickMonitor->stop();
    dismiss(true);
  }
  if (onOpenSource_) onOpenSource_(chosen);
}

}  // namespace ondrel
