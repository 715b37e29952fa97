#include "notes/NotesSearchIndex.h"

#include <algorithm>
#include <limits>
#include <set>

#include "notes/NotesSqlStatement.h"
#include "platform/Unicode.h"

namespace ondrel {
namespace {

constexpr std::uint32_t kNoNote = std::numeric_limits<std::uint32_t>::max();

// Contentless: the texts live in the notes index already; a row is removed by naming the texts it
// was indexed with. Only row ids are kept per trigram (detail=none): the candidates are checked
// against the texts anyway, so positions would buy nothing but size.
constexpr std::string_view kSchema =
    "CREATE VIRTUAL TABLE note_text USING fts5(title, body, tokenize = 'trigram case_sensitive 1', "
    "detail = none, content = '')";
constexpr std::string_view kInsert =
    "INSERT INTO note_text(rowid, title, body) VALUES (?1, ?2, ?3)";
constexpr std::string_view kDelete =
    "INSERT INTO note_text(note_text, rowid, title, body) VALUES ('delete', ?1, ?2, ?3)";
constexpr std::string_view kMatch = "SELECT rowid FROM note_text WHERE note_text MATCH ?1";

void execute(sqlite3* db, std::string_view sql) { NotesSqlStatement(db, sql).step(); }

}  // namespace

NotesSearchIndex::NotesSearchIndex() {
  // An empty name is a private temporary file, removed when the connection closes: the index
  // costs disk, not memory, and nothing of it outlives the program.
  if (sqlite3_open_v2("", &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
    const auto message = NotesDatabaseAccess::errorMessage(db_);
    sqlite3_close(db_);
    db_ = nullptr;
    throw NotesDatabaseError::databaseUnavailable(message);
  }
  try {
    execute(db_, "PRAGMA journal_mode = OFF");
    execute(db_, "PRAGMA synchronous = OFF");
    execute(db_, kSchema);
  } catch (...) {
    sqlite3_close(db_);
    db_ = nullptr;
    throw;
  }
}

NotesSearchIndex::~NotesSearchIndex() { sqlite3_close(db_); }

std::string NotesSearchIndex::matchExpression(const std::vector<std::string>& foldedTerms) {
  std::set<std::u32string> trigrams;
  for (const auto& term : foldedTerms) {
    const auto scalars = unicode::scalars(term);
    for (std::size_t i = 0; i + 3 <= scalars.size(); ++i) {
      auto trigram = scalars.substr(i, 3);
      // A NUL would end the text SQLite hands the tokenizer; such a piece only narrows less.
      if (trigram.find(U'\0') == std::u32string::npos) trigrams.insert(std::move(trigram));
    }
  }
  std::string expression;
  for (const auto& trigram : trigrams) {
    if (!expression.empty()) expression += " AND ";
    expression += '"';
    for (const char c : unicode::toUtf8(trigram)) {
      if (c == '"') expression += '"';
      expression += c;
    }
    expression += '"';
  }
  return expression;
}

namespace {

// A row written with a statement prepared once for the whole sync.
void writeRow(NotesSqlStatement& statement, std::int64_t row, const QuickOpenSearchKeys& keys) {
  statement.reset();
  statement.bind(1, row);
  statement.bind(2, keys.foldedDisplayTitle);
  statement.bind(3, keys.foldedPreviewText);
  statement.step();
}

}  // namespace

void NotesSearchIndex::sync(const std::shared_ptr<const QuickOpenSnapshot>& snapshot) {
  if (synced_.lock() == snapshot) return;
  const auto generation = ++generation_;
  std::vector<std::uint32_t> noteOfRow(static_cast<std::size_t>(nextRow_), kNoNote);
  execute(db_, "BEGIN");
  try {
    NotesSqlStatement insert(db_, kInsert);
    NotesSqlStatement remove(db_, kDelete);
    for (std::size_t i = 0; i < snapshot->notes.size(); ++i) {
      const auto& note = snapshot->notes[i];
      if (note.isPasswordProtected || !note.searchKeys) continue;
      auto [found, added] = byID_.try_emplace(note.id);
      Entry& entry = found->second;
      if (added) {
        entry.row = nextRow_++;
        writeRow(insert, entry.row, *note.searchKeys);
      } else if (entry.generation == generation) {
        continue;  // a second note with the same id: the first one keeps the row
      } else if (entry.keys != note.searchKeys &&
                 (entry.keys->foldedDisplayTitle != note.searchKeys->foldedDisplayTitle ||
                  entry.keys->foldedPreviewText != note.searchKeys->foldedPreviewText)) {
        writeRow(remove, entry.row, *entry.keys);
        writeRow(insert, entry.row, *note.searchKeys);
      }
      entry.keys = note.searchKeys;
      entry.generation = generation;
      if (static_cast<std::size_t>(entry.row) >= noteOfRow.size())
        noteOfRow.resize(static_cast<std::size_t>(nextRow_), kNoNote);
      noteOfRow[static_cast<std::size_t>(entry.row)] = static_cast<std::uint32_t>(i);
    }
    for (auto it = byID_.begin(); it != byID_.end();) {
      if (it->second.generation == generation) {
        ++it;
        continue;
      }
      writeRow(remove, it->second.row, *it->second.keys);
      it = byID_.erase(it);
    }
    execute(db_, "COMMIT");
  } catch (...) {
    // The index no longer says which texts its rows hold: start again from nothing next time.
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_exec(db_, "INSERT INTO note_text(note_text) VALUES ('delete-all')", nullptr, nullptr,
                 nullptr);
    byID_.clear();
    synced_.reset();
    noteOfRow_.clear();
    throw;
  }
  noteOfRow_ = std::move(noteOfRow);
  synced_ = snapshot;
}

std::optional<std::vector<std::size_t>> NotesSearchIndex::candidates(
    const std::shared_ptr<const QuickOpenSnapshot>& snapshot,
    const std::vector<std::string>& foldedTerms) {
  const auto expression = matchExpression(foldedTerms);
  if (expression.empty()) return std::nullopt;
  std::lock_guard lock(mutex_);
  sync(snapshot);
  std::vector<std::size_t> notes;
  NotesSqlStatement statement(db_, kMatch);
  statement.bind(1, expression);
  while (statement.step()) {
    const auto row = statement.integer(0);
    if (row <= 0 || static_cast<std::size_t>(row) >= noteOfRow_.size()) continue;
    const auto note = noteOfRow_[static_cast<std::size_t>(row)];
    if (note != kNoNote) notes.push_back(note);
  }
  std::sort(notes.begin(), notes.end());
  return notes;
}

}  // namespace ondrel
