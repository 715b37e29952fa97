#include "platform/TlsSocket.h"

#include <gtest/gtest.h>

#include "platform/HttpError.h"
#include "platform/async/TestEnvironment.h"
#include "testing/LoopbackHttpServer.h"
#include "testing/RefusingPort.h"
#include "testing/TestCertificates.h"

namespace ondrel::platform {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackHttpServer;
using testing::RefusingPort;
using testing::ScriptedResponse;
using testing::TestCertificates;

// The socket's own time-out where it is not what a test checks: only a hung peer reaches it,
// never a handshake or a read on a busy machine.
const double kSocketWatchdogSeconds = std::chrono::duration<double>(watchdog(30s)).count();

// One GET with "Connection: close"; returns everything the server sent.
Task<std::string> fetchOnce(TlsSocketOptions options) {
  // The options are passed as a copy because serverName is needed again for the Host header.
  auto socket = co_await TlsSocket::connect(options, kSocketWatchdogSeconds);
  co_await socket->write(
      "GET /page HTTP/1.1\r\nHost: " + options.serverName + "\r\nConnection: close\r\n\r\n",
      kSocketWatchdogSeconds);
  std::string reply;
  // A read may return any piece of the response, so only "" ends the loop. That relies on the
  // "Connection: close" sent above: if the server kept the connection open, the last read would
  // wait until the watchdog expired.
  while (true) {
    std::string bytes = co_await socket->read(65536, kSocketWatchdogSeconds);
    if (bytes.empty()) break;
    reply += bytes;
  }
  co_return reply;
}

// Each case changes at most one thing in options that otherwise connect, so the outcome can be
// traced to that change. An empty failure means the page must arrive.
struct Case {
  const char* name;
  std::function<void(TlsSocketOptions&)> adjust;
  std::optional<URLErrorCode> failure;
};

TEST(TlsSocketTest, VerifiesChainNameAndPinBeforeAnyRequest) {
  const auto& certificates = TestCertificates::shared();
  std::vector<Case> cases = {
      {"trusted test CA", [](TlsSocketOptions&) {}, std::nullopt},
      {"matching pin",
       [&](TlsSocketOptions& o) { o.pinnedPublicKeySha256 = certificates.serverPublicKeySha256(); },
       std::nullopt},
      {"IP address as the name", [](TlsSocketOptions& o) { o.serverName = "127.0.0.1"; },
       std::nullopt},
      {"system store only",
       [](TlsSocketOptions& o) { o.additionalTrustedCertificatesFile.reset(); },
       URLErrorCode::serverCertificateUntrusted},
      {"other name", [](TlsSocketOptions& o) { o.serverName = "example.com"; },
       URLErrorCode::serverCertificateUntrusted},
      {"wrong pin", [](TlsSocketOptions& o) { o.pinnedPublicKeySha256 = std::string(32, '\x01'); },
       URLErrorCode::serverCertificateUntrusted},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new environment and server for each case keep the request count below free of earlier
    // cases.
    TestEnvironment env;
    auto server = LoopbackHttpServer::startTls(certificates);
    server->enqueue("/page", ScriptedResponse::text("pinned page"));
    TlsSocketOptions options{.address = "127.0.0.1",
                             .port = server->port(),
                             .serverName = "localhost",
                             .applicationProtocols = {"http/1.1"},
                             .additionalTrustedCertificatesFile = certificates.caCertificateFile()};
    c.adjust(options);
    auto task = fetchOnce(options);
    if (c.failure) {
      try {
        env.wait(task, 60s);
        ADD_FAILURE() << "expected a failure";
      } catch (const HttpError& error) {
        EXPECT_EQ(error.code, *c.failure);
      }
      // A zero count shows that the refusal came before the GET was sent, not merely before the
      // reply was read.
      EXPECT_EQ(server->requestCount(), 0u);
    } else {
      std::string reply = env.wait(task, 60s);
      EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\n")) << reply;
      EXPECT_TRUE(reply.ends_with("pinned page")) << reply;
    }
  }
}

TEST(TlsSocketTest, PlainModeAndConnectionFailures) {
  TestEnvironment env;
  auto server = LoopbackHttpServer::start();
  server->enqueue("/page", ScriptedResponse::text("plain page"));
  // With TLS off no certificate is compared, and serverName merely fills the Host header.
  auto reply = env.wait(fetchOnce({.address = "127.0.0.1",
                                   .port = server->port(),
                                   .serverName = "127.0.0.1",
                                   .useTls = false}),
                        5s);
  EXPECT_TRUE(reply.ends_with("plain page")) << reply;

  const RefusingPort closed;
  const std::uint16_t closedPort = closed.port();
  struct Failure {
    const char* name;
    TlsSocketOptions options;
    URLErrorCode expected;
  };
  for (const auto& f :
       {Failure{"refused",
                {.address = "127.0.0.1", .port = closedPort, .serverName = "localhost"},
                URLErrorCode::cannotConnectToHost},
        Failure{"not numeric",
                {.address = "localhost", .port = 443, .serverName = "localhost"},
                URLErrorCode::badURL}}) {
    SCOPED_TRACE(f.name);
    try {
      // The socket's 2 seconds run out before the outer 5, so a hanging connect would show up as a
      // wrong error code.
      env.wait(TlsSocket::connect(f.options, 2), 5s);
      ADD_FAILURE() << "expected a failure";
    } catch (const HttpError& error) {
      EXPECT_EQ(error.code, f.expected);
    }
  }
}

TEST(TlsSocketTest, ReadTimesOutWhenThePeerStaysSilent) {
  TestEnvironment env;
  const auto& certificates = TestCertificates::shared();
  auto server = LoopbackHttpServer::startTls(certificates);
  // The closure itself goes to spawn, not the task from calling it: a coroutine lambda's captures
  // live in the closure, not in the coroutine frame.
  auto task = spawn([port = server->port(), ca = certificates.caCertificateFile()]() -> Task<void> {
    auto socket = co_await TlsSocket::connect({.address = "127.0.0.1",
                                               .port = port,
                                               .serverName = "localhost",
                                               .additionalTrustedCertificatesFile = ca},
                                              kSocketWatchdogSeconds);
    // Only the read gets the short budget. The handshake keeps the watchdog's, so a slow one does
    // not produce the timedOut expected here.
    co_await socket->read(100, 0.3);  // nothing was asked, so nothing comes
  });
  try {
    env.wait(task, 60s);
    ADD_FAILURE() << "expected a time-out";
  } catch (const HttpError& error) {
    EXPECT_EQ(error.code, URLErrorCode::timedOut);
  }
}

}  // namespace
}  // namespace ondrel::platform
