#include "ai/core/transport/AITransport.h"

#include <gtest/gtest.h>

#include "platform/async/TestEnvironment.h"
#include "testing/LoopbackHttpServer.h"
#include "testing/RefusingPort.h"

namespace ondrel {
namespace {

using platform::TestEnvironment;
using testing::LoopbackHttpServer;
using testing::ScriptedResponse;
using namespace std::chrono_literals;

platform::Task<int> statusOf(std::string url, bool transient, AITransportRetryPolicy policy) {
  auto budget = std::make_shared<AITransportRetryBudget>(AITransportRetryBudget{std::move(policy)});
  auto response = co_await AITransport::bytesWithRetry(
      {.url = url, .method = "POST"}, platform::HttpClient::make(), budget, transient);
  co_return response.response.statusCode;
}

// AI requests carry keys in headers and the user's text in the body: whether a turn's or a key
// check's, a redirect to another origin is answered as it is, one on the same origin is followed.
TEST(AITransportTest, RedirectsToAnotherOriginAreNotFollowed) {
  TestEnvironment env;
  auto source = LoopbackHttpServer::start();
  auto other = LoopbackHttpServer::start();
  const auto send = [&](bool turn, const std::string& path) -> int {
    platform::HttpRequest http{.url = source->url(path), .method = "POST", .body = "{}"};
    if (turn) return env.wait(statusOf(http.url, false, AITransportRetryPolicy::disabled()));
    return env.wait(AITransport::data(std::move(http), platform::HttpClient::make()))
        .response.statusCode;
  };
  for (const bool turn : {true, false}) {
    SCOPED_TRACE(turn ? "a turn's request" : "a single request");
    source->enqueue("/away", ScriptedResponse::redirect(302, other->url("/b")));
    other->enqueue("/b", ScriptedResponse::text("arrived"));
    EXPECT_EQ(send(turn, "/away"), 302);
    EXPECT_EQ(other->requestCount(), 0u);

    source->enqueue("/here", ScriptedResponse::redirect(302, source->url("/b")));
    source->enqueue("/b", ScriptedResponse::text("arrived"));
    EXPECT_EQ(send(turn, "/here"), 200);
  }
}

TEST(AITransportTest, CredentialsOfTheRequestAreMaskedInText) {
  const platform::HttpRequest request{
      .headers = {{"Authorization", "Bearer sk-live-abcdefghijklmnop"},
                  {"x-goog-api-key", "AIzaSyShortKey1"},
                  {"Content-Type", "application/json"}}};
  struct Case {
    std::string text, expected;
  } cases[] = {
      {"bad: Bearer sk-live-abcdefghijklmnop", "bad: ****mnop"},
      {"sk-live-abcdefghijklmnop and sk-live-abcdefghijklmnop", "****mnop and ****mnop"},
      {"key AIzaSyShortKey1 refused", "key **** refused"},
      {"application/json is no secret", "application/json is no secret"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AITransport::withCredentialsMasked(c.text, request), c.expected) << c.text;
  }
}

TEST(AITransportTest, RateLimitWaitsForRetryAfterOnTheRuntimeClock) {
  TestEnvironment env;
  auto server = LoopbackHttpServer::start();
  server->enqueue("/r", ScriptedResponse::text("slow down", 429).header("Retry-After", "30"));
  server->enqueue("/r", ScriptedResponse::text("ok"));
  auto task = statusOf(server->url("/r"), false, AITransportRetryPolicy::interactive());
  ASSERT_TRUE(env.runUntil([&] { return server->requestCount() == 1; }));
  // The retry wait is on the clock only once the response has been read.
  ASSERT_TRUE(env.runUntil([&] { return env.clock().pendingTimers() > 0; }));
  env.advance(29s);
  EXPECT_FALSE(env.runUntil([&] { return server->requestCount() == 2; }, 100ms));
  env.advance(2s);
  EXPECT_EQ(env.wait(task), 200);
  EXPECT_EQ(server->requestCount(), 2u);
}

// A body that stops sending on a connection that stays open: the request's time-out, counted on
// the runtime clock from the last byte, ends it with timedOut; a second before, it is still open.
TEST(AITransportTest, ABodyThatStopsSendingEndsAtTheRequestTimeOut) {
  TestEnvironment env;
  auto server = LoopbackHttpServer::start();
  server->enqueue("/s", ScriptedResponse().chunk("first").stall(10min));
  auto received = std::make_shared<std::string>();
  auto client = platform::HttpClient::make();  // its transfers end with it
  auto task = [](std::string url, std::shared_ptr<platform::HttpClient> client,
                 std::shared_ptr<std::string> received) -> platform::Task<std::string> {
    auto budget = std::make_shared<AITransportRetryBudget>(
        AITransportRetryBudget{AITransportRetryPolicy::interactive()});
    auto response = co_await AITransport::bytesWithRetry(
        {.url = url, .method = "POST", .idleTimeoutSeconds = 60}, client, budget, true);
    try {
      while (auto chunk = co_await response.body.next()) *received += *chunk;
    } catch (const platform::HttpError& error) {
      co_return error.code == platform::URLErrorCode::timedOut ? "timedOut" : "another error";
    }
    co_return "finished";
  }(server->url("/s"), client, received);
  ASSERT_TRUE(env.runUntil([&] { return *received == "first"; }));
  env.advance(59s);
  env.runUntilIdle();
  EXPECT_FALSE(task.isDone());
  env.advance(1s);
  EXPECT_EQ(env.wait(task), "timedOut");
}

TEST(AITransportTest, ServerErrorsAreRetriedOnlyForRequestsWithoutTools) {
  TestEnvironment env;
  auto server = LoopbackHttpServer::start();
  server->enqueue("/e", ScriptedResponse::text("busy", 503));
  EXPECT_EQ(env.wait(statusOf(server->url("/e"), false, AITransportRetryPolicy::interactive())),
            503);

  server->enqueue("/e", ScriptedResponse::text("busy", 503));
  server->enqueue("/e", ScriptedResponse::text("ok"));
  auto task = statusOf(server->url("/e"), true, AITransportRetryPolicy::interactive());
  ASSERT_TRUE(env.runUntil([&] { return server->requestCount() == 2; }));
  // The retry wait is on the clock only once the response has been read.
  ASSERT_TRUE(env.runUntil([&] { return env.clock().pendingTimers() > 0; }));
  env.advance(1300ms);  // the first table wait, 0.8 to 1.2 s
  EXPECT_EQ(env.wait(task), 200);

  server->enqueue("/e", ScriptedResponse::text("no", 501));
  EXPECT_EQ(env.wait(statusOf(server->url("/e"), true, AITransportRetryPolicy::interactive())),
            501);
}

TEST(AITransportTest, RefusedConnectionIsRetriedUntilTheTableRunsOut) {
  TestEnvironment env;
  const testing::RefusingPort closed;
  const std::string url = closed.baseUrl() + "/gone";
  AITransportRetryPolicy twoRetries{{1, 2}, 180};
  auto task = statusOf(url, false, twoRetries);
  ASSERT_TRUE(env.runUntil([&] { return env.clock().pendingTimers() > 0; }));
  EXPECT_FALSE(task.isDone());  // the first refusal is waited out, not reported
  // Each refusal arrives over the network thread, so a wait may already be over when the next
  // one is scheduled: advance until the table is used up.
  for (int i = 0; i < 3 && !task.isDone(); ++i) {
    ASSERT_TRUE(env.runUntil([&] { return task.isDone() || env.clock().pendingTimers() > 0; }));
    env.advance(3s);
  }
  try {
    env.wait(task);
    FAIL() << "expected an error";
  } catch (const platform::HttpError& error) {
    EXPECT_EQ(error.code, platform::URLErrorCode::cannotConnectToHost);
  }
}

TEST(AITransportTest, CancellingDuringAWaitEndsPromptly) {
  TestEnvironment env;
  auto server = LoopbackHttpServer::start();
  server->enqueue("/c", ScriptedResponse::text("later", 429).header("Retry-After", "60"));
  auto task = statusOf(server->url("/c"), false, AITransportRetryPolicy::interactive());
  ASSERT_TRUE(env.runUntil([&] { return server->requestCount() == 1; }));
  env.runUntil([] { return false; }, 100ms);
  task.cancel();
  EXPECT_THROW(env.wait(task), platform::CancellationError);
}

TEST(AITransportRetryBudgetTest, FollowsTheTableWithinTheWindow) {
  TestEnvironment env;
  AITransportRetryBudget disabled{AITransportRetryPolicy::disabled()};
  EXPECT_EQ(disabled.nextDelay(std::nullopt), std::nullopt);
  EXPECT_TRUE(disabled.firstFailure.has_value());

  AITransportRetryBudget budget{AITransportRetryPolicy::interactive()};
  auto first = budget.nextDelay(0.0);
  ASSERT_TRUE(first);
  EXPECT_GE(*first, 0.8);
  EXPECT_LE(*first, 1.2);
  EXPECT_EQ(budget.nextDelay(30.0), 30.0);
  // A wait that would leave the 180 s window is refused and counts nothing.
  EXPECT_EQ(budget.nextDelay(600.0), std::nullopt);
  EXPECT_EQ(budget.retryCount, 2);
  for (int i = 2; i < 10; ++i) EXPECT_TRUE(budget.nextDelay(std::nullopt)) << i;
  EXPECT_EQ(budget.nextDelay(std::nullopt), std::nullopt);
}

TEST(AITransportTest, ReadsRetryAfterSecondsAndDates) {
  const platform::WallTime now{std::chrono::seconds(1767225600)};  // Thu, 01 Jan 2026 00:00:00 GMT
  auto with = [](std::string value) {
    platform::HttpResponse response;
    response.headers.add("Retry-After", std::move(value));
    return response;
  };
  EXPECT_EQ(AITransport::retryAfterSeconds(with(" 30 "), now), 30.0);
  EXPECT_EQ(AITransport::retryAfterSeconds(with("Thu, 01 Jan 2026 00:10:00 GMT"), now), 600.0);
  EXPECT_EQ(AITransport::retryAfterSeconds(with("Wed, 31 Dec 2025 00:00:00 GMT"), now), 0.0);
  EXPECT_EQ(AITransport::retryAfterSeconds(with("soon"), now), std::nullopt);
  EXPECT_EQ(AITransport::retryAfterSeconds(platform::HttpResponse{}, now), std::nullopt);
}

TEST(AITransportTest, RetryRulesByFailure) {
  using Code = platform::URLErrorCode;
  EXPECT_FALSE(AITransport::isRetryableURLError(platform::HttpError(Code::timedOut), false));
  EXPECT_TRUE(AITransport::isRetryableURLError(platform::HttpError(Code::timedOut), true));
  EXPECT_TRUE(AITransport::isRetryableURLError(platform::HttpError(Code::cannotFindHost), false));
  EXPECT_FALSE(AITransport::isRetryableURLError(platform::HttpError(Code::badURL), true));
  EXPECT_TRUE(AITransport::isRetryableStatus(408, false));
  EXPECT_FALSE(AITransport::isRetryableStatus(529, false));
  EXPECT_TRUE(AITransport::isRetryableStatus(529, true));
}

}  // namespace
}  // namespace ondrel
