#include "web/PinnedPublicHTTPClient.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "platform/HttpError.h"
#include "platform/async/TestEnvironment.h"
#include "testing/LoopbackHttpServer.h"
#include "testing/TestCertificates.h"
#include "web/PublicAddressPolicy.h"

namespace ondrel {
namespace {

using namespace std::chrono_literals;
using Kind = WebPageContentHTMLResult::Kind;
using platform::HttpError;
using platform::TestEnvironment;
using platform::URLErrorCode;
using testing::LoopbackHttpServer;
using testing::ScriptedResponse;
using testing::TestCertificates;

// Stands in for public DNS: each name answers from a script, one answer per lookup (the last
// answer repeats), so a name can rebind between lookups. The test policy treats the loopback
// server's address as the public internet; every other non-public address stays refused.
class ScriptedResolver {
 public:
  // Replaces the whole script for the name but leaves its lookup count running.
  void answer(std::string name, std::vector<std::vector<std::string>> answers) {
    std::lock_guard lock(mutex_);
    answers_[name] = std::move(answers);
  }
  std::vector<std::string> resolve(const std::string& name) {
    std::lock_guard lock(mutex_);
    // Counted before the script is consulted, so a lookup without an answer counts too.
    ++lookups_[name];
    auto it = answers_.find(name);
    if (it == answers_.end() || it->second.empty()) return {};
    auto result = it->second.front();
    // The front answer is removed only while another stands behind it: {A}, {B} gives A once and
    // then B for every later lookup.
    if (it->second.size() > 1) it->second.erase(it->second.begin());
    return result;
  }
  int lookups(const std::string& name) {
    std::lock_guard lock(mutex_);
    return lookups_[name];
  }

 private:
  // The client calls resolve from background work while the test thread writes scripts and reads
  // counts.
  std::mutex mutex_;
  std::map<std::string, std::vector<std::vector<std::string>>> answers_;
  std::map<std::string, int> lookups_;
};

// A plain TCP peer on 127.0.0.1 that reads one request head, answers nothing, and notes the moment
// the client's side of the connection ends (end of stream or reset), as a stalled web server
// would see it.
class SilentPeer {
 public:
  // Binds with port 0, so the system picks a free port and getsockname reads it back. The thread
  // starts last, when the listener and the port are ready.
  SilentPeer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 4) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("The silent peer cannot listen.");
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~SilentPeer() {
    stop_ = true;
    // Joined before the listener is closed, because the thread may still be polling that
    // descriptor.
    thread_.join();
    ::close(listener_);
  }
  std::uint16_t port() const { return port_; }
  bool requested() {
    std::lock_guard lock(mutex_);
    return requested_;
  }
  // When the client's side of the connection ended, if it has.
  std::optional<std::chrono::steady_clock::time_point> closedAt() {
    std::lock_guard lock(mutex_);
    return closedAt_;
  }

 private:
  // Waits for `fd` to be readable, a little at a time so that the destructor is not held up.
  bool readable(int fd) {
    // Each poll waits at most 20 ms before stop_ is looked at again. A hang-up or socket error
    // also gives a positive count, so a reset connection gets through to recv.
    while (!stop_) {
      pollfd entry{fd, POLLIN, 0};
      if (::poll(&entry, 1, 20) > 0) return true;
    }
    return false;
  }
  // Serves a single connection and then ends. If the client leaves before its head is complete,
  // requested_ stays false, but the second loop still records the close.
  void run() {
    if (!readable(listener_)) return;
    int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) return;
    std::string head;
    char buffer[4096];
    while (readable(connection)) {
      ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      head.append(buffer, static_cast<std::size_t>(n));
      // The blank line may be split over two reads, so the search covers everything gathered so
      // far.
      if (head.find("\r\n\r\n") != std::string::npos) {
        std::lock_guard lock(mutex_);
        requested_ = true;
        break;
      }
    }
    while (readable(connection)) {
      // Further bytes are read and ignored; zero means end of stream, a negative count an error
      // such as a reset.
      if (::recv(connection, buffer, sizeof buffer, 0) <= 0) {
        std::lock_guard lock(mutex_);
        closedAt_ = std::chrono::steady_clock::now();
        break;
      }
    }
    ::close(connection);
  }

  int listener_ = -1;
  std::uint16_t port_ = 0;
  // Written by the destructor and read by the thread between polls without the mutex, hence
  // atomic.
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  bool requested_ = false;
  std::optional<std::chrono::steady_clock::time_point> closedAt_;
  std::thread thread_;
};

class PinnedPublicHTTPClientTest : public ::testing::Test {
 protected:
  // The configuration is filled by position: resolver, address policy, certificate file. The first
  // lambda reaches the resolver member through this; members are destroyed in reverse order, so
  // the client goes before the resolver it uses.
  PinnedPublicHTTPClientTest()
      : server(LoopbackHttpServer::startTls(TestCertificates::shared())),
        client({[this](const std::string& name) { return resolver.resolve(name); },
                [](const std::string& address) {
                  return address == "127.0.0.1" || isPublicAddress(address);
                },
                TestCertificates::shared().caCertificateFile()}) {}

