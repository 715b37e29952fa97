/*
 * Keeps the skills snapshot in a refreshing memory cache, with a JSON copy on disk. Construction
 * reads the file and seeds the cache with it; a refresh waits for the cache and then writes the
 * file if the value is newly loaded. Two shared values decide on that write: the generation, which
 * clearing raises, and the load time last written, which clearing resets. Broken file contents
 * surface as exceptions inside decoding and are turned into a logged "no snapshot" on loading.
 */
#include "skills/SkillsCache.h"

#include <nlohmann/json.hpp>

#include <system_error>

#include "ai/core/chat/ChatMessageJSON.h"
#include "platform/Files.h"

namespace ondrel {

using nlohmann::json;

namespace {

// The reference points into `object`, which must outlive it. A value that isn't an object at all
// is reported as a missing key, since nlohmann's find then returns end().
const std::string& requiredString(const json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) {
    throw std::runtime_error(std::string("\"") + key + "\" is missing or not a string");
  }
  return found->get_ref<const std::string&>();
}

// Takes the value itself, with `key` used only for the message, so that the caller decides whether
// an absent member is an error.
platform::WallTime requiredDate(const json& value, const char* key) {
  if (!value.is_string()) throw std::runtime_error(std::string("\"") + key + "\" is not a date");
  auto date = parseISO8601(value.get<std::string>());
  if (!date) throw std::runtime_error(std::string("\"") + key + "\" is not an ISO 8601 date");
  return *date;
}

// Returns a reference into `object`, as above; an empty array is accepted.
const json& requiredArray(const json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_array())
    throw std::runtime_error(std::string("\"") + key + "\" is missing");
  return *found;
}

}  // namespace

SkillsSnapshotStore::SkillsSnapshotStore(std::filesystem::path storageURL)
    : storageURL_(std::move(storageURL)) {}

std::string SkillsSnapshotStore::encode(const SkillsSnapshotRecord& record) {
  json folders = json::array();
  for (const auto& folder : record.folders) {
    folders.push_back(
        {{"id", folder.id}, {"name", folder.name}, {"accountName", folder.accountName}});
  }
  json skills = json::array();
  for (const auto& skill : record.skills) {
    json object{{"id", skill.id}, {"title", skill.title}, {"plainText", skill.plainText}};
    // A skill without a date gets no member at all, not a null, which decoding would reject.
    if (skill.modifiedAt) object["modifiedAt"] = iso8601String(*skill.modifiedAt);
    skills.push_back(std::move(object));
  }
  // nlohmann's objects keep their keys sorted.
  json root{{"folders", std::move(folders)},
            {"skills", std::move(skills)},
            {"syncedAt", iso8601String(record.syncedAt)}};
  // A forward slash is written escaped, as the platform's JSON encoder writes it; "/" occurs only
  // inside strings in this output.
  std::string out;
  // "a/b" is written as "a\/b". JSON reads both forms as the same string, so decoding needs no
  // reverse step.
  for (const char c : root.dump(2)) {
    if (c == '/') out += '\\';
    out += c;
  }
  return out;
}

// All or nothing: a single folder or skill with a missing or mistyped member rejects the whole
// snapshot.
SkillsSnapshotRecord SkillsSnapshotStore::decode(std::string_view text) {
  const json root = json::parse(text);
  if (!root.is_object()) throw std::runtime_error("the snapshot is not an object");
  SkillsSnapshotRecord record;
  for (const auto& folder : requiredArray(root, "folders")) {
    record.folders.push_back({requiredString(folder, "id"), requiredString(folder, "name"),
                              requiredString(folder, "accountName")});
  }
  for (const auto& object : requiredArray(root, "skills")) {
    Skill skill{requiredString(object, "id"), requiredString(object, "title"),
                requiredString(object, "plainText"), std::nullopt};
    // An absent date is fine, but one that is present must be a valid ISO 8601 string.
    if (const auto date = object.find("modifiedAt"); date != object.end()) {
      skill.modifiedAt = requiredDate(*date, "modifiedAt");
    }
    record.skills.push_back(std::move(skill));
  }
  const auto syncedAt = root.find("syncedAt");
  if (syncedAt == root.end()) throw std::runtime_error("\"syncedAt\" is missing");
  record.syncedAt = requiredDate(*syncedAt, "syncedAt");
  return record;
}

std::optional<SkillsSnapshotRecord> SkillsSnapshotStore::load() const {
  // A save cut short by a crash leaves its temporary file; the snapshot itself is whole.
  platform::Files::removeLeftoverTemporaryFiles(storageURL_);
  auto data = platform::Files::readAll(storageURL_);
  if (!data) {
    // A file that doesn't exist is the normal state of a first launch, so only other read errors
    // are logged.
    if (data.error().code != platform::FileErrorCode::notFound) {
      logger_.error("Failed to load skills snapshot:",
                    {platform::Logger::priv(data.error().message)});
    }
    return std::nullopt;
  }
  try {
    // The JSON library's own parse errors derive from std::exception too, so the handler below
    // covers malformed text as well as the checks in decoding.
    return decode(*data);
  } catch (const std::exception& error) {
    logger_.error("Failed to load skills snapshot:", {platform::Logger::priv(error.what())});
    return std::nullopt;
  }
}

