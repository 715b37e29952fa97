#include "notes/NotesQuickOpenStore.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <deque>
#include <map>
#include <tuple>

#include "notes/NoteBodyContent.h"
#include "notes/NoteSource.h"
#include "notes/NoteTextRecovery.h"
#include "notes/NotesSqlStatement.h"
#include "notes/NotesTableDecoder.h"
#include "notes/internal/ParallelChunks.h"
#include "platform/Unicode.h"
#include "platform/async/TimeConversion.h"

namespace ondrel::NotesQuickOpenStore {
namespace {

constexpr double kReferenceDateOffset = 978307200.0;
constexpr std::size_t kBodyBatchSize = 500;

// Every note with its folder. Ids and the account's name are made from the columns in C++: the
// text concatenation and a six-way OR join per row cost more than the rest of the read. The CROSS
// JOIN keeps the order the store gives (notes in key order), as before.
constexpr std::string_view kNotesQuery =
    "SELECT\n"
    "    note.z_pk AS notePK,\n"
    "    note.zidentifier AS uuid,\n"
    "    note.ztitle1 AS title,\n"
    "    folder.z_pk AS folderPK,\n"
    "    COALESCE(folder.ztitle2, '') AS folderName,\n"
    "    note.zsnippet AS preview,\n"
    "    note.znotedata AS noteDataPK,\n"
    "    COALESCE(note.zispasswordprotected, 0) AS isPasswordProtected,\n"
    "    note.zcreationdate3 AS createdAt,\n"
    "    note.zmodificationdate1 AS modifiedAt,\n"
    "    note.zaccount4, note.zaccount7,\n"
    "    folder.zowner, folder.zaccount4, folder.zaccount7, folder.zfolder\n"
    "FROM ziccloudsyncingobject AS note\n"
    "CROSS JOIN ziccloudsyncingobject AS folder\n"
    "    ON note.zfolder = folder.z_pk\n"
    "WHERE\n"
    "    note.ztitle1 IS NOT NULL AND\n"
    "    note.zidentifier IS NOT NULL AND\n"
    "    note.zmodificationdate1 IS NOT NULL AND\n"
    "    note.z_pk IS NOT NULL AND\n"
    "    note.zmarkedfordeletion != 1 AND\n"
    "    folder.zmarkedfordeletion != 1 AND\n"
    "    COALESCE(folder.zfoldertype, 0) != 1";

// The first row (by key) that one of a note's six account references names: the account whose name
// the note's folder path starts with.
constexpr std::string_view kAccountNameQuery =
    "SELECT COALESCE(zname, '') FROM ziccloudsyncingobject\n"
    "WHERE z_pk IN (?1, ?2, ?3, ?4, ?5, ?6)\n"
    "ORDER BY z_pk\n"
    "LIMIT 1";

// Each row's version, in key order.
constexpr std::string_view kRowVersionsQuery =
    "SELECT z_pk, z_opt FROM ziccloudsyncingobject ORDER BY z_pk";

// Whether another row names the row ?1 as its folder, owner or account: the columns a note's
// folder path is read through (each has an index of its own).
constexpr std::string_view kNamedRowQuery =
    "SELECT 1 WHERE\n"
    "    EXISTS (SELECT 1 FROM ziccloudsyncingobject WHERE zfolder = ?1) OR\n"
    "    EXISTS (SELECT 1 FROM ziccloudsyncingobject WHERE zowner = ?1) OR\n"
    "    EXISTS (SELECT 1 FROM ziccloudsyncingobject WHERE zaccount4 = ?1) OR\n"
    "    EXISTS (SELECT 1 FROM ziccloudsyncingobject WHERE zaccount7 = ?1)";

// Past this many rows moved at once every row is read again, which then costs about as much.
constexpr std::size_t kFewMovedRows = 256;

constexpr std::string_view kStoreUUIDsQuery = "SELECT z_uuid FROM z_metadata";

constexpr std::string_view kFoldersQuery =
    "WITH RECURSIVE folder_tree(folderPK, id, title, parentPK, path, componentPath, modifiedAt) AS "
    "(\n"
    "    SELECT\n"
    "        folder.z_pk AS folderPK,\n"
    "        'x-coredata://' || metadata.z_uuid || '/ICFolder/p' || folder.z_pk AS id,\n"
    "        COALESCE(folder.ztitle2, '') AS title,\n"
    "        folder.zparent AS parentPK,\n"
    "        CASE\n"
    "            WHEN COALESCE(account.zname, '') = '' THEN COALESCE(folder.ztitle2, '')\n"
    "            ELSE COALESCE(account.zname, '') || ' \u203A ' || COALESCE(folder.ztitle2, '')\n"
    "        END AS path,\n"
    "        CASE\n"
    "            WHEN COALESCE(account.zname, '') = '' THEN printf(\n"
    "                '%d:%s',\n"
    "                length(CAST(COALESCE(folder.ztitle2, '') AS BLOB)),\n"
    "                COALESCE(folder.ztitle2, '')\n"
    "            )\n"
    "            ELSE printf(\n"
    "                '%d:%s%d:%s',\n"
    "                length(CAST(COALESCE(account.zname, '') AS BLOB)),\n"
    "                COALESCE(account.zname, ''),\n"
    "                length(CAST(COALESCE(folder.ztitle2, '') AS BLOB)),\n"
    "                COALESCE(folder.ztitle2, '')\n"
    "            )\n"
    "        END AS componentPath,\n"
    "        folder.zmodificationdate1 AS modifiedAt\n"
    "    FROM ziccloudsyncingobject AS folder\n"
    "    LEFT JOIN ziccloudsyncingobject AS account\n"
    "        ON folder.zowner = account.z_pk\n"
    "        OR folder.zaccount4 = account.z_pk\n"
    "        OR folder.zaccount7 = account.z_pk\n"
    "        OR folder.zfolder = account.z_pk\n"
    "    LEFT JOIN z_metadata AS metadata ON 1 = 1\n"
    "    WHERE\n"
    "        folder.ztitle2 IS NOT NULL AND\n"
    "        folder.z_pk IS NOT NULL AND\n"
    "        folder.zparent IS NULL AND\n"
    "        COALESCE(folder.zmarkedfordeletion, 0) != 1 AND\n"
    "        COALESCE(folder.zfoldertype, 0) != 1\n"
    "\n"
    "    UNION ALL\n"
    "\n"
    "    SELECT\n"
    "        child.z_pk AS folderPK,\n"
    "        'x-coredata://' || metadata.z_uuid || '/ICFolder/p' || child.z_pk AS id,\n"
    "        COALESCE(child.ztitle2, '') AS title,\n"
    "        child.zparent AS parentPK,\n"
    "        folder_tree.path || ' \u203A ' || COALESCE(child.ztitle2, '') AS path,\n"
    "        folder_tree.componentPath || printf(\n"
    "            '%d:%s',\n"
    "            length(CAST(COALESCE(child.ztitle2, '') AS BLOB)),\n"
    "            COALESCE(child.ztitle2, '')\n"
    "        ) AS componentPath,\n"
    "        child.zmodificationdate1 AS modifiedAt\n"
    "    FROM ziccloudsyncingobject AS child\n"
    "    INNER JOIN folder_tree\n"
    "        ON child.zparent = folder_tree.folderPK\n"
    "    LEFT JOIN z_metadata AS metadata ON 1 = 1\n"
    "    WHERE\n"
    "        child.ztitle2 IS NOT NULL AND\n"
    "        child.z_pk IS NOT NULL AND\n"
    "        COALESCE(child.zmarkedfordeletion, 0) != 1 AND\n"
    "        COALESCE(child.zfoldertype, 0) != 1\n"
    ")\n"
    "SELECT id, title, path, componentPath, modifiedAt\n"
    "FROM folder_tree\n"
    "ORDER BY title COLLATE NOCASE ASC\n"
    "LIMIT 2000";

constexpr std::string_view kNoteDataTableProbe =
    "SELECT 1 FROM sqlite_master WHERE type = 'table' AND lower(name) = 'zicnotedata' LIMIT 1";

constexpr std::string_view kNotePreviewQuery =
    "SELECT\n"
    "    note.z_pk AS notePK,\n"
    "    COALESCE(note.ztitle1, '') AS title,\n"
    "    COALESCE(note.zsnippet, '') AS preview,\n"
    "    notedata.zdata AS bodyData\n"
    "FROM ziccloudsyncingobject AS note\n"
    "LEFT JOIN zicnotedata AS notedata\n"
    "    ON note.znotedata = notedata.z_pk\n"
    "WHERE\n"
    "    note.z_pk = ? AND\n"
    "    COALESCE(note.zmarkedfordeletion, 0) != 1\n"
    "LIMIT 1";

constexpr std::string_view kTableTextsQuery =
    "SELECT\n"
    "    COALESCE(zidentifier, '') AS identifier,\n"
    "    zmergeabledata1 AS mergeableData1,\n"
    "    zmergeabledata AS mergeableData\n"
    "FROM ziccloudsyncingobject\n"
    "WHERE\n"
    "    znote = ? AND\n"
    "    COALESCE(zmarkedfordeletion, 0) != 1 AND\n"
    "    ztypeuti = 'com.apple.notes.table'";

// One note row before its body text is attached.
struct QuickOpenNoteMetadata {
  std::string id;
  std::optional<std::string> noteURLIdentifier;
  std::string title;
  std::string preview;
  std::optional<std::string> folderID;
  std::string folderName;
  std::string folderPath;
  bool isPasswordProtected = false;
  std::optional<platform::WallTime> createdAt;
  platform::WallTime modifiedAt;
  std::optional<std::int64_t> noteDataPK;
  std::optional<std::string> cachedText;
  std::shared_ptr<const QuickOpenSearchKeys> cachedKeys;
  std::optional<std::string> decoded;  // the body's text, when it was read and yields any

