#pragma once
// A cache for one value that is expensive to load (a scan of Notes folders: the skills library,
// the note templates).
//
// A fresh value (younger than the lifetime) is returned without work; at most one load runs at a
// time and concurrent callers share it; after a recorded failure no non-forced request starts a new
// load for the retry delay (callers get the stale value or the owner's "retry delayed" error); and
// a cached value can be validated cheaply against a revision of the source before reloading.
//
// All methods run on the main executor; waits suspend without blocking it. Loaders and revision
// readers run as their own tasks on the background pool and must not touch the cache. Time comes
// from the runtime clock, so tests drive it with the manual clock. A load finishing after
// `invalidate` is discarded and its waiters get CancellationError. A forced call never returns
// the value of a load that was already running when it was made.
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/Runtime.h"
#include "platform/async/Task.h"

namespace ondrel {

struct AsyncRefreshRevision {
  struct Entry {
    enum class Kind { collection, item };
    Kind kind = Kind::item;
    std::string identifier;
    std::string title;
    std::string containerIdentifier;
    std::string containerTitle;
    std::string accountName;
    std::optional<double> modifiedAt;  // seconds since the reference date
    bool operator==(const Entry&) const = default;
  };
  // Compared element by element, so builders list entries in a fixed order.
  std::vector<Entry> entries;
  bool operator==(const AsyncRefreshRevision&) const = default;
};

inline const char* rawValue(AsyncRefreshRevision::Entry::Kind kind) {
  return kind == AsyncRefreshRevision::Entry::Kind::collection ? "collection" : "item";
}

enum class SynchronizationKind { standard, sourceOnly };

template <typename Value>
class AsyncRefreshCache final : public std::enable_shared_from_this<AsyncRefreshCache<Value>> {
 public:
  using Loader = std::function<platform::Task<Value>()>;
  using RevisionReader = std::function<platform::Task<std::optional<AsyncRefreshRevision>>()>;
  using RevisionOfValue = std::function<std::optional<AsyncRefreshRevision>(const Value&)>;
  using RetryError = std::function<std::exception_ptr()>;

  struct Options {
    platform::Duration cacheLifetime = std::chrono::seconds(60);
    platform::Duration failedRefreshRetryDelay = std::chrono::seconds(60);
    RetryError retryError;
    Loader load;
    RevisionReader readSourceRevision;       // optional
    RevisionOfValue sourceRevisionForValue;  // optional
    std::optional<Value> initialValue;
    std::optional<platform::WallTime> initialLoadedAt;
  };

  static std::shared_ptr<AsyncRefreshCache> create(Options options) {
    return std::shared_ptr<AsyncRefreshCache>(new AsyncRefreshCache(std::move(options)));
  }
  AsyncRefreshCache(const AsyncRefreshCache&) = delete;
  AsyncRefreshCache& operator=(const AsyncRefreshCache&) = delete;

  platform::Task<Value> value(bool force = false, bool recordsFailure = true, Loader loader = {}) {
    return valueOf(this->shared_from_this(), force, recordsFailure, std::move(loader));
  }

  platform::Task<Value> synchronize(bool force = false,
                                    SynchronizationKind kind = SynchronizationKind::standard,
                                    Loader loader = {}) {
    return synchronizeOf(this->weak_from_this(), force, kind, std::move(loader));
  }

  void invalidate() {
    ++refreshGeneration_;
    if (synchronizationState_) synchronizationState_->task.cancel();
    synchronizationState_.reset();
    if (refreshState_) refreshState_->task.cancel();
    refreshState_.reset();
    cachedValue_.reset();
    cachedLoadedAt_.reset();
    cachedRefreshFailedAt_.reset();
    validatedSourceRevision_.reset();
  }

  const std::optional<Value>& cachedValue() const { return cachedValue_; }
  // When the cached value was loaded; none for a value given at creation without a time.
  const std::optional<platform::WallTime>& cachedLoadedAt() const { return cachedLoadedAt_; }
  bool isLoading() const { return refreshState_.has_value(); }

 private:
  using Self = AsyncRefreshCache<Value>;

