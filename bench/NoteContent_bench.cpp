// Parsing a note body of about 1 MB holding 20 embedded images (about 30 KiB each) and formatted
// text, tables and lists between them, for the assistant's prompt (without the Markdown
// cleanup) and for the Markdown export (with it); and the PDF export of that note.
#include <benchmark/benchmark.h>

#include <string>

#include "NoteContentBenchSupport.h"
#include "notes/content/NoteContentParser.h"
#include "notes/content/NoteExportService.h"
#include "platform/Logger.h"

namespace {

void parse(benchmark::State& state, bool cleanup) {
  ondrel::platform::Logger::setMinimumLevel(ondrel::platform::LogLevel::error);
  const std::string html = ondrel::bench::noteHTML();
  for (auto _ : state) {
    auto result = ondrel::NoteContentParser::parse(html, cleanup);
    benchmark::DoNotOptimize(result);
  }
  state.counters["htmlBytes"] = static_cast<double>(html.size());
}

void BM_ParseNoteForPrompt(benchmark::State& state) { parse(state, false); }
void BM_ParseNoteForMarkdownExport(benchmark::State& state) { parse(state, true); }

BENCHMARK(BM_ParseNoteForPrompt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseNoteForMarkdownExport)->Unit(benchmark::kMillisecond);

// The palette's PDF export of the same note: the laid-out page and the PDF document the save
// panel writes.
void BM_ExportNoteAsPDF(benchmark::State& state) {
  ondrel::platform::Logger::setMinimumLevel(ondrel::platform::LogLevel::error);
  const std::string html = ondrel::bench::noteHTML();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto file = ondrel::NoteExportService::exportNote("Quarterly plan", html,
                                                      ondrel::NoteExportFormat::pdf);
    bytes = file.bytes.size();
    benchmark::DoNotOptimize(file);
  }
  state.counters["pdfBytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ExportNoteAsPDF)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// Bodies built to defeat lazy matching: unclosed elements, quotes and tags repeated about 1 MB
// long. Each pass must stay one walk, so these cost about what an ordinary body costs.
void BM_ParseHostileNote(benchmark::State& state) {
  ondrel::platform::Logger::setMinimumLevel(ondrel::platform::LogLevel::error);
  static constexpr const char* kUnits[] = {"<table><tr><td>",
                                           "<img src=\"",
                                           "<pre><code>",
                                           "<img src=\"data:image/png;base64,QUJD\" ",
                                           "&#x",
                                           "<a ",
                                           "<li>",
                                           "# x\n**\n"};
  const std::string unit = kUnits[state.range(0)];
  std::string html;
  while (html.size() < 1'000'000) html += unit;
  for (auto _ : state) {
    auto result = ondrel::NoteContentParser::parse(html, true);
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_ParseHostileNote)->DenseRange(0, 7)->Unit(benchmark::kMillisecond);

}  // namespace
