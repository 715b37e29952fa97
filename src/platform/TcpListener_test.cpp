/*
 * Exercises the listener over real loopback sockets, with `HttpClient` as the peer in the tests
 * that exchange data. The server side is a small coroutine that takes the connections stream,
 * reads a request and answers by hand. The tests cover a full exchange on both address families, a
 * port conflict, closing, and cancelling a read that is under way. Those that listen without a
 * fixed number ask for port 0, so they do not depend on a particular port being free.
 */
#include "platform/TcpListener.h"

#include <gtest/gtest.h>

#include "platform/HttpClient.h"
#include "platform/async/TestEnvironment.h"

namespace ondrel::platform {
namespace {

using namespace std::chrono_literals;

// Answers one request on the first accepted connection and returns its request line.
Task<std::string> serveOnce(std::shared_ptr<TcpListener> listener) {
  auto connections = listener->takeConnections();
  auto connection = co_await connections.next();
  // The stream ended without a client; the empty string then fails the caller's comparison.
  if (!connection) co_return "";
  std::string received;
  // The blank line that ends the headers may be split between two reads, so the search covers all
  // bytes gathered so far.
  while (received.find("\r\n\r\n") == std::string::npos) {
    std::string bytes = co_await (*connection)->read(8192);
    if (bytes.empty()) break;
    received += bytes;
  }
  co_await (*connection)
      ->write(
          "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 2\r\nConnection: "
          "close\r\n\r\nok");
  (*connection)->close();
  co_return received.substr(0, received.find("\r\n"));
}

TEST(TcpListenerTest, AcceptsLoopbackConnectionsAndExchangesBytes) {
  // IPv4 comes first, so the skip for a missing IPv6 loopback leaves the test only after IPv4 has
  // been checked.
  for (auto address : {LoopbackAddress::ipv4, LoopbackAddress::ipv6}) {
    bool v6 = address == LoopbackAddress::ipv6;
    SCOPED_TRACE(v6 ? "::1" : "127.0.0.1");
    TestEnvironment env;
    auto listener = TcpListener::listen(0, address);
    if (!listener && v6) GTEST_SKIP() << "no IPv6 loopback here";
    ASSERT_TRUE(listener.has_value()) << listener.error().message;
    ASSERT_NE((*listener)->port(), 0);
    auto server = serveOnce(*listener);
    auto client = HttpClient::make();
    // An IPv6 literal needs brackets in a URL, to keep its colons apart from the one before the
    // port.
    std::string host = v6 ? "[::1]" : "127.0.0.1";
    auto reply = client->data({.url = "http://" + host + ":" + std::to_string((*listener)->port()) +
                                      "/auth/callback?code=x"});

    auto result = env.wait(reply, 3s);
    EXPECT_EQ(env.wait(server, 3s), "GET /auth/callback?code=x HTTP/1.1");
    EXPECT_EQ(result.response.statusCode, 200);
    EXPECT_EQ(result.body, "ok");
  }
}

TEST(TcpListenerTest, BusyFixedPortFailsWithAddressInUse) {
  TestEnvironment env;
  auto first = TcpListener::listen(0);
  ASSERT_TRUE(first.has_value());
  // `first` is still in scope and listening, so its port is certainly taken.
  auto second = TcpListener::listen((*first)->port());
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().code, TcpListenerErrorCode::addressInUse);
  EXPECT_EQ(second.error().message, "The port is already in use.");
}

TEST(TcpListenerTest, ClosingEndsTheConnectionsStreamAndFreesThePort) {
  TestEnvironment env;
  auto listener = TcpListener::listen(0);
  ASSERT_TRUE(listener.has_value());
  auto port = (*listener)->port();
  // The task owns the stream and waits for a client that never comes; closing has to end that wait
  // with an empty value.
  auto accepted = spawn([connections = (*listener)->takeConnections()]() -> Task<bool> {
    auto next = co_await connections.next();
    co_return next.has_value();
  });
  (*listener)->close();
  EXPECT_FALSE(env.wait(accepted, 2s));
  // Drops the test's reference to the listener. Closing happens later on the loop, so the check
  // below retries for up to two seconds instead of expecting the port at once.
  listener->reset();
  // The port can be listened on again once the first listener has closed.
  ASSERT_TRUE(env.runUntil([&] { return TcpListener::listen(port).has_value(); }, 2s));
}

TEST(TcpListenerTest, CancellingAPendingReadClosesTheConnection) {
  TestEnvironment env;
  auto listener = TcpListener::listen(0);
  ASSERT_TRUE(listener.has_value());
  // The first read takes the request and the second stays pending, since nothing is ever sent back
  // to the client.
  auto reader = spawn([connections = (*listener)->takeConnections()]() -> Task<std::string> {
    auto connection = co_await connections.next();
    std::string request = co_await (*connection)->read();
    co_return co_await (*connection)->read();  // the client now waits for an answer
  });
  auto client = HttpClient::make();
  auto request =
      client->send({.url = "http://127.0.0.1:" + std::to_string((*listener)->port()) + "/",
                    .idleTimeoutSeconds = 5});
  // The reader must still be waiting after 200 ms; otherwise the cancel below would not hit a
  // pending read.
  ASSERT_FALSE(env.runUntil([&] { return reader.isDone(); }, 200ms));
  reader.cancel();
  EXPECT_THROW(env.wait(reader, 1s), CancellationError);
  // The client sees the closed connection long before its idle timeout.
  try {
    // The wait is 2 s and the idle timeout 5 s, so a failure arriving here cannot come from that
    // timeout.
    env.wait(request, 2s);
    ADD_FAILURE() << "expected a failure";
  } catch (const HttpError& error) {
    EXPECT_EQ(error.code, URLErrorCode::networkConnectionLost);
  }
}

}  // namespace
}  // namespace ondrel::platform
