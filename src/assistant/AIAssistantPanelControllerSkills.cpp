// The panel's skill list: refreshed through the run's skills cache whenever the panel shows or the
// user types the skill trigger, so the mention and skill picker offers the library as it is now.
#include "assistant/AIAssistantPanelController.h"
#include "preferences/FeatureSettings.h"

namespace ondrel {

namespace {

platform::Task<void> refreshSkillsBody(std::weak_ptr<AIAssistantPanelController> weak) {
  std::shared_ptr<SkillsCache> cache;
  {
    auto self = weak.lock();
    if (!self) co_return;
    cache = self->skillsCache;
    // A refresh over skills already known shows no loading row.
    self->state->isLoadingSkills = !cache->cache->cachedValue().has_value();
  }
  std::vector<Skill> skills;
  try {
    skills = (co_await SkillsCache::refreshed(cache)).skills;
  } catch (...) {
    // A failed refresh keeps whatever the cache last held; the picker reports nothing.
    if (const auto& cached = cache->cache->cachedValue()) skills = cached->skills;
  }
  auto self = weak.lock();
  if (!self) co_return;
  self->state->availableSkills = visibleSkillsInPickerOrder(skills, *self->defaults);
  self->state->isLoadingSkills = cache->cache->isLoading();
  self->skillsRefreshTask = {};
}

}  // namespace

void AIAssistantPanelController::refreshSkills() {
  if (!skillsCache || skillsRefreshTask.isValid()) return;
  skillsRefreshTask =
      platform::spawnOnMain([weak = weak_from_this()] { return refreshSkillsBody(weak); });
}

}  // namespace ondrel
