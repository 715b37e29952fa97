// One full context refresh of the Accessibility monitor against the simulated Notes showing a
// 5,000-line note with a selection in its middle, and one read of the note's outline. Reports the
// Accessibility calls per operation; the time includes the simulated Notes building its answers
// (the note's whole text for "AXValue", the attributed string of the selection).
#include <benchmark/benchmark.h>

#include "platform/async/TestEnvironment.h"
#include "platform/desktop/AXNode.h"
#include "platform/desktop/Accessibility.h"
#include "platform/desktop/Workspace.h"
#include "platform/desktop/notes/SimulatedNotes.h"
#include "system/AccessibilityMonitor.h"
#include "testing/DesktopEnvironment.h"
#include "testing/TemporaryDirectory.h"

namespace {

using namespace ondrel;
using namespace ondrel::platform;

constexpr int kLines = 5000;

// Members are built in this order and destroyed in reverse: the environment and the desktop exist
// before Notes and the monitor, and outlive both.
struct NotesFixture {
  TestEnvironment env;
  testing::DesktopEnvironment desktop;
  testing::TemporaryDirectory home;
  std::shared_ptr<notes::SimulatedNotes> notes = notes::SimulatedNotes::create(
      {.storeFile = home.file("group.com.apple.notes/NoteStore.sqlite")});
  std::shared_ptr<AccessibilityMonitor> monitor = AccessibilityMonitor::create();

