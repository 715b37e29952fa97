// A 40-message conversation in the assistant panel's conversation area while its last answer
// streams 20,000 characters in 1,000 deltas, the transcript brought up to date after every delta.
// Counters: "cpuSeconds", the main thread's CPU time for the whole stream (target: under 1 s);
// "finishedParses", finished answers parsed during the stream (target: 0; the finished answers
// are parsed once when the transcript first shows them).
// An answer streamed after earlier ones: the conversation area in a panel on the simulated
// desktop, the screen's scene read as a page watching it reads it, while a new question's answer
// streams 20,000 characters in 1,000 deltas below 0, 1 or 3 earlier answers streamed and
// finished alike (the argument). The questions are sent as the panel sends them, so the
// transcript holds each at its anchor while its answer grows. Counters: "cpuMsPerDelta",
// the main thread's CPU time a delta over the whole answer, "firstFifthMs" and "lastFifthMs" over
// its first and last fifth (target: what a fresh chat's answer costs, whatever came before it),
// "placedPerDelta" (nodes the layout placed a delta) and "elements" (the scene's at the end).
// A rich answer streamed to the page: a fresh conversation in a panel of the simulated desktop, its
// one answer the stream bench's rich 20 KB Markdown (headings, emphasis, links, math, lists,
// tables, code) in 1,000 deltas, the screen's scene read after each as a page watching it would.
// Counters by tenth of the answer (t1 to t10): the CPU time a delta, in ms; "firstTenthBytes" and
// "lastTenthBytes", the update's bytes a delta; "firstTenthWritten" and "lastTenthWritten", the
// elements written a delta (not taken over from the read before). With valgrind's callgrind
// (`--instr-atstart=no`), the deltas alone are counted, in one dump a tenth.
#include <benchmark/benchmark.h>
#include <time.h>
// Where valgrind's headers are installed, callgrind counts the deltas alone, a dump a tenth.
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_START_INSTRUMENTATION
#define CALLGRIND_STOP_INSTRUMENTATION
#define CALLGRIND_DUMP_STATS
#endif

#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "ai/core/credentials/KeychainCredentialStore.h"
#include "aiviews/markdown/AssistantAnswerMarkdown.h"
#include "aiviews/markdown/OndrelMarkdownContent.h"
#include "assistant/conversation/AssistantConversationArea.h"
#include "platform/InMemoryKeychain.h"
#include "platform/async/TestEnvironment.h"
#include "platform/desktop/Window.h"
#include "screen/ScreenScene.h"
#include "testing/DesktopEnvironment.h"
#include "testing/TemporaryDirectory.h"
#include "ui/HostingView.h"
#include "ui/Layout.h"
#include "ui/NodeData.h"
#include "ui/View.h"

