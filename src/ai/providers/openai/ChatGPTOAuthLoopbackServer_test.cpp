#include "ai/providers/openai/ChatGPTOAuthLoopbackServer.h"

#include <gtest/gtest.h>

#include "platform/HttpClient.h"
#include "platform/async/TestEnvironment.h"

namespace ondrel {
namespace {

using Code = ChatGPTOAuthLoopbackServerError::Code;
using platform::TestEnvironment;
using namespace std::chrono_literals;

TEST(ChatGPTOAuthLoopbackServerTest, ParsesOnlyAGetOfTheCallbackWithTheExpectedState) {
  struct Case {
    std::string request;
    std::optional<std::string> code;
    Code error = Code::invalidCallback;
  };
  std::vector<Case> cases{
      {"GET /auth/callback?code=abc&state=S HTTP/1.1\r\n", "abc"},
      {"GET /auth/callback?code=a%2Fb&state=S&error= HTTP/1.1\r\n", "a/b"},
      {"GET /auth/callback?code=abc&state=T HTTP/1.1\r\n", std::nullopt, Code::stateMismatch},
      {"GET /auth/callback?code=abc HTTP/1.1\r\n", std::nullopt, Code::stateMismatch},
      {"GET /auth/callback?code=abc&state=S&error=denied HTTP/1.1\r\n", std::nullopt},
      {"POST /auth/callback?code=abc&state=S HTTP/1.1\r\n", std::nullopt},
      {"GET /other?code=abc&state=S HTTP/1.1\r\n", std::nullopt},
      {"GET /auth/callback?code=&state=S HTTP/1.1\r\n", std::nullopt},
      {"GET /auth/callback?state=S HTTP/1.1\r\n", std::nullopt},
      {"GET\r\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto result = ChatGPTOAuthLoopbackServer::parseCallback(c.request, "S");
    if (c.code) {
      EXPECT_EQ(result, *c.code) << c.request;
    } else {
      ASSERT_FALSE(result) << c.request;
      EXPECT_EQ(result.error().code(), c.error) << c.request;
    }
  }
  // With no state to compare against, no code is taken.
  EXPECT_FALSE(ChatGPTOAuthLoopbackServer::parseCallback("GET /auth/callback?code=a&state= X", ""));
}

TEST(ChatGPTOAuthLoopbackServerTest, RepliesDeclareThePageLength) {
  for (auto page :
       {ChatGPTOAuthLoopbackServer::kSuccessPage, ChatGPTOAuthLoopbackServer::kFailurePage}) {
    EXPECT_EQ(page.size(), 154u);
    EXPECT_NE(ChatGPTOAuthLoopbackServer::replyBytes(page).find("Content-Length: 154\r\n"),
              std::string::npos);
  }
}

TEST(ChatGPTOAuthLoopbackServerTest, DeliversTheFirstCallbackEvenBeforeTheWait) {
  TestEnvironment env;
  auto server = ChatGPTOAuthLoopbackServer::start(0, "S");
  auto client = platform::HttpClient::make();
  std::string base = "http://127.0.0.1:" + std::to_string(server->port());
  auto first = env.wait(client->data({.url = base + "/auth/callback?code=one&state=S"}), 5s);
  EXPECT_EQ(first.response.statusCode, 200);
  EXPECT_EQ(first.body, ChatGPTOAuthLoopbackServer::kSuccessPage);
  ASSERT_TRUE(env.runUntil([&] { return server->isFinished(); }, 5s));
  EXPECT_EQ(env.wait(server->waitForCode(120)), "one");
}

TEST(ChatGPTOAuthLoopbackServerTest, AWrongStateFailsTheWaitAndLaterRequestsChangeNothing) {
  TestEnvironment env;
  auto server = ChatGPTOAuthLoopbackServer::start(0, "S");
  auto wait = server->waitForCode(120);
  auto client = platform::HttpClient::make();
  std::string base = "http://127.0.0.1:" + std::to_string(server->port());
  auto reply = env.wait(client->data({.url = base + "/auth/callback?code=x&state=evil"}), 5s);
  EXPECT_EQ(reply.body, ChatGPTOAuthLoopbackServer::kFailurePage);
  ASSERT_TRUE(env.runUntil([&] { return wait.isDone(); }, 5s));
  try {
    wait.result();
    FAIL() << "expected stateMismatch";
  } catch (const ChatGPTOAuthLoopbackServerError& error) {
    EXPECT_EQ(error.code(), Code::stateMismatch);
    EXPECT_STREQ(error.what(), "ChatGPT sign-in could not verify the callback.");
  }
  // The listener is closed once the server has its result.
  auto late = client->data({.url = base + "/auth/callback?code=x&state=S"});
  EXPECT_THROW(env.wait(late, 5s), std::exception);
}

TEST(ChatGPTOAuthLoopbackServerTest, TimesOutOnTheClockWithoutARequest) {
  TestEnvironment env;
  auto server = ChatGPTOAuthLoopbackServer::start(0, "S");
  auto wait = server->waitForCode(120);
  ASSERT_TRUE(env.runUntil([&] { return env.clock().pendingTimers() > 0; }));
  env.advance(119s);
  env.runUntilIdle();
  EXPECT_FALSE(wait.isDone());
  env.advance(1s);
  ASSERT_TRUE(env.runUntil([&] { return wait.isDone(); }));
  EXPECT_THROW(wait.result(), ChatGPTOAuthLoopbackServerError);
  EXPECT_TRUE(server->isFinished());
}

TEST(ChatGPTOAuthLoopbackServerTest, ABusyPortIsUnavailable) {
  TestEnvironment env;
  auto first = ChatGPTOAuthLoopbackServer::start(0, "S");
  try {
    ChatGPTOAuthLoopbackServer::start(first->port(), "S");
    FAIL() << "expected unavailable";
  } catch (const ChatGPTOAuthLoopbackServerError& error) {
    EXPECT_EQ(error.code(), Code::unavailable);
  }
}

}  // namespace
}  // namespace ondrel
