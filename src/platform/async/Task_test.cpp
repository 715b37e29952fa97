/*
 * Checks coroutine tasks, executors, streams and continuations by starting work and then driving
 * it by hand. Apart from the plain check of `isCancellation`, a test first builds a
 * `TestEnvironment`, so that it outlives the tasks and handles declared after it. Starting a task
 * only queues it; `runUntilIdle`, `advance` or `wait` then make it progress, and the results are
 * read afterwards. State that closures write to is mostly shared through `shared_ptr`, because a
 * task's frame can outlive the expression that started it. Where a closure captures by reference,
 * the test drives it to its end before the referenced object leaves scope.
 */
#include "platform/async/Task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/async/AsyncStream.h"
#include "platform/async/Continuation.h"
#include "platform/async/TestEnvironment.h"

namespace ondrel::platform {
namespace {

using namespace std::chrono_literals;

// Cancelling during the sleep makes it throw, so no value is stored and the error becomes the
// task's result.
Task<int> delayedValue(Duration delay, int value) {
  co_await sleepFor(delay);
  co_return value;
}

Task<void> record(std::shared_ptr<std::vector<std::string>> log, Duration delay, std::string name) {
  co_await sleepFor(delay);
  log->push_back(name);
}

TEST(TaskTest, TaskDoesNotRunInsideTheCallThatStartsIt) {
  TestEnvironment env;
  auto ran = std::make_shared<bool>(false);
  auto task = spawn([ran]() -> Task<void> {
    *ran = true;
    co_return;
  });
  // Creating the task has only posted its first run to the main executor, so the flag must still
  // be false before the loop is driven.
  EXPECT_FALSE(*ran);
  env.runUntilIdle();
  EXPECT_TRUE(*ran);
  // `spawn` wraps the closure in an outer coroutine that awaits the inner one, so this is true
  // only once both have ended.
  EXPECT_TRUE(task.isDone());
}

TEST(TaskTest, ManualClockRunsShortAndLongDelaysInstantlyAndInOrder) {
  TestEnvironment env;
  auto log = std::make_shared<std::vector<std::string>>();
  auto longDelay = record(log, 180s, "retry window");
  auto shortDelay = record(log, 130ms, "reveal");
  // Runs both bodies up to their sleeps, so both delays are measured from the clock's starting
  // point.
  env.runUntilIdle();
  EXPECT_TRUE(log->empty());
  // 129 ms is one short of the 130 ms delay; the next step of 1 ms reaches it exactly. This pins
  // down that a timer fires at its deadline and not before.
  env.advance(129ms);
  EXPECT_TRUE(log->empty());
  env.advance(1ms);
  EXPECT_EQ(*log, std::vector<std::string>{"reveal"});
  env.advance(180s);
  EXPECT_EQ(*log, (std::vector<std::string>{"reveal", "retry window"}));
}

TEST(TaskTest, CancellingASleepingTaskThrowsCancellationErrorAtOnce) {
  TestEnvironment env;
  auto task = delayedValue(1h, 7);
  env.runUntilIdle();
  task.cancel();
  env.runUntilIdle();
  ASSERT_TRUE(task.isDone());
  EXPECT_THROW(task.result(), CancellationError);
  // The cancelled sleep must also withdraw its timer; otherwise the one-hour timer would still be
  // counted here.
  EXPECT_EQ(env.clock().pendingTimers(), 0u);
}

TEST(TaskTest, SleepInAnAlreadyCancelledTaskThrows) {
  TestEnvironment env;
  auto reachedSleep = std::make_shared<bool>(false);
  auto task = spawn([reachedSleep]() -> Task<void> {
    *reachedSleep = true;
    co_await sleepFor(0ms);
  });
  // The task has not run yet, so there is no handler to call and only the flag is set. The outer
  // coroutine still starts, fails to install its cancel handler when it awaits the closure's task,
  // and cancels that task instead. The closure's body then runs as far as the sleep, which throws
  // even for a zero duration.
  task.cancel();
  env.runUntilIdle();
  EXPECT_TRUE(*reachedSleep);
  EXPECT_THROW(task.result(), CancellationError);
}

TEST(TaskTest, AwaitingAChildReturnsItsValueAndCancellationReachesTheChild) {
  TestEnvironment env;
  auto parent = spawn([]() -> Task<int> { co_return co_await delayedValue(10ms, 5) + 1; });
  env.advance(10ms);
  EXPECT_EQ(parent.result(), 6);

  auto child = delayedValue(1h, 1);
  auto waiting = spawn([child]() -> Task<int> { co_return co_await child; });
  env.runUntilIdle();
  // The cancellation travels down through the handlers installed by each `co_await`: outer task,
  // closure task, then `child`. The child's sleep throws, and each `await_resume` rethrows the
  // stored error on the way back up.
  waiting.cancel();
  env.runUntilIdle();
  EXPECT_TRUE(child.isCancelled());
  EXPECT_THROW(waiting.result(), CancellationError);
}

// Runs its first job on a thread of its own, which then stays parked until `release()`: what that
// thread wrote in the job is ordered with nothing another thread does later, as the thread
// sanitizer sees it. Later jobs go to the pool.
class FirstJobParkedExecutor final : public Executor {
 public:
  // The latch must be released before joining, or the join would wait forever for a parked thread.
  // The thread is not joinable when nothing was ever posted.
  ~FirstJobParkedExecutor() override {
    release();
    if (thread_.joinable()) thread_.join();
  }
  // `first_` is a plain bool, so posts must not overlap. Here a single parent task has this
  // executor as its home, and each later post resumes that same suspended parent.
  void post(Job job) override {
    if (std::exchange(first_, false)) {
      // The thread takes its own reference to the latch, so while parked it reads no member of the
      // executor.
      thread_ = std::thread([job = std::move(job), parked = parked_]() mutable {
        job();
        parked->wait();
      });
      return;
    }
    Runtime::background()->post(std::move(job));
  }
  // Answering false makes a finishing child hand its parent to `resumeOn` instead of continuing it
  // directly on the child's thread.
  bool isCurrent() const override { return false; }
  void release() {
    // Both the test and the destructor call `release()`. The exchange lets only the first call
    // count down, since a latch of 1 must not be counted below zero.
    if (!released_.exchange(true)) parked_->count_down();
  }

