// From a key press handed to the screen server to the update it pushes, for a panel whose hosted
// view has about 2,000 nodes (a focused text field above 666 rows of two texts): the key goes
// through the desktop's key path into the field, the view is evaluated and laid out again, the
// scene is read and compared, and the update is queued for the pages. "bytes" is the update's
// size. The HTTP form adds the loopback POST and the event stream's delivery to a reader.
// The idle minute: the same desktop left alone for a minute of the manual clock, without and with
// a page open; the time is the work that minute costs, "capturesPerMinute" the scene reads it
// made (target: 0 both ways).
// The long note: a key at the end of a note of short lines in the simulated Notes (10 KB and
// 1 MB), handed to the screen server until its update is queued; "bytes" is the update's size,
// which a page watching the screen receives and parses for each key.
#include <benchmark/benchmark.h>

#include <httplib.h>

#include <algorithm>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/async/TestEnvironment.h"
#include "platform/desktop/AXNode.h"
#include "platform/desktop/Accessibility.h"
#include "platform/desktop/Window.h"
#include "platform/desktop/Workspace.h"
#include "platform/desktop/notes/SimulatedNotes.h"
#include "screen/ScreenScene.h"
#include "screen/ScreenServer.h"
#include "testing/DesktopEnvironment.h"
#include "testing/TemporaryDirectory.h"
#include "ui/HostingView.h"
#include "ui/Node.h"
#include "ui/View.h"

namespace {

using namespace ondrel;

struct FormState {
  ui::Observable<std::string> text{""};
  ui::Observable<bool> focused{true};
};

class LargeForm final : public ui::View {
 public:
  explicit LargeForm(std::shared_ptr<FormState> state) : state_(std::move(state)) {}
  ui::Node body(ui::ViewContext&) const override {
    using namespace ui;
    std::vector<Node> rows;
    rows.push_back(
        TextField("Type here", state_->text.binding()).focused(state_->focused.binding()));
    for (int i = 0; i < 666; ++i) {
      rows.push_back(
          HStack({Text("Row " + std::to_string(i)), Text("value " + std::to_string(i * 7))}));
    }
    return VStack(HorizontalAlignment::leading, 2, std::move(rows));
  }

 private:
  std::shared_ptr<FormState> state_;
};

struct Fixture {
  platform::TestEnvironment env;
  testing::DesktopEnvironment desktop;
  std::shared_ptr<FormState> state = std::make_shared<FormState>();
  std::shared_ptr<ui::HostingView> host =
      std::make_shared<ui::HostingView>(std::make_shared<LargeForm>(state));
  std::shared_ptr<platform::Panel> panel = std::make_shared<platform::Panel>(
      platform::Rect{100, 0, 400, 880}, platform::StyleMask::kTitled);
  std::unique_ptr<platform::screen::ScreenServer> server;

