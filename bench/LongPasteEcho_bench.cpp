// A 10 MB paste into a field, through the whole coordinator as the screen page drives it: the
// assistant's composer (a multi-line text view), the command palette's field (a single-line
// field over a filtered list), a secure field (as a sheet's API key field; alone in a panel) and
// quick open's field (its search waits for a typing pause, then runs off the main thread).
// The paste arrives as the page sends it (pieces of 1 MB, the last one a Command-V on the desktop's
// clipboard); then keys are typed at its end, a letter and a Backspace by turns.
//
// BM_TenMegabytePasteFirstDraw: from the paste's last piece handed to the screen server until
// the update that draws the field with the pasted text is pushed (the paste is undone between
// rounds). BM_KeyToDrawnEchoAfterATenMegabytePaste: from a key press until the update that draws
// its echo is pushed, and "idle_ms", the rest of the work the key started (the main thread's time
// until it is idle again: a next key could arrive behind it). Target: the first draw well under
// a second, an echo (with what follows it) a few tens of ms at most.
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <string>

#include "app/AppController.h"
#include "app/AssistantAppTestSupport.h"
#include "app/NotesEndToEndTestSupport.h"
#include "assistant/AIAssistantPanelController.h"
#include "navigation/QuickOpenFlow.h"
#include "navigation/QuickOpenPanelController.h"
#include "panels/CommandPalettePanelController.h"
#include "platform/InMemoryKeychain.h"
#include "platform/UserDefaults.h"
#include "platform/async/TestEnvironment.h"
#include "platform/desktop/Window.h"
#include "platform/desktop/notes/SimulatedNotes.h"
#include "screen/ScreenServer.h"
#include "testing/DesktopEnvironment.h"
#include "testing/ResponsesTestServer.h"
#include "testing/TemporaryDirectory.h"
#include "ui/HostingView.h"
#include "ui/Node.h"
#include "ui/Observable.h"
#include "ui/View.h"

namespace ondrel {
namespace {

constexpr std::size_t kPasteBytes = 10 * 1024 * 1024;

double threadCPUMilliseconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Words and line breaks, as a pasted document has them.
std::string pastedText() {
  std::string text;
  text.reserve(kPasteBytes);
  const std::string line = "the plan for the trip covers the museum, the harbour walk and dinner\n";
  while (text.size() + line.size() <= kPasteBytes) text += line;
  text.resize(kPasteBytes, 'x');
  return text;
}

std::string pieceMessage(const std::string& text, std::size_t at, std::size_t length, bool more) {
  // The text has no character JSON escapes but its line breaks.
  std::string message = R"({"t":"paste","text":")";
  message.reserve(length + length / 32 + 64);
  for (std::size_t i = at; i < at + length; ++i) {
    if (text[i] == '\n') {
      message += "\\n";
    } else {
      message += text[i];
    }
  }
  message += more ? R"(","more":true})" : R"("})";
  return message;
}

const std::string kLetter = R"({"t":"key","code":"KeyA","key":"a","m":0})";
const std::string kBackspace = R"({"t":"key","code":"Backspace","key":"Backspace","m":0})";
const std::string kUndo = R"({"t":"key","code":"KeyZ","key":"z","m":8})";

enum class Field { composer, palette, secure, quickOpen };

// A sheet's secure field (the API key's kind), alone in a key panel.
struct SecureForm {
  ui::Observable<std::string> key{""};
  ui::Observable<bool> focused{true};
};

// The coordinator over the simulated Notes with the field's window open and a page's server.
class PasteBench {
 public:
  // Empty when the field could not be shown.
  std::string setUp(Field field) {
    if (field == Field::secure) {
      auto form = secure_;
      host_ = std::make_shared<ui::HostingView>(
          std::make_shared<ui::FunctionView>([form](ui::ViewContext&) {
            return ui::SecureField("API Key", form->key.binding())
                .focused(form->focused.binding())
                .frame(300, 22);
          }));
      panel_ = std::make_shared<platform::Panel>(platform::Rect{100, 100, 340, 80},
                                                 platform::StyleMask::kTitled);
      panel_->setContentView(host_);
      panel_->makeKeyAndOrderFront();
      env_.runUntilIdle();
      server_ = std::move(*platform::screen::ScreenServer::start({.token = "bench"}));
      server_->publish();
      return "";
    }
    responses_ = testing::ResponsesTestServer::start();
    auto keychain = std::make_shared<platform::InMemoryKeychain>();
    auto defaults = platform::UserDefaults::inMemory();
    if (!testing::setUpOpenAIAssistant(responses_->baseUrl(), keychain, *defaults)) return "no key";
    notes_ = platform::notes::SimulatedNotes::create(
        {.storeFile = home_.file("group.com.apple.notes/NoteStore.sqlite")});
    testing::bringUpNotesShowing(notes_, env_, "Welcome to Notes");
    app_ = AppController::create(testing::assistantAppDependencies(home_, defaults));
    if (!testing::startFollowingNotes(env_, *app_)) return "the application does not follow Notes";
    if (field == Field::composer) {
      desktop_.server().pressKey(testing::kAssistantShortcut.keyCode,
                                 testing::kAssistantShortcut.modifierFlags, "j");
      if (!env_.runUntil([&] { return app_->aiPanelController()->isVisible(); }))
        return "the assistant did not open";
    } else if (field == Field::quickOpen) {
      desktop_.server().pressKey(platform::KeyCode::kO, platform::Modifier::kCommand, "o");
      if (!env_.runUntil([&] { return app_->quickOpen()->panel()->isShowing(); }))
        return "quick open did not open";
    } else {
      desktop_.server().pressKey(platform::KeyCode::kK, platform::Modifier::kCommand, "k");
      if (!env_.runUntil([&] { return app_->commandPalettePanelController()->isShowing(); }))
        return "the palette did not open";
    }
    env_.advance(std::chrono::seconds(1));
    env_.runUntilIdle();
    server_ = std::move(*platform::screen::ScreenServer::start({.token = "bench"}));
    server_->publish();
    return "";
  }
  ~PasteBench() {
    if (server_) server_->stop();
    if (app_) testing::stopApplication(env_, app_);
    AIStreamProviderFactory::registerConcreteProvider(AIProvider::openAIAPI, {});
  }

