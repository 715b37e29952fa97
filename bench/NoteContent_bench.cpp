// Parsing a note body of about 1 MB holding 20 embedded images (about 30 KiB each) and formatted
// text, tables and lists between them, for the assistant's prompt (without the Markdown
// cleanup) and for the Markdown export (with it).
#include <benchmark/benchmark.h>

#include <string>

#include "notes/content/NoteContentParser.h"
#include "platform/Crypto.h"
#include "platform/Logger.h"

namespace {

std::string noteHTML() {
  std::string html = "<div><h1>Quarterly plan</h1></div>";
  const std::vector<std::uint8_t> image(30 * 1024, 0xA7);
  const std::string payload = ondrel::platform::base64Encode(image);
  int paragraph = 0;
  for (int i = 0; i < 20; ++i) {
    html += "<div><img src=\"data:image/png;base64," + payload + "\"><br></div>";
    while (html.size() < static_cast<std::size_t>(i + 1) * 52'000) {
      const std::string n = std::to_string(paragraph++);
      html +=
          "<div>Paragraph " + n +
          " with <b>bold</b>, <i>italic</i> and a "
          "<a href=\"https://example.com/" +
          n +
          "\">link</a> &amp; an entity&nbsp;here.</div>"
          "<ul><li>first item</li><li>second item</li></ul>"
          "<table><tr><td>Q1</td><td>&lt;10</td></tr><tr><td>Q2</td><td>12<br>13</td></tr></table>";
    }
  }
  return html;
}

void parse(benchmark::State& state, bool cleanup) {
  ondrel::platform::Logger::setMinimumLevel(ondrel::platform::LogLevel::error);
  const std::string html = noteHTML();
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
