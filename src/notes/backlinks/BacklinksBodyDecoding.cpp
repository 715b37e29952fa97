#include "notes/backlinks/BacklinksBodyDecoding.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <shared_mutex>

#include "platform/async/Runtime.h"

namespace ondrel {

namespace {

// Batches handed over and not yet done: the jobs running at once, and the bytes held.
constexpr std::size_t kMostBatchesNotDone = 3;

}  // namespace

struct BacklinksBodyDecoding::Job {
  Batch batch;
  std::atomic<bool> taken{false};
  bool done = false;  // under Shared::mutex
  std::exception_ptr failure;
};

struct BacklinksBodyDecoding::Shared {
  std::mutex mutex;
  std::condition_variable changed;
  // What the jobs work with, while the owner lives; a job holds the lock shared while it runs.
  std::shared_mutex liveMutex;
  const std::map<std::int64_t, BacklinksSourceBodySnapshot>* previousBodies = nullptr;
  const BacklinksQuery::BodyDecoder* bodyMetadata = nullptr;

  void run(Job& job) {
    try {
      for (auto& body : job.batch.bodies) {
        const auto bytes = NotesByteView(job.batch.bytes).subspan(body.offset, body.size);
        body.byteCount = static_cast<std::int64_t>(bytes.size());
        const auto digest = platform::sha256(bytes);
        if (const auto kept = previousBodies->find(body.rowID);
            kept != previousBodies->end() && kept->second.digest == digest) {
          body.snapshot = kept->second;
          body.reused = true;
        } else {
          auto metadata = (*bodyMetadata)(bytes);
          body.snapshot = BacklinksSourceBodySnapshot{
              digest, metadata ? std::make_shared<const NotesDatabaseBacklinksBodyMetadata>(
                                     std::move(*metadata))
                               : nullptr};
        }
      }
      NotesBytes().swap(job.batch.bytes);
    } catch (...) {
      job.failure = std::current_exception();
    }
    std::lock_guard lock(mutex);
    job.done = true;
    changed.notify_all();
  }

  // Does the job here unless a thread has taken it, then waits until it is done.
  void finish(Job& job) {
    if (!job.taken.exchange(true)) run(job);
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return job.done; });
  }
};

BacklinksBodyDecoding::BacklinksBodyDecoding(
    const std::map<std::int64_t, BacklinksSourceBodySnapshot>& previousBodies,
    const BacklinksQuery::BodyDecoder& bodyMetadata)
    : shared_(std::make_shared<Shared>()) {
  shared_->previousBodies = &previousBodies;
  shared_->bodyMetadata = &bodyMetadata;
}

BacklinksBodyDecoding::~BacklinksBodyDecoding() {
  // A job not started never starts; one running is waited for, since it reads the owner's maps.
  for (const auto& job : jobs_) job->taken.exchange(true);
  std::unique_lock live(shared_->liveMutex);
  shared_->previousBodies = nullptr;
  shared_->bodyMetadata = nullptr;
}

void BacklinksBodyDecoding::add(Batch batch) {
  const auto notDone = [&] {
    return static_cast<std::size_t>(
        std::count_if(jobs_.begin(), jobs_.end(), [](const auto& job) { return !job->done; }));
  };
  for (;;) {
    {
      std::lock_guard lock(shared_->mutex);
      if (notDone() < kMostBatchesNotDone) break;
    }
    // The oldest batch no job has started is done here; with every one started, one is waited for.
    bool ran = false;
    for (const auto& job : jobs_) {
      if (job->taken.exchange(true)) continue;  // started by a job, or done here before
      shared_->run(*job);
      ran = true;
      break;
    }
    if (ran) continue;
    std::unique_lock lock(shared_->mutex);
    shared_->changed.wait(lock, [&] { return notDone() < kMostBatchesNotDone; });
    break;
  }
  auto job = std::make_shared<Job>();
  job->batch = std::move(batch);
  jobs_.push_back(job);
  platform::Runtime::background()->post([shared = shared_, job] {
    std::shared_lock live(shared->liveMutex);
    if (shared->bodyMetadata == nullptr || job->taken.exchange(true)) return;
    shared->run(*job);
  });
}

std::vector<std::vector<BacklinksBodyDecoding::Body>> BacklinksBodyDecoding::takeDone() {
  for (const auto& job : jobs_) shared_->finish(*job);
  std::vector<std::vector<Body>> done;
  done.reserve(jobs_.size());
  for (const auto& job : jobs_) {
    if (job->failure) std::rethrow_exception(job->failure);
  }
  for (const auto& job : jobs_) done.push_back(std::move(job->batch.bodies));
  jobs_.clear();
  return done;
}

}  // namespace ondrel
