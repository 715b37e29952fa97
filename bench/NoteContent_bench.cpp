// Parsing a note body of about 1 MB holding 20 embedded images (about 30 KiB each) and formatted
// text, tables and lists between them, for the assistant's prompt (without the Markdown
// cleanup) and for the Markdown export (with it); and the PDF export of that note.
#include <benchmark/benchmark.h>

#include <string>

#include "NoteContentBenchSupport.h"
#include "notes/content/NoteContentHTML.h"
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

namespace {

// The readers' forms of notes of growing size (the content read from the body HTML, then its
// Markdown and its plain text): one of lines full of literal Markdown characters, one of a single
// line of asterisks. Each form is one walk over the note: the time grows as the note does.
std::string literalNoteHTML(std::size_t bytes, bool oneLineOfAsterisks) {
  if (oneLineOfAsterisks) return "<div>" + std::string(bytes, '*') + "</div>";
  std::string html;
  for (int i = 0; html.size() < bytes; ++i)
    html += "<div>Line " + std::to_string(i) +
            ": a *rain* _tape_ ~~x~~ `y` [z] # 1. | <b>bold</b></div>\n";
  return html;
}

void readerForms(benchmark::State& state, bool oneLineOfAsterisks) {
  const std::string html =
      literalNoteHTML(static_cast<std::size_t>(state.range(0)), oneLineOfAsterisks);
  std::size_t bytes = 0;
  for (auto _ : state) {
    const auto content = ondrel::noteContentFromHTML(html);
    const auto markdown = content.markdown();
    const auto plain = content.plainText();
    bytes = markdown.size() + plain.size();
    benchmark::DoNotOptimize(bytes);
  }
  state.SetComplexityN(state.range(0));
  state.counters["formBytes"] = static_cast<double>(bytes);
}
void BM_NoteReaderFormsOfLiteralLines(benchmark::State& state) { readerForms(state, false); }
void BM_NoteReaderFormsOfAsterisks(benchmark::State& state) { readerForms(state, true); }
BENCHMARK(BM_NoteReaderFormsOfLiteralLines)
    ->RangeMultiplier(4)
    ->Range(16 << 10, 1 << 20)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NoteReaderFormsOfAsterisks)
    ->RangeMultiplier(4)
    ->Range(1 << 10, 1 << 20)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

}  // namespace
