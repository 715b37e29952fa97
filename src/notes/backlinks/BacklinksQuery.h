#pragma once
// Turns the Notes store into a `BacklinksGeneration`: for every note, the notes that link to it.
//
// A build reads, in one deferred read transaction on a read-only connection, whether the schema
// has every column it needs, the store's identifier, then in one pass the catalog of notes with
// every note's stored body, then the store's inline link attachments. The bodies are handed in
// bounded batches to the background pool (digest, reuse of the previous generation's facts when
// the digest is unchanged, or decode, then drop) while the pass and the links are read on, so the
// build's memory follows a few batches of bodies, not the library. A rebuild of the same store
// reads only the bodies of notes whose modification date or body row changed (as Notes saves an
// edit); the others keep the previous generation's facts unread. The verification then keeps only
// links that the source's current body confirms and that name exactly one note.
//
// Blocking: call `build` and `loadGeneration`'s work off the main executor (`loadGeneration` moves
// to the background pool itself). Cancellation is noticed between rows. Keeps no state.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "notes/NotesDatabaseAccess.h"
#include "notes/NotesReadCancellation.h"
#include "notes/backlinks/BacklinkRecords.h"
#include "platform/async/Task.h"

struct sqlite3;

namespace ondrel {

class BacklinksBodyDecoding;

struct BacklinksQuery {
  // Called for several bodies at once from several threads.
  using BodyDecoder =
      std::function<std::optional<NotesDatabaseBacklinksBodyMetadata>(NotesByteView)>;

  struct CatalogNote {
    std::int64_t rowID = 0;
    // Shared by the note's links as their source's names; the note's own result takes them over
    // when no link is from it.
    std::shared_ptr<BacklinkNoteMetadata> metadata;
    std::optional<std::string> ownerIdentifier;
  };

  struct Candidate {
    enum class Verification { attachment, bodyHyperlink };
    std::int64_t sourceRowID = 0;
    Verification verification = Verification::attachment;
    std::optional<std::string> attachmentIdentifier;  // only for `attachment`
    std::string targetToken;
    // The row the link belongs to is a note (the sources' names come from the catalog).
    bool sourceIsNote = false;
    bool sourceIsDeleted = false;
  };

  // What the body pass learned, kept until the verification.
  struct Bodies {
    std::map<std::int64_t, BacklinksSourceBodySnapshot> snapshots;
    std::set<std::int64_t> notesWithoutBody;
    std::int64_t bodyCount = 0;
    std::int64_t bodyBytes = 0;
    std::int64_t reusedBodyCount = 0;
    std::int64_t parsedBodyCount = 0;
  };

  struct BuildOutput {
    BacklinksGeneration generation;
    std::int64_t candidateCount = 0;
    std::int64_t reusedBodyCount = 0;
    std::int64_t parsedBodyCount = 0;
    std::int64_t retainedUnavailableBodyCount = 0;
  };

  struct NoteReference {
    std::string identifier;
    std::optional<std::string> ownerIdentifier;
    bool operator==(const NoteReference&) const = default;
  };

  static constexpr std::string_view kLinkTypeUTI = "com.apple.notes.inlinetextattachment.link";

  // Reads the folder grant under the database access setting (given by the caller) and builds on
  // the background pool. A missing store file fails with databaseUnavailable("authorization
  // denied"). Cancelling the awaiting task reaches the build between rows. The generation comes
  // by pointer: a task's value is copied to its awaiter unless it can only be moved, and copying
  // (then freeing) a large library's generation on the main executor would stall it. With a
  // watch, a store in the state `previous` was built from is not read at all: the result is then
  // null, `previous` still being what the store holds.
  static platform::Task<std::unique_ptr<BacklinksGeneration>> loadGeneration(
      std::optional<NotesBookmarkData> bookmarkData,
      std::shared_ptr<const BacklinksGeneration> previous,
      std::shared_ptr<NotesStoreWatch> storeWatch = nullptr);

  // Throws BacklinksQueryError::unsupportedSchema, NotesDatabaseError or CancellationError; the
  // transaction is rolled back on every failure after it began. Does not close `db`.
  static BuildOutput build(sqlite3* db, const BacklinksGeneration* previous,
                           const BodyDecoder& bodyMetadata,
                           const NotesReadCancellation& cancellation = {});

  static bool supportsBacklinks(sqlite3* db, const NotesReadCancellation& cancellation);
  static std::set<std::string> columnNames(sqlite3* db, std::string_view table,
                                           const NotesReadCancellation& cancellation);

  // One pass over the notes: the catalog, in key order, into `catalog`, and every source's body
  // into `bodies`: an unchanged one (by the note's modification date and body row) taken from
  // `previous` unread, the others read and handed to `decoding` in batches, whose results
  // `takeDecodedBodies` adds.
  static void readNotes(sqlite3* db,
                        const std::map<std::int64_t, BacklinksSourceBodySnapshot>& previous,
                        BacklinksBodyDecoding& decoding, const NotesReadCancellation& cancellation,
                        std::vector<CatalogNote>& catalog, Bodies& bodies);
  static void takeDecodedBodies(BacklinksBodyDecoding& decoding, Bodies& bodies);

  // Decides which links are real and assembles the results. Never fails.
  static BuildOutput verifyCandidates(
      std::string storeIdentifier, std::vector<CatalogNote> catalog,
      std::vector<Candidate> candidates, Bodies bodies,
      const std::map<std::int64_t, BacklinksSourceBodySnapshot>& previousBodies);

  // "applenotes:note/<id>?ownerIdentifier=<owner>" or "applenotes://showNote?identifier=<id>" with
  // exactly that one query item.
  static std::optional<NoteReference> noteReference(std::string_view link);
  // The identifier of either form, whatever else the query holds.
  static std::optional<std::string> noteIdentifier(std::string_view link);
};

}  // namespace ondrel
