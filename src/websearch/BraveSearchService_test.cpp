#include "websearch/BraveSearchService.h"

#include <gtest/gtest.h>

#include <mutex>

#include "ai/core/credentials/KeychainCredentialStore.h"
#include "platform/HttpError.h"
#include "platform/InMemoryKeychain.h"
#include "platform/async/TestEnvironment.h"
#include "testing/LoopbackHttpServer.h"
#include "websearch/WebServiceTestSupport.h"

namespace ondrel {
namespace {

using Kind = BraveSearchServiceError::Kind;
using platform::TestEnvironment;
using testing::LoopbackHttpServer;
using testing::ScriptedResponse;

constexpr const char* kPath = "/res/v1/web/search";

class BraveSearchServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server = LoopbackHttpServer::start();
    store = testing::inMemoryCredentialStore();
    ASSERT_TRUE(store->setString(" \"Bearer brave-key\"\n", CredentialAccount::kBraveSearchAPIKey));
    service = std::make_shared<BraveSearchService>(
        store, platform::HttpClient::make(), [] { return std::string("en_US"); },
        server->baseUrl());
  }

  WebSearchResult search(WebSearchRequest request) { return env.wait(service->search(request)); }
  BraveSearchServiceError failure(WebSearchRequest request) {
    return testing::expectedFailure<BraveSearchServiceError>(env, service->search(request));
  }

  TestEnvironment env;
  std::unique_ptr<LoopbackHttpServer> server;
  std::shared_ptr<KeychainCredentialStore> store;
  std::shared_ptr<BraveSearchService> service;
};

const char* kResults = R"({"web":{"results":[
  {"title":" First ","url":" https://example.com/a?utm_source=x ","description":" One "},
  {"title":"Dup","url":"https://EXAMPLE.com/a/","description":"again"},
  {"title":"","url":"https://www.second.example/b"},
  {"title":"FTP","url":"ftp://example.com/c"},
  {"title":"No URL"}]}})";

TEST_F(BraveSearchServiceTest, SearchesWithTheStoredKeyAndReadsTheResults) {
  server->enqueue(kPath, ScriptedResponse::json(kResults));
  auto result = search({"ondrel notes", 25, WebSearchFreshness::week, "zh-TW"});
  auto request = server->requests().at(0);
  EXPECT_EQ(request.target,
            std::string(kPath) +
                "?q=ondrel+notes&count=10&text_decorations=false&freshness=pw&search_lang=zh-hant"
                "&country=US");
  EXPECT_EQ(request.header("X-Subscription-Token"), "brave-key");
  EXPECT_EQ(request.header("Accept"), "application/json");
  EXPECT_EQ(request.header("Cache-Control"), "no-cache");
  ASSERT_EQ(result.snippets.size(), 2u);
  EXPECT_EQ(result.snippets[0],
            (WebSearchSnippet{"First", "https://example.com/a?utm_source=x", "One", std::nullopt}));
  EXPECT_EQ(result.snippets[1].title, "second.example");
  EXPECT_EQ(result.sources.size(), 2u);
  EXPECT_EQ(result.sources[1].description, std::nullopt);
}

TEST_F(BraveSearchServiceTest, LanguageTags) {
  EXPECT_EQ(BraveSearchService::searchLanguage("zh-Hans"), "zh-hans");
  EXPECT_EQ(BraveSearchService::searchLanguage("pt-PT"), "pt-pt");
  EXPECT_EQ(BraveSearchService::searchLanguage("pt"), "pt-br");
  EXPECT_EQ(BraveSearchService::searchLanguage("en-GB"), "en-gb");
  EXPECT_EQ(BraveSearchService::searchLanguage("ja"), "jp");
  EXPECT_EQ(BraveSearchService::searchLanguage("nn"), "nb");
  EXPECT_EQ(BraveSearchService::searchLanguage("de-AT"), "de");
  EXPECT_EQ(BraveSearchService::searchLanguage("xx"), std::nullopt);
  EXPECT_EQ(BraveSearchService::country("fr_FR"), "FR");
}

