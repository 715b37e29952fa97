#include "settings/SkillsSettingsPane.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/UserDefaults.h"
#include "platform/async/TestEnvironment.h"
#include "platform/desktop/AppleScript.h"
#include "preferences/FeatureSettings.h"
#include "skills/SkillsCache.h"
#include "testing/DesktopEnvironment.h"
#include "testing/TemporaryDirectory.h"

namespace ondrel {
namespace {

using platform::AppleScriptHost;

class SkillsSettingsModelTest : public ::testing::Test {
 protected:
  // Counts scripts, not occurrences: a script holding the text twice still adds one. Callers pass
  // a fragment that marks one kind of script, so the result tells how often that script was run
  // since the last reset.
  static std::size_t scriptsContaining(std::string_view text) {
    std::size_t count = 0;
    for (const auto& script : AppleScriptHost::shared().recordedScripts())
      count += script.find(text) != std::string::npos ? 1 : 0;
    return count;
  }
  // The host is shared by the whole process, so queued answers, refused permissions and recorded
  // scripts would otherwise leak from one test into the next.
  void SetUp() override { AppleScriptHost::shared().reset(); }
  // Running until idle here lets ready tasks finish while the fixture still exists; the reader
  // below uses its fields through this.
  void TearDown() override {
    AppleScriptHost::shared().reset();
    env_.runUntilIdle();
  }
  std::shared_ptr<SkillsSettingsModel> makeModel() {
    // The reader looks at the fixture's fields when it runs, not when the model is made, so a test
    // may change snapshot_ or the flags after makeModel().
    auto service =
        std::make_shared<SkillsService>(SkillsService::defaultExecuteScript(),
                                        [this]() -> platform::Task<std::optional<SkillsSnapshot>> {
                                          ++reads_;
                                          if (holdReads_)
                                            co_await platform::sleepFor(std::chrono::seconds(5));
                                          if (failReads_)
                                            throw SkillsServiceError::databaseUnavailable("locked");
                                          // Evaluated after the hold, so a held read returns what
                                          // snapshot_ contains when the five seconds end, not when
                                          // the read began.
                                          co_return snapshot_;
                                        });
    cache_ = std::make_shared<SkillsCache>(
        service, std::make_shared<SkillsSnapshotStore>(snapshotFile_),
        []() -> platform::Task<std::optional<AsyncRefreshRevision>> { co_return std::nullopt; });
    return std::make_shared<SkillsSettingsModel>(cache_, SkillsService::defaultExecuteScript(),
                                                 defaults_);
  }
  static Skill skill(std::string id, std::string title) {
    return Skill{std::move(id), std::move(title), "Do it well.", std::nullopt};
  }
  // Returns once nothing more can run without time passing. With holdReads_ set, a load that
  // reaches the reader would still be pending at that point.
  void load(SkillsSettingsModel& model, bool force) {
    model.startLoad(force);
    env_.runUntilIdle();
  }

