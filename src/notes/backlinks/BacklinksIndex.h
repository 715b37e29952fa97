#pragma once
// Keeps the last backlinks generation built from the Notes store and answers which notes link to
// a given note. A committed generation is fresh for `maximumCacheAge` unless marked dirty; at most
// one build runs at a time and every caller needing one shares it; a failed build falls back on
// the last good generation, marked stale. Memory only; a generation is freed on the background
// pool, whoever lets go of it last.
//
// Main executor only (it takes the place of an actor: every method runs there and waits suspend
// without blocking it); the load runs its work elsewhere. Time comes from the runtime clock.
// A waiter that is cancelled keeps the shared build running; only `reset` cancels a build, and
// its waiters then get CancellationError whatever the build's outcome.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "notes/backlinks/BacklinkRecords.h"
#include "platform/async/Clock.h"
#include "platform/async/Task.h"

namespace ondrel {

class BacklinksIndex : public std::enable_shared_from_this<BacklinksIndex> {
 public:
  using Generation = std::shared_ptr<const BacklinksGeneration>;
  // Builds a new generation; gets the one cached when the build started (null when none). By
  // pointer, so that no copy of the generation is made on the way to the index; null when the one
  // it got is still what the store holds (it is then kept, as fresh as a new one).
  using Loader =
      std::function<platform::Task<std::unique_ptr<BacklinksGeneration>>(Generation previous)>;

  static std::shared_ptr<BacklinksIndex> create(platform::Duration maximumCacheAge, Loader load);

  // The note's result, building when the cache is not fresh. A note missing from a fresh cached
  // generation causes one forced build within the same call.
  platform::Task<BacklinksResult> backlinks(std::string noteIdentifier, bool forceRefresh);
  // Builds (or finds the cache fresh) ahead of the first lookup; errors propagate.
  platform::Task<void> warmUp();
  // From the cached generation without any freshness check and without building.
  std::optional<BacklinksResult> cachedResult(std::string_view noteIdentifier) const;
  void markDirty() { ++dirtyGeneration_; }
  void reset();

  bool isRefreshing() const { return refreshState_.has_value(); }
  std::int64_t nextRefreshID() const { return nextRefreshID_; }
  const Generation& cachedGeneration() const { return generation_; }

 private:
  struct RefreshState {
    std::int64_t id = 0;
    std::int64_t generation = 0;
    std::int64_t dirtyGeneration = 0;
    platform::Task<Generation> task;
  };
  struct GenerationSnapshot {
    Generation generation;
    std::optional<platform::WallTime> staleAt;
    bool isFreshCacheHit = false;
  };

  BacklinksIndex(platform::Duration maximumCacheAge, Loader load);
  bool isFresh() const;
  static platform::Task<GenerationSnapshot> generationSnapshot(std::shared_ptr<BacklinksIndex> self,
                                                               bool forceRefresh);
  static platform::Task<BacklinksResult> lookUp(std::shared_ptr<BacklinksIndex> self,
                                                std::string noteIdentifier, bool forceRefresh);
  static BacklinksResult result(std::string_view noteIdentifier,
                                const GenerationSnapshot& snapshot);

  platform::Duration maximumCacheAge_;
  Loader load_;
  Generation generation_;
  std::optional<platform::WallTime> loadedAt_;
  std::optional<std::int64_t> loadedDirtyGeneration_;
  std::int64_t dirtyGeneration_ = 0;
  std::optional<RefreshState> refreshState_;
  std::int64_t nextRefreshID_ = 0;
  std::int64_t refreshGeneration_ = 0;
};

}  // namespace ondrel
