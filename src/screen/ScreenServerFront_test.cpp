// The screen server against clients that misbehave on purpose, on loopback: heads that drip,
// heads that never end, many open pages, and heads it must refuse at once. Throughout, a request
// with the token is answered within a second, and the server's memory does not grow with what
// the others send.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/async/TestEnvironment.h"
#include "screen/ScreenServer.h"
#include "testing/DesktopEnvironment.h"

namespace ondrel::platform::screen {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kToken = "0123456789abcdef0123456789abcdef";
// What "answered at once" means here, with room for a busy two-core machine.
constexpr auto kPrompt = 1s;
// Short, so that the slow clients' fate is seen quickly.
constexpr auto kHeadDeadline = 1s;
constexpr auto kBodyDeadline = 1s;

// One raw loopback connection, blocking, with every wait bounded.
class Peer {
 public:
  explicit Peer(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    const timeval sendLimit{.tv_sec = 5, .tv_usec = 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &sendLimit, sizeof(sendLimit));
  }
  ~Peer() { ::close(fd_); }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  bool connected() const { return connected_; }
  int fd() const { return fd_; }
  // False once the server has closed (or the send limit passed).
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  // Reads until the server closes or `limit` passes; what arrived.
  std::string readToEnd(std::chrono::milliseconds limit = 10s) {
    std::string text;
    readWhile([&](std::string_view chunk) { return text.append(chunk), true; }, limit);
    return text;
  }
  // Reads until `more` says enough, the server closes or `limit` passes; false on the last.
  bool readWhile(const std::function<bool(std::string_view)>& more,
                 std::chrono::milliseconds limit) {
    const auto until = Clock::now() + limit;
    while (Clock::now() < until) {
      pollfd entry{fd_, POLLIN, 0};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
      if (::poll(&entry, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0))) <= 0) {
        continue;
      }
      char chunk[16384];
      const ssize_t n = ::recv(fd_, chunk, sizeof(chunk), 0);
      if (n <= 0) return true;
      if (!more(std::string_view(chunk, static_cast<std::size_t>(n)))) return true;
    }
    return false;
  }
  // True when the server has sent something (or closed), without waiting.
  bool hasAnswer() {
    pollfd entry{fd_, POLLIN, 0};
    return ::poll(&entry, 1, 0) > 0;
  }
  // True when the server has closed this connection (an end or a reset), without waiting.
  bool closedByServer() {
    pollfd entry{fd_, POLLIN, 0};
    if (::poll(&entry, 1, 0) <= 0) return false;
    char scratch[4096];
    return ::recv(fd_, scratch, sizeof(scratch), MSG_DONTWAIT) <= 0;
  }

 private:
  int fd_;
  bool connected_ = false;
};

int statusOf(const std::string& response) {
  return response.starts_with("HTTP/1.1 ") && response.size() >= 12
             ? std::stoi(response.substr(9, 3))
             : -1;
}

// How much the server may grow over the flood: a few MiB of buffers and pages. The sanitizers'
// shadow memory grows with every page the process touches (several bytes of it for each byte),
// so under them the bound is wider — still far below the hundreds of MiB a head read without a
// bound takes.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
constexpr std::size_t kAllowedGrowth = 32 * 1024 * 1024;
#else
constexpr std::size_t kAllowedGrowth = 4 * 1024 * 1024;
#endif
#else
constexpr std::size_t kAllowedGrowth = 4 * 1024 * 1024;
#endif

std::size_t residentBytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::stoul(line.substr(6)) * 1024;
  }
  return 0;
}

class ScreenServerFrontTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = ScreenServer::start(
        {.token = kToken, .headDeadline = kHeadDeadline, .bodyDeadline = kBodyDeadline});
    ASSERT_TRUE(started) << started.error();
    server_ = std::move(*started);
    port_ = server_->port();
    host_ = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
  }
  void TearDown() override {
    if (server_) server_->stop();
  }

  // The page with the token, asked on a fresh connection: its status and how long it took.
  std::pair<int, Clock::duration> askForThePage() {
    const auto begin = Clock::now();
    Peer peer(port_);
    peer.send(std::string("GET /?token=") + kToken + " HTTP/1.1\r\n" + host_ +
              "Connection: close\r\n\r\n");
    const int status = statusOf(peer.readToEnd());
    return {status, Clock::now() - begin};
  }
  void expectThePagePromptly(const char* during) {
    const auto [status, took] = askForThePage();
    EXPECT_EQ(status, 200) << during;
    EXPECT_LT(took, kPrompt) << during;
  }

  TestEnvironment env_;
  testing::DesktopEnvironment desktop_;
  std::unique_ptr<ScreenServer> server_;
  int port_ = 0;
  std::string host_;
};

