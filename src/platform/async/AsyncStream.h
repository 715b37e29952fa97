#pragma once
// Asynchronous streams: one consumer, any number of producers, an unbounded buffer (or one that
// keeps only the newest values, `StreamBuffering::keepingNewest`).
//
// `makeStream<T>()` / `makeThrowingStream<T>()` return the consumer (`AsyncStream`) and a producer
// handle (`StreamContinuation`, copyable). Producers `yield` values and end the stream with
// `finish()` (or `finish(error)` for a throwing stream). The consumer awaits `next()`, which
// returns the next value, or nullopt once the stream has finished and the buffer is empty; a
// throwing stream throws its error once, after the buffered values.
//
// Termination: the stream terminates when it is finished, when the last producer handle is dropped
// (as a finish), when the consumer's task is cancelled while awaiting `next()` (which then throws
// CancellationError), or when the consumer is destroyed. The `onTermination` handler runs once, on
// the thread that caused the termination, with the reason; providers use it to cancel the task that
// produces the values. Values yielded after termination are dropped.
#include <coroutine>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/async/Task.h"

namespace ondrel::platform {

enum class StreamTermination { finished, cancelled };

// How many values a stream keeps for a consumer that has not asked yet: all of them, or only the
// newest few (a progress or "latest state" stream, where a slow consumer should skip stale values).
struct StreamBuffering {
  std::size_t limit = 0;  // 0: unbounded
  static StreamBuffering unbounded() { return {}; }
  static StreamBuffering keepingNewest(std::size_t count) { return {count == 0 ? 1 : count}; }
};

namespace detail {

template <typename T>
class StreamCore {
 public:
  explicit StreamCore(StreamBuffering buffering = {}) : limit_(buffering.limit) {}

  // Returns false when the stream has terminated (the value is dropped).
  bool yield(T value) {
    Waiter waiter;
    {
      std::lock_guard lock(mutex_);
      if (terminated_) return false;
      buffer_.push_back(std::move(value));
      if (limit_ > 0 && buffer_.size() > limit_) buffer_.pop_front();
      waiter = std::exchange(waiter_, {});
    }
    wake(waiter);
    return true;
  }

  void finish(std::exception_ptr error) {
    Waiter waiter;
    std::move_only_function<void(StreamTermination)> handler;
    {
      std::lock_guard lock(mutex_);
      if (terminated_) return;
      terminated_ = true;
      error_ = std::move(error);  // the consumer must end up holding the only reference
      waiter = std::exchange(waiter_, {});
      handler = std::exchange(onTermination_, nullptr);
    }
    if (handler) handler(StreamTermination::finished);
    wake(waiter);
  }

  // The consumer went away or was cancelled.
  void cancel() {
    Waiter waiter;
    std::move_only_function<void(StreamTermination)> handler;
    {
      std::lock_guard lock(mutex_);
      consumerCancelled_ = true;
      buffer_.clear();
      waiter = std::exchange(waiter_, {});
      if (terminated_) {
        // Already finished: the handler ran then.
      } else {
        terminated_ = true;
        handler = std::exchange(onTermination_, nullptr);
      }
    }
    if (handler) handler(StreamTermination::cancelled);
    wake(waiter);
  }

  void setOnTermination(std::move_only_function<void(StreamTermination)> handler) {
    StreamTermination reason;
    {
      std::lock_guard lock(mutex_);
      if (!terminated_) {
        onTermination_ = std::move(handler);
        return;
      }
      reason = consumerCancelled_ ? StreamTermination::cancelled : StreamTermination::finished;
    }
    if (handler) handler(reason);
  }

  bool isTerminated() const {
    std::lock_guard lock(mutex_);
    return terminated_;
  }