  QuickOpenNote makeNote(const NotesReadCancellation& cancellation) && {
    cancellation.check();
    QuickOpenNote note;
    note.searchTextIsComplete = cachedText.has_value() || decoded.has_value();
    note.previewText = cachedText ? std::move(*cachedText)
                       : decoded  ? std::move(*decoded)
                                  : std::move(preview);
    note.id = std::move(id);
    note.noteURLIdentifier = std::move(noteURLIdentifier);
    note.title = std::move(title);
    note.folderID = std::move(folderID);
    note.folderName = std::move(folderName);
    note.folderPath = std::move(folderPath);
    note.isPasswordProtected = isPasswordProtected;
    note.createdAt = createdAt;
    note.modifiedAt = modifiedAt;
    // Folding is most of a note's cost; an unchanged note keeps the forms it had.
    if (cachedKeys && cachedText && note.displayTitle() == cachedKeys->displayTitle) {
      note.searchKeys = std::move(cachedKeys);
    } else {
      note.prepareSearchKeys();
    }
    return note;
  }
};

std::string joinedFolderPath(std::string_view accountName, std::string_view folderName) {
  std::string path;
  for (const auto piece : {unicode::trimmedView(accountName), unicode::trimmedView(folderName)}) {
    if (piece.empty()) continue;
    if (!path.empty()) path += kNotesPathSeparator;
    path += piece;
  }
  return path;
}

std::vector<std::string> splitPath(std::string_view path) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (true) {
    const auto end = path.find(kNotesPathSeparator, start);
    auto piece = unicode::trimmed(
        path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (!piece.empty()) pieces.push_back(std::move(piece));
    if (end == std::string_view::npos) break;
    start = end + kNotesPathSeparator.size();
  }
  return pieces;
}

// The store's own names (each id starts with one), in table order, each once; a name that is NULL
// makes no ids.
std::vector<std::string> storeUUIDs(sqlite3* db) {
  std::vector<std::string> uuids;
  NotesSqlStatement statement(db, kStoreUUIDsQuery);
  while (statement.step()) {
    auto uuid = statement.text(0);
    if (uuid && std::find(uuids.begin(), uuids.end(), *uuid) == uuids.end())
      uuids.push_back(std::move(*uuid));
  }
  return uuids;
}

std::string coreDataID(std::string_view uuid, std::string_view entity, std::string_view key) {
  constexpr std::string_view kScheme = "x-coredata://";
  std::string id;
  id.reserve(kScheme.size() + uuid.size() + entity.size() + key.size());
  id.append(kScheme).append(uuid).append(entity).append(key);
  return id;
}

// The folder path of a note row ("Account › Folder"), looked up once for each folder and pair of
// the note's own account references, which is a handful in a whole library.
class FolderPaths {
 public:
  explicit FolderPaths(sqlite3* db) : accountName_(db, kAccountNameQuery) {}