 private:
  bool first_ = true;
  std::atomic<bool> released_{false};
  std::shared_ptr<std::latch> parked_ = std::make_shared<std::latch>(1);
  std::thread thread_;
};

// The parent awaits, in a loop, children that are already running and that a pool thread ends;
// each end resumes the parent on the pool, while the thread that suspended it the first time has
// done nothing since. That thread must have written nothing of the parent's frame once the child
// could resume it (the thread sanitizer reports the handle stored after a publishing
// `await_suspend`).
TEST(TaskTest, AParentResumedElsewhereIsNotWrittenByTheThreadThatSuspendedIt) {
  TestEnvironment env;
  auto home = std::make_shared<FirstJobParkedExecutor>();
  // A lambda's call operator is a member function, so the promise receives the lambda object first
  // and the tag second. The `promise_type` constructor with the `Self` parameter picks the home
  // executor.
  const auto awaitRunningChildren = [](detail::ExecutorTag, int rounds) -> Task<int> {
    int total = 0;
    for (int round = 0; round < rounds; ++round) {
      auto slot = std::make_shared<std::optional<Continuation<int>>>();
      auto started = std::make_shared<std::latch>(1);
      auto child = spawnOnBackground([slot, started]() -> Task<int> {
        co_return co_await withContinuation<int>([slot, started](Continuation<int> c) {
          *slot = c;
          started->count_down();
        });
      });
      // Waits until the child has started and stored its continuation. The await below therefore
      // meets a running task, and the posted job finds the slot filled. Once the parent has moved
      // to the pool, this blocks a pool thread while the child needs another one.
      started->wait();
      // Posted before the await, so the child may end before, during or after the parent's
      // suspension; repeating the round gives these orders more chances to occur.
      Runtime::background()->post([slot] { (*slot)->resume(1); });
      total += co_await child;
    }
    co_return total;
  };
  auto parent = awaitRunningChildren(detail::ExecutorTag{home}, 50);
  // 50 rounds add 1 each. The first thread stays parked until the parent has finished, as
  // `release()` comes only afterwards.
  EXPECT_EQ(env.wait(parent), 50);
  home->release();
}

TEST(TaskTest, WaitersOfASharedTaskCanBeCancelledWithoutCancellingIt) {
  TestEnvironment env;
  auto shared = delayedValue(10s, 8);
  // `value()` installs no cancel handler and its `await_resume` does not look at the waiter's
  // flag. Cancelling `first` therefore marks its tasks as cancelled but still lets 8 come through.
  // An `int` can be copied, so both waiters read the same stored result.
  auto first = spawn([shared]() -> Task<int> { co_return co_await shared.value(); });
  auto second = spawn([shared]() -> Task<int> { co_return co_await shared.value(); });
  env.runUntilIdle();
  first.cancel();
  env.advance(10s);
  EXPECT_FALSE(shared.isCancelled());
  EXPECT_EQ(first.result(), 8);  // the wait itself is not cancellable
  EXPECT_EQ(second.result(), 8);
}

TEST(TaskTest, ErrorsPropagateToTheAwaitingTask) {
  TestEnvironment env;
  auto task = spawn([]() -> Task<int> {
    auto failing = []() -> Task<int> {
      throw std::runtime_error("boom");
      // Never reached, but a `co_return` in the body is what makes the lambda a coroutine. Without
      // it the exception would leave the call itself instead of being stored in the task.
      co_return 0;
    };
    co_return co_await spawn(failing);
  });
  env.runUntilIdle();
  EXPECT_THROW(task.result(), std::runtime_error);
}

TEST(TaskTest, OnlyACancellationErrorCountsAsCancellation) {
  struct DerivedCancellation : CancellationError {};
  EXPECT_TRUE(isCancellation(std::make_exception_ptr(CancellationError())));
  EXPECT_TRUE(isCancellation(std::make_exception_ptr(DerivedCancellation())));
  EXPECT_FALSE(isCancellation(std::make_exception_ptr(std::runtime_error("boom"))));
  // A thrown `int` does not derive from `std::exception`, so the check must cope with any thrown
  // type.
  EXPECT_FALSE(isCancellation(std::make_exception_ptr(7)));
}

TEST(TaskTest, AResultThatCannotBeCopiedIsMovedToItsReader) {
  TestEnvironment env;
  auto producer = spawn([]() -> Task<std::unique_ptr<int>> { co_return std::make_unique<int>(4); });
  // The pointer is moved at every step: from the closure's task to the wrapper's, then to this
  // reader. A second read of `producer` would find a null pointer.
  auto reader = spawn([producer]() -> Task<int> { co_return *(co_await producer); });
  EXPECT_EQ(env.wait(reader), 4);
}

TEST(TaskTest, MainExecutorRunsJobsInPostingOrder) {
  TestEnvironment env;
  std::vector<int> order;
  for (int i = 0; i < 100; ++i) Runtime::main()->post([&order, i] { order.push_back(i); });
  env.runUntilIdle();
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
}

TEST(TaskTest, MainExecutorTellsItsObserversAfterEachJobUntilTheyAreRemoved) {
  TestEnvironment env;
  std::vector<std::string> seen;
  const auto id = Runtime::main()->addJobObserver([&seen] { seen.push_back("after"); });
  Runtime::main()->post([&seen] { seen.push_back("job 1"); });
  Runtime::main()->post([&seen] { seen.push_back("job 2"); });
  env.runUntilIdle();
  EXPECT_EQ(seen, (std::vector<std::string>{"job 1", "after", "job 2", "after"}));
  // Nothing runs, nothing is told.
  env.advance(std::chrono::minutes(1));
  EXPECT_EQ(seen.size(), 4u);
  // With the observer gone, job 3 adds only its own entry, which takes the count from 4 to 5.
  Runtime::main()->removeJobObserver(id);
  Runtime::main()->post([&seen] { seen.push_back("job 3"); });
  env.runUntilIdle();
  EXPECT_EQ(seen.back(), "job 3");
  EXPECT_EQ(seen.size(), 5u);
}

// Work for a quiet loop waits for the queue to empty and its time to come, arms no timer and is
// no job the observers of what a user sees are told of.
TEST(TaskTest, MainExecutorRunsQuietJobsOnceNothingIsQueuedAtOrAfterTheirTime) {
  TestEnvironment env;
  std::vector<std::string> seen;
  auto& main = env.mainExecutor();
  const auto observer = main.addJobObserver([&seen] { seen.push_back("after"); });
  // Posted first but due 1 s ahead, so the ordinary job overtakes it. Running until idle does not
  // start it early; only the advance makes it due, and no "after" follows it.
  main.postWhenQuiet(env.clock().now() + 1s, [&seen] { seen.push_back("quiet"); });
  main.post([&seen] { seen.push_back("job"); });
  env.runUntilIdle();
  EXPECT_EQ(seen, (std::vector<std::string>{"job", "after"}));
  EXPECT_EQ(env.clock().pendingTimers(), 0u);
  env.advance(1s);
  EXPECT_EQ(seen, (std::vector<std::string>{"job", "after", "quiet"}));
  main.removeJobObserver(observer);

  // The loop of the running program: a queued job goes first, and one due comes without a timer.
  seen.clear();
  // This loop runs on a real thread, so its due time comes from `steady_clock` and not from the
  // manual clock.
  MainExecutor loop;
  const auto now = std::chrono::steady_clock::now();
  // The quiet job also stops the loop. If it never ran, `run()` would not return and the join
  // below would hang.
  loop.postWhenQuiet(now, [&] {
    seen.push_back("quiet");
    loop.stop();
  });
  loop.post([&seen] { seen.push_back("job"); });
  std::thread([&loop] { loop.run(); }).join();
  EXPECT_EQ(seen, (std::vector<std::string>{"job", "quiet"}));
}

TEST(TaskTest, OnBackgroundRunsOffMainAndResumesOnMain) {
  TestEnvironment env;
  auto mainThread = std::this_thread::get_id();
  auto task = spawn([mainThread]() -> Task<bool> {
    // `onBackground` changes the home only of its own task. The awaiting task keeps the main
    // executor as its home and is resumed there.
    auto workerThread = co_await onBackground([] { return std::this_thread::get_id(); });
    co_return workerThread != mainThread&& Runtime::main()->isCurrent();
  });
  EXPECT_TRUE(env.wait(task));
}

TEST(TaskTest, SerialExecutorRunsJobsOneAtATimeInOrder) {
  TestEnvironment env;
  auto serial = std::make_shared<SerialExecutor>("test.serial");
  auto state = std::make_shared<std::pair<std::mutex, std::vector<int>>>();
  auto running = std::make_shared<std::atomic<int>>(0);
  auto overlap = std::make_shared<std::atomic<bool>>(false);
  for (int i = 0; i < 200; ++i) {
    serial->post([=] {
      // `fetch_add` returns the count before the increment, so anything but 0 means another job
      // was still inside.
      if (running->fetch_add(1) != 0) overlap->store(true);
      {
        std::lock_guard lock(state->first);
        state->second.push_back(i);
      }
      running->fetch_sub(1);
    });
  }
  // The checks below rely on this also waiting for the serial queue's jobs, not just for the main
  // executor.
  env.runUntilIdle();
  EXPECT_FALSE(overlap->load());
  ASSERT_EQ(state->second.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(state->second[i], i);
}

TEST(TaskTest, SerialExecutorSyncWaitsForTheWorkAndRunsInlineOnItsOwnQueue) {
  TestEnvironment env;
  auto serial = std::make_shared<SerialExecutor>("test.sync");
  auto order = std::make_shared<std::vector<int>>();
  serial->post([order] { order->push_back(1); });
  // The hand-off queues behind the job already posted and returns only once it has run.
  int answer = serial->sync([&] {
    order->push_back(2);
    // Nested on the same queue it must not wait for itself.
    return serial->sync([] { return 40; }) + 2;
  });
  EXPECT_EQ(answer, 42);
  EXPECT_EQ(*order, (std::vector<int>{1, 2}));
  EXPECT_THROW(serial->sync([]() -> int { throw std::runtime_error("failed"); }),
               std::runtime_error);
}

TEST(AsyncStreamTest, KeepingNewestDropsStaleValuesForASlowConsumer) {
  TestEnvironment env;
  auto [stream, continuation] = makeStream<int>(StreamBuffering::keepingNewest(1));
  for (int i = 1; i <= 5; ++i) continuation.yield(i);
  // The stream is captured by reference and moved from further down, so this task must be finished
  // first; the `wait` sees to that. Of the values 1 to 5, a buffer of one keeps only 5.
  auto first = spawn([&stream]() -> Task<std::optional<int>> { co_return co_await stream.next(); });
  EXPECT_EQ(env.wait(first), 5);
  continuation.yield(6);
  continuation.yield(7);
  continuation.finish();
  auto rest = spawn([s = std::move(stream)]() -> Task<std::vector<int>> {
    std::vector<int> values;
    while (auto value = co_await s.next()) values.push_back(*value);
    co_return values;
  });
  EXPECT_EQ(env.wait(rest), (std::vector<int>{7}));
}

TEST(AsyncStreamTest, ConsumerReceivesBufferedValuesThenTheEnd) {
  TestEnvironment env;
  auto [stream, continuation] = makeStream<int>();
  continuation.yield(1);
  continuation.yield(2);
  continuation.finish();
  continuation.yield(3);  // after the end: dropped
  auto consumer = spawn([s = std::move(stream)]() -> Task<std::vector<int>> {
    std::vector<int> values;
    while (auto value = co_await s.next()) values.push_back(*value);
    co_return values;
  });
  EXPECT_EQ(env.wait(consumer), (std::vector<int>{1, 2}));
}

TEST(AsyncStreamTest, ThrowingStreamDeliversValuesBeforeItsError) {
  TestEnvironment env;
  auto [stream, continuation] = makeThrowingStream<std::string>();
  auto consumer = spawn([s = std::move(stream)]() -> Task<std::string> {
    std::string text;
    try {
      while (auto value = co_await s.next()) text += *value;
    } catch (const std::runtime_error& error) {
      text += std::string("|") + error.what();
    }
    co_return text;
  });
  // Lets the consumer reach its first `next()`, so the values arrive while it is already waiting.
  env.runUntilIdle();
  continuation.yield("a");
  continuation.yield("b");
  continuation.finish(std::runtime_error("failed"));
  EXPECT_EQ(env.wait(consumer), "ab|failed");
}

TEST(AsyncStreamTest, CancellingAWaitingConsumerThrowsAndTerminatesTheStream) {
  TestEnvironment env;
  auto [stream, continuation] = makeStream<int>();
  auto reason = std::make_shared<std::optional<StreamTermination>>();
  continuation.onTermination([reason](StreamTermination why) { *reason = why; });
  auto consumer = spawn([s = std::move(stream)]() -> Task<void> { (void)co_await s.next(); });
  env.runUntilIdle();
  consumer.cancel();
  env.runUntilIdle();
  EXPECT_THROW(consumer.result(), CancellationError);
  EXPECT_EQ(*reason, StreamTermination::cancelled);
  EXPECT_FALSE(continuation.yield(1));
}

// The loop ignores what `yield` returns, so the only way out is the sleep throwing after a
// cancellation. The continuation is held by value in the frame and lives until then.
Task<void> produceForever(StreamContinuation<int> continuation) {
  for (int i = 0;; ++i) {
    continuation.yield(i);
    co_await sleepFor(10ms);
  }
}

TEST(AsyncStreamTest, DroppingTheStreamCancelsItsProducer) {
  TestEnvironment env;
  Task<void> producer;
  {
    auto [stream, continuation] = makeStream<int>();
    producer = produceForever(continuation);
    // The handler holds a task handle, which shares the task's core but not its frame. The
    // continuation inside the frame is thus still freed when the task ends.
    continuation.onTermination([producer](StreamTermination) { producer.cancel(); });
    // The producer yields at 0, 10, 20 and 30 ms and is then asleep until 40 ms. Leaving the block
    // drops the stream, which triggers the handler and cancels that sleep.
    env.advance(35ms);
    EXPECT_FALSE(producer.isDone());
  }
  env.runUntilIdle();
  EXPECT_TRUE(producer.isDone());
  EXPECT_THROW(producer.result(), CancellationError);
}

TEST(AsyncStreamTest, DroppingTheLastProducerFinishesTheStream) {
  TestEnvironment env;
  auto [stream, continuation] = makeStream<int>();
  auto consumer = spawn([s = std::move(stream)]() -> Task<int> {
    int count = 0;
    while (co_await s.next()) ++count;
    co_return count;
  });
  {
    // Moves the only continuation into the block, so its end drops the last producer. The value
    // yielded before that is still delivered, giving a count of 1.
    auto producer = std::move(continuation);
    producer.yield(1);
  }
  EXPECT_EQ(env.wait(consumer), 1);
}

TEST(AsyncStreamTest, ValuesFromAnotherThreadArriveInOrder) {
  TestEnvironment env;
  auto [stream, continuation] = makeStream<int>();
  auto consumer = spawn([s = std::move(stream)]() -> Task<long> {
    long sum = 0;
    int expected = 0;
    while (auto value = co_await s.next()) {
      // The values must arrive as 0, 1, 2 and so on; a gap or swap returns -1. In order, the sum
      // is 9999 * 10000 / 2 = 49995000.
      if (*value != expected++) co_return -1;
      sum += *value;
    }
    co_return sum;
  });
  std::thread producer([c = continuation] {
    for (int i = 0; i < 10000; ++i) c.yield(i);
    c.finish();
  });
  continuation = {};
  EXPECT_EQ(env.wait(consumer), 49995000L);
  // The consumer can see the end of the stream before the thread's function has returned, and
  // destroying a joinable `std::thread` would terminate the program.
  producer.join();
}

TEST(ContinuationTest, ResumesWithTheValueAndIgnoresLaterResumes) {
  TestEnvironment env;
  auto task = spawn([]() -> Task<std::string> {
    co_return co_await withContinuation<std::string>([](Continuation<std::string> c) {
      Runtime::background()->post([c] {
        c.resume("first");
        c.resume("second");
      });
    });
  });
  EXPECT_EQ(env.wait(task), "first");
}

TEST(ContinuationTest, CancellationEndsTheAwaitAndRunsOnCancel) {
  TestEnvironment env;
  auto stopped = std::make_shared<bool>(false);
  auto kept = std::make_shared<std::optional<Continuation<int>>>();
  auto task = spawn([stopped, kept]() -> Task<int> {
    // Keeping a copy stops the continuation from being dropped when this closure returns, which
    // would end the await with a different error.
    co_return co_await withContinuation<int>([kept](Continuation<int> c) { *kept = c; },
                                             [stopped] { *stopped = true; });
  });
  env.runUntilIdle();
  task.cancel();
  env.runUntilIdle();
  EXPECT_THROW(task.result(), CancellationError);
  EXPECT_TRUE(*stopped);
  (*kept)->resume(3);  // too late: ignored
  env.runUntilIdle();
}

// The continuation resumes the task on another pool thread, where it ends and its frame is freed,
// while `start` is still running: what `start` captured must outlive the frame.
TEST(ContinuationTest, AStartThatOutlivesItsTaskStillReadsItsCaptures) {
  TestEnvironment env;
  auto ended = std::make_shared<std::latch>(1);
  auto read = std::make_shared<std::atomic<int>>(0);
  auto parent = spawnOnBackground([ended, read]() -> Task<void> {
    co_await spawn([ended, read]() -> Task<void> {
      co_await withContinuation<void>(
          [probe = std::make_shared<int>(42), ended, read](Continuation<void> c) {
            Runtime::background()->post([c] { c.resume(); });
            // Blocks this pool thread until the parent has gone on, so another pool thread must
            // run the posted resume. By then the awaited task's frame has been destroyed, because
            // the final awaiter frees it before waking the waiters.
            ended->wait();
            read->store(*probe);
          });
    });
    // The awaited task's frame is gone by the time its awaiter goes on.
    ended->count_down();
  });
  env.wait(parent);
  // The parent can end while the start closure is still about to store the value, so waiting for
  // the parent alone is not enough before reading it.
  env.runUntilIdle();
  EXPECT_EQ(read->load(), 42);
}

TEST(ContinuationTest, DroppedContinuationEndsTheAwaitWithAnError) {
  TestEnvironment env;
  auto task = spawn(
      []() -> Task<int> { co_return co_await withContinuation<int>([](Continuation<int>) {}); });
  env.runUntilIdle();
  EXPECT_THROW(task.result(), ContinuationDroppedError);
}

}  // namespace
}  // namespace ondrel::platform

namespace ondrel::platform {
namespace {

// Guards against compilers that destroy a capturing lambda written inside a co_await twice.
struct LiveCounter {
  // Each constructor, copy and move included, adds one and the destructor takes one off. A
  // balanced run ends at 0, a double destruction goes below it and a leaked copy stays above it.
  static inline int live = 0;
  LiveCounter() { ++live; }
  LiveCounter(const LiveCounter&) { ++live; }
  LiveCounter(LiveCounter&&) noexcept { ++live; }
  ~LiveCounter() { --live; }
};

TEST(TaskTest, CapturingLambdasInsideAwaitExpressionsAreDestroyedOnce) {
  TestEnvironment env;
  LiveCounter::live = 0;
  {
    auto task = spawn([]() -> Task<int> {
      LiveCounter counter;
      int a = co_await onBackground([counter] { return 1; });
      int b = co_await withContinuation<int>([counter](Continuation<int> c) { c.resume(2); });
      co_return a + b;
    });
    // The results 1 and 2 add up to 3. A task destroys its frame before it is marked done, so the
    // counters held in frames are gone once the wait returns.
    EXPECT_EQ(env.wait(task), 3);
  }
  EXPECT_EQ(LiveCounter::live, 0);
}

}  // namespace
}  // namespace ondrel::platform
