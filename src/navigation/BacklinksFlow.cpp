// The backlinks flow: showing the panel for the note open in Notes, filling it from the index
// without blocking, dropping results of outdated requests, opening a source, closing the panel when
// the open note changes; and the launcher's backlinks badge and the index warm-up.
#include "navigation/BacklinksFlow.h"

#include <chrono>

#include "notes/NotesDatabaseError.h"
#include "notes/NotesOpening.h"
#include "platform/Crypto.h"
#include "platform/Localization.h"
#include "platform/UserMessage.h"
#include "platform/async/Runtime.h"
#include "platform/desktop/Workspace.h"

namespace ondrel {

using namespace std::chrono_literals;

namespace {
// Shows which notes link to the note open in Notes, as a panel, and a count of them as a badge on
// the launcher. Panel loads, badge lookups and the index warm-up each run as a coroutine on the
// main executor under a fresh id kept in `backlinks_`; after a wait they compare that id before
// publishing, so outdated work ends silently. A panel load resolves the open note, shows a cached
// result, queries the index and confirms the note before applying the answer. The badge reads just
// what the index has cached, which is why a successful warm-up triggers another lookup.
constexpr auto kBacklinksRefreshHold = 380ms;
// Plain milliseconds, unlike the durations around them; runAILauncherBacklinksBadge converts them
// when it sleeps.
constexpr std::int64_t kBadgeDelayAfterLauncherUpdate = 180;
constexpr std::int64_t kBadgeDelayAfterNoteChange = 280;
constexpr auto kBadgeRetryAfterNoNote = 700ms;
// A note change while a lookup runs makes the flow look up the newly open note instead; a user
// who keeps switching notes gets the message after these many attempts.
constexpr int kBacklinksNoteChangeAttempts = 3;

platform::WallTime wallNow() { return platform::Runtime::clock().wallNow(); }
std::string noNoteMessage() { return platform::localized("Select a note in Apple Notes first."); }

}  // namespace

// The flow has to be owned by a shared_ptr, because its tasks and callbacks are built on
// weak_from_this().
std::shared_ptr<BacklinksFlow> BacklinksFlow::create(Dependencies dependencies,
                                                     std::weak_ptr<FeatureFlowHost> host) {
  return std::shared_ptr<BacklinksFlow>(
      new BacklinksFlow(std::move(dependencies), std::move(host)));
}

// The members below are copied out of `dependencies_`, since the parameter has been moved from by
// then. Initialization follows declaration order, so `dependencies_` must be declared before them.
BacklinksFlow::BacklinksFlow(Dependencies dependencies, std::weak_ptr<FeatureFlowHost> host)
    : dependencies_(std::move(dependencies)),
      host_(std::move(host)),
      backlinksPanelController_(dependencies_.panel),
      backlinksIndex_(dependencies_.index),
      aiLauncherController_(dependencies_.launcher),
      accessibilityMonitor_(dependencies_.accessibilityMonitor) {}

void BacklinksFlow::setStatusMessage(std::string message) {
  if (auto host = host_.lock()) host->setStatusMessage(std::move(message));
}

// --- Show request --------------------------------------------------------------------------------

void BacklinksFlow::showBacklinksPanel() {
  // The panel is presented before the task starts, so it is already on screen while the note is
  // being resolved.
  auto request = beginBacklinksPresentation();
  backlinks_.task.cancel();
  std::weak_ptr<BacklinksFlow> weak = weak_from_this();
  backlinks_.task = platform::spawnOnMain([weak, request]() -> platform::Task<void> {
    auto self = weak.lock();
    if (!self) co_return;
    co_await runBacklinksRequest(self, request);
  });
}

BacklinksFlow::Request BacklinksFlow::beginBacklinksPresentation() {
  // The panel grows out of the launcher: its frame is read before the others give way.
  const bool launcherWasVisible = aiLauncherController_->isVisible();
  // Without a visible launcher there is no frame to grow from, and the anchor below falls back to
  // an empty rectangle.
  const auto launcherFrame =
      launcherWasVisible ? std::optional(aiLauncherController_->currentFrame()) : std::nullopt;
  dependencies_.surfaces->present(Surface::backlinks, [&] {
    backlinks_.task.cancel();
    backlinks_.followsCurrentNote = true;
    const platform::Rect anchorRect = launcherFrame.value_or(platform::Rect{});
    accessibilityMonitor_->holdEventDrivenRefreshes(kBacklinksRefreshHold);
    std::weak_ptr<BacklinksFlow> weak = weak_from_this();
    backlinksPanelController_->show(
        anchorRect, launcherFrame,
        [weak](const BacklinkSourceReference& source) {
          if (auto self = weak.lock()) self->openBacklinkSource(source);
        },
        [weak] {
          if (auto self = weak.lock()) self->handleBacklinksPanelClose();
        });
  });
  // Read after show(), so that the request is tied to the session just presented rather than to an
  // earlier one.
  Request request{platform::uuidV4String(), backlinksPanelController_->state->sessionID.peek()};
  backlinks_.requestID = request.id;
  return request;
}

// The id rules out a newer request, isPresented() a closed panel, and the session a panel that was
// closed and opened again in the meantime.
bool BacklinksFlow::isCurrentBacklinksRequest(const Request& request) const {
  return backlinks_.requestID == request.id && backlinksPanelController_->isPresented() &&
         backlinksPanelController_->state->sessionID.peek() == request.sessionID;
}

platform::Task<void> BacklinksFlow::runBacklinksRequest(std::shared_ptr<BacklinksFlow> self,
                                                        Request request) {
  std::weak_ptr<BacklinksFlow> weak = self;
  auto resolver = self->currentNoteResolver();
  self.reset();
  std::optional<CurrentNoteResolution> resolution;
  try {
    // False accepts a cached answer; loadBacklinks passes true once such an answer has proved
    // outdated.
    resolution = co_await resolver->resolve(false);
  } catch (const platform::CancellationError&) {
    // A cancelled request leaves the panel alone. Other failures leave `resolution` empty and are
    // treated like having no note selected.
    co_return;
  } catch (...) {
  }
  self = weak.lock();
  if (!self) co_return;
  if (!resolution) {
    co_await self->showBacklinksNoNoteMessage(request);
    co_return;
  }
  if (!self->isCurrentBacklinksRequest(request)) co_return;
  self.reset();
  co_await loadBacklinks(weak, resolution->noteID, resolution->revision, request);
}

// A member coroutine that uses `this` after its first wait, so the caller must hold a strong
// reference across the co_await, as both callers do.
platform::Task<void> BacklinksFlow::showBacklinksNoNoteMessage(Request request) {
  if (co_await platform::isCancelled() || !isCurrentBacklinksRequest(request)) co_return;
  backlinksPanelController_->showUnavailable(noNoteMessage());
  finishBacklinksRequest(request);
}

// Each pass handles one note: cached result, index query, confirmation. If another note was opened
// meanwhile, the next pass starts with that one. With three attempts there are at most three
// queries and two new resolutions; a third refusal ends in the message to select a note.
platform::Task<void> BacklinksFlow::loadBacklinks(std::weak_ptr<BacklinksFlow> weak,
                                                  std::string noteID, std::int64_t revision,
                                                  Request request) {
  for (int attempt = 1;; ++attempt) {
    auto self = weak.lock();
    if (!self) co_return;
    auto index = self->backlinksIndex_;
    auto resolver = self->currentNoteResolver();
    // A cached result fills the panel and the badge at once, before the query below, which may
    // take longer.
    if (const auto cached = index->cachedResult(noteID)) {
      if (!self->isCurrentBacklinksRequest(request)) co_return;
      self->backlinksPanelController_->apply(*cached, true);
      self->applyAILauncherBacklinksBadge(badgeFor(*cached), true);
    }
    self.reset();
    std::optional<BacklinksResult> result;
    std::exception_ptr failure;
    try {
      result = co_await index->backlinks(noteID, false);
    } catch (const platform::CancellationError&) {
      co_return;
    } catch (...) {
      // Kept for later because a coroutine cannot co_await inside a catch handler, and the
      // cancellation check that comes first needs to.
      failure = std::current_exception();
    }
    // Cancellation may arrive without the query throwing, so it is checked here as well as caught
    // above.
    if (co_await platform::isCancelled()) co_return;
    self = weak.lock();
    if (!self || !self->isCurrentBacklinksRequest(request)) co_return;
    auto& panel = *self->backlinksPanelController_;
    if (failure) {
      if (panel.state->status.peek().isLoaded()) {
        panel.state->isRefreshing.set(false);  // the cached result stays
      } else {
        panel.showUnavailable(platform::userMessage(failure, platform::localized("Unknown error")));
      }
      self->finishBacklinksRequest(request);
      co_return;
    }
    self.reset();
    // The query may have outlasted the note it was asked for. The result is applied only if this
    // note and revision still hold, so one note's backlinks do not appear under another.
    const bool confirmed = co_await resolver->confirm(noteID, revision);
    if (co_await platform::isCancelled()) co_return;
    self = weak.lock();
    if (!self || !self->isCurrentBacklinksRequest(request)) co_return;
    if (confirmed) {
      self->backlinksPanelController_->apply(*result, false);
      self->applyAILauncherBacklinksBadge(badgeFor(*result), true);
      self->finishBacklinksRequest(request);
      co_return;
    }
    // Another note is open now: its backlinks are what the user wants to see, not a request to
    // select a note.
    self->resetAILauncherBacklinksBadge();
    std::optional<CurrentNoteResolution> next;
    // On the last attempt `next` stays empty, which leads to the same message as a failed
    // resolution or no open note.
    if (attempt < kBacklinksNoteChangeAttempts) {
      self.reset();
      try {
        // A cached answer would name the note that was just refuted.
        next = co_await resolver->resolve(true);
      } catch (const platform::CancellationError&) {
        co_return;
      } catch (...) {
      }
      self = weak.lock();
      if (!self) co_return;
    }
    if (!next) {
      co_await self->showBacklinksNoNoteMessage(request);
      co_return;
    }
    noteID = next->noteID;
    revision = next->revision;
  }
}

// A newer request may already have stored its own task here; the id check keeps an older one from
// dropping that handle.
void BacklinksFlow::finishBacklinksRequest(const Request& request) {
  if (backlinks_.requestID == request.id) backlinks_.task = {};
}

void BacklinksFlow::openBacklinkSource(const BacklinkSourceReference& source) {
  // Without a URL for the note nothing is opened and no status is shown.
  const auto url = noteURL(source.source->deeplinkIdentifier, source.sourceOwnerIdentifier);
  if (!url) return;
  const bool opened = platform::Workspace::shared().openURL(*url);
  setStatusMessage(platform::localized(opened ? "Opened backlink source"
                                              : "Ondrel could not open this note in Apple Notes."));
}

void BacklinksFlow::handleBacklinksPanelClose() {
  backlinks_.task.cancel();
  backlinks_.task = {};
  // Cancelling is a request the task may notice late. Clearing the id makes
  // isCurrentBacklinksRequest fail for it right away.
  backlinks_.requestID.reset();
  backlinks_.followsCurrentNote = false;
  dependencies_.surfaces->dismiss(Surface::backlinks, false);
}

void BacklinksFlow::dismiss() {
  if (backlinksPanelController_->isPresented()) {
    backlinksPanelController_->outsideClickMonitor->stop();
    backlinksPanelController_->dismiss(true);
  }
}

// --- Events --------------------------------------------------------------------------------------

void BacklinksFlow::handleNoteIdentityChange() {
  if (auto resolver = currentNoteResolver()) resolver->invalidate();
  markBacklinksIndexDirty();
  invalidateAILauncherBacklinksBadge();
  // Taken before the panel is dismissed, because closing it clears both conditions, and the badge
  // refresh below still depends on the answer.
  const bool wasFollowed =
      backlinks_.followsCurrentNote && backlinksPanelController_->isPresented();
  if (wasFollowed) {
    backlinksPanelController_->outsideClickMonitor->stop();
    backlinksPanelController_->dismiss(true);
  }
  dependencies_.dismissTableOfContents();
  if (areBacklinksEnabled() && (aiLauncherController_->isVisible() || wasFollowed)) {
    // This starts a lookup because the invalidation above removed any running task and retry time;
    // otherwise the refresh would return early. The old count stays visible until the lookup
    // replaces it.
    refreshAILauncherBacklinksBadge(kBadgeDelayAfterNoteChange);
  }
}

void BacklinksFlow::handleNotesPresence(bool isNotesFrontmost) {
  // The index is marked when Notes comes to the front, while the badge is cleared in both
  // directions.
  if (isNotesFrontmost) markBacklinksIndexDirty();
  resetAILauncherBacklinksBadge();
}

void BacklinksFlow::markBacklinksIndexDirty() {
  // The task captures the index, not the flow, so the mark is still made if the flow is destroyed
  // first.
  platform::spawnOnMain([index = backlinksIndex_]() -> platform::Task<void> {
    index->markDirty();
    co_return;
  }).detach();
}

void BacklinksFlow::afterAILauncherUpdate() {
  // An unresolved badge with no lookup running is the one case that starts another, so repeated
  // launcher updates do not pile up lookups.
  if (dependencies_.isNotesFrontmost() && areBacklinksEnabled() && !backlinks_.badgeIsResolved &&
      !backlinks_.badgeTask.isValid()) {
    refreshAILauncherBacklinksBadge(kBadgeDelayAfterLauncherUpdate);
  }
  warmUpBacklinksIndex();
}

void BacklinksFlow::applyLauncherSettings(bool wereEnabled) {
  const bool enabled = areBacklinksEnabled();
  if (wereEnabled && !enabled) {
    resetAILauncherBacklinksBadge();
    // With the id gone, a warm-up that finishes late neither counts as attempted nor touches the
    // badge. `hasAttemptedWarmUp` itself is kept, so enabling the feature again does not repeat a
    // completed warm-up.
    backlinks_.warmUpRequestID.reset();
    backlinks_.warmUpTask.cancel();
    backlinks_.warmUpTask = {};
  } else if (!wereEnabled && enabled) {
    warmUpBacklinksIndex();
  }
}

void BacklinksFlow::handleNotesDatabaseAccessGranted() {
  // A failed warm-up counts as attempted too, so the flag has to be cleared before new access can
  // lead to another try.
  backlinks_.hasAttemptedWarmUp = false;
  warmUpBacklinksIndex();
}

// --- Badge ---------------------------------------------------------------------------------------

std::optional<AILauncherBacklinksBadge> BacklinksFlow::badgeFor(const BacklinksResult& result) {
  if (const auto count = result.launcherBadgeCount()) return AILauncherBacklinksBadge{*count};
  return std::nullopt;
}

void BacklinksFlow::setAILauncherBacklinksBadge(std::optional<AILauncherBacklinksBadge> badge) {
  // An unchanged badge does not reach the launcher.
  if (backlinks_.badge == badge) return;
  backlinks_.badge = badge;
  aiLauncherController_->updateBacklinksBadge(badge);
}

void BacklinksFlow::applyAILauncherBacklinksBadge(std::optional<AILauncherBacklinksBadge> badge,
                                                  bool markResolved) {
  // Having no badge is also a resolved answer; it stops afterAILauncherUpdate from asking again.
  if (markResolved) backlinks_.badgeIsResolved = true;
  setAILauncherBacklinksBadge(badge);
}

// Makes room for a new lookup without changing what is displayed. The new id disowns a lookup that
// is still running, and the cleared time ends any retry delay.
void BacklinksFlow::invalidateAILauncherBacklinksBadge() {
  backlinks_.badgeTask.cancel();
  backlinks_.badgeTask = {};
  backlinks_.badgeRequestID = platform::uuidV4String();
  backlinks_.badgeIsResolved = false;
  backlinks_.badgeNextAttemptAt = {};
}

void BacklinksFlow::resetAILauncherBacklinksBadge() {
  // Invalidating comes first, so that a running lookup can no longer put back the badge cleared
  // next.
  invalidateAILauncherBacklinksBadge();
  setAILauncherBacklinksBadge(std::nullopt);
}

void BacklinksFlow::refreshAILauncherBacklinksBadge(std::int64_t delayMilliseconds) {
  if (!areBacklinksEnabled() || !dependencies_.isNotesFrontmost()) {
    setAILauncherBacklinksBadge(std::nullopt);
    return;
  }
  // A running lookup or a pending retry delay wins over a new call: after finding no note at 1000
  // ms, calls before 1700 ms do nothing. Callers that need a new lookup regardless invalidate
  // first.
  if (backlinks_.badgeTask.isValid() || wallNow() < backlinks_.badgeNextAttemptAt) return;
  const std::string id = platform::uuidV4String();
  backlinks_.badgeRequestID = id;
  backlinks_.badgeIsResolved = false;
  backlinks_.badgeTask.cancel();
  std::weak_ptr<BacklinksFlow> weak = weak_from_this();
  backlinks_.badgeTask =
      platform::spawnOnMain([weak, id, delayMilliseconds]() -> platform::Task<void> {
        co_await runAILauncherBacklinksBadge(weak, id, delayMilliseconds);
      });
}

platform::Task<void> BacklinksFlow::runAILauncherBacklinksBadge(std::weak_ptr<BacklinksFlow> weak,
                                                                std::string id,
                                                                std::int64_t delayMilliseconds) {
  const auto isCurrent = [&](BacklinksFlow& self) { return self.backlinks_.badgeRequestID == id; };
  // Clearing the task is what allows the next refresh to start; an empty time means it may do so
  // immediately.
  const auto finish = [](BacklinksFlow& self, platform::WallTime nextAttempt) {
    self.backlinks_.badgeTask = {};
    self.backlinks_.badgeNextAttemptAt = nextAttempt;
  };
  if (delayMilliseconds > 0) {
    try {
      // The delay lets a burst of changes settle. An interrupted sleep is swallowed here because
      // the cancellation check after it ends the task.
      co_await platform::sleepFor(std::chrono::milliseconds(delayMilliseconds));
    } catch (const platform::CancellationError&) {
    }
  }
  if (co_await platform::isCancelled()) co_return;
  auto self = weak.lock();
  if (!self || !isCurrent(*self)) co_return;
  // The launcher was hidden during the delay. The badge stays unresolved, so the next launcher
  // update can look it up again.
  if (!self->aiLauncherController_->isVisible()) {
    finish(*self, {});
    self->setAILauncherBacklinksBadge(std::nullopt);
    co_return;
  }
  auto resolver = self->currentNoteResolver();
  // The flow is not kept alive while the resolver works; the local `resolver` is enough for the
  // wait.
  self.reset();
  std::optional<CurrentNoteResolution> resolution;
  bool failed = false;
  try {
    resolution = co_await resolver->resolve(false);
  } catch (const platform::CancellationError&) {
    co_return;
  } catch (...) {
    failed = true;
  }
  const bool cancelled = co_await platform::isCancelled();
  self = weak.lock();
  if (!self || cancelled || !isCurrent(*self)) co_return;
  // A failure counts as resolved without a badge, so launcher updates do not repeat it until
  // something invalidates the badge.
  if (failed) {
    finish(*self, {});
    self->applyAILauncherBacklinksBadge(std::nullopt, true);
  } else if (!resolution) {
    // No note yet: the badge remains unresolved and lookups pause for 700 ms. No timer is set, so
    // a later refresh call has to make the retry.
    finish(*self, wallNow() + kBadgeRetryAfterNoNote);
    self->setAILauncherBacklinksBadge(std::nullopt);
  } else {
    // A note missing from the cache gets no badge and counts as resolved. No query is started
    // here; a panel load or a finished warm-up supplies the count later.
    const auto cached = self->backlinksIndex_->cachedResult(resolution->noteID);
    finish(*self, {});
    self->applyAILauncherBacklinksBadge(cached ? badgeFor(*cached) : std::nullopt, true);
  }
}

// --- Warm-up -------------------------------------------------------------------------------------

void BacklinksFlow::warmUpBacklinksIndex() {
  // One successful or failed attempt is enough until database access is granted anew, and a
  // running one is not doubled.
  if (!areBacklinksEnabled() || !dependencies_.isNotesFrontmost() ||
      !dependencies_.hasNotesDatabaseAccess() || backlinks_.hasAttemptedWarmUp ||
      backlinks_.warmUpTask.isValid()) {
    return;
  }
  const std::string id = platform::uuidV4String();
  backlinks_.warmUpRequestID = id;
  std::weak_ptr<BacklinksFlow> weak = weak_from_this();
  backlinks_.warmUpTask = platform::spawnOnMain(
      [weak, id]() -> platform::Task<void> { co_await runBacklinksIndexWarmUp(weak, id); });
}

platform::Task<void> BacklinksFlow::runBacklinksIndexWarmUp(std::weak_ptr<BacklinksFlow> weak,
                                                            std::string id) {
  auto self = weak.lock();
  if (!self) co_return;
  // Conditions may have changed between scheduling and running. A refused run does not set
  // `hasAttemptedWarmUp`, so a later call can try again.
  const bool refused = co_await platform::isCancelled() || self->backlinks_.warmUpRequestID != id ||
                       !self->areBacklinksEnabled() || !self->dependencies_.isNotesFrontmost();
  if (!refused) {
    auto index = self->backlinksIndex_;
    // Releases the flow for the length of the warm-up, which `index` alone keeps going.
    self.reset();
    std::exception_ptr failure;
    bool cancelled = false;
    try {
      co_await index->warmUp();
    } catch (const platform::CancellationError&) {
      cancelled = true;
    } catch (...) {
      failure = std::current_exception();
    }
    cancelled = cancelled || co_await platform::isCancelled();
    self = weak.lock();
    if (!self) co_return;
    if (!cancelled && self->backlinks_.warmUpRequestID == id) {
      // Set after a failure as well, so a broken index is not warmed up again on each launcher
      // update.
      self->backlinks_.hasAttemptedWarmUp = true;
      if (!failure) {
        // The badge may have been resolved as empty while the cache had no entry for the note.
        // Without this, that answer would stand although the index can now do better.
        self->invalidateAILauncherBacklinksBadge();
        if (self->aiLauncherController_->isVisible()) self->refreshAILauncherBacklinksBadge(0);
      }
    }
  }
  // Frees the slot after refusal, failure and success alike, unless the id shows that a newer
  // warm-up or a disabled feature has taken it over.
  if (self->backlinks_.warmUpRequestID == id) {
    self->backlinks_.warmUpRequestID.reset();
    self->backlinks_.warmUpTask = {};
  }
}

}  // namespace ondrel
