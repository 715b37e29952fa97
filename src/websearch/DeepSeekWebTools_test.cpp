/*
 * Runs both services against a loopback HTTP server and checks what they send as well as what they
 * make of the answers. Each test queues scripted responses for an endpoint path, waits for the
 * task through the test environment and then inspects the recorded requests or the error. The key
 * lives in an in-memory store and the search clock is fixed, so the expected dates are constants.
 * Request counts show where nothing may be sent and where a search may be repeated.
 */
#include "websearch/DeepSeekWebTools.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <mutex>

#include "ai/core/credentials/KeychainCredentialStore.h"
#include "platform/HttpError.h"
#include "platform/InMemoryKeychain.h"
#include "platform/async/TestEnvironment.h"
#include "testing/LoopbackHttpServer.h"
#include "websearch/WebServiceTestSupport.h"

namespace ondrel {
namespace {

using namespace std::chrono_literals;
using DeepSeekKind = DeepSeekWebToolsError::Kind;
using platform::TestEnvironment;
using testing::LoopbackHttpServer;
using testing::RecordedRequest;
using testing::ScriptedResponse;

// 20 December 2026, 10:00 UTC.
const auto kNow = std::chrono::system_clock::from_time_t(1797760800);

// The 9 is the length of `"query":"`, which moves `start` to the first character of the value. The
// value ends at the next quote, so this suits only queries without escaped characters.
std::string queryOf(const RecordedRequest& request) {
  auto start = request.body.find("\"query\":\"") + 9;
  return request.body.substr(start, request.body.find('"', start) - start);
}

// Both services get copies of one client, and the copies share the credential store. Since the key
// is read on every call, a test can change it after set-up.
class DeepSeekWebToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server = LoopbackHttpServer::start();
    store = testing::inMemoryCredentialStore();
    // The blanks around the key are deliberate: the fetch test expects the bare key in the header.
    ASSERT_TRUE(store->setString("  sk-deep \n", CredentialAccount::kDeepSeekAIAPIKey));
    DeepSeekWebToolsClient client(store, platform::HttpClient::make(), server->url("/v1/tools/"));
    // One-second idle timeouts so that a stalled server is cut quickly.
    fetcher = std::make_shared<DeepSeekFetchService>(client, 1.0);
    // The fixed clock makes the "after:" dates predictable.
    searcher = std::make_shared<DeepSeekSearchService>(
        client, [] { return kNow; }, 1.0);
  }

  template <typename T>
  DeepSeekWebToolsError failure(platform::Task<T> task) {
    return testing::expectedFailure<DeepSeekWebToolsError>(env, std::move(task));
  }

  TestEnvironment env;
  std::unique_ptr<LoopbackHttpServer> server;
  std::shared_ptr<KeychainCredentialStore> store;
  std::shared_ptr<DeepSeekFetchService> fetcher;
  std::shared_ptr<DeepSeekSearchService> searcher;
};

