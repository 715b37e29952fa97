#pragma once
// A file that tells whether the main executor was free while someone opened it.
//
// The file is written, then held under a write lease: whoever opens it next waits in `open` until
// the lease is let go, and the lease holder (a thread of this object) is told at once. It then
// posts a job to the main executor. If the job runs, the opener was not the main executor, which
// would still be stuck in `open`; the lease is let go and the opening goes on. If the job does not
// run within `limit` of real time, the lease is let go all the same and the opening counts as made
// on a busy main executor. Only the first opening is watched; later ones go through at once.
//
// The main executor is the one installed when the file is created (a test environment's). Linux
// only (file leases); the file must lie on a local file system.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

namespace ondrel::testing {

class MainExecutorWatchedFile {
 public:
  // Throws std::runtime_error when the file cannot be written or leased.
  MainExecutorWatchedFile(std::filesystem::path path, const std::string& contents,
                          std::chrono::milliseconds limit = std::chrono::seconds(5));
  ~MainExecutorWatchedFile();
  MainExecutorWatchedFile(const MainExecutorWatchedFile&) = delete;
  MainExecutorWatchedFile& operator=(const MainExecutorWatchedFile&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Whether someone opened the file since it was created.
  bool wasOpened() const;
  // Whether the main executor ran a job while the first opening waited.
  bool mainExecutorWasFree() const;

 private:
  struct State;
  std::filesystem::path path_;
  std::shared_ptr<State> state_;
};

}  // namespace ondrel::testing
