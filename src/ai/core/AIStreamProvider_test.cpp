/*
 * Runs `relayCollectedEvents` inside a stream from `makeProviderStream` and checks what a consumer
 * sees when the operation succeeds and when it throws.
 */
#include "ai/core/AIStreamProvider.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "ai/core/AIStreamTestSupport.h"
#include "platform/async/TestEnvironment.h"

namespace ondrel {
namespace {

using testing::ConsumedStream;

// Builds and drains one stream. `succeeds` is captured by value at both levels because the task
// may run after the outer lambda has returned.
ConsumedStream relay(platform::TestEnvironment& env, bool succeeds) {
  auto stream = makeProviderStream([succeeds](AIEventContinuation continuation) {
    return relayCollectedEvents(
        [succeeds]() -> platform::Task<std::vector<AIStreamEvent>> {
          if (!succeeds) throw std::runtime_error("rate limited");
          co_return std::vector{AIStreamEvent::assistantMessage("Hello"),
                                AIStreamEvent::reasoningSummary("thought")};
        },
        continuation,
        [](std::exception_ptr) {
          // Differs from the events of the success path, so a test can tell which of the two
          // callbacks supplied what the consumer received.
          return std::vector{AIStreamEvent::assistantMessageDelta("partial")};
        });
  });
  return env.wait(testing::consumeStream(std::move(stream)));
}

TEST(RelayCollectedEventsTest, SuccessYieldsTheEventsThenCompletedAndEndsNormally) {
  platform::TestEnvironment env;
  auto consumed = relay(env, true);
  EXPECT_EQ(consumed.failure, nullptr);
  EXPECT_EQ(consumed.events,
            (std::vector{AIStreamEvent::assistantMessage("Hello"),
                         AIStreamEvent::reasoningSummary("thought"), AIStreamEvent::completed()}));
}

TEST(RelayCollectedEventsTest, FailureYieldsTheErrorEventsWithoutCompletedAndEndsWithTheError) {
  platform::TestEnvironment env;
  auto consumed = relay(env, false);
  EXPECT_EQ(consumed.events, (std::vector{AIStreamEvent::assistantMessageDelta("partial")}));
  // The original exception type has to survive the trip through the stream; a wrapped error would
  // give no value here.
  auto error = consumed.failureAs<std::runtime_error>();
  ASSERT_TRUE(error);
  EXPECT_STREQ(error->what(), "rate limited");
}

}  // namespace
}  // namespace ondrel
