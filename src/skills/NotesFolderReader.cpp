/*
 * Reads the notes of named top-level folders with one SQL statement and hands each row to a
 * callback. The same builder makes the statement for both kinds of read, and the row loop takes
 * the columns by position, so the two must change together. Revision entries are collected from
 * the rows, each identifier once, and sorted so that the order of reading does not matter. Small
 * helpers turn a row into note text and a date, and keep one note per title.
 */
#include "skills/NotesFolderReader.h"

#include <sqlite3.h>

#include <algorithm>

#include <unicode/unistr.h>

#include "notes/NotesDatabaseAccess.h"
#include "notes/NotesSqlStatement.h"
#include "platform/TextTrimming.h"
#include "platform/Unicode.h"
#include "platform/Utf8.h"
#include "platform/async/TimeConversion.h"

namespace ondrel {
namespace {

// The names are lower-cased because they are compared with lower(ztitle2); a capital left in would
// never match. Quotes are doubled as SQL requires: "Bob's" becomes 'bob''s'. "Templates" and
// "templates" give the same literal twice, which does no harm inside IN.
std::string quotedList(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& name : names) {
    if (!out.empty()) out += ", ";
    out += '\'';
    for (char c : platform::lowercasedASCII(name)) {
      out += c;
      if (c == '\'') out += '\'';
    }
    out += '\'';
  }
  return out;
}

constexpr const char* kNoteIDExpression =
    "    CASE\n"
    "        WHEN note.z_pk IS NULL THEN ''\n"
    "        ELSE 'x-coredata://' || metadata.z_uuid || '/ICNote/p' || note.z_pk\n"
    "    END AS noteID,\n";

// The body read adds notePK after the account name, and preview and body data at the end. The
// comma after modifiedAt depends on whether columns follow it.
std::string statementText(const std::vector<std::string>& folderNames, NotesFolderRead read) {
  const bool bodies = read == NotesFolderRead::withBodies;
  std::string sql = "SELECT\n";
  // The id scripts give for the folder (`id of theFolder`), so both roads name it alike.
  sql +=
      "    COALESCE('x-coredata://' || metadata.z_uuid || '/ICFolder/p' || folder.z_pk,\n"
      "             CAST(folder.z_pk AS TEXT), '') AS folderID,\n";
  sql += "    COALESCE(folder.ztitle2, '') AS folderName,\n";
  sql += "    COALESCE(account.zname, '') AS accountName,\n";
  if (bodies) sql += "    COALESCE(CAST(note.z_pk AS TEXT), '') AS notePK,\n";
  sql += kNoteIDExpression;
  sql += "    COALESCE(note.ztitle1, '') AS title,\n";
  sql += bodies ? "    note.zmodificationdate1 AS modifiedAt,\n"
                : "    note.zmodificationdate1 AS modifiedAt\n";
  if (bodies) {
    sql += "    COALESCE(note.zsnippet, '') AS preview,\n";
    sql += "    notedata.zdata AS bodyData\n";
  }
  // The conditions on the note stand in the join and not in WHERE, so a folder whose notes are all
  // deleted or untitled still gives one row with an empty note. The account may match through the
  // note or the folder; if these name different accounts, a note comes back in more than one row.
  sql +=
      "FROM ziccloudsyncingobject AS folder\n"
      "LEFT JOIN ziccloudsyncingobject AS note\n"
      "    ON note.zfolder = folder.z_pk\n"
      "    AND note.ztitle1 IS NOT NULL\n"
      "    AND note.z_pk IS NOT NULL\n"
      "    AND COALESCE(note.zmarkedfordeletion, 0) != 1\n"
      "LEFT JOIN ziccloudsyncingobject AS account\n"
      "    ON note.zaccount4 = account.z_pk\n"
      "    OR note.zaccount7 = account.z_pk\n"
      "    OR folder.zaccount4 = account.z_pk\n"
      "    OR folder.zaccount7 = account.z_pk\n";
  if (bodies) {
    sql +=
        "LEFT JOIN zicnotedata AS notedata\n"
        "    ON note.znotedata = notedata.z_pk\n";
  }
  // Joined without a condition to put the store UUID on every row; as a left join it keeps the
  // rows even when the metadata table is empty.
  sql += "LEFT JOIN z_metadata AS metadata ON 1 = 1\n";
  sql += "WHERE\n";
  // Names compare ignoring ASCII case, as the scripts' `is` does in Notes (SQLite's lower() folds
  // ASCII letters only, and so does the folder test of the simulated Notes).
  sql += "    lower(folder.ztitle2) IN (" + quotedList(folderNames) + ") AND\n";
  // COALESCE keeps rows where the column is NULL, because NULL != 1 is not true in SQL and would
  // drop them.
  sql +=
      "    folder.zparent IS NULL AND\n"
      "    COALESCE(folder.zmarkedfordeletion, 0) != 1 AND\n"
      "    COALESCE(folder.zfoldertype, 0) != 1\n";
  // Newest first matters to callers that keep the first note of a title. SQLite sorts NULL lowest,
  // so undated notes come last.
  sql += bodies ? "ORDER BY note.zmodificationdate1 DESC, title COLLATE NOCASE"
                : "ORDER BY folderID, noteID";
  return sql;
}

std::string lossyText(const NotesSqlStatement& statement, int column) {
  auto text = statement.textOrEmpty(column);
  if (!platform::isValidUTF8(text)) text = platform::decodeUTF8Lossy(text);
  return text;
}

}  // namespace

