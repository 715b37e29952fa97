/*
 * Spreads numbered chunks of work over the calling thread and background helpers, and returns once
 * every chunk has run. An atomic counter hands out the numbers, and a count under a mutex tells
 * the caller when the last chunk is done. A separate shared lock guards the pointer to the
 * caller's function. The state is owned jointly with the posted tasks, because one may start after
 * the call has returned.
 */
#include "notes/internal/ParallelChunks.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "platform/async/Runtime.h"
#include "platform/async/UsableCores.h"

namespace ondrel::notes::internal {

void forEachChunk(std::size_t chunks, const std::function<void(std::size_t chunk)>& work) {
  if (chunks <= 1) {
    if (chunks == 1) work(0);
    return;
  }
  struct Shared {
    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    std::condition_variable finished;
    std::size_t done = 0;
    std::exception_ptr failure;  // the first chunk's that threw; rethrown to the caller
    // The caller's work, while the caller waits; helpers hold it shared while they run it.
    std::shared_mutex liveMutex;
    const std::function<void(std::size_t)>* work = nullptr;
  };
  auto shared = std::make_shared<Shared>();
  shared->work = &work;
  auto take = [chunks](Shared& state, const std::function<void(std::size_t)>& run) {
    for (std::size_t chunk; (chunk = state.next.fetch_add(1)) < chunks;) {
      std::exception_ptr thrown;
      try {
        run(chunk);
      } catch (...) {
        thrown = std::current_exception();
      }
      std::lock_guard lock(state.mutex);
      // A chunk that threw still counts as done, or the caller would wait forever.
      if (thrown && !state.failure) state.failure = thrown;
      if (++state.done == chunks) state.finished.notify_all();
    }
  };
  const std::size_t cores = platform::usableCoreCount();
  // The caller is a worker too, hence both subtractions: 64 chunks on 2 usable cores ask for at
  // most one helper.
  const std::size_t helpers = std::min({chunks - 1, cores - 1, kMostHelperThreads});
  for (std::size_t h = 0; h < helpers; ++h) {
    platform::Runtime::background()->post([shared, take] {
      std::shared_lock lock(shared->liveMutex);
      if (shared->work) take(*shared, *shared->work);
    });
  }
  // The caller takes chunks until none are left, so the work gets done even if no helper has
  // started.
  take(*shared, work);
  {
    std::unique_lock lock(shared->mutex);
    shared->finished.wait(lock, [&] { return shared->done == chunks; });
  }
  {
    // This waits for helpers still inside `take`; one that starts later finds null and leaves the
    // caller's function alone.
    std::unique_lock lock(shared->liveMutex);
    shared->work = nullptr;
  }
  if (shared->failure) std::rethrow_exception(shared->failure);
}

}  // namespace ondrel::notes::internal