TEST_F(DeepSeekWebToolsTest, FetchPostsTheURLAndReadsThePage) {
  server->enqueue("/v1/tools/fetch",
                  ScriptedResponse::json(R"({"title":"  ","content":"\n  # Page\n\nBody  \n"})"));
  const std::string url = "https://example.com/a?b=1";
  auto page = env.wait(fetcher->fetch(url), 30s);
  // The blank title becomes absent, and the content loses its outer whitespace but keeps the inner
  // blank line.
  EXPECT_EQ(page, (WebFetchedPage{url, url, std::nullopt, "# Page\n\nBody"}));
  auto request = server->requests().at(0);
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.header("Authorization"), "Bearer sk-deep");
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  EXPECT_EQ(request.body, R"({"url":"https://example.com/a?b=1"})");
}

TEST_F(DeepSeekWebToolsTest, FetchRefusesLinksThatAreNotPublicBeforeAnythingIsSent) {
  // With a blank key, any link that slipped through the URL check would fail with `missingAPIKey`,
  // so `invalidURL` below also proves that the check comes first.
  ASSERT_TRUE(store->setString(" ", CredentialAccount::kDeepSeekAIAPIKey));
  // The last link has 20 + 8,173 = 8,193 characters, one above the limit.
  for (const std::string& url :
       {std::string("https://localhost/a"), std::string("http://user:pw@example.com/"),
        std::string("http://:pw@example.com/"), std::string("http://10.0.0.1/"),
        std::string("ftp://example.com/"), "https://example.com/" + std::string(8173, 'a')}) {
    EXPECT_EQ(failure(fetcher->fetch(url)).kind, DeepSeekKind::invalidURL) << url.substr(0, 40);
  }
  EXPECT_EQ(failure(fetcher->fetch("https://example.com/" + std::string(8172, 'a'))).kind,
            DeepSeekKind::missingAPIKey);  // 8,192 characters pass the check
  // The blank query is likewise refused before the key is looked at; with a real query the missing
  // key shows.
  EXPECT_EQ(failure(searcher->search({"  ", 5, std::nullopt, std::nullopt})).kind,
            DeepSeekKind::emptyQuery);
  EXPECT_EQ(failure(searcher->search({"q", 5, std::nullopt, std::nullopt})).kind,
            DeepSeekKind::missingAPIKey);
  EXPECT_EQ(server->requestCount(), 0u);
}

TEST_F(DeepSeekWebToolsTest, HTTPFailuresOfBothEndpoints) {
  struct Case {
    std::string endpoint;
    ScriptedResponse response;
    DeepSeekWebToolsError expected;
  };
  // An empty page is reached in two ways: by a 404 and by a successful answer with blank content.
  // The `failed` cases take their message from the JSON error object or, failing that, from the
  // plain text.
  std::vector<Case> cases = {
      {"fetch", ScriptedResponse::json(R"({"error":{"message":"gone"}})", 404),
       DeepSeekWebToolsError(DeepSeekKind::emptyPage)},
      {"fetch", ScriptedResponse::json(R"({"error":{"message":"M"}})", 500),
       DeepSeekWebToolsError(DeepSeekKind::failed, 500, "M")},
      {"fetch", ScriptedResponse::json(R"({"content":" \n "})"),
       DeepSeekWebToolsError(DeepSeekKind::emptyPage)},
      {"search", ScriptedResponse::text("wait", 429).header("Retry-After", "20"),
       DeepSeekWebToolsError(DeepSeekKind::rateLimited)},
      {"search", ScriptedResponse::text("pay", 402),
       DeepSeekWebToolsError(DeepSeekKind::insufficientBalance)},
      {"search", ScriptedResponse::text("plain", 503),
       DeepSeekWebToolsError(DeepSeekKind::failed, 503, "plain")},
  };
  for (auto& c : cases) {
    server->enqueue("/v1/tools/" + c.endpoint, c.response);
    auto error = c.endpoint == "fetch"
                     ? failure(fetcher->fetch("https://example.com/"))
                     : failure(searcher->search({"q", 5, std::nullopt, std::nullopt}));
    EXPECT_EQ(error, c.expected) << c.expected.what();
  }
  EXPECT_EQ(server->requestCount(), cases.size());  // a rate limit is not retried
  EXPECT_STREQ(DeepSeekWebToolsError(DeepSeekKind::failed, 500, "M").what(),
               "DeepSeek returned status 500: M");
}

TEST_F(DeepSeekWebToolsTest, SearchWritesLanguageAndFreshnessIntoTheQuery) {
  // The entries cover, in order, a date without any text, a summary with blanks around the values,
  // a snippet beside full content, and a link that is not http(s).
  server->enqueue("/v1/tools/search", ScriptedResponse::json(R"({"results":[
    {"title":"T","url":"https://a.example/","date":"2026-12-01"},
    {"url":" https://www.b.example/x ","summary":" Sum ","date":" 2026-11-02 "},
    {"url":"https://c.example/","snippet":"S","content":"C"},
    {"url":"ftp://d.example/"}]})"));
  auto result =
      env.wait(searcher->search({" two words ", 120, WebSearchFreshness::week, "en-US"}), 30s);
  auto body = nlohmann::json::parse(server->requests().at(0).body);
  // The query is trimmed, the language operator precedes the date, and a week before 20 December
  // is 13 December.
  EXPECT_EQ(body["query"], "two words lang:en after:2026-12-13");
  // The requested 120 is clamped to the upper bound.
  EXPECT_EQ(body["count"], 50);
  EXPECT_EQ(body["need_content"], true);
  EXPECT_EQ(result.query, " two words ");
  ASSERT_EQ(result.snippets.size(), 3u);
  // The first entry has no text to put the date in front of, so its date does not appear.
  EXPECT_EQ(result.snippets[0], (WebSearchSnippet{"T", "https://a.example/", "", std::nullopt}));
  EXPECT_EQ(result.snippets[1], (WebSearchSnippet{"b.example", "https://www.b.example/x", "Sum",
                                                  "Published: 2026-11-02\nSum"}));
  // The full content wins over the snippet as the excerpt.
  EXPECT_EQ(result.snippets[2].pageExcerpt, "C");
  // An entry without an excerpt is marked as `search`, one with an excerpt as `fetch`.
  EXPECT_EQ(result.sources[0].kind, ChatMessage::WebSearchSource::Kind::search);
  EXPECT_EQ(result.sources[2].kind, ChatMessage::WebSearchSource::Kind::fetch);

  EXPECT_EQ(DeepSeekSearchService::languageOperator("zh-Hant"), "lang:zh");
  EXPECT_EQ(DeepSeekSearchService::languageOperator("_pt_BR"), "lang:pt");
  for (const char* none : {"eng", "12", ""})
    EXPECT_EQ(DeepSeekSearchService::languageOperator(none), std::nullopt);
  // 103 letters, a space and the 24 characters of "lang:de after:2025-12-20" make exactly 128. The
  // limit of 0 is raised to 1.
  auto longBody = nlohmann::json::parse(DeepSeekSearchService::makeRequestBody(
      std::string(300, 'q'), 0, WebSearchFreshness::year, "de", kNow));
  EXPECT_EQ(longBody["query"].get<std::string>().size(), 128u);
  EXPECT_EQ(longBody["count"], 1);
}

TEST_F(DeepSeekWebToolsTest, AnEmptyFreshResultIsRepeatedOnceWithoutFreshness) {
  // The list is not empty, but its only link is not http(s), so no source remains and the search
  // counts as having no results.
  const char* unusable = R"({"results":[{"url":"mailto:a@b.example"}]})";
  server->enqueue("/v1/tools/search", ScriptedResponse::json(unusable));
  server->enqueue("/v1/tools/search", ScriptedResponse::json(unusable));
  EXPECT_EQ(failure(searcher->search({"q", 5, WebSearchFreshness::day, std::nullopt})).kind,
            DeepSeekKind::noResults);
  auto requests = server->requests();
  ASSERT_EQ(requests.size(), 2u);
  // The first request carries the date one day back; the repeat carries the bare query.
  EXPECT_EQ(queryOf(requests[0]), "q after:2026-12-19");
  EXPECT_EQ(queryOf(requests[1]), "q");

  server->enqueue("/v1/tools/search", ScriptedResponse::json(R"({})"));
  EXPECT_EQ(failure(searcher->search({"q", 5, std::nullopt, std::nullopt})).kind,
            DeepSeekKind::noResults);
  // One request more than before: without a freshness limit there is nothing to relax, so no
  // repeat follows.
  EXPECT_EQ(server->requestCount(), 3u);
}

TEST_F(DeepSeekWebToolsTest, AStalledAnswerEndsWithTheTransportTimeout) {
  // The stall outlasts the test, so only the client's idle timeout can end the fetch.
  server->enqueue("/v1/tools/fetch", ScriptedResponse().stall(120s));
  // `failure` is not used here because the timeout arrives as the transport's `HttpError`, which
  // neither the client nor the service converts.
  try {
    env.wait(fetcher->fetch("https://example.com/"), 30s);
    ADD_FAILURE() << "expected a timeout";
  } catch (const platform::HttpError& error) {
    EXPECT_EQ(error.code, platform::URLErrorCode::timedOut);
  }
}

TEST_F(DeepSeekWebToolsTest, AnAnswerThatDoesNotDecodeFailsWithTheProgramsDecodingError) {
  // The first body is not JSON at all; the second is valid JSON but an array, which
  // `decodedObject` refuses. Both must give the same text.
  for (const std::string body : {"<html>", "[1, 2]"}) {
    server->enqueue("/v1/tools/search", ScriptedResponse::text(body));
    auto [text, detail] =
        testing::decodingFailure(env, searcher->search({"q", 5, std::nullopt, std::nullopt}));
    EXPECT_EQ(text, "The data couldn't be read because it isn't in the correct format.") << body;
  }
}

}  // namespace
}  // namespace ondrel
