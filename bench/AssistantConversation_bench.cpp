// A 40-message conversation in the assistant panel's conversation area while its last answer
// streams 20,000 characters in 1,000 deltas, the transcript brought up to date after every delta.
// Counters: "cpuSeconds", the main thread's CPU time for the whole stream (target: under 1 s);
// "finishedParses", finished answers parsed during the stream (target: 0; the finished answers
// are parsed once when the transcript first shows them).
#include <benchmark/benchmark.h>
#include <time.h>

#include <cstdlib>
#include <string>

#include "ai/core/credentials/KeychainCredentialStore.h"
#include "aiviews/markdown/AssistantAnswerMarkdown.h"
#include "aiviews/markdown/OndrelMarkdownContent.h"
#include "assistant/conversation/AssistantConversationArea.h"
#include "platform/InMemoryKeychain.h"
#include "platform/async/TestEnvironment.h"
#include "testing/TemporaryDirectory.h"
#include "ui/HostingView.h"
#include "ui/NodeData.h"
#include "ui/View.h"

namespace {

using namespace ondrel;

double threadCPUSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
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
    auto panel = std::make_shared<AIAssistantPanelState>(
        platform::UserDefaults::inMemory(),
        std::make_shared<KeychainCredentialStore>("com.ondrel.Ondrel.Bench", false,
                                                  std::make_shared<platform::InMemoryKeychain>()));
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

}  // namespace