  // The row's columns 4 (folder name) and 10–15 (the account references).
  const std::string& pathFor(const NotesSqlStatement& row) {
    std::optional<Key> key;
    if (isKeyColumn(row, 10) && isKeyColumn(row, 11)) {
      key = Key{row.integer(3), keyColumn(row, 10), keyColumn(row, 11)};
      if (const auto found = paths_.find(*key); found != paths_.end()) return found->second;
    }
    accountName_.reset();
    for (int column = 10; column <= 15; ++column) accountName_.bind(column - 9, row.value(column));
    const auto accountName = accountName_.step() ? accountName_.textOrEmpty(0) : std::string();
    auto path = joinedFolderPath(accountName, row.textView(4).value_or(std::string_view()));
    if (!key) return uncached_ = std::move(path);
    return paths_.emplace(*key, std::move(path)).first->second;
  }

 private:
  // A folder, with the note's two references when they are keys or NULL, as a store has them.
  using Key = std::tuple<std::int64_t, std::optional<std::int64_t>, std::optional<std::int64_t>>;
  static bool isKeyColumn(const NotesSqlStatement& row, int column) {
    return row.isNull(column) || row.isInteger(column);
  }
  static std::optional<std::int64_t> keyColumn(const NotesSqlStatement& row, int column) {
    if (row.isNull(column)) return std::nullopt;
    return row.integer(column);
  }

