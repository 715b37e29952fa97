// The two note contexts of the panel: the composer's (sent with the next turn) and the available
// one (the newest capture, offered again after the user detached it), filled from the
// coordinator's captures only while identifiers and revisions taken before each wait still match.
#include "assistant/AIAssistantPanelController.h"

#include "platform/Crypto.h"
#include "platform/Localization.h"
#include "platform/TextTrimming.h"
#include "platform/async/Runtime.h"

namespace ondrel {

namespace {

// Text or a title alone is enough. A context with neither counts as nothing captured: callers then
// fall back to what is available or leave the state untouched.
bool isUseful(const AINoteContext& context) {
  return context.hasContent() || context.hasNoteTitle();
}

// Takes its argument by value, so the caller's snapshot keeps its selection and line and can still
// be stored as the available context.
AINoteContext withoutSelectionAndLine(AINoteContext context) {
  context.selectedText.clear();
  context.currentLine.clear();
  return context;
}

AINoteContext emptyAppleNotesContext() {
  AINoteContext context;
  context.appName = "Apple Notes";
  context.isAppleNotesActive = true;
  context.capturedAt = platform::Runtime::clock().wallNow();
  return context;
}

}  // namespace

std::optional<AINoteContextSnapshot> AIAssistantPanelController::availableNoteContextSnapshot()
    const {
  const auto& context = state->availableNoteContext.peek();
  // An empty result tells the caller that it has to ask for a capture.
  if (!isUseful(context)) return std::nullopt;
  return AINoteContextSnapshot{context, state->availableNoteImages.peek()};
}

bool AIAssistantPanelController::canAttachNoteContext(const AINoteContext& context) {
  // The notes already mentioned count together with the one to attach. With the limit of 8 that
  // the message names, 7 counted and 1 extra pass, while 8 and 1 make 9 and are refused. A refusal
  // also shows the error, so this is more than a query; callers must ask before they change the
  // context.
  const auto [counted, extra] = appleNotesNoteID(state->mentionedNoteIDs(), context);
  if (counted.size() + extra > kMaximumNotesPerMessage) {
    state->presentedError.set(AIAssistantPanelState::PresentedError{
        platform::localized("Up to 8 notes per message"), std::nullopt});
    return false;
  }
  return true;
}

platform::Task<AINoteContextSnapshot> AIAssistantPanelController::requestNoteContextSnapshot(
    SnapshotRequest request) {
  // Taken before the wait, for the case that the controller is gone when the capture returns and
  // its state can no longer be read.
  auto fallback =
      AINoteContextSnapshot{state->availableNoteContext.peek(), state->availableNoteImages.peek()};
  if (!request) co_return fallback;
  std::weak_ptr<AIAssistantPanelController> weak = weak_from_this();
  auto snapshot = co_await request();
  if (isUseful(snapshot.context)) co_return snapshot;
  // The state may have changed while the capture ran: the fallback is what is available now.
  if (auto self = weak.lock()) {
    co_return AINoteContextSnapshot{self->state->availableNoteContext.peek(),
                                    self->state->availableNoteImages.peek()};
  }
  co_return fallback;
}

platform::Task<AINoteContextSnapshot>
AIAssistantPanelController::requestLightweightNoteContextSnapshot(SnapshotRequest request,
                                                                  AINoteContextSnapshot fallback) {
  // The fallback serves only when there is no request to run. A capture that comes back empty is
  // returned as it is, unlike in requestNoteContextSnapshot().
  if (!request) co_return fallback;
  co_return co_await request();
}

platform::Task<AINoteContextSnapshot> AIAssistantPanelController::resolveNoteContextSnapshot() {
  // What is already available wins, and no capture is made.
  if (auto available = availableNoteContextSnapshot()) co_return *available;
  std::weak_ptr<AIAssistantPanelController> weak = weak_from_this();
  auto snapshot = co_await requestNoteContextSnapshot(onRequestNoteContextSnapshot);
  // The controller may have been destroyed during the wait, so this check has to come before the
  // state is touched.
  if (weak.expired()) co_return snapshot;
  if (isUseful(snapshot.context)) {
    state->availableNoteContext.set(snapshot.context);
    state->availableNoteImages.set(snapshot.images);
  }
  co_return snapshot;
}

// Asks for a new capture even when a context is available, unlike resolveNoteContextSnapshot(). It
// updates the available context only; the composer is left to applyFullNoteSnapshot(), which has
// its own conditions.
platform::Task<AINoteContextSnapshot> AIAssistantPanelController::readFullNoteContextSnapshot() {
  std::weak_ptr<AIAssistantPanelController> weak = weak_from_this();
  auto request = onRequestNoteContextSnapshot;
  auto fallback =
      AINoteContextSnapshot{state->availableNoteContext.peek(), state->availableNoteImages.peek()};
  AINoteContextSnapshot snapshot = fallback;
  if (request) {
    snapshot = co_await request();
    if (!isUseful(snapshot.context)) {
      auto self = weak.lock();
      snapshot = self ? AINoteContextSnapshot{self->state->availableNoteContext.peek(),
                                              self->state->availableNoteImages.peek()}
                      : fallback;
    }
  }
  // A read that was cancelled meanwhile belongs to nobody: it changes nothing.
  if (co_await platform::isCancelled()) co_return snapshot;
  // An empty result must not overwrite the available context.
  if (auto self = weak.lock(); self && isUseful(snapshot.context)) {
    self->state->availableNoteContext.set(snapshot.context);
    self->state->availableNoteImages.set(snapshot.images);
  }
  co_return snapshot;
}

void AIAssistantPanelController::applyNoteContextSnapshot(const AINoteContextSnapshot& snapshot,
                                                          bool updatesComposerContext) {
  if (!isUseful(snapshot.context)) return;
  state->availableNoteContext.set(snapshot.context);
  state->availableNoteImages.set(snapshot.images);
  // The composer follows a capture only before the first message and while its context is as the
  // panel last left it. If the recorded revision is r1 and the state now says r2, something else
  // changed the context and it is kept.
  if (updatesComposerContext && state->isConversationEmpty() &&
      state->noteContextRevision == initialContextRevision_) {
    state->noteContext.set(snapshot.context);
    state->noteImages.set(snapshot.images);
    // Recorded again after the panel's own change, so that the next capture does not take it for a
    // change by the user.
    initialContextRevision_ = state->noteContextRevision;
  }
}

platform::Task<void> AIAssistantPanelController::addCurrentNoteContext() {
  std::weak_ptr<AIAssistantPanelController> weak = weak_from_this();
  auto snapshot = availableNoteContextSnapshot();
  if (!snapshot) {
    auto request = onRequestLightweightNoteContextSnapshot;
    auto captured = co_await requestNoteContextSnapshot(request);
    if (weak.expired()) co_return;
    snapshot = std::move(captured);
  }
  auto self = weak.lock();
  if (!self) co_return;
  // The composer gets the note without selection and line, while the available context set below
  // keeps both.
  const auto context = withoutSelectionAndLine(snapshot->context);
  if (isUseful(context)) {
    // Over the limit, the method ends before anything has changed and starts no full read.
    if (!canAttachNoteContext(context)) co_return;
    state->availableNoteContext.set(snapshot->context);
    state->availableNoteImages.set(snapshot->images);
    state->noteContext.set(context);
    // Left empty for now: the full read started below brings the images of the note.
    state->noteImages.set({});
  }
  // Must come after the context is set, because it records the revision its result will be checked
  // against. It also runs when the capture was not useful.
  startFullNoteSnapshotRequest();
}

platform::Task<void> AIAssistantPanelController::addFocusedLineContext() {
  std::weak_ptr<AIAssistantPanelController> weak = weak_from_this();
  auto snapshot = co_await resolveNoteContextSnapshot();
  auto self = weak.lock();
  if (!self) co_return;
  auto context = snapshot.context;
  // Keeps the selection and the line and drops the whole text, the reverse of
  // addCurrentNoteContext(). The available context still holds the text.
  context.noteText.clear();
  if (!canAttachNoteContext(context)) co_return;
  // A full read still pending would attach the whole note, which is not what was asked for here.
  cancelPendingFullNoteSnapshot();
  state->noteContext.set(context);
  state->noteImages.set({});
}

platform::Task<void> AIAssistantPanelController::refreshAvailableNoteContext() {
  std::weak_ptr<AIAssistantPanelController> weak = weak_from_this();
  auto request = onRequestLightweightNoteContextSnapshot;
  auto snapshot = co_await requestNoteContextSnapshot(request);
  auto self = weak.lock();
  // Only the available context is refreshed; what the composer will send stays as it is.
  if (!self || !isUseful(snapshot.context)) co_return;
  state->availableNoteContext.set(snapshot.context);
  state->availableNoteImages.set(snapshot.images);
}

void AIAssistantPanelController::updateAvailableNoteContext(const AINoteContext& candidate) {
  if (!isUseful(candidate)) return;
  // A capture without a title can take it from the available or the composer's context, so a known
  // title is not lost to a poorer capture. The available images are not touched.
  state->availableNoteContext.set(
      candidate.fillingMissingTitle(state->availableNoteContext.peek(), state->noteContext.peek()));
}

void AIAssistantPanelController::requestFullSnapshotIfNeeded() {
  if (!state->isConversationEmpty() || state->noteContextRevision != initialContextRevision_)
    return;
  const auto& attached = state->noteContext.peek();
  const auto& available = state->availableNoteContext.peek();
  // The read is needed only when a title is known but no text: a title in either context and
  // content in neither starts it. Content in one of them, or no title at all, does not.
  if (attached.hasContent() || available.hasContent()) return;
  if (!attached.hasNoteTitle() && !available.hasNoteTitle()) return;
  startFullNoteSnapshotRequest();
}

void AIAssistantPanelController::startFullNoteSnapshotRequest() {
  // A new request replaces the earlier one, and both of its tasks are cancelled: the read and the
  // one waiting to apply it.
  if (pendingFullNoteSnapshotTask_) pendingFullNoteSnapshotTask_->cancel();
  pendingFullNoteSnapshotApplyTask_.cancel();
  const auto id = platform::uuidV4String();
  pendingFullNoteSnapshotID_ = id;
  // The id tells whether this request is still the latest, the revision whether the composer's
  // context has changed since it began.
  pendingFullNoteSnapshotContextRevision_ = state->noteContextRevision;
  std::weak_ptr<AIAssistantPanelController> weak = weak_from_this();
  pendingFullNoteSnapshotTask_ =
      platform::spawnOnMain([weak]() -> platform::Task<AINoteContextSnapshot> {
        auto self = weak.lock();
        if (!self) co_return emptyAppleNotesContextSnapshot();
        auto read = self->readFullNoteContextSnapshot();
        // The strong reference is dropped before the wait, so a slow read does not keep the
        // controller alive. The apply task below does the same.
        self.reset();
        co_return co_await read;
      });
  pendingFullNoteSnapshotApplyTask_ = platform::spawnOnMain([weak, id]() -> platform::Task<void> {
    auto self = weak.lock();
    if (!self) co_return;
    auto apply = self->applyPendingFullNoteSnapshot(id);
    self.reset();
    co_await apply;
  });
}

AINoteContextSnapshot AIAssistantPanelController::emptyAppleNotesContextSnapshot() {
  return {emptyAppleNotesContext(), {}};
}

platform::Task<void> AIAssistantPanelController::applyPendingFullNoteSnapshot(std::string id) {
  if (!pendingFullNoteSnapshotTask_) co_return;
  // A copy of the handle, because the member may be reset or replaced by a newer request during
  // the wait.
  auto task = *pendingFullNoteSnapshotTask_;
  std::weak_ptr<AIAssistantPanelController> weak = weak_from_this();
  AINoteContextSnapshot snapshot;
  try {
    snapshot = co_await task.value();
  } catch (const platform::CancellationError&) {
    co_return;
  }
  auto self = weak.lock();
  // If request A returns after B has started, the member holds B's id; A leaves here without
  // touching B's task, id or revision. After a cancellation the member is empty and matches no id.
  if (!self || pendingFullNoteSnapshotID_ != id) co_return;
  pendingFullNoteSnapshotTask_.reset();
  pendingFullNoteSnapshotID_.reset();
  // Moves the revision out and clears the member, so that no request counts as pending when the
  // result is applied.
  auto revision = std::exchange(pendingFullNoteSnapshotContextRevision_, std::nullopt);
  applyFullNoteSnapshot(snapshot, revision);
}

void AIAssistantPanelController::applyFullNoteSnapshot(
    const AINoteContextSnapshot& snapshot, const std::optional<std::string>& contextRevision) {
  const auto context = withoutSelectionAndLine(snapshot.context);
  if (!isUseful(context)) return;
  // The user detached the note and nothing is available: the read is not wanted any more.
  if (!isUseful(state->noteContext.peek()) && !isUseful(state->availableNoteContext.peek())) return;
  // A read begun at revision r1 is dropped if the context has since moved to r2, for instance
  // because the user attached a line. Without a recorded revision this check is skipped.
  if (contextRevision && *contextRevision != state->noteContextRevision) return;
  // Checked again, as more notes may have been mentioned while the read ran.
  if (!canAttachNoteContext(context)) return;
  state->noteContext.set(context);
  state->noteImages.set(snapshot.images);
}

// Clears tasks, id and revision together. A result that still arrives then fails the id check in
// applyPendingFullNoteSnapshot(). May be called with nothing pending.
void AIAssistantPanelController::cancelPendingFullNoteSnapshot() {
  if (pendingFullNoteSnapshotTask_) pendingFullNoteSnapshotTask_->cancel();
  pendingFullNoteSnapshotTask_.reset();
  pendingFullNoteSnapshotApplyTask_.cancel();
  pendingFullNoteSnapshotApplyTask_ = {};
  pendingFullNoteSnapshotID_.reset();
  pendingFullNoteSnapshotContextRevision_.reset();
}

void AIAssistantPanelController::resetTurnNoteImages() {
  activeTurnNoteImages.clear();
  // The finished turn's images always go, but those waiting in the composer go only when the
  // conversation is empty and no question has been typed.
  if (!state->isConversationEmpty() || !platform::isBlank(state->question.peek())) return;
  bool cleared = false;
  if (!state->noteImages.peek().empty()) {
    state->noteImages.set({});
    cleared = true;
  }
  if (!state->availableNoteImages.peek().empty()) {
    state->availableNoteImages.set({});
    cleared = true;
  }
  // Dropping the images is the panel's own change, so the revision is recorded again and later
  // captures can still fill the composer.
  if (cleared) initialContextRevision_ = state->noteContextRevision;
}

}  // namespace ondrel
