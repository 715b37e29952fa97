// How long a cancelled provider stream keeps its connection: from the moment the reader drops a
// streaming answer (the panel's Stop, a closed chat) to the moment the peer reads the close. The
// peer is a bare loopback server that answers with one event and then only reads, so the time is
// the client's alone (a server that notices a close only when it next writes would add its gap).
// The socket waits on the network loop's watcher: the close should follow within one of its
// polls, far inside the 100 ms a cancel may take.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "ai/core/credentials/KeychainCredentialStore.h"
#include "ai/providers/openai/OpenAIAPIService.h"
#include "platform/InMemoryKeychain.h"
#include "platform/async/TestEnvironment.h"

namespace ondrel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Answers each connection's request with the head of an event stream and one event, then reads
// until the client closes and records when.
class SilentStreamServer {
 public:
  SilentStreamServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 8);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~SilentStreamServer() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
  }
  std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::size_t closes() const { return closes_.load(); }
  Clock::time_point lastClose() const {
    return Clock::time_point(Clock::duration(lastClose_.load()));
  }

 private:
  void serve() {
    for (;;) {
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      std::string request;
      char buffer[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const auto count = ::read(client, buffer, sizeof buffer);
        if (count <= 0) break;
        request.append(buffer, static_cast<std::size_t>(count));
      }
      const std::string answer =
          "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n\r\n"
          "event: response.output_text.delta\r\n"
          "data: {\"type\":\"response.output_text.delta\",\"delta\":\"a\"}\r\n\r\n";
      (void)::write(client, answer.data(), answer.size());
      while (::read(client, buffer, sizeof buffer) > 0) {
      }
      lastClose_ = Clock::now().time_since_epoch().count();
      ++closes_;
      ::close(client);
    }
  }

  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::atomic<std::size_t> closes_{0};
  std::atomic<Clock::rep> lastClose_{0};
};

void BM_ProviderStreamCancelToClose(benchmark::State& state) {
  platform::TestEnvironment env;
  SilentStreamServer server;
  auto store = std::make_shared<KeychainCredentialStore>(
      "com.ondrel.Ondrel.Bench", true, std::make_shared<platform::InMemoryKeychain>(),
      std::make_shared<std::recursive_mutex>());
  if (!store->setString("sk", CredentialAccount::kOpenAIAPIKey)) {
    state.SkipWithError("no key");
    return;
  }
  auto service = std::make_shared<OpenAIAPIService>(store, platform::HttpClient::make(),
                                                    "/nonexistent", server.baseUrl());
  double total = 0, worst = 0;
  for (auto _ : state) {
    AIStreamRequest request;
    request.input.request = "Hello";
    request.model = "openai:gpt-6-sol";
    request.reasoningEffort = "none";
    request.transportRetryPolicy = AITransportRetryPolicy::interactive();
    std::optional<AIEventStream> stream = service->stream(std::move(request));
    auto first = [](AIEventStream& s) -> platform::Task<bool> {
      co_return (co_await s.next()).has_value();
    };
    const std::size_t closes = server.closes();
    if (!env.wait(first(*stream), 10s)) {
      state.SkipWithError("no first event");
      return;
    }
    const auto dropped = Clock::now();
    stream.reset();
    if (!env.runUntil([&] { return server.closes() > closes; }, 10s)) {
      state.SkipWithError("the connection stayed open");
      return;
    }
    const double ms =
        std::chrono::duration<double, std::milli>(server.lastClose() - dropped).count();
    total += ms;
    worst = std::max(worst, ms);
  }
  state.counters["mean_ms"] = total / static_cast<double>(state.iterations());
  state.counters["worst_ms"] = worst;
}
BENCHMARK(BM_ProviderStreamCancelToClose)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
}  // namespace ondrel