  struct RefreshState {
    std::int64_t id;
    std::int64_t generation;
    platform::Task<Value> task;
  };
  struct SynchronizationState {
    std::int64_t id;
    bool force;
    SynchronizationKind kind;
    platform::Task<Value> task;
  };

  explicit AsyncRefreshCache(Options options)
      : cacheLifetime_(options.cacheLifetime),
        failedRefreshRetryDelay_(options.failedRefreshRetryDelay),
        retryError_(std::move(options.retryError)),
        load_(std::move(options.load)),
        readSourceRevision_(std::move(options.readSourceRevision)),
        sourceRevisionForValue_(std::move(options.sourceRevisionForValue)),
        cachedValue_(std::move(options.initialValue)),
        cachedLoadedAt_(cachedValue_ ? options.initialLoadedAt : std::nullopt) {}

  static platform::WallTime now() { return platform::Runtime::clock().wallNow(); }

  bool isWithin(const std::optional<platform::WallTime>& since, platform::Duration span) const {
    return since && now() - *since < span;
  }

  Value cachedOrRetryError() const {
    if (cachedValue_) return *cachedValue_;
    std::rethrow_exception(retryError_());
  }

  void clearRefresh(std::int64_t id) {
    if (refreshState_ && refreshState_->id == id) refreshState_.reset();
  }
  void clearSynchronization(std::int64_t id) {
    if (synchronizationState_ && synchronizationState_->id == id) synchronizationState_.reset();
  }

  static platform::Task<Value> valueOf(std::shared_ptr<Self> self, bool force, bool recordsFailure,
                                       Loader loader) {
    if (!force) {
      if (self->cachedValue_ && self->isWithin(self->cachedLoadedAt_, self->cacheLifetime_)) {
        co_return *self->cachedValue_;
      }
      if (self->isWithin(self->cachedRefreshFailedAt_, self->failedRefreshRetryDelay_)) {
        co_return self->cachedOrRetryError();
      }
    }
    // A forced caller usually follows a write to the source; a load that started before the call
    // may have read the source before that write, so it waits for that load and then loads again.
    // Loads that start after the call are joined as usual: one load at a time either way.
    const std::int64_t firstAcceptableLoad = self->nextRefreshID_;
    while (self->refreshState_) {
      const std::int64_t generation = self->refreshState_->generation;
      auto running = self->refreshState_->task;
      if (force && self->refreshState_->id < firstAcceptableLoad) {
        try {
          (void)co_await running.value();
        } catch (...) {
        }
        co_await platform::checkCancellation();
        continue;
      }
      Value shared = co_await running.value();
      if (generation != self->refreshGeneration_) throw platform::CancellationError();
      co_return shared;
    }

    const std::int64_t id = self->nextRefreshID_++;
    const std::int64_t generation = self->refreshGeneration_;
    Loader run = loader ? std::move(loader) : self->load_;
    auto task =
        platform::spawnOnBackground([run]() -> platform::Task<Value> { co_return co_await run(); });
    self->refreshState_ = RefreshState{id, generation, task};
    try {
      Value loaded = co_await task.value();
      if (generation != self->refreshGeneration_) throw platform::CancellationError();
      self->cachedValue_ = loaded;
      self->cachedLoadedAt_ = now();
      self->cachedRefreshFailedAt_.reset();
      self->validatedSourceRevision_ =
          self->sourceRevisionForValue_ ? self->sourceRevisionForValue_(loaded) : std::nullopt;
      self->clearRefresh(id);
      co_return loaded;
    } catch (const platform::CancellationError&) {
      self->clearRefresh(id);
      throw platform::CancellationError();
    } catch (...) {
      // A failure of a load that an invalidate already abandoned must not hold back the new
      // generation's first load.
      if (recordsFailure && generation == self->refreshGeneration_) {
        self->cachedRefreshFailedAt_ = now();
      }
      self->clearRefresh(id);
      throw;
    }
  }