  NotesSqlStatement accountName_;
  std::map<Key, std::string> paths_;
  std::string uncached_;
};

// The text of each stored body among `keys` (ascending, each once), by key in ascending order;
// an empty text when the body yields nothing, no entry when there is no body.
std::vector<std::pair<std::int64_t, std::string>> decodeBodies(
    const std::vector<std::int64_t>& keys, sqlite3* db, const NotesReadCancellation& cancellation) {
  std::vector<std::pair<std::int64_t, std::string>> texts;
  if (keys.empty()) return texts;
  {
    NotesSqlStatement probe(db, kNoteDataTableProbe);
    if (!probe.step()) return texts;
  }
  // Every body is read first, on this thread, into one buffer, and then all are decoded on
  // several at once, so that the threads are not stopped and started again for each batch of
  // rows.
  struct StoredBody {
    std::int64_t key;
    std::size_t offset;
    std::size_t size;
  };
  std::vector<StoredBody> bodies;
  bodies.reserve(keys.size());
  NotesBytes stored;
  auto batchQuery = [](std::size_t count) {
    std::string sql = "SELECT z_pk, zdata FROM zicnotedata WHERE z_pk IN (";
    for (std::size_t i = 0; i < count; ++i) sql += i == 0 ? "?" : ", ?";
    return sql + ")";
  };
  // Every full batch runs one prepared statement again; only a last, shorter one has its own.
  std::optional<NotesSqlStatement> fullBatch;
  std::optional<NotesSqlStatement> lastBatch;
  for (std::size_t start = 0; start < keys.size(); start += kBodyBatchSize) {
    cancellation.check();
    const std::size_t count = std::min(kBodyBatchSize, keys.size() - start);
    auto& prepared = count == kBodyBatchSize ? fullBatch : lastBatch;
    if (prepared) {
      prepared->reset();
    } else {
      prepared.emplace(db, batchQuery(count));
    }
    NotesSqlStatement& statement = *prepared;
    for (std::size_t i = 0; i < count; ++i) {
      statement.bind(static_cast<int>(i + 1), keys[start + i]);
    }
    while (true) {
      cancellation.check();
      if (!statement.step()) break;
      const auto body = statement.blobView(1);
      if (!body) continue;
      bodies.push_back({statement.integer(0), stored.size(), body->size()});
      stored.insert(stored.end(), body->begin(), body->end());
    }
  }
  std::sort(bodies.begin(), bodies.end(),
            [](const StoredBody& a, const StoredBody& b) { return a.key < b.key; });
  texts.resize(bodies.size());
  constexpr std::size_t kBodiesPerChunk = 50;
  notes::internal::forEachChunk(
      (bodies.size() + kBodiesPerChunk - 1) / kBodiesPerChunk, [&](std::size_t chunk) {
        cancellation.check();
        const std::size_t end = std::min(bodies.size(), (chunk + 1) * kBodiesPerChunk);
        for (std::size_t i = chunk * kBodiesPerChunk; i < end; ++i) {
          const auto& body = bodies[i];
          texts[i].first = body.key;
          texts[i].second = NotesDatabaseAccess::searchBodyText(
              NotesByteView(stored).subspan(body.offset, body.size));
        }
      });
  return texts;
}

// A row of the notes query (`kNotesQuery`) as a note's metadata, its body not yet attached.
void fillRow(QuickOpenNoteMetadata& row, const NotesSqlStatement& statement, std::string id,
             std::string_view uuid, std::string_view folderPK, const std::string& folderPath) {
  row.id = std::move(id);
  row.noteURLIdentifier = statement.text(1);
  row.title = statement.textOrEmpty(2);
  row.folderID = coreDataID(uuid, "/ICFolder/p", folderPK);
  row.folderName = statement.textOrEmpty(4);
  row.preview = statement.textOrEmpty(5);
  if (!statement.isNull(6)) row.noteDataPK = statement.integer(6);
  row.isPasswordProtected = statement.integer(7) == 1;
  if (!statement.isNull(8)) row.createdAt = dateFromStore(statement.real(8));
  row.modifiedAt = dateFromStore(statement.real(9));
  row.folderPath = folderPath;
}

// Whether the row gives the kept note as it is (the row is of an unlocked note).
bool keepsNote(const NotesSqlStatement& row, const KeptNote& kept, const std::string& folderPath) {
  const auto& note = kept.note;
  const auto identifier = row.textView(1);
  if (identifier.has_value() != note.noteURLIdentifier.has_value() ||
      (identifier && *identifier != *note.noteURLIdentifier)) {
    return false;
  }
  const std::optional<std::int64_t> noteData =
      row.isNull(6) ? std::nullopt : std::optional(row.integer(6));
  const std::optional<platform::WallTime> created =
      row.isNull(8) ? std::nullopt : std::optional(dateFromStore(row.real(8)));
  return row.textView(2).value_or(std::string_view()) == note.title &&
         row.integer(3) == kept.folderPK &&
         row.textView(4).value_or(std::string_view()) == note.folderName &&
         row.textView(5).value_or(std::string_view()) == kept.snippet &&
         noteData == kept.noteDataPK && created == note.createdAt &&
         std::optional(dateFromStore(row.real(9))) == note.modifiedAt &&
         folderPath == note.folderPath;
}

// Decodes the bodies named by `bodyKeys` into the rows that have them and no cached text. Each
// text is moved to the first row that has the body; a second row with the same body (which a sound
// store does not have) gets a copy.
void attachBodies(std::deque<QuickOpenNoteMetadata>& rows, std::vector<std::int64_t>& bodyKeys,
                  sqlite3* db, const NotesReadCancellation& cancellation) {
  std::sort(bodyKeys.begin(), bodyKeys.end());
  bodyKeys.erase(std::unique(bodyKeys.begin(), bodyKeys.end()), bodyKeys.end());
  auto bodyTexts = decodeBodies(bodyKeys, db, cancellation);
  std::vector<const std::string*> taken(bodyTexts.size(), nullptr);
  for (auto& row : rows) {
    if (row.isPasswordProtected || !row.noteDataPK || row.cachedText) continue;
    const auto found =
        std::lower_bound(bodyTexts.begin(), bodyTexts.end(), *row.noteDataPK,
                         [](const auto& body, std::int64_t key) { return body.first < key; });
    if (found == bodyTexts.end() || found->first != *row.noteDataPK) continue;
    const auto*& first = taken[static_cast<std::size_t>(found - bodyTexts.begin())];
    if (first != nullptr) {
      row.decoded = *first;
      continue;
    }
    if (found->second.empty()) continue;
    row.decoded = std::move(found->second);
    first = &*row.decoded;
  }
}

// Folding every note's texts is most of the work left; a large library's rows are made into
// notes on several threads.
std::vector<QuickOpenNote> makeNotes(std::deque<QuickOpenNoteMetadata>& rows,
                                     const NotesReadCancellation& cancellation) {
  std::vector<QuickOpenNote> notes(rows.size());
  constexpr std::size_t kRowsPerChunk = 2048;
  notes::internal::forEachChunk(
      (rows.size() + kRowsPerChunk - 1) / kRowsPerChunk, [&](std::size_t chunk) {
        const std::size_t end = std::min(rows.size(), (chunk + 1) * kRowsPerChunk);
        for (std::size_t i = chunk * kRowsPerChunk; i < end; ++i)
          notes[i] = std::move(rows[i]).makeNote(cancellation);
      });
  return notes;
}

// Every row's version in key order; none when a row has no version (or the store no such column).
std::vector<RowVersion> readRowVersions(sqlite3* db, const NotesReadCancellation& cancellation) {
  std::vector<RowVersion> versions;
  std::optional<NotesSqlStatement> prepared;
  try {
    prepared.emplace(db, kRowVersionsQuery);
  } catch (const NotesDatabaseError&) {
    return {};
  }
  auto& statement = *prepared;
  while (true) {
    cancellation.check();
    if (!statement.step()) break;
    if (!statement.isInteger(1)) return {};
    versions.push_back({statement.integer(0), statement.integer(1)});
  }
  return versions;
}

// The keys (ascending) of the rows whose versions moved, came or went since `seen`; nothing when
// they cannot tell what to read: versions missing on either side, too many rows, or a row another
// row names.
std::optional<std::vector<std::int64_t>> movedRows(sqlite3* db, const std::vector<RowVersion>& seen,
                                                   const std::vector<RowVersion>& now) {
  if (seen.empty() || now.empty()) return std::nullopt;
  std::vector<std::int64_t> moved;
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < seen.size() || j < now.size()) {
    if (j == now.size() || (i < seen.size() && seen[i].key < now[j].key)) {
      moved.push_back(seen[i++].key);
    } else if (i == seen.size() || now[j].key < seen[i].key) {
      moved.push_back(now[j++].key);
    } else {
      if (seen[i].version != now[j].version) moved.push_back(now[j].key);
      ++i;
      ++j;
    }
    if (moved.size() > kFewMovedRows) return std::nullopt;
  }
  NotesSqlStatement named(db, kNamedRowQuery);
  for (const auto key : moved) {
    named.reset();
    named.bind(1, key);
    if (named.step()) return std::nullopt;
  }
  return moved;
}

// One reread: the rows of the notes query, each either left to the kept note it gives as it is or
// made into a note again.
class NoteRowsReread {
 public:
  NoteRowsReread(sqlite3* db, const std::vector<KeptNote>& kept,
                 const NotesReadCancellation& cancellation)
      : db_(db), kept_(kept), cancellation_(cancellation), folderPaths_(db) {}

