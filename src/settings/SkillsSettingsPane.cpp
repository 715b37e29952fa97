/*
 * Holds the state behind the Skills pane and turns user actions into changes of the observables
 * that the view draws. Loads go through the skills cache, and a successful one is also offered to
 * the saved snapshot. Creating the folder and adding a built-in skill share one pattern: a start
 * method sets the busy flag and spawns a task, which does the work, reports in the setup messages,
 * reloads by force on success and drops the flag. Enabled and pinned states live in the user
 * defaults and are read back after a write.
 */
#include "settings/SkillsSettingsPane.h"

#include "platform/Localization.h"
#include "platform/LocalizationVariants.h"
#include "platform/UserMessage.h"
#include "platform/desktop/Alert.h"
#include "platform/desktop/Application.h"
#include "preferences/AppLanguage.h"
#include "preferences/FeatureSettings.h"
#include "settings/BuiltInLibrarySheet.h"
#include "settings/SettingsControls.h"
#include "settings/SettingsHost.h"
#include "skills/SkillsCache.h"

namespace ondrel {

using namespace ui;

namespace {

std::string errorText(const std::exception_ptr& error) {
  return platform::userMessage(error, platform::localized("Unknown error"));
}

}  // namespace

// Fills the disabled and pinned lists at once; folders and skills stay empty until a load applies
// a snapshot.
SkillsSettingsModel::SkillsSettingsModel(std::shared_ptr<SkillsCache> cache,
                                         SkillsService::ExecuteScript runScript,
                                         std::shared_ptr<platform::UserDefaults> defaults)
    : cache_(std::move(cache)), runScript_(std::move(runScript)), defaults_(std::move(defaults)) {
  reloadSettings();
}

void SkillsSettingsModel::reloadSettings() {
  disabledSkillIDs.set(loadDisabledSkillIDs(*defaults_));
  pinnedSkillIDs.set(loadPinnedSkillIDs(*defaults_));
}

// The load time is read from the cache, not from the snapshot, so it fits only a snapshot that the
// cache itself holds.
void SkillsSettingsModel::applySnapshot(const SkillsSnapshot& snapshot) {
  syncedFolders.set(snapshot.folders);
  skills.set(snapshot.skills);
  loadedAt.set(cache_->cache->cachedLoadedAt());
  reloadSettings();
}

// A load that is not forced shows the cached list first and still awaits the cache afterwards, so
// the lists can be set twice.
platform::Task<void> SkillsSettingsModel::loadSkills(bool force) {
  auto self = shared_from_this();
  // "Refreshing" lasts while any load that could not show a cached list runs: the appearance
  // load, which shows the cache at once, never ends it under a forced refresh.
  bool counts = false;
  auto finish = [self, &counts] {
    // With two forced refreshes the count is 2: the first to end brings it to 1 and returns, the
    // second brings it to 0 and clears the flag.
    if (counts && --self->refreshesInFlight_ > 0) return;
    if (self->refreshesInFlight_ == 0) self->isLoading.set(false);
  };
  if (const auto& cached = cache_->cache->cachedValue(); !force && cached) {
    applySnapshot(*cached);
    if (refreshesInFlight_ == 0) isLoading.set(false);
  } else {
    counts = true;
    ++refreshesInFlight_;
    isLoading.set(true);
  }
  errorMessage.set(std::nullopt);
  refreshWarningMessage.set(std::nullopt);
  // Read before the await, so that persistSnapshotIfChanged gets the generation from the start of
  // the load, not from its end.
  const int generation = cache_->snapshotStoreGeneration;
  std::exception_ptr failure;
  try {
    SkillsSnapshot snapshot = co_await cache_->cache->value(force, false);
    cache_->persistSnapshotIfChanged(snapshot.folders, snapshot.skills, generation);
    applySnapshot(snapshot);
    finish();
    co_return;
  } catch (...) {
    failure = std::current_exception();
  }
  // A cancelled load leaves the lists alone and reports nothing, but it must still call finish, or
  // its count would keep the flag set.
  if (platform::isCancellation(failure)) {
    finish();
    co_return;
  }
  const std::string text = errorText(failure);
  if (const auto& cached = cache_->cache->cachedValue()) {
    applySnapshot(*cached);
    // The warning says that saved skills are on show, which would be untrue for an empty cached
    // snapshot; that case is reported as a plain error.
    if (!cached->folders.empty() || !cached->skills.empty()) {
      refreshWarningMessage.set(
          platform::localized("Showing saved Skills because Apple Notes could not be "
                              "refreshed: ") +
          text);
    } else {
      errorMessage.set(text);
    }
  } else {
    syncedFolders.set({});
    skills.set({});
    loadedAt.set(std::nullopt);
    errorMessage.set(text);
  }
  finish();
}

// The weak reference matters only until the task starts; from then on self keeps the model alive
// to the end of the load.
void SkillsSettingsModel::startLoad(bool force) {
  std::weak_ptr<SkillsSettingsModel> weak = weak_from_this();
  platform::spawnOnMain([weak, force]() -> platform::Task<void> {
    if (auto self = weak.lock()) co_await self->loadSkills(force);
  });
}

// The flag is set before the task is spawned, so a second press finds it set even if the task has
// not run yet.
bool SkillsSettingsModel::startCreateSkillsFolder() {
  if (isCreatingSkillsFolder.peek()) return false;
  isCreatingSkillsFolder.set(true);
  setupMessage.set(std::nullopt);
  setupErrorMessage.set(std::nullopt);
  auto self = shared_from_this();
  platform::spawnOnMain([self]() -> platform::Task<void> { co_await self->createSkillsFolder(); });
  return true;
}

platform::Task<void> SkillsSettingsModel::createSkillsFolder() {
  auto self = shared_from_this();
  std::exception_ptr failure;
  try {
    co_await runScript_(SkillsService::skillsFolderScript("return \"ready\""));
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) {
    setupMessage.set(platform::localized("Skills folder created."));
    // loadSkills turns a failed refresh into messages instead of throwing, so the busy flag below
    // is still cleared.
    co_await loadSkills(true);
  } else if (!platform::isCancellation(failure)) {
    setupErrorMessage.set(errorText(failure));
  }
  isCreatingSkillsFolder.set(false);
}

bool SkillsSettingsModel::startAddBuiltInSkill(const SkillsService::BuiltInSkill& skill) {
  if (addingBuiltInSkillIDs.peek().contains(skill.id)) return false;
  auto adding = addingBuiltInSkillIDs.peek();
  adding.insert(skill.id);
  addingBuiltInSkillIDs.set(std::move(adding));
  setupMessage.set(std::nullopt);
  setupErrorMessage.set(std::nullopt);
  auto self = shared_from_this();
  platform::spawnOnMain(
      [self, skill]() -> platform::Task<void> { co_await self->addBuiltInSkill(skill); });
  return true;
}

// The skill is taken by value because the coroutine uses it after its awaits, when a caller's
// reference might have ended.
platform::Task<void> SkillsSettingsModel::addBuiltInSkill(SkillsService::BuiltInSkill skill) {
  auto self = shared_from_this();
  std::exception_ptr failure;
  bool existed = false;
  try {
    existed = co_await cache_->service->installBuiltInSkill(skill);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) {
    setupMessage.set(skill.displayTitle +
                     platform::localized(existed ? " already exists." : " added."));
    co_await loadSkills(true);
  } else if (!platform::isCancellation(failure)) {
    setupErrorMessage.set(errorText(failure));
  }
  // The set is read again after the awaits because other adds may have changed it: if b was
  // started while a ran, {a, b} becomes {b} here.
  auto adding = addingBuiltInSkillIDs.peek();
  adding.erase(skill.id);
  addingBuiltInSkillIDs.set(std::move(adding));
}

bool SkillsSettingsModel::clearSkillsCache() {
  // The file goes first: when it stays, the pane says so and clears nothing, since the next
  // launch would show the saved skills again.
  if (!cache_->snapshotStore->remove()) {
    setupErrorMessage.set(platform::localized("Could not delete the saved Skills snapshot."));
    return false;
  }
  cache_->clearSnapshot();
  // With both lists and the error gone, hasSkillsContent turns false and the view drops its skills
  // section.
  syncedFolders.set({});
  skills.set({});
  loadedAt.set(std::nullopt);
  errorMessage.set(std::nullopt);
  refreshWarningMessage.set(std::nullopt);
  reloadSettings();
  return true;
}

// Compares titles, not ids: a synced skill whose displayed title matches one of the localized
// variants counts as added, whoever wrote the note.
bool SkillsSettingsModel::isBuiltInSkillAdded(const SkillsService::BuiltInSkill& item) const {
  const auto variants = platform::localizedVariants(item.title);
  for (const auto& skill : skills.get()) {
    if (matchesLocalizedVariant(skill.displayTitle(), variants)) return true;
  }
  return false;
}

// An error counts as content, so that the skills section is there to show its text.
bool SkillsSettingsModel::hasSkillsContent() const {
  return !syncedFolders.get().empty() || !skills.get().empty() || errorMessage.get().has_value();
}

// The namespace prefix is needed: inside the class the plain name finds this member and hides the
// free function that writes the defaults.
void SkillsSettingsModel::setSkillEnabled(const std::string& id, bool enabled) {
  ondrel::setSkillEnabled(id, enabled, *defaults_);
  disabledSkillIDs.set(loadDisabledSkillIDs(*defaults_));
}

void SkillsSettingsModel::setSkillPinned(const std::string& id, bool pinned) {
  ondrel::setSkillPinned(id, pinned, *defaults_);
  pinnedSkillIDs.set(loadPinnedSkillIDs(*defaults_));
}

}  // namespace ondrel