  static platform::Task<Value> synchronizeOf(std::weak_ptr<Self> weak, bool force,
                                             SynchronizationKind kind, Loader loader) {
    while (true) {
      auto self = weak.lock();
      if (!self) throw platform::CancellationError();
      if (!self->readSourceRevision_) {
        co_return co_await valueOf(self, force, kind == SynchronizationKind::standard, loader);
      }
      if (self->synchronizationState_) {
        const auto awaited = *self->synchronizationState_;
        if (kind == SynchronizationKind::standard &&
            awaited.kind == SynchronizationKind::sourceOnly) {
          self.reset();
          bool cancelled = false;
          bool failed = false;
          try {
            (void)co_await awaited.task.value();
          } catch (const platform::CancellationError&) {
            cancelled = true;
          } catch (...) {
            failed = true;
          }
          co_await platform::checkCancellation();
          if (auto cache = weak.lock()) cache->clearSynchronization(awaited.id);
          if (cancelled) throw platform::CancellationError();
          if (failed) force = true;
          continue;
        }
        if (kind == SynchronizationKind::sourceOnly &&
            awaited.kind == SynchronizationKind::standard) {
          co_return self->cachedOrRetryError();
        }
        self.reset();
        Value result = co_await awaited.task.value();
        if (force && !awaited.force) {
          self = weak.lock();
          if (!self) throw platform::CancellationError();
          co_return co_await valueOf(self, true, true, loader);
        }
        co_return result;
      }

      const std::int64_t id = self->nextSynchronizationID_++;
      auto task = platform::spawnOnMain([weak, force, kind, loader]() -> platform::Task<Value> {
        return synchronizationBody(weak, force, kind, loader);
      });
      self->synchronizationState_ = SynchronizationState{id, force, kind, task};
      self.reset();
      try {
        Value result = co_await task.value();
        if (auto cache = weak.lock()) cache->clearSynchronization(id);
        co_return result;
      } catch (...) {
        if (auto cache = weak.lock()) cache->clearSynchronization(id);
        throw;
      }
    }
  }

  static platform::Task<Value> synchronizationBody(std::weak_ptr<Self> weak, bool force,
                                                   SynchronizationKind kind, Loader loader) {
    RevisionReader reader;
    {
      auto self = weak.lock();
      if (!self) throw platform::CancellationError();
      if (!self->readSourceRevision_) co_return co_await valueOf(self, force, true, loader);
      reader = self->readSourceRevision_;
    }
    std::optional<AsyncRefreshRevision> revision;
    bool readCancelled = false;
    bool readFailed = false;
    auto readTask = platform::spawnOnBackground(
        [reader]() -> platform::Task<std::optional<AsyncRefreshRevision>> {
          co_return co_await reader();
        });
    try {
      revision = co_await readTask;
    } catch (const platform::CancellationError&) {
      readCancelled = true;
    } catch (...) {
      readFailed = true;
    }
    co_await platform::checkCancellation();
    auto self = weak.lock();
    if (!self || readCancelled) throw platform::CancellationError();
    const bool standard = kind == SynchronizationKind::standard;
    if (readFailed || !revision) {
      if (standard) co_return co_await valueOf(self, force, true, loader);
      co_return self->cachedOrRetryError();
    }
    if (!force) {
      if (self->cachedValue_ && self->validatedSourceRevision_ &&
          *self->validatedSourceRevision_ == *revision) {
        co_return *self->cachedValue_;
      }
      if (self->isWithin(self->cachedRefreshFailedAt_, self->failedRefreshRetryDelay_)) {
        co_return self->cachedOrRetryError();
      }
    }
    Value loaded = co_await valueOf(self, true, standard, loader);
    if (!self->sourceRevisionForValue_) self->validatedSourceRevision_ = revision;
    co_return loaded;
  }

  const platform::Duration cacheLifetime_;
  const platform::Duration failedRefreshRetryDelay_;
  const RetryError retryError_;
  const Loader load_;
  const RevisionReader readSourceRevision_;
  const RevisionOfValue sourceRevisionForValue_;

  std::optional<Value> cachedValue_;
  std::optional<platform::WallTime> cachedLoadedAt_;
  std::optional<platform::WallTime> cachedRefreshFailedAt_;
  std::optional<RefreshState> refreshState_;
  std::optional<SynchronizationState> synchronizationState_;
  std::int64_t nextRefreshID_ = 0;
  std::int64_t nextSynchronizationID_ = 0;
  std::int64_t refreshGeneration_ = 0;
  std::optional<AsyncRefreshRevision> validatedSourceRevision_;
};

}  // namespace ondrel