  NotesFixture() {
    Workspace::shared().launch(notes);
    notes->activate();
    env.runUntilIdle();
    notes->focusEditor();
    std::string text;
    for (int i = 0; i < kLines; ++i) {
      text += "Line " + std::to_string(i) + " of a long note about the quarterly roadmap\n";
    }
    // The text goes in through the Accessibility interface, as an outside client would write it,
    // and replaces the editor's value in one call instead of typing 5,000 lines.
    Accessibility::setAttributeValue(notes->editorNode()->element(), AXAttribute::kValue,
                                     AXObject::string(text));
    // Five words on line 2,500.
    const std::size_t middle = text.find("Line 2500 ");
    notes->setSelection({middle + 10, 30});
    env.runUntilIdle();
    // Started last, so the text and the selection are already in place when the monitor first
    // looks at Notes. Running until idle afterwards lets the work it queued finish before a
    // benchmark takes its first call count.
    monitor->start(notes->processIdentifier());
    env.runUntilIdle();
  }
  // The destructor's body runs before any member is destroyed, so the monitor stops while Notes,
  // the desktop and the environment still exist.
  ~NotesFixture() { monitor->stop(); }
};

void BM_ContextRefreshOfA5000LineNote(benchmark::State& state) {
  NotesFixture fixture;
  // Without a published selection the refresh would be timed on a different, smaller case, so the
  // run is skipped with an error instead of reporting a misleading figure.
  if (!fixture.monitor->lastContext() || !fixture.monitor->lastContext()->selectedText) {
    state.SkipWithError("no selection published");
    return;
  }
  // The server is shared and its count is a running total that includes the fixture's setup, so
  // the starting value is kept and subtracted after the loop.
  const auto calls = AccessibilityServer::shared().callCount();
  for (auto _ : state) fixture.monitor->refreshContext(false);
  // The average per pass: if the total rose from 400 to 1,900 over 100 iterations, the counter
  // shows 15.
  state.counters["AXCalls"] =
      benchmark::Counter(static_cast<double>(AccessibilityServer::shared().callCount() - calls) /
                         static_cast<double>(state.iterations()));
}
BENCHMARK(BM_ContextRefreshOfA5000LineNote)->Unit(benchmark::kMicrosecond);

void BM_OutlineReadOfA5000LineNote(benchmark::State& state) {
  NotesFixture fixture;
  const auto calls = AccessibilityServer::shared().callCount();
  // The outline is otherwise unused, so it is handed to `DoNotOptimize` to keep the compiler from
  // dropping work on it.
  for (auto _ : state) benchmark::DoNotOptimize(fixture.monitor->readTableOfContents());
  state.counters["AXCalls"] =
      benchmark::Counter(static_cast<double>(AccessibilityServer::shared().callCount() - calls) /
                         static_cast<double>(state.iterations()));
}
BENCHMARK(BM_OutlineReadOfA5000LineNote)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// The same Accessibility calls the refresh makes, straight to Notes: the part of the refresh's
// time that Notes spends answering. The refresh's own CPU is the difference.
void BM_NotesAnsweringTheRefreshCalls(benchmark::State& state) {
  NotesFixture fixture;
  // The elements and the range are made once, ahead of the loop, so the timed part holds just the
  // calls themselves.
  const auto app = AXUIElement::application(fixture.notes->processIdentifier());
  const auto editor = fixture.notes->editorNode()->element();
  const auto window = fixture.notes->mainWindowNode()->element();
  // Taken from the editor's current selection, so both range queries below ask about the same 30
  // characters the fixture selected.
  const auto range = AXObject::value(
      AXValue::range({static_cast<std::int64_t>(fixture.notes->editorSelection().location),
                      static_cast<std::int64_t>(fixture.notes->editorSelection().length)}));
  const auto calls = AccessibilityServer::shared().callCount();
  // Fifteen calls a pass. The list is written by hand and has to follow the calls the refresh
  // makes: if the refresh gains or loses one, subtracting this time no longer gives its own CPU.
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        Accessibility::copyAttributeValue(app, AXAttribute::kFocusedUIElement));
    benchmark::DoNotOptimize(Accessibility::copyAttributeValue(app, AXAttribute::kFocusedWindow));
    benchmark::DoNotOptimize(Accessibility::copyAttributeValue(window, AXAttribute::kRole));
    benchmark::DoNotOptimize(Accessibility::copyAttributeValue(window, AXAttribute::kSubrole));
    benchmark::DoNotOptimize(Accessibility::copyAttributeValue(editor, AXAttribute::kRole));
    benchmark::DoNotOptimize(Accessibility::copyAttributeValue(window, AXAttribute::kPosition));
    benchmark::DoNotOptimize(Accessibility::copyAttributeValue(window, AXAttribute::kSize));
    benchmark::DoNotOptimize(Accessibility::copyAttributeValue(editor, AXAttribute::kPosition));
    benchmark::DoNotOptimize(Accessibility::copyAttributeValue(editor, AXAttribute::kSize));
    benchmark::DoNotOptimize(Accessibility::copyAttributeValue(editor, AXAttribute::kSubrole));
    benchmark::DoNotOptimize(
        Accessibility::copyAttributeValue(editor, AXAttribute::kSelectedTextRange));
    benchmark::DoNotOptimize(Accessibility::copyAttributeValue(editor, AXAttribute::kValue));
    benchmark::DoNotOptimize(Accessibility::copyAttributeValue(editor, AXAttribute::kSelectedText));
    benchmark::DoNotOptimize(Accessibility::copyParameterizedAttributeValue(
        editor, AXAttribute::kBoundsForRange, range));
    benchmark::DoNotOptimize(Accessibility::copyParameterizedAttributeValue(
        editor, AXAttribute::kAttributedStringForRange, range));
  }
  // Comparing this counter with the one of the refresh benchmark shows whether the two still make
  // the same number of calls.
  state.counters["AXCalls"] =
      benchmark::Counter(static_cast<double>(AccessibilityServer::shared().callCount() - calls) /
                         static_cast<double>(state.iterations()));
}
BENCHMARK(BM_NotesAnsweringTheRefreshCalls)->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {

// The outline built from a text and an attributed string already read: the read's own part.
void BM_OutlineBuiltFromA5000LineNote(benchmark::State& state) {
  NotesFixture fixture;
  const auto editor = fixture.notes->editorNode()->element();
  // `auto` makes a copy of the string here, which is needed because the object returned by the
  // call is a temporary that ends with this statement.
  const auto text = *Accessibility::copyAttributeValue(editor, AXAttribute::kValue)->asString();
  // The range covers the whole note and is measured in UTF-16 units, which differ from the
  // string's byte count as soon as a text holds non-ASCII characters.
  const auto attributed = *Accessibility::copyParameterizedAttributeValue(
                               editor, AXAttribute::kAttributedStringForRange,
                               AXObject::value(AXValue::range({0, utf16Length(text)})))
                               ->asAttributedString();
  // Both inputs were read above, so no Accessibility call is made by this loop's own code and the
  // time is that of building the outline.
  for (auto _ : state)
    benchmark::DoNotOptimize(makeTableOfContentsSnapshot(text, &attributed, 100));
}
BENCHMARK(BM_OutlineBuiltFromA5000LineNote)->Unit(benchmark::kMillisecond);

}  // namespace
