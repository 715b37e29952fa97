// The store side of a backlinks build: the schema probe, the statements and the transaction.
#include "notes/backlinks/BacklinksQuery.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <map>

#include "notes/NotesSqlStatement.h"
#include "notes/backlinks/BacklinksBodyDecoding.h"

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

// The links alone: the note each belongs to is nearly always in the catalog, which says it is a
// note and not in the trash; only a link of another row looks that row up (kLinkSourceSQL). A join
// that looked up every link's row cost as much as the scan of the links.
constexpr std::string_view kCandidateHead =
    "SELECT link.znote1, link.zidentifier, link.ztokencontentidentifier "
    "FROM ziccloudsyncingobject link WHERE (";
constexpr std::string_view kCandidateTail =
    ") AND coalesce(link.zmarkedfordeletion, 0) != 1 ORDER BY link.z_pk";
constexpr std::string_view kLinkSourceSQL =
    "SELECT zidentifier, coalesce(zmarkedfordeletion, 0) FROM ziccloudsyncingobject "
    "WHERE z_pk = ?1";

// The rows the five references name, each once, as the join on any of them found them.
constexpr std::string_view kAccountsSQL =
    "SELECT z_pk, zname, zuserrecordname FROM ziccloudsyncingobject "
    "WHERE z_pk IN (?1, ?2, ?3, ?4, ?5)";

// One pass over the notes gives the catalog and the bodies: for each note, the body columns
// (0-5) and then its names, folder and account references (from kCatalogColumn on). A first build
// reads every body with its row; a rebuild lists the bodies' types and sizes from the rows'
// headers and reads only the bodies that changed. Rows come in table order, which is key order in
// every store (the key is the row's own key); the catalog is put in key order after the pass when
// it is not.
//
// The folder (its title and account references, kFolderSQL) is read once for each folder, a
// handful in a whole library, not joined for every note. The note's and its folder's account
// references are resolved in C++, once for each combination of them. (An OR join on five columns
// with an aggregate over it per row cost SQLite more than the rest of the build's reads.)
constexpr int kCatalogColumn = 6;
#define ONDREL_BACKLINKS_NOTES_FROM                                                        \
  ", source.zidentifier, coalesce(source.ztitle1, ''), source.zfolder, source.zaccount4, " \
  "source.zaccount7 "                                                                      \
  "FROM ziccloudsyncingobject source "                                                     \
  "LEFT JOIN zicnotedata body ON source.znotedata = body.z_pk "                            \
  "WHERE source.zidentifier IS NOT NULL AND source.ztitle1 IS NOT NULL "                   \
  "AND source.zfolder IS NOT NULL AND coalesce(source.zmarkedfordeletion, 0) != 1"
// Every body, in a store without modification dates.
constexpr std::string_view kNotesSQL =
    "SELECT source.z_pk, body.zdata, NULL, NULL, NULL, NULL" ONDREL_BACKLINKS_NOTES_FROM;
// Every body, with the note's modification date and body row.
constexpr std::string_view kDatedNotesSQL =
    "SELECT source.z_pk, body.zdata, source.zmodificationdate1, source.znotedata, NULL, "
    "NULL" ONDREL_BACKLINKS_NOTES_FROM;
// A rebuild's list: the bodies' types and sizes are read from the rows' headers, not the bodies.
constexpr std::string_view kListedNotesSQL =
    "SELECT source.z_pk, NULL, source.zmodificationdate1, source.znotedata, typeof(body.zdata), "
    "length(body.zdata)" ONDREL_BACKLINKS_NOTES_FROM;
constexpr std::string_view kOneBodySQL = "SELECT zdata FROM zicnotedata WHERE z_pk = ?1";
constexpr std::string_view kFolderSQL =
    "SELECT ztitle2, zowner, zaccount4, zaccount7 FROM ziccloudsyncingobject WHERE z_pk = ?1";
#undef ONDREL_BACKLINKS_NOTES_FROM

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

// The account a note is shown under, when exactly one row is among its five references.
struct SoleAccount {
  std::string name;
  std::optional<std::string> userRecordName;
};

// A value kept past its statement's next step; none stands for NULL.
using KeptValue = std::unique_ptr<sqlite3_value, decltype(&sqlite3_value_free)>;

KeptValue kept(sqlite3_value* value) {
  return KeptValue(value != nullptr && sqlite3_value_type(value) != SQLITE_NULL
                       ? sqlite3_value_dup(value)
                       : nullptr,
                   sqlite3_value_free);
}

bool isNull(sqlite3_value* value) {
  return value == nullptr || sqlite3_value_type(value) == SQLITE_NULL;
}