void SkillsSnapshotStore::save(const std::vector<SyncedSkillsFolder>& folders,
                               const std::vector<Skill>& skills,
                               platform::WallTime syncedAt) const {
  const auto folder = storageURL_.parent_path();
  if (auto made = platform::Files::createDirectories(folder); !made) {
    logger_.error("Failed to persist skills snapshot:",
                  {platform::Logger::priv(made.error().message)});
    return;
  }
  // The mode is octal: read and write for the owner, nothing for anyone else.
  if (auto written =
          platform::Files::atomicReplace(storageURL_, encode({folders, skills, syncedAt}), 0600);
      !written) {
    logger_.error("Failed to persist skills snapshot:",
                  {platform::Logger::priv(written.error().message)});
  }
}

bool SkillsSnapshotStore::remove() const {
  std::error_code error;
  // std::filesystem::remove also returns false when there was nothing to delete, so false alone is
  // no failure; it takes an error code other than "no such file".
  if (!std::filesystem::remove(storageURL_, error) && error &&
      error != std::errc::no_such_file_or_directory) {
    logger_.error("Failed to delete skills snapshot:", {platform::Logger::priv(error.message())});
    return false;
  }
  return true;
}

// `cache` is built by a lambda that uses the members `service` and `snapshotStore`, so both must
// stay declared before it in the class. The snapshot file is read here, before the constructor
// returns.
SkillsCache::SkillsCache(std::shared_ptr<const SkillsService> service,
                         std::shared_ptr<SkillsSnapshotStore> store,
                         Cache::RevisionReader readSourceRevision)
    : service(std::move(service)), snapshotStore(std::move(store)), cache([&] {
        Cache::Options options;
        options.cacheLifetime = std::chrono::seconds(60);
        options.failedRefreshRetryDelay = std::chrono::seconds(60);
        options.retryError = [] { return std::make_exception_ptr(SkillsCacheError()); };
        // The plain name `service` is the constructor's parameter, which has already been moved
        // from; the member is the one to copy. The loader shares ownership of the service and
        // doesn't refer to this object.
        options.load = [service = this->service]() -> platform::Task<SkillsSnapshot> {
          co_return co_await service->loadSnapshot();
        };
        options.readSourceRevision = std::move(readSourceRevision);
        options.sourceRevisionForValue = [](const SkillsSnapshot& snapshot) {
          return snapshot.sourceRevision;
        };
        // The file's `syncedAt` isn't passed on to the cache.
        if (auto restored = snapshotStore->load()) {
          options.initialValue =
              SkillsSnapshot{std::move(restored->folders), std::move(restored->skills), true, {}};
        }
        return Cache::create(std::move(options));
      }()) {}

// Writes only when the cache has a load time, that time hasn't been written yet, and no clearing
// came in between. For example, a refresh that began at generation 0 finds 1 after a clearing and
// writes nothing.
void SkillsCache::persistSnapshotIfChanged(const std::vector<SyncedSkillsFolder>& folders,
                                           const std::vector<Skill>& skills, int generation) {
  const auto loadedAt = cache->cachedLoadedAt();
  if (!loadedAt) return;
  if (persistedLoadedAt == loadedAt) return;
  if (generation != snapshotStoreGeneration) return;
  snapshotStore->save(folders, skills, platform::Runtime::clock().wallNow());
  persistedLoadedAt = loadedAt;
}

// The cache is emptied even if the file can't be deleted, as the result of the removal isn't used.
// Resetting `persistedLoadedAt` lets the next loaded value be written even if its load time equals
// the one last written.
void SkillsCache::clearSnapshot() {
  ++snapshotStoreGeneration;
  snapshotStore->remove();
  cache->invalidate();
  persistedLoadedAt.reset();
}

// Static, with `self` held by value, so the cache object stays alive while the coroutine is
// suspended.
platform::Task<SkillsSnapshot> SkillsCache::refreshed(std::shared_ptr<SkillsCache> self, bool force,
                                                      SynchronizationKind kind,
                                                      Cache::Loader loader) {
  // Must be read before the wait: read afterwards, it would already include a clearing made
  // meanwhile, and the old skills would be written back. If the synchronization throws, the write
  // is never reached and the file stays as it was.
  const int generation = self->snapshotStoreGeneration;
  SkillsSnapshot snapshot = co_await self->cache->synchronize(force, kind, std::move(loader));
  self->persistSnapshotIfChanged(snapshot.folders, snapshot.skills, generation);
  co_return snapshot;
}

}  // namespace ondrel
