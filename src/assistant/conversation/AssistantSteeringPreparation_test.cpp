/*
 * Checks when a steering preparation reaches its callbacks and when it is dropped. The fixture
 * sets up a running answer "A1" as the only message, and its callbacks record each delivery's
 * streaming flag and count failures. The tests start a preparation, change the panel state or the
 * preparation, and only then run the executor until idle, so the change is in place when the
 * result is judged.
 */
#include "assistant/conversation/AssistantSteeringPreparation.h"

#include <gtest/gtest.h>

#include "ai/core/credentials/KeychainCredentialStore.h"
#include "platform/InMemoryKeychain.h"
#include "platform/async/TestEnvironment.h"
#include "testing/ScopedEnvironment.h"
#include "testing/TemporaryDirectory.h"

namespace ondrel {
namespace {

class AssistantSteeringPreparationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ChatMessage answer;
    answer.role = ChatMessage::Role::assistant;
    answer.id = "A1";
    state_->messages.set({answer});
    state_->isRunning.set(true);
    state_->activeResponseMessageID.set("A1");
  }
  void start() {
    preparation_->start(
        {}, state_,
        [this](AIAssistantPanelState::Submission::PreparedContent, bool streaming) {
          delivered_.push_back(streaming);
        },
        [this](std::exception_ptr) { ++failures_; });
  }

  // Members initialize in declaration order: the directory has to exist before the variable can
  // name its path, and both are set before the panel state is built.
  testing::TemporaryDirectory home_;
  testing::ScopedEnvironment homeVariable_{"ONDREL_HOME", home_.path().string()};
  platform::TestEnvironment env_;
  std::shared_ptr<AIAssistantPanelState> state_ = std::make_shared<AIAssistantPanelState>(
      platform::UserDefaults::inMemory(),
      std::make_shared<KeychainCredentialStore>("com.ondrel.Ondrel.Test", false,
                                                std::make_shared<platform::InMemoryKeychain>()));
  std::shared_ptr<AssistantSteeringPreparation> preparation_ = AssistantSteeringPreparation::make();
  std::vector<bool> delivered_;
  int failures_ = 0;
};

TEST_F(AssistantSteeringPreparationTest, DeliversOnlyTheLatestPreparationOfTheSteeredAnswer) {
  start();
  start();  // replaces the first
  env_.runUntilIdle();
  EXPECT_EQ(delivered_, (std::vector<bool>{true}));
  EXPECT_FALSE(preparation_->isPending());

  // The answer finished and is still the last message: delivered, no longer streaming.
  start();
  // With isRunning false the task takes its second branch, which compares the last message's id
  // with "A1"; they match, so the flag arrives as false.
  state_->isRunning.set(false);
  env_.runUntilIdle();
  EXPECT_EQ(delivered_, (std::vector<bool>{true, false}));
}

TEST_F(AssistantSteeringPreparationTest, DropsWhatIsNoLongerWanted) {
  struct Case {
    const char* name;
    std::function<void(AIAssistantPanelState&, AssistantSteeringPreparation&)> change;
  } cases[] = {
      {"reset", [](AIAssistantPanelState&, AssistantSteeringPreparation& p) { p.reset(); }},
      {"another chat",
       [](AIAssistantPanelState& s, AssistantSteeringPreparation&) { s.sessionID.set("other"); }},
      {"another answer streams",
       [](AIAssistantPanelState& s, AssistantSteeringPreparation&) {
         s.activeResponseMessageID.set("A2");
       }},
      {"a message came after it",
       [](AIAssistantPanelState& s, AssistantSteeringPreparation&) {
         // The answer has ended and the last message is now the user's, not "A1", so the
         // finished-answer branch drops the result.
         s.isRunning.set(false);
         auto messages = s.messages.peek();
         messages.push_back(ChatMessage{.role = ChatMessage::Role::user, .text = "next"});
         s.messages.set(messages);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Puts the running answer "A1" back after the previous case's change. The recorded deliveries
    // are not cleared, so they stay empty only if every case so far has dropped its result.
    SetUp();
    state_->sessionID.set("session");
    start();
    c.change(*state_, *preparation_);
    env_.runUntilIdle();
    EXPECT_TRUE(delivered_.empty());
    EXPECT_EQ(failures_, 0);
    EXPECT_FALSE(preparation_->isPending());
  }
  // Without an active response nothing starts.
  SetUp();
  state_->activeResponseMessageID.set(std::nullopt);
  start();
  // Checked before the executor runs: start has returned without setting a revision, so nothing
  // was ever pending.
  EXPECT_FALSE(preparation_->isPending());
  env_.runUntilIdle();
  EXPECT_TRUE(delivered_.empty());
}

}  // namespace
}  // namespace ondrel