TEST_F(ScreenServerFrontTest, HeadsThatDripAreClosedAtTheirDeadlineAndHoldUpNobody) {
  // More slow clients than the server has request threads, one byte every 100 ms, no token.
  std::vector<std::unique_ptr<Peer>> drips;
  for (int i = 0; i < 16; ++i) drips.push_back(std::make_unique<Peer>(port_));
  const std::string head = "GET / HTTP/1.1\r\n" + host_ + "X-Slow: " + std::string(200, 'a');
  std::vector<bool> closed(drips.size(), false);
  const auto begin = Clock::now();
  std::size_t sent = 0;
  while (std::ranges::count(closed, true) < static_cast<long>(drips.size()) &&
         Clock::now() - begin < 10s) {
    for (std::size_t i = 0; i < drips.size(); ++i) {
      if (closed[i]) continue;
      closed[i] = drips[i]->closedByServer() || !drips[i]->send(head.substr(sent % head.size(), 1));
    }
    ++sent;
    expectThePagePromptly("while heads drip");
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(std::ranges::count(closed, true), static_cast<long>(drips.size()));
  // Not before the deadline: a slow head is given its time.
  EXPECT_GE(Clock::now() - begin, kHeadDeadline);
}

TEST_F(ScreenServerFrontTest, BodiesThatDripHoldNoRequestThreadAndEndAtTheirDeadline) {
  // As many clients with the token as the server has request threads, each sending its body one
  // byte every 100 ms: the body would take 20 s whole.
  const std::string body = "{\"t\":\"move\",\"x\":10,\"y\":10" + std::string(173, ' ') + "}";
  std::vector<std::unique_ptr<Peer>> drips;
  const auto begin = Clock::now();
  for (int i = 0; i < 8; ++i) {
    drips.push_back(std::make_unique<Peer>(port_));
    ASSERT_TRUE(drips.back()->send(std::string("POST /input?token=") + kToken + " HTTP/1.1\r\n" +
                                   host_ + "Content-Type: application/json\r\nContent-Length: " +
                                   std::to_string(body.size()) + "\r\n\r\n"));
  }
  std::size_t sent = 0;
  auto answered = [&] {
    return std::ranges::all_of(drips, [](const auto& drip) { return drip->hasAnswer(); });
  };
  while (!answered() && sent < body.size()) {
    for (auto& drip : drips) {
      if (!drip->hasAnswer()) drip->send(body.substr(sent, 1));
    }
    ++sent;
    expectThePagePromptly("while bodies drip");
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_LT(sent, body.size()) << "the slow bodies were read to their end";
  for (auto& drip : drips) EXPECT_EQ(statusOf(drip->readToEnd()), 408);
  // Not before the deadline: a slow body is given its time.
  EXPECT_GE(Clock::now() - begin, kBodyDeadline);
  expectThePagePromptly("after the slow bodies");
}

TEST_F(ScreenServerFrontTest, AFloodOfHeaderBytesIsCutOffWithoutGrowingTheServer) {
  expectThePagePromptly("before the flood");
  const std::size_t before = residentBytes();
  struct Case {
    const char* name;
    std::string unit;  // sent over and over, a million times at most
  };
  const Case cases[] = {
      {"many header lines", "X-Flood: 1\r\n"},
      {"one endless header line", "aaaaaaaaaaaa"},
  };
  for (const auto& c : cases) {
    std::vector<std::future<bool>> floods;
    for (int i = 0; i < 4; ++i) {
      floods.push_back(std::async(std::launch::async, [&] {
        Peer peer(port_);
        if (!peer.send("GET / HTTP/1.1\r\n" + host_ + "X-Start: ")) return true;
        std::string block;
        for (int n = 0; n < 4096; ++n) block += c.unit;
        for (int sent = 0; sent < 1'000'000; sent += 4096) {
          if (!peer.send(block)) return true;  // cut off
        }
        return false;
      }));
    }
    expectThePagePromptly(c.name);
    for (auto& flood : floods) EXPECT_TRUE(flood.get()) << c.name << ": never cut off";
    expectThePagePromptly(c.name);
  }
  EXPECT_LT(residentBytes(), before + kAllowedGrowth);
}

TEST_F(ScreenServerFrontTest, ManyOpenPagesTakeNoRequestThread) {
  // Twice as many watching pages as the server has request threads.
  std::vector<std::unique_ptr<Peer>> pages;
  for (int i = 0; i < 16; ++i) {
    pages.push_back(std::make_unique<Peer>(port_));
    ASSERT_TRUE(pages.back()->send(std::string("GET /events?token=") + kToken + " HTTP/1.1\r\n" +
                                   host_ + "Accept: text/event-stream\r\n\r\n"));
  }
  for (auto& page : pages) {
    std::string text;
    auto reading = std::async(std::launch::async, [&] {
      return page->readWhile(
          [&](std::string_view chunk) {
            text.append(chunk);
            return text.find("data: {\"reset\":true") == std::string::npos;
          },
          10s);
    });
    EXPECT_TRUE(
        env_.runUntil([&] { return reading.wait_for(0s) == std::future_status::ready; }, 10s));
    EXPECT_TRUE(reading.get());
    EXPECT_TRUE(text.starts_with("HTTP/1.1 200")) << text.substr(0, 80);
    EXPECT_NE(text.find("Content-Type: text/event-stream"), std::string::npos);
  }
  expectThePagePromptly("with the pages open");
  // Input is still taken while every page watches.
  auto posted = std::async(std::launch::async, [&] {
    const auto begin = Clock::now();
    Peer peer(port_);
    const std::string body = R"({"t":"move","x":10,"y":10})";
    peer.send(std::string("POST /input?token=") + kToken + " HTTP/1.1\r\n" + host_ +
              "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
              "\r\nConnection: close\r\n\r\n" + body);
    const int status = statusOf(peer.readToEnd());
    return std::make_pair(status, Clock::now() - begin);
  });
  EXPECT_TRUE(env_.runUntil([&] { return posted.wait_for(0s) == std::future_status::ready; }, 10s));
  const auto [status, took] = posted.get();
  EXPECT_EQ(status, 204);
  EXPECT_LT(took, kPrompt);
}

TEST_F(ScreenServerFrontTest, WhatTheHeadAloneCondemnsIsRefusedAtOnce) {
  const std::string t = std::string("token=") + kToken;
  struct Case {
    const char* name;
    std::string head;  // sent alone: a declared body never follows
    int status;
  };
  const Case cases[] = {
      {"two Host headers", "GET /?" + t + " HTTP/1.1\r\n" + host_ + host_ + "\r\n", 400},
      {"no Host", "GET /?" + t + " HTTP/1.1\r\n\r\n", 400},
      {"an input larger than input takes",
       "POST /input?" + t + " HTTP/1.1\r\n" + host_ + "Content-Length: 104857600\r\n\r\n", 413},
      {"a drop larger than drops take",
       "POST /drop?" + t + "&x=1&y=1 HTTP/1.1\r\n" + host_ + "Content-Length: 1073741824\r\n\r\n",
       413},
      {"two lengths",
       "POST /input?" + t + " HTTP/1.1\r\n" + host_ +
           "Content-Length: 2\r\nContent-Length: 3\r\n\r\n",
       400},
      {"a body without the token", "POST /input HTTP/1.1\r\n" + host_ + "Content-Length: 9\r\n\r\n",
       403},
      {"lines ended by LF alone", "GET /?" + t + " HTTP/1.1\n" + host_ + "\n", 400},
      {"a head over 16 KiB",
       "GET /?" + t + " HTTP/1.1\r\n" + host_ + "X-Long: " + std::string(17000, 'a') + "\r\n\r\n",
       431},
      {"a head of too many lines",
       "GET /?" + t + " HTTP/1.1\r\n" + host_ +
           [] {
             std::string lines;
             for (int i = 0; i < 70; ++i) lines += "X-Line: " + std::to_string(i) + "\r\n";
             return lines;
           }() +
           "\r\n",
       431},
      {"a body of no stated length",
       "POST /input?" + t + " HTTP/1.1\r\n" + host_ + "Transfer-Encoding: chunked\r\n\r\n", 411},
  };
  for (const auto& c : cases) {
    const auto begin = Clock::now();
    Peer peer(port_);
    ASSERT_TRUE(peer.send(c.head)) << c.name;
    const std::string response = peer.readToEnd();
    EXPECT_EQ(statusOf(response), c.status) << c.name << ": " << response.substr(0, 80);
    EXPECT_LT(Clock::now() - begin, kPrompt) << c.name;
    EXPECT_NE(response.find("Connection: close"), std::string::npos) << c.name;
  }
}

std::size_t peakResidentBytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::stoul(line.substr(6)) * 1024;
  }
  return 0;
}