  Fixture() {
    panel->setContentView(host);
    panel->makeKeyAndOrderFront();
    env.runUntilIdle();
    server = std::move(*platform::screen::ScreenServer::start({.token = "bench"}));
    server->publish();
  }
};

const std::string kKey = R"({"t":"key","code":"KeyA","key":"a","m":0})";
// The field scrolls to keep its caret in view, so a run of one letter soon draws the same text
// each time; a letter and a Backspace by turns change what is drawn on every key.
const std::string kBackspace = R"({"t":"key","code":"Backspace","key":"Backspace","m":0})";
const std::string& alternateKey(std::size_t n) { return n % 2 == 0 ? kKey : kBackspace; }

void BM_KeyToPushedUpdate(benchmark::State& s) {
  Fixture f;
  std::size_t bytes = 0, keys = 0;
  for (auto _ : s) {
    auto update = f.server->input(alternateKey(keys++));
    if (!update || *update == 0) {
      s.SkipWithError("the key made no update");
      break;
    }
    bytes = *update;
  }
  s.counters["bytes"] = static_cast<double>(bytes);
  s.counters["nodes"] = static_cast<double>(2 + 666 * 3);
}
BENCHMARK(BM_KeyToPushedUpdate)->Unit(benchmark::kMillisecond);

void BM_KeyToPushedUpdateOverHTTP(benchmark::State& s) {
  Fixture f;
  const int port = f.server->port();
  std::mutex mutex;
  std::size_t frames = 0, frameBytes = 0;
  std::string pending;
  std::thread reader([&] {
    httplib::Client client("127.0.0.1", port);
    client.Get("/events?token=bench", [&](const char* data, std::size_t length) {
      std::lock_guard lock(mutex);
      pending.append(data, length);
      for (auto end = pending.find("\n\n"); end != std::string::npos; end = pending.find("\n\n")) {
        ++frames;
        frameBytes = end;
        pending.erase(0, end + 2);
      }
      return true;
    });
  });
  auto count = [&] {
    std::lock_guard lock(mutex);
    return frames;
  };
  f.env.runUntil([&] { return count() > 0; }, std::chrono::seconds(60));  // the whole scene
  httplib::Client client("127.0.0.1", port);
  std::size_t keys = 0;
  for (auto _ : s) {
    const std::size_t before = count();
    auto posted = std::async(std::launch::async, [&, key = alternateKey(keys++)] {
      return client.Post("/input?token=bench", key, "application/json");
    });
    f.env.runUntil([&] { return count() > before; }, std::chrono::seconds(60));
    posted.wait();
  }
  {
    std::lock_guard lock(mutex);
    s.counters["bytes"] = static_cast<double>(frameBytes);
  }
  f.server->stop();
  reader.join();
}
BENCHMARK(BM_KeyToPushedUpdateOverHTTP)->Unit(benchmark::kMillisecond);

void BM_KeyInALongNoteToPushedUpdate(benchmark::State& s) {
  platform::TestEnvironment env;
  testing::DesktopEnvironment desktop;
  testing::TemporaryDirectory home;
  auto notes = platform::notes::SimulatedNotes::create(
      {.storeFile = home.file("group.com.apple.notes/NoteStore.sqlite")});
  platform::Workspace::shared().launch(notes);
  notes->activate();
  env.runUntilIdle();
  notes->focusEditor();
  std::string text;
  while (text.size() < static_cast<std::size_t>(s.range(0)))
    text += "A line of a long note about the quarterly roadmap.\n";
  platform::Accessibility::setAttributeValue(notes->editorNode()->element(),
                                             platform::AXAttribute::kValue,
                                             platform::AXObject::string(text));
  notes->setSelection({text.size(), 0});
  env.runUntilIdle();
  auto server = std::move(*platform::screen::ScreenServer::start({.token = "bench"}));
  server->publish();
  std::size_t bytes = 0, keys = 0;
  for (auto _ : s) {
    auto update = server->input(alternateKey(keys++));
    if (!update || *update == 0) {
      s.SkipWithError("the key made no update");
      break;
    }
    bytes = *update;
  }
  s.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_KeyInALongNoteToPushedUpdate)
    ->Arg(10 * 1024)
    ->Arg(1024 * 1024)
    ->Unit(benchmark::kMillisecond);

// Argument: 1 with a page open, 0 without.
void BM_IdleMinute(benchmark::State& s) {
  Fixture f;
  const bool withPage = s.range(0) == 1;
  std::mutex mutex;
  std::size_t received = 0;
  std::thread reader;
  if (withPage) {
    reader = std::thread([&, port = f.server->port()] {
      httplib::Client client("127.0.0.1", port);
      client.Get("/events?token=bench", [&](const char*, std::size_t length) {
        std::lock_guard lock(mutex);
        received += length;
        return true;
      });
    });
    f.env.runUntil(
        [&] {
          std::lock_guard lock(mutex);
          return received > 0;
        },
        std::chrono::seconds(60));
  }
  std::size_t captures = 0;
  for (auto _ : s) {
    const std::size_t before = f.server->captures();
    for (int step = 0; step < 600; ++step) {
      f.env.advance(std::chrono::milliseconds(100));
      f.env.runUntilIdle();
    }
    captures = f.server->captures() - before;
  }
  s.counters["capturesPerMinute"] = static_cast<double>(captures);
  f.server->stop();
  if (reader.joinable()) reader.join();
}
BENCHMARK(BM_IdleMinute)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A transcript that keeps the rows it built (as the assistant's does) while its last row grows a
// word a read: the view is evaluated and laid out outside the timing, and the time is the scene
// read alone. Arguments: the rows, and whether the view keeps them (1) or makes them anew each
// time (0: every element is written and compared, as before reads took elements over). "taken"
// counts the elements a read took over from the one before without writing them, "elements"
// all of them.
struct KeptRows {
  ui::Observable<int> words{0};
  std::vector<ui::Node> rows;
};

class KeptRowsView final : public ui::View {
 public:
  KeptRowsView(std::shared_ptr<KeptRows> state, int rows, bool keeps)
      : state_(std::move(state)), rows_(rows), keeps_(keeps) {}
  ui::Node body(ui::ViewContext&) const override {
    using namespace ui;
    auto& kept = state_->rows;
    if (!keeps_) kept.clear();
    for (int i = static_cast<int>(kept.size()); i < rows_; ++i) {
      kept.push_back(
          VStack(HorizontalAlignment::leading, 2,
                 {Text("Row " + std::to_string(i)).font(Font::headline()),
                  HStack({Text("a kept answer of a few words"), Spacer(),
                          Text(std::to_string(i * 7)).foregroundStyle(Color::secondary())})})
              .padding(6)
              .id("row" + std::to_string(i)));
    }
    std::vector<Node> children(kept.begin(), kept.end());
    std::string growing;
    for (int w = 0; w < state_->words.get(); ++w) growing += "word" + std::to_string(w % 37) + ' ';
    children.push_back(Text(growing).id("streaming"));
    return VStack(HorizontalAlignment::leading, 4, std::move(children));
  }

 private:
  std::shared_ptr<KeptRows> state_;
  int rows_;
  bool keeps_;
};

void BM_SceneReadWhileTheLastRowGrows(benchmark::State& s) {
  platform::TestEnvironment env;
  testing::DesktopEnvironment desktop;
  auto state = std::make_shared<KeptRows>();
  auto host = std::make_shared<ui::HostingView>(
      std::make_shared<KeptRowsView>(state, static_cast<int>(s.range(0)), s.range(1) == 1));
  auto panel = std::make_shared<platform::Panel>(platform::Rect{100, 0, 420, 880},
                                                 platform::StyleMask::kTitled);
  panel->setContentView(host);
  panel->makeKeyAndOrderFront();
  env.runUntilIdle();
  platform::screen::ScreenScene scene;
  scene.update();
  std::size_t taken = 0, reads = 0;
  for (auto _ : s) {
    s.PauseTiming();
    state->words.set(state->words.peek() + 1);
    env.runUntilIdle();
    host->layoutSubtreeIfNeeded();
    s.ResumeTiming();
    benchmark::DoNotOptimize(scene.update());
    taken += scene.keptElementCount();
    ++reads;
  }
  s.counters["taken"] =
      static_cast<double>(taken) / static_cast<double>(std::max<std::size_t>(1, reads));
  s.counters["elements"] = static_cast<double>(scene.elementCount());
}
BENCHMARK(BM_SceneReadWhileTheLastRowGrows)
    ->Args({100, 1})
    ->Args({400, 1})
    ->Args({400, 0})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