  std::string url(const std::string& host, const std::string& path) {
    return "https://" + host + ":" + std::to_string(server->port()) + path;
  }
  WebPageContentHTMLResult load(const std::string& address) {
    return env.wait(client.loadHTMLForFetchService(address));
  }

  TestEnvironment env;
  ScriptedResolver resolver;
  std::unique_ptr<LoopbackHttpServer> server;
  PinnedPublicHTTPClient client;
};

TEST_F(PinnedPublicHTTPClientTest, ReadsAPageOverTLSVerifiedForTheName) {
  resolver.answer("www.ondrel.test", {{"127.0.0.1"}});
  server->enqueue("/page", ScriptedResponse::text("<title>Hi</title><p>Body</p>")
                               .withContentType("text/html; charset=utf-8"));
  auto result = load(url("www.ondrel.test", "/page?x=1"));
  ASSERT_EQ(result.kind, Kind::html);
  EXPECT_EQ(result.text, "<title>Hi</title><p>Body</p>");
  EXPECT_EQ(result.finalURL, url("www.ondrel.test", "/page?x=1"));
  auto request = server->requests().at(0);
  EXPECT_EQ(request.target, "/page?x=1");
  EXPECT_EQ(request.header("Host"), "www.ondrel.test:" + std::to_string(server->port()));
  EXPECT_EQ(request.header("User-Agent"), "Ondrel/1.0");
  EXPECT_EQ(request.header("Accept"), "text/html,application/xhtml+xml");
  EXPECT_EQ(request.header("Connection"), "close");
}

// The lookup and the address policy both accept this name, so the failure comes from the TLS
// check, and the count of zero shows that no request got through.
TEST_F(PinnedPublicHTTPClientTest, CertificateForAnotherNameFails) {
  resolver.answer("www.other.example", {{"127.0.0.1"}});
  server->enqueue("/", ScriptedResponse::text("x").withContentType("text/html"));
  EXPECT_THROW(load(url("www.other.example", "/")), HttpError);
  EXPECT_EQ(server->requestCount(), 0u);
}

TEST_F(PinnedPublicHTTPClientTest, OnePrivateAddressRejectsTheWholeName) {
  resolver.answer("mixed.ondrel.test", {{"127.0.0.1", "10.0.0.1"}});
  EXPECT_EQ(load(url("mixed.ondrel.test", "/")).kind, Kind::invalidURL);
  resolver.answer("nothing.ondrel.test", {});
  EXPECT_EQ(load(url("nothing.ondrel.test", "/")).kind, Kind::invalidURL);
  // A literal is checked with isPublicAddress and not with the fixture's policy, so the very
  // address that names may resolve to is refused here.
  EXPECT_EQ(load("https://127.0.0.1:" + std::to_string(server->port()) + "/").kind,
            Kind::invalidURL);
  // No answer is scripted for this name, so even a lookup would come back empty and end in the
  // same refusal.
  EXPECT_EQ(load("https://intranet/").kind, Kind::invalidURL);
  EXPECT_EQ(server->requestCount(), 0u);
}

TEST_F(PinnedPublicHTTPClientTest, ARebindingNameIsCheckedAgainOnEveryHop) {
  // The first lookup answers "public", the next one private: the first hop goes to the checked
  // address, and the redirect back to the same name is refused when it resolves inward.
  resolver.answer("rebind.ondrel.test", {{"127.0.0.1"}, {"192.168.1.10"}});
  // The relative target keeps host and port, so the second hop looks up the same name and takes
  // the second answer.
  server->enqueue("/start", ScriptedResponse::redirect(302, "/admin"));
  EXPECT_EQ(load(url("rebind.ondrel.test", "/start")).kind, Kind::blockedFinalURL);
  EXPECT_EQ(resolver.lookups("rebind.ondrel.test"), 2);
  EXPECT_EQ(server->requestCount(), 1u);
}

TEST_F(PinnedPublicHTTPClientTest, RedirectsAreFollowedUpToFive) {
  resolver.answer("hop.ondrel.test", {{"127.0.0.1"}});
  // /r0 to /r4 make five redirects, just within the limit, and /r5 is the sixth request.
  for (int i = 0; i < 5; ++i)
    server->enqueue("/r" + std::to_string(i),
                    ScriptedResponse::redirect(301, "/r" + std::to_string(i + 1)));
  server->enqueue("/r5", ScriptedResponse::text("<p>end</p>").withContentType("text/html"));
  auto result = load(url("hop.ondrel.test", "/r0"));
  ASSERT_EQ(result.kind, Kind::html);
  EXPECT_EQ(result.finalURL, url("hop.ondrel.test", "/r5"));

  // /s0 to /s5 redirect six times. The count already stands at 5 when /s5 answers, so its 302
  // becomes the reported status and /s6 is not requested.
  for (int i = 0; i < 6; ++i)
    server->enqueue("/s" + std::to_string(i),
                    ScriptedResponse::redirect(302, "/s" + std::to_string(i + 1)));
  auto tooMany = load(url("hop.ondrel.test", "/s0"));
  EXPECT_EQ(tooMany.kind, Kind::failed);
  EXPECT_EQ(tooMany.status, 302);

  server->enqueue("/out", ScriptedResponse::redirect(302, "http://localhost/"));
  EXPECT_EQ(load(url("hop.ondrel.test", "/out")).kind, Kind::blockedFinalURL);
  // A 3xx that names no location is not followed and reports its own status.
  server->enqueue("/bare", ScriptedResponse::text("", 307));
  EXPECT_EQ(load(url("hop.ondrel.test", "/bare")).status, 307);
}

