// Quick open over 10,000 notes, as the screen page drives it: from a key press handed to the
// screen server until the update that draws the field's new text is pushed, while the search the
// previous key started ranks the notes on the background pool. The panel is wired by the real
// quick-open flow (the search waits for a 90 ms typing pause, then ranks off the main thread and
// lists its results in the panel). Target: under 16 ms, one frame.
//
// Counters: "results_ms" is the main thread's share of listing one search's results (the job a
// key may arrive behind), "bytes" the echo update's size.
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>

#include "NotesLibraryBenchSupport.h"
#include "navigation/QuickOpenFlow.h"
#include "navigation/QuickOpenPanelController.h"
#include "navigation/QuickOpenSessionService.h"
#include "platform/UserDefaults.h"
#include "platform/async/TestEnvironment.h"
#include "screen/ScreenServer.h"
#include "testing/DesktopEnvironment.h"

namespace {

using namespace ondrel;

double threadCPUMilliseconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

std::string keyMessage(char letter) {
  const std::string code = std::string("Key") + static_cast<char>(letter - 'a' + 'A');
  return R"({"t":"key","code":")" + code + R"(","key":")" + std::string(1, letter) + R"(","m":0})";
}

void BM_QuickOpenKeystrokeToDrawnEchoWhileTheSearchRuns(benchmark::State& state) {
  const int notes = static_cast<int>(state.range(0));
  const auto grant = bench::store(notes).grant;
  platform::TestEnvironment env;
  testing::DesktopEnvironment desktop;
  auto readGrant = [grant] { return std::optional(grant); };
  auto index = NotesQuickOpenService::create(NotesQuickOpenService::defaultReadDatabase(readGrant),
                                             readGrant);
  env.wait(index->snapshotForSearch(true, true, std::nullopt), std::chrono::seconds(120));
  auto panel = QuickOpenPanelController::create(platform::UserDefaults::inMemory());
  auto flow = QuickOpenFlow::create({.panel = panel,
                                     .session = QuickOpenSessionService::create(index),
                                     .notesQuickOpen = index,
                                     .accessibilityMonitor = nullptr,
                                     .surfaces = std::make_shared<SurfaceArbiter>(),
                                     .opened = [](const std::string&) {},
                                     .resultOpened = [](bool) {},
                                     .screenUnderPointer =
                                         [] {
                                           return platform::Rect{0, 0, 1440, 900};
                                         }},
                                    {});
  flow->openQuickOpen(true, "bench");
  env.runUntil([&] { return !panel->state->results.peek().empty(); }, std::chrono::seconds(60));
  auto server = std::move(*platform::screen::ScreenServer::start({.token = "bench"}));
  server->publish();

  // Each round types two letters of "roadmap" (the field cleared when the word is out): the
  // first starts a search, the typing pause passes and the search ranks on the background pool
  // while the second is timed.
  const std::string word = "roadmap";
  std::size_t at = word.size();
  std::size_t bytes = 0;
  double resultsMilliseconds = 0;
  int resultLists = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (at + 2 > word.size()) {
      server->input(R"({"t":"key","code":"KeyA","key":"a","m":8})");
      server->input(R"({"t":"key","code":"Backspace","key":"Backspace","m":0})");
      env.advance(std::chrono::milliseconds(100));
      env.runUntilIdle();
      at = 0;
    }
    server->input(keyMessage(word[at]));
    env.advance(std::chrono::milliseconds(100));
    // What happened meanwhile is drawn already, as the page's regular update would have.
    server->publish();
    state.ResumeTiming();

    auto update = server->input(keyMessage(word[at + 1]));

    state.PauseTiming();
    at += 2;
    if (!update || *update == 0) {
      state.SkipWithError("the key drew nothing");
      break;
    }
    bytes = *update;
    // The search ends and lists its results: the job a next key could arrive behind.
    const double before = threadCPUMilliseconds();
    env.advance(std::chrono::milliseconds(100));
    env.runUntilIdle();
    resultsMilliseconds += threadCPUMilliseconds() - before;
    ++resultLists;
    state.ResumeTiming();
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  state.counters["results_ms"] = resultLists ? resultsMilliseconds / resultLists : 0;
  state.counters["notes"] = notes;
  server->stop();
}
BENCHMARK(BM_QuickOpenKeystrokeToDrawnEchoWhileTheSearchRuns)
    ->Arg(10'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
