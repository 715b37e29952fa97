// The skills launcher over a selection in another application, and the skills refresh behind it
// and the formatting toolbar.
#include "skillslauncher/SkillsLauncherFlow.h"

#include "notes/interaction/NotesPresenceState.h"
#include "platform/Localization.h"
#include "platform/TextTrimming.h"
#include "platform/UserDefaults.h"
#include "platform/async/Runtime.h"
#include "preferences/FeatureSettings.h"

namespace ondrel {

std::shared_ptr<SkillsLauncherFlow> SkillsLauncherFlow::create(
    Dependencies dependencies, std::weak_ptr<FeatureFlowHost> host) {
  auto flow = std::shared_ptr<SkillsLauncherFlow>(
      new SkillsLauncherFlow(std::move(dependencies), std::move(host)));
  flow->installCallbacks();
  return flow;
}

SkillsLauncherFlow::SkillsLauncherFlow(Dependencies dependencies,
                                       std::weak_ptr<FeatureFlowHost> host)
    : dependencies_(std::move(dependencies)),
      host_(std::move(host)),
      panel_(dependencies_.panel),
      skillsCache_(dependencies_.skillsCache) {}

void SkillsLauncherFlow::installCallbacks() {
  std::weak_ptr<SkillsLauncherFlow> weak = weak_from_this();
  panel_->onVisibilityChanged = [weak](bool visible) {
    auto self = weak.lock();
    if (!self) return;
    if (!visible) self->selection_.set(std::nullopt);
    // Escape is taken from the other application only while the launcher shows.
    self->dependencies_.surfaces->note(Surface::skillsLauncher);
  };
}

void SkillsLauncherFlow::refuse(const std::string& message) {
  if (auto host = host_.lock()) host->setStatusMessage(message);
  dependencies_.showFeedback(message);
}

void SkillsLauncherFlow::stop() {
  globalSkillsLauncherTask_.cancel();
  panel_->hide();
}

void SkillsLauncherFlow::showSkillsLauncher(const SelectionPayload& payload) {
  const auto& cached = skillsCache_->cache->cachedValue();
  skills_.set(visibleSkillsInPickerOrder(cached ? cached->skills : std::vector<Skill>{},
                                         *dependencies_.defaults));
  selection_.set(payload);
  std::weak_ptr<SkillsLauncherFlow> weak = weak_from_this();
  // Each choice acts on the selection the launcher opened for, on a later turn of the main
  // executor (the launcher has hidden by then). The card takes the key focus as it shows.
  dependencies_.surfaces->present(Surface::skillsLauncher, [&] {
    panel_->show(
        payload, skills_.peek(),
        [weak, payload](const Skill& skill, std::optional<platform::Rect> frame) {
          platform::postToMain([weak, payload, skill, frame] {
            if (auto self = weak.lock()) self->dependencies_.runSkill(skill, payload, frame);
          });
        },
        [weak, payload](std::string prompt, std::optional<platform::Rect> frame) {
          platform::postToMain([weak, payload, prompt = std::move(prompt), frame] {
            if (auto self = weak.lock()) self->dependencies_.submitPrompt(prompt, payload, frame);
          });
        },
        [weak] {
          platform::postToMain([weak] {
            if (auto self = weak.lock()) self->dependencies_.openSkillSettings();
          });
        },
        // Nothing cached yet: the refresh below is the first load.
        !cached.has_value());
  });
  startSkillsRefreshIfIdle(true);
}

platform::Task<void> SkillsLauncherFlow::refreshSkills(std::weak_ptr<SkillsLauncherFlow> weak,
                                                       bool databaseOnly) {
  std::shared_ptr<SkillsCache> cache;
  {
    auto self = weak.lock();
    if (!self) co_return;
    cache = self->skillsCache_;
  }
  SkillsCache::Cache::Loader loader;
  if (databaseOnly) {
    // The launcher opens over another application: no script to Notes, only the store.
    loader = [service = cache->service]() -> platform::Task<SkillsSnapshot> {
      co_return co_await service->loadDatabaseSnapshot();
    };
  }
  std::optional<SkillsSnapshot> snapshot;
  try {
    snapshot = co_await SkillsCache::refreshed(
        cache, false,
        databaseOnly ? SynchronizationKind::sourceOnly : SynchronizationKind::standard, loader);
  } catch (...) {
    // The launcher keeps the skills it shows; the next refresh tries again.
  }
  auto self = weak.lock();
  if (!self) co_return;
  const auto& defaults = *self->dependencies_.defaults;
  if (snapshot && self->selection_.peek()) {
    self->skills_.set(visibleSkillsInPickerOrder(snapshot->skills, defaults));
  }
  // A shown launcher takes the new list and keeps its anchor; only its size changes.
  if (auto& launcher = *self->panel_; launcher.isShowing() && launcher.state()) {
    if (snapshot)
      launcher.state()->skills.set(visibleSkillsInPickerOrder(snapshot->skills, defaults));
    launcher.state()->isLoadingSkills.set(false);
    if (const auto context = launcher.placementContext()) launcher.reposition(*context);
  }
  self->skillsRefreshTask_ = {};
  // The formatting toolbar picks up the new skills and drops its loading row.
  self->dependencies_.skillsRefreshed();
}

void SkillsLauncherFlow::startSkillsRefreshIfIdle(bool databaseOnly) {
  if (skillsRefreshTask_.isValid()) return;
  skillsRefreshTask_ = platform::spawnOnMain(
      [weak = weak_from_this(), databaseOnly] { return refreshSkills(weak, databaseOnly); });
}

platform::Task<void> SkillsLauncherFlow::openSkillsLauncherForExternalSelection() {
  std::weak_ptr<SkillsLauncherFlow> weak = weak_from_this();
  // Each refusal is said where the person looks, not only in the status line.
  if (dependencies_.isNotesFrontmost()) {
    refuse(platform::localized("Use the Notes inline toolbar for Skills"));
    co_return;
  }
  try {
    co_await platform::sleepFor(dependencies_.externalSelectionSettleDelay);
  } catch (const platform::CancellationError&) {
  }
  if (co_await platform::isCancelled()) co_return;
  auto self = weak.lock();
  if (!self) co_return;
  const auto payload = co_await dependencies_.selectionCapture->capture(true);
  if (!payload || platform::isBlank(payload->selectedText)) {
    self->refuse(platform::localized("Select text in another app first"));
  } else if (payload->sourceBundleID == kNotesBundleIdentifier) {
    self->refuse(platform::localized("Use the Notes inline toolbar for Skills"));
  } else {
    self->showSkillsLauncher(*payload);
  }
}

void SkillsLauncherFlow::launchGlobalSkillsLauncher() {
  globalSkillsLauncherTask_.cancel();
  globalSkillsLauncherTask_ =
      platform::spawnOnMain([self = shared_from_this()]() -> platform::Task<void> {
        co_await self->openSkillsLauncherForExternalSelection();
      });
}

}  // namespace ondrel