  // --- consumer side ---
  bool hasItemOrEnd() const {
    std::lock_guard lock(mutex_);
    return !buffer_.empty() || terminated_;
  }
  // Registers the waiter unless an item or the end is already there (then false).
  bool setWaiter(std::coroutine_handle<> handle, std::shared_ptr<Executor> executor) {
    std::lock_guard lock(mutex_);
    if (!buffer_.empty() || terminated_) return false;
    waiter_ = {handle, std::move(executor)};
    return true;
  }
  // Takes the registered waiter back, if it is still there (cancellation races a yield).
  bool takeWaiterBack(std::coroutine_handle<> handle) {
    std::lock_guard lock(mutex_);
    if (waiter_.handle != handle) return false;
    waiter_ = {};
    return true;
  }
  // The next value, or nullopt at the end; throws the finishing error once.
  std::optional<T> take() {
    std::lock_guard lock(mutex_);
    if (!buffer_.empty()) {
      T value = std::move(buffer_.front());
      buffer_.pop_front();
      return value;
    }
    if (error_ && !consumerCancelled_) {
      auto error = std::exchange(error_, nullptr);
      std::rethrow_exception(error);
    }
    return std::nullopt;
  }

 private:
  struct Waiter {
    std::coroutine_handle<> handle;
    std::shared_ptr<Executor> executor;
  };
  static void wake(Waiter& waiter) {
    if (waiter.handle) resumeOn(waiter.executor, waiter.handle);
  }

  mutable std::mutex mutex_;
  std::deque<T> buffer_;
  std::size_t limit_ = 0;
  bool terminated_ = false;
  bool consumerCancelled_ = false;
  std::exception_ptr error_;
  Waiter waiter_;
  std::move_only_function<void(StreamTermination)> onTermination_;
};

// Finishes the stream when the last producer handle goes away.
template <typename T>
struct ProducerToken {
  explicit ProducerToken(std::shared_ptr<StreamCore<T>> c) : core(std::move(c)) {}
  ProducerToken(const ProducerToken&) = delete;
  ProducerToken& operator=(const ProducerToken&) = delete;
  ~ProducerToken() { core->finish(nullptr); }
  std::shared_ptr<StreamCore<T>> core;
};

}  // namespace detail

template <typename T, bool Throwing>
class BasicAsyncStream;
template <typename T, bool Throwing>
class BasicStreamContinuation;
template <typename T, bool Throwing>
std::pair<BasicAsyncStream<T, Throwing>, BasicStreamContinuation<T, Throwing>> makeBasicStream();

template <typename T, bool Throwing>
class BasicStreamContinuation {
 public:
  BasicStreamContinuation() = default;
  bool yield(T value) const { return token_ && token_->core->yield(std::move(value)); }
  void finish() const {
    if (token_) token_->core->finish(nullptr);
  }
  template <typename E>
    requires Throwing
  void finish(E error) const {
    if (token_) token_->core->finish(std::make_exception_ptr(std::move(error)));
  }
  void finishWithException(std::exception_ptr error) const
    requires Throwing
  {
    if (token_) token_->core->finish(error);
  }
  void onTermination(std::move_only_function<void(StreamTermination)> handler) const {
    if (token_) token_->core->setOnTermination(std::move(handler));
  }
  bool isTerminated() const { return !token_ || token_->core->isTerminated(); }

 private:
  template <typename U, bool W>
  friend std::pair<BasicAsyncStream<U, W>, BasicStreamContinuation<U, W>> makeBasicStream(
      StreamBuffering);
  explicit BasicStreamContinuation(std::shared_ptr<detail::StreamCore<T>> core)
      : token_(std::make_shared<detail::ProducerToken<T>>(std::move(core))) {}
  std::shared_ptr<detail::ProducerToken<T>> token_;
};

template <typename T, bool Throwing>
class BasicAsyncStream {
 public:
  BasicAsyncStream() = default;
  BasicAsyncStream(BasicAsyncStream&& other) noexcept = default;
  BasicAsyncStream& operator=(BasicAsyncStream&& other) noexcept {
    if (this != &other) {
      release();
      core_ = std::move(other.core_);
    }
    return *this;
  }
  BasicAsyncStream(const BasicAsyncStream&) = delete;
  BasicAsyncStream& operator=(const BasicAsyncStream&) = delete;
  ~BasicAsyncStream() { release(); }

