// Start-up load of a large chat history and the main thread's share of a save.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>

#include "chat/ChatSessionJSON.h"
#include "chat/ChatSessionStore.h"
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

// The time start-up waits for; "queueMs": what the history queue still does after it (finding
// the records not in the form saves write), waited for outside the timing.
void BM_LoadHistoryAtStart(benchmark::State& state) {
  const auto& file = historyFile();
  std::chrono::steady_clock::duration queued{};
  for (auto _ : state) {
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
BENCHMARK(BM_LoadHistoryAtStart)->Unit(benchmark::kMillisecond);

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
