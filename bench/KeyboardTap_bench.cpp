// One user key-down through the installed key tap (main thread → tap thread → back), with the
// editor frontmost: a key that the pre-filter passes at once, and a shortcut that the tap delivers
// to the main queue and swallows. The time includes the desktop's hand-off to the tap thread.
#include <benchmark/benchmark.h>

#include "platform/async/TestEnvironment.h"
#include "platform/desktop/EventTap.h"
#include "platform/desktop/Workspace.h"
#include "platform/desktop/apps/TextApplication.h"
#include "system/KeyboardMonitor.h"
#include "testing/DesktopEnvironment.h"

namespace {

using namespace ondrel;
using namespace ondrel::platform;

constexpr ModifierFlags kOptCmd = Modifier::kOption | Modifier::kCommand;

struct TapFixture {
  TestEnvironment env;
  testing::DesktopEnvironment desktop;
  std::shared_ptr<apps::TextApplication> editor = std::make_shared<apps::TextApplication>();
  std::shared_ptr<KeyboardConsumeStore> store = std::make_shared<KeyboardConsumeStore>();
  std::shared_ptr<KeyboardMonitor> monitor = KeyboardMonitor::create(store);
  int delivered = 0;

  TapFixture() {
    Workspace::shared().launch(editor);
    editor->activate();
    KeyboardConsumeSnapshot snapshot;
    snapshot.globalQuickOpenShortcut = QuickOpenKeyboardShortcut{31, kOptCmd, "O"};
    store->replace(snapshot);
    monitor->onKey = [this](const KeyInputEvent&) { ++delivered; };
    monitor->setWantsEventTap(true);
    monitor->start();
    env.runUntil(
        [&] { return monitor->isEventTapEnabled() && EventSystem::shared().activeTapCount() > 0; });
  }
  ~TapFixture() { monitor->stop(); }
};

void BM_KeyPassedByThePreFilter(benchmark::State& state) {
  TapFixture fixture;
  for (auto _ : state) fixture.desktop.server().pressKey(0, 0);  // "a", typed into the editor
  fixture.env.runUntilIdle();
  state.counters["delivered"] = fixture.delivered;
}
BENCHMARK(BM_KeyPassedByThePreFilter);

void BM_ShortcutDeliveredAndSwallowed(benchmark::State& state) {
  TapFixture fixture;
  for (auto _ : state) {
    fixture.desktop.server().pressKey(31, kOptCmd);
    fixture.env.mainExecutor().runPending();
  }
  state.counters["delivered"] = fixture.delivered;
}
BENCHMARK(BM_ShortcutDeliveredAndSwallowed);

}  // namespace
