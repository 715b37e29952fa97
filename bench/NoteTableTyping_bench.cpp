// Typing into a cell of a long table in the simulated Notes. Text is measured with the screen's
// font files, as the program does.
// - The key: from the key handed to the screen server until the update it pushes is queued. The
//   key goes through the desktop's key path into the cell, Notes takes it, and the scene reads the
//   editor's layout (the lines and table rows in view, the caret in its cell) as the page draws
//   it. A letter and a Backspace by turns, so the cell keeps its text.
// - The save: the same key, then the pause after which Notes saves the note (its table written
//   to the store with it).
// Arguments: the table's rows (of three columns), and the cell typed into: in the first row (0)
// or the last (1, the view scrolled to it). Target: each well under a frame (16 ms) at 1,000
// rows.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "platform/async/TestEnvironment.h"
#include "platform/desktop/AXNode.h"
#include "platform/desktop/Accessibility.h"
#include "platform/desktop/Event.h"
#include "platform/desktop/WindowServer.h"
#include "platform/desktop/Workspace.h"
#include "platform/desktop/notes/SimulatedNotes.h"
#include "screen/ScreenServer.h"
#include "testing/DesktopEnvironment.h"
#include "testing/TemporaryDirectory.h"
#include "ui/FontFileMetrics.h"

namespace {

using namespace ondrel;
using platform::notes::SimulatedNotes;

const std::string kKey = R"({"t":"key","code":"KeyA","key":"a","m":0})";
const std::string kBackspace = R"({"t":"key","code":"Backspace","key":"Backspace","m":0})";

// Notes showing a note of one table, the caret in the first cell of its first or last row, and
// the screen server publishing the scene. `error` says what could not be set up.
struct TableFixture {
  platform::TestEnvironment env;
  testing::DesktopEnvironment desktop;
  testing::TemporaryDirectory home;
  std::shared_ptr<SimulatedNotes> notes =
      SimulatedNotes::create({.storeFile = home.file("group.com.apple.notes/NoteStore.sqlite")});
  std::unique_ptr<platform::screen::ScreenServer> server;
  std::size_t row = 0;
  const char* error = nullptr;

  TableFixture(std::size_t rows, bool last) {
    if (!ui::useFontFileMetrics()) {
      error = "the screen's font files could not be read";
      return;
    }
    platform::Workspace::shared().launch(notes);
    notes->activate();
    env.runUntilIdle();
    notes->focusEditor();
    // The rows as lines of tab-separated cells, made a table by Format › Table, which puts the
    // caret in the first cell.
    std::string lines;
    for (std::size_t r = 0; r < rows; ++r) {
      lines += "Item " + std::to_string(r) + "\t" + std::to_string(r * 7) + "\tIn stock";
      if (r + 1 < rows) lines += "\n";
    }
    const std::string title = "Inventory\n";
    platform::Accessibility::setAttributeValue(notes->editorNode()->element(),
                                               platform::AXAttribute::kValue,
                                               platform::AXObject::string(title + lines));
    notes->setSelection({title.size(), lines.size()});
    env.runUntilIdle();
    if (!notes->clickMenuItem("Format", "Table")) {
      error = "Format › Table did nothing";
      return;
    }
    env.runUntilIdle();
    if (last) {
      row = rows - 1;
      for (std::size_t r = 0; r < row; ++r)
        platform::WindowServer::shared().pressKey(platform::KeyCode::kDownArrow, 0, std::nullopt);
      env.runUntilIdle();
    }
    server = std::move(*platform::screen::ScreenServer::start({.token = "bench"}));
    server->publish();
    // The key must reach the cell, not the text around the table.
    const std::string before = cell();
    server->input(kKey);
    if (before.empty() || cell() != before + "a") {
      error = "the key did not reach the cell";
      return;
    }
    server->input(kBackspace);
  }

  // The text of the first cell of `row` while the caret is in it.
  std::string cell() const {
    std::string text;
    notes->readEditor([&](const platform::notes::NoteEditor& editor) {
      const auto& caret = editor.tableCaret();
      if (!caret || caret->cell.row != row || caret->cell.column != 0) return;
      text = editor.tables().at(caret->table).rows[row][0];
    });
    return text;
  }
};

void BM_KeyInALongTablesCellToPushedUpdate(benchmark::State& s) {
  TableFixture f(static_cast<std::size_t>(s.range(0)), s.range(1) != 0);
  if (f.error) return s.SkipWithError(f.error);
  std::size_t bytes = 0, keys = 0;
  for (auto _ : s) {
    auto update = f.server->input(keys++ % 2 == 0 ? kKey : kBackspace);
    if (!update || *update == 0) {
      s.SkipWithError("the key made no update");
      break;
    }
    bytes = *update;
  }
  s.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_KeyInALongTablesCellToPushedUpdate)
    ->Args({10, 0})
    ->Args({1000, 0})
    ->Args({1000, 1})
    ->ArgNames({"rows", "last"})
    ->Unit(benchmark::kMillisecond);

void BM_KeyInALongTablesCellThenTheSave(benchmark::State& s) {
  TableFixture f(static_cast<std::size_t>(s.range(0)), s.range(1) != 0);
  if (f.error) return s.SkipWithError(f.error);
  std::size_t keys = 0;
  const std::size_t saves = f.notes->workCounts().saves;
  for (auto _ : s) {
    f.server->input(keys++ % 2 == 0 ? kKey : kBackspace);
    f.env.advance(SimulatedNotes::kTypingSaveDelay);
    f.env.runUntilIdle();
  }
  if (f.notes->workCounts().saves - saves != keys) s.SkipWithError("not every key was saved");
}
BENCHMARK(BM_KeyInALongTablesCellThenTheSave)
    ->Args({10, 0})
    ->Args({1000, 0})
    ->ArgNames({"rows", "last"})
    ->Unit(benchmark::kMillisecond);

}  // namespace
