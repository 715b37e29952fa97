// Start-up load of a large chat history (again in a warm process, and once in a fresh one, as the
// program starts), with and without the summaries beside it, and the main thread's share of a
// save.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "chat/ChatSessionJSON.h"
#include "chat/ChatSessionStore.h"
#include "chat/ChatSessionSummaries.h"
#include "platform/Files.h"
#include "testing/TemporaryDirectory.h"

namespace ondrel {
namespace {

constexpr int kSessions = 2000;
constexpr int kMessagesPerSession = 20;

std::string uuid(int n) {
  char text[40];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
  return text;
}

const std::filesystem::path& historyFile() {
  static testing::TemporaryDirectory folder("chat-bench");
  static const std::filesystem::path file = [] {
    const auto path = folder.path() / "chat-sessions.json";
    JSONValue::Array array;
    const platform::WallTime start{std::chrono::seconds(1767225600)};
    for (int s = 0; s < kSessions; ++s) {
      ChatSession session;
      session.id = uuid(s);
      session.createdAt = start + std::chrono::minutes(s);
      session.model = "gpt-5";
      session.noteContext.appName = "Apple Notes";
      session.noteContext.noteText = "A note about the garden, the roses and the autumn work.";
      session.noteContext.capturedAt = session.createdAt;
      for (int m = 0; m < kMessagesPerSession; ++m) {
        ChatMessage message;
        message.role = m % 2 == 0 ? ChatMessage::Role::user : ChatMessage::Role::assistant;
        message.text = "Message text of a usual length, a sentence or two about the note at hand.";
        message.id = uuid(1000000 + s * kMessagesPerSession + m);
        message.createdAt = session.createdAt + std::chrono::seconds(m);
        session.messages.push_back(std::move(message));
      }
      array.insert(array.begin(), encodedChatSession(session));  // newest first, as saved
    }
    if (!platform::Files::atomicReplace(path, JSONValue(std::move(array)).serialized()))
      std::abort();
    return path;
  }();
  return file;
}

// Argument 1: the history as the program leaves it, with its summaries (a store opened once
// writes them); 0: without them, as another program or an older version leaves it.
void prepareSummaries(benchmark::State& state, const std::filesystem::path& file) {
  std::filesystem::remove(chatSessionSummariesPath(file));
  if (state.range(0) == 1) {
    ChatSessionStore store(file);
    ChatSessionStore::drainIOQueue();
  }
}

// The time start-up waits for; "queueMs": what the history queue still does after it (finding
// the records not in the form saves write), waited for outside the timing.
void BM_LoadHistoryAtStart(benchmark::State& state) {
  const auto& file = historyFile();
  std::chrono::steady_clock::duration queued{};
  for (auto _ : state) {
    state.PauseTiming();
    prepareSummaries(state, file);
    state.ResumeTiming();
    ChatSessionStore store(file);
    benchmark::DoNotOptimize(store.sessionCount());
    state.PauseTiming();
    const auto start = std::chrono::steady_clock::now();
    ChatSessionStore::drainIOQueue();
    queued += std::chrono::steady_clock::now() - start;
    state.ResumeTiming();
  }
  state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(file));
  state.counters["queueMs"] = std::chrono::duration<double, std::milli>(queued).count() /
                              static_cast<double>(state.iterations());
}
BENCHMARK(BM_LoadHistoryAtStart)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// The one load a start does, in a process of its own: this executable started again with the
// history's path in kColdLoadVariable loads it once, before the benchmarks' own main, and prints
// how long that took.
constexpr const char* kColdLoadVariable = "ONDREL_BENCH_COLD_HISTORY_LOAD";

[[maybe_unused]] const bool kColdLoadChild = [] {
  const char* path = std::getenv(kColdLoadVariable);
  if (path == nullptr) return false;
  const auto start = std::chrono::steady_clock::now();
  {
    ChatSessionStore store{std::filesystem::path(path)};
    const auto elapsed = std::chrono::steady_clock::now() - start;
    std::printf("%lld\n",
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()));
    std::fflush(stdout);
    benchmark::DoNotOptimize(store.sessionCount());
  }
  std::_Exit(0);
}();

void BM_LoadHistoryInAFreshProcess(benchmark::State& state) {
  const std::string file = historyFile().string();
  const std::string variable = std::string(kColdLoadVariable) + "=" + file;
  double worst = 0;
  prepareSummaries(state, historyFile());
  for (auto _ : state) {
    if (state.range(0) == 0) std::filesystem::remove(chatSessionSummariesPath(file));
    int output[2];
    if (pipe(output) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, output[0]);
    std::string self = "/proc/self/exe";
    char* arguments[] = {self.data(), nullptr};
    std::vector<char*> environment{const_cast<char*>(variable.c_str())};
    for (char** entry = environ; *entry != nullptr; ++entry) environment.push_back(*entry);
    environment.push_back(nullptr);
    pid_t child = 0;
    if (posix_spawn(&child, self.c_str(), &actions, nullptr, arguments, environment.data()) != 0)
      std::abort();
    posix_spawn_file_actions_destroy(&actions);
    close(output[1]);
    std::string text;
    char buffer[64];
    for (ssize_t n; (n = read(output[0], buffer, sizeof buffer)) > 0;)
      text.append(buffer, static_cast<std::size_t>(n));
    close(output[0]);
    int status = 0;
    waitpid(child, &status, 0);
    const double seconds = std::stod(text) * 1e-9;
    worst = std::max(worst, seconds);
    state.SetIterationTime(seconds);
  }
  state.counters["worstMs"] = worst * 1e3;
}
BENCHMARK(BM_LoadHistoryInAFreshProcess)
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(10);

// The upsert returns once the snapshot is queued; the encoding and the write run on the queue and
// are waited for outside the timing.
void BM_SaveOnTheMainThread(benchmark::State& state) {
  ChatSessionStore store(historyFile());
  ChatSession session = *store.session(uuid(7));
  for (auto _ : state) {
    session.createdAt += std::chrono::seconds(1);
    store.upsert(session);
    state.PauseTiming();
    ChatSessionStore::drainIOQueue();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_SaveOnTheMainThread)->Unit(benchmark::kMicrosecond)->Iterations(20);

}  // namespace
}  // namespace ondrel
