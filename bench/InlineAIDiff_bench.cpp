// The word-level diff of an inline AI rewrite: two texts of 10,000, 40,000 and 160,000 words with
// 5 % and 20 % of the words changed. Reports the time per comparison and the peak heap the
// comparison holds, against the size of the two texts (a table over the tokens would need
// gigabytes). With ONDREL_DIFF_TEXTS_DIR set, each pair is also written there as
// "<words>-<percent>.old" and ".new", so an outside word diff can be timed on the same files.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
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

void writeTexts(const Texts& texts, int words, int percent) {
  const char* directory = std::getenv("ONDREL_DIFF_TEXTS_DIR");
  if (!directory) return;
  const std::string stem =
      std::string(directory) + "/" + std::to_string(words) + "-" + std::to_string(percent);
  std::ofstream(stem + ".old", std::ios::binary) << texts.oldText;
  std::ofstream(stem + ".new", std::ios::binary) << texts.newText;
}

// Arguments: words, percent of them changed.
void BM_WordDiff(benchmark::State& state) {
  const int words = static_cast<int>(state.range(0));
  const int percent = static_cast<int>(state.range(1));
  const Texts texts = makeTexts(words, percent / 100.0);
  writeTexts(texts, words, percent);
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
  const auto inputBytes = static_cast<double>(texts.oldText.size() + texts.newText.size());
  state.counters["segments"] = static_cast<double>(segments);
  state.counters["inputBytes"] = inputBytes;
  state.counters["peakHeapBytes"] = static_cast<double>(peak);
  state.counters["peakPerInputByte"] = static_cast<double>(peak) / inputBytes;
}
BENCHMARK(BM_WordDiff)
    ->ArgsProduct({{10'000, 40'000, 160'000}, {5, 20}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