  // Every row, in key order, as the kept notes were made: one pass finds each one's match, and the
  // kept notes passed over without one are gone. Only the first `keptCount` kept notes can match.
  void readEveryRow(std::size_t keptCount) {
    NotesSqlStatement statement(db_, kNotesQuery);
    std::size_t cursor = 0;
    while (true) {
      cancellation_.check();
      if (!statement.step()) break;
      ++result.rowsRead;
      if (statement.integer(7) == 1) continue;  // locked: never a note of the library
      const std::int64_t notePK = statement.integer(0);
      const auto& folderPath = folderPaths_.pathFor(statement);
      for (std::size_t name = 0; name < result.storeNames.size(); ++name) {
        while (cursor < keptCount && keyOf(kept_[cursor]) < std::pair(notePK, name))
          result.dropped.push_back(cursor++);
        const bool matches = cursor < keptCount && keyOf(kept_[cursor]) == std::pair(notePK, name);
        take(statement, notePK, name, folderPath, matches ? std::optional(cursor) : std::nullopt);
        if (matches) ++cursor;
      }
    }
    while (cursor < keptCount) result.dropped.push_back(cursor++);
    for (std::size_t gone = keptCount; gone < kept_.size(); ++gone) result.dropped.push_back(gone);
  }

  // Only the rows of `keys` (ascending); the kept notes of those rows that no row gives now are
  // gone.
  void readRows(const std::vector<std::int64_t>& keys) {
    NotesSqlStatement statement(db_, std::string(kNotesQuery) + " AND note.z_pk = ?1");
    for (const auto notePK : keys) {
      cancellation_.check();
      const auto first = static_cast<std::size_t>(
          std::partition_point(kept_.begin(), kept_.end(),
                               [&](const KeptNote& note) { return note.notePK < notePK; }) -
          kept_.begin());
      std::size_t last = first;
      while (last < kept_.size() && kept_[last].notePK == notePK) ++last;
      std::vector<bool> given(last - first, false);
      statement.reset();
      statement.bind(1, notePK);
      while (statement.step()) {
        ++result.rowsRead;
        if (statement.integer(7) == 1) continue;
        const auto& folderPath = folderPaths_.pathFor(statement);
        for (std::size_t name = 0; name < result.storeNames.size(); ++name) {
          std::optional<std::size_t> previous;
          for (std::size_t k = first; k < last; ++k) {
            if (kept_[k].storeName == name) previous = k;
          }
          if (previous) given[*previous - first] = true;
          take(statement, notePK, name, folderPath, previous);
        }
      }
      for (std::size_t k = first; k < last; ++k) {
        if (!given[k - first]) result.dropped.push_back(k);
      }
    }
    std::sort(result.dropped.begin(), result.dropped.end());
  }

