// The palette's "Copy Note as Markdown" of a 1 MB note (20 embedded images and formatted text
// between them), from the choice to the pasteboard write: the coordinator's task slot, the body
// read (Notes' answer is at hand), the parse, the Markdown form, the pasteboard and the
// confirmation. The target is under 100 ms.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "NoteContentBenchSupport.h"
#include "app/AppController.h"
#include "notes/content/NotesContentService.h"
#include "platform/Logger.h"
#include "platform/UserDefaults.h"
#include "platform/async/TestEnvironment.h"
#include "platform/desktop/Pasteboard.h"
#include "testing/DesktopEnvironment.h"
#include "testing/ScopedEnvironment.h"
#include "testing/TemporaryDirectory.h"

namespace {

using namespace ondrel;

void BM_CopyOneMegabyteNoteAsMarkdown(benchmark::State& state) {
  platform::Logger::setMinimumLevel(platform::LogLevel::error);
  platform::TestEnvironment env;
  testing::DesktopEnvironment desktop;
  testing::TemporaryDirectory home;
  testing::ScopedEnvironment homeVariable("ONDREL_HOME", home.path().string());
  // The body script's answer: identifier, title and HTML body, joined by U+001E.
  const std::string answer =
      "x-coredata://S/ICNote/p1\x1eQuarterly plan\x1e" + ondrel::bench::noteHTML();
  AppController::Dependencies dependencies;
  dependencies.defaults = platform::UserDefaults::inMemory();
  dependencies.releaseAnnouncement.file = home.file("ReleaseAnnouncement.json");
  dependencies.notesContent = std::make_shared<NotesContentService>(
      [answer](std::string) -> platform::Task<std::optional<std::string>> { co_return answer; });
  auto controller = AppController::create(std::move(dependencies));
  for (auto _ : state) {
    auto task = platform::spawnOnMain([controller]() -> platform::Task<void> {
      co_await controller->noteCommands()->copySelectedNoteAsMarkdown();
    });
    env.runUntil([&] { return task.isDone(); });
  }
  auto copied = platform::Pasteboard::general().string(platform::Pasteboard::kString);
  if (!copied || copied->find("# Quarterly plan") != 0) state.SkipWithError("nothing was copied");
  state.counters["copiedBytes"] = copied ? static_cast<double>(copied->size()) : 0;
}
BENCHMARK(BM_CopyOneMegabyteNoteAsMarkdown)->Unit(benchmark::kMillisecond);

}  // namespace