namespace {

using namespace ondrel;

double threadCPUSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

std::shared_ptr<AIAssistantPanelState> newPanelState() {
  return std::make_shared<AIAssistantPanelState>(
      platform::UserDefaults::inMemory(),
      std::make_shared<KeychainCredentialStore>("com.ondrel.Ondrel.Bench", false,
                                                std::make_shared<platform::InMemoryKeychain>()));
}

// The conversation area of `state` in a panel of the simulated desktop at `frame`, in front.
struct ConversationInAPanel {
  std::shared_ptr<ui::HostingView> host;
  std::shared_ptr<platform::Panel> window;
};

ConversationInAPanel conversationInAPanel(const std::shared_ptr<AIAssistantPanelState>& state,
                                          platform::Rect frame) {
  AssistantConversationContext context;
  context.state = state;
  context.view = std::make_shared<AssistantConversationViewState>();
  auto host = std::make_shared<ui::HostingView>(std::make_shared<ui::FunctionView>(
      [context](ui::ViewContext&) { return conversationArea(context); }));
  auto window = std::make_shared<platform::Panel>(frame, platform::StyleMask::kTitled);
  window->setContentView(host);
  window->makeKeyAndOrderFront();
  return {host, window};
}

std::string answer(std::size_t length) {
  std::string text;
  int section = 0;
  while (text.size() < length) {
    ++section;
    text += "## Section " + std::to_string(section) + "\n\n";
    text +=
        "This part explains *why* the **result** holds, with `inline code`, a "
        "[link](https://example.com/" +
        std::to_string(section) + ") and $x^2 + y^2$.\n\n";
    text += "1. first step\n- detail of the step\n2. second step\n\n";
    if (section % 3 == 0)
      text += "| Name | Value |\n|:-----|------:|\n| alpha | 1 |\n| beta | 22 |\n\n";
    if (section % 4 == 0) text += "```cpp\nint main() {\n  return 0;\n}\n```\n\n";
  }
  text.resize(length);
  return text;
}

ChatMessage message(ChatMessage::Role role, std::string id, std::string text) {
  ChatMessage m;
  m.role = role;
  m.id = std::move(id);
  m.text = std::move(text);
  return m;
}

void BM_ConversationWhileTheLastAnswerStreams(benchmark::State& state) {
  testing::TemporaryDirectory home;
  ::setenv("ONDREL_HOME", home.path().c_str(), 1);
  platform::TestEnvironment env;
  const std::string streamed = answer(20000);
  const std::string finished =
      std::getenv("BENCH_SHORT") ? std::string("Short answer.") : answer(2000);
  double cpu = 0;
  std::size_t finishedParses = 0;
  for (auto _ : state) {
    auto panel = newPanelState();
    std::vector<ChatMessage> messages;
    for (int i = 0; i < (std::getenv("BENCH_TURNS") ? std::atoi(std::getenv("BENCH_TURNS")) : 19);
         ++i) {
      messages.push_back(message(ChatMessage::Role::user, "U" + std::to_string(i), "Question?"));
      messages.push_back(message(ChatMessage::Role::assistant, "A" + std::to_string(i),
                                 finished + "\n\nAnswer " + std::to_string(i)));
    }
    messages.push_back(message(ChatMessage::Role::user, "U19", "The last question"));
    messages.push_back(message(ChatMessage::Role::assistant, "A19", ""));
    panel->messages.set(messages);
    panel->isRunning.set(true);
    AssistantConversationContext context;
    context.state = panel;
    context.view = std::make_shared<AssistantConversationViewState>();
    if (std::getenv("BENCH_NOANCHOR")) context.view->isMaintainingSentMessageAnchor.set(false);
    auto host = std::make_shared<ui::HostingView>(std::make_shared<ui::FunctionView>(
        [context](ui::ViewContext&) { return conversationArea(context); }));
    host->setFrameSize({600, 800});
    host->tree();
    env.runUntilIdle();
    std::size_t parsedBefore = OndrelMarkdownContent::parseCount() + assistantAnswerParseCount();
    auto evaluationsBefore = host->evaluationCount();
    double start = threadCPUSeconds();
    for (std::size_t delta = 1; delta <= 1000; ++delta) {
      // As a streamed event does: the one message changed in place.
      panel->messages.modify([&](ChatMessageList& all) {
        all.modify(all.size() - 1,
                   [&](ChatMessage& last) { last.text = streamed.substr(0, delta * 20); });
        return true;
      });
      env.runUntilIdle();
      host->tree();
    }
    cpu += threadCPUSeconds() - start;
    state.counters["evaluations"] =
        static_cast<double>(host->evaluationCount() - evaluationsBefore);
    finishedParses +=
        OndrelMarkdownContent::parseCount() + assistantAnswerParseCount() - parsedBefore;
    benchmark::DoNotOptimize(host->tree());
    if (std::getenv("BENCH_DEBUG")) {
      ui::forEachNode(*host->tree(), [](ui::NodeData& d) {
        if (d.explicitID && (d.explicitID->starts_with("A") || d.explicitID->starts_with("U")) &&
            d.explicitID->size() <= 3)
          std::fprintf(stderr, "%s settled=%d\n", d.explicitID->c_str(), d.isSettled ? 1 : 0);
      });
    }
  }
  state.counters["cpuSeconds"] = cpu / static_cast<double>(state.iterations());
  state.counters["finishedParses"] =
      static_cast<double>(finishedParses) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ConversationWhileTheLastAnswerStreams)->Unit(benchmark::kMillisecond)->Iterations(1);

// The deltas of one answer, each followed by what the main thread does for it: the view
// evaluated and laid out, the scroll it asks for, and after every third the scene read (a page
// is sent what changed once a tick, 100 ms, while the deltas come 30 ms apart). CPU seconds at
// each fifth.
[[gnu::noinline]] std::vector<double> streamAnswer(AIAssistantPanelState& panel,
                                                   platform::TestEnvironment& env,
                                                   platform::screen::ScreenScene& scene,
                                                   const std::string& streamed, int deltas) {
  std::vector<double> at{threadCPUSeconds()};
  for (int delta = 1; delta <= deltas; ++delta) {
    panel.messages.modify([&](ChatMessageList& all) {
      all.modify(all.size() - 1,
                 [&](ChatMessage& last) { last.text = streamed.substr(0, delta * 20); });
      return true;
    });
    env.runUntilIdle();
    if (delta % 3 == 0 || delta == deltas) benchmark::DoNotOptimize(scene.update());
    if (delta % (deltas / 5) == 0) at.push_back(threadCPUSeconds());
  }
  return at;
}

// The measured answer, a function of its own for an instruction count of it alone
// (`valgrind --tool=callgrind --collect-atstart=no --toggle-collect='*measuredAnswer*'`).
[[gnu::noinline]] std::vector<double> measuredAnswer(AIAssistantPanelState& panel,
                                                     platform::TestEnvironment& env,
                                                     platform::screen::ScreenScene& scene,
                                                     const std::string& streamed, int deltas) {
  return streamAnswer(panel, env, scene, streamed, deltas);
}

void BM_AnswerStreamedAfterEarlierAnswers(benchmark::State& state) {
  testing::TemporaryDirectory home;
  ::setenv("ONDREL_HOME", home.path().c_str(), 1);
  platform::TestEnvironment env;
  testing::DesktopEnvironment desktop;
  const int deltas = std::getenv("BENCH_DELTAS") ? std::atoi(std::getenv("BENCH_DELTAS")) : 1000;
  const std::string streamed = answer(static_cast<std::size_t>(deltas) * 20);
  std::vector<double> fifths(6, 0);
  std::size_t placed = 0, elements = 0;
  for (auto _ : state) {
    auto panel = newPanelState();
    const auto [host, window] = conversationInAPanel(panel, {900, 40, 460, 820});
    env.runUntilIdle();
    platform::screen::ScreenScene scene;
    scene.fullScene();
    // A question sent as the panel sends it: it runs and the transcript anchors the question,
    // its answer still empty.
    const auto ask = [&](const std::string& id) {
      panel->isRunning.set(true);
      panel->messages.modify([&](ChatMessageList& all) {
        all.push_back(message(ChatMessage::Role::user, "U" + id, "The next question"));
        all.push_back(message(ChatMessage::Role::assistant, "A" + id, ""));
        return true;
      });
      env.runUntilIdle();
      scene.update();
    };
    // The earlier answers, streamed and finished as the measured one is.
    for (int i = 0; i < state.range(0); ++i) {
      ask(std::to_string(i));
      streamAnswer(*panel, env, scene, streamed, deltas);
      panel->isRunning.set(false);
      env.runUntilIdle();
      scene.update();
    }
    ask("last");
    const std::size_t placedBefore = ui::layout::nodesPlaced();
    const auto at = measuredAnswer(*panel, env, scene, streamed, deltas);
    placed += ui::layout::nodesPlaced() - placedBefore;
    for (std::size_t i = 0; i < at.size() && i < fifths.size(); ++i) fifths[i] += at[i] - at[0];
    elements = scene.elementCount();
    window->close();
    env.runUntilIdle();
  }
  const double runs = static_cast<double>(state.iterations());
  const double fifth = static_cast<double>(deltas / 5);
  state.counters["cpuMsPerDelta"] = fifths[5] / runs * 1e3 / (5 * fifth);
  state.counters["firstFifthMs"] = fifths[1] / runs * 1e3 / fifth;
  state.counters["lastFifthMs"] = (fifths[5] - fifths[4]) / runs * 1e3 / fifth;
  state.counters["placedPerDelta"] = static_cast<double>(placed) / runs / (5 * fifth);
  state.counters["elements"] = static_cast<double>(elements);
}
BENCHMARK(BM_AnswerStreamedAfterEarlierAnswers)
    ->Arg(0)
    ->Arg(1)
    ->Arg(3)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// The stream bench's rich answer (bench/ondrel-stream-bench.mjs): sections of about 800 bytes
// until `bytes`, cut into `deltas` - 1 pieces, and a last piece that ends it.
std::vector<std::string> richAnswerPieces(std::size_t deltas) {
  const char* kinds[] = {"first", "next", "other"};
  std::string text;
  for (int i = 0; text.size() < deltas * 20; ++i) {
    const std::string n = std::to_string(i);
    text += "## Section " + std::to_string(i + 1) + ": the *" + kinds[i % 3] + "* step\n\n";
    text += "The **mean** of the " + std::to_string(i + 2) +
            " samples is $\\bar{x} = \\frac{1}{n}\\sum_{k=1}^{n} x_k$, and its error falls as "
            "$\\sigma / \\sqrt{n}$; see [the notes](https://example.com/notes/" +
            n + ") for the _derivation_ and `code` that checks it.\n\n";
    text += "- a **listed** point about $x^" + std::to_string(i % 5 + 2) +
            "$\n- a second point with a [link](https://example.com/" + n +
            ")\n  - a nested point, *emphasised*\n\n";
    text += "1. first, measure\n2. then, compare with $e^{i\\pi} + 1 = 0$\n\n";
    text += "| Case | Value | Note |\n|------|------:|------|\n| a" + n + " | " +
            std::to_string(i * 3) + ".5 | **kept** |\n| b" + n + " | " + std::to_string(i * 7) +
            ".25 | $\\alpha_" + std::to_string(i % 9) + "$ |\n\n";
    text += "```python\ndef step_" + n + "(x):\n    return sum(v * v for v in x) / len(x)\n```\n\n";
    text += "$$\n\\int_0^1 x^" + std::to_string(i % 4 + 1) + " \\, dx = \\frac{1}{" +
            std::to_string(i % 4 + 2) + "}\n$$\n\n";
  }
  std::vector<std::string> pieces;
  const std::size_t size = (text.size() + deltas - 2) / (deltas - 1);
  for (std::size_t at = 0; pieces.size() < deltas - 1; at += size)
    pieces.push_back(at < text.size() ? text.substr(at, size) : std::string());
  pieces.push_back("\n\nThe end.");
  return pieces;
}

void BM_RichAnswerStreamedToThePage(benchmark::State& state) {
  testing::TemporaryDirectory home;
  ::setenv("ONDREL_HOME", home.path().c_str(), 1);
  platform::TestEnvironment env;
  testing::DesktopEnvironment desktop;
  const auto pieces = richAnswerPieces(1000);
  const std::size_t tenth = pieces.size() / 10;
  std::array<double, 10> cpu{};
  std::array<std::size_t, 10> bytes{}, written{};
  std::size_t elements = 0;
  for (auto _ : state) {
    auto panelState = newPanelState();
    panelState->messages.set({message(ChatMessage::Role::user, "U0", "A rich question"),
                              message(ChatMessage::Role::assistant, "A0", "")});
    panelState->isRunning.set(true);
    const auto [host, panel] = conversationInAPanel(panelState, {100, 40, 460, 760});
    env.runUntilIdle();
    platform::screen::ScreenScene scene;
    scene.update();
    std::string text;
    CALLGRIND_START_INSTRUMENTATION;
    for (std::size_t delta = 0; delta < pieces.size(); ++delta) {
      if (delta > 0 && delta % tenth == 0 && delta / tenth < 10) CALLGRIND_DUMP_STATS;
      const double start = threadCPUSeconds();
      text += pieces[delta];
      panelState->messages.modify([&](ChatMessageList& all) {
        all.modify(all.size() - 1, [&](ChatMessage& last) { last.text = text; });
        return true;
      });
      env.runUntilIdle();
      const std::string update = scene.update();
      const std::size_t at = std::min<std::size_t>(9, delta / tenth);
      cpu[at] += threadCPUSeconds() - start;
      bytes[at] += update.size();
      written[at] += scene.elementCount() - scene.keptElementCount();
    }
    CALLGRIND_STOP_INSTRUMENTATION;
    elements = scene.elementCount();
    benchmark::DoNotOptimize(host->tree());
  }
  const double rounds = static_cast<double>(state.iterations());
  for (std::size_t i = 0; i < 10; ++i)
    state.counters["t" + std::to_string(i + 1)] =
        cpu[i] * 1000 / rounds / static_cast<double>(i == 9 ? pieces.size() - 9 * tenth : tenth);
  state.counters["elements"] = static_cast<double>(elements);
  state.counters["firstTenthBytes"] = static_cast<double>(bytes[0]) / rounds / tenth;
  state.counters["lastTenthBytes"] =
      static_cast<double>(bytes[9]) / rounds / static_cast<double>(pieces.size() - 9 * tenth);
  state.counters["firstTenthWritten"] = static_cast<double>(written[0]) / rounds / tenth;
  state.counters["lastTenthWritten"] =
      static_cast<double>(written[9]) / rounds / static_cast<double>(pieces.size() - 9 * tenth);
}
BENCHMARK(BM_RichAnswerStreamedToThePage)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