  // Sends the paste's pieces but the last.
  void sendPasteButItsEnd() {
    constexpr std::size_t piece = 1024 * 1024;
    for (std::size_t at = 0; at + piece < text_.size(); at += piece) {
      server_->input(pieceMessage(text_, at, piece, true));
    }
  }
  std::expected<std::size_t, std::string> sendPasteEnd() {
    constexpr std::size_t piece = 1024 * 1024;
    const std::size_t last = (text_.size() - 1) / piece * piece;
    return server_->input(pieceMessage(text_, last, text_.size() - last, false));
  }
  std::expected<std::size_t, std::string> input(const std::string& message) {
    return server_->input(message);
  }
  // The main thread's time until it is idle, the manual clock moved past the typing pauses.
  double settle() {
    const double before = threadCPUMilliseconds();
    env_.runUntilIdle();
    env_.advance(std::chrono::milliseconds(200));
    env_.runUntilIdle();
    server_->publish();
    return threadCPUMilliseconds() - before;
  }

 private:
  platform::TestEnvironment env_;
  testing::DesktopEnvironment desktop_;
  testing::TemporaryDirectory home_;
  std::unique_ptr<testing::ResponsesTestServer> responses_;
  std::shared_ptr<platform::notes::SimulatedNotes> notes_;
  std::shared_ptr<AppController> app_;
  std::unique_ptr<platform::screen::ScreenServer> server_;
  std::shared_ptr<SecureForm> secure_ = std::make_shared<SecureForm>();
  std::shared_ptr<ui::HostingView> host_;
  std::shared_ptr<platform::Panel> panel_;
  std::string text_ = pastedText();
};

void BM_TenMegabytePasteFirstDraw(benchmark::State& state) {
  PasteBench bench;
  if (auto failure = bench.setUp(static_cast<Field>(state.range(0))); !failure.empty()) {
    state.SkipWithError(failure.c_str());
    return;
  }
  double idle = 0;
  int rounds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    bench.sendPasteButItsEnd();
    state.ResumeTiming();
    auto update = bench.sendPasteEnd();
    state.PauseTiming();
    if (!update || *update == 0) {
      state.SkipWithError("the paste drew nothing");
      break;
    }
    idle += bench.settle();
    ++rounds;
    bench.input(kUndo);
    bench.settle();
    state.ResumeTiming();
  }
  state.counters["idle_ms"] = rounds ? idle / rounds : 0;
}

void BM_KeyToDrawnEchoAfterATenMegabytePaste(benchmark::State& state) {
  PasteBench bench;
  if (auto failure = bench.setUp(static_cast<Field>(state.range(0))); !failure.empty()) {
    state.SkipWithError(failure.c_str());
    return;
  }
  bench.sendPasteButItsEnd();
  if (auto update = bench.sendPasteEnd(); !update || *update == 0) {
    state.SkipWithError("the paste drew nothing");
    return;
  }
  bench.settle();
  std::size_t keys = 0, bytes = 0;
  double idle = 0;
  // A secure field's bullets at its end look the same after a letter and after a Backspace.
  const bool drawsEachKey = static_cast<Field>(state.range(0)) != Field::secure;
  for (auto _ : state) {
    auto update = bench.input(keys++ % 2 == 0 ? kLetter : kBackspace);
    state.PauseTiming();
    if (!update || (*update == 0 && drawsEachKey)) {
      state.SkipWithError("the key drew nothing");
      break;
    }
    bytes = *update;
    idle += bench.settle();
    state.ResumeTiming();
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  state.counters["idle_ms"] = keys ? idle / static_cast<double>(keys) : 0;
}

// 0: the composer, 1: the palette, 2: a secure field, 3: quick open.
BENCHMARK(BM_TenMegabytePasteFirstDraw)
    ->ArgName("field")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(3)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_KeyToDrawnEchoAfterATenMegabytePaste)
    ->ArgName("field")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(3)
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace ondrel
