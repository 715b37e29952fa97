// The skill pickers' subtitles: the summaries of 500 skills (front matter read, first instruction
// line cleaned of its Markdown), and the cleaning of one 64,000-character line after an unclosed
// "__", which made the underscore pattern backtrack for seconds before lines were cut.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "platform/Logger.h"
#include "system/Skill.h"

namespace {

std::vector<ondrel::Skill> library() {
  std::vector<ondrel::Skill> skills;
  for (int i = 0; i < 500; ++i) {
    const std::string n = std::to_string(i);
    std::string text = "Skill " + n + "\n";
    if (i % 2 == 0) text += "---\nname: Skill " + n + "\npresentation: edit\n---\n";
    text += "## Rewrite **the selection** with `care` and [links](https://example.com/" + n +
            ") kept, __Plain Words__ only.\n- Keep the tone.\n- Keep it short.\n";
    skills.push_back({"id" + n, "Skill " + n, text, std::nullopt});
  }
  return skills;
}

void summariesOf500Skills(benchmark::State& state) {
  ondrel::platform::Logger::setMinimumLevel(ondrel::platform::LogLevel::error);
  const auto skills = library();
  for (auto _ : state) {
    for (const auto& skill : skills) benchmark::DoNotOptimize(skill.summary());
  }
}
BENCHMARK(summariesOf500Skills)->Unit(benchmark::kMillisecond);

void cleanedSummaryLineOf64000Characters(benchmark::State& state) {
  std::string line = "__";
  while (line.size() < 64'000) line += "a ";
  for (auto _ : state) benchmark::DoNotOptimize(ondrel::Skill::cleanedSummaryLine(line));
}
BENCHMARK(cleanedSummaryLineOf64000Characters)->Unit(benchmark::kMillisecond);

}  // namespace
