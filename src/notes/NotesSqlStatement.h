#pragma once
// Internal to the Notes store readers (included by their .cpp files only): one prepared statement
// that is finalized on every path, and the failure rule of the readers.
#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "notes/NotesDatabaseAccess.h"

namespace ondrel {

class NotesSqlStatement {
 public:
  // Throws NotesDatabaseError.databaseUnavailable when the statement cannot be prepared.
  NotesSqlStatement(sqlite3* db, std::string_view sql) : db_(db) {
    const int status =
        sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &statement_, nullptr);
    if (status != SQLITE_OK || statement_ == nullptr) fail();
  }
  ~NotesSqlStatement() { sqlite3_finalize(statement_); }
  NotesSqlStatement(const NotesSqlStatement&) = delete;
  NotesSqlStatement& operator=(const NotesSqlStatement&) = delete;

  void bind(int index, std::int64_t value) {
    if (sqlite3_bind_int64(statement_, index, value) != SQLITE_OK) fail();
  }
  // A value another statement's column gave, copied.
  void bindNull(int index) {
    if (sqlite3_bind_null(statement_, index) != SQLITE_OK) fail();
  }
  void bind(int index, sqlite3_value* value) {
    if (sqlite3_bind_value(statement_, index, value) != SQLITE_OK) fail();
  }
  void bind(int index, std::string_view value) {
    if (sqlite3_bind_text(statement_, index, value.data(), static_cast<int>(value.size()),
                          SQLITE_TRANSIENT) != SQLITE_OK) {
      fail();
    }
  }
  // Back to before the first step, keeping the bound values, for the next `bind` and `step`.
  void reset() {
    if (sqlite3_reset(statement_) != SQLITE_OK) fail();
  }
  // True for a row, false when done; throws for anything else.
  bool step() {
    const int status = sqlite3_step(statement_);
    if (status == SQLITE_ROW) return true;
    if (status == SQLITE_DONE) return false;
    fail();
  }

  bool isNull(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }
  bool isInteger(int column) const {
    return sqlite3_column_type(statement_, column) == SQLITE_INTEGER;
  }
  // The column's value, valid until the next step.
  sqlite3_value* value(int column) const { return sqlite3_column_value(statement_, column); }
  std::int64_t integer(int column) const { return sqlite3_column_int64(statement_, column); }
  double real(int column) const { return sqlite3_column_double(statement_, column); }
  // The column's text in the statement's own buffer, valid until the next step; nothing for NULL.
  std::optional<std::string_view> textView(int column) const {
    const auto* data = sqlite3_column_text(statement_, column);
    if (data == nullptr) return std::nullopt;
    return std::string_view(reinterpret_cast<const char*>(data),
                            static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)));
  }
  std::optional<std::string> text(int column) const {
    if (auto view = textView(column)) return std::string(*view);
    return std::nullopt;
  }
  std::string textOrEmpty(int column) const { return text(column).value_or(std::string()); }
  bool isBlob(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_BLOB; }
  // The column's bytes in the statement's own buffer, valid until the next step; nothing when NULL
  // or shorter than one byte.
  std::optional<NotesByteView> blobView(int column) const {
    if (isNull(column)) return std::nullopt;
    const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement_, column));
    const int size = sqlite3_column_bytes(statement_, column);
    if (data == nullptr || size < 1) return std::nullopt;
    return NotesByteView(data, static_cast<std::size_t>(size));
  }
  // The column's bytes; nothing when NULL or shorter than one byte.
  std::optional<NotesBytes> blob(int column) const {
    if (isNull(column)) return std::nullopt;
    const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement_, column));
    const int size = sqlite3_column_bytes(statement_, column);
    if (data == nullptr || size < 1) return std::nullopt;
    return NotesBytes(data, data + size);
  }

 private:
  [[noreturn]] void fail() {
    throw NotesDatabaseError::databaseUnavailable(NotesDatabaseAccess::errorMessage(db_));
  }
  sqlite3* db_;
  sqlite3_stmt* statement_ = nullptr;
};

}  // namespace ondrel
