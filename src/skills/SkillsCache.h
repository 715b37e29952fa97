#pragma once
// The one skills cache of the run (the coordinator makes it at start-up), shared by the
// coordinator, the assistant panel and the skills settings: the last skills snapshot in a refresh
// cache (60-second lifetime and retry delay, validated against the store's skills revision) and a
// copy on disk, "skills-snapshot.json" in the application-support folder, so that pickers have
// skills at start-up while the first read runs.
//
// Refresh protocol of every caller: read `snapshotStoreGeneration`, ask `cache` for the value, and
// on success call `persistSnapshotIfChanged` with that generation (`refreshed` does all three).
// Clearing the snapshot raises the generation, so a refresh that was in flight never writes the
// cleared file back. Main executor only; the file is read and written on the calling thread.
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "platform/Logger.h"
#include "platform/async/AsyncRefreshCache.h"
#include "skills/SkillsService.h"

namespace ondrel {

struct SkillsSnapshotRecord {
  std::vector<SyncedSkillsFolder> folders;
  std::vector<Skill> skills;
  platform::WallTime syncedAt;
  bool operator==(const SkillsSnapshotRecord&) const = default;
};

// Reads, writes and deletes the snapshot file. Failures are logged, never thrown: a missing file
// is normal, an unreadable one counts as missing, and a failed write keeps the old file.
class SkillsSnapshotStore {
 public:
  static constexpr std::string_view kFileName = "skills-snapshot.json";
  // The application keeps it in its application-support folder (the coordinator passes the path).
  explicit SkillsSnapshotStore(std::filesystem::path storageURL);

  const std::filesystem::path& storageURL() const { return storageURL_; }
  std::optional<SkillsSnapshotRecord> load() const;
  void save(const std::vector<SyncedSkillsFolder>& folders, const std::vector<Skill>& skills,
            platform::WallTime syncedAt) const;
  // True when no snapshot file remains (also when there was none).
  bool remove() const;

  // Pretty-printed with two spaces, keys sorted, dates ISO 8601 in UTC without fractions, "/"
  // escaped as "\/".
  static std::string encode(const SkillsSnapshotRecord& record);
  // Throws std::exception with a description of what is wrong.
  static SkillsSnapshotRecord decode(std::string_view json);

 private:
  std::filesystem::path storageURL_;
  platform::Logger logger_{"SkillsSnapshotStore"};
};

class SkillsCacheError : public std::exception {
 public:
  enum class Case { retryDelayed };
  Case kind() const { return Case::retryDelayed; }
  const char* what() const noexcept override { return "retryDelayed"; }
  bool operator==(const SkillsCacheError&) const { return true; }
};

class SkillsCache {
 public:
  using Cache = AsyncRefreshCache<SkillsSnapshot>;

  // Restores the snapshot file (a restored value is shown but never counts as fresh).
  SkillsCache(std::shared_ptr<const SkillsService> service,
              std::shared_ptr<SkillsSnapshotStore> snapshotStore,
              Cache::RevisionReader readSourceRevision);
  const std::shared_ptr<const SkillsService> service;
  const std::shared_ptr<SkillsSnapshotStore> snapshotStore;
  const std::shared_ptr<Cache> cache;
  int snapshotStoreGeneration = 0;
  std::optional<platform::WallTime> persistedLoadedAt;

  // Writes the file once per load time of the cached value, unless the snapshot was cleared after
  // `generation` was read.
  void persistSnapshotIfChanged(const std::vector<SyncedSkillsFolder>& folders,
                                const std::vector<Skill>& skills, int generation);
  // The settings' reset: a new generation, no file, an empty cache.
  void clearSnapshot();

  // The refresh protocol around one synchronization of the cache.
  static platform::Task<SkillsSnapshot> refreshed(
      std::shared_ptr<SkillsCache> self, bool force = false,
      SynchronizationKind kind = SynchronizationKind::standard, Cache::Loader loader = {});
};

}  // namespace ondrel
