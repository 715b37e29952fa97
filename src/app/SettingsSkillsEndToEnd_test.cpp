// The Skills pane of the settings window over the simulated Notes' store: the skill notes of the
// top-level Skills folder are listed, and a skill switched off there leaves the skills launcher.
#include <gtest/gtest.h>

#include "app/AppController.h"
#include "app/AssistantAppTestSupport.h"
#include "app/NotesEndToEndTestSupport.h"
#include "app/SettingsScene.h"
#include "app/SettingsView.h"
#include "platform/FolderGrant.h"
#include "platform/UserDefaults.h"
#include "platform/async/TestEnvironment.h"
#include "platform/desktop/Application.h"
#include "platform/desktop/Workspace.h"
#include "platform/desktop/apps/TextApplication.h"
#include "platform/desktop/notes/SimulatedNotes.h"
#include "preferences/FeatureSettings.h"
#include "skills/launcher/SkillsLauncherPanel.h"
#include "testing/DesktopEnvironment.h"
#include "testing/TemporaryDirectory.h"
#include "ui/HostingView.h"
#include "ui/ViewTester.h"

namespace ondrel {
namespace {

using namespace platform;
using namespace std::chrono_literals;
using platform::notes::SimulatedNotes;
using ui::NodeQuery;

class SettingsSkillsEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saveNotesDatabaseAccessBookmark(*FolderGrant::createBookmarkData(notesFolder()), *defaults_);
    testing::bringUpNotesShowing(notes_, env_, "Trip plan");
    app_ = AppController::create(
        testing::assistantAppDependencies(home_, defaults_, {.notesReadable = true}));
    ASSERT_TRUE(testing::startFollowingNotes(env_, *app_));
    scene_ = SettingsScene::create(app_, [this] { return makeSettingsView(app_, nullptr, [] {}); });
  }
  void TearDown() override {
    if (auto window = scene_->window()) window->close();
    testing::stopApplication(env_, app_);
  }
  std::filesystem::path notesFolder() const { return home_.file("group.com.apple.notes"); }
  bool writeStore() {
    testing::writeTripNoteAndSkills(
        notesFolder(), "Trip plan\nPack the tent.",
        {{"Embolden", "Embolden\n---\npresentation: edit\n---\nMake the words bolder."},
         {"Soften", "Soften\n---\npresentation: edit\n---\nMake the words gentler."}});
    return true;
  }
  bool drive(const std::function<bool()>& done) { return testing::driveUntil(env_, done, 25ms); }

  TestEnvironment env_;
  testing::DesktopEnvironment desktop_;
  testing::TemporaryDirectory home_;
  bool storeWritten_ = writeStore();
  std::shared_ptr<UserDefaults> defaults_ = UserDefaults::inMemory();
  std::shared_ptr<SimulatedNotes> notes_ =
      SimulatedNotes::create({.storeFile = notesFolder() / "NoteStore.sqlite"});
  std::shared_ptr<apps::TextApplication> editor_ = std::make_shared<apps::TextApplication>();
  std::shared_ptr<AppController> app_;
  std::shared_ptr<SettingsScene> scene_;
};

TEST_F(SettingsSkillsEndToEndTest, ListsTheStoresSkillsAndASwitchedOffOneLeavesTheLauncher) {
  scene_->openSettings(SettingsPane::skills);
  env_.runUntilIdle();
  auto host = std::dynamic_pointer_cast<ui::HostingView>(scene_->window()->contentView());
  ui::ViewTester tester(*host, env_);
  ASSERT_TRUE(drive([&] {
    tester.settle();
    return tester.exists(NodeQuery::text("Embolden")) && tester.exists(NodeQuery::text("Soften"));
  }));
  EXPECT_FALSE(tester.exists(NodeQuery::text("No Skills folder found")));
  EXPECT_FALSE(tester.require(NodeQuery::id("addBuiltInSkills")).resolvedDisabled);

  // Soften off, then Embolden pinned.
  std::string softenID;
  for (const auto& skill : app_->skillsCache()->cache->cachedValue()->skills)
    if (skill.title == "Soften") softenID = skill.id;
  ASSERT_FALSE(softenID.empty());
  ASSERT_TRUE(tester.tap(NodeQuery::label("Soften")));
  EXPECT_EQ(loadDisabledSkillIDs(*defaults_), (std::vector<std::string>{softenID}));
  EXPECT_DOUBLE_EQ(tester.require(NodeQuery::id("skill-" + softenID)).opacity, 0.55);

  // The launcher, opened over a selection in another application, lists Embolden only.
  scene_->window()->close();
  env_.runUntilIdle();
  Workspace::shared().launch(editor_);
  editor_->activate();
  editor_->setText("Hello brave world", {6, 5});
  ASSERT_TRUE(drive([&] { return !app_->isNotesFrontmost().peek(); }));
  desktop_.server().pressKey(KeyCode::kP, Modifier::kCommand | Modifier::kOption, "p");
  auto& launcher = *app_->skillsLauncherController();
  ASSERT_TRUE(drive([&] {
    return launcher.isShowing() && !app_->hasSkillsRefreshTask() &&
           !launcher.state()->skills.peek().empty();
  }));
  std::vector<std::string> listed;
  for (const auto& skill : launcher.state()->skills.peek()) listed.push_back(skill.title);
  EXPECT_EQ(listed, (std::vector<std::string>{"Embolden"}));
}

}  // namespace
}  // namespace ondrel