  // The bodies decoded and the notes made; the reread is then done.
  NotesReread finish() && {
    attachBodies(rows_, bodyKeys_, db_, cancellation_);
    auto notes = makeNotes(rows_, cancellation_);
    for (std::size_t i = 0; i < notes.size(); ++i) result.made[i].note = std::move(notes[i]);
    return std::move(result);
  }

  NotesReread result;

 private:
  static std::pair<std::int64_t, std::size_t> keyOf(const KeptNote& note) {
    return {note.notePK, note.storeName};
  }

  // Leaves the row to the kept note `previous` when it gives it as it is; else reads it again.
  void take(const NotesSqlStatement& statement, std::int64_t notePK, std::size_t name,
            const std::string& folderPath, std::optional<std::size_t> previousIndex) {
    const KeptNote* previous = previousIndex ? &kept_[*previousIndex] : nullptr;
    if (previous && keepsNote(statement, *previous, folderPath)) return;
    const auto& uuid = result.storeNames[name];
    const auto folderPK = std::to_string(statement.integer(3));
    QuickOpenNoteMetadata& row = rows_.emplace_back();
    fillRow(row, statement, coreDataID(uuid, "/ICNote/p", std::to_string(notePK)), uuid, folderPK,
            folderPath);
    // The body's text is decoded again only when the modification date moved.
    if (previous && previous->note.searchTextIsComplete &&
        previous->note.modifiedAt == row.modifiedAt) {
      row.cachedText = previous->note.previewText;
    } else if (row.noteDataPK) {
      bodyKeys_.push_back(*row.noteDataPK);
    }
    if (previousIndex) result.dropped.push_back(*previousIndex);
    KeptNote& made = result.made.emplace_back();
    made.notePK = notePK;
    made.folderPK = statement.integer(3);
    made.storeName = name;
    made.snippet = row.preview;
    made.noteDataPK = row.noteDataPK;
  }

  sqlite3* db_;
  const std::vector<KeptNote>& kept_;
  const NotesReadCancellation& cancellation_;
  FolderPaths folderPaths_;
  std::deque<QuickOpenNoteMetadata> rows_;
  std::vector<std::int64_t> bodyKeys_;
};

}  // namespace

platform::WallTime dateFromStore(double seconds) {
  if (auto date = platform::wallTimeFromReferenceSeconds(seconds)) return *date;
  return *platform::wallTimeFromReferenceSeconds(0);
}

QuickOpenSnapshot readSnapshot(sqlite3* db, const QuickOpenSearchTextCache& cache,
                               bool includeBodies, const std::optional<NoteIDSet>& noteIDs,
                               const NotesReadCancellation& cancellation) {
  NotesSqlStatement(db, "BEGIN").step();
  QuickOpenSnapshot snapshot;
  snapshot.notes = readNotes(db, cache, includeBodies, noteIDs, cancellation);
  snapshot.folders = readFolders(db, cancellation);
  // A read that throws leaves the transaction to the connection's close, which ends it.
  NotesSqlStatement(db, "COMMIT").step();
  return snapshot;
}

