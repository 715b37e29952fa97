#pragma once
// The result of one shared token refresh, handed to every caller that waits for it. A waiter that
// is cancelled leaves; the refresh goes on for the others. Safe from any thread.
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/async/Continuation.h"
#include "platform/async/Task.h"

namespace ondrel {

struct OAuthRefreshOutcome {
  std::mutex mutex;  // guards the fields below
  bool done = false;
  std::string token;
  std::exception_ptr error;
  std::vector<platform::Continuation<std::string>> waiters;

  void complete(std::string value, std::exception_ptr failure) {
    std::vector<platform::Continuation<std::string>> toResume;
    {
      std::lock_guard guard(mutex);
      done = true;
      token = std::move(value);
      error = failure;
      toResume = std::move(waiters);
    }
    for (auto& waiter : toResume) {
      if (failure) {
        waiter.resumeWithException(failure);
      } else {
        waiter.resume(token);
      }
    }
  }

  // Runs `refresh` in a task of its own, not a child of any caller (a caller that gives up must
  // not cancel the refresh the others wait for), and hands its result to the outcome.
  static platform::Task<void> start(std::shared_ptr<OAuthRefreshOutcome> self,
                                    std::function<platform::Task<std::string>()> refresh) {
    return platform::spawnOnBackground(
        [self = std::move(self), refresh = std::move(refresh)]() -> platform::Task<void> {
          std::string token;
          std::exception_ptr failure;
          try {
            token = co_await refresh();
          } catch (...) {
            failure = std::current_exception();
          }
          self->complete(std::move(token), failure);
        });
  }

  // Waits for the result; `finished` runs once the wait ends, whatever its outcome.
  static platform::Task<std::string> waitThen(std::shared_ptr<OAuthRefreshOutcome> self,
                                              std::function<void()> finished) {
    std::exception_ptr failure;
    std::string value;
    try {
      value = co_await wait(std::move(self));
    } catch (...) {
      failure = std::current_exception();
    }
    finished();
    if (failure) std::rethrow_exception(failure);
    co_return value;
  }

  static platform::Task<std::string> wait(std::shared_ptr<OAuthRefreshOutcome> self) {
    co_return co_await platform::withContinuation<std::string>(
        [self](platform::Continuation<std::string> continuation) {
          std::unique_lock guard(self->mutex);
          if (!self->done) {
            self->waiters.push_back(continuation);
            return;
          }
          auto failure = self->error;
          auto value = self->token;
          guard.unlock();
          if (failure) {
            continuation.resumeWithException(failure);
          } else {
            continuation.resume(value);
          }
        });
  }
};

}  // namespace ondrel
