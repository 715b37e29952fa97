// The coordinator's skills and templates: the caches made once at construction (the skills
// snapshot file is restored then), the skills launcher over a selection in another application,
// the skills refresh behind it and the formatting toolbar, and the way to the Skills settings.
#include "app/AppController.h"
#include "app/ApplicationSupport.h"
#include "notes/interaction/NotesPresenceState.h"
#include "platform/Localization.h"
#include "platform/NotificationCenter.h"
#include "platform/TextTrimming.h"
#include "platform/async/Runtime.h"
#include "platform/desktop/WindowServer.h"
#include "preferences/AppSettings.h"
#include "preferences/FeatureSettings.h"

namespace ondrel {

void AppController::makeSkillsAndTemplateCaches(
    std::function<std::optional<NotesBookmarkData>()> bookmark,
    std::filesystem::path snapshotFile) {
  if (snapshotFile.empty())
    snapshotFile = applicationSupportDirectory() / std::string(SkillsSnapshotStore::kFileName);
  auto skills = std::make_shared<SkillsService>(
      SkillsService::defaultExecuteScript(), SkillsService::defaultReadDatabaseSnapshot(bookmark));
  skillsCache_ = std::make_shared<SkillsCache>(
      skills, std::make_shared<SkillsSnapshotStore>(std::move(snapshotFile)),
      [bookmark] { return SkillsService::readDatabaseRevision(bookmark); });
  auto templates = std::make_shared<NoteTemplateService>(
      NoteTemplateService::runTemplateScript(),
      NoteTemplateService::readDefaultDatabaseSnapshot(bookmark));
  noteTemplateCache_ = std::make_shared<NoteTemplateCache>(
      templates, [bookmark] { return NoteTemplateService::readTemplateSourceRevision(bookmark); });
}

void AppController::installSkillsLauncherCallbacks() {
  std::weak_ptr<AppController> weak = weak_from_this();
  skillsLauncherController_->onVisibilityChanged = [weak](bool visible) {
    auto self = weak.lock();
    if (!self) return;
    if (!visible) self->skillsLauncherSelection_.set(std::nullopt);
    // Escape is taken from the other application only while the launcher shows.
    self->updateKeyboardInterception();
  };
}

void AppController::showSkillsLauncher(const SelectionPayload& payload) {
  const auto& cached = skillsCache_->cache->cachedValue();
  skillsLauncherSkills_.set(
      visibleSkillsInPickerOrder(cached ? cached->skills : std::vector<Skill>{}, *defaults_));
  skillsLauncherSelection_.set(payload);
  std::weak_ptr<AppController> weak = weak_from_this();
  // Each choice acts on the selection the launcher opened for, on a later turn of the main
  // executor (the launcher has hidden by then). The card takes the key focus as it shows.
  surfaces_->present(Surface::skillsLauncher, [&] {
    skillsLauncherController_->show(
        payload, skillsLauncherSkills_.peek(),
        [weak, payload](const Skill& skill, std::optional<platform::Rect> frame) {
          platform::postToMain([weak, payload, skill, frame] {
            if (auto self = weak.lock()) self->startInlineAI(skill, payload, frame);
          });
        },
        [weak, payload](std::string prompt, std::optional<platform::Rect> frame) {
          platform::postToMain([weak, payload, prompt = std::move(prompt), frame] {
            if (auto self = weak.lock()) self->submitSkillsLauncherPrompt(prompt, payload, frame);
          });
        },
        [weak] {
          platform::postToMain([weak] {
            if (auto self = weak.lock()) self->openSkillSettings();
          });
        },
        // Nothing cached yet: the refresh below is the first load.
        !cached.has_value());
  });
  startSkillsRefreshIfIdle(true);
}

platform::Task<void> AppController::refreshSkills(std::weak_ptr<AppController> weak,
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
  if (snapshot && self->skillsLauncherSelection_.peek()) {
    self->skillsLauncherSkills_.set(visibleSkillsInPickerOrder(snapshot->skills, self->defaults()));
  }
  // A shown launcher takes the new list and keeps its anchor; only its size changes.
  if (auto& launcher = *self->skillsLauncherController_; launcher.isShowing() && launcher.state()) {
    if (snapshot)
      launcher.state()->skills.set(visibleSkillsInPickerOrder(snapshot->skills, self->defaults()));
    launcher.state()->isLoadingSkills.set(false);
    if (const auto context = launcher.placementContext()) launcher.reposition(*context);
  }
  self->skillsRefreshTask_ = {};
  // The formatting toolbar picks up the new skills and drops its loading row.
  self->formattingToolbar_->refreshForLastContext();
}

void AppController::openSkillSettings() {
  surfaces_->present(Surface::settings, [this] {
    if (selectedSettingsPane_.peek() != SettingsPane::skills)
      selectedSettingsPane_.set(SettingsPane::skills);
    auto& application = platform::WindowServer::shared().application();
    application.setActivationPolicy(platform::ActivationPolicy::regular);
    application.activate(true);
    platform::NotificationCenter::defaultCenter()->post(notifications::kOpenSettingsSkills);
  });
}

void AppController::startSkillsRefreshIfIdle(bool databaseOnly) {
  if (skillsRefreshTask_.isValid()) return;
  skillsRefreshTask_ = platform::spawnOnMain(
      [weak = weak_from_this(), databaseOnly] { return refreshSkills(weak, databaseOnly); });
}

platform::Task<void> AppController::openSkillsLauncherForExternalSelection() {
  std::weak_ptr<AppController> weak = weak_from_this();
  // Each refusal is said where the person looks, not only in the status line.
  auto refuse = [this](const std::string& message) {
    setStatusMessage(message);
    showCommandFeedback(message);
  };
  if (isNotesFrontmost_.peek()) {
    refuse(platform::localized("Use the Notes inline toolbar for Skills"));
    co_return;
  }
  try {
    co_await platform::sleepFor(externalSelectionSettleDelay_);
  } catch (const platform::CancellationError&) {
  }
  if (co_await platform::isCancelled()) co_return;
  auto self = weak.lock();
  if (!self) co_return;
  const auto payload = co_await selectionCapture_->capture(true);
  if (!payload || platform::isBlank(payload->selectedText)) {
    refuse(platform::localized("Select text in another app first"));
  } else if (payload->sourceBundleID == kNotesBundleIdentifier) {
    refuse(platform::localized("Use the Notes inline toolbar for Skills"));
  } else {
    showSkillsLauncher(*payload);
  }
}

void AppController::launchGlobalSkillsLauncher() {
  globalSkillsLauncherTask_.cancel();
  globalSkillsLauncherTask_ =
      platform::spawnOnMain([self = shared_from_this()]() -> platform::Task<void> {
        co_await self->openSkillsLauncherForExternalSelection();
      });
}

}  // namespace ondrel
