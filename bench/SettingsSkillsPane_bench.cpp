// Switching the settings window to the Skills pane with 200 skills listed: the pane's view is
// evaluated and laid out in the detail column's size (target: under 16 ms, one frame).
#include <benchmark/benchmark.h>

#include "platform/UserDefaults.h"
#include "platform/async/TestEnvironment.h"
#include "settings/SkillsSettingsPane.h"
#include "skills/SkillsCache.h"
#include "testing/DesktopEnvironment.h"
#include "testing/TemporaryDirectory.h"
#include "ui/HostingView.h"
#include "ui/ViewTester.h"

namespace {

using namespace ondrel;

void BM_SwitchToSkillsPaneWith200Skills(benchmark::State& state) {
  platform::TestEnvironment env;
  testing::DesktopEnvironment desktop;
  testing::TemporaryDirectory folder("skills-bench");
  auto defaults = platform::UserDefaults::inMemory();
  std::vector<Skill> skills;
  for (int i = 0; i < 200; ++i) {
    skills.push_back(Skill{"skill-" + std::to_string(i), "Skill number " + std::to_string(i),
                           "---\ndescription: Does thing " + std::to_string(i) + "\n---\nDo it.",
                           std::nullopt});
  }
  const SkillsSnapshot snapshot{{{"f", "Skills", "iCloud"}}, skills};
  // Notes answers with the same 200 skills, so the pane's own load keeps them listed.
  auto service = std::make_shared<SkillsService>(
      [](std::string) -> platform::Task<std::optional<std::string>> { co_return std::nullopt; },
      [snapshot]() -> platform::Task<std::optional<SkillsSnapshot>> { co_return snapshot; });
  auto cache = std::make_shared<SkillsCache>(
      service, std::make_shared<SkillsSnapshotStore>(folder.file("skills-snapshot.json")),
      []() -> platform::Task<std::optional<AsyncRefreshRevision>> { co_return std::nullopt; });
  auto model = std::make_shared<SkillsSettingsModel>(cache, nullptr, defaults);
  model->syncedFolders.set({{"f", "Skills", "iCloud"}});
  model->skills.set(skills);
  std::vector<std::string> pinned{"skill-7", "skill-3"};
  model->pinnedSkillIDs.set(pinned);
  {
    // The list is all there: one switch per skill.
    auto host = std::make_shared<ui::HostingView>(std::make_shared<SkillsSettingsPane>(model));
    host->setFrameSize({530, 500});
    ui::ViewTester tester(*host, env);
    const auto toggles = tester.findAll(ui::NodeQuery::kind(ui::NodeKind::toggle)).size();
    if (toggles != 200) {
      state.SkipWithError("the pane does not list 200 skills");
    }
    host->dismantle();
    env.runUntilIdle();
  }
  for (auto _ : state) {
    auto host = std::make_shared<ui::HostingView>(std::make_shared<SkillsSettingsPane>(model));
    host->setFrameSize({530, 500});
    host->layoutSubtreeIfNeeded();
    benchmark::DoNotOptimize(host->fittingSize());
    state.PauseTiming();
    host->dismantle();
    env.runUntilIdle();
    state.ResumeTiming();
  }
  state.counters["skills"] = 200;
}
BENCHMARK(BM_SwitchToSkillsPaneWith200Skills)->Unit(benchmark::kMillisecond);

}  // namespace
