// Typing triggers and the slash list run on every key typed in Notes: the trigger engine's key
// handling with its match on Space (target: under 1 µs a key), and the slash list for a query with
// 500 templates (target: under 0.5 ms).
#include <benchmark/benchmark.h>

#include "formatting/MarkdownTriggers.h"
#include "typing/SlashCommand.h"

namespace ondrel {
namespace {

void BM_HandleKeyWithMatch(benchmark::State& state) {
  MarkdownTriggerEngine engine;
  std::vector<KeyInputEvent> keys;
  for (char c : std::string("# heading text and more ")) {
    KeyInputEvent event;
    event.characters = std::string(1, c);
    event.keyCode = c == ' ' ? 49 : 0;
    keys.push_back(event);
  }
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(engine.handleKey(keys[i], true));
    if (++i == keys.size()) i = 0;
  }
}
BENCHMARK(BM_HandleKeyWithMatch);

void BM_HandleWideKeys(benchmark::State& state) {
  MarkdownTriggerEngine engine;
  KeyInputEvent wide;
  wide.characters = "\u3010";
  KeyInputEvent space;
  space.characters = " ";
  bool odd = false;
  for (auto _ : state) {
    benchmark::DoNotOptimize(engine.handleKey((odd = !odd) ? wide : space, true));
  }
}
BENCHMARK(BM_HandleWideKeys);

void BM_SlashListWith500Templates(benchmark::State& state) {
  std::vector<NoteTemplate> templates;
  for (int i = 0; i < 500; ++i) {
    NoteTemplate entry;
    entry.id = "x-coredata://ICNote/p" + std::to_string(i);
    entry.title = "Meeting notes " + std::to_string(i);
    entry.plainText = entry.title + "\nAgenda";
    entry.accountName = "iCloud";
    templates.push_back(std::move(entry));
  }
  // As the template cache holds them: in the service's order.
  std::stable_sort(templates.begin(), templates.end(), NoteTemplate::isOrderedBefore);
  for (auto _ : state) {
    auto commands = SlashCommand::matchingBuiltIns("me", AppLanguage::english);
    auto rows = SlashCommand::templateCommands(templates, "me");
    benchmark::DoNotOptimize(commands);
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_SlashListWith500Templates)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace ondrel
