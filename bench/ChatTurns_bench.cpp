// One long chat through the whole coordinator: the assistant panel opened from the simulated Notes
// with its shortcut, then 1, 100 or 200 turns of a ~250-character question and a ~250-character
// answer streamed by a loopback Responses server, each shown in the panel. A turn is timed from
// the question sent until the answer is shown and the panel is idle again; the history and usage
// writes it queued finish in the background after that and are timed on their own. Counters:
// "firstTurnMs" and "lastTurnMs" (the mean of the first and of the last ten turns),
// "lastOverFirst" (target: at most 1.2), "medianLastOverFirst" (the same of the medians, which a
// slow turn moves less), "machineLastOverFirst" (a fixed piece of work timed after each of those
// turns, last over first: how much the machine itself slowed down between them) and
// "medianLastOverFirstAtEqualSpeed" (the medians' ratio divided by it; the raw figures stay the
// ones reported against the target), "firstTurnCPUMs" and "lastTurnCPUMs" (the main thread's own
// time, medians) and "cpuLastOverFirst" (their ratio: the work a turn grew by, which the waits of a
// busy machine move far less than they move the turn's time), "firstWritesMs" and "lastWritesMs"
// (the background writes after a turn, medians: the history is one file replaced and flushed whole,
// so they grow with it), "heapPerTurnBytes", the live heap the turns added each (the allocator's
// own count, after the history is written), "heapPerLaterTurnBytes", the same over the later half
// of the turns, and "textPerTurnBytes", the new messages' text a turn (target: heap per turn at
// most five times that). 400 turns show what stays bounded: the later half's figure of 400 against
// that of 200. The loopback model forgets the requests it was sent after each turn: each holds the
// whole history, and keeping them would count the peer's memory as ours. Two seconds pass on the
// manual clock between turns. The answer's three deltas are each held by the server until the
// panel has shown the one before and the main thread has nothing left to run, so every turn makes
// the same updates (three deltas, then the end): left to the loopback stream's timing against the
// main loop they reach the panel in one, two or three updates, each another layout pass, and a
// turn's instructions move by 3 % from run to run with nothing changed. A person meets deltas
// apart, each shown, as a model sends them; the timed part is the same from the question sent to
// the answer shown. Run under callgrind (--instr-atstart=no), the first and the last ten turns of
// BM_ChatTurns are counted and dumped apart ("first", "last"), the part timed in `answer`.
#include <benchmark/benchmark.h>
#include <gperftools/malloc_extension.h>

#include <unistd.h>
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_START_INSTRUMENTATION
#define CALLGRIND_STOP_INSTRUMENTATION
#define CALLGRIND_ZERO_STATS
#define CALLGRIND_DUMP_STATS_AT(name)
#endif

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "app/AppController.h"
#include "app/AssistantAppTestSupport.h"
#include "app/NotesEndToEndTestSupport.h"
#include "assistant/AIAssistantPanelController.h"
#include "chat/ChatSessionStore.h"
#include "platform/InMemoryKeychain.h"
#include "platform/UserDefaults.h"
#include "platform/async/TestEnvironment.h"
#include "platform/desktop/notes/SimulatedNotes.h"
#include "testing/DesktopEnvironment.h"
#include "testing/ResponsesTestServer.h"
#include "testing/TemporaryDirectory.h"

