// Ondrel with no keyring at all (no Secret Service, none of its own): the first-run setup's API-key
// step says once why keys cannot be kept, and the user's own OpenAI-compatible server, which needs
// no key, still answers in the assistant opened from the menu bar.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "ai/core/credentials/KeychainCredentialStore.h"
#include "ai/core/models/ProviderSettings.h"
#include "ai/providers/custom/CustomOpenAIService.h"
#include "app/AppShellTestSupport.h"
#include "assistant/AIAssistantPanelController.h"
#include "preferences/AppSettings.h"
#include "testing/ChatCompletionsTestServer.h"
#include "ui/HostingView.h"
#include "ui/ViewTester.h"

namespace ondrel {
namespace {

using namespace std::chrono_literals;
using ui::NodeQuery;

// What the Secret Service keychain answers when no Secret Service can be reached.
class UnreachableKeychain final : public platform::Keychain {
 public:
  platform::KeychainCopyResult copyMatching(std::string_view, std::string_view) override {
    ++calls;
    return {platform::kErrSecNotAvailable, std::nullopt};
  }
  platform::OSStatus add(std::string_view, std::string_view, std::string_view) override {
    ++calls;
    return platform::kErrSecNotAvailable;
  }
  platform::OSStatus update(std::string_view, std::string_view, std::string_view) override {
    ++calls;
    return platform::kErrSecNotAvailable;
  }
  platform::OSStatus remove(std::string_view, std::string_view) override {
    ++calls;
    return platform::kErrSecNotAvailable;
  }
  std::atomic<int> calls = 0;
};

constexpr const char* kReason =
    "no Secret Service is running, and no passphrase was given for Ondrel's own keyring";
constexpr const char* kMessage =
    "No keyring is available, so API keys cannot be saved: no Secret Service is running, and no "
    "passphrase was given for Ondrel's own keyring.";

TEST_F(ShellTest, WithoutAnyKeyringAKeylessEndpointAnswersAndTheKeyPlaceSaysWhy) {
  auto keychain = std::make_shared<UnreachableKeychain>();
  keychainOverride_ = keychain;
  keyringUnavailableReason_ = kReason;
  setupAlreadyCompleted_ = false;
  auto server = testing::ChatCompletionsTestServer::start();
  const std::string model = "custom-openai:cfg-1:local-model";
  saveCustomOpenAIProviders({{"cfg-1", "Local", server->baseUrl() + "/v1/", {model}, true}},
                            *defaults_);
  defaults_->set(settings::kAssistantSelectedModel, std::string(model));

  launch();
  auto setup = delegate_->permissionsSetupController();
  ASSERT_NE(setup, nullptr);
  {
    auto host = std::dynamic_pointer_cast<ui::HostingView>(setup->window()->contentView());
    ui::ViewTester tester(*host, env_);
    ASSERT_TRUE(tester.tap(NodeQuery::id("setup.primary")));
    ASSERT_TRUE(tester.tap(NodeQuery::id("setup.primary")));
    // Where the user chooses to use an API key, once.
    EXPECT_TRUE(tester.exists(NodeQuery::id("setup.apiKey")));
    const auto texts = tester.texts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), kMessage), 1)
        << ::testing::PrintToString(texts);
    ASSERT_TRUE(tester.tap(NodeQuery::id("setup.primary")));
  }
  env_.runUntilIdle();
  ASSERT_TRUE(delegate_->didStartServices());
  EXPECT_EQ(appKeyringUnavailableMessage(), kMessage);

  // The assistant from the menu bar: the keyless endpoint answers; no key went with the request.
  server->enqueue({.textPieces = {"Hello from ", "the local server."}});
  delegate_->controller()->openAssistantFromMenuBar();
  env_.runUntilIdle();
  auto& panel = *delegate_->controller()->aiPanelController();
  ASSERT_TRUE(env_.runUntil([&] { return panel.isVisible(); }));
  auto& state = *panel.state;
  ASSERT_TRUE(env_.runUntil([&] {
    const auto& models = state.availableModels.peek();
    return std::find(models.begin(), models.end(), model) != models.end();
  }));
  state.selectedModel = model;
  state.question = "Hello?";
  panel.submit(false);
  ASSERT_TRUE(env_.runUntil(
      [&] {
        const auto& task = panel.responseTask;
        return !state.isRunning.peek() && (!task.isValid() || task.isDone());
      },
      30s));
  ASSERT_EQ(state.messages.peek().size(), 2u);
  EXPECT_EQ(state.messages.peek()[1].text, "Hello from the local server.");
  EXPECT_EQ(state.presentedError.peek(), std::nullopt);
  // requests() hands back a copy: keep it, the loop reads into it.
  const auto requests = server->http().requests();
  ASSERT_FALSE(requests.empty());
  for (const auto& [name, value] : requests.front().headers) {
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    EXPECT_NE(lower, "authorization");
  }
  EXPECT_GT(keychain->calls.load(), 0) << "the key was looked for";

  // A key the user saves now is refused with the same words, and nothing is reported saved.
  auto saved = makeAppCredentialStore()->setString("sk-local",
                                                   CredentialAccount::customOpenAIAPIKey("cfg-1"));
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().message(), kMessage);
}

}  // namespace
}  // namespace ondrel
