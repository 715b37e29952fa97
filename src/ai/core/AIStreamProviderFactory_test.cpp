/*
 * Checks the chain that the factory builds around a scripted provider, both by casting through its
 * layers and by running streams through it. The fixture registers a maker for one catalogue entry
 * that keeps the inputs it was given and the providers it made, so the tests can compare them with
 * what comes out. Usage goes to a store in a temporary directory that is passed in explicitly,
 * which keeps the shared store out of these tests.
 */
#include "ai/core/AIStreamProviderFactory.h"

#include <gtest/gtest.h>

#include "ai/core/AIStreamTestSupport.h"
#include "ai/core/AIUsageStore.h"
#include "ai/core/BudgetedAIStreamProvider.h"
#include "ai/core/UsageRecordingAIStreamProvider.h"
#include "platform/UserDefaults.h"
#include "platform/async/TestEnvironment.h"
#include "testing/TemporaryDirectory.h"

namespace ondrel {
namespace {

using testing::ScriptedAIStreamProvider;

// The registry outlives each test and the registered maker captures `this`. `TearDown` therefore
// has to remove it, or a later call would write into a destroyed fixture.
class AIStreamProviderFactoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AIStreamProviderFactory::registerConcreteProvider(
        AIProvider::googleAPI, [this](const AIStreamProviderFactory::ProviderInputs& inputs) {
          received.push_back(inputs);
          // Three events, one of them a usage report with a total of 5. Whether that report
          // reaches the consumer tells the tests if the recording layer is present.
          auto provider = std::make_shared<ScriptedAIStreamProvider>(
              std::vector{AIStreamEvent::assistantMessageDelta("hi"),
                          AIStreamEvent::usageReported(
                              {std::nullopt, 3, std::nullopt, std::nullopt, std::nullopt, 5}),
                          AIStreamEvent::completed()});
          made.push_back(provider);
          return provider;
        });
  }
  void TearDown() override {
    AIStreamProviderFactory::registerConcreteProvider(AIProvider::googleAPI, nullptr);
  }
  AIStreamRequest request(std::string text = "q") {
    AIStreamRequest r;
    r.model = "google:gemini-3.8-flash";
    r.input.request = std::move(text);
    return r;
  }

  // Declared first and so destroyed last, after the store and the providers below.
  platform::TestEnvironment env;
  ondrel::testing::TemporaryDirectory dir;
  // Needs `dir` to be declared above it, since members are initialised in order of declaration.
  std::shared_ptr<AIUsageStore> usage = AIUsageStore::make(
      dir.path() / "ai-usage.json", "UTC", platform::WallTime(std::chrono::seconds(1767225600)));
  std::shared_ptr<platform::UserDefaults> defaults = platform::UserDefaults::inMemory();
  std::vector<AIStreamProviderFactory::ProviderInputs> received;
  std::vector<std::shared_ptr<ScriptedAIStreamProvider>> made;
};

TEST_F(AIStreamProviderFactoryTest, WithoutUsageRecordingTheResultIsTheBudgetAroundTheProvider) {
  // A usage store is passed although recording is off; the empty buckets at the end show that it
  // is ignored.
  auto provider =
      AIStreamProviderFactory::makeProvider(AIProvider::googleAPI, defaults, nullptr, false, usage);
  auto budgeted = std::dynamic_pointer_cast<BudgetedAIStreamProvider>(provider);
  ASSERT_TRUE(budgeted);
  EXPECT_EQ(budgeted->base(), made.at(0));
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].provider, AIProvider::googleAPI);
  EXPECT_EQ(received[0].userDefaults, defaults);
  // Without the usage decorator the usage event reaches the consumer.
  auto consumed = env.wait(testing::consumeStream(provider->stream(request())));
  EXPECT_EQ(consumed.events.size(), 3u);
  EXPECT_TRUE(env.wait(usage->snapshot()).buckets.empty());
}

TEST_F(AIStreamProviderFactoryTest, UsageRecordingWrapsTheBudgetedProviderAndRecords) {
  auto provider =
      AIStreamProviderFactory::makeProvider(AIProvider::googleAPI, defaults, nullptr, true, usage);
  auto recording = std::dynamic_pointer_cast<UsageRecordingAIStreamProvider>(provider);
  ASSERT_TRUE(recording);
  EXPECT_EQ(recording->provider(), AIProvider::googleAPI);
  auto budgeted = std::dynamic_pointer_cast<BudgetedAIStreamProvider>(recording->base());
  ASSERT_TRUE(budgeted);
  EXPECT_EQ(budgeted->base(), made.at(0));

  auto consumed = env.wait(testing::consumeStream(provider->stream(request())));
  // Two events instead of the scripted three: the recorder keeps the usage report for the store.
  EXPECT_EQ(consumed.events,
            (std::vector{AIStreamEvent::assistantMessageDelta("hi"), AIStreamEvent::completed()}));
  auto buckets = env.wait(usage->snapshot()).buckets;
  ASSERT_EQ(buckets.size(), 1u);
  // The total of the scripted report, which shows that the report was stored and not just dropped.
  EXPECT_EQ(buckets[0].reportedTokens, 5);

  // Each call builds a new concrete provider.
  AIStreamProviderFactory::makeProvider(AIProvider::googleAPI, defaults, nullptr, true, usage);
  EXPECT_EQ(made.size(), 2u);
  EXPECT_NE(made[0], made[1]);
}

TEST_F(AIStreamProviderFactoryTest, RequestRefusedByTheBudgetStillCountsAsAFailedStream) {
  auto provider =
      AIStreamProviderFactory::makeProvider(AIProvider::googleAPI, defaults, nullptr, true, usage);
  // The text alone is one byte over the limit, so the request is too large whatever the rendered
  // instructions add.
  auto consumed = env.wait(testing::consumeStream(
      provider->stream(request(std::string(AIRequestBudget::kMaximumRequestBytes + 1, 'x')))));
  EXPECT_EQ(consumed.failureAs<AIRequestBudget::Failure>()->kind(),
            AIRequestBudget::Failure::Kind::requestTooLarge);
  // The concrete provider was built but its `stream` was never called, so the refusal came from
  // the budget layer.
  EXPECT_TRUE(made.at(0)->requests().empty());
  auto buckets = env.wait(usage->snapshot()).buckets;
  ASSERT_EQ(buckets.size(), 1u);
  EXPECT_EQ(buckets[0].requests, 1);
}

TEST_F(AIStreamProviderFactoryTest, ProviderNotInThisBuildEndsItsStreamWithATypedError) {
  // Guards the premise: with a maker registered for this entry the test would exercise a different
  // path.
  ASSERT_FALSE(AIStreamProviderFactory::hasConcreteProvider(AIProvider::deepseek));
  auto provider =
      AIStreamProviderFactory::makeProvider(AIProvider::deepseek, defaults, nullptr, false, usage);
  ASSERT_TRUE(std::dynamic_pointer_cast<BudgetedAIStreamProvider>(provider));
  auto consumed = env.wait(testing::consumeStream(provider->stream(request())));
  auto error = consumed.failureAs<AIStreamProviderFactoryError>();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->provider(), AIProvider::deepseek);
  EXPECT_EQ(std::string(error->what()),
            fullTitle(AIProvider::deepseek) + " is not available in this version of Ondrel.");
}

}  // namespace
}  // namespace ondrel
