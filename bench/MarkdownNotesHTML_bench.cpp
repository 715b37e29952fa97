// Markdown of a long answer (about 20,000 characters: headings, nested lists, a table, code and
// paragraphs with links, strong text and code spans) to Notes HTML, and its plain and RTF
// renderings, as a paste or a copy does it.
#include <benchmark/benchmark.h>

#include "formatting/MarkdownRichTextPasteboardWriter.h"
#include "platform/desktop/Pasteboard.h"

namespace {

using ondrel::MarkdownRichTextPasteboardWriter;

std::string longAnswer() {
  std::string section =
      "## Step\n\nSee [the guide](https://example.com/a?b=1&c=2) and **mind** the `flag` here "
      "<b>raw</b>.\n\n"
      "- first item with **bold** text\n  - nested item\n    - deeper item\n- [x] done item\n\n"
      "1. one\n2. two\n   - detail\n\n| Name | Value |\n| --- | ---: |\n| a | 1 |\n| b \\| c | "
      "**2** |\n\n"
      "```swift\nlet x = a < b && c > d\nprint(x)\n```\n\n> A quoted line.\n\n";
  std::string text = "# Plan\n\n";
  while (text.size() < 20000) text += section;
  return text;
}

void BM_MarkdownToNotesHTML(benchmark::State& state) {
  const auto lines = MarkdownRichTextPasteboardWriter::splitMarkdownLines(longAnswer());
  for (auto _ : state)
    benchmark::DoNotOptimize(MarkdownRichTextPasteboardWriter::markdownToNotesHTML(lines));
}
BENCHMARK(BM_MarkdownToNotesHTML)->Unit(benchmark::kMillisecond);

void BM_AttributedTextAndRTF(benchmark::State& state) {
  const auto lines = MarkdownRichTextPasteboardWriter::splitMarkdownLines(longAnswer());
  for (auto _ : state) {
    const auto text = MarkdownRichTextPasteboardWriter::attributedText(lines);
    benchmark::DoNotOptimize(text.rtfData());
  }
}
BENCHMARK(BM_AttributedTextAndRTF)->Unit(benchmark::kMillisecond);

// The whole rich-text copy: HTML, RTF and the plain string onto a pasteboard. Target: under 5 ms.
void BM_WriteRichText(benchmark::State& state) {
  const auto answer = longAnswer();
  ondrel::platform::Pasteboard pasteboard("bench");
  for (auto _ : state)
    benchmark::DoNotOptimize(MarkdownRichTextPasteboardWriter::writeRichText(answer, pasteboard));
}
BENCHMARK(BM_WriteRichText)->Unit(benchmark::kMillisecond);

}  // namespace
