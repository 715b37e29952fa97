// 100,000 session-update notifications from an agent process through the connection: the agent
// writes them as fast as the pipe takes them (a prepared file), the connection splits, decodes and
// dispatches each to its notification handler.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>

#include "agents/ACPConnection.h"
#include "testing/TemporaryDirectory.h"

namespace {

// This one number sets both how many lines the frames file holds and how many notifications the
// loop waits for, so the two cannot drift apart.
constexpr int kNotifications = 100'000;

void BM_SessionUpdateNotifications(benchmark::State& state) {
  ondrel::testing::TemporaryDirectory folder("acp-bench");
  auto frames = folder.file("frames.jsonl");
  {
    // The enclosing block closes the stream before the first launch, so its buffer is flushed and
    // the agent reads the whole file.
    std::ofstream out(frames);
    for (int i = 0; i < kNotifications; ++i) {
      out << R"({"jsonrpc":"2.0","method":"session/update","params":{"sessionId":"session-1","update":)"
          << R"({"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"word )" << i
          << R"( "}}}})"
          << "\n";
    }
  }
  for (auto _ : state) {
    std::mutex mutex;
    std::condition_variable done;
    int received = 0;
    std::size_t textBytes = 0;
    ondrel::ACPConnection::LaunchValues launch;
    launch.executable = "/bin/sh";
    // With `sh -c`, the argument after the script becomes `$0`, so the path needs no quoting
    // inside it. `exec sleep` then replaces the shell and holds the pipe open, so the agent does
    // not exit once the file is written.
    launch.arguments = {"-c", "cat \"$0\"; exec sleep 600", frames.string()};
    launch.environment = {{"PATH", "/usr/bin:/bin"}};
    launch.workingDirectory = "/";
    auto connection = ondrel::ACPConnection::create(
        launch,
        [&](const std::string&, const ondrel::JSONValue& params) {
          const ondrel::JSONValue* update = params["update"];
          const ondrel::JSONValue* content = update ? (*update)["content"] : nullptr;
          const ondrel::JSONValue* text = content ? (*content)["text"] : nullptr;
          // A notification counts even when a lookup above gave null, so the total depends on
          // deliveries and not on their content.
          std::lock_guard lock(mutex);
          if (text && text->isString()) textBytes += text->asString()->size();
          if (++received == kNotifications) done.notify_all();
        },
        nullptr, nullptr);
    if (!connection->start()) {
      state.SkipWithError("cannot start the agent");
      return;
    }
    {
      std::unique_lock lock(mutex);
      // The predicate is checked before sleeping, so a last notification that came earlier is not
      // missed.
      done.wait(lock, [&] { return received == kNotifications; });
    }
    connection->terminate();
    benchmark::DoNotOptimize(textBytes);
  }
  state.SetItemsProcessed(state.iterations() * kNotifications);
}
// Wall time is measured because this thread mostly sleeps in the wait while the agent process does
// its writing.
BENCHMARK(BM_SessionUpdateNotifications)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
