#pragma once
// Work over a large library split into chunks that the calling thread and the background
// executor's threads take in turn. The caller takes chunks too, so it never waits for a thread
// that has not started, and it returns only once every chunk taken is done; a job that starts
// later finds none left and touches nothing of the caller's. Blocking; any thread. `work` must be
// safe to run for different chunks at once; what a chunk throws is thrown to the caller once
// every chunk is done.
#include <cstddef>
#include <functional>

namespace ondrel::notes::internal {

// At most this many threads besides the caller.
inline constexpr std::size_t kMostHelperThreads = 7;

void forEachChunk(std::size_t chunks, const std::function<void(std::size_t chunk)>& work);

}  // namespace ondrel::notes::internal
