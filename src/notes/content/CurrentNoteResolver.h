#pragma once
// Which note is open in Notes, as a stable identity, asked once per revision of the user's
// context: concurrent askers share one request, an accepted answer is cached until `invalidate`
// (Notes became active or inactive, the note may have changed), and only a well-formed Core Data
// note URI is accepted. Main executor only.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "notes/content/NotesContentService.h"
#include "platform/async/Task.h"

namespace ondrel {

struct CurrentNoteResolution {
  std::string noteID;
  std::int64_t revision = 0;
  bool operator==(const CurrentNoteResolution&) const = default;
};

class CurrentNoteResolver : public std::enable_shared_from_this<CurrentNoteResolver> {
 public:
  // Asks Notes for the selected note; the coordinator passes the content service's
  // `selectedNoteMetadata`. May be called from the main executor and do its work elsewhere.
  using MetadataProvider = std::function<platform::Task<std::optional<NotesNoteMetadata>>()>;

  static std::shared_ptr<CurrentNoteResolver> create(MetadataProvider metadataProvider);

  // The selected note's identity, or nothing. Without `forceRefresh` a cached answer is returned
  // at once; a request already running is joined either way. The provider's errors pass through.
  platform::Task<std::optional<CurrentNoteResolution>> resolve(bool forceRefresh);
  // Whether `noteID` is still the selected note in `revision`; caches it when it is.
  platform::Task<bool> confirm(std::string noteID, std::int64_t revision);
  // Forgets the current note and starts a new revision.
  void invalidate();

  std::int64_t revision() const { return revision_; }
  const std::optional<CurrentNoteResolution>& cachedResolution() const { return cached_; }

  // "x-coredata://<store>/ICNote/p<key>" exactly: lower-case scheme, a host, a decimal key without
  // leading zeros within 64 bits, no query and no fragment.
  static bool isCoreDataNoteID(std::string_view identity);

 private:
  explicit CurrentNoteResolver(MetadataProvider metadataProvider);
  platform::Task<std::optional<CurrentNoteResolution>> request(std::uint64_t token,
                                                               std::int64_t revision);
  void finish(std::uint64_t token);

  MetadataProvider metadataProvider_;
  std::optional<CurrentNoteResolution> cached_;
  std::int64_t revision_ = 0;
  std::optional<platform::Task<std::optional<CurrentNoteResolution>>> inFlight_;
  std::optional<std::uint64_t> inFlightID_;
  std::uint64_t nextToken_ = 1;
};

}  // namespace ondrel
