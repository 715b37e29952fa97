// An answer from a model whose port is closed, end to end: while the transport waits to try again
// the transcript says so, retry by retry, and once the retries are spent the panel shows the
// error; no raw library text reaches the person.
#include <gtest/gtest.h>

#include "ai/core/AIStreamProviderFactory.h"
#include "app/AppController.h"
#include "app/AssistantAppTestSupport.h"
#include "app/NotesEndToEndTestSupport.h"
#include "assistant/AIAssistantPanelController.h"
#include "platform/HttpError.h"
#include "platform/InMemoryKeychain.h"
#include "platform/UserDefaults.h"
#include "platform/async/TestEnvironment.h"
#include "platform/desktop/notes/SimulatedNotes.h"
#include "testing/DesktopEnvironment.h"
#include "testing/RefusingPort.h"
#include "testing/TemporaryDirectory.h"
#include "ui/HostingView.h"
#include "ui/ViewTester.h"

namespace ondrel {
namespace {

using namespace platform;
using namespace std::chrono_literals;
using platform::notes::SimulatedNotes;

TEST(AssistantTransportRetryEndToEndTest, AClosedPortShowsEachRetryAndThenTheError) {
  TestEnvironment env;
  const testing::RefusingPort closed;  // refuses every retry
  testing::DesktopEnvironment desktop;
  testing::TemporaryDirectory home;
  auto keychain = std::make_shared<InMemoryKeychain>();
  auto defaults = UserDefaults::inMemory();
  auto notes =
      SimulatedNotes::create({.storeFile = home.file("group.com.apple.notes/NoteStore.sqlite")});
  ASSERT_TRUE(testing::setUpOpenAIAssistant(closed.baseUrl(), keychain, *defaults));
  testing::bringUpNotesShowing(notes, env, "Welcome to Notes");
  auto app = AppController::create(testing::assistantAppDependencies(home, defaults, {}));
  ASSERT_TRUE(testing::startFollowingNotes(env, *app));
  AIAssistantPanelController& assistant = *app->aiPanelController();
  desktop.server().pressKey(testing::kAssistantShortcut.keyCode,
                            testing::kAssistantShortcut.modifierFlags, "j");
  ASSERT_TRUE(env.runUntil([&] { return assistant.isVisible(); }));
  auto& state = *assistant.state;
  state.question = "Are you there?";
  assistant.submit(false);

  auto answer = [&]() -> const ChatMessage* {
    const auto& messages = state.messages.peek();
    return messages.empty() || messages.back().role != ChatMessage::Role::assistant
               ? nullptr
               : &messages.back();
  };
  ui::ViewTester tester(*assistant.hostingView(), env);
  ASSERT_TRUE(env.runUntil([&] { return answer() && answer()->transportRetryStatus; }, 30s));
  EXPECT_EQ(*answer()->transportRetryStatus, "Retrying (1 of 10)");
  tester.settle();
  EXPECT_TRUE(tester.exists(ui::NodeQuery::text("Retrying (1 of 10)")));

  // The waits pass on the manual clock; each retry is told, and the error comes once they are
  // spent (within the three minutes the transport allows), in the program's own words.
  bool sawSecond = false;
  for (int step = 0; step < 400 && state.isRunning.peek(); ++step) {
    env.advance(1s);
    env.runUntilIdle();
    if (const ChatMessage* message = answer(); message && message->transportRetryStatus)
      sawSecond = sawSecond || *message->transportRetryStatus == "Retrying (2 of 10)";
  }
  EXPECT_TRUE(sawSecond);
  ASSERT_FALSE(state.isRunning.peek());
  ASSERT_TRUE(state.presentedError.peek());
  const std::string& shown = state.presentedError.peek()->message;
  EXPECT_NE(shown.find(defaultMessage(URLErrorCode::cannotConnectToHost)), std::string::npos)
      << shown;
  EXPECT_EQ(shown.find("Couldn't connect"), std::string::npos) << shown;  // libcurl's words
  testing::stopApplication(env, app);
  AIStreamProviderFactory::registerConcreteProvider(AIProvider::openAIAPI, {});
}

}  // namespace
}  // namespace ondrel
