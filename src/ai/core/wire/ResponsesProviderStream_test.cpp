/*
 * Checks how a turn's ending shows up in the stream and how dropping the stream reaches the turn.
 * The first test runs one producer with three endings; the second abandons a stream whose turn is
 * still asleep.
 */
#include "ai/core/wire/ResponsesProviderStream.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "ai/core/AIStreamTestSupport.h"
#include "platform/async/TestEnvironment.h"

namespace ondrel {
namespace {

using namespace std::chrono_literals;
using testing::ConsumedStream;

// The translator answers every error with a logic_error, so seeing that type proves it ran, and a
// cancelled turn without a failure proves it was not applied there.
TEST(ResponsesProviderStreamTest, ACancelledTurnEndsQuietlyAndOtherErrorsAreTranslated) {
  platform::TestEnvironment env;
  enum class Ending { finished, cancelled, failed };
  const auto consume = [&](Ending ending) {
    auto stream = makeResponsesProviderStream(
        [ending](AIEventContinuation continuation) -> platform::Task<void> {
          // This event precedes each ending, so the checks also show that text sent before a
          // cancellation is still delivered.
          continuation.yield(AIStreamEvent::assistantMessageDelta("Hi"));
          if (ending == Ending::cancelled) throw platform::CancellationError();
          if (ending == Ending::failed) throw std::runtime_error("status 500");
          continuation.yield(AIStreamEvent::completed());
          continuation.finish();
          co_return;
        },
        [](std::exception_ptr) {
          return std::make_exception_ptr(std::logic_error("the provider's own error"));
        });
    return env.wait(testing::consumeStream(std::move(stream)));
  };

  auto finished = consume(Ending::finished);
  EXPECT_EQ(finished.failure, nullptr);
  EXPECT_EQ(finished.events,
            (std::vector{AIStreamEvent::assistantMessageDelta("Hi"), AIStreamEvent::completed()}));
  auto cancelled = consume(Ending::cancelled);
  EXPECT_EQ(cancelled.failure, nullptr);
  EXPECT_EQ(cancelled.events, (std::vector{AIStreamEvent::assistantMessageDelta("Hi")}));
  auto failed = consume(Ending::failed);
  ASSERT_TRUE(failed.failureAs<std::logic_error>());
  EXPECT_STREQ(failed.failureAs<std::logic_error>()->what(), "the provider's own error");
}

TEST(ResponsesProviderStreamTest, AConsumerThatStopsReadingCancelsTheTurn) {
  platform::TestEnvironment env;
  auto cancelled = std::make_shared<bool>(false);
  {
    // The stream lives only in this block; leaving the block destroys it unread, which stands for
    // a consumer that stops.
    auto stream =
        makeResponsesProviderStream([cancelled](AIEventContinuation) -> platform::Task<void> {
          try {
            co_await platform::sleepFor(1h);
          } catch (const platform::CancellationError&) {
            *cancelled = true;
            throw;
          }
        });
    // Lets the turn reach its sleep first, so that the cancellation finds it running.
    env.runUntilIdle();
    EXPECT_FALSE(*cancelled);
  }
  // The turn needs another chance to run before its catch block can set the flag.
  env.runUntilIdle();
  EXPECT_TRUE(*cancelled);
}

}  // namespace
}  // namespace ondrel
