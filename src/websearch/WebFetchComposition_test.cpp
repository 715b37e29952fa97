/*
 * Checks which cache a turn gets, how the caches share fetchers, and how the default reader is
 * resolved. NamedFetcher writes its own name into the page text and counts its calls, so a test
 * can tell which reader answered and whether a cache spared a read. The settings test uses
 * in-memory stores and walks through the states in order, each step building on the one before.
 */
#include "websearch/WebFetchComposition.h"

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>

#include "ai/core/credentials/KeychainCredentialStore.h"
#include "platform/InMemoryKeychain.h"
#include "platform/async/TestEnvironment.h"

namespace ondrel {
namespace {

using platform::TestEnvironment;

// Names itself in the pages it reads; a fetcher named "fail" fails.
class NamedFetcher : public WebFetchProviding {
 public:
  explicit NamedFetcher(std::string name) : name(std::move(name)) {}
  platform::Task<WebFetchedPage> fetch(std::string url) override {
    {
      // Guards the count against concurrent fetches; the inner scope releases the lock before the
      // coroutine finishes or throws.
      std::lock_guard lock(mutex);
      ++calls;
    }
    // The call is already counted, so failed reads count too.
    if (name == "fail") throw std::runtime_error("server error");
    co_return WebFetchedPage{url, url, std::nullopt, name};
  }
  std::string name;
  std::mutex mutex;
  int calls = 0;
};

TEST(WebFetchCompositionTest, TheTurnsFetcherFollowsProviderSearchAndSetting) {
  auto builtInReader = std::make_shared<NamedFetcher>("built-in");
  auto jinaReader = std::make_shared<NamedFetcher>("jina");
  auto caches =
      WebFetchCaches::over(builtInReader, jinaReader, std::make_shared<NamedFetcher>("fail"));
  using enum ExternalWebFetchProvider;
  using Mode = AIWebSearchMode;
  using Backend = AIWebSearchBackend;
  struct Case {
    ExternalWebFetchProvider setting;
    AIProvider provider;
    Mode mode;
    Backend backend;
    std::shared_ptr<WebFetchCache> cache;
    const char* analyticsName;
  };
  // DeepSeek comes first in rows two and three. The first row has search off, the fourth uses the
  // ondrelExtension backend, and the last two run on another provider.
  const Case cases[] = {
      {jina, AIProvider::deepseek, Mode::off, Backend::providerNative, caches.jinaReader, "jina"},
      {builtIn, AIProvider::deepseek, Mode::autoMode, Backend::providerNative,
       caches.deepSeekThenBuiltIn, "deepseek"},
      {jina, AIProvider::deepseek, Mode::on, Backend::providerNative, caches.deepSeekThenJinaReader,
       "deepseek"},
      {builtIn, AIProvider::deepseek, Mode::autoMode, Backend::ondrelExtension, caches.builtIn,
       "none"},
      {jina, AIProvider::openAIAPI, Mode::on, Backend::providerNative, caches.jinaReader, "jina"},
      {builtIn, AIProvider::openAIAPI, Mode::on, Backend::providerNative, caches.builtIn, "none"},
  };
  for (const auto& c : cases) {
    auto adapter = externalWebFetchAdapter(caches, c.setting, c.provider, c.mode, c.backend);
    EXPECT_EQ(adapter.provider, c.setting);
    // Compares pointers, so the very cache held in caches has to come back.
    EXPECT_EQ(adapter.fetcher, c.cache) << c.analyticsName;
    EXPECT_EQ(adapter.analyticsName, c.analyticsName);
  }

  // DeepSeek falls back to the reader behind it; the caches keep their pages apart but share the
  // fetchers.
  TestEnvironment env;
  // The fetcher in DeepSeek's place fails, so the page text names the reader behind it.
  EXPECT_EQ(env.wait(caches.deepSeekThenJinaReader->fetch("https://a.example/")).markdown, "jina");
  EXPECT_EQ(env.wait(caches.deepSeekThenBuiltIn->fetch("https://a.example/")).markdown, "built-in");
  EXPECT_EQ(env.wait(caches.jinaReader->fetch("https://a.example/")).markdown, "jina");
  // One read came through the DeepSeek pair and one through the jinaReader cache, which did not
  // have the page yet. The repeat below is a cache hit, so the count stays at 2.
  EXPECT_EQ(jinaReader->calls, 2);
  EXPECT_EQ(env.wait(caches.jinaReader->fetch("https://a.example/")).markdown, "jina");
  EXPECT_EQ(jinaReader->calls, 2);
}

TEST(WebFetchCompositionTest, TheSettingDefaultsToJinaReaderWhenItsKeyIsStored) {
  auto defaults = platform::UserDefaults::inMemory();
  KeychainCredentialStore store("com.ondrel.Ondrel.Test", true,
                                std::make_shared<platform::InMemoryKeychain>(),
                                std::make_shared<std::recursive_mutex>());
  EXPECT_EQ(resolvedExternalWebFetchProvider(*defaults, store), ExternalWebFetchProvider::builtIn);
  ASSERT_TRUE(store.setString("key", CredentialAccount::kJinaReaderAPIKey));
  EXPECT_EQ(resolvedExternalWebFetchProvider(*defaults, store), ExternalWebFetchProvider::jina);
  // An unrecognised value is ignored and the stored key still decides.
  defaults->set(settings::kExternalWebFetchProvider, "unknown");
  EXPECT_EQ(resolvedExternalWebFetchProvider(*defaults, store), ExternalWebFetchProvider::jina);
  // "none" is the stored form of builtIn, and an explicit choice outweighs the key.
  defaults->set(settings::kExternalWebFetchProvider, "none");
  EXPECT_EQ(resolvedExternalWebFetchProvider(*defaults, store), ExternalWebFetchProvider::builtIn);
}

}  // namespace
}  // namespace ondrel
