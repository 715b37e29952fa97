/*
 * Drives the search service against a scripted loopback server, from the stored key to the
 * finished result. The fixture stores a messy but usable key and gives the service a short
 * timeout; its helpers wait either for a result or for a JinaSearchServiceError. Tests queue the
 * server's answer first, then search, then look at the result and at the recorded request. Errors
 * that keep another type, from the transport or from decoding, are caught separately.
 */
#include "websearch/JinaSearchService.h"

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

using namespace std::chrono_literals;
using JinaSearchKind = JinaSearchServiceError::Kind;
using platform::TestEnvironment;
using testing::LoopbackHttpServer;
using testing::ScriptedResponse;

class JinaSearchServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server = LoopbackHttpServer::start();
    store = testing::inMemoryCredentialStore();
    // The space, quotes and newline around the key must be gone by the time it is sent, as the
    // Authorization check in the first test shows.
    ASSERT_TRUE(store->setString(" 'jina-key'\n", CredentialAccount::kJinaSearchAPIKey));
    // A one-second idle timeout so that the stalled server below is cut quickly.
    service = std::make_shared<JinaSearchService>(store, platform::HttpClient::make(),
                                                  server->baseUrl(), 1.0);
  }

  WebSearchResult search(WebSearchRequest request) {
    // Far longer than the service's one-second timeout, so a stalled reply ends through the
    // service and not through this wait.
    return env.wait(service->search(request), 30s);
  }
  JinaSearchServiceError failure(WebSearchRequest request) {
    return testing::expectedFailure<JinaSearchServiceError>(env, service->search(request));
  }

  // Members are destroyed in reverse order, so the environment outlives the service and the
  // server.
  TestEnvironment env;
  std::unique_ptr<LoopbackHttpServer> server;
  std::shared_ptr<KeychainCredentialStore> store;
  std::shared_ptr<JinaSearchService> service;
};

