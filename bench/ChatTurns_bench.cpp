// One long chat through the whole coordinator: the assistant panel opened from the simulated Notes
// with its shortcut, then 1, 100 or 200 turns of a ~250-character question and a ~250-character
// answer streamed by a loopback Responses server, each shown in the panel. Counters:
// "firstTurnMs" and "lastTurnMs" (the mean of the first and of the last ten turns),
// "lastOverFirst" (target: at most 1.2), "heapPerTurnBytes", the live heap the turns added each
// (the allocator's own count, after the history is written), and "textPerTurnBytes", the new
// messages' text a turn (target: heap per turn at most ten times that).
#include <benchmark/benchmark.h>
#include <gperftools/malloc_extension.h>

#include <chrono>
#include <string>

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

void BM_ChatTurns(benchmark::State& bench) {
  const int turns = static_cast<int>(bench.range(0));
  for (auto _ : bench) {
    platform::TestEnvironment env;
    testing::DesktopEnvironment desktop;
    testing::TemporaryDirectory home;
    auto server = testing::ResponsesTestServer::start();
    auto keychain = std::make_shared<platform::InMemoryKeychain>();
    auto defaults = platform::UserDefaults::inMemory();
    if (!testing::setUpOpenAIAssistant(server->baseUrl(), keychain, *defaults)) {
      bench.SkipWithError("no key");
      return;
    }
    auto notes = platform::notes::SimulatedNotes::create(
        {.storeFile = home.file("group.com.apple.notes/NoteStore.sqlite")});
    testing::bringUpNotesShowing(notes, env, "Welcome to Notes");
    auto app = AppController::create(
        testing::assistantAppDependencies(home, defaults, {.chatTitle = "Trip"}));
    if (!testing::startFollowingNotes(env, *app)) {
      bench.SkipWithError("the application does not follow Notes");
      return;
    }
    auto& assistant = *app->aiPanelController();
    desktop.server().pressKey(testing::kAssistantShortcut.keyCode,
                              testing::kAssistantShortcut.modifierFlags, "j");
    env.runUntilIdle();
    env.runUntil([&] { return assistant.isVisible(); });

    auto turn = [&](int n) {
      const std::string answer = sentence(n, "Answer");
      server->enqueueEvents(testing::ResponsesTestServer::textAnswer(
          {answer.substr(0, 80), answer.substr(80, 90), answer.substr(170)}));
      assistant.state->question = sentence(n, "Question");
      const auto start = Clock::now();
      assistant.submit(false);
      env.runUntil(
          [&] {
            const auto& task = assistant.responseTask;
            return !assistant.state->isRunning.peek() && (!task.isValid() || task.isDone());
          },
          std::chrono::seconds(30));
      env.runUntilIdle();
      return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    };
    // One turn to warm up what every chat makes once (the session, the title, the transcript).
    turn(0);
    ChatSessionStore::drainIOQueue();
    env.runUntilIdle();
    const std::size_t heapBefore = liveHeap();
    double first = 0, last = 0;
    const int window = std::min(10, turns);
    for (int n = 1; n <= turns; ++n) {
      const double ms = turn(n);
      if (n <= window) first += ms / window;
      if (n > turns - window) last += ms / window;
    }
    ChatSessionStore::drainIOQueue();
    env.runUntilIdle();
    const std::size_t heapAfter = liveHeap();
    if (assistant.state->messages.peek().size() != static_cast<std::size_t>(2 * turns + 2)) {
      bench.SkipWithError("a turn did not finish");
    }
    bench.counters["firstTurnMs"] = first;
    bench.counters["lastTurnMs"] = last;
    bench.counters["lastOverFirst"] = last / first;
    bench.counters["heapPerTurnBytes"] =
        (static_cast<double>(heapAfter) - static_cast<double>(heapBefore)) / turns;
    bench.counters["textPerTurnBytes"] = 500;
    testing::stopApplication(env, app);
    AIStreamProviderFactory::registerConcreteProvider(AIProvider::openAIAPI, {});
  }
}
BENCHMARK(BM_ChatTurns)->Arg(1)->Arg(100)->Arg(200)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ondrel
