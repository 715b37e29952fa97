/*
 * Checks which states the presence service reports as simulated applications are launched,
 * activated and terminated. The fixture collects each reported state in a list, so a test can
 * check both the latest state and that a repeated event added none. Notifications are worked
 * through by running the environment until idle before the list is examined.
 */
#include "notes/interaction/NotesPresenceService.h"

#include <gtest/gtest.h>

#include "platform/async/TestEnvironment.h"
#include "platform/desktop/SimulatedApplication.h"
#include "platform/desktop/Workspace.h"
#include "testing/DesktopEnvironment.h"

namespace ondrel {
namespace {

using namespace platform;

struct NotesPresenceServiceTest : ::testing::Test {
  void SetUp() override {
    // Set before any test calls `start`, which already reports a first state.
    service->onChange = [this](const NotesPresenceState& state) { states.push_back(state); };
  }
  TestEnvironment env;
  testing::DesktopEnvironment desktop;
  std::shared_ptr<NotesPresenceService> service = NotesPresenceService::create();
  std::vector<NotesPresenceState> states;
};

TEST_F(NotesPresenceServiceTest, ReportsEachChangeOfTheFrontmostApplicationOnce) {
  auto notes = std::make_shared<SimulatedApplication>("com.apple.Notes", "Notes");
  auto nameless = std::make_shared<SimulatedApplication>("com.example.Nameless", std::nullopt);
  Workspace::shared().launch(notes);
  Workspace::shared().launch(nameless);
  // Launching may have changed the frontmost application, so it is cleared to give the first
  // report a known value.
  Workspace::shared().setFrontmostApplication(std::nullopt);
  service->start();
  // The second `start` must neither register again nor report again, hence the single state below.
  service->start();
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states.back(), (NotesPresenceState{std::nullopt, "Unknown", std::nullopt}));

  notes->activate();
  env.runUntilIdle();
  // Activating the application that is already frontmost leads to an equal state, which is
  // dropped: the count stays at two.
  notes->activate();
  env.runUntilIdle();
  ASSERT_EQ(states.size(), 2u);
  EXPECT_EQ(states.back(),
            (NotesPresenceState{"com.apple.Notes", "Notes", notes->processIdentifier()}));

  nameless->activate();
  env.runUntilIdle();
  EXPECT_EQ(states.back(),
            (NotesPresenceState{"com.example.Nameless", "Unknown", nameless->processIdentifier()}));

  // Quitting a background application changes nothing; quitting the frontmost one reports the
  // application that comes to the front, or nothing known.
  Workspace::shared().terminate(notes);
  env.runUntilIdle();
  EXPECT_EQ(states.size(), 3u);
  Workspace::shared().terminate(nameless);
  env.runUntilIdle();
  // Only the departure is checked, since either another application or the unknown state may
  // follow.
  EXPECT_NE(states.back().frontmostBundleIdentifier, "com.example.Nameless");
}

TEST_F(NotesPresenceServiceTest,
       AnActivationWithoutApplicationReportsTheFrontmostOneAndStopKeepsTheLastState) {
  auto notes = std::make_shared<SimulatedApplication>("com.apple.Notes", "Notes");
  Workspace::shared().launch(notes);
  notes->activate();
  env.runUntilIdle();
  service->start();
  ASSERT_EQ(states.size(), 1u);
  // Posted without an application, so the handler falls back to the workspace's frontmost one.
  Workspace::shared().notificationCenter()->post(
      std::string(WorkspaceNotification::kDidActivateApplication));
  env.runUntilIdle();
  EXPECT_EQ(states.size(), 1u);  // the same frontmost application

  service->stop();
  EXPECT_EQ(Workspace::shared().notificationCenter()->observerCount(
                std::string(WorkspaceNotification::kDidActivateApplication)),
            0u);
  service->start();
  // Notes is still frontmost and the state survived `stop`, so starting again has nothing new to
  // report.
  EXPECT_EQ(states.size(), 1u);
  service->stop();
}

}  // namespace
}  // namespace ondrel
