/*
 * Checks the budget arithmetic at its exact boundaries, the recognition of overflow reports, and
 * the stream provider that applies both around a base provider. Expected sizes are computed from
 * the request's own measured texts instead of being fixed, so the boundary tests follow the
 * request. The provider tests play scripted events and errors through the wrapper, then look at
 * what the consumer received and what the base provider was asked.
 */
#include "ai/core/AIRequestBudget.h"

#include <gtest/gtest.h>

#include "ai/core/AIStreamTestSupport.h"
#include "ai/core/BudgetedAIStreamProvider.h"
#include "ai/core/models/ProviderSettings.h"
#include "platform/UserDefaults.h"
#include "platform/async/TestEnvironment.h"

namespace ondrel {
namespace {

using Failure = AIRequestBudget::Failure;
using testing::ScriptedAIStreamProvider;

// Fills two texts, the instructions and the request; the boundary test below counts on two when it
// adds 16 * 2.
AIStreamRequest requestFor(std::string model, std::string text) {
  AIStreamRequest request;
  request.model = std::move(model);
  request.input.appInstructions = "Be brief.";
  request.input.request = std::move(text);
  return request;
}

// Sums the same texts that check measures, so the byte boundary can be hit exactly.
std::int64_t measuredBytes(const AIStreamRequest& request) {
  std::int64_t bytes = 0;
  for (const auto& text : request.measuredTexts()) bytes += static_cast<std::int64_t>(text.size());
  return bytes;
}

// Every measured text is ASCII in these requests.
std::int64_t asciiEstimate(const AIStreamRequest& request) {
  // Rounds up as check does: 9 bytes give 3 tokens.
  return (measuredBytes(request) + 3) / 4;
}

// The name and provider are fillers, since check reads only the two limits of a profile it is
// given.
AIModelProfile profileWith(std::optional<std::int64_t> context,
                           std::optional<std::int64_t> output = std::nullopt) {
  return {"m", AIProvider::codex, context, output};
}

TEST(AIRequestBudgetTest, ByteLimitIsExactAndAppliesWithoutAContextLimit) {
  // A custom OpenAI-compatible model has no context limit.
  auto request = requestFor("custom-openai:abc:model", "x");
  // Subtracting the one byte of "x" leaves the fixed part of the request, so the filler below
  // brings the sum to the limit exactly.
  const auto overhead = measuredBytes(request) - 1;
  request.input.request = std::string(AIRequestBudget::kMaximumRequestBytes - overhead, 'x');
  ASSERT_EQ(measuredBytes(request), AIRequestBudget::kMaximumRequestBytes);
  EXPECT_TRUE(AIRequestBudget::check(request, std::nullopt));
  request.input.request.push_back('x');
  EXPECT_EQ(AIRequestBudget::check(request, std::nullopt).error(),
            Failure(Failure::Kind::requestTooLarge));
  // The byte limit must win even where the context would be ample: 33,554,433 ASCII bytes are an
  // estimate of only 8,388,609 tokens.
  EXPECT_EQ(AIRequestBudget::check(request, profileWith(100'000'000)).error().kind(),
            Failure::Kind::requestTooLarge);
}

TEST(AIRequestBudgetTest, ReserveAndMarginFollowTheModelLimits) {
  // The rows cover, in order, the 8,192 cap, a quarter below the output limit, a quarter with no
  // output limit, the 4,096 cap, and contexts under 4, where the reserve is 1.
  struct Case {
    std::int64_t context;
    std::optional<std::int64_t> output;
    std::int64_t reserve;
  } cases[] = {{200'000, 64'000, 8'192},       {24'000, 8'000, 6'000}, {7'968, std::nullopt, 1'992},
               {100'000, std::nullopt, 4'096}, {3, std::nullopt, 1},   {3, 5, 1}};
  for (const auto& c : cases) {
    EXPECT_EQ(AIRequestBudget::answerReserve(c.context, c.output), c.reserve) << c.context;
  }
  // 5,119 and 5,120 lie on either side of the switch from the fixed margin to a fifth and must
  // agree.
  EXPECT_EQ(AIRequestBudget::safetyMargin(5'119), 1'024);
  EXPECT_EQ(AIRequestBudget::safetyMargin(5'120), 1'024);
  EXPECT_EQ(AIRequestBudget::safetyMargin(10'000), 2'000);
}

TEST(AIRequestBudgetTest, TotalEqualToTheContextLimitPassesAndOneMoreFails) {
  // Large enough that the answer reserve is capped at 4,096 either side of the boundary.
  auto request = requestFor("gpt-5.5", std::string(80'000, 'a'));
  const auto estimate = asciiEstimate(request);
  // With 9 bytes of instructions and 80,000 of request the estimate is 20,003, so the sum is
  // 20,003 + 4,000 + 32 + 4,096 = 28,131. A quarter of that is well over 4,096, so lowering the
  // context by one leaves the reserve unchanged.
  const auto needed = estimate + AIRequestBudget::safetyMargin(estimate) + 16 * 2 + 4'096;
  EXPECT_TRUE(AIRequestBudget::check(request, profileWith(needed)));
  EXPECT_EQ(AIRequestBudget::check(request, profileWith(needed - 1)).error().message(),
            "This conversation is too long for the selected model. Remove some references, start "
            "a new chat, or choose a model with a larger context. Your note has not been "
            "shortened.");
  // A blank history message adds no text; a non-blank one adds its text and 16 tokens.
  request.history.push_back({ChatMessage::Role::assistant, "   "});
  EXPECT_TRUE(AIRequestBudget::check(request, profileWith(needed)));
  request.history.push_back({ChatMessage::Role::assistant, "ok"});
  EXPECT_FALSE(AIRequestBudget::check(request, profileWith(needed)));
}

TEST(AIRequestBudgetTest, StoredOpenRouterLimitsReplaceTheBuiltInProfile) {
  auto defaults = platform::UserDefaults::inMemory();
  auto request = requestFor("openrouter:acme/model", std::string(1'000, 'a'));
  // Passes first with an empty store, which shows that the later refusal comes from the saved
  // limits.
  EXPECT_TRUE(AIRequestBudget::check(request, std::nullopt, defaults.get()));
  // With 1,009 bytes in two texts the request needs 253 + 1,024 + 32 + 375 = 1,684 tokens, more
  // than the 1,500 stored here.
  saveOpenRouterModelMetadata({{"openrouter:acme/model", {1'500, std::nullopt}}}, *defaults);
  EXPECT_EQ(AIRequestBudget::check(request, std::nullopt, defaults.get()).error().kind(),
            Failure::Kind::contextTooLarge);
}

// The last two rows guard against matching too much: one has "limit" and "exceed" without "input
// token", the other "input token" without "exceed".
TEST(AIRequestBudgetTest, ContextOverflowReportsAreRecognisedWhateverTheCase) {
  struct Case {
    const char* description;
    bool overflow;
  } cases[] = {
      {"This model's Maximum Context Length is 128000 tokens.", true},
      {"The INPUT TOKEN count 300000 exceeds the limit", true},
      {"input token count exceeds the maximum", true},
      {"error: context_length_exceeded", true},
      {"Prompt is too long: 210000 tokens > 200000 maximum", true},
      {"Rate limit exceeded, try again later", false},
      {"input token accounting failed", false},
  };
  for (const auto& c : cases) {
    auto mapped = AIRequestBudget::mapProviderError(
        std::make_exception_ptr(std::runtime_error(c.description)));
    // No stream runs here; the struct is filled by hand so that failureAs can test the type of the
    // mapped error.
    testing::ConsumedStream consumed{{}, mapped};
    EXPECT_EQ(consumed.failureAs<Failure>().has_value(), c.overflow) << c.description;
  }
  auto cancelled = std::make_exception_ptr(platform::CancellationError());
  // Exception pointers compare equal only when they refer to the same exception object, so this
  // proves the cancellation was handed back and not rebuilt.
  EXPECT_EQ(AIRequestBudget::mapProviderError(cancelled), cancelled);
}

class BudgetedAIStreamProviderTest : public ::testing::Test {
 protected:
  // Drives the coroutines: tests wait on a task through it or let pending work run until idle.
  platform::TestEnvironment env;
};

// The 40,000 letters alone come to 10,000 tokens, over the model's context. The base is scripted
// to succeed, so the empty event list and the empty request log together show the refusal came
// first.
TEST_F(BudgetedAIStreamProviderTest, RefusedRequestNeverReachesTheBaseProvider) {
  auto base = std::make_shared<ScriptedAIStreamProvider>(std::vector{AIStreamEvent::completed()});
  BudgetedAIStreamProvider budgeted(base);
  // Cloudflare's small model has a context of 7,968 tokens.
  auto request = requestFor("cloudflare:@cf/meta/llama-3.1-8b-instruct", std::string(40'000, 'a'));
  auto consumed = env.wait(testing::consumeStream(budgeted.stream(request)));
  EXPECT_TRUE(consumed.events.empty());
  EXPECT_EQ(consumed.failureAs<Failure>(), Failure(Failure::Kind::contextTooLarge));
  EXPECT_TRUE(base->requests().empty());
}

// Runs three bases in turn: one that succeeds, one that fails with an overflow report after an
// event, and one that fails for another reason.
TEST_F(BudgetedAIStreamProviderTest, PassesEventsOnAndMapsTheBaseProvidersOverflowError) {
  std::vector events{AIStreamEvent::assistantMessageDelta("Hi"), AIStreamEvent::completed()};
  auto passing = std::make_shared<ScriptedAIStreamProvider>(events);
  auto consumed = env.wait(
      testing::consumeStream(BudgetedAIStreamProvider(passing).stream(requestFor("gpt-5.5", "q"))));
  EXPECT_EQ(consumed.events, events);
  EXPECT_FALSE(consumed.failure);
  EXPECT_EQ(passing->requests().at(0).input.request, "q");

  auto overflowing = std::make_shared<ScriptedAIStreamProvider>(
      std::vector{AIStreamEvent::assistantMessageDelta("H")},
      std::make_exception_ptr(std::runtime_error("maximum context length is 8192 tokens")));
  consumed = env.wait(testing::consumeStream(
      BudgetedAIStreamProvider(overflowing).stream(requestFor("gpt-5.5", "q"))));
  // The event sent before the failure must still arrive; only the error that follows it is
  // replaced.
  EXPECT_EQ(consumed.events.size(), 1u);
  EXPECT_EQ(consumed.failureAs<Failure>(), Failure(Failure::Kind::contextTooLarge));

  auto other = std::make_shared<ScriptedAIStreamProvider>(
      std::vector<AIStreamEvent>{}, std::make_exception_ptr(std::runtime_error("rate limited")));
  consumed = env.wait(
      testing::consumeStream(BudgetedAIStreamProvider(other).stream(requestFor("gpt-5.5", "q"))));
  // An unrelated error keeps both its type and its text.
  EXPECT_STREQ(consumed.failureAs<std::runtime_error>()->what(), "rate limited");
}

TEST_F(BudgetedAIStreamProviderTest, ConsumerThatStopsReadingCancelsTheBaseProvider) {
  auto base = std::make_shared<ScriptedAIStreamProvider>(
      std::vector{AIStreamEvent::assistantMessageDelta("a")}, nullptr, true);
  auto provider = std::make_shared<BudgetedAIStreamProvider>(base);
  {
    // The inner scope is the point of the test: destroying the stream after one event is how the
    // consumer stops reading. The spawned task refers to the stream, so it has to be waited for
    // before the scope closes.
    auto stream = provider->stream(requestFor("gpt-5.5", "q"));
    auto first = platform::spawn([&stream]() -> platform::Task<std::optional<AIStreamEvent>> {
      co_return co_await stream.next();
    });
    EXPECT_EQ(env.wait(first), AIStreamEvent::assistantMessageDelta("a"));
  }
  // Lets the cancellation travel through the wrapper to the base before it is checked.
  env.runUntilIdle();
  EXPECT_TRUE(base->wasCancelled());
}

}  // namespace
}  // namespace ondrel