TEST_F(JinaSearchServiceTest, SendsTheTrimmedQueryAndReadsHitsWithPageText) {
  // Longer than the excerpt limit of 8000, so the cut shows in the result.
  std::string longContent(9000, 'x');
  // Four of the seven items have a usable URL. The second repeats the first apart from the host's
  // case and the fragment, and the third leaves its title and description blank to trigger the
  // fallbacks. The last is valid but lies beyond the limit of 3. Getting two snippets rather than
  // three shows that the limit is applied before duplicates are dropped.
  server->enqueue("/", ScriptedResponse::json(R"({"data":[
    {"title":" First ","url":" https://example.com/a ","description":"  One  ","content":")" +
                                              longContent + R"("},
    {"title":"Again","url":"https://EXAMPLE.com/a#top","description":"dup"},
    {"title":" ","url":"https://www.second.example/b","description":" ","content":"\n \nLine two\nthree"},
    {"url":"ftp://example.com/c"},{"url":"  "},{"title":"no url"},
    {"url":"https://third.example/"}]})"));
  auto result = search({"  ondrel notes  ", 3, WebSearchFreshness::week, "de"});
  auto request = server->requests().at(0);
  EXPECT_EQ(request.target, "/?q=ondrel+notes");  // freshness and language are not sent
  EXPECT_EQ(request.header("Authorization"), "Bearer jina-key");
  EXPECT_EQ(request.header("Accept"), "application/json");

  // The caller's spelling is kept, though the request carried the trimmed query.
  EXPECT_EQ(result.query, "  ondrel notes  ");
  ASSERT_EQ(result.snippets.size(), 2u);  // the first three hits, the duplicate dropped
  EXPECT_EQ(result.snippets[0].title, "First");
  EXPECT_EQ(result.snippets[0].snippet, "One");
  EXPECT_EQ(result.snippets[0].pageExcerpt, std::string(8000, 'x'));
  EXPECT_EQ(result.snippets[1], (WebSearchSnippet{"second.example", "https://www.second.example/b",
                                                  "Line two", "Line two\nthree"}));
  // A hit with page text is listed as a fetched source; the bare hit below, without any, is listed
  // as a search source.
  EXPECT_EQ(result.sources[1].kind, ChatMessage::WebSearchSource::Kind::fetch);

  server->enqueue("/",
                  ScriptedResponse::json(R"({"data":[{"url":"https://x.example/","title":"X"}]})"));
  // A limit of 0 still yields the hit. With neither description nor content, its source has no
  // description instead of an empty one.
  auto bare = search({"x", 0, std::nullopt, std::nullopt});
  EXPECT_EQ(bare.snippets.at(0).pageExcerpt, std::nullopt);
  EXPECT_EQ(bare.sources.at(0).kind, ChatMessage::WebSearchSource::Kind::search);
  EXPECT_EQ(bare.sources.at(0).description, std::nullopt);
  EXPECT_TRUE(service->capabilities().includesPageContent);
}

TEST_F(JinaSearchServiceTest, FailuresCarryTheServiceMessage) {
  struct Case {
    ScriptedResponse response;
    JinaSearchKind kind;
    int status;
    std::string message;
  };
  // The failed rows cover the ways a message is found: the preferred key, raw text, a body that is
  // neither JSON nor valid UTF-8, and "message" on a 429. The last two rows are successful replies
  // without a usable hit, and their errors carry status 0 and no message.
  std::vector<Case> cases = {
      {ScriptedResponse::json(R"({"readableMessage":"Key revoked","message":"401"})", 401),
       JinaSearchKind::failed, 401, "Key revoked"},
      {ScriptedResponse::text("busy", 500), JinaSearchKind::failed, 500, "busy"},
      {ScriptedResponse::text("\xff\xfe", 502), JinaSearchKind::failed, 502, "Unknown error"},
      {ScriptedResponse::json(R"({"message":"slow down"})", 429).header("Retry-After", "30"),
       JinaSearchKind::failed, 429, "slow down"},
      {ScriptedResponse::json(R"({"code":200})"), JinaSearchKind::noResults, 0, ""},
      {ScriptedResponse::json(R"({"data":[{"url":"ftp://a.example/"}]})"),
       JinaSearchKind::noResults, 0, ""},
  };
  for (auto& c : cases) {
    server->enqueue("/", c.response);
    auto error = failure({"q", 5, std::nullopt, std::nullopt});
    EXPECT_EQ(error, JinaSearchServiceError(c.kind, c.status, c.message)) << c.message;
  }
  EXPECT_EQ(server->requestCount(), cases.size());  // nothing is retried, a rate limit included
  EXPECT_STREQ(JinaSearchServiceError(JinaSearchKind::failed, 401, "Key revoked").what(),
               "Jina Search returned status 401: Key revoked");
  EXPECT_STREQ(JinaSearchServiceError(JinaSearchKind::noResults).what(),
               "Jina Search did not return any web results.");
}

TEST_F(JinaSearchServiceTest, KeyAndQueryAreCheckedBeforeAnythingIsSent) {
  // The fixture's key is valid here, so it is the blank query that fails.
  EXPECT_STREQ(failure({" \n ", 5, std::nullopt, std::nullopt}).what(),
               "Jina Search URL is invalid.");
  // Once the quotes and the scheme word are removed nothing remains, so this counts as no key. The
  // query below is blank as well, which shows that the key is checked first.
  ASSERT_TRUE(store->setString("\"Bearer\"", CredentialAccount::kJinaSearchAPIKey));
  EXPECT_EQ(failure({" ", 5, std::nullopt, std::nullopt}).kind, JinaSearchKind::missingAPIKey);
  EXPECT_EQ(server->requestCount(), 0u);
}

TEST_F(JinaSearchServiceTest, AStalledAnswerEndsWithTheTransportTimeout) {
  // The stall outlasts the test, so only the client's idle timeout can end the search.
  server->enqueue("/", ScriptedResponse().stall(120s));
  try {
    search({"q", 5, std::nullopt, std::nullopt});
    ADD_FAILURE() << "expected a timeout";
  } catch (const platform::HttpError& error) {
    // The service doesn't catch transport errors, so the client's own type and code reach the
    // caller.
    EXPECT_EQ(error.code, platform::URLErrorCode::timedOut);
  }
  server->enqueue("/", ScriptedResponse::text("not json"));
  EXPECT_THROW(search({"q", 5, std::nullopt, std::nullopt}), std::exception);  // a decoding failure
}

TEST_F(JinaSearchServiceTest, AnAnswerThatDoesNotDecodeFailsWithTheProgramsDecodingError) {
  // The first body isn't JSON at all. The second parses, but its "data" is an object where an
  // array is needed. Both must give the same user-facing text.
  for (const std::string body : {"not json", R"({"data":{"url":"https://example.com"}})"}) {
    server->enqueue("/", ScriptedResponse::text(body));
    auto [text, detail] =
        testing::decodingFailure(env, service->search({"q", 5, std::nullopt, std::nullopt}));
    EXPECT_EQ(text, "The data couldn't be read because it isn't in the correct format.") << body;
  }
}

}  // namespace
}  // namespace ondrel
