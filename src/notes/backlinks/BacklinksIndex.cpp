#include "notes/backlinks/BacklinksIndex.h"

#include <stdexcept>

#include "platform/async/Runtime.h"

namespace ondrel {

namespace {
platform::WallTime now() { return platform::Runtime::clock().wallNow(); }

// Freeing a large library's generation takes tens of milliseconds. Its holders (the cache, the
// build handed the previous one, lookups in flight) all live on the main thread, so whichever lets
// go last, the freeing is moved to the background pool. Nothing can read a generation once its
// last reference is gone, and its contents are immutable values, so any thread may free it.
void freeOffMain(const BacklinksGeneration* released) {
  auto pool = platform::Runtime::background();
  if (pool->isCurrent()) {
    delete released;
  } else {
    pool->post([released] { delete released; });
  }
}

BacklinksIndex::Generation shareGeneration(std::unique_ptr<BacklinksGeneration> generation) {
  if (!generation) throw std::logic_error("a backlinks loader returned no generation");
  return {generation.release(), &freeOffMain};
}
}  // namespace

std::shared_ptr<BacklinksIndex> BacklinksIndex::create(platform::Duration maximumCacheAge,
                                                       Loader load) {
  return std::shared_ptr<BacklinksIndex>(new BacklinksIndex(maximumCacheAge, std::move(load)));
}

BacklinksIndex::BacklinksIndex(platform::Duration maximumCacheAge, Loader load)
    : maximumCacheAge_(maximumCacheAge), load_(std::move(load)) {}

bool BacklinksIndex::isFresh() const {
  return generation_ && loadedAt_ && loadedDirtyGeneration_ &&
         *loadedDirtyGeneration_ == dirtyGeneration_ && now() < *loadedAt_ + maximumCacheAge_;
}

void BacklinksIndex::reset() {
  ++refreshGeneration_;
  if (refreshState_) refreshState_->task.cancel();
  refreshState_.reset();
  generation_.reset();
  loadedAt_.reset();
  loadedDirtyGeneration_.reset();
}

platform::Task<BacklinksIndex::GenerationSnapshot> BacklinksIndex::generationSnapshot(
    std::shared_ptr<BacklinksIndex> self, bool forceRefresh) {
  bool checksCache = !forceRefresh;
  bool hasWaitedAgainAfterDirtyMark = false;
  while (true) {
    if (checksCache && self->isFresh()) co_return GenerationSnapshot{self->generation_, {}, true};
    checksCache = true;
    if (!self->refreshState_) {
      const std::int64_t id = self->nextRefreshID_++;
      auto load = self->load_;
      auto previous = self->generation_;
      auto task = platform::spawnOnMain([load, previous]() -> platform::Task<Generation> {
        auto loaded = co_await load(previous);
        if (!loaded && previous) co_return previous;
        co_return shareGeneration(std::move(loaded));
      });
      self->refreshState_ =
          RefreshState{id, self->refreshGeneration_, self->dirtyGeneration_, std::move(task)};
    }
    const RefreshState refresh = *self->refreshState_;
    const auto clearIfOwn = [&] {
      if (self->refreshState_ && self->refreshState_->id == refresh.id) self->refreshState_.reset();
    };
    Generation built;
    try {
      built = co_await refresh.task.value();
    } catch (const platform::CancellationError&) {
      clearIfOwn();
      throw;
    } catch (...) {
      clearIfOwn();
      // A build that a reset abandoned is void whatever its outcome.
      if (refresh.generation != self->refreshGeneration_) throw platform::CancellationError();
      if (self->generation_ && self->loadedAt_) {
        co_return GenerationSnapshot{self->generation_, self->loadedAt_, false};
      }
      throw;
    }
    if (refresh.generation != self->refreshGeneration_) {
      clearIfOwn();
      throw platform::CancellationError();
    }
    if (self->refreshState_ && self->refreshState_->id == refresh.id) {
      self->generation_ = built;
      self->loadedAt_ = now();
      self->loadedDirtyGeneration_ = refresh.dirtyGeneration;
      self->refreshState_.reset();
    }
    if (refresh.dirtyGeneration == self->dirtyGeneration_) {
      co_return GenerationSnapshot{built, {}, false};
    }
    // Marked dirty while the build ran. A caller that gave up meanwhile starts no further build,
    // and one more build is enough: a caller does not chase every later mark.
    co_await platform::checkCancellation();
    if (hasWaitedAgainAfterDirtyMark) co_return GenerationSnapshot{built, {}, false};
    hasWaitedAgainAfterDirtyMark = true;
  }
}

BacklinksResult BacklinksIndex::result(std::string_view noteIdentifier,
                                       const GenerationSnapshot& snapshot) {
  auto found = snapshot.generation->result(noteIdentifier);
  if (snapshot.staleAt) {
    found.coverage =
        BacklinksCoverage::stale(*snapshot.staleAt, found.coverage.unverifiedSourceCount());
  }
  return found;
}

platform::Task<BacklinksResult> BacklinksIndex::backlinks(std::string noteIdentifier,
                                                          bool forceRefresh) {
  return lookUp(shared_from_this(), std::move(noteIdentifier), forceRefresh);
}

platform::Task<BacklinksResult> BacklinksIndex::lookUp(std::shared_ptr<BacklinksIndex> self,
                                                       std::string noteIdentifier,
                                                       bool forceRefresh) {
  const auto snapshot = co_await generationSnapshot(self, forceRefresh);
  try {
    co_return result(noteIdentifier, snapshot);
  } catch (const BacklinksQueryError& error) {
    if (error.kind() != BacklinksQueryError::Case::currentNoteUnavailable ||
        !snapshot.isFreshCacheHit) {
      throw;
    }
  }
  // The note may be newer than the cached generation.
  const auto second = co_await generationSnapshot(self, true);
  co_return result(noteIdentifier, second);
}

platform::Task<void> BacklinksIndex::warmUp() {
  auto self = shared_from_this();
  (void)co_await generationSnapshot(self, false);
}

std::optional<BacklinksResult> BacklinksIndex::cachedResult(std::string_view noteIdentifier) const {
  if (!generation_) return std::nullopt;
  try {
    return generation_->result(noteIdentifier);
  } catch (const BacklinksQueryError&) {
    return std::nullopt;
  }
}

}  // namespace ondrel
