// Filtering the model picker as the user types: 500 models in 11 sections, one keystroke per
// iteration (the query grows, then starts over), the list's filtered sections and visible models.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "aiviews/pickers/ModelPickerList.h"
#include "aiviews/pickers/ModelPickerSection.h"
#include "platform/UserDefaults.h"

namespace {

// Prefix and family come from the same counter modulo 7 and 8, which share no factor, so all 56
// pairs turn up; the counter in the name keeps each of the 500 entries distinct.
std::vector<std::string> catalogue() {
  const char* prefixes[] = {
      "openai:", "openrouter:", "deepseek:", "zai:", "opencode:", "google:", "cloudflare:"};
  const char* families[] = {"gpt", "claude", "llama", "qwen", "mistral", "gemma", "phi", "glm"};
  std::vector<std::string> models;
  for (int i = 0; models.size() < 500; ++i) {
    std::string prefix = prefixes[i % 7];
    std::string name = std::string(families[i % 8]) + "-" + std::to_string(i) + "-instruct";
    // Only these names get a second level before the slash: i = 8 gives
    // "openrouter:vendor8/gpt-8-instruct".
    if (prefix == "openrouter:") name = "vendor" + std::to_string(i % 13) + "/" + name;
    models.push_back(prefix + name);
  }
  return models;
}

void BM_FilterModelPickerPerKeystroke(benchmark::State& state) {
  auto defaults = ondrel::platform::UserDefaults::inMemory();
  // Built before the loop, so the timing leaves out making the catalogue and its sections.
  auto sections = ondrel::ModelPickerSection::sections(catalogue(), *defaults);
  auto list = ondrel::ModelPickerListState::create();
  list->sections = sections;
  const std::string typed = "llama-1";
  std::size_t at = 0;
  for (auto _ : state) {
    // Runs 1 to 7 and then back to 1, so the query is never empty: "l", "ll", up to "llama-1",
    // then "l" again.
    at = at % typed.size() + 1;
    // Must come before visibleModels(), which is to be timed against this iteration's query.
    list->searchText.set(typed.substr(0, at));
    auto visible = list->visibleModels();
    benchmark::DoNotOptimize(visible);
  }
}
BENCHMARK(BM_FilterModelPickerPerKeystroke)->Unit(benchmark::kMicrosecond);

}  // namespace
