// A standalone answer streaming into the inline AI panel's view: what the panel does for each
// snapshot of the answer (a new root view, the fitting size for the window, the caret scrolled
// into view on the next turn). The answer is 8,000 characters of paragraphs, lists and a code
// block, streamed in 200 snapshots; the figure is the time for the whole stream, so per snapshot
// it is that divided by 200 (snapshots arrive at most 24 times a second).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "inline/InlineAIPanelView.h"
#include "platform/async/TestEnvironment.h"
#include "ui/HostingView.h"

namespace {

using namespace ondrel;

std::string answer(std::size_t length) {
  std::string text = "## Summary\n\n";
  for (int i = 0; text.size() < length; ++i) {
    text += "Paragraph " + std::to_string(i) +
            " explains one more point of the answer in a sentence of ordinary length.\n\n";
    if (i % 5 == 4)
      text += "- first point\n- second point\n\n```\nlet x = " + std::to_string(i) + "\n```\n\n";
  }
  return text;
}

std::shared_ptr<InlineAIPanelView> panel(std::string text) {
  return std::make_shared<InlineAIPanelView>(
      Skill{"s", "Translate", "", std::nullopt}, InlineAIPanelMode::streamingPlain(std::move(text)),
      "model", std::vector<std::string>{"model"}, std::map<std::string, std::string>{},
      std::set<InlineAIAction>{}, std::set<InlineAIAction>{}, InlineAIPanelCallbacks{});
}

void BM_StreamingAnswerOf8000CharactersIn200Snapshots(benchmark::State& state) {
  platform::TestEnvironment env;
  const std::string text = answer(8000);
  constexpr std::size_t kSnapshots = 200;
  for (auto _ : state) {
    auto host = std::make_shared<ui::HostingView>(panel(text.substr(0, 1)));
    for (std::size_t i = 1; i <= kSnapshots; ++i) {
      host->setRootView(panel(text.substr(0, text.size() * i / kSnapshots)));
      benchmark::DoNotOptimize(host->fittingSize());
      env.runUntilIdle();
    }
    host->dismantle();
  }
  state.counters["snapshots"] = kSnapshots;
}
BENCHMARK(BM_StreamingAnswerOf8000CharactersIn200Snapshots)->Unit(benchmark::kMillisecond);

}  // namespace