// A note's folder as a join on the folder row gives it: its title and account references, all
// NULL when no row has that key.
struct FolderColumns {
  std::optional<std::string> title;
  std::array<KeptValue, 3> references{KeptValue(nullptr, sqlite3_value_free),
                                      KeptValue(nullptr, sqlite3_value_free),
                                      KeptValue(nullptr, sqlite3_value_free)};
};

class Folders {
 public:
  explicit Folders(sqlite3* db) : lookup_(db, kFolderSQL) {}

  // The folder that `key` (a note's folder reference, never NULL) names.
  const FolderColumns& of(sqlite3_value* key) {
    // A reference that is not a key (a store never has one) is looked up each time.
    const bool cached = sqlite3_value_type(key) == SQLITE_INTEGER;
    if (cached) {
      if (const auto found = known_.find(sqlite3_value_int64(key)); found != known_.end())
        return found->second;
    }
    FolderColumns folder;
    lookup_.reset();
    lookup_.bind(1, key);
    if (lookup_.step()) {
      folder.title = lookup_.text(0);
      for (int i = 0; i < 3; ++i)
        folder.references[static_cast<std::size_t>(i)] = kept(lookup_.value(i + 1));
    }
    if (!cached) return uncached_ = std::move(folder);
    return known_.emplace(sqlite3_value_int64(key), std::move(folder)).first->second;
  }

 private:
  NotesSqlStatement lookup_;
  std::map<std::int64_t, FolderColumns> known_;
  FolderColumns uncached_;
};

class Accounts {
 public:
  explicit Accounts(sqlite3* db) : lookup_(db, kAccountsSQL) {}

  // For the five references (the note's two, its folder's three); a null pointer is NULL.
  const std::optional<SoleAccount>& of(const std::array<sqlite3_value*, 5>& references) {
    std::optional<Key> key = Key{};
    for (std::size_t i = 0; i < 5; ++i) {
      if (isNull(references[i])) continue;
      // A reference that is not a key (a store never has one) is looked up each time.
      if (sqlite3_value_type(references[i]) != SQLITE_INTEGER) {
        key.reset();
        break;
      }
      (*key)[i] = sqlite3_value_int64(references[i]);
    }
    if (key) {
      if (const auto found = known_.find(*key); found != known_.end()) return found->second;
    }
    lookup_.reset();
    for (int i = 0; i < 5; ++i) {
      auto* reference = references[static_cast<std::size_t>(i)];
      if (isNull(reference)) {
        lookup_.bindNull(i + 1);
      } else {
        lookup_.bind(i + 1, reference);
      }
    }
    std::optional<SoleAccount> sole;
    int rows = 0;
    while (lookup_.step()) {
      if (++rows > 1) break;
      sole = SoleAccount{lookup_.textOrEmpty(1), lookup_.text(2)};
    }
    if (rows != 1) sole.reset();
    if (!key) return uncached_ = std::move(sole);
    return known_.emplace(*key, std::move(sole)).first->second;
  }

 private:
  using Key = std::array<std::optional<std::int64_t>, 5>;
  NotesSqlStatement lookup_;
  std::map<Key, std::optional<SoleAccount>> known_;
  std::optional<SoleAccount> uncached_;
};

// "Account › Folder" when one account owns the note, else the folder; spaces at either end
// removed, as SQL's trim() does.
std::string folderPath(const std::optional<SoleAccount>& account,
                       const std::optional<std::string>& folderTitle) {
  constexpr std::string_view kBetween = " \xE2\x80\xBA ";
  const std::string_view title = folderTitle ? std::string_view(*folderTitle) : std::string_view();
  std::string path;
  if (account) {
    path.reserve(account->name.size() + kBetween.size() + title.size());
    path.append(account->name).append(kBetween);
  }
  path.append(title);
  const auto first = path.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  path.erase(path.find_last_not_of(' ') + 1);
  path.erase(0, first);
  return path;
}

// The catalog from the notes pass's rows.
class CatalogReader {
 public:
  explicit CatalogReader(sqlite3* db) : folders_(db), accounts_(db) {}

  void add(const NotesSqlStatement& row, std::vector<BacklinksQuery::CatalogNote>& notes) {
    const auto key = row.integer(0);
    // A repeated key keeps its first row.
    if (!notes.empty() && notes.back().rowID == key) return;
    const auto& folder = folders_.of(row.value(kCatalogColumn + 2));
    const auto& account = accounts_.of({row.value(kCatalogColumn + 3),
                                        row.value(kCatalogColumn + 4), folder.references[0].get(),
                                        folder.references[1].get(), folder.references[2].get()});
    notes.push_back({key,
                     std::make_shared<BacklinkNoteMetadata>(row.textOrEmpty(kCatalogColumn + 1),
                                                            folderPath(account, folder.title),
                                                            row.textOrEmpty(kCatalogColumn)),
                     account ? nonEmpty(account->userRecordName) : std::nullopt});
  }

