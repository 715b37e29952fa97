// The store side of a backlinks build: the schema probe, the statements and the transaction.
#include "notes/backlinks/BacklinksQuery.h"

#include <sqlite3.h>

#include "notes/NotesSqlStatement.h"

namespace ondrel {

namespace {

constexpr std::string_view kNoteTable = "ZICCLOUDSYNCINGOBJECT";
constexpr std::string_view kNoteDataTable = "ZICNOTEDATA";
constexpr std::string_view kMetadataTable = "Z_METADATA";

constexpr const char* kRequiredNoteColumns[] = {"z_pk",
                                                "zidentifier",
                                                "ztitle1",
                                                "ztitle2",
                                                "zname",
                                                "zfolder",
                                                "znotedata",
                                                "zaccount4",
                                                "zaccount7",
                                                "zowner",
                                                "zuserrecordname",
                                                "znote1",
                                                "ztokencontentidentifier",
                                                "zmarkedfordeletion"};

// Exactly one account among the joined rows: the smallest key is the largest. (Counting the
// distinct keys would make SQLite build and clear a temporary b-tree for every note.)
#define ONDREL_BACKLINKS_ONE_ACCOUNT "min(account.z_pk) = max(account.z_pk)"
// The folder shown for a note: "Account › Folder" when one account owns it, else the folder.
#define ONDREL_BACKLINKS_FOLDER_PATH                                       \
  "trim(CASE WHEN " ONDREL_BACKLINKS_ONE_ACCOUNT                           \
  " "                                                                      \
  "THEN coalesce(min(account.zname), '') || ' \xE2\x80\xBA ' ELSE '' END " \
  "|| coalesce(folder.ztitle2, ''))"
#define ONDREL_BACKLINKS_ACCOUNT_JOIN(note)                                               \
  "LEFT JOIN ziccloudsyncingobject account ON " note ".zaccount4 = account.z_pk OR " note \
  ".zaccount7 = account.z_pk OR folder.zowner = account.z_pk OR folder.zaccount4 = "      \
  "account.z_pk OR folder.zaccount7 = account.z_pk "

constexpr std::string_view kCatalogSQL =
    "SELECT target.z_pk, target.zidentifier, coalesce(target.ztitle1, ''), "
    ONDREL_BACKLINKS_FOLDER_PATH ", "
    "CASE WHEN " ONDREL_BACKLINKS_ONE_ACCOUNT " THEN min(account.zuserrecordname) END "
    "FROM ziccloudsyncingobject target "
    "LEFT JOIN ziccloudsyncingobject folder ON target.zfolder = folder.z_pk "
    ONDREL_BACKLINKS_ACCOUNT_JOIN("target")
    "WHERE target.zidentifier IS NOT NULL AND target.ztitle1 IS NOT NULL "
    "AND target.zfolder IS NOT NULL AND coalesce(target.zmarkedfordeletion, 0) != 1 "
    "GROUP BY target.z_pk, target.zidentifier, target.ztitle1, folder.ztitle2";

constexpr std::string_view kCandidateHead =
    "SELECT link.znote1, link.zidentifier, link.ztokencontentidentifier, source.z_pk, "
    "source.zidentifier, coalesce(source.ztitle1, ''), " ONDREL_BACKLINKS_FOLDER_PATH
    ", "
    "coalesce(source.zmarkedfordeletion, 0) "
    "FROM ziccloudsyncingobject link "
    "LEFT JOIN ziccloudsyncingobject source ON link.znote1 = source.z_pk "
    "LEFT JOIN ziccloudsyncingobject folder ON source.zfolder = "
    "folder.z_pk " ONDREL_BACKLINKS_ACCOUNT_JOIN("source") "WHERE (";
constexpr std::string_view kCandidateTail =
    ") AND coalesce(link.zmarkedfordeletion, 0) != 1 GROUP BY link.z_pk";

constexpr std::string_view kBodySQL =
    "SELECT source.z_pk, body.zdata FROM ziccloudsyncingobject source "
    "LEFT JOIN zicnotedata body ON source.znotedata = body.z_pk "
    "WHERE source.zidentifier IS NOT NULL AND source.ztitle1 IS NOT NULL "
    "AND source.zfolder IS NOT NULL AND coalesce(source.zmarkedfordeletion, 0) != 1";

#undef ONDREL_BACKLINKS_ONE_ACCOUNT
#undef ONDREL_BACKLINKS_FOLDER_PATH
#undef ONDREL_BACKLINKS_ACCOUNT_JOIN

void execute(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
    throw NotesDatabaseError::databaseUnavailable(NotesDatabaseAccess::errorMessage(db));
  }
}

// Steps every row, checking for cancellation before each one.
template <typename F>
void forEachRow(NotesSqlStatement& statement, const NotesReadCancellation& cancellation, F row) {
  while (statement.step()) {
    cancellation.check();
    row(statement);
  }
}

std::optional<std::string> nonEmpty(std::optional<std::string> text) {
  if (text && text->empty()) return std::nullopt;
  return text;
}

std::optional<std::string> storeIdentifier(sqlite3* db, const NotesReadCancellation& cancellation) {
  NotesSqlStatement statement(db, "SELECT z_uuid FROM z_metadata LIMIT 1");
  std::optional<std::string> identifier;
  forEachRow(statement, cancellation, [&](NotesSqlStatement& row) {
    if (!identifier) identifier = row.textOrEmpty(0);
  });
  return nonEmpty(identifier);
}

std::vector<BacklinksQuery::CatalogNote> catalog(sqlite3* db,
                                                 const NotesReadCancellation& cancellation) {
  NotesSqlStatement statement(db, kCatalogSQL);
  std::vector<BacklinksQuery::CatalogNote> notes;
  std::set<std::int64_t> seen;
  forEachRow(statement, cancellation, [&](NotesSqlStatement& row) {
    const auto key = row.integer(0);
    if (!seen.insert(key).second) return;
    notes.push_back(
        {key, {row.textOrEmpty(2), row.textOrEmpty(3), row.textOrEmpty(1)}, nonEmpty(row.text(4))});
  });
  return notes;
}

std::vector<BacklinksQuery::Candidate> candidates(sqlite3* db,
                                                  const NotesReadCancellation& cancellation) {
  const auto columns = BacklinksQuery::columnNames(db, kNoteTable, cancellation);
  const bool both = columns.contains("ztypeuti") && columns.contains("ztypeuti1");
  const std::string condition = both ? "link.ztypeuti = ? OR link.ztypeuti1 = ?"
                                : columns.contains("ztypeuti") ? "link.ztypeuti = ?"
                                                               : "link.ztypeuti1 = ?";
  NotesSqlStatement statement(
      db, std::string(kCandidateHead) + condition + std::string(kCandidateTail));
  statement.bind(1, BacklinksQuery::kLinkTypeUTI);
  if (both) statement.bind(2, BacklinksQuery::kLinkTypeUTI);
  std::vector<BacklinksQuery::Candidate> found;
  forEachRow(statement, cancellation, [&](NotesSqlStatement& row) {
    BacklinksQuery::Candidate candidate;
    candidate.sourceRowID = row.integer(0);
    candidate.attachmentIdentifier = row.text(1);
    candidate.targetToken = row.textOrEmpty(2);
    if (!row.isNull(3) && !row.isNull(4)) {
      candidate.source =
          BacklinkNoteMetadata{row.textOrEmpty(5), row.textOrEmpty(6), row.textOrEmpty(4)};
    }
    candidate.sourceIsDeleted = row.integer(7) == 1;
    found.push_back(std::move(candidate));
  });
  return found;
}

}  // namespace

