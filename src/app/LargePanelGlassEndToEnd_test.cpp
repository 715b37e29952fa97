// The large panels take the look of the system the desktop runs: the assistant opened by its
// shortcut in the simulated Notes draws the glass backdrop on release 26 and the material one on
// an older release.
#include <gtest/gtest.h>

#include "ai/core/KeychainCredentialStore.h"
#include "app/AppController.h"
#include "app/AssistantAppTestSupport.h"
#include "app/NotesEndToEndTestSupport.h"
#include "app/settings/AppSettings.h"
#include "assistant/AIAssistantPanelController.h"
#include "platform/InMemoryKeychain.h"
#include "platform/UserDefaults.h"
#include "platform/async/TestEnvironment.h"
#include "platform/desktop/SystemVersion.h"
#include "platform/desktop/notes/SimulatedNotes.h"
#include "testing/DesktopEnvironment.h"
#include "testing/TemporaryDirectory.h"
#include "ui/ViewTester.h"

namespace ondrel {
namespace {

using namespace platform;
using platform::notes::SimulatedNotes;
using testing::kAssistantShortcut;

// One row of the test table: a release and whether glass is expected on it. The expectation is
// written out here and not computed from the version, so it stays independent of the rule the app
// applies.
struct Release {
  OperatingSystemVersion version;
  bool glass;
};

class LargePanelGlassEndToEndTest : public ::testing::TestWithParam<Release> {
 protected:
  void SetUp() override {
    // The machine runs this release from the start.
    setOperatingSystemVersion(GetParam().version);
    testing::bringUpNotesShowing(notes_, env_, "Welcome to Notes");
    // The shortcut goes into the defaults before the controller is created from them. The test
    // presses this same constant, so the stored value and the pressed key agree.
    defaults_->set(settings::kAssistantShortcut, kAssistantShortcut.storedValue());
    controller_ = AppController::create(testing::assistantAppDependencies(
        home_, defaults_,
        {.credentials = std::make_shared<KeychainCredentialStore>(
             "com.ondrel.OndrelGlassTests", true, std::make_shared<InMemoryKeychain>())}));
    // A fatal failure here makes GoogleTest skip the test body, yet TearDown still runs, which is
    // why controller_ is set first.
    ASSERT_TRUE(testing::startFollowingNotes(env_, *controller_));
  }
  void TearDown() override {
    controller_->stop();
    env_.runUntilIdle();
  }

  // Members are built in this order and destroyed in reverse. home_ must stand before notes_,
  // whose initializer asks it for a path, and env_ goes last, after the controller.
  TestEnvironment env_;
  testing::DesktopEnvironment desktop_;
  testing::TemporaryDirectory home_;
  std::shared_ptr<UserDefaults> defaults_ = UserDefaults::inMemory();
  std::shared_ptr<SimulatedNotes> notes_ =
      SimulatedNotes::create({.storeFile = home_.file("group.com.apple.notes/NoteStore.sqlite")});
  std::shared_ptr<AppController> controller_;
};

TEST_P(LargePanelGlassEndToEndTest, TheAssistantPanelsBackdropFollowsTheSystemRelease) {
  desktop_.server().pressKey(kAssistantShortcut.keyCode, kAssistantShortcut.modifierFlags, "j");
  auto& assistant = *controller_->aiPanelController;
  // The panel is waited for before its hosting view is dereferenced below.
  ASSERT_TRUE(env_.runUntil([&] { return assistant.isVisible(); }));
  ui::ViewTester t(*assistant.hostingView(), env_);
  EXPECT_EQ(assistant.hostingView()->environment().isGlassAvailable, GetParam().glass);
  EXPECT_EQ(t.exists(ui::NodeQuery::id("glassBacking")), GetParam().glass);
  EXPECT_EQ(t.require(ui::NodeQuery::id("glassPane")).extras().fill,
            GetParam().glass ? ui::Glass::regular() : ui::Material::thin());
}

// The tests are named by major version alone, Release26 and Release15. GoogleTest needs unique
// names, so a second row with the same major version would need a longer name.
INSTANTIATE_TEST_SUITE_P(Releases, LargePanelGlassEndToEndTest,
                         ::testing::Values(Release{{26, 0, 0}, true}, Release{{15, 6, 0}, false}),
                         [](const auto& info) {
                           return "Release" + std::to_string(info.param.version.majorVersion);
                         });

}  // namespace
}  // namespace ondrel