  // Declared first and so destroyed last, after the cache and defaults whose work it runs.
  // Likewise home_ must stay above snapshotFile_, whose initializer calls it.
  platform::TestEnvironment env_;
  testing::DesktopEnvironment desktop_;
  testing::TemporaryDirectory home_{"skills-pane"};
  std::filesystem::path snapshotFile_ = home_.file("skills-snapshot.json");
  std::shared_ptr<platform::UserDefaults> defaults_ = platform::UserDefaults::inMemory();
  SkillsSnapshot snapshot_{{{"f1", "Skills", "iCloud"}},
                           {skill("b", "Banana"), skill("a", "apple"), skill("c", "Cherry")}};
  std::shared_ptr<SkillsCache> cache_;
  int reads_ = 0;
  bool holdReads_ = false;
  bool failReads_ = false;
};

TEST_F(SkillsSettingsModelTest, ListsSkillsAndTheSwitchesReachThePickers) {
  auto model = makeModel();
  load(*model, false);
  ASSERT_EQ(model->syncedFolders.peek().size(), 1u);
  EXPECT_EQ(model->syncedFolders.peek()[0].displayPath(), "iCloud/Skills");
  ASSERT_EQ(model->skills.peek().size(), 3u);
  EXPECT_FALSE(model->isLoading.peek());

  model->setSkillPinned("c", true);
  model->setSkillEnabled("b", false);
  model->setSkillEnabled("a", false);
  // The ids were switched off as b, then a, yet come back as a, b: the stored list does not keep
  // the order of the calls.
  EXPECT_EQ(loadDisabledSkillIDs(*defaults_), (std::vector<std::string>{"a", "b"}));
  std::vector<std::string> shown;
  for (const auto& s : visibleSkillsInPickerOrder(model->skills.peek(), *defaults_))
    shown.push_back(s.id);
  EXPECT_EQ(shown, (std::vector<std::string>{"c"})) << "switched-off skills leave the pickers";
  EXPECT_EQ(model->pinnedSkillIDs.peek(), (std::vector<std::string>{"c"}));
}

TEST_F(SkillsSettingsModelTest, ASecondPressStartsNoSecondFolderScript) {
  auto model = makeModel();
  // An empty snapshot stands for a Notes library with no Skills folder, the state in which
  // creating one makes sense.
  snapshot_ = {};
  load(*model, false);
  AppleScriptHost::shared().injectAnswer("ready", "Notes");
  EXPECT_TRUE(model->startCreateSkillsFolder());
  EXPECT_TRUE(model->isCreatingSkillsFolder.peek()) << "set when pressed, before the task runs";
  // The executor has not run since the first press, so this refusal rests on the flag being set
  // synchronously. Were it set inside the task, both presses would be accepted.
  EXPECT_FALSE(model->startCreateSkillsFolder());
  env_.runUntilIdle();
  EXPECT_EQ(scriptsContaining("return \"ready\""), 1u);
  EXPECT_EQ(model->setupMessage.peek(), "Skills folder created.");
  EXPECT_FALSE(model->isCreatingSkillsFolder.peek());

  // The same for a built-in skill.
  const auto& builtIn = SkillsService::BuiltInSkill::all().front();
  AppleScriptHost::shared().injectAnswer("created", "Notes");
  EXPECT_TRUE(model->startAddBuiltInSkill(builtIn));
  EXPECT_FALSE(model->startAddBuiltInSkill(builtIn));
  env_.runUntilIdle();
  EXPECT_EQ(scriptsContaining("knownTitles"), 1u);
}

TEST_F(SkillsSettingsModelTest, RefusedAutomationShowsItsMessageAndStoresNothing) {
  auto model = makeModel();
  snapshot_ = {};
  load(*model, false);
  AppleScriptHost::shared().setAutomationPermitted("Notes", false);
  model->startCreateSkillsFolder();
  env_.runUntilIdle();
  // Asserted rather than expected, because the next lines dereference the optional.
  ASSERT_TRUE(model->setupErrorMessage.peek());
  EXPECT_NE(model->setupErrorMessage.peek()->find("Not authorized"), std::string::npos)
      << *model->setupErrorMessage.peek();
  EXPECT_FALSE(model->setupMessage.peek());
}

TEST_F(SkillsSettingsModelTest, AnAddedBuiltInTurnsAddedAfterTheReload) {
  auto model = makeModel();
  load(*model, false);
  const auto& builtIn = SkillsService::BuiltInSkill::all().front();
  EXPECT_FALSE(model->isBuiltInSkillAdded(builtIn));
  AppleScriptHost::shared().injectAnswer("created", "Notes");
  // The scripted answer adds nothing to the snapshot, so the test puts the new skill there for the
  // reload to find. The spaces around the title check that matching ignores outer whitespace.
  snapshot_.skills.push_back(skill("new", "  " + builtIn.title + " "));
  model->startAddBuiltInSkill(builtIn);
  EXPECT_TRUE(model->addingBuiltInSkillIDs.peek().contains(builtIn.id));
  env_.runUntilIdle();
  EXPECT_FALSE(model->addingBuiltInSkillIDs.peek().contains(builtIn.id));
  EXPECT_EQ(model->setupMessage.peek(), builtIn.displayTitle + " added.");
  EXPECT_TRUE(model->isBuiltInSkillAdded(builtIn));
}

// A second built-in added while the first one's reload still runs: both end added, each once.
TEST_F(SkillsSettingsModelTest, ASecondBuiltInAddedDuringTheFirstsReloadIsAddedToo) {
  auto model = makeModel();
  load(*model, false);
  const auto& first = SkillsService::BuiltInSkill::all()[0];
  const auto& second = SkillsService::BuiltInSkill::all()[1];
  // One answer for each of the two install scripts.
  AppleScriptHost::shared().injectAnswer("created", "Notes");
  AppleScriptHost::shared().injectAnswer("created", "Notes");
  // Set after the first load, so that load finishes at once and just the reloads are held.
  holdReads_ = true;
  snapshot_.skills.push_back(skill("one", first.title));
  model->startAddBuiltInSkill(first);
  env_.runUntilIdle();  // installed; its reload is held
  snapshot_.skills.push_back(skill("two", second.title));
  EXPECT_TRUE(model->startAddBuiltInSkill(second));
  env_.runUntilIdle();
  // Each round moves six seconds, past the five-second hold, so one round releases a held read and
  // lets a follow-up read start. The limit of four rounds makes a stuck id fail the checks below
  // instead of looping forever.
  for (int i = 0; i < 4 && !model->addingBuiltInSkillIDs.peek().empty(); ++i) {
    env_.advance(std::chrono::seconds(6));
    env_.runUntilIdle();
  }
  EXPECT_EQ(scriptsContaining("knownTitles"), 2u);
  EXPECT_TRUE(model->addingBuiltInSkillIDs.peek().empty());
  EXPECT_TRUE(model->isBuiltInSkillAdded(first));
  EXPECT_TRUE(model->isBuiltInSkillAdded(second));
}

TEST_F(SkillsSettingsModelTest, RefreshingLastsUntilTheNewestLoadEnds) {
  auto model = makeModel();
  load(*model, false);  // cached now
  holdReads_ = true;
  model->startLoad(true);  // the forced refresh, held
  env_.runUntilIdle();
  ASSERT_TRUE(model->isLoading.peek());
  model->startLoad(false);  // the appearance load shows the cached list at once
  env_.runUntilIdle();
  EXPECT_EQ(model->skills.peek().size(), 3u);
  EXPECT_TRUE(model->isLoading.peek()) << "the appearance load's end keeps Refreshing";
  // A second forced load starts while the first is still held; the busy flag has to outlast both.
  model->startLoad(true);
  env_.runUntilIdle();
  EXPECT_TRUE(model->isLoading.peek());
  for (int i = 0; i < 3 && model->isLoading.peek(); ++i) {
    env_.advance(std::chrono::seconds(6));
    env_.runUntilIdle();
  }
  EXPECT_FALSE(model->isLoading.peek());
}

TEST_F(SkillsSettingsModelTest, AFailedRefreshWithSavedSkillsWarns) {
  auto model = makeModel();
  load(*model, false);
  failReads_ = true;
  // Both sources have to fail: the database read throws through failReads_, and the Notes script
  // gets this timeout error.
  AppleScriptHost::shared().injectError({-1712, "timed out"}, "Notes");
  load(*model, true);
  ASSERT_TRUE(model->refreshWarningMessage.peek());
  // rfind with position 0 can match only at the start, so this is a prefix test that leaves the
  // reason after the colon free.
  EXPECT_EQ(model->refreshWarningMessage.peek()->rfind(
                "Showing saved Skills because Apple Notes could not be refreshed: ", 0),
            0u);
  EXPECT_EQ(model->skills.peek().size(), 3u);
}

TEST_F(SkillsSettingsModelTest, ClearingClaimsNothingWhenTheSnapshotFileStays) {
  auto model = makeModel();
  load(*model, false);
  // A snapshot path that cannot be removed: a folder with something in it.
  std::filesystem::remove(snapshotFile_);
  // Removing a single path fails on a directory that is not empty, which makes the deletion fail
  // without touching permissions.
  std::filesystem::create_directories(snapshotFile_);
  std::ofstream(snapshotFile_ / "inside") << "x";
  // A failed deletion has to leave the list and the cached value in place; otherwise the pane
  // would look cleared while saved data remained on disk.
  EXPECT_FALSE(model->clearSkillsCache());
  EXPECT_EQ(model->setupErrorMessage.peek(), "Could not delete the saved Skills snapshot.");
  EXPECT_EQ(model->skills.peek().size(), 3u);
  EXPECT_TRUE(cache_->cache->cachedValue().has_value());

  std::filesystem::remove_all(snapshotFile_);
  // The path no longer exists at all here, so a missing snapshot file counts as a successful
  // clear.
  EXPECT_TRUE(model->clearSkillsCache());
  EXPECT_TRUE(model->skills.peek().empty());
  EXPECT_FALSE(cache_->cache->cachedValue().has_value());
}

}  // namespace
}  // namespace ondrel
