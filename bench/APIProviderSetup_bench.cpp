// The fetched-model picker with 5,000 models: one keystroke in its search field (the list
// filtered, the sheet evaluated and laid out again; target: under 5 ms), and the filter alone.
// The Providers pane's credential load: what it does on the main thread when it starts and when
// its snapshot is applied (target: under 2 ms; the keychain reads run off the main thread).
#include <benchmark/benchmark.h>

#include "ai/core/credentials/KeychainCredentialStore.h"
#include "platform/InMemoryKeychain.h"
#include "platform/UserDefaults.h"
#include "platform/async/TestEnvironment.h"
#include "settings/APIProviderSetupSheet.h"
#include "testing/DesktopEnvironment.h"
#include "ui/HostingView.h"
#include "ui/ViewTester.h"

namespace {

using namespace ondrel;

std::vector<APIProviderModelOption> fiveThousandModels() {
  std::vector<APIProviderModelOption> models;
  for (int i = 0; i < 5000; ++i) {
    const std::string name = "vendor-" + std::to_string(i % 37) + "/model-" + std::to_string(i);
    models.push_back({customOpenAIModelID(name, "cfg"), "Model " + std::to_string(i)});
  }
  return models;
}

void BM_FilterFiveThousandFetchedModels(benchmark::State& state) {
  const auto models = fiveThousandModels();
  for (auto _ : state) benchmark::DoNotOptimize(visibleModelOptions(models, "model-12"));
}
BENCHMARK(BM_FilterFiveThousandFetchedModels)->Unit(benchmark::kMillisecond);

void BM_PickerKeystrokeWithFiveThousandModels(benchmark::State& state) {
  platform::TestEnvironment env;
  testing::DesktopEnvironment desktop;
  auto view = std::make_shared<APIProviderModelPickerSheet>(
      fiveThousandModels(), std::set<std::string>{}, [](std::vector<std::string>) {}, [] {});
  auto host = std::make_shared<ui::HostingView>(view);
  host->setFrameSize({APIProviderModelPickerSheet::kWidth, 560});
  ui::ViewTester tester(*host, env);
  tester.settle();
  tester.type(ui::NodeQuery::id("modelSearch"), "model-1");
  for (auto _ : state) {
    tester.type(ui::NodeQuery::id("modelSearch"), "2");
    state.PauseTiming();
    tester.pressKey(platform::KeyCode::kDelete, 0, "\x7f");
    tester.settle();
    state.ResumeTiming();
  }
  host->dismantle();
  env.runUntilIdle();
}
BENCHMARK(BM_PickerKeystrokeWithFiveThousandModels)->Unit(benchmark::kMillisecond);

void BM_CredentialLoadOnTheMainThread(benchmark::State& state) {
  platform::TestEnvironment env;
  auto defaults = platform::UserDefaults::inMemory();
  std::vector<CustomOpenAIProviderConfiguration> endpoints;
  for (int i = 0; i < 20; ++i)
    endpoints.push_back({"cfg-" + std::to_string(i),
                         "Endpoint " + std::to_string(i),
                         "https://example.com/v1",
                         {customOpenAIModelID("m", "cfg")},
                         true});
  saveCustomOpenAIProviders(endpoints, *defaults);
  auto store = std::make_shared<KeychainCredentialStore>(
      "com.ondrel.Bench", true, std::make_shared<platform::InMemoryKeychain>());
  auto model = std::make_shared<AIProviderSettingsModel>(defaults, store);
  for (auto _ : state) {
    // The start (main thread), then the snapshot applied (main thread); the reads between them
    // run on the background pool and are not counted.
    model->loadProviderCredentials();
    state.PauseTiming();
    auto snapshot = makeCredentialSnapshot(*store, endpoints, ZAICodingPlanRegion::global);
    state.ResumeTiming();
    model->applyCredentialSnapshot(snapshot);
    state.PauseTiming();
    env.runUntilIdle();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_CredentialLoadOnTheMainThread)->Unit(benchmark::kMillisecond);

}  // namespace
