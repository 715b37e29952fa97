#pragma once
// The values of the backlinks feature: how a note is shown and reopened, one note that links to
// another, how complete a result is, the backlinks of one note, one complete build over a store
// (a generation) with the body facts kept for the next build, and the feature's own error.
// Immutable values, safe to pass between threads. Pure; any thread.
#include <chrono>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "notes/NoteBodyDecoding.h"
#include "notes/NotesStoreWatch.h"
#include "platform/Crypto.h"
#include "platform/UserMessage.h"

namespace ondrel {

struct BacklinkNoteMetadata {
  std::string title;
  std::string folderPath;          // "Account › Folder" when tied to one account, else the folder
  std::string deeplinkIdentifier;  // the note's ZIDENTIFIER, the value note links carry
  bool operator==(const BacklinkNoteMetadata&) const = default;
};

// A note's names, one copy shared by every link from that note (a library has a few links for
// each note, and a copy of the names for each link cost a build more than the rest of its
// results). Never empty: a default one holds empty names. Compares by the names.
class SharedBacklinkNoteMetadata {
 public:
  SharedBacklinkNoteMetadata();
  SharedBacklinkNoteMetadata(BacklinkNoteMetadata metadata);  // NOLINT: a value's names, shared
  SharedBacklinkNoteMetadata(std::string title, std::string folderPath,
                             std::string deeplinkIdentifier);
  explicit SharedBacklinkNoteMetadata(std::shared_ptr<const BacklinkNoteMetadata> shared);

  const BacklinkNoteMetadata& operator*() const { return *metadata_; }
  const BacklinkNoteMetadata* operator->() const { return metadata_.get(); }
  bool operator==(const SharedBacklinkNoteMetadata& other) const {
    return *metadata_ == *other.metadata_;
  }

 private:
  std::shared_ptr<const BacklinkNoteMetadata> metadata_;
};

struct BacklinkSourceReference {
  std::int64_t sourceRowID = 0;
  std::optional<std::string> sourceOwnerIdentifier;
  SharedBacklinkNoteMetadata source;
  int occurrenceCount = 1;  // verified links from this note to the target, 1 or more
  bool isStale = false;     // taken from an earlier build's body facts: the body is missing now
  bool operator==(const BacklinkSourceReference&) const = default;
};

struct BacklinksCoverage {
  struct Complete {
    bool operator==(const Complete&) const = default;
  };
  struct Partial {
    std::int64_t unverifiedSourceCount = 1;
    bool operator==(const Partial&) const = default;
  };
  struct Stale {
    std::chrono::system_clock::time_point lastVerifiedAt;
    std::int64_t unverifiedSourceCount = 0;
    bool operator==(const Stale&) const = default;
  };
  std::variant<Complete, Partial, Stale> value;

  static BacklinksCoverage complete() { return {Complete{}}; }
  static BacklinksCoverage partial(std::int64_t count) { return {Partial{count}}; }
  static BacklinksCoverage stale(std::chrono::system_clock::time_point at, std::int64_t count) {
    return {Stale{at, count}};
  }
  bool isComplete() const { return std::holds_alternative<Complete>(value); }
  bool isStale() const { return std::holds_alternative<Stale>(value); }
  // The count of the partial or stale case, 0 for complete.
  std::int64_t unverifiedSourceCount() const;
  bool operator==(const BacklinksCoverage&) const = default;
};

struct BacklinksResult {
  BacklinkNoteMetadata target;
  std::vector<BacklinkSourceReference> sources;  // by source title, locale-aware, caseless
  BacklinksCoverage coverage = BacklinksCoverage::complete();
  bool operator==(const BacklinksResult&) const = default;

  // The sources that are not stale; none when there are none or the coverage is stale.
  std::optional<std::int64_t> launcherBadgeCount() const;
};

struct BacklinksSourceBodySnapshot {
  platform::Sha256Digest digest{};  // of the raw stored body bytes
  // Null when the body could not be decoded; shared, so that a reused body costs no copy.
  std::shared_ptr<const NotesDatabaseBacklinksBodyMetadata> metadata;
  // The note's modification date and body row when the body was read: a later build of the same
  // store that finds both unchanged takes this snapshot without reading the body again.
  std::optional<double> noteModifiedAt;
  std::optional<std::int64_t> bodyRowID;
};

class BacklinksQueryError : public platform::UserFacingError {
 public:
  enum class Case { currentNoteUnavailable, unsupportedSchema };
  explicit BacklinksQueryError(Case kind);
  Case kind() const { return kind_; }
  // The English text, also the localization key.
  static std::string_view englishDescription(Case kind);
  std::string errorDescription() const;
  bool operator==(const BacklinksQueryError& other) const { return kind_ == other.kind_; }

 private:
  Case kind_;
};

struct BacklinksGeneration {
  std::string storeIdentifier;  // the store's metadata UUID, never empty
  // The store's state (its watch's version) before the build read it; none when unknown.
  std::optional<NotesStoreWatch::Version> storeVersion;
  std::map<std::int64_t, BacklinksResult> resultsByPrimaryKey;
  std::map<std::int64_t, BacklinksSourceBodySnapshot> sourceBodiesByRowID;

  // The result of the note with that store URI ("x-coredata://<store>/ICNote/p<key>"). A malformed
  // identifier throws `unsupportedSchema`; another store's note, a note outside the catalog or a
  // key spelled differently (leading zeros, white space around it) throws
  // `currentNoteUnavailable`.
  BacklinksResult result(std::string_view noteIdentifier) const;
};

}  // namespace ondrel
