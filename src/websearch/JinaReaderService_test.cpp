/*
 * Runs the reader service against a scripted loopback server and checks both what it sends and
 * what it makes of the answers. Most of the work goes through fetch; the parser's fallback and its
 * length limit are checked by calling it directly. Replies are queued before the fetch that
 * consumes them, and the server's recorded requests show afterwards what was sent, or that nothing
 * was.
 */
#include "websearch/JinaReaderService.h"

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

using ReaderKind = JinaReaderServiceError::Kind;
using platform::TestEnvironment;
using testing::LoopbackHttpServer;
using testing::ScriptedResponse;

class JinaReaderServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server = LoopbackHttpServer::start();
    store = testing::inMemoryCredentialStore();
    // The "/" matters, since the service appends the page URL directly to its endpoint.
    service =
        std::make_shared<JinaReaderService>(store, platform::HttpClient::make(), server->url("/"));
  }
  JinaReaderServiceError failure(const std::string& url) {
    return testing::expectedFailure<JinaReaderServiceError>(env, service->fetch(url));
  }

  // Declared first and so destroyed last, after the service and the server.
  TestEnvironment env;
  std::unique_ptr<LoopbackHttpServer> server;
  std::shared_ptr<KeychainCredentialStore> store;
  std::shared_ptr<JinaReaderService> service;
};

TEST_F(JinaReaderServiceTest, ReadsThePageWithTheKeyAsBearerToken) {
  // The stored key already carries the scheme word. It is normalized to "jina-key" before the
  // header is built, so "Bearer" appears once in the request.
  ASSERT_TRUE(store->setString("Bearer jina-key", CredentialAccount::kJinaReaderAPIKey));
  // The blank first title must not win over "Docs". The reply is queued under the path alone,
  // while the recorded target below also has the query.
  server->enqueue(
      "/https://docs.example/a",
      ScriptedResponse::text("Title: \r\nTitle: Docs\r\nURL Source: https://docs.example/b\r\n"
                             "Markdown Content:\r\n\r\n# Docs\r\nBody"));
  auto page = env.wait(service->fetch("https://docs.example/a?x=1"));
  EXPECT_EQ(page, (WebFetchedPage{"https://docs.example/a?x=1", "https://docs.example/b", "Docs",
                                  "# Docs\r\nBody"}));
  auto request = server->requests().at(0);
  EXPECT_EQ(request.target, "/https://docs.example/a?x=1");
  EXPECT_EQ(request.header("Authorization"), "Bearer jina-key");
  EXPECT_EQ(request.header("Accept"), "text/plain");
}

TEST_F(JinaReaderServiceTest, RepliesWithoutMarkerAndLongPages) {
  // The indented first line isn't a header, so the title comes from the second. With no marker the
  // whole text becomes the Markdown, trimmed of its two leading spaces.
  auto page = JinaReaderService::parseReaderResponse("  Title: x\nTitle: T\nplain text", "u");
  EXPECT_EQ(page.title, "T");
  EXPECT_EQ(page.finalURL, "u");
  EXPECT_EQ(page.markdown, "Title: x\nTitle: T\nplain text");
  auto longPage =
      JinaReaderService::parseReaderResponse("Markdown Content:\n" + std::string(25000, 'm'), "u");
  EXPECT_EQ(longPage.markdown.size(), 20000u);
}

TEST_F(JinaReaderServiceTest, FailuresAreTyped) {
  // Both addresses are refused before the request is built, which the zero request count confirms.
  EXPECT_EQ(failure("http://127.0.0.1/").kind, ReaderKind::invalidURL);
  EXPECT_EQ(failure("not a url").kind, ReaderKind::invalidURL);
  EXPECT_EQ(server->requestCount(), 0u);

  server->enqueue("/https://a.example/",
                  ScriptedResponse::text("slow", 429).header("Retry-After", "5"));
  EXPECT_STREQ(failure("https://a.example/").what(),
               "Jina Reader is rate-limited right now. Add a Jina Reader API key in Settings for a "
               "higher limit.");
  // No key is stored in this test, so the request goes out without the header. Index 0 is right
  // because the two refused URLs never reached the server.
  EXPECT_EQ(server->requests().at(0).header("Authorization"), "");

  server->enqueue("/https://a.example/", ScriptedResponse::json(R"({"message":"down"})", 503));
  auto failed = failure("https://a.example/");
  EXPECT_EQ(failed.status, 503);
  EXPECT_STREQ(failed.what(), "Jina Reader returned status 503: down");

  // This body isn't blank and passes the first emptiness check; it fails the second one, after
  // parsing.
  server->enqueue("/https://a.example/", ScriptedResponse::text("Title: T\nMarkdown Content:\n  "));
  EXPECT_EQ(failure("https://a.example/").kind, ReaderKind::empty);
}

TEST_F(JinaReaderServiceTest, AStalledReplyEndsWithTheTransportTimeout) {
  // The stall outlasts the test, so only the client's idle timeout (one second here) can end it.
  server->enqueue("/https://a.example/", ScriptedResponse().stall(std::chrono::seconds(120)));
  // Has its own one-second timeout in place of the fixture's default of 8. The 30 seconds below
  // only bound the wait if that timeout never fires.
  JinaReaderService quick(store, platform::HttpClient::make(), server->url("/"), 1.0);
  try {
    env.wait(quick.fetch("https://a.example/"), std::chrono::seconds(30));
    ADD_FAILURE() << "expected a timeout";
  } catch (const platform::HttpError& error) {
    // The transport error arrives unchanged, not as a JinaReaderServiceError, because fetch logs
    // and rethrows it.
    EXPECT_EQ(error.code, platform::URLErrorCode::timedOut);
  }
}

}  // namespace
}  // namespace ondrel