  struct NextAwaiter {
    struct Operation {
      std::mutex mutex;
      bool cancelled = false;
      bool registered = false;
    };
    std::shared_ptr<detail::StreamCore<T>> core;
    std::shared_ptr<detail::TaskCore> task;
    std::shared_ptr<Operation> op = std::make_shared<Operation>();

    bool await_ready() const noexcept { return false; }
    template <detail::TaskPromise P>
    bool await_suspend(std::coroutine_handle<P> h) {
      // Everything is copied to locals: once the waiter is published another thread may resume
      // the consumer, and this awaiter must not be touched after that.
      auto streamCore = core;
      auto operation = op;
      auto home = h.promise().home;
      std::coroutine_handle<> waiting = h;
      task = h.promise().coreBase;
      std::weak_ptr<detail::StreamCore<T>> weakCore = streamCore;
      bool installed = task->setCancelHandler([weakCore, operation, home, waiting] {
        std::unique_lock lock(operation->mutex);
        operation->cancelled = true;
        if (!operation->registered) return;  // the registration sees the flag
        auto c = weakCore.lock();
        if (!c || !c->takeWaiterBack(waiting)) {
          operation->cancelled = false;  // a value won the race; the next await throws
          return;
        }
        lock.unlock();
        c->cancel();
        detail::resumeOn(home, waiting);
      });
      std::unique_lock lock(operation->mutex);
      if (!installed || operation->cancelled) {
        operation->cancelled = true;
        lock.unlock();
        streamCore->cancel();
        return false;
      }
      operation->registered = streamCore->setWaiter(waiting, home);
      return operation->registered;
    }
    std::optional<T> await_resume() {
      if (task) task->clearCancelHandler();
      {
        std::lock_guard lock(op->mutex);
        if (op->cancelled) throw CancellationError();
      }
      return core->take();
    }
  };

  // Awaited by the one consumer task.
  NextAwaiter next() const { return NextAwaiter{core_}; }
  bool isValid() const { return core_ != nullptr; }

 private:
  template <typename U, bool W>
  friend std::pair<BasicAsyncStream<U, W>, BasicStreamContinuation<U, W>> makeBasicStream(
      StreamBuffering);
  explicit BasicAsyncStream(std::shared_ptr<detail::StreamCore<T>> core) : core_(std::move(core)) {}
  void release() {
    if (core_) core_->cancel();
    core_.reset();
  }
  std::shared_ptr<detail::StreamCore<T>> core_;
};

template <typename T, bool Throwing>
std::pair<BasicAsyncStream<T, Throwing>, BasicStreamContinuation<T, Throwing>> makeBasicStream(
    StreamBuffering buffering = {}) {
  auto core = std::make_shared<detail::StreamCore<T>>(buffering);
  return {BasicAsyncStream<T, Throwing>(core), BasicStreamContinuation<T, Throwing>(core)};
}

template <typename T>
using AsyncStream = BasicAsyncStream<T, false>;
template <typename T>
using AsyncThrowingStream = BasicAsyncStream<T, true>;
template <typename T>
using StreamContinuation = BasicStreamContinuation<T, false>;
template <typename T>
using ThrowingStreamContinuation = BasicStreamContinuation<T, true>;

template <typename T>
std::pair<AsyncStream<T>, StreamContinuation<T>> makeStream(StreamBuffering buffering = {}) {
  return makeBasicStream<T, false>(buffering);
}
template <typename T>
std::pair<AsyncThrowingStream<T>, ThrowingStreamContinuation<T>> makeThrowingStream(
    StreamBuffering buffering = {}) {
  return makeBasicStream<T, true>(buffering);
}

}  // namespace ondrel::platform
