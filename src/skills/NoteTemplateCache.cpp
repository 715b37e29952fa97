/*
 * Builds the two refresh caches behind the note templates and finds the entry that carries HTML
 * for a given one. The snapshot cache loads through the service and is given a source revision to
 * check, while the rich cache runs the fetch script and parses its answer. The lookup ties them
 * together by comparing load times, so a rich list older than the snapshot is fetched again before
 * it is searched.
 */
#include "skills/NoteTemplateCache.h"

namespace ondrel {

namespace {

std::exception_ptr retryDelayed() { return std::make_exception_ptr(NoteTemplateCacheError()); }

}  // namespace

NoteTemplateCache::NoteTemplateCache(
    std::shared_ptr<const NoteTemplateService> service,
    AsyncRefreshCache<NoteTemplateSnapshot>::RevisionReader readSourceRevision)
    : service(std::move(service)),
      cache([&] {
        AsyncRefreshCache<NoteTemplateSnapshot>::Options options;
        options.retryError = retryDelayed;
        // The parameter named service has already been moved from here, so the loaders copy the
        // member, which the header must keep declared before both caches.
        options.load = [service = this->service]() -> platform::Task<NoteTemplateSnapshot> {
          co_return co_await service->loadSnapshot();
        };
        options.readSourceRevision = std::move(readSourceRevision);
        options.sourceRevisionForValue = [](const NoteTemplateSnapshot& snapshot) {
          return snapshot.sourceRevision;
        };
        return AsyncRefreshCache<NoteTemplateSnapshot>::create(std::move(options));
      }()),
      richCache([&] {
        AsyncRefreshCache<std::vector<NoteTemplate>>::Options options;
        options.retryError = retryDelayed;
        options.load = [service = this->service]() -> platform::Task<std::vector<NoteTemplate>> {
          auto output = co_await service->executeScript(NoteTemplateService::templateFetchScript());
          co_return NoteTemplateService::parseAppleScriptTemplates(output).templates;
        };
        return AsyncRefreshCache<std::vector<NoteTemplate>>::create(std::move(options));
      }()) {}

platform::Task<std::optional<NoteTemplate>> NoteTemplateCache::richTemplate(
    std::shared_ptr<NoteTemplateCache> self, NoteTemplate matching) {
  if (matching.html) co_return matching;
  const auto& richLoadedAt = self->richCache->cachedLoadedAt();
  const auto& snapshotLoadedAt = self->cache->cachedLoadedAt();
  // Rich templates loaded at 10:00 against a snapshot of 10:05 force a reload; equal times, or
  // either one missing, do not.
  const bool force = richLoadedAt && snapshotLoadedAt && *richLoadedAt < *snapshotLoadedAt;
  const auto rich = co_await self->richCache->value(force, true);
  // The whole list is searched by id first, so an earlier entry that merely shares the title
  // cannot win.
  for (const auto& entry : rich) {
    if (entry.id == matching.id) co_return entry;
  }
  // A template of the same title in another account is another note: its HTML must not stand in.
  const auto title = matching.displayTitle();
  for (const auto& entry : rich) {
    if (entry.accountName == matching.accountName && entry.displayTitle() == title) co_return entry;
  }
  co_return std::nullopt;
}

}  // namespace ondrel
