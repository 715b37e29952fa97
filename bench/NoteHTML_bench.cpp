// The simulated desktop's HTML reading, as a paste into Notes and the text system's import do it:
// - BM_ReadNoteHTML/<KiB>: the simulated Notes' HTML of a note of that size (paragraphs in every
//   paragraph style, bold runs, escaped characters) read back into a note, as its Paste reads
//   what its Copy wrote; BM_ReadNoteHTMLNotPlain/<KiB> reads it with misnested tags at its end
//   (repaired by libxml2), BM_ReadNoteHTMLNotPlainAtItsStart/<KiB> after a style sheet (read by
//   libxml2 whole); BM_WriteNoteHTML/<KiB> writes it, as the body script and Copy do;
// - BM_ReadPastedNoteBody: the note body the note benchmarks share (about 1 MB with 20 embedded
//   images, tables and lists) read as a paste into Notes;
// - BM_AttributedTextFromHTML: the same body through the text system's HTML import.
// Target: a 10 MB note read in well under a second, and no slower than the reader it replaced.
#include <benchmark/benchmark.h>

#include <string>

#include "NoteContentBenchSupport.h"
#include "platform/Utf8.h"
#include "platform/desktop/AttributedText.h"
#include "platform/desktop/notes/NoteHTML.h"

namespace {

using namespace ondrel::platform;
using notes::NoteDocument;
using notes::ParagraphAttributes;
using S = notes::ParagraphStyle;

NoteDocument noteOf(std::size_t bytes) {
  const ParagraphAttributes styles[] = {{S::body},         {S::heading},
                                        {S::bulletedList}, {S::checklist, true},
                                        {S::numberedList}, {S::body, false, true}};
  NoteDocument document;
  for (std::size_t i = 0; document.length() < bytes; ++i) {
    notes::TextAttributes attributes{styles[i % std::size(styles)], {}};
    auto add = [&](std::u16string_view text) {
      document.replace({document.length(), 0}, text, attributes);
    };
    add(utf16FromUTF8("Paragraph " + std::to_string(i) + " "));
    attributes.character.bold = true;
    add(u"with bold & <escaped> text");
    attributes.character.bold = false;
    add(u" and a plain tail that makes the line about a hundred bytes long.\n");
  }
  return document;
}

void BM_ReadNoteHTML(benchmark::State& state) {
  const std::string html = notes::noteHTML(noteOf(state.range(0) * 1024), {});
  for (auto _ : state) {
    auto fragment = notes::noteFragmentFromHTML(html);
    benchmark::DoNotOptimize(fragment);
  }
  state.counters["htmlBytes"] = static_cast<double>(html.size());
}
BENCHMARK(BM_ReadNoteHTML)->Arg(100)->Arg(1024)->Arg(10240)->Unit(benchmark::kMillisecond);

// The same HTML with misnested tags at its end: the reader walks all of it before it meets what
// is not plain, and libxml2 repairs the rest.
void BM_ReadNoteHTMLNotPlain(benchmark::State& state) {
  const std::string html = notes::noteHTML(noteOf(state.range(0) * 1024), {}) + "<b><i>x</b>y</i>";
  for (auto _ : state) {
    auto fragment = notes::noteFragmentFromHTML(html);
    benchmark::DoNotOptimize(fragment);
  }
}
BENCHMARK(BM_ReadNoteHTMLNotPlain)->Arg(1024)->Unit(benchmark::kMillisecond);

// The same HTML in a document whose head holds a style sheet, as word processors write it: the
// reader's walk stops at the <style>, and libxml2 reads all of it.
void BM_ReadNoteHTMLNotPlainAtItsStart(benchmark::State& state) {
  const std::string html = "<html><head><style>p { margin: 0 }</style></head><body>" +
                           notes::noteHTML(noteOf(state.range(0) * 1024), {}) + "</body></html>";
  for (auto _ : state) {
    auto fragment = notes::noteFragmentFromHTML(html);
    benchmark::DoNotOptimize(fragment);
  }
}
BENCHMARK(BM_ReadNoteHTMLNotPlainAtItsStart)->Arg(1024)->Unit(benchmark::kMillisecond);

void BM_WriteNoteHTML(benchmark::State& state) {
  const NoteDocument document = noteOf(state.range(0) * 1024);
  for (auto _ : state) {
    auto html = notes::noteHTML(document, {});
    benchmark::DoNotOptimize(html);
  }
}
BENCHMARK(BM_WriteNoteHTML)->Arg(10240)->Unit(benchmark::kMillisecond);

void BM_ReadPastedNoteBody(benchmark::State& state) {
  const std::string html = ondrel::bench::noteHTML();
  for (auto _ : state) {
    auto fragment = notes::noteFragmentFromHTML(html);
    benchmark::DoNotOptimize(fragment);
  }
}
BENCHMARK(BM_ReadPastedNoteBody)->Unit(benchmark::kMillisecond);

void BM_AttributedTextFromHTML(benchmark::State& state) {
  const std::string html = ondrel::bench::noteHTML();
  for (auto _ : state) {
    auto text = AttributedText::fromHTML(html);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_AttributedTextFromHTML)->Unit(benchmark::kMillisecond);

}  // namespace
