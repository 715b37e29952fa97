// The Skills pane of the settings window over the simulated Notes' store: the skill notes of the
// top-level Skills folder are listed, and a skill switched off there leaves the skills launcher;
// over a store without a Skills folder, the person creates it and adds a built-in skill from the
// library sheet, which the next refresh lists; a refused automation permission shows its message.
#include <gtest/gtest.h>

#include "app/AppController.h"
#include "app/AssistantAppTestSupport.h"
#include "app/NotesEndToEndTestSupport.h"
#include "app/SettingsScene.h"
#include "platform/FolderGrant.h"
#include "platform/UserDefaults.h"
#include "platform/async/TestEnvironment.h"
#include "platform/desktop/AppleScript.h"
#include "platform/desktop/Application.h"
#include "platform/desktop/Workspace.h"
#include "platform/desktop/apps/TextApplication.h"
#include "platform/desktop/notes/SimulatedNotes.h"
#include "preferences/FeatureSettings.h"
#include "settings/SettingsView.h"
#include "skills/SkillsCache.h"
#include "skillslauncher/SkillsLauncherPanel.h"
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
  enum class Store { withSkills, withoutSkillsFolder };
  explicit SettingsSkillsEndToEndTest(Store store = Store::withSkills) : store_(store) {}
  void SetUp() override {
    AppleScriptHost::shared().reset();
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
    AppleScriptHost::shared().reset();
  }
  std::filesystem::path notesFolder() const { return home_.file("group.com.apple.notes"); }
  bool writeStore() {
    if (store_ == Store::withoutSkillsFolder) {
      testing::writeTripNoteWithoutSkillsFolder(notesFolder(), "Trip plan\nPack the tent.");
      return true;
    }
    testing::writeTripNoteAndSkills(
        notesFolder(), "Trip plan\nPack the tent.",
        {{"Embolden", "Embolden\n---\npresentation: edit\n---\nMake the words bolder."},
         {"Soften", "Soften\n---\npresentation: edit\n---\nMake the words gentler."}});
    return true;
  }
  bool drive(const std::function<bool()>& done) { return testing::driveUntil(env_, done, 25ms); }
  std::shared_ptr<ui::HostingView> settingsHost() {
    return std::dynamic_pointer_cast<ui::HostingView>(scene_->window()->contentView());
  }
  // Closes the settings window and opens the skills launcher over a selection in another
  // application, as its shortcut does; the titles it lists once the refresh has ended.
  std::vector<std::string> launcherTitlesOverAnotherApplication() {
    scene_->window()->close();
    env_.runUntilIdle();
    Workspace::shared().launch(editor_);
    editor_->activate();
    editor_->setText("Hello brave world", {6, 5});
    if (!drive([&] { return !app_->isNotesFrontmost().peek(); })) return {};
    desktop_.server().pressKey(KeyCode::kP, Modifier::kCommand | Modifier::kOption, "p");
    auto& launcher = *app_->skillsLauncher()->panel();
    if (!drive([&] {
          return launcher.isShowing() && !app_->skillsLauncher()->isRefreshingSkills() &&
                 !launcher.state()->skills.peek().empty();
        })) {
      return {};
    }
    std::vector<std::string> listed;
    for (const auto& skill : launcher.state()->skills.peek()) listed.push_back(skill.title);
    return listed;
  }

  Store store_;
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
  ui::ViewTester tester(*settingsHost(), env_);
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
  EXPECT_EQ(launcherTitlesOverAnotherApplication(), (std::vector<std::string>{"Embolden"}));
}

class SettingsSkillsLibraryEndToEndTest : public SettingsSkillsEndToEndTest {
 protected:
  SettingsSkillsLibraryEndToEndTest() : SettingsSkillsEndToEndTest(Store::withoutSkillsFolder) {}
  long notesTitled(std::string_view title) const {
    return std::ranges::count_if(notes_->notes(),
                                 [&](const auto& note) { return note.title == title; });
  }
};

constexpr const char* kRefused =
    "Apple Notes returned an error: Not authorized to send Apple events to Notes.";

