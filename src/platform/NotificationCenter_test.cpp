/*
 * Tests a notification centre whose deliveries are queued on a test main executor and run by
 * runUntilIdle(). That gap between post and delivery lets a test check that nothing ran inline, or
 * remove an observer while its call is still waiting. Handlers record what they saw in locals or
 * in the fixture's log, which the test compares afterwards.
 */
#include "platform/NotificationCenter.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/async/TestEnvironment.h"

namespace ondrel::platform {
namespace {

class NotificationCenterTest : public ::testing::Test {
 protected:
  // Declared first, so it is built before the centre and the log and destroyed after them.
  TestEnvironment env_;
  std::shared_ptr<NotificationCenter> center_ = std::make_shared<NotificationCenter>();
  std::vector<std::string> log_;
};

TEST_F(NotificationCenterTest, DeliversOnMainInPostingOrderWithPayload) {
  bool onMain = true;
  auto token = center_->addObserver("Changed", [&](const Notification& n) {
    // Combined with the earlier result, so a single call off the main executor leaves it false.
    onMain = onMain && env_.mainExecutor().isCurrent();
    log_.push_back(std::any_cast<std::string>(n.userInfo.at("key")));
  });
  auto other = center_->addObserver("Other", [&](const Notification&) { log_.push_back("other"); });
  // The payload must be a real std::string: a bare literal would be stored as a const char* and
  // make the any_cast throw.
  center_->post(Notification{"Changed", {{"key", std::string("a")}}, {}});
  center_->post(Notification{"Changed", {{"key", std::string("b")}}, {}});
  center_->post(Notification{"Changed", {{"key", std::string("c")}}, {}});
  EXPECT_TRUE(log_.empty());  // never inline in post
  env_.runUntilIdle();
  EXPECT_EQ(log_, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(onMain);
}

TEST_F(NotificationCenterTest, PostsFromOtherThreadsArriveOnMainInEachThreadsOrder) {
  std::vector<std::pair<int, int>> seen;
  auto token = center_->addObserver("Tick", [&](const Notification& n) {
    EXPECT_TRUE(env_.mainExecutor().isCurrent());
    seen.emplace_back(std::any_cast<int>(n.userInfo.at("thread")),
                      std::any_cast<int>(n.userInfo.at("i")));
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < 50; ++i)
        center_->post(Notification{"Tick", {{"thread", t}, {"i", i}}, {}});
    });
  }
  // Joined before the queue is run, so the 4 x 50 = 200 posts are already made.
  for (auto& thread : threads) thread.join();
  env_.runUntilIdle();
  ASSERT_EQ(seen.size(), 200u);
  std::vector<int> next(4, 0);
  // next[t] is the number expected next from thread t. The threads may interleave freely: (0,0),
  // (2,0), (0,1) passes, but (0,1) before (0,0) fails.
  for (auto [t, i] : seen) EXPECT_EQ(i, next[t]++);
}

TEST_F(NotificationCenterTest, RemovedOrDroppedTokenGetsNoCallEvenForAnAlreadyQueuedPost) {
  int removedCalls = 0;
  int droppedCalls = 0;
  auto removed = center_->addObserver("N", [&](const Notification&) { ++removedCalls; });
  // Held in an optional so that reset() runs the token's destructor in mid-test.
  std::optional<NotificationCenter::Token> dropped =
      center_->addObserver("N", [&](const Notification&) { ++droppedCalls; });
  EXPECT_EQ(center_->observerCount("N"), 2u);
  center_->post("N");
  removed.remove();
  dropped.reset();
  EXPECT_FALSE(removed.isActive());
  // The queued job still owns both registrations, so their weak entries have not expired; the
  // count falls because they are no longer active.
  EXPECT_EQ(center_->observerCount("N"), 0u);
  env_.runUntilIdle();
  EXPECT_EQ(removedCalls, 0);
  EXPECT_EQ(droppedCalls, 0);
}

TEST_F(NotificationCenterTest, ObserverRemovedByAnEarlierHandlerOfTheSamePostIsNotCalled) {
  NotificationCenter::Token second;
  int secondCalls = 0;
  // Both observers are targets of the same post. Equal keys in the multimap keep insertion order,
  // so this handler runs first, and the active check before the second call stops it.
  auto first = center_->addObserver("N", [&](const Notification&) { second.remove(); });
  second = center_->addObserver("N", [&](const Notification&) { ++secondCalls; });
  center_->post("N");
  env_.runUntilIdle();
  EXPECT_EQ(secondCalls, 0);
}

TEST_F(NotificationCenterTest, AssigningATokenEndsTheObservationItHeld) {
  int oldCalls = 0;
  int newCalls = 0;
  auto token = center_->addObserver("N", [&](const Notification&) { ++oldCalls; });
  // The new observer is added before the assignment removes the old one, so both exist for a
  // moment and only the new one remains.
  token = center_->addObserver("N", [&](const Notification&) { ++newCalls; });
  EXPECT_TRUE(token.isActive());
  EXPECT_EQ(center_->observerCount("N"), 1u);
  center_->post("N");
  env_.runUntilIdle();
  EXPECT_EQ(oldCalls, 0);
  EXPECT_EQ(newCalls, 1);
}

TEST_F(NotificationCenterTest, HandlerCanRemoveItselfAndPostAgain) {
  NotificationCenter::Token self;
  self = center_->addObserver("N", [&](const Notification&) {
    log_.push_back("n");
    // Drops the token's reference while the handler runs; the delivery job holds another, so the
    // handler and its captures stay alive.
    self.remove();
    center_->post("N");  // nobody left to hear it
  });
  center_->post("N");
  env_.runUntilIdle();
  EXPECT_EQ(log_, (std::vector<std::string>{"n"}));
}

}  // namespace
}  // namespace ondrel::platform
