#pragma once
// The note templates for the slash-command panel, the coordinator and the templates settings: the
// snapshot of the template service (validated against the store's template revision) and the
// templates as the script to Notes reports them, which alone carry the note's HTML for a rich
// paste. Both caches keep a value 60 seconds and wait 60 seconds after a failed load. One cache is
// made by the coordinator for the run. Main executor only.
#include <memory>
#include <optional>

#include "platform/async/AsyncRefreshCache.h"
#include "skills/NoteTemplateService.h"

namespace ondrel {

class NoteTemplateCacheError : public std::exception {
 public:
  enum class Case { retryDelayed };
  Case kind() const { return Case::retryDelayed; }
  const char* what() const noexcept override { return "retryDelayed"; }
  bool operator==(const NoteTemplateCacheError&) const { return true; }
};

class NoteTemplateCache {
 public:
  NoteTemplateCache(std::shared_ptr<const NoteTemplateService> service,
                    AsyncRefreshCache<NoteTemplateSnapshot>::RevisionReader readSourceRevision);

  const std::shared_ptr<const NoteTemplateService> service;
  const std::shared_ptr<AsyncRefreshCache<NoteTemplateSnapshot>> cache;
  const std::shared_ptr<AsyncRefreshCache<std::vector<NoteTemplate>>> richCache;

  // The template with its HTML: itself when it has some, else the rich template of the same id,
  // else of the same display title; nothing when there is none. The rich list is reloaded first
  // when it is older than the snapshot.
  static platform::Task<std::optional<NoteTemplate>> richTemplate(
      std::shared_ptr<NoteTemplateCache> self, NoteTemplate matching);
};

}  // namespace ondrel