void readNotesFolderRows(sqlite3* db, const std::vector<std::string>& folderNames,
                         NotesFolderRead read,
                         const std::function<void(const NotesFolderRow&)>& row) {
  NotesSqlStatement statement(db, statementText(folderNames, read));
  const bool bodies = read == NotesFolderRead::withBodies;
  while (statement.step()) {
    NotesFolderRow current;
    // Counts through the columns in the order of the SELECT list, so the ones only a body read has
    // shift the later positions by themselves.
    int column = 0;
    current.folderID = lossyText(statement, column++);
    current.folderName = lossyText(statement, column++);
    current.accountName = lossyText(statement, column++);
    if (bodies) current.notePK = lossyText(statement, column++);
    current.noteID = lossyText(statement, column++);
    current.title = lossyText(statement, column++);
    if (!statement.isNull(column)) current.modifiedAt = statement.real(column);
    // Stepped over outside the test, since a NULL date still occupies its column.
    ++column;
    if (bodies) {
      current.preview = lossyText(statement, column++);
      current.bodyData = statement.blob(column++);
    }
    row(current);
  }
}

void NotesFolderRevisionBuilder::add(const std::string& folderID, const std::string& folderName,
                                     const std::string& accountName, const std::string& noteID,
                                     const std::string& title, std::optional<double> modifiedAt) {
  using Kind = AsyncRefreshRevision::Entry::Kind;
  const auto folder = platform::trimmed(folderID);
  const auto name = platform::trimmed(folderName);
  const auto account = platform::trimmed(accountName);
  // The folder is recorded before the note is looked at, so an empty folder still appears in the
  // revision. The first row seen for an id supplies its name and account.
  if (folders_.insert(folder).second) {
    entries_.push_back({Kind::collection, folder, name, "", "", account, std::nullopt});
  }
  const auto note = platform::trimmed(noteID);
  if (note.empty() || !notes_.insert(note).second) return;
  entries_.push_back(
      {Kind::item, note, platform::trimmed(title), folder, name, account, modifiedAt});
}

AsyncRefreshRevision NotesFolderRevisionBuilder::revision() const {
  // Sorts a copy, so more rows can be added afterwards. Identifiers are unique within a kind,
  // which makes the result independent of the order in which the rows arrived.
  auto entries = entries_;
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    const std::string_view kindA = rawValue(a.kind);
    const std::string_view kindB = rawValue(b.kind);
    if (kindA != kindB) return kindA < kindB;
    return a.identifier < b.identifier;
  });
  return AsyncRefreshRevision{std::move(entries)};
}

AsyncRefreshRevision readNotesFolderRevision(sqlite3* db,
                                             const std::vector<std::string>& folderNames) {
  NotesFolderRevisionBuilder revision;
  readNotesFolderRows(db, folderNames, NotesFolderRead::revision, [&](const NotesFolderRow& row) {
    revision.add(row.folderID, row.folderName, row.accountName, row.noteID, row.title,
                 row.modifiedAt);
  });
  return revision.revision();
}

NoteBodyText notesFolderNoteText(const NotesFolderRow& row) {
  const auto decoded = NotesDatabaseAccess::decodeNoteBody(row.bodyData, row.preview);
  return NotesDatabaseAccess::bodyText(decoded.candidates, decoded.fallbackText, {});
}

std::optional<platform::WallTime> notesStoreDate(std::optional<double> seconds) {
  if (!seconds) return std::nullopt;
  return platform::wallTimeFromReferenceSeconds(*seconds);
}

std::string lowercasedTitleKey(std::string_view title) { return unicode::lowercased(title); }

// Both keys are tested before either is stored, so a refused note leaves no trace. After ("1",
// "Daily") is taken, ("2", "daily") is refused for its title, but ("2", "Weekly") can still be
// taken.
bool NoteTitleTaker::take(const std::string& id, const std::string& title) {
  auto key = lowercasedTitleKey(title);
  if (ids_.contains(id) || titles_.contains(key)) return false;
  ids_.insert(id);
  titles_.insert(std::move(key));
  return true;
}

}  // namespace ondrel
