/*
 * Collects AI usage into daily buckets and keeps them in one JSON file. Construction loads the
 * file synchronously; after that `record`, `reset` and the readers hop onto one serial executor
 * before touching the archive, the load issue or the hold on writes, so these need no lock.
 * `record` changes the archive in memory and then rewrites the whole file, while `reset` writes
 * first and changes memory afterwards. A file that could not be understood is moved aside or,
 * failing that, protected from being overwritten. The snapshot functions work on copies and sum
 * the buckets per model for display.
 */
#include "ai/core/AIUsageStore.h"

#include <unicode/gregocal.h>
#include <unicode/timezone.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <unordered_map>

#include "ai/core/models/AIModelIdentifier.h"
#include "platform/Logger.h"
#include "platform/NotificationCenter.h"
#include "platform/Unicode.h"
#include "platform/async/TimeConversion.h"

namespace ondrel {

namespace {
using Json = nlohmann::json;

// A file with a higher number is left untouched, and one with a lower number is moved aside like
// an unreadable file. Raising this without adding a conversion to `load` therefore sets existing
// statistics aside.
constexpr int kSchemaVersion = 1;

const platform::Logger& aiUsageStoreLog() {
  static const platform::Logger instance("AIUsageStore");
  return instance;
}

// Dates are stored as seconds since 2001-01-01T00:00:00Z.
constexpr double kReferenceDateOffset = 978307200.0;

// The inverse of `platform::wallTimeFromReferenceSeconds`, which `decodeArchive` uses. An instant
// 978307201 seconds after the Unix epoch becomes 1.0; earlier instants than the reference become
// negative.
double referenceSeconds(platform::WallTime time) {
  return std::chrono::duration<double>(time.time_since_epoch()).count() - kReferenceDateOffset;
}

// The keys must match those in `decodeArchive`, which treats each of them as required.
Json encodeArchive(const AIUsageStore::Archive& archive) {
  Json buckets = Json::array();
  for (const auto& bucket : archive.buckets) {
    buckets.push_back(Json{{"day", bucket.day},
                           {"provider", rawValue(bucket.provider)},
                           {"model", bucket.model},
                           {"kind", rawValue(bucket.kind)},
                           {"reasoningEffort", bucket.reasoningEffort},
                           {"reportedTokens", bucket.reportedTokens},
                           {"inputTokens", bucket.inputTokens},
                           {"cachedInputTokens", bucket.cachedInputTokens},
                           {"outputTokens", bucket.outputTokens},
                           {"reasoningTokens", bucket.reasoningTokens},
                           {"requests", bucket.requests},
                           {"requestsWithReportedUsage", bucket.requestsWithReportedUsage},
                           {"longestDurationMilliseconds", bucket.longestDurationMilliseconds}});
  }
  return Json{{"schemaVersion", archive.schemaVersion},
              {"trackingBeganAt", referenceSeconds(archive.trackingBeganAt)},
              {"buckets", std::move(buckets)},
              {"seenResponseIDs", archive.seenResponseIDs}};
}

// All or nothing: one missing key, wrong type or unknown provider or kind rejects the whole file,
// and `load` then moves it aside. A newly added key must therefore be optional here, or come with
// a new schema version and a conversion.
std::optional<AIUsageStore::Archive> decodeArchive(const std::string& bytes) {
  // With exceptions turned off, malformed text gives a discarded value, which is tested on the
  // next line.
  Json json = Json::parse(bytes, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  auto integer = [](const Json& object, const char* key) -> std::optional<std::int64_t> {
    auto it = object.find(key);
    // A number written with a fraction, such as 5.0, is parsed as floating point and is not
    // accepted as an integer.
    if (it == object.end() || !it->is_number_integer()) return std::nullopt;
    return it->get<std::int64_t>();
  };
  auto text = [](const Json& object, const char* key) -> std::optional<std::string> {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  AIUsageStore::Archive archive;
  auto version = integer(json, "schemaVersion");
  auto began = json.find("trackingBeganAt");
  auto buckets = json.find("buckets");
  auto seen = json.find("seenResponseIDs");
  if (!version || began == json.end() || !began->is_number() || buckets == json.end() ||
      !buckets->is_array() || seen == json.end() || !seen->is_array()) {
    return std::nullopt;
  }
  archive.schemaVersion = static_cast<int>(*version);
  const auto beganAt = platform::wallTimeFromReferenceSeconds(began->get<double>());
  // The conversion gives nothing for a number it cannot turn into a time, and such a file is
  // rejected too.
  if (!beganAt) return std::nullopt;
  archive.trackingBeganAt = *beganAt;
  for (const auto& item : *buckets) {
    if (!item.is_object()) return std::nullopt;
    AIUsageBucket bucket;
    auto day = text(item, "day");
    auto provider = text(item, "provider");
    auto model = text(item, "model");
    auto kind = text(item, "kind");
    auto effort = text(item, "reasoningEffort");
    if (!day || !provider || !model || !kind || !effort) return std::nullopt;
    auto parsedProvider = aiProviderFromRawValue(*provider);
    auto parsedKind = aiPerformanceKindFromRawValue(*kind);
    if (!parsedProvider || !parsedKind) return std::nullopt;
    bucket.day = *day;
    bucket.provider = *parsedProvider;
    bucket.model = *model;
    bucket.kind = *parsedKind;
    bucket.reasoningEffort = *effort;
    // Pairs each key with the field it fills. The pointers refer to the local `bucket`, so they
    // must be used before it is moved into the archive.
    std::pair<const char*, std::int64_t*> counters[] = {
        {"reportedTokens", &bucket.reportedTokens},
        {"inputTokens", &bucket.inputTokens},
        {"cachedInputTokens", &bucket.cachedInputTokens},
        {"outputTokens", &bucket.outputTokens},
        {"reasoningTokens", &bucket.reasoningTokens},
        {"requests", &bucket.requests},
        {"requestsWithReportedUsage", &bucket.requestsWithReportedUsage},
        {"longestDurationMilliseconds", &bucket.longestDurationMilliseconds}};
    for (auto& [key, into] : counters) {
      auto value = integer(item, key);
      if (!value) return std::nullopt;
      *into = *value;
    }
    archive.buckets.push_back(std::move(bucket));
  }
  // The order is kept because `record` drops keys from the front when the list grows too long.
  for (const auto& key : *seen) {
    if (!key.is_string()) return std::nullopt;
    archive.seenResponseIDs.push_back(key.get<std::string>());
  }
  return archive;
}
}  // namespace

// The five joined fields are the identity of a bucket: `record` adds to an existing bucket when
// they all match and starts a new one otherwise.
std::string AIUsageBucket::id() const {
  return day + "|" + std::string(rawValue(provider)) + "|" + model + "|" +
         std::string(rawValue(kind)) + "|" + reasoningEffort;
}

const AIUsageSnapshot& AIUsageSnapshot::empty() {
  // The time is taken on the first call and stays the same for later callers.
  static const AIUsageSnapshot snapshot{std::chrono::system_clock::now(), {}};
  return snapshot;
}

std::vector<AIUsageBucket> AIUsageSnapshot::bucketsFor(std::optional<AIProvider> provider) const {
  if (!provider) return buckets;
  std::vector<AIUsageBucket> result;
  for (const auto& bucket : buckets) {
    if (bucket.provider == *provider) result.push_back(bucket);
  }
  return result;
}

// Adds up reported tokens per model over days, kinds and reasoning efforts, and also over
// providers when none is given. The largest total comes first.
std::vector<AIUsageModelSummary> AIUsageSnapshot::modelSummaries(
    std::optional<AIProvider> provider) const {
  std::vector<AIUsageModelSummary> summaries;
  // A year of buckets holds each model hundreds of times: look them up by name, not by scanning.
  std::unordered_map<std::string_view, std::size_t> indexOf;
  for (const auto& bucket : buckets) {
    if (provider && bucket.provider != *provider) continue;
    // The stored index is the size before the push below, which is the place the new entry will
    // take. The map's keys are views into `buckets`, which does not change during this function.
    auto [it, added] = indexOf.try_emplace(bucket.model, summaries.size());
    if (added) {
      summaries.push_back({bucket.model, bucket.reportedTokens});
    } else {
      summaries[it->second].tokens += bucket.reportedTokens;
    }
  }
  // Has to come after the loop, since removing entries shifts the positions held in `indexOf`.
  // Models without reported tokens are left out of the result.
  std::erase_if(summaries, [](const auto& s) { return s.tokens <= 0; });
  auto names = std::map<std::string, std::string>();
  // Display names are looked up once per model here, so the comparisons of the sort need not
  // repeat that work. They decide between models with equal totals.
  for (const auto& s : summaries) names[s.model] = modelDisplayName(s.model);
  std::stable_sort(summaries.begin(), summaries.end(), [&](const auto& a, const auto& b) {
    if (a.tokens != b.tokens) return a.tokens > b.tokens;
    return unicode::localizedCaseInsensitiveCompare(names[a.model], names[b.model]) < 0;
  });
  return summaries;
}

std::pair<std::vector<AIUsageModelSummary>, std::int64_t> AIUsageSnapshot::topModelSummaries(
    std::optional<AIProvider> provider, std::size_t count) const {
  auto all = modelSummaries(provider);
  std::int64_t rest = 0;
  // With totals 50, 30, 15 and 5 and a count of 2, the first two are returned and the rest is 20.
  // With fewer models than `count` the loop does not run and the rest is 0.
  for (std::size_t i = count; i < all.size(); ++i) rest += all[i].tokens;
  if (all.size() > count) all.resize(count);
  return {std::move(all), rest};
}

AIUsageStore::AIUsageStore(std::filesystem::path fileURL, std::string timeZoneID,
                           platform::WallTime now)
    : fileURL_(std::move(fileURL)),
      timeZoneID_(std::move(timeZoneID)),
      executor_(std::make_shared<platform::SerialExecutor>("AIUsageStore")) {
  // Set before loading, so that a missing or set-aside file leaves an archive whose tracking
  // starts now.
  archive_.trackingBeganAt = now;
  load(now);
}

// Ends in one of four ways: no file and an empty start, a decoded archive, a file kept in place
// with writes held back, or a file moved aside with an empty start. Runs inside the constructor,
// before another thread can reach the store, and so does not use the executor.
void AIUsageStore::load(platform::WallTime now) {
  // A save cut short by a crash leaves its temporary file; the statistics file itself is whole.
  platform::Files::removeLeftoverTemporaryFiles(fileURL_);
  auto bytes = platform::Files::readAll(fileURL_);
  if (!bytes && bytes.error().code == platform::FileErrorCode::notFound) return;
  std::string failure;
  if (!bytes) {
    failure = bytes.error().message;
  } else {
    // The version is read before full decoding because a newer layout may well fail in
    // `decodeArchive`, and would then be moved aside as unreadable.
    const Json json = Json::parse(*bytes, nullptr, false);
    const auto version = json.find("schemaVersion");  // end() for anything but an object
    if (version != json.end() && version->is_number_integer() &&
        version->get<std::int64_t>() > kSchemaVersion) {
      // Written by a newer version: what it holds is not ours to replace.
      writesHeldBack_ = true;
      loadIssue_ = AIUsageLoadIssue::newerSchemaKept;
      aiUsageStoreLog().error(
          "The usage statistics file has a newer schema; it is kept as it is and nothing is "
          "written while it stands",
          {platform::Logger::pub(version->get<std::int64_t>()),
           platform::Logger::priv(fileURL_.string())});
      return;
    }
    auto decoded = decodeArchive(*bytes);
    // An older version can decode and still fail this comparison; it then continues to the move
    // below.
    if (decoded && decoded->schemaVersion == kSchemaVersion) {
      archive_ = std::move(*decoded);
      return;
    }
    failure = json.is_discarded() ? "not JSON" : "not a usage statistics archive";
  }
  auto aside = platform::Files::moveAside(fileURL_, "unreadable", now);
  if (!aside) {
    // The old content still stands under the real name, so the next `save` would replace it
    // without this flag.
    writesHeldBack_ = true;
    loadIssue_ = AIUsageLoadIssue::unreadableKept;
    aiUsageStoreLog().error(
        "Cannot move the unreadable usage statistics aside; not writing over it",
        {platform::Logger::pub(failure), platform::Logger::pub(aside.error().message),
         platform::Logger::priv(fileURL_.string())});
    return;
  }
  loadIssue_ = AIUsageLoadIssue::unreadableMovedAside;
  aiUsageStoreLog().error(
      "Moved the unreadable usage statistics aside; statistics start empty",
      {platform::Logger::pub(failure), platform::Logger::pub(aside->filename().string()),
       platform::Logger::priv(aside->string())});
}

std::shared_ptr<AIUsageStore> AIUsageStore::make(std::optional<std::filesystem::path> fileURL,
                                                 std::string timeZoneID, platform::WallTime now) {
  auto path = fileURL
                  ? *fileURL
                  : platform::Files::applicationSupportDirectory() / "Ondrel" / kAIUsageFileName;
  // Shared ownership is required: the coroutines call `shared_from_this`, which throws for an
  // object that no `shared_ptr` owns.
  return std::shared_ptr<AIUsageStore>(
      new AIUsageStore(std::move(path), std::move(timeZoneID), now));
}

std::shared_ptr<AIUsageStore> AIUsageStore::shared() {
  // Initialised once even when several threads arrive together. The first caller waits while the
  // file is read.
  static const std::shared_ptr<AIUsageStore> store =
      make(std::nullopt, "", platform::Runtime::clock().wallNow());
  return store;
}

// The calendar day depends on the zone: 02:00 UTC belongs to the previous day in a zone five hours
// behind. If ICU reports an error the result is "0000-00-00".
std::string AIUsageStore::dayString(platform::WallTime date, const std::string& timeZoneID) {
  UErrorCode status = U_ZERO_ERROR;
  // The host's zone is detected anew on each call, so after a zone change later records use the
  // new local day.
  std::unique_ptr<icu::TimeZone> zone(
      timeZoneID.empty() ? icu::TimeZone::detectHostTimeZone()
                         : icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(timeZoneID)));
  // The calendar adopts the zone and deletes it, which is why the pointer is released.
  icu::GregorianCalendar calendar(zone.release(), status);
  int year = 0, month = 0, day = 0;
  if (U_SUCCESS(status)) {
    auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count();
    calendar.setTime(static_cast<UDate>(ms), status);
    year = calendar.get(UCAL_EXTENDED_YEAR, status);
    // ICU counts months from 0, so January needs the added 1.
    month = calendar.get(UCAL_MONTH, status) + 1;
    day = calendar.get(UCAL_DATE, status);
    if (U_FAILURE(status)) year = month = day = 0;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
  return text;
}

// Must run on the executor, because it reads and changes `writesHeldBack_` and `loadIssue_`.
std::expected<void, platform::FileError> AIUsageStore::save(const Archive& archive) {
  if (writesHeldBack_) {
    // Looks at the file again on each save, so writing resumes once someone has moved or deleted
    // it. `symlink_status` does not follow links, so a dangling link still counts as present, and
    // a failed check does not report `not_found` and keeps the hold.
    std::error_code error;
    if (std::filesystem::symlink_status(fileURL_, error).type() !=
        std::filesystem::file_type::not_found) {
      return std::unexpected(platform::FileError{
          platform::FileErrorCode::permissionDenied,
          "The usage statistics file is kept as it is (a newer schema or unreadable)", 0});
    }
    writesHeldBack_ = false;
  }
  if (auto created = platform::Files::createDirectories(fileURL_.parent_path()); !created) {
    return std::unexpected(created.error());
  }
  auto written = platform::Files::atomicReplace(fileURL_, encodeArchive(archive).dump());
  // A successful write clears whatever issue was noted before, whether it came from loading or
  // from an earlier save.
  if (written) loadIssue_.reset();
  return written;
}

platform::Task<AIUsageSnapshot> AIUsageStore::snapshot() {
  // Keeps the store alive while the coroutine is suspended, even if the caller lets go of it
  // meanwhile.
  auto self = shared_from_this();
  co_await platform::resumeOn(self->executor_);
  co_return AIUsageSnapshot{self->archive_.trackingBeganAt, self->archive_.buckets};
}

platform::Task<std::optional<AIUsageLoadIssue>> AIUsageStore::loadIssue() {
  auto self = shared_from_this();
  co_await platform::resumeOn(self->executor_);
  co_return self->loadIssue_;
}

// Counts one finished request and adds its usage reports to the bucket of that day, provider,
// model, kind and effort. Reports whose response was already counted are skipped, but the request
// itself still counts.
platform::Task<void> AIUsageStore::record(AIProvider provider, std::string model,
                                          AIPerformanceKind kind, std::string reasoningEffort,
                                          std::vector<AIReportedUsage> usages,
                                          platform::Duration duration, platform::WallTime date) {
  auto self = shared_from_this();
  co_await platform::resumeOn(self->executor_);
  Archive& archive = self->archive_;
  // The archive keeps the keys as a list because their age matters for trimming; the set makes the
  // lookups below fast.
  std::set<std::string> existing(archive.seenResponseIDs.begin(), archive.seenResponseIDs.end());
  std::vector<std::string> newKeys;
  std::vector<const AIReportedUsage*> accepted;
  for (const auto& usage : usages) {
    // A report without a response ID cannot be recognised again and is accepted each time. With
    // IDs "a", "a" and none, two of the three reports are accepted.
    if (usage.responseID) {
      std::string key = std::string(rawValue(provider)) + "|" + model + "|" + *usage.responseID;
      if (existing.contains(key) ||
          std::find(newKeys.begin(), newKeys.end(), key) != newKeys.end()) {
        continue;
      }
      newKeys.push_back(std::move(key));
    }
    // The pointer stays valid because `usages` is a parameter held in the coroutine's frame and is
    // not changed.
    accepted.push_back(&usage);
  }
  for (auto& key : newKeys) archive.seenResponseIDs.push_back(std::move(key));
  if (archive.seenResponseIDs.size() > kMaximumSeenResponseIDs) {
    // Drops the oldest keys: two over the maximum removes the first two. A response whose key has
    // been dropped would be counted again if it were reported again.
    archive.seenResponseIDs.erase(
        archive.seenResponseIDs.begin(),
        archive.seenResponseIDs.begin() +
            static_cast<std::ptrdiff_t>(archive.seenResponseIDs.size() - kMaximumSeenResponseIDs));
  }

  AIUsageBucket sums{dayString(date, self->timeZoneID_), provider, model, kind, reasoningEffort};
  for (const auto* usage : accepted) {
    sums.reportedTokens += usage->totalTokens;
    sums.inputTokens += usage->inputTokens.value_or(0);
    sums.cachedInputTokens += usage->cachedInputTokens.value_or(0);
    sums.outputTokens += usage->outputTokens.value_or(0);
    sums.reasoningTokens += usage->reasoningTokens.value_or(0);
  }
  // A negative duration, as after a clock set back, counts as 0.
  std::int64_t milliseconds = std::max<std::int64_t>(
      0, std::chrono::duration_cast<std::chrono::milliseconds>(duration).count());
  // At most 1 per call however many reports were accepted, so this counter can be compared with
  // `requests`.
  std::int64_t withUsage = accepted.empty() ? 0 : 1;
  std::string id = sums.id();
  auto found = std::find_if(archive.buckets.begin(), archive.buckets.end(),
                            [&](const AIUsageBucket& bucket) { return bucket.id() == id; });
  if (found != archive.buckets.end()) {
    found->requests += 1;
    found->requestsWithReportedUsage += withUsage;
    found->reportedTokens += sums.reportedTokens;
    found->inputTokens += sums.inputTokens;
    found->cachedInputTokens += sums.cachedInputTokens;
    found->outputTokens += sums.outputTokens;
    found->reasoningTokens += sums.reasoningTokens;
    // The maximum of the single requests, unlike the other counters, which are sums.
    found->longestDurationMilliseconds = std::max(found->longestDurationMilliseconds, milliseconds);
  } else {
    sums.requests = 1;
    sums.requestsWithReportedUsage = withUsage;
    sums.longestDurationMilliseconds = milliseconds;
    archive.buckets.push_back(std::move(sums));
  }
  // A failed write keeps the change in memory; the next successful write stores everything.
  if (auto saved = self->save(archive); !saved) {
    aiUsageStoreLog().error("Cannot save the usage statistics; they are kept until the next save",
                            {platform::Logger::pub(saved.error().message),
                             platform::Logger::priv(self->fileURL_.string())});
    // An issue found while loading is not overwritten, because it says more about the cause than a
    // failed save does.
    if (!self->loadIssue_) self->loadIssue_ = AIUsageLoadIssue::saveFailed;
  }
  // Posted after a failed save as well, since the figures in memory have changed either way.
  platform::NotificationCenter::defaultCenter()->post(std::string(kAIUsageDidChangeNotification));
}

platform::Task<std::expected<void, platform::FileError>> AIUsageStore::reset(
    platform::WallTime now) {
  auto self = shared_from_this();
  co_await platform::resumeOn(self->executor_);
  Archive fresh;
  fresh.trackingBeganAt = now;
  // Written before memory changes, so a failure leaves the old statistics in place and posts no
  // notification. Success also forgets the seen response IDs.
  auto saved = self->save(fresh);
  if (!saved) co_return saved;
  self->archive_ = std::move(fresh);
  platform::NotificationCenter::defaultCenter()->post(std::string(kAIUsageDidChangeNotification));
  co_return saved;
}

}  // namespace ondrel