std::vector<QuickOpenNote> readNotes(sqlite3* db, const QuickOpenSearchTextCache& cache,
                                     bool includeBodies, const std::optional<NoteIDSet>& noteIDs,
                                     const NotesReadCancellation& cancellation) {
  // A deque, so that `seen` can point at the ids of the rows kept.
  std::deque<QuickOpenNoteMetadata> rows;
  std::vector<std::int64_t> bodyKeys;
  {
    NotesSqlStatement statement(db, kNotesQuery);
    FolderPaths folderPaths(db);
    const auto uuids = storeUUIDs(db);
    // Ids repeat only when the store names itself twice; one name makes every id unique.
    std::unordered_set<std::string_view> seen;
    const bool unique = uuids.size() == 1;
    while (true) {
      cancellation.check();
      if (!statement.step()) break;
      const auto notePK = std::to_string(statement.integer(0));
      const auto folderPK = std::to_string(statement.integer(3));
      const auto& folderPath = folderPaths.pathFor(statement);
      for (const auto& uuid : uuids) {
        auto id = coreDataID(uuid, "/ICNote/p", notePK);
        if (!unique && seen.contains(id)) continue;
        QuickOpenNoteMetadata& row = rows.emplace_back();
        fillRow(row, statement, std::move(id), uuid, folderPK, folderPath);
        if (!unique) seen.insert(row.id);
        if (!row.isPasswordProtected) {
          const auto cached = cache.find(row.id);
          if (cached != cache.end() && cached->second.modifiedAt == row.modifiedAt) {
            row.cachedText = cached->second.text;
            row.cachedKeys = cached->second.keys;
          } else if (row.noteDataPK && (!noteIDs || noteIDs->contains(row.id))) {
            bodyKeys.push_back(*row.noteDataPK);
          }
        }
      }
    }
  }
  if (includeBodies) attachBodies(rows, bodyKeys, db, cancellation);
  return makeNotes(rows, cancellation);
}

NotesReread rereadNotes(sqlite3* db, const std::vector<KeptNote>& kept,
                        const std::vector<std::string>& keptStoreNames,
                        const std::vector<RowVersion>& keptVersions,
                        const NotesReadCancellation& cancellation) {
  NotesSqlStatement(db, "BEGIN").step();
  NoteRowsReread reread(db, kept, cancellation);
  reread.result.storeNames = storeUUIDs(db);
  reread.result.rowVersions = readRowVersions(db, cancellation);
  const bool sameNames = reread.result.storeNames == keptStoreNames;
  const auto moved =
      sameNames ? movedRows(db, keptVersions, reread.result.rowVersions) : std::nullopt;
  if (moved) {
    reread.readRows(*moved);
  } else {
    // Other names make other ids: nothing kept is the same note.
    reread.readEveryRow(sameNames ? kept.size() : 0);
  }
  auto result = std::move(reread).finish();
  NotesSqlStatement(db, "COMMIT").step();
  return result;
}

std::unordered_map<std::int64_t, std::string> loadBodyTexts(
    const std::set<std::int64_t>& keys, sqlite3* db, const NotesReadCancellation& cancellation) {
  std::unordered_map<std::int64_t, std::string> texts;
  auto decoded = decodeBodies({keys.begin(), keys.end()}, db, cancellation);
  texts.reserve(decoded.size());
  for (auto& [key, text] : decoded) texts[key] = std::move(text);
  return texts;
}

std::vector<QuickOpenFolder> readFolders(sqlite3* db, const NotesReadCancellation& cancellation) {
  std::vector<QuickOpenFolder> folders;
  NotesSqlStatement statement(db, kFoldersQuery);
  std::unordered_set<std::string> seen;
  while (true) {
    cancellation.check();
    if (!statement.step()) break;
    auto id = statement.text(0);
    if (!id || id->empty() || !seen.insert(*id).second) continue;
    QuickOpenFolder folder;
    folder.id = std::move(*id);
    folder.title = statement.textOrEmpty(1);
    const auto path = statement.textOrEmpty(2);
    if (auto components = parseComponentPath(statement.text(3))) {
      for (auto& component : *components) {
        if (!unicode::trimmedView(component).empty())
          folder.pathComponents.push_back(std::move(component));
      }
    } else {
      folder.pathComponents = splitPath(path);
    }
    if (!statement.isNull(4)) folder.modifiedAt = dateFromStore(statement.real(4));
    folders.push_back(std::move(folder));
  }
  return folders;
}

std::optional<std::vector<std::string>> parseComponentPath(const std::optional<std::string>& path) {
  if (!path || path->empty()) return std::nullopt;
  const std::string_view text = *path;
  std::vector<std::string> components;
  std::size_t position = 0;
  while (position < text.size()) {
    std::size_t digitsEnd = position;
    while (digitsEnd < text.size() && text[digitsEnd] >= '0' && text[digitsEnd] <= '9') ++digitsEnd;
    if (digitsEnd == position || digitsEnd >= text.size() || text[digitsEnd] != ':')
      return std::nullopt;
    std::uint64_t length = 0;
    const auto [end, error] =
        std::from_chars(text.data() + position, text.data() + digitsEnd, length);
    if (error != std::errc() || end != text.data() + digitsEnd ||
        length > static_cast<std::uint64_t>(INT64_MAX)) {
      return std::nullopt;
    }
    const std::size_t start = digitsEnd + 1;
    if (length > text.size() - start) return std::nullopt;
    const auto bytes = text.substr(start, static_cast<std::size_t>(length));
    components.push_back(
        unicode::lossyUtf8({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}));
    position = start + static_cast<std::size_t>(length);
  }
  if (components.empty()) return std::nullopt;
  return components;
}