TEST_F(BraveSearchServiceTest, ParameterErrorsAndEmptyFreshResultsAreRetriedOnce) {
  server->enqueue(kPath,
                  ScriptedResponse::json(R"({"error":{"detail":"Invalid search_lang"}})", 422));
  server->enqueue(kPath, ScriptedResponse::json(R"({"web":{"results":[]}})"));
  server->enqueue(kPath, ScriptedResponse::json(R"({})"));
  EXPECT_EQ(failure({"q", 0, WebSearchFreshness::month, std::nullopt}).kind, Kind::noResults);
  auto requests = server->requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_NE(requests[0].target.find("search_lang=en&country=US"), std::string::npos);
  EXPECT_EQ(requests[1].target,
            std::string(kPath) + "?q=q&count=1&text_decorations=false&freshness=pm");
  EXPECT_EQ(requests[2].target.find("freshness"), std::string::npos);
}

TEST_F(BraveSearchServiceTest, ErrorsCarryTheServiceMessage) {
  server->enqueue(
      kPath,
      ScriptedResponse::json(
          R"({"error":{"detail":"Bad token","meta":{"errors":[{"loc":["query","q"],"msg":"required","type":"missing"}]}}})",
          401));
  auto unauthorized = failure({"q", 5, std::nullopt, std::nullopt});
  EXPECT_EQ(unauthorized.status, 401);
  EXPECT_STREQ(unauthorized.what(),
               "Brave Search returned status 401: Bad token query.q required missing");

  server->enqueue(kPath, ScriptedResponse::text("slow down", 429).header("Retry-After", "30"));
  auto limited = failure({"q", 5, std::nullopt, std::nullopt});
  EXPECT_EQ(limited.status, 429);
  EXPECT_EQ(limited.message, "slow down");
  EXPECT_EQ(server->requestCount(), 2u);  // a rate limit is reported, not retried here

  server->enqueue(kPath, ScriptedResponse::json(
                             R"({"error":{"detail":"invalid token for search_lang"}})", 422));
  EXPECT_EQ(failure({"q", 5, std::nullopt, std::nullopt}).status, 422);
  EXPECT_EQ(BraveSearchService::errorMessage("\xff\xfe"), "Unknown error");
}

TEST_F(BraveSearchServiceTest, AMissingKeyFailsBeforeAnyRequest) {
  ASSERT_TRUE(store->setString("Bearer", CredentialAccount::kBraveSearchAPIKey));
  EXPECT_EQ(failure({"q", 5, std::nullopt, std::nullopt}).kind, Kind::missingAPIKey);
  EXPECT_EQ(server->requestCount(), 0u);
}

TEST_F(BraveSearchServiceTest, AStalledReplyEndsWithTheTransportTimeout) {
  // The stall outlasts the test, so only the client's idle timeout (one second here) can end it.
  server->enqueue(kPath, ScriptedResponse().stall(std::chrono::seconds(120)));
  BraveSearchService quick(
      store, platform::HttpClient::make(), [] { return std::string("en_US"); }, server->baseUrl(),
      1.0);
  try {
    env.wait(quick.search({"q", 5, std::nullopt, std::nullopt}), std::chrono::seconds(30));
    ADD_FAILURE() << "expected a timeout";
  } catch (const platform::HttpError& error) {
    EXPECT_EQ(error.code, platform::URLErrorCode::timedOut);
  }
}

// An answer that does not decode, or decodes to another shape, fails with the program's decoding
// error: the parser's own text never reaches the user.
TEST_F(BraveSearchServiceTest, AnAnswerThatDoesNotDecodeFailsWithTheProgramsDecodingError) {
  const std::pair<std::string, std::string> cases[] = {
      {"<html>busy</html>", "body"},
      {R"({"web":{"count":1}})", "web.results"},
      {R"({"web":[1]})", "web.results"},
  };
  for (const auto& [body, expected] : cases) {
    server->enqueue(kPath, ScriptedResponse::text(body));
    auto [text, detail] =
        testing::decodingFailure(env, service->search({"q", 5, std::nullopt, std::nullopt}));
    EXPECT_EQ(text, "The data couldn't be read because it isn't in the correct format.") << body;
    EXPECT_EQ(detail, expected) << body;
  }
}

}  // namespace
}  // namespace ondrel