TEST_F(PinnedPublicHTTPClientTest, ResponsesAreCutAtTheCap) {
  resolver.answer("big.ondrel.test", {{"127.0.0.1"}});
  server->enqueue("/big",
                  ScriptedResponse::text(std::string(600000, 'a')).withContentType("text/html"));
  auto result = load(url("big.ondrel.test", "/big"));
  ASSERT_EQ(result.kind, Kind::html);
  // The cap counts head and body together, so the text stays below 512,000 bytes; the lower bound
  // shows that the body was cut and not discarded.
  EXPECT_LT(result.text.size(), PinnedPublicHTTPClient::maximumBytes);
  EXPECT_GT(result.text.size(), 500000u);
}

TEST_F(PinnedPublicHTTPClientTest, ASilentServerEndsByTheBudgetOnTheRuntimeClock) {
  resolver.answer("slow.ondrel.test", {{"127.0.0.1"}});
  server->enqueue("/slow", ScriptedResponse::text("x").stall(20s));
  auto task = client.loadHTMLForFetchService(url("slow.ondrel.test", "/slow"));
  // The budget's timer has to exist before the clock moves. One started after the jump would count
  // its 8 seconds from the new time, and the load would not end.
  ASSERT_TRUE(env.runUntil([&] { return env.clock().pendingTimers() > 0; }));
  ASSERT_TRUE(env.runUntil([&] { return server->requestCount() == 1; }));
  env.advance(9s);
  try {
    env.wait(task);
    FAIL() << "expected a time-out";
  } catch (const HttpError& error) {
    EXPECT_EQ(error.code, URLErrorCode::timedOut);
  }
}

// A fetch that is cancelled, or whose budget runs out, lets go of its connection at once: the
// silent server sees the close, and no worker keeps waiting on the socket.
TEST_F(PinnedPublicHTTPClientTest, AnEndedFetchClosesItsConnectionAtOnce) {
  for (bool cancelled : {true, false}) {
    SCOPED_TRACE(cancelled ? "cancelled" : "budget used up");
    // A new peer for each round brings its own port and an empty closedAt, so a close seen in the
    // first round cannot satisfy the second.
    SilentPeer peer;
    resolver.answer("silent.ondrel.test", {{"127.0.0.1"}});
    auto task = client.loadHTMLForFetchService(
        "http://silent.ondrel.test:" + std::to_string(peer.port()) + "/");
    ASSERT_TRUE(env.runUntil([&] { return env.clock().pendingTimers() > 0; }));
    ASSERT_TRUE(env.runUntil([&] { return peer.requested(); }));
    // Taken on the steady clock just before the trigger, because the peer notes the close on that
    // same clock.
    auto ended = std::chrono::steady_clock::now();
    if (cancelled)
      task.cancel();
    else
      env.advance(8s);
    ASSERT_TRUE(env.runUntil([&] { return peer.closedAt().has_value(); }))
        << "the server never saw the connection end";
    // The socket's own deadlines are about 9 real seconds here, so a close within 200 ms has to
    // come from the cancelled attempt letting go of the socket.
    EXPECT_LT(*peer.closedAt() - ended, 200ms);
    ASSERT_TRUE(env.runUntil([&] { return task.isDone(); }));
    // The two rounds may end in different exception types, so only the common base is checked.
    EXPECT_THROW(task.result(), std::exception);
  }
}

TEST_F(PinnedPublicHTTPClientTest, AFailingAddressGivesWayToTheNext) {
  // Nothing listens on ::1 at the server's port; the second address answers.
  resolver.answer("two.ondrel.test", {{"::1", "127.0.0.1"}});
  // The fixture's policy would refuse ::1 and with it the whole name, so this client accepts every
  // address and leaves the failure to the connection attempt.
  PinnedPublicHTTPClient both({[this](const std::string& name) { return resolver.resolve(name); },
                               [](const std::string&) { return true; },
                               TestCertificates::shared().caCertificateFile()});
  server->enqueue("/", ScriptedResponse::text("<p>ok</p>").withContentType("text/html"));
  auto result = env.wait(both.loadHTMLForFetchService(url("two.ondrel.test", "/")));
  EXPECT_EQ(result.kind, Kind::html);
}

}  // namespace
}  // namespace ondrel
