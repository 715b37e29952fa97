/*
 * Tests the request parser as a plain function, then the whole server over real loopback sockets.
 * Timeouts run on the environment's clock, which a test moves by hand, while the limits given to
 * `wait` and `runUntil` bound the socket work. Servers start on port 0, so tests do not compete
 * for a fixed port.
 */
#include "ai/providers/openai/ChatGPTOAuthLoopbackServer.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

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
    // Rows that expect a failure name an error only when it is not `invalidCallback`.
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
    // Both pages happen to be 154 bytes long, so a change to either text must be matched here and
    // in the header check below.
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
  // The reply reaches the client before `handle` calls `finish`, so the test has to wait for the
  // result to be stored before it can show that an early one is kept.
  ASSERT_TRUE(env.runUntil([&] { return server->isFinished(); }, 5s));
  EXPECT_EQ(env.wait(server->waitForCode(120)), "one");
}

// Here the wait comes first, so the error travels through the stored continuation rather than the
// kept result.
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
  // The timer is set from a background task. Advancing before it exists would start the 120
  // seconds from the later time and shift both checks below.
  ASSERT_TRUE(env.runUntil([&] { return env.clock().pendingTimers() > 0; }));
  // Stops one second short to show that the wait is still open at 119 s and ends at exactly 120 s.
  env.advance(119s);
  env.runUntilIdle();
  EXPECT_FALSE(wait.isDone());
  env.advance(1s);
  ASSERT_TRUE(env.runUntil([&] { return wait.isDone(); }));
  EXPECT_THROW(wait.result(), ChatGPTOAuthLoopbackServerError);
  EXPECT_TRUE(server->isFinished());
}

TEST(ChatGPTOAuthLoopbackServerTest, TheCallbackArrivesOverIPv4AndIPv6Loopback) {
  if (!platform::TcpListener::listen(0, platform::LoopbackAddress::ipv6)) {
    GTEST_SKIP() << "this machine has no ::1";
  }
  // Each address gets a fresh server, because the first callback closes the listeners.
  for (std::string host : {"127.0.0.1", "[::1]", "localhost"}) {
    SCOPED_TRACE(host);
    TestEnvironment env;
    auto server = ChatGPTOAuthLoopbackServer::start(0, "S");
    EXPECT_TRUE(server->listensOnIPv6());
    auto client = platform::HttpClient::make();
    std::string url =
        "http://" + host + ":" + std::to_string(server->port()) + "/auth/callback?code=c&state=S";
    auto reply = env.wait(client->data({.url = url}), 30s);
    EXPECT_EQ(reply.body, ChatGPTOAuthLoopbackServer::kSuccessPage);
    EXPECT_EQ(env.wait(server->waitForCode(120), 30s), "c");
  }
}

TEST(ChatGPTOAuthLoopbackServerTest, ASilentConnectionIsClosedAfterTheReadTimeout) {
  TestEnvironment env;
  auto server = ChatGPTOAuthLoopbackServer::start(0, "S");
  // A raw socket is used because an HTTP client would send a request, and this peer must stay
  // silent.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(server->port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // The only timer then is the connection's read timeout.
  ASSERT_TRUE(env.runUntil([&] { return env.clock().pendingTimers() > 0; }, 10s));
  env.advance(std::chrono::seconds(ChatGPTOAuthLoopbackServer::kReadTimeoutSeconds));
  // The server closes its side: the peer reads the end of the stream.
  timeval wait{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  char byte;
  // -2 means that `recv` has not returned yet; its own results are -1 for an error, 0 for the end
  // of the stream, or a byte count.
  std::atomic<ssize_t> received{-2};
  // `recv` blocks, so it runs on its own thread while the test thread keeps driving the
  // environment. Its 30 s limit is shorter than the 40 s below, so a server that never closes
  // shows up as -1 instead of a hanging thread.
  std::thread reader([&] { received = ::recv(fd, &byte, 1, 0); });
  ASSERT_TRUE(env.runUntil([&] { return received != -2; }, 40s));
  reader.join();
  EXPECT_EQ(received.load(), 0);
  ::close(fd);
  EXPECT_FALSE(server->isFinished()) << "a silent peer is not a callback";
}

TEST(ChatGPTOAuthLoopbackServerTest, ABusyPortIsUnavailable) {
  TestEnvironment env;
  // Must stay alive during the second `start`, as it is what holds the port.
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
