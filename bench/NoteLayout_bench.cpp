// The simulated Notes' layout of a note with the screen's font files (shaped with HarfBuzz), as
// the screen and Accessibility ask for it:
// - the lines the editor shows (its 548-point-high frame) of a 1 MB note of 200-character
//   paragraphs, as every scene read does, at the note's start and scrolled to its end (where
//   the text above the view is laid out too);
// - the bounds of the last character of a 100 KB note, as "AXBoundsForRange" at the caret
//   after typing at its end;
// - the bounds of the caret after a character typed at the start of one 60 KB paragraph, where
//   the paragraph after the edit is shaped anew.
// - the same lines with the paragraphs kept from earlier layouts (as the editor keeps them), at a
//   place in the note (percent of its height) of a note of a size (KiB): drawn again, and drawn
//   after a key typed in the note's middle paragraph (the key's own edit of the text included).
// Targets: under a millisecond for the shown lines anywhere in the note, under 20 ms for the
// two reads.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>

#include "platform/desktop/notes/NoteLayout.h"
#include "ui/FontFileMetrics.h"

namespace {

using namespace ondrel;
using platform::notes::NoteDocument;
using platform::notes::NoteLayout;

constexpr double kEditorWidth = 640;

std::u16string paragraphs(std::size_t bytes) {
  const std::u16string sentence =
      u"Proportional text is laid out word by word at the editor's width. ";
  std::u16string text;
  while (text.size() < bytes) {
    for (int i = 0; i < 3; ++i) text += sentence;
    text += u'\n';
  }
  return text;
}

void BM_ShownLinesOfALargeNote(benchmark::State& state) {
  const auto measurer = ui::fontFileTextMeasurer();
  const NoteDocument document(paragraphs(1 << 20));
  for (auto _ : state) {
    NoteLayout layout(document, kEditorWidth, *measurer, std::nullopt,
                      {.height = 548, .offset = 0});
    benchmark::DoNotOptimize(layout.lines().size());
  }
}
BENCHMARK(BM_ShownLinesOfALargeNote)->Unit(benchmark::kMicrosecond);

void BM_ShownLinesAtTheEndOfALargeNote(benchmark::State& state) {
  const auto measurer = ui::fontFileTextMeasurer();
  const NoteDocument document(paragraphs(1 << 20));
  const double end = NoteLayout(document, kEditorWidth, *measurer).height();
  for (auto _ : state) {
    NoteLayout layout(document, kEditorWidth, *measurer, std::nullopt,
                      {.height = end, .offset = 0});
    benchmark::DoNotOptimize(layout.lines().size());
  }
}
BENCHMARK(BM_ShownLinesAtTheEndOfALargeNote)->Unit(benchmark::kMillisecond);

// Draws the shown lines at `percent` of the note's height, as the editor does, after `between`.
template <typename Between>
void shownLinesKept(benchmark::State& state, Between&& between) {
  const auto measurer = ui::fontFileTextMeasurer();
  NoteDocument document(paragraphs(static_cast<std::size_t>(state.range(0)) << 10));
  platform::notes::NoteLayoutCache cache;
  const double height =
      NoteLayout(document, kEditorWidth, *measurer, std::nullopt, {}, {}, &cache).height();
  const double top = std::max(0.0, height * static_cast<double>(state.range(1)) / 100 - 548);
  for (auto _ : state) {
    between(document);
    NoteLayout layout(document, kEditorWidth, *measurer, std::nullopt,
                      {.height = top + 548, .offset = 0}, {}, &cache);
    benchmark::DoNotOptimize(layout.lines().size());
  }
}

void BM_ShownLinesKept(benchmark::State& state) {
  shownLinesKept(state, [](NoteDocument&) {});
}
BENCHMARK(BM_ShownLinesKept)
    ->ArgsProduct({{1024}, {0, 50, 100}})
    ->ArgNames({"KiB", "at%"})
    ->Unit(benchmark::kMicrosecond);

void BM_ShownLinesKeptAfterAKey(benchmark::State& state) {
  std::size_t typed = 0;
  std::size_t middle = 0;
  shownLinesKept(state, [&](NoteDocument& document) {
    if (middle == 0) middle = document.length() / 2;
    if (typed++ % 2)
      document.replace({middle, 1}, u"", {});
    else
      document.replace({middle, 0}, u"w", {});
  });
}
BENCHMARK(BM_ShownLinesKeptAfterAKey)
    ->ArgsProduct({{1024}, {0, 50, 100}})
    ->ArgNames({"KiB", "at%"})
    ->Unit(benchmark::kMicrosecond);

void BM_BoundsAtTheEndOfANote(benchmark::State& state) {
  const auto measurer = ui::fontFileTextMeasurer();
  const NoteDocument document(paragraphs(100 << 10));
  const std::size_t last = document.length() - 2;
  for (auto _ : state) {
    NoteLayout layout(document, kEditorWidth, *measurer, std::nullopt,
                      {.height = 0, .offset = last + 1});
    benchmark::DoNotOptimize(layout.boundsForRange({last, 1}));
  }
}
BENCHMARK(BM_BoundsAtTheEndOfANote)->Unit(benchmark::kMillisecond);

void BM_CaretAfterTypingIntoALongParagraph(benchmark::State& state) {
  const auto measurer = ui::fontFileTextMeasurer();
  std::u16string text;
  while (text.size() < (60 << 10)) text += u"one long paragraph typed without a break ";
  NoteDocument document(text);
  std::size_t typed = 0;
  for (auto _ : state) {
    document.replace({0, 0}, typed++ % 2 ? u"a" : u"b", {});
    NoteLayout layout(document, kEditorWidth, *measurer, std::nullopt,
                      {.height = 0, .offset = document.length()});
    benchmark::DoNotOptimize(layout.boundsForRange({document.length(), 0}));
  }
}
BENCHMARK(BM_CaretAfterTypingIntoALongParagraph)->Unit(benchmark::kMillisecond);

}  // namespace