// Sixteen large drops at once, each of 16 MiB: those that fit in the bytes drops may hold together
// (128 MiB) are read, the others refused with 503 at once; the page is answered while they are
// held, each held one is saved once its body is whole, and then drops are taken again. The
// server's memory peaks at a few times the bound (a drop is held as read, parsed and saved) and
// goes back down once the drops are done.
TEST(ScreenServerDropsTest, LargeDropsAtOnceAreBoundedAndThePageIsAnsweredThroughout) {
  TestEnvironment env;
  testing::DesktopEnvironment desktop;
  // The held bodies follow their heads only after the refusals and the page have come, which a
  // sanitized build on a busy machine took longer than the 10 s a body has: that guard against a
  // slow sender is not what this test checks, so it gets a watchdog's time.
  auto started = ScreenServer::start({.token = kToken, .bodyDeadline = watchdog(10s)});
  ASSERT_TRUE(started) << started.error();
  const int port = (*started)->port();
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  const std::string part =
      "--B\r\nContent-Disposition: form-data; name=\"file0\"; filename=\"big.bin\"\r\n"
      "Content-Type: application/octet-stream\r\n\r\n";
  const std::string body = part + std::string((16 << 20) - 1024, 'x') + "\r\n--B--\r\n";
  const std::string head =
      std::string("POST /drop?token=") + kToken + "&x=1&y=1 HTTP/1.1\r\n" + host +
      "Connection: close\r\nContent-Type: multipart/form-data; boundary=B\r\n" +
      "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  const std::size_t before = residentBytes();
  auto page = [&] {
    Peer peer(port);
    peer.send(std::string("GET /?token=") + kToken + " HTTP/1.1\r\n" + host +
              "Connection: close\r\n\r\n");
    return statusOf(peer.readToEnd());
  };
  auto drops = std::async(std::launch::async, [&] {
    std::vector<std::unique_ptr<Peer>> peers;
    for (int i = 0; i < 16; ++i) {
      peers.push_back(std::make_unique<Peer>(port));
      peers.back()->send(head + body.substr(0, body.size() / 2));  // a refused one may be cut off
    }
    // The refusals come without the rest of their bodies; the others wait for theirs.
    std::vector<std::string> answers(peers.size());
    std::vector<bool> held(peers.size(), true);
    std::size_t refused = 0;
    while (refused < 8) {
      std::vector<pollfd> entries;
      for (std::size_t i = 0; i < peers.size(); ++i)
        if (held[i]) entries.push_back({peers[i]->fd(), POLLIN, 0});
      if (::poll(entries.data(), entries.size(), 60'000) <= 0) break;
      for (std::size_t i = 0; i < peers.size(); ++i) {
        if (!held[i] || !peers[i]->hasAnswer()) continue;
        answers[i] = peers[i]->readToEnd();
        held[i] = false;
        ++refused;
      }
    }
    std::vector<int> statuses;
    for (const auto& answer : answers)
      if (!answer.empty()) statuses.push_back(statusOf(answer));
    statuses.push_back(page());  // while eight drops are held
    // Every held body made whole first, then the answers read: each body is due within its
    // deadline of its head, however long the others take to be saved.
    for (std::size_t i = 0; i < peers.size(); ++i)
      if (held[i]) peers[i]->send(body.substr(body.size() / 2));
    for (std::size_t i = 0; i < peers.size(); ++i)
      if (held[i]) statuses.push_back(statusOf(peers[i]->readToEnd(watchdog(60s))));
    // Every share comes back: a worker gives its drop's share back just after its answer has gone
    // out, so a drop sent the moment the last answer came may still be refused, never for long.
    int again = 503;
    for (int attempt = 0; again == 503 && attempt < 100; ++attempt) {
      Peer peer(port);
      peer.send(head + body);
      again = statusOf(peer.readToEnd());
    }
    statuses.push_back(again);
    return statuses;
  });
  ASSERT_TRUE(env.runUntil([&] { return drops.wait_for(0s) == std::future_status::ready; }, 120s));
  const std::vector<int> statuses = drops.get();
  ASSERT_EQ(statuses.size(), 18u);
  EXPECT_EQ(std::count(statuses.begin(), statuses.begin() + 8, 503), 8);
  EXPECT_EQ(statuses[8], 200) << "the page while drops were held";
  EXPECT_EQ(std::count(statuses.begin() + 9, statuses.end(), 200), 9);
#if defined(__has_feature)
#if !__has_feature(thread_sanitizer) && !__has_feature(address_sanitizer)
  // Not under the sanitizers, whose allocators keep freed memory a while on purpose.
  EXPECT_LT(peakResidentBytes(), before + 3 * (128u << 20) + (64u << 20));
  EXPECT_LT(residentBytes(), before + (64u << 20)) << "the drops' memory was kept";
#endif
#endif
}

}  // namespace
}  // namespace ondrel::platform::screen