std::set<std::string> BacklinksQuery::columnNames(sqlite3* db, std::string_view table,
                                                  const NotesReadCancellation& cancellation) {
  // `table` is one of the three constant names above, never outside text.
  NotesSqlStatement statement(
      db, "SELECT lower(name) FROM pragma_table_info('" + std::string(table) + "')");
  std::set<std::string> names;
  forEachRow(statement, cancellation,
             [&](NotesSqlStatement& row) { names.insert(row.textOrEmpty(0)); });
  return names;
}

bool BacklinksQuery::supportsBacklinks(sqlite3* db, const NotesReadCancellation& cancellation) {
  const auto notes = columnNames(db, kNoteTable, cancellation);
  const auto data = columnNames(db, kNoteDataTable, cancellation);
  const auto metadata = columnNames(db, kMetadataTable, cancellation);
  for (const char* column : kRequiredNoteColumns) {
    if (!notes.contains(column)) return false;
  }
  return (notes.contains("ztypeuti") || notes.contains("ztypeuti1")) && data.contains("z_pk") &&
         data.contains("zdata") && metadata.contains("z_uuid");
}

BacklinksQuery::BuildOutput BacklinksQuery::build(sqlite3* db, const BacklinksGeneration* previous,
                                                  const BodyDecoder& bodyMetadata,
                                                  const NotesReadCancellation& cancellation) {
  execute(db, "BEGIN DEFERRED");
  std::string store;
  std::vector<CatalogNote> notes;
  std::vector<Candidate> links;
  Bodies bodies;
  static const std::map<std::int64_t, BacklinksSourceBodySnapshot> kNoBodies;
  const std::map<std::int64_t, BacklinksSourceBodySnapshot>* previousBodies = &kNoBodies;
  try {
    bool supported = false;
    try {
      supported = supportsBacklinks(db, cancellation);
    } catch (const platform::CancellationError&) {
      // A build abandoned during the probe was cancelled, not refused by the store.
      throw;
    } catch (...) {
      supported = false;
    }
    if (!supported) throw BacklinksQueryError(BacklinksQueryError::Case::unsupportedSchema);
    auto identifier = storeIdentifier(db, cancellation);
    if (!identifier) throw BacklinksQueryError(BacklinksQueryError::Case::unsupportedSchema);
    store = std::move(*identifier);
    if (previous && previous->storeIdentifier == store) {
      previousBodies = &previous->sourceBodiesByRowID;
    }
    notes = catalog(db, cancellation);
    links = candidates(db, cancellation);
    NotesSqlStatement statement(db, kBodySQL);
    forEachRow(statement, cancellation, [&](NotesSqlStatement& row) {
      const auto key = row.integer(0);
      if (const auto data = row.blob(1)) {
        addBody(bodies, key, *data, *previousBodies, bodyMetadata);
      } else if (!bodies.snapshots.contains(key)) {
        bodies.notesWithoutBody.insert(key);
      }
    });
    execute(db, "COMMIT");
  } catch (...) {
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);  // its own failure never wins
    throw;
  }
  for (const auto& [key, _] : bodies.snapshots) bodies.notesWithoutBody.erase(key);
  return verifyCandidates(std::move(store), notes, std::move(links), std::move(bodies),
                          *previousBodies);
}

platform::Task<BacklinksGeneration> BacklinksQuery::loadGeneration(
    std::optional<NotesBookmarkData> bookmarkData,
    std::shared_ptr<const BacklinksGeneration> previous) {
  const auto cancellation = co_await NotesReadCancellation::current();
  auto generation = co_await platform::onBackground(
      [bookmarkData = std::move(bookmarkData), previous = std::move(previous), cancellation] {
        const BacklinksGeneration* prior = previous.get();
        const BodyDecoder decoder = [](const NotesBytes& bytes) {
          return NotesDatabaseAccess::backlinksBodyMetadata(bytes);
        };
        return NotesDatabaseAccess::withDatabase(bookmarkData, [&](sqlite3* db) {
          return std::move(build(db, prior, decoder, cancellation).generation);
        });
      });
  if (!generation) throw NotesDatabaseError::databaseUnavailable("authorization denied");
  co_return std::move(*generation);
}

}  // namespace ondrel