namespace ondrel {
namespace {

using Clock = std::chrono::steady_clock;

std::size_t liveHeap() {
  std::size_t bytes = 0;
  MallocExtension::instance()->GetNumericProperty("generic.current_allocated_bytes", &bytes);
  return bytes;
}

std::string sentence(int turn, const char* what) {
  std::string text = std::string(what) + " " + std::to_string(turn) + ": ";
  while (text.size() < 250) text += "the plan for the trip covers the museum, the harbour walk, ";
  return text.substr(0, 250);
}

double threadCPUMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The machine's own speed, for a turn timed at the start and one timed minutes later: a fixed
// piece of work (sorting 50,000 numbers), in milliseconds. A virtual machine's speed drifts by
// more than the target allows within one run.
double referenceWorkMs() {
  std::vector<std::uint32_t> numbers(50'000);
  std::uint32_t x = 12345;
  for (auto& n : numbers) n = x = x * 1664525u + 1013904223u;
  const auto start = Clock::now();
  std::sort(numbers.begin(), numbers.end());
  benchmark::DoNotOptimize(numbers.data());
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::size_t residentBytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// The coordinator with the assistant panel open, and turns of one question and its answer.
class ChatBench {
 public:
  // Empty when the assistant cannot be set up.
  std::string setUp() {
    server_ = testing::ResponsesTestServer::start();
    auto keychain = std::make_shared<platform::InMemoryKeychain>();
    auto defaults = platform::UserDefaults::inMemory();
    if (!testing::setUpOpenAIAssistant(server_->baseUrl(), keychain, *defaults)) return "no key";
    auto notes = platform::notes::SimulatedNotes::create(
        {.storeFile = home_.file("group.com.apple.notes/NoteStore.sqlite")});
    testing::bringUpNotesShowing(notes, env_, "Welcome to Notes");
    app_ = AppController::create(
        testing::assistantAppDependencies(home_, defaults, {.chatTitle = "Trip"}));
    if (!testing::startFollowingNotes(env_, *app_)) return "the application does not follow Notes";
    desktop_.server().pressKey(testing::kAssistantShortcut.keyCode,
                               testing::kAssistantShortcut.modifierFlags, "j");
    env_.runUntilIdle();
    env_.runUntil([&] { return assistant().isVisible(); });
    return "";
  }
  ~ChatBench() {
    if (app_) testing::stopApplication(env_, app_);
    AIStreamProviderFactory::registerConcreteProvider(AIProvider::openAIAPI, {});
  }

  AIAssistantPanelController& assistant() { return *app_->aiPanelController(); }

  // One turn, as the person sees it: from the question sent until the answer is shown and the
  // panel is ready for the next one. Its time in milliseconds; the main thread's own time in
  // `cpuMs`, and in `afterMs` the time the history and usage writes the turn queued take to
  // finish after it (they run in the background, each a whole file replaced and flushed to disk).
  double turn(int n, double* cpuMs = nullptr, double* afterMs = nullptr) {
    const std::string text = sentence(n, "Answer");
    const std::vector<std::string> deltas{text.substr(0, 80), text.substr(80, 90),
                                          text.substr(170)};
    auto response = testing::ScriptedResponse::sse(
        testing::ResponsesTestServer::events(testing::ResponsesTestServer::textAnswer(deltas)));
    // Chunks: the deltas, the done text, the completion; each after the first waits for a gate.
    std::vector<std::shared_ptr<testing::ResponseGate>> gates;
    for (std::size_t i = 1; i <= deltas.size(); ++i)
      response.chunks[i].gateBefore = gates.emplace_back(std::make_shared<testing::ResponseGate>());
    server_->http().enqueue(server_->path(), std::move(response));
    assistant().state->question = sentence(n, "Question");
    const auto start = Clock::now();
    const double cpuStart = threadCPUMs();
    const bool answered = answer(deltas, gates);
    for (auto& gate : gates) gate->open();
    if (!answered) failed_ = true;
    const auto shown = Clock::now();
    const double ms = std::chrono::duration<double, std::milli>(shown - start).count();
    if (cpuMs) *cpuMs = threadCPUMs() - cpuStart;
    env_.runUntilIdle();
    if (afterMs) *afterMs = std::chrono::duration<double, std::milli>(Clock::now() - shown).count();
    // The model's side keeps no record of the requests: they are its memory, not ours.
    server_->http().clearRequests();
    // A moment passes before the next question, as it does for a person reading the answer: the
    // panel's animations end and their timers fire, as they would on the real clock.
    env_.advance(std::chrono::seconds(2));
    env_.runUntilIdle();
    return ms;
  }
  // From the question sent until the answer is shown and the main thread has nothing left to run;
  // each delta is let through once the one before is shown. False when the answer did not come.
  [[gnu::noinline]] bool answer(const std::vector<std::string>& deltas,
                                const std::vector<std::shared_ptr<testing::ResponseGate>>& gates) {
    auto& main = env_.mainExecutor();
    assistant().submit(false);
    std::string shown;
    for (std::size_t i = 0; i < deltas.size(); ++i) {
      shown += deltas[i];
      const bool arrived = env_.runUntil(
          [&] {
            const auto& messages = assistant().state->messages.peek();
            return !messages.empty() && messages.back().text == shown;
          },
          std::chrono::seconds(30));
      if (!arrived) return false;
      while (main.hasPendingJobs()) main.runPending();
      gates[i]->open();
    }
    const bool done = env_.runUntil(
        [&] {
          const auto& task = assistant().responseTask;
          return !assistant().state->isRunning.peek() && (!task.isValid() || task.isDone());
        },
        std::chrono::seconds(30));
    while (main.hasPendingJobs()) main.runPending();
    return done;
  }
  bool failed() const { return failed_; }
  void settle() {
    ChatSessionStore::drainIOQueue();
    env_.runUntilIdle();
  }
  std::int64_t historyBytes() { return assistant().sessionStore->storageByteCount(); }

 private:
  platform::TestEnvironment env_;
  testing::DesktopEnvironment desktop_;
  testing::TemporaryDirectory home_;
  std::unique_ptr<testing::ResponsesTestServer> server_;
  std::shared_ptr<AppController> app_;
  bool failed_ = false;
};

void BM_ChatTurns(benchmark::State& bench) {
  const int turns = static_cast<int>(bench.range(0));
  for (auto _ : bench) {
    ChatBench chat;
    if (auto failure = chat.setUp(); !failure.empty()) {
      bench.SkipWithError(failure.c_str());
      return;
    }
    // One turn to warm up what every chat makes once (the session, the title, the transcript).
    chat.turn(0);
    chat.settle();
    const std::size_t heapBefore = liveHeap();
    std::size_t heapHalf = heapBefore;
    double first = 0, last = 0;
    std::vector<double> firstTimes, lastTimes, firstCPU, lastCPU, firstAfter, lastAfter;
    std::vector<double> firstReference, lastReference;
    const int window = std::min(10, turns);
    for (int n = 1; n <= turns; ++n) {
      if (n == turns / 2 + 1 && turns > 1) {
        chat.settle();
        heapHalf = liveHeap();
      }
      double cpu = 0, after = 0;
      if (n == 1 || n == turns - window + 1) {
        CALLGRIND_START_INSTRUMENTATION;
        CALLGRIND_ZERO_STATS;
      }
      const double ms = chat.turn(n, &cpu, &after);
      if (n == window || n == turns) {
        CALLGRIND_DUMP_STATS_AT(n == window ? "first" : "last");
        CALLGRIND_STOP_INSTRUMENTATION;
      }
      if (n <= window) {
        first += ms / window;
        firstTimes.push_back(ms);
        firstCPU.push_back(cpu);
        firstAfter.push_back(after);
        firstReference.push_back(referenceWorkMs());
      }
      if (n > turns - window) {
        last += ms / window;
        lastTimes.push_back(ms);
        lastCPU.push_back(cpu);
        lastAfter.push_back(after);
        lastReference.push_back(referenceWorkMs());
      }
    }
    chat.settle();
    const std::size_t heapAfter = liveHeap();
    if (chat.failed() ||
        chat.assistant().state->messages.peek().size() != static_cast<std::size_t>(2 * turns + 2)) {
      bench.SkipWithError("a turn did not finish");
    }
    bench.counters["firstTurnMs"] = first;
    bench.counters["lastTurnMs"] = last;
    bench.counters["lastOverFirst"] = last / first;
    bench.counters["medianLastOverFirst"] = median(lastTimes) / median(firstTimes);
    const double drift = median(lastReference) / median(firstReference);
    bench.counters["machineLastOverFirst"] = drift;
    bench.counters["medianLastOverFirstAtEqualSpeed"] =
        median(lastTimes) / median(firstTimes) / drift;
    bench.counters["firstTurnCPUMs"] = median(firstCPU);
    bench.counters["lastTurnCPUMs"] = median(lastCPU);
    bench.counters["cpuLastOverFirst"] = median(lastCPU) / median(firstCPU);
    bench.counters["firstWritesMs"] = median(firstAfter);
    bench.counters["lastWritesMs"] = median(lastAfter);
    bench.counters["heapPerTurnBytes"] =
        (static_cast<double>(heapAfter) - static_cast<double>(heapBefore)) / turns;
    // The later half alone: what a turn adds once the caches that fill up once (the view nodes'
    // free list, fonts, the panel's own views) are warm.
    bench.counters["heapPerLaterTurnBytes"] =
        (static_cast<double>(heapAfter) - static_cast<double>(heapHalf)) / (turns - turns / 2);
    bench.counters["textPerTurnBytes"] = 500;
  }
}
BENCHMARK(BM_ChatTurns)
    ->Arg(1)
    ->Arg(100)
    ->Arg(200)
    ->Arg(400)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// 600 turns, a new chat every 10: the saved history grows by each turn's records and nothing else
// should. Counters over the second half (the first warms the caches up): "heapPerTurnBytes" and
// "rssPerTurnBytes", and "historyPerTurnBytes", what the history file grew by a turn.
void BM_ChatTurnsNewChatEvery10(benchmark::State& bench) {
  const int turns = static_cast<int>(bench.range(0));
  for (auto _ : bench) {
    ChatBench chat;
    if (auto failure = chat.setUp(); !failure.empty()) {
      bench.SkipWithError(failure.c_str());
      return;
    }
    std::size_t heapHalf = 0, rssHalf = 0;
    std::int64_t historyHalf = 0;
    double first = 0, last = 0;
    for (int n = 0; n < turns; ++n) {
      if (n > 0 && n % 10 == 0) chat.assistant().startNewChat();
      if (n == turns / 2) {
        chat.settle();
        heapHalf = liveHeap();
        rssHalf = residentBytes();
        historyHalf = chat.historyBytes();
      }
      const double ms = chat.turn(n);
      if (n < 10) first += ms / 10;
      if (n >= turns - 10) last += ms / 10;
    }
    chat.settle();
    const double half = turns - turns / 2;
    bench.counters["firstTurnMs"] = first;
    bench.counters["lastTurnMs"] = last;
    bench.counters["heapPerTurnBytes"] =
        (static_cast<double>(liveHeap()) - static_cast<double>(heapHalf)) / half;
    bench.counters["rssPerTurnBytes"] =
        (static_cast<double>(residentBytes()) - static_cast<double>(rssHalf)) / half;
    bench.counters["historyPerTurnBytes"] =
        static_cast<double>(chat.historyBytes() - historyHalf) / half;
  }
}
BENCHMARK(BM_ChatTurnsNewChatEvery10)->Arg(600)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ondrel
