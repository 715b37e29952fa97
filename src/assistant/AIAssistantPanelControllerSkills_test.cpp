// The panel's skill list kept in step with the skills cache: the loading row only before anything
// is known, the user's hidden and pinned skills, one refresh at a time, and a failed refresh that
// keeps what was shown.
#include <gtest/gtest.h>

#include "ai/core/credentials/KeychainCredentialStore.h"
#include "assistant/AIAssistantPanelController.h"
#include "platform/InMemoryKeychain.h"
#include "platform/async/TestEnvironment.h"
#include "preferences/FeatureSettings.h"
#include "testing/DesktopEnvironment.h"
#include "testing/TemporaryDirectory.h"

namespace ondrel {
namespace {

using namespace std::chrono_literals;

class AIAssistantPanelSkillsTest : public ::testing::Test {
 protected:
  std::shared_ptr<AIAssistantPanelController> make() {
    // The store answers `library` after a second on the manual clock, or fails like Notes does.
    auto service = std::make_shared<SkillsService>(
        [this](std::string) -> platform::Task<std::optional<std::string>> {
          if (fails) throw SkillsServiceError::appleScriptError("Notes is not running.");
          co_return std::nullopt;
        },
        [this]() -> platform::Task<std::optional<SkillsSnapshot>> {
          ++loads;
          auto answer = library;
          co_await platform::sleepFor(1s);
          if (fails) throw SkillsServiceError::databaseUnavailable("disk I/O error");
          co_return answer;
        });
    AIAssistantPanelController::Dependencies dependencies;
    dependencies.defaults = defaults;
    dependencies.credentials = std::make_shared<KeychainCredentialStore>(
        "com.ondrel.OndrelControllerTests", true, std::make_shared<platform::InMemoryKeychain>());
    dependencies.historyFile = home.file("chat-sessions.json");
    dependencies.imageDirectory = home.file("chat-images");
    dependencies.noteAttachmentDirectory = home.file("note-attachments");
    dependencies.skillsCache = std::make_shared<SkillsCache>(
        service, std::make_shared<SkillsSnapshotStore>(home.file("skills-snapshot.json")), nullptr);
    return AIAssistantPanelController::create(std::move(dependencies));
  }
  std::vector<std::string> shownIDs() {
    std::vector<std::string> ids;
    for (const auto& skill : controller->state->availableSkills.peek()) ids.push_back(skill.id);
    return ids;
  }
  void finishRefresh() {
    env.runUntilIdle();
    env.advance(1s);
    ASSERT_TRUE(env.runUntil([&] { return !controller->skillsRefreshTask.isValid(); }));
  }

  platform::TestEnvironment env;
  testing::DesktopEnvironment desktop;
  testing::TemporaryDirectory home;
  std::shared_ptr<platform::UserDefaults> defaults = platform::UserDefaults::inMemory();
  SkillsSnapshot library{{{"f", "Skills", "iCloud"}},
                         {{"a", "Alpha", "Alpha\nOne", std::nullopt},
                          {"b", "Beta", "Beta\nTwo", std::nullopt},
                          {"c", "Gamma", "Gamma\nThree", std::nullopt}},
                         true,
                         AsyncRefreshRevision{}};
  bool fails = false;
  int loads = 0;
  std::shared_ptr<AIAssistantPanelController> controller = make();
};

TEST_F(AIAssistantPanelSkillsTest,
       TheListFollowsTheLibraryWithTheUsersChoicesAndSurvivesAFailedRefresh) {
  setSkillPinned("c", true, *defaults);
  setSkillEnabled("b", false, *defaults);
  controller->refreshSkills();
  controller->refreshSkills();  // one refresh at a time
  env.runUntilIdle();
  EXPECT_TRUE(controller->state->isLoadingSkills.peek());
  finishRefresh();
  EXPECT_EQ(loads, 1);
  EXPECT_FALSE(controller->state->isLoadingSkills.peek());
  EXPECT_EQ(shownIDs(), (std::vector<std::string>{"c", "a"}));

  // Later, the library cannot be read: the skills already shown stay, and no loading row shows
  // over them.
  fails = true;
  env.advance(61s);
  controller->refreshSkills();
  env.runUntilIdle();
  EXPECT_FALSE(controller->state->isLoadingSkills.peek());
  finishRefresh();
  EXPECT_EQ(loads, 2);
  EXPECT_EQ(shownIDs(), (std::vector<std::string>{"c", "a"}));
}

}  // namespace
}  // namespace ondrel
