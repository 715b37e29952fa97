// From a send in the assistant panel to the request reaching a loopback Responses server, when
// nothing must be read first (the note context carries its text, no mentions, no images): the
// submission, the request assembly, the provider stack and the HTTP client's connection.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>

#include "ai/core/AIStreamProviderFactory.h"
#include "ai/core/AIStreamTestSupport.h"
#include "ai/core/credentials/KeychainCredentialStore.h"
#include "ai/providers/openai/OpenAIProviders.h"
#include "assistant/AIAssistantPanelController.h"
#include "platform/InMemoryKeychain.h"
#include "platform/UserDefaults.h"
#include "platform/async/TestEnvironment.h"
#include "preferences/AppSettings.h"
#include "testing/DesktopEnvironment.h"
#include "testing/ResponsesTestServer.h"
#include "testing/TemporaryDirectory.h"

namespace ondrel {
namespace {

using Clock = std::chrono::steady_clock;

void BM_SubmitToFirstRequestByte(benchmark::State& bench) {
  platform::TestEnvironment env;
  testing::DesktopEnvironment desktop;
  testing::TemporaryDirectory home;
  auto server = testing::ResponsesTestServer::start();
  // Holds steady-clock ticks, written by the server's handler and turned back into a time point in
  // the loop.
  std::atomic<std::int64_t> arrivedAt{0};
  // Built once and captured by the handler, which returns it for each request, so composing the
  // events is not part of a send.
  auto answer = testing::ScriptedResponse::sse(
      testing::ResponsesTestServer::events(testing::ResponsesTestServer::textAnswer({"Hi"})));
  answer.withContentType("text/event-stream");
  server->http().setHandler("/v1/responses", [&](const testing::RecordedRequest&) {
    // Stamped before the answer is returned, so the time spent answering stays out of the
    // measurement.
    arrivedAt = Clock::now().time_since_epoch().count();
    return answer;
  });
  registerOpenAIProviders({server->baseUrl(), server->baseUrl()});
  // Configured before the store is made below, so the key is written to a keychain in memory.
  configureAppCredentialStore(
      {"com.ondrel.Ondrel.Bench", false, std::make_shared<platform::InMemoryKeychain>()});
  auto credentials = makeAppCredentialStore();
  (void)credentials->setString("sk-bench", CredentialAccount::kOpenAIAPIKey);
  AIAssistantPanelController::Dependencies dependencies;
  dependencies.defaults = platform::UserDefaults::inMemory();
  dependencies.defaults->set(settings::kOpenAIAPIEnabled, true);
  // Chat titles come from a scripted provider, so making one sends no request to the server that
  // could be counted as the measured one.
  dependencies.titleProviderFactory = [](AIProvider) -> std::shared_ptr<AIStreamProvider> {
    return std::make_shared<testing::ScriptedAIStreamProvider>(std::vector<AIStreamEvent>{
        AIStreamEvent::assistantMessage("Trip"), AIStreamEvent::completed()});
  };
  dependencies.credentials = credentials;
  dependencies.historyFile = home.file("chat-sessions.json");
  dependencies.imageDirectory = home.file("chat-images");
  dependencies.noteAttachmentDirectory = home.file("note-attachments");
  auto controller = AIAssistantPanelController::create(std::move(dependencies));
  AINoteContext context;
  context.appName = "Apple Notes";
  context.isAppleNotesActive = true;
  context.noteTitle = "Trip";
  context.noteID = "x-coredata://store/ICNote/p7";
  context.noteText = std::string(4000, 'x');
  controller->showPanel({context, {}}, {{100, 100}, {10, 10}});
  env.runUntilIdle();

  for (auto _ : bench) {
    // The new chat, the context and the question are set before the clock starts, so they are not
    // timed.
    controller->startNewChat();
    controller->state->noteContext = context;
    controller->state->question = "What is planned for day one?";
    // The server's count grows across iterations, so arrival is detected as a rise above this
    // value: with 3 requests already seen, the wait ends at the fourth.
    std::size_t before = server->http().requestCount();
    auto start = Clock::now();
    controller->submit(false);
    if (!env.runUntil([&] { return server->http().requestCount() > before; })) {
      bench.SkipWithError("the request never arrived");
      break;
    }
    auto arrived = Clock::time_point(Clock::duration(arrivedAt.load()));
    // Reports just the span from before `submit` to the handler's stamp; the streaming of the
    // answer and the cleanup below do not count.
    bench.SetIterationTime(std::chrono::duration<double>(arrived - start).count());
    // The run has to end before its session is deleted and the next pass starts a new chat.
    env.runUntil([&] { return !controller->state->isRunning.peek(); });
    // Keep the history at one conversation, so each send saves the same amount.
    for (const auto& session : controller->sessionStore->sessions())
      controller->deleteSession(session);
  }
  // Also reached by the `break` above, when a response may still be running.
  controller->cancelResponse();
  env.runUntilIdle();
  // The registration outlives this function while the local server does not, so an empty factory
  // replaces the one pointing at it.
  AIStreamProviderFactory::registerConcreteProvider(AIProvider::openAIAPI, {});
}
// Manual time makes the library use the values given to `SetIterationTime` instead of timing the
// whole loop body.
BENCHMARK(BM_SubmitToFirstRequestByte)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ondrel
