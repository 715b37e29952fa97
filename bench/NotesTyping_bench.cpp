// Typing into the simulated Notes through the window server's key path, as the screen page
// sends a person's keys: one keystroke (a letter, then Delete, so the note keeps its length) at
// the end of a 1 KB and a 60 KB note (of short lines, or one paragraph), and the heap a run of
// typed text leaves behind. The time includes the note's Accessibility notifications; the save
// after the pause is not reached (the manual clock stands still).
#include <benchmark/benchmark.h>

#include <string>

#include "HeapCounting.h"
#include "platform/async/TestEnvironment.h"
#include "platform/desktop/AXNode.h"
#include "platform/desktop/Accessibility.h"
#include "platform/desktop/Event.h"
#include "platform/desktop/WindowServer.h"
#include "platform/desktop/Workspace.h"
#include "platform/desktop/notes/SimulatedNotes.h"
#include "testing/DesktopEnvironment.h"
#include "testing/TemporaryDirectory.h"

namespace {

using namespace ondrel;
using namespace ondrel::platform;

struct TypingFixture {
  TestEnvironment env;
  testing::DesktopEnvironment desktop;
  testing::TemporaryDirectory home;
  std::shared_ptr<notes::SimulatedNotes> notes = notes::SimulatedNotes::create(
      {.storeFile = home.file("group.com.apple.notes/NoteStore.sqlite")});

  explicit TypingFixture(std::size_t bytes, bool lines = true) {
    Workspace::shared().launch(notes);
    notes->activate();
    env.runUntilIdle();
    notes->focusEditor();
    std::string text;
    const std::string line =
        "A line of a long note about the quarterly roadmap." + std::string(lines ? "\n" : " ");
    while (text.size() < bytes) text += line;
    text.resize(bytes);
    Accessibility::setAttributeValue(notes->editorNode()->element(), AXAttribute::kValue,
                                     AXObject::string(text));
    notes->setSelection({text.size(), 0});
    env.runUntilIdle();
  }

  void type(char c) {
    WindowServer::shared().pressKey(*KeyCode::keyCodeFor(c), 0, std::string(1, c));
    env.runUntilIdle();
  }
  void deleteBackward() {
    WindowServer::shared().pressKey(KeyCode::kDelete, 0, std::nullopt);
    env.runUntilIdle();
  }
};

void BM_KeystrokeAtTheEndOfANote(benchmark::State& state) {
  TypingFixture fixture(static_cast<std::size_t>(state.range(0)), state.range(1) != 0);
  for (auto _ : state) {
    fixture.type('a');
    fixture.deleteBackward();
  }
  state.SetItemsProcessed(state.iterations() * 2);
}
// Arguments: the note's size, and whether it is made of short lines (1) or one paragraph (0).
BENCHMARK(BM_KeystrokeAtTheEndOfANote)
    ->Args({1024, 1})
    ->Args({60 * 1024, 1})
    ->Args({60 * 1024, 0})
    ->Unit(benchmark::kMicrosecond);

// The heap held after typing 500 characters into a 60 KB note, over what the note held before.
void BM_HeapAfterTypingIntoA60KBNote(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    TypingFixture fixture(60 * 1024);
    const std::size_t before = bench::liveBytes.load();
    bench::peakBytes = before;
    state.ResumeTiming();
    for (int i = 0; i < 500; ++i) fixture.type(static_cast<char>('a' + i % 26));
    state.counters["heldMB"] =
        static_cast<double>(bench::liveBytes.load() - before) / (1024.0 * 1024.0);
    state.counters["peakMB"] =
        static_cast<double>(bench::peakBytes.load() - before) / (1024.0 * 1024.0);
  }
}
BENCHMARK(BM_HeapAfterTypingIntoA60KBNote)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
