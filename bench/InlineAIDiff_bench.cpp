// The word-level diff of an inline AI rewrite: two 10,000-word texts with 5 % of the words
// changed. Reports the time per comparison and the peak heap the comparison holds, against the
// size of the two texts (a table over the tokens would need hundreds of megabytes).
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "HeapCounting.h"
#include "inline/InlineAIDiff.h"

namespace {

struct Texts {
  std::string oldText, newText;
};

Texts makeTexts(int words, double changed) {
  std::mt19937 random(7);
  const char* vocabulary[] = {"note", "idea", "plan",    "draft",  "meeting", "summary", "the", "a",
                              "with", "for",  "project", "result", "today",   "write",   "edit"};
  Texts texts;
  std::uniform_real_distribution<double> coin(0, 1);
  for (int i = 0; i < words; ++i) {
    std::string word = vocabulary[random() % 15];
    const char* gap = (i % 12 == 11) ? ".\n" : " ";
    texts.oldText += word + gap;
    texts.newText += (coin(random) < changed ? "changed" + std::to_string(i) : word) + gap;
  }
  return texts;
}

void BM_WordDiffOfTwo10000WordTexts(benchmark::State& state) {
  const Texts texts = makeTexts(10'000, 0.05);
  std::size_t segments = 0;
  std::size_t peak = 0;
  for (auto _ : state) {
    const std::size_t before = ondrel::bench::liveBytes.load();
    ondrel::bench::peakBytes = before;
    auto result = ondrel::InlineAIDiff::segments(texts.oldText, texts.newText);
    if (!result) state.SkipWithError("abandoned");
    segments = result ? result->size() : 0;
    peak = std::max(peak, ondrel::bench::peakBytes.load() - before);
    benchmark::DoNotOptimize(result);
  }
  state.counters["segments"] = static_cast<double>(segments);
  state.counters["inputBytes"] = static_cast<double>(texts.oldText.size() + texts.newText.size());
  state.counters["peakHeapBytes"] = static_cast<double>(peak);
}
BENCHMARK(BM_WordDiffOfTwo10000WordTexts)->Unit(benchmark::kMillisecond);

}  // namespace
