// The coordinator's skills and templates: the caches made once at construction (the skills
// snapshot file is restored then), the skills refresh behind the skills launcher and the
// formatting toolbar, and the way to the Skills settings.
#include "app/AppController.h"
#include "app/ApplicationSupport.h"
#include "app/settings/AppSettings.h"
#include "app/settings/FeatureSettings.h"
#include "platform/NotificationCenter.h"
#include "platform/desktop/WindowServer.h"

namespace ondrel {

void AppController::makeSkillsAndTemplateCaches(std::function<std::optional<NotesBookmarkData>()> bookmark,
                                                std::filesystem::path snapshotFile) {
  if (snapshotFile.empty()) snapshotFile = applicationSupportDirectory() / std::string(SkillsSnapshotStore::kFileName);
  auto skills = std::make_shared<SkillsService>(SkillsService::defaultExecuteScript(),
                                                SkillsService::defaultReadDatabaseSnapshot(bookmark));
  skillsCache = std::make_shared<SkillsCache>(skills, std::make_shared<SkillsSnapshotStore>(std::move(snapshotFile)),
                                              [bookmark] { return SkillsService::readDatabaseRevision(bookmark); });
  auto templates = std::make_shared<NoteTemplateService>(NoteTemplateService::runTemplateScript(),
                                                         NoteTemplateService::readDefaultDatabaseSnapshot(bookmark));
  noteTemplateCache = std::make_shared<NoteTemplateCache>(
      templates, [bookmark] { return NoteTemplateService::readTemplateSourceRevision(bookmark); });
}

void AppController::showSkillsLauncher(const SelectionPayload& payload) {
  const auto& cached = skillsCache->cache->cachedValue();
  skillsLauncherSkills.set(visibleSkillsInPickerOrder(cached ? cached->skills : std::vector<Skill>{}, *defaults_));
  skillsLauncherSelection.set(payload);
  startSkillsRefreshIfIdle(true);
}

namespace {

platform::Task<void> skillsRefresh(std::weak_ptr<AppController> weak, bool databaseOnly) {
  std::shared_ptr<SkillsCache> cache;
  {
    auto self = weak.lock();
    if (!self) co_return;
    cache = self->skillsCache;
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
        cache, false, databaseOnly ? SynchronizationKind::sourceOnly : SynchronizationKind::standard, loader);
  } catch (...) {
    // The launcher keeps the skills it shows; the next refresh tries again.
  }
  auto self = weak.lock();
  if (!self) co_return;
  if (snapshot && self->skillsLauncherSelection.peek()) {
    self->skillsLauncherSkills.set(visibleSkillsInPickerOrder(snapshot->skills, self->defaults()));
  }
  self->skillsRefreshTask = {};
  // The formatting toolbar picks up the new skills and drops its loading row.
  if (self->lastInlineToolbarContext) self->refreshInlineToolbar(*self->lastInlineToolbarContext);
}

}  // namespace

void AppController::openSkillSettings() {
  closeInlineToolbar();
  skillsLauncherSelection.set(std::nullopt);
  if (selectedSettingsPane.peek() != SettingsPane::skills) selectedSettingsPane.set(SettingsPane::skills);
  auto& application = platform::WindowServer::shared().application();
  application.setActivationPolicy(platform::ActivationPolicy::regular);
  application.activate(true);
  platform::NotificationCenter::defaultCenter()->post(notifications::kOpenSettingsSkills);
}

void AppController::startSkillsRefreshIfIdle(bool databaseOnly) {
  if (skillsRefreshTask.isValid()) return;
  skillsRefreshTask =
      platform::spawnOnMain([weak = weak_from_this(), databaseOnly] { return skillsRefresh(weak, databaseOnly); });
}

}  // namespace ondrel