QuickOpenSearchTextCache searchTextCache(const std::vector<QuickOpenNote>& notes) {
  QuickOpenSearchTextCache cache;
  for (const auto& note : notes) {
    if (!note.searchTextIsComplete || !note.modifiedAt) continue;
    cache.insert_or_assign(note.id, QuickOpenSearchTextCacheEntry{
                                        *note.modifiedAt, note.previewText, note.searchKeys});
  }
  return cache;
}

std::optional<std::int64_t> notePrimaryKey(std::string_view noteID) {
  const auto id = unicode::trimmedView(noteID);
  constexpr std::string_view kMarker = "/ICNote/p";
  const auto marker = id.rfind(kMarker);
  if (marker == std::string_view::npos) return std::nullopt;
  const auto digits = id.substr(marker + kMarker.size());
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::int64_t key = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), key);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return key;
}

std::optional<QuickOpenNoteText> readNotePreviewRow(sqlite3* db, std::int64_t key,
                                                    const NotesReadCancellation& cancellation) {
  cancellation.check();
  std::int64_t notePK = 0;
  std::string title;
  std::string preview;
  std::optional<NotesBytes> body;
  {
    NotesSqlStatement statement(db, kNotePreviewQuery);
    statement.bind(1, key);
    if (!statement.step()) return std::nullopt;
    notePK = statement.integer(0);
    title = statement.textOrEmpty(1);
    preview = statement.textOrEmpty(2);
    body = statement.blob(3);
  }
  const auto decoded = NotesDatabaseAccess::decodeNoteBody(body, preview);
  NoteBodyTables tables;
  if (!decoded.embeddedObjectIdentifiers.empty()) {
    tables = readTableGrids(db, notePK, decoded.embeddedObjectIdentifiers, cancellation);
  }
  // The body read with its styles, as every reader of the note reads it; a body that does not
  // parse gives its recovered text (or the store's summary) as plain lines.
  std::optional<NoteContent> content;
  for (const auto& candidate : decoded.candidates) {
    if (!candidate.parsedNote) continue;
    content = noteContentFromProtobuf(candidate.data, tables);
    if (content && !content->plainText().empty()) break;
    content.reset();
  }
  bool usedFallback = false;
  if (!content) {
    auto text = NotesDatabaseAccess::bodyText(decoded.candidates, decoded.fallbackText, {});
    usedFallback = text.usedFallback;
    content = noteContentFromPlainText(unicode::trimmed(text.text));
  }
  auto plainText = content->plainText();
  if (plainText.empty()) return std::nullopt;
  return QuickOpenNoteText{std::move(title), unicode::trimmed(content->markdown()),
                           std::move(plainText), !usedFallback};
}

namespace {

// Both table readers walk the same rows: each of the note's table attachments that the body
// names, with its two stored data columns (either may be absent). What to make of them is theirs.
template <typename OnRow>
void forEachNamedTableRow(sqlite3* db, std::int64_t key, const std::set<std::string>& identifiers,
                          const NotesReadCancellation& cancellation, OnRow&& onRow) {
  cancellation.check();
  NotesSqlStatement statement(db, kTableTextsQuery);
  statement.bind(1, key);
  while (statement.step()) {
    cancellation.check();
    const auto identifier = statement.textOrEmpty(0);
    if (identifier.empty() || !identifiers.contains(identifier)) continue;
    std::array<std::optional<NotesBytes>, 2> data;
    for (const int column : {1, 2}) {
      if (statement.isBlob(column)) data[column - 1] = statement.blob(column);
    }
    onRow(identifier, data);
  }
}

}  // namespace

NoteBodyTables readTableGrids(sqlite3* db, std::int64_t key,
                              const std::set<std::string>& identifiers,
                              const NotesReadCancellation& cancellation) {
  NoteBodyTables tables;
  forEachNamedTableRow(db, key, identifiers, cancellation, [&](const auto& identifier, auto& data) {
    std::optional<TableGrid> grid;
    for (const auto& bytes : data) {
      if (!grid && bytes) grid = decodeStoredTableGrid(*bytes);
    }
    if (grid) {
      tables.grids[identifier] = std::move(*grid);
    } else {
      tables.damaged.insert(identifier);
    }
  });
  return tables;
}

NotesTableTexts readTableTexts(sqlite3* db, std::int64_t key,
                               const std::set<std::string>& identifiers,
                               const NotesReadCancellation& cancellation) {
  NotesTableTexts texts;
  forEachNamedTableRow(db, key, identifiers, cancellation, [&](const auto& identifier, auto& data) {
    const auto& bytes = data[0] ? data[0] : data[1];
    if (!bytes) return;
    if (auto text = NotesDatabaseAccess::decodeTableText(*bytes))
      texts[identifier] = std::move(*text);
  });
  return texts;
}

}  // namespace ondrel::NotesQuickOpenStore