  // In key order, each key once (its first row), whatever order the rows came in.
  static void inKeyOrder(std::vector<BacklinksQuery::CatalogNote>& notes) {
    const auto byKey = [](const auto& a, const auto& b) { return a.rowID < b.rowID; };
    if (std::is_sorted(notes.begin(), notes.end(), byKey)) return;
    std::stable_sort(notes.begin(), notes.end(), byKey);
    notes.erase(std::unique(notes.begin(), notes.end(),
                            [](const auto& a, const auto& b) { return a.rowID == b.rowID; }),
                notes.end());
  }

 private:
  Folders folders_;
  Accounts accounts_;
};

// Whether the row a link belongs to is a note, and whether it is in the trash: a catalog note is
// a note outside the trash; any other row is looked up.
class LinkSources {
 public:
  LinkSources(sqlite3* db, const std::vector<BacklinksQuery::CatalogNote>& catalog)
      : db_(db), catalog_(catalog) {}

  void resolve(const NotesSqlStatement& link, BacklinksQuery::Candidate& candidate) {
    if (link.isNull(0)) return;  // a row of no note: neither
    if (link.isInteger(0)) {
      const auto key = link.integer(0);
      const auto found = std::lower_bound(
          catalog_.begin(), catalog_.end(), key,
          [](const BacklinksQuery::CatalogNote& note, std::int64_t k) { return note.rowID < k; });
      if (found != catalog_.end() && found->rowID == key) {
        candidate.sourceIsNote = true;
        return;
      }
    }
    if (!lookup_) lookup_.emplace(db_, kLinkSourceSQL);
    lookup_->reset();
    lookup_->bind(1, link.value(0));
    if (!lookup_->step()) return;
    candidate.sourceIsNote = !lookup_->isNull(0);
    candidate.sourceIsDeleted = lookup_->integer(1) == 1;
  }

 private:
  sqlite3* db_;
  const std::vector<BacklinksQuery::CatalogNote>& catalog_;
  std::optional<NotesSqlStatement> lookup_;
};

