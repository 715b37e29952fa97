#pragma once
// One-shot and repeating timers of main-thread services, as tasks on the main executor that sleep
// on the runtime clock. The task holds its owner weakly: once the owner is gone, or the task was
// cancelled through its handle, the body never runs again. Keep the handle in a field and cancel
// it to drop the pending work.
#include <memory>

#include "platform/async/Runtime.h"
#include "platform/async/Task.h"

namespace ondrel::platform {

// Runs `body(owner)` once, `delay` from now.
template <typename Owner, typename Body>
Task<void> afterDelayOnMain(std::weak_ptr<Owner> owner, Duration delay, Body body) {
  return spawnOnMain([owner, delay, body]() -> Task<void> {
    try {
      co_await sleepFor(delay);
    } catch (const CancellationError&) {
      co_return;
    }
    if (co_await isCancelled()) co_return;
    if (auto self = owner.lock()) body(*self);
  });
}

// Runs `body(owner)` every `interval` for as long as it answers true.
template <typename Owner, typename Body>
Task<void> repeatingOnMain(std::weak_ptr<Owner> owner, Duration interval, Body body) {
  return spawnOnMain([owner, interval, body]() -> Task<void> {
    while (true) {
      try {
        co_await sleepFor(interval);
      } catch (const CancellationError&) {
        co_return;
      }
      if (co_await isCancelled()) co_return;
      auto self = owner.lock();
      if (!self || !body(*self)) co_return;
    }
  });
}

}  // namespace ondrel::platform
