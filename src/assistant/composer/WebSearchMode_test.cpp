#include "assistant/composer/WebSearchMode.h"

#include <gtest/gtest.h>

#include <atomic>

#include "ai/core/credentials/KeychainCredentialStore.h"
#include "platform/InMemoryKeychain.h"
#include "platform/async/TestEnvironment.h"
#include "testing/CountingKeychain.h"

namespace ondrel {
namespace {

using testing::CountingKeychain;

TEST(WebSearchModeTest, TheExtensionServiceIsResolvedOnceAndAgainOnlyWhenItsSetupChanges) {
  platform::TestEnvironment env;
  auto defaults = platform::UserDefaults::inMemory();
  auto keychain = std::make_shared<CountingKeychain>();
  auto store = std::make_shared<KeychainCredentialStore>(std::string(kTestCredentialServiceName),
                                                         true, keychain);
  ASSERT_TRUE(store->setString("brave-key", CredentialAccount::kBraveSearchAPIKey));
  auto setup = ExternalWebSearchSetup::create(defaults, store);
  // Set to zero after the key was stored and the setup created, so the count covers just what the
  // questions below cause.
  keychain->reads = 0;
  EXPECT_EQ(setup->provider(), ExternalWebSearchProvider::brave);  // no setting: Brave by its key
  EXPECT_TRUE(setup->isConfigured());
  int afterFirst = keychain->reads;
  EXPECT_GT(afterFirst, 0);
  for (int rebuild = 0; rebuild < 20; ++rebuild) {
    setup->provider();
    setup->isConfigured();
  }
  EXPECT_EQ(keychain->reads, afterFirst);  // rebuilding the composer reads nothing

  // Changing the setting does not by itself touch the cached service; the notification does. The
  // environment is run until idle so that its delivery is finished before the next question.
  defaults->set(settings::kExternalWebSearchProvider, std::string("jina"));
  platform::NotificationCenter::defaultCenter()->post(
      notifications::kWebSearchConfigurationChanged);
  env.runUntilIdle();
  EXPECT_EQ(setup->provider(), ExternalWebSearchProvider::jina);
  EXPECT_FALSE(setup->isConfigured());  // no Jina key
  EXPECT_GT(keychain->reads, afterFirst);
}

TEST(WebSearchModeTest, TextsFollowTheModeTheBackendAndTheSetup) {
  // The fields are, in order: has a provider, the chosen backend, native search available,
  // external service configured. Nothing is configured here, yet mode off asks for no setup, while
  // auto does.
  WebSearchAvailability noNative{true, AIWebSearchBackend::ondrelExtension, false, false};
  EXPECT_EQ(webSearchHelpText(AIWebSearchMode::off, noNative),
            "Web search: Off, using Extension Search.");
  EXPECT_EQ(webSearchHelpText(AIWebSearchMode::autoMode, noNative),
            "Set up web search in Settings");

  // No external service is configured here either, but native search is available, so no setup is
  // asked for.
  WebSearchAvailability codex{true, AIWebSearchBackend::providerNative, true, false};
  EXPECT_EQ(webSearchModeTitle(AIWebSearchMode::on), "Search");
  EXPECT_EQ(webSearchHelpText(AIWebSearchMode::on, codex),
            "Web search: Search, using Native Search. Provider search may incur additional "
            "charges.");
  // The native backend is chosen without being available. The extension takes over, and since its
  // service is configured the text explains the fallback.
  WebSearchAvailability nativeChosenButMissing{true, AIWebSearchBackend::providerNative, false,
                                               true};
  EXPECT_EQ(webSearchBackendTitle(nativeChosenButMissing), "Extension Search");
  EXPECT_EQ(extensionSearchDetail(nativeChosenButMissing, ExternalWebSearchProvider::brave),
            "This provider or model uses Extension Search because native search is unavailable.");
  // The extension itself was chosen in noNative, so this is no fallback and the service's title is
  // shown, even for none.
  EXPECT_EQ(extensionSearchDetail(noNative, ExternalWebSearchProvider::none), "Provided by None");
  EXPECT_EQ(nativeSearchDetail(AIProvider::xaiAccount),
            "Provided by Grok \u00B7 May incur charges");
  EXPECT_EQ(nativeSearchDetail(AIProvider::gemini),
            "Provided by Antigravity \u00B7 May incur charges");
  // This provider has no label of its own and gets the general one.
  EXPECT_EQ(nativeSearchDetail(AIProvider::opencode),
            "Provided by AI provider \u00B7 May incur charges");
}

}  // namespace
}  // namespace ondrel