TEST_F(SettingsSkillsLibraryEndToEndTest, ABuiltInAddedFromTheSheetTurnsAddedAndIsListed) {
  scene_->openSettings(SettingsPane::skills);
  env_.runUntilIdle();
  ui::ViewTester tester(*settingsHost(), env_);
  const auto createFolder = NodeQuery::id("createSkillsFolder");
  ASSERT_TRUE(drive([&] {
    tester.settle();
    return tester.exists(createFolder) && !tester.require(createFolder).resolvedDisabled;
  }));
  EXPECT_TRUE(tester.exists(NodeQuery::text("No Skills folder found")));
  EXPECT_FALSE(tester.exists(NodeQuery::id("addBuiltInSkills"))) << "no library without a folder";

  // Create Folder: the simulated Notes makes "Skills" in iCloud, not in the local account listed
  // first, and the refresh that follows lists it and offers the library.
  ASSERT_TRUE(tester.tap(createFolder));
  const auto addBuiltIns = NodeQuery::id("addBuiltInSkills");
  ASSERT_TRUE(drive([&] {
    tester.settle();
    return tester.exists(NodeQuery::text("iCloud/Skills")) && tester.exists(addBuiltIns) &&
           !tester.require(addBuiltIns).resolvedDisabled;
  }));
  EXPECT_TRUE(tester.exists(NodeQuery::text("Skills folder created.")));
  EXPECT_TRUE(tester.exists(NodeQuery::text("No skills found")));

  ASSERT_TRUE(tester.tap(addBuiltIns));
  auto sheet = scene_->window()->attachedSheet();
  ASSERT_NE(sheet, nullptr);
  ui::ViewTester sheetTester(*std::dynamic_pointer_cast<ui::HostingView>(sheet->contentView()),
                             env_);
  sheetTester.settle();
  EXPECT_TRUE(sheetTester.exists(NodeQuery::text("Built-in Skills")));
  ASSERT_TRUE(sheetTester.exists(NodeQuery::label("Add Proofread")));

  // A refused automation permission: the sheet says so, stays open and the row offers Add again.
  AppleScriptHost::shared().setAutomationPermitted("Notes", false);
  ASSERT_TRUE(sheetTester.tap(NodeQuery::id("add-proofread")));
  ASSERT_TRUE(drive([&] {
    sheetTester.settle();
    return sheetTester.exists(NodeQuery::text(kRefused)) &&
           sheetTester.exists(NodeQuery::label("Add Proofread"));
  }));
  EXPECT_EQ(notesTitled("Proofread"), 0);
  EXPECT_EQ(scene_->window()->attachedSheet(), sheet);

  // Allowed again: the note is made in the new folder, the reload lists it and the row is Added.
  AppleScriptHost::shared().setAutomationPermitted("Notes", true);
  ASSERT_TRUE(sheetTester.tap(NodeQuery::id("add-proofread")));
  ASSERT_TRUE(drive([&] {
    sheetTester.settle();
    return sheetTester.exists(NodeQuery::label("Added Proofread"));
  }));
  EXPECT_TRUE(sheetTester.require(NodeQuery::id("add-proofread")).resolvedDisabled);
  EXPECT_TRUE(sheetTester.exists(NodeQuery::text("Proofread added.")));
  EXPECT_FALSE(sheetTester.exists(NodeQuery::text(kRefused)));
  EXPECT_EQ(notesTitled("Proofread"), 1);
  ASSERT_TRUE(sheetTester.tap(NodeQuery::id("libraryDone")));
  EXPECT_EQ(scene_->window()->attachedSheet(), nullptr);

  tester.settle();
  EXPECT_TRUE(tester.exists(NodeQuery::text("Proofread")));
  EXPECT_TRUE(tester.exists(
      NodeQuery::text("Fix spelling, grammar, punctuation, and formatting mistakes.")));
  EXPECT_FALSE(tester.exists(NodeQuery::text("No skills found")));
  EXPECT_EQ(launcherTitlesOverAnotherApplication(), (std::vector<std::string>{"Proofread"}));
}

TEST_F(SettingsSkillsLibraryEndToEndTest, ARefusedAutomationPermissionShowsItsMessageInThePane) {
  // Refused before the pane is shown: the listing fails with Notes' message.
  AppleScriptHost::shared().setAutomationPermitted("Notes", false);
  scene_->openSettings(SettingsPane::skills);
  env_.runUntilIdle();
  ui::ViewTester tester(*settingsHost(), env_);
  ASSERT_TRUE(drive([&] {
    tester.settle();
    return tester.exists(NodeQuery::text(kRefused));
  }));
  EXPECT_TRUE(tester.exists(NodeQuery::text("Could not refresh synced folders")));

  // Allowed, then Refresh: the empty state offers Create Folder.
  AppleScriptHost::shared().setAutomationPermitted("Notes", true);
  ASSERT_TRUE(tester.tap(NodeQuery::id("skillsRefresh")));
  const auto createFolder = NodeQuery::id("createSkillsFolder");
  ASSERT_TRUE(drive([&] {
    tester.settle();
    return tester.exists(createFolder) && !tester.require(createFolder).resolvedDisabled;
  }));
  EXPECT_FALSE(tester.exists(NodeQuery::text(kRefused)));

  // Refused again, Create Folder: the footer gives the message and no folder is made.
  AppleScriptHost::shared().setAutomationPermitted("Notes", false);
  ASSERT_TRUE(tester.tap(createFolder));
  ASSERT_TRUE(drive([&] {
    tester.settle();
    return tester.exists(NodeQuery::text(kRefused)) &&
           !tester.require(createFolder).resolvedDisabled;
  }));
  EXPECT_TRUE(tester.exists(NodeQuery::text("No Skills folder found")));
  EXPECT_FALSE(tester.exists(NodeQuery::text("Skills folder created.")));
  AppleScriptHost::shared().setAutomationPermitted("Notes", true);
  EXPECT_THROW((void)env_.wait(app_->skillsCache()->service->loadDatabaseSnapshot()),
               SkillsServiceError)
      << "no Skills folder in the store";
}

}  // namespace
}  // namespace ondrel