// The catalog is in key order.
std::vector<BacklinksQuery::Candidate> candidates(
    sqlite3* db, const std::vector<BacklinksQuery::CatalogNote>& catalog,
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
  LinkSources sources(db, catalog);
  forEachRow(statement, cancellation, [&](NotesSqlStatement& row) {
    BacklinksQuery::Candidate candidate;
    candidate.sourceRowID = row.integer(0);
    candidate.attachmentIdentifier = row.text(1);
    candidate.targetToken = row.textOrEmpty(2);
    sources.resolve(row, candidate);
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

namespace {

// Takes the previous build's snapshot of an unchanged body (same modification date and body row,
// a non-empty blob still there) without reading it; false when the body must be read.
bool reuseUnread(BacklinksQuery::Bodies& bodies, std::int64_t key, const NotesSqlStatement& row,
                 const std::map<std::int64_t, BacklinksSourceBodySnapshot>& previousBodies) {
  const auto kept = previousBodies.find(key);
  if (kept == previousBodies.end() || !kept->second.noteModifiedAt || !kept->second.bodyRowID)
    return false;
  if (row.isNull(2) || *kept->second.noteModifiedAt != row.real(2) || !row.isInteger(3) ||
      *kept->second.bodyRowID != row.integer(3) || row.textView(4) != "blob" ||
      row.integer(5) < 1) {
    return false;
  }
  bodies.snapshots.emplace(key, kept->second);
  ++bodies.bodyCount;
  bodies.bodyBytes += row.integer(5);
  ++bodies.reusedBodyCount;
  return true;
}

// Bodies are handed to the decoding in batches bounded in bodies and bytes.
constexpr std::size_t kBatchBodies = 128;
constexpr std::size_t kBatchBytes = 4 << 20;

}  // namespace

void BacklinksQuery::takeDecodedBodies(BacklinksBodyDecoding& decoding, Bodies& bodies) {
  for (auto& batch : decoding.takeDone()) {
    for (auto& body : batch) {
      ++bodies.bodyCount;
      bodies.bodyBytes += body.byteCount;
      ++(body.reused ? bodies.reusedBodyCount : bodies.parsedBodyCount);
      if (body.noteModifiedAt) body.snapshot.noteModifiedAt = body.noteModifiedAt;
      if (body.bodyRowID) body.snapshot.bodyRowID = body.bodyRowID;
      bodies.snapshots.emplace(body.rowID, std::move(body.snapshot));
    }
  }
}

void BacklinksQuery::readNotes(sqlite3* db,
                               const std::map<std::int64_t, BacklinksSourceBodySnapshot>& previous,
                               BacklinksBodyDecoding& decoding,
                               const NotesReadCancellation& cancellation,
                               std::vector<CatalogNote>& catalog, Bodies& bodies) {
  const bool dated = columnNames(db, kNoteTable, cancellation).contains("zmodificationdate1");
  // A rebuild lists the bodies and reads only those that changed; a first build reads them all
  // in one pass.
  const bool listing = dated && !previous.empty();
  NotesSqlStatement statement(db, listing ? kListedNotesSQL : dated ? kDatedNotesSQL : kNotesSQL);
  CatalogReader catalogReader(db);
  std::optional<NotesSqlStatement> oneBody;
  if (listing) oneBody.emplace(db, kOneBodySQL);
  BacklinksBodyDecoding::Batch batch;
  std::optional<std::int64_t> lastHandedOver;
  const auto handOver = [&] {
    if (batch.empty()) return;
    lastHandedOver = batch.bodies.back().rowID;
    decoding.add(std::exchange(batch, {}));
  };
  forEachRow(statement, cancellation, [&](NotesSqlStatement& row) {
    const auto key = row.integer(0);
    catalogReader.add(row, catalog);
    // A repeated key keeps its first row: a key that does not follow the last one read takes the
    // bodies decoded so far first, so that its snapshot is known here.
    if ((!batch.empty() && key <= batch.bodies.back().rowID) ||
        (lastHandedOver && key <= *lastHandedOver)) {
      handOver();
      takeDecodedBodies(decoding, bodies);
      lastHandedOver.reset();
    }
    if (bodies.snapshots.contains(key)) return;
    if (listing && reuseUnread(bodies, key, row, previous)) return;
    // The stored bytes, valid until the statement read from steps again.
    std::optional<NotesByteView> data;
    if (listing) {
      oneBody->reset();
      oneBody->bind(1, row.value(3));
      if (oneBody->step()) data = oneBody->blobView(0);
    } else {
      data = row.blobView(1);
    }
    if (!data) {
      bodies.notesWithoutBody.insert(key);
      return;
    }
    BacklinksBodyDecoding::Body body{key};
    if (dated && !row.isNull(2)) body.noteModifiedAt = row.real(2);
    if (dated && row.isInteger(3)) body.bodyRowID = row.integer(3);
    if (batch.empty()) {
      batch.bodies.reserve(kBatchBodies);
      batch.bytes.reserve(std::min(kBatchBytes, kBatchBodies * data->size() * 2));
    }
    batch.add(std::move(body), *data);
    if (batch.bodies.size() >= kBatchBodies || batch.bytes.size() >= kBatchBytes) handOver();
  });
  handOver();
  CatalogReader::inKeyOrder(catalog);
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
    // The notes first: their bodies are decoded on other threads while the rest is read.
    BacklinksBodyDecoding decoding(*previousBodies, bodyMetadata);
    readNotes(db, *previousBodies, decoding, cancellation, notes, bodies);
    links = candidates(db, notes, cancellation);
    execute(db, "COMMIT");
    takeDecodedBodies(decoding, bodies);
  } catch (...) {
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);  // its own failure never wins
    throw;
  }
  for (const auto& [key, _] : bodies.snapshots) bodies.notesWithoutBody.erase(key);
  return verifyCandidates(std::move(store), std::move(notes), std::move(links), std::move(bodies),
                          *previousBodies);
}

platform::Task<std::unique_ptr<BacklinksGeneration>> BacklinksQuery::loadGeneration(
    std::optional<NotesBookmarkData> bookmarkData,
    std::shared_ptr<const BacklinksGeneration> previous,
    std::shared_ptr<NotesStoreWatch> storeWatch) {
  const auto cancellation = co_await NotesReadCancellation::current();
  auto generation = co_await platform::onBackground(
      [bookmarkData = std::move(bookmarkData), previous = std::move(previous),
       storeWatch = std::move(storeWatch), cancellation] {
        // Taken before the read: a change made during it is read next time.
        const auto version = storeWatch ? storeWatch->current(bookmarkData) : std::nullopt;
        using Result = std::optional<std::unique_ptr<BacklinksGeneration>>;
        if (previous && version && previous->storeVersion == version)
          return Result(std::unique_ptr<BacklinksGeneration>());
        const BacklinksGeneration* prior = previous.get();
        const BodyDecoder decoder = [](NotesByteView bytes) {
          return NotesDatabaseAccess::backlinksBodyMetadata(bytes);
        };
        return NotesDatabaseAccess::withDatabase(bookmarkData, [&](sqlite3* db) {
          auto built = std::make_unique<BacklinksGeneration>(
              std::move(build(db, prior, decoder, cancellation).generation));
          built->storeVersion = version;
          return built;
        });
      });
  if (!generation) throw NotesDatabaseError::databaseUnavailable("authorization denied");
  co_return std::move(*generation);
}

}  // namespace ondrel
