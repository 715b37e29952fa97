/*
 * Builds a SQLite notes database from plain structs, together with the protobuf documents its rows
 * carry. Encoding goes from the inside out: an inner message is finished in its own writer, then
 * embedded in the one around it, so nothing is patched once it is written. Writing a store takes
 * the bodies and mergeable data as ready bytes, so callers encode and compress them first. The
 * store is then filled in one transaction through prepared inserts that take their values strictly
 * in column order. Failures on the way are thrown as runtime errors.
 */
#include "platform/desktop/notes/NoteStoreFormat.h"

#include <sqlite3.h>
#include <zlib.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

#include "platform/Files.h"
#include "platform/desktop/AXValue.h"

namespace ondrel::platform::notes {
namespace {

// Every table and column any statement of the Notes readers names, in the store's own layout.
constexpr const char* kCloudObjectColumns =
    "Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, "
    "ZIDENTIFIER VARCHAR, ZTITLE1 VARCHAR, ZTITLE2 VARCHAR, ZNAME VARCHAR, ZSNIPPET VARCHAR, "
    "ZFOLDER INTEGER, ZPARENT INTEGER, ZNOTE INTEGER, ZNOTE1 INTEGER, ZNOTEDATA INTEGER, "
    "ZACCOUNT4 INTEGER, ZACCOUNT7 INTEGER, ZOWNER INTEGER, ZUSERRECORDNAME VARCHAR, "
    "ZTOKENCONTENTIDENTIFIER VARCHAR, ZMARKEDFORDELETION INTEGER, ZISPASSWORDPROTECTED INTEGER, "
    "ZISPINNED INTEGER, ZFOLDERTYPE INTEGER, ZCREATIONDATE3 TIMESTAMP, ZMODIFICATIONDATE1 "
    "TIMESTAMP, "
    "ZMERGEABLEDATA BLOB, ZMERGEABLEDATA1 BLOB";

// Accepts the success codes of both prepare (OK) and step (DONE, ROW). The message is the
// connection's latest error, so call this before anything else uses the connection.
void check(sqlite3* db, int status, const char* what) {
  if (status != SQLITE_OK && status != SQLITE_DONE && status != SQLITE_ROW) {
    throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db));
  }
}

// Runs SQL that binds no values. SQLite allocates the error text, so it is copied into the message
// before sqlite3_free releases it.
void exec(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    std::string message = error != nullptr ? error : "unknown";
    sqlite3_free(error);
    throw std::runtime_error("SQL failed: " + message + " in " + sql);
  }
}

// One INSERT with positional values; each value is NULL, an integer, a real, a text or a blob.
class Insert {
 public:
  // If prepare fails, the constructor throws and the destructor does not run; SQLite leaves the
  // statement null in that case, so nothing is left to finalize.
  Insert(sqlite3* db, const std::string& sql) : db_(db) {
    check(db, sqlite3_prepare_v2(db, sql.c_str(), -1, &statement_, nullptr), "prepare");
  }
  // Must run before the connection is closed, as sqlite3_close refuses while a statement is still
  // open.
  ~Insert() { sqlite3_finalize(statement_); }
  // SQLite counts parameters from 1, hence the increment before the bind.
  Insert& null() {
    sqlite3_bind_null(statement_, ++index_);
    return *this;
  }
  Insert& integer(std::optional<std::int64_t> value) {
    // An absent value still uses up its position, so the values after it stay in step with their
    // columns.
    if (!value) return null();
    sqlite3_bind_int64(statement_, ++index_, *value);
    return *this;
  }
  Insert& real(std::optional<double> value) {
    if (!value) return null();
    sqlite3_bind_double(statement_, ++index_, *value);
    return *this;
  }
  Insert& text(const std::optional<std::string>& value) {
    if (!value) return null();
    // SQLITE_TRANSIENT makes SQLite take its own copy, so the value need not outlive this call.
    sqlite3_bind_text(statement_, ++index_, value->data(), static_cast<int>(value->size()),
                      SQLITE_TRANSIENT);
    return *this;
  }
  Insert& blob(const std::optional<Bytes>& value) {
    if (!value) return null();
    sqlite3_bind_blob(statement_, ++index_, value->data(), static_cast<int>(value->size()),
                      SQLITE_TRANSIENT);
    return *this;
  }
  // Makes the statement ready for the next row: SQLite takes no new bindings on a stepped
  // statement until it is reset, clearing drops the old row's values, and the index goes back so
  // that the next value lands on the first parameter.
  void run() {
    check(db_, sqlite3_step(statement_), "insert");
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
    index_ = 0;
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* statement_ = nullptr;
  int index_ = 0;
};

// The fastest level: a note is written whenever typing pauses, and a long table's document (a
// thousand rows are about 140 KB) takes five times as long at the default level, for a result
// only a few percent smaller.
Bytes deflateWith(const Bytes& data, int windowBits) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  // The bound covers the whole input in a single pass, so one deflate call with Z_FINISH can reach
  // the end of the stream without growing the buffer.
  Bytes out(deflateBound(&stream, static_cast<uLong>(data.size())) + 32);
  // zlib declares its input pointer non-const but does not write through it.
  stream.next_in = const_cast<Bytef*>(data.data());
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&stream, Z_FINISH);
  // Ends the stream before the result is looked at, so its memory is released on failure too.
  // total_out lies in the struct itself and can still be read below.
  deflateEnd(&stream);
  if (result != Z_STREAM_END) throw std::runtime_error("deflate failed");
  out.resize(stream.total_out);
  return out;
}

// A UUID that no other seed gives: the seed's eight bytes, then a pattern of it.
Bytes uuidBytes(std::uint64_t seed) {
  Bytes uuid(16);
  // Low byte first: the seed of row 2, 2^32 + 2, gives 02 00 00 00 01 00 00 00. The pattern after
  // it then begins with 0x95, the low byte of 2 × 131 + 17 × 8 + 7 = 405.
  for (int i = 0; i < 8; ++i) uuid[i] = static_cast<std::uint8_t>(seed >> (8 * i));
  for (int i = 8; i < 16; ++i)
    uuid[i] = static_cast<std::uint8_t>((seed * 131 + 17 * i + 7) & 0xFF);
  return uuid;
}

// Seeds of the rows, the columns and the row aliases: apart however many a table has.
constexpr std::uint64_t kRowSeed = std::uint64_t{1} << 32;
constexpr std::uint64_t kColumnSeed = std::uint64_t{2} << 32;
constexpr std::uint64_t kAliasSeed = std::uint64_t{3} << 32;

}  // namespace

// Seven bits to a byte, lowest first, with the high bit set on every byte but the last. 300
// becomes AC 02: its low seven bits, 0x2C, with the high bit added, then 300 >> 7 = 2. Zero skips
// the loop and still gives one byte.
void ProtobufWriter::appendVarint(Bytes& out, std::uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(value));
}

// A field's key is its number shifted left by three, with the wire type in the low bits; for a
// varint that type is 0. A negative number cast to unsigned by the caller takes ten bytes.
ProtobufWriter& ProtobufWriter::varint(std::uint64_t field, std::uint64_t value) {
  appendVarint(data_, field << 3);
  appendVarint(data_, value);
  return *this;
}

// Wire type 2: key, length in bytes, then the content. Field 2 holding "hi" is 12 02 68 69.
ProtobufWriter& ProtobufWriter::bytes(std::uint64_t field, std::string_view value) {
  appendVarint(data_, (field << 3) | 2);
  appendVarint(data_, value.size());
  data_.insert(data_.end(), value.begin(), value.end());
  return *this;
}

ProtobufWriter& ProtobufWriter::bytes(std::uint64_t field, const Bytes& value) {
  appendVarint(data_, (field << 3) | 2);
  appendVarint(data_, value.size());
  data_.insert(data_.end(), value.begin(), value.end());
  return *this;
}

// Wire type 1, eight bytes whatever the value. Shifting them out low byte first gives the same
// result on any host byte order.
ProtobufWriter& ProtobufWriter::fixed64(std::uint64_t field, std::uint64_t value) {
  appendVarint(data_, (field << 3) | 1);
  for (int i = 0; i < 8; ++i) data_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  return *this;
}

// Wire type 5, the four-byte counterpart of fixed64.
ProtobufWriter& ProtobufWriter::fixed32(std::uint64_t field, std::uint32_t value) {
  appendVarint(data_, (field << 3) | 5);
  for (int i = 0; i < 4; ++i) data_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  return *this;
}

// Adds neither key nor length, so the value has to consist of whole encoded fields or the fields
// after it will be misread.
ProtobufWriter& ProtobufWriter::raw(const Bytes& value) {
  data_.insert(data_.end(), value.begin(), value.end());
  return *this;
}

// Compares prefixes, case included, so a face name such as "Menlo-Bold" counts with its family
// while "menlo" does not.
bool NoteFontName::isMonospaced(std::string_view fontName) {
  for (const std::string_view family :
       {"Menlo", "Courier", "Monaco", "SFMono", ".AppleSystemUIFontMonospaced"}) {
    if (fontName.starts_with(family)) return true;
  }
  return false;
}

// 15 is zlib's largest window; adding 16 to it asks for a gzip header and trailer instead of the
// zlib ones.
Bytes NoteStoreWriter::gzip(const Bytes& data) { return deflateWith(data, 31); }
Bytes NoteStoreWriter::zlib(const Bytes& data) { return deflateWith(data, 15); }

// The text is stored once and the runs follow it in order. A run holds a length but no start, so
// its place is the sum of the lengths before it; dropping or reordering a run shifts the
// formatting of all that come after. The result is not compressed.
Bytes NoteStoreWriter::encodeNoteProtobuf(const NoteBody& body) {
  ProtobufWriter note;
  note.varint(1, 0).bytes(2, body.text);
  for (const auto& run : body.runs) {
    ProtobufWriter r;
    if (run.length) r.varint(1, static_cast<std::uint64_t>(*run.length));
    // hasParagraphStyle alone writes an empty style message, which keeps a run with a default
    // style distinct from a run with no style at all.
    if (run.hasParagraphStyle || run.styleType || run.checklistDone || run.blockQuote ||
        run.indentAmount) {
      ProtobufWriter style;
      if (run.styleType) style.varint(1, static_cast<std::uint64_t>(*run.styleType));
      if (run.indentAmount) style.varint(4, static_cast<std::uint64_t>(*run.indentAmount));
      // Three states: absent writes no item, false writes an item with 0, true an item with 1. The
      // item's identifier is the same four bytes for every run.
      if (run.checklistDone) {
        ProtobufWriter item;
        item.bytes(1, std::string_view("\x01\x02\x03\x04", 4))
            .varint(2, *run.checklistDone ? 1 : 0);
        style.message(5, item);
      }
      if (run.blockQuote) style.varint(8, 1);
      r.message(2, style);
    }
    // bytes() returns a reference to the temporary writer, which lives until the end of this
    // statement, long enough for message() to read it.
    if (run.fontName) r.message(3, ProtobufWriter().bytes(1, *run.fontName));
    if (run.fontWeight) r.varint(5, static_cast<std::uint64_t>(*run.fontWeight));
    if (run.underlined) r.varint(6, 1);
    if (run.strikethrough) r.varint(7, 1);
    if (run.link) r.bytes(9, *run.link);
    if (run.highlighted) r.varint(14, 1);
    // The run names its attachment by identifier only and always gives the table type; nothing
    // here checks that the store has an attachment row with that identifier.
    if (run.attachmentIdentifier) {
      ProtobufWriter info;
      info.bytes(1, *run.attachmentIdentifier).bytes(2, std::string_view("com.apple.notes.table"));
      r.message(12, info);
    }
    note.message(5, r);
  }
  ProtobufWriter document;
  document.varint(1, 0).varint(2, 0).message(3, note);
  ProtobufWriter root;
  root.varint(1, 0).message(2, document);
  return root.data();
}

// One run spans the whole text; its length is counted in UTF-16 units, not in the bytes of the
// string.
Bytes NoteStoreWriter::plainBody(std::string_view text) {
  NoteBody body{std::string(text), {NoteBodyRun{utf16Length(text)}}};
  return encodeNoteBody(body);
}

// Flattens the table into a list of objects that refer to each other by their index in it. A full
// table of two rows and two columns, without aliases, gives: 0 the table, 1 to 4 the UUID items, 5
// the row order, 6 the column order, 7 and 8 the first column's cells, 9 that column, 10 to 12 the
// same for the second, and 13 the map of columns.
Bytes NoteStoreWriter::encodeTableDocument(const NoteTable& table) {
  const std::size_t rowCount = table.rows.size();
  // The widest row sets the column count; shorter rows simply lack the cells at their end.
  std::size_t columnCount = 0;
  for (const auto& row : table.rows) columnCount = std::max(columnCount, row.size());

  // Map entries name a key by its position here, so the order must stay that of the Key enum
  // below.
  const std::vector<std::string> keys = {
      "crRows", "crColumns", "cellColumns", "crTableColumnDirection", "UUIDIndex", "self"};
  // Also named by position: the maps of the UUID items carry type 1, the table's own map type 0.
  const std::vector<std::string> types = {"com.apple.notes.ICTable", "com.apple.CRDT.NSUUID",
                                          "com.apple.CRDT.NSString"};
  enum Key : std::uint64_t { kRows, kColumns, kCellColumns, kDirection, kUUIDIndex };

  // UUID items: rows, columns, then (optionally) the aliases cells use for rows.
  std::vector<Bytes> uuids;
  // Row r has position r, column c position rowCount + c, and an alias, if there are any,
  // aliasBase + r. The lookups below rely on this order.
  for (std::size_t r = 0; r < rowCount; ++r) uuids.push_back(uuidBytes(kRowSeed + r));
  for (std::size_t c = 0; c < columnCount; ++c) uuids.push_back(uuidBytes(kColumnSeed + c));
  const std::size_t aliasBase = uuids.size();
  if (table.rowsThroughContents) {
    for (std::size_t r = 0; r < rowCount; ++r) uuids.push_back(uuidBytes(kAliasSeed + r));
  }

  std::vector<Bytes> objects;
  // Stores the bytes as they are now and returns their index, so a writer must be complete when it
  // is added. Objects are only appended, since removing or inserting one would redirect the
  // references already encoded.
  auto addObject = [&](const ProtobufWriter& w) {
    objects.push_back(w.data());
    return static_cast<std::uint64_t>(objects.size() - 1);
  };
  auto objectID = [](std::uint64_t index) {
    ProtobufWriter id;
    id.varint(6, index);
    return id;
  };
  // One object per UUID item that names it by index.
  std::vector<std::uint64_t> uuidObject(uuids.size());
  // Taking slot 0 before any other object is added puts UUID item u at index u + 1.
  objects.emplace_back();  // the table object, filled last
  for (std::size_t u = 0; u < uuids.size(); ++u) {
    ProtobufWriter value;
    value.varint(2, u);
    ProtobufWriter entry;
    entry.varint(1, kUUIDIndex).message(2, value);
    ProtobufWriter map;
    map.varint(1, 1).message(3, entry);
    ProtobufWriter object;
    object.message(13, map);
    uuidObject[u] = addObject(object);
  }
  // Writes an order in two parts: the UUIDs themselves in sequence, then pairs that lead from each
  // item's object to the object the cells know it by. Without aliases both sides of a pair are the
  // same object. It reads uuidObject, so the loop above must have filled it.
  auto orderedSet = [&](std::size_t firstUUID, std::size_t count, bool withAliases) {
    ProtobufWriter array;
    for (std::size_t i = 0; i < count; ++i) {
      ProtobufWriter item;
      item.bytes(2, uuids[firstUUID + i]);
      array.message(2, item);
    }
    ProtobufWriter contents;
    for (std::size_t i = 0; i < count; ++i) {
      // With two rows, two columns and aliases, row 1 leads to UUID item 4 + 1 = 5, which is
      // object 6.
      const std::size_t target = withAliases ? aliasBase + i : firstUUID + i;
      ProtobufWriter element;
      element.message(1, objectID(uuidObject[firstUUID + i]))
          .message(2, objectID(uuidObject[target]));
      contents.message(1, element);
    }
    ProtobufWriter ordering;
    ordering.message(1, array).message(2, contents);
    ProtobufWriter set;
    set.message(1, ordering);
    ProtobufWriter object;
    object.message(16, set);
    return addObject(object);
  };
  // Only rows can go through aliases; the columns, whose UUIDs start at rowCount, always stand for
  // themselves.
  const auto rowsObject = orderedSet(0, rowCount, table.rowsThroughContents);
  const auto columnsObject = orderedSet(rowCount, columnCount, false);

  ProtobufWriter outer;
  // The cells form a map of maps, column first and then row. Each column's cells are added before
  // the column, because it refers to them by index.
  for (std::size_t c = 0; c < columnCount; ++c) {
    ProtobufWriter inner;
    for (std::size_t r = 0; r < rowCount; ++r) {
      // A cell missing from a short row gets no entry, whereas an empty string gets a cell with
      // empty text.
      if (c >= table.rows[r].size()) continue;
      ProtobufWriter cellNote;
      cellNote.varint(1, 0).bytes(2, table.rows[r][c]);
      ProtobufWriter cell;
      cell.message(10, cellNote);
      const auto cellObject = addObject(cell);
      // Has to be the same UUID item that the row order's pairs lead to, or the cell could not be
      // matched to its row.
      const std::size_t rowUUID = table.rowsThroughContents ? aliasBase + r : r;
      ProtobufWriter element;
      element.message(1, objectID(uuidObject[rowUUID])).message(2, objectID(cellObject));
      inner.message(1, element);
    }
    ProtobufWriter column;
    column.message(6, inner);
    const auto columnObject = addObject(column);
    ProtobufWriter element;
    element.message(1, objectID(uuidObject[rowCount + c])).message(2, objectID(columnObject));
    outer.message(1, element);
  }
  ProtobufWriter cellColumns;
  cellColumns.message(6, outer);
  const auto cellColumnsObject = addObject(cellColumns);

  ProtobufWriter map;
  map.varint(1, 0);
  auto entry = [&](std::uint64_t key, const ProtobufWriter& value) {
    ProtobufWriter e;
    e.varint(1, key).message(2, value);
    map.message(3, e);
  };
  entry(kRows, objectID(rowsObject));
  entry(kColumns, objectID(columnsObject));
  // Leaves out just the entry; the cells and columns remain in the object list with nothing in the
  // table's map leading to them.
  if (!table.omitCellColumns) entry(kCellColumns, objectID(cellColumnsObject));
  // The direction is held as a string in the entry itself, not as a reference to an object.
  ProtobufWriter direction;
  direction.bytes(4, table.rightToLeft ? std::string_view("CRTableColumnDirectionRightToLeft")
                                       : std::string_view("CRTableColumnDirectionLeftToRight"));
  entry(kDirection, direction);
  ProtobufWriter tableObject;
  tableObject.message(13, map);
  // Possible only now, when the indexes of the row order, the column order and the cell map are
  // known.
  objects[0] = tableObject.data();

  // Each list is written in vector order, which is what gives the indexes used above their
  // meaning.
  ProtobufWriter data;
  for (const auto& object : objects) data.bytes(3, object);
  for (const auto& key : keys) data.bytes(4, key);
  for (const auto& type : types) data.bytes(5, type);
  for (const auto& uuid : uuids) data.bytes(6, uuid);
  ProtobufWriter mergeable;
  mergeable.message(3, data);
  ProtobufWriter root;
  root.varint(1, 0).message(2, mergeable);
  return root.data();
}

// Replaces whatever store is at the path. If anything throws before the COMMIT, the statements are
// finalized, the guard closes the connection, and SQLite rolls the open transaction back, leaving
// no tables or rows.
void NoteStoreWriter::write(const std::filesystem::path& file, const NoteStoreContents& contents,
                            const NoteStoreLayout& layout) {
  using TypeUTIColumns = NoteStoreLayout::TypeUTIColumns;
  // Removal is best effort: a file that is not there is the usual case, and other errors put into
  // ec are not looked at.
  std::error_code ec;
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::filesystem::remove(file.string() + suffix, ec);
  }
  // SQLite gives its -wal and -shm files the mode of the store, so a private empty store first
  // keeps all three the user's alone.
  if (auto created = Files::atomicReplace(file, ""); !created) {
    throw std::runtime_error(created.error().message);
  }
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
      SQLITE_OK) {
    // A failed open normally still yields a handle, which holds the message and has to be closed;
    // it is null only when SQLite could not allocate one. The message is copied before the close.
    const std::string message = db != nullptr ? sqlite3_errmsg(db) : "open failed";
    sqlite3_close(db);
    throw std::runtime_error(message);
  }
  // Declared ahead of every Insert below, so it is destroyed after them and the close finds no
  // open statements.
  std::unique_ptr<sqlite3, int (*)(sqlite3*)> guard(db, sqlite3_close);
  // Has to come before BEGIN, as SQLite cannot switch to WAL inside a transaction.
  if (layout.walMode) exec(db, "PRAGMA journal_mode = WAL");
  if (layout.simulatedNotesLibrary) {
    exec(db, "PRAGMA application_id = " + std::to_string(kSimulatedNotesApplicationID));
  }
  std::string columns = kCloudObjectColumns;
  // Each "only" layout leaves out the other column; any other value creates both.
  if (layout.typeUTIColumns != TypeUTIColumns::typeUTI1Only) columns += ", ZTYPEUTI VARCHAR";
  if (layout.typeUTIColumns != TypeUTIColumns::typeUTIOnly) columns += ", ZTYPEUTI1 VARCHAR";
  exec(db, "BEGIN");
  exec(db, "CREATE TABLE ZICCLOUDSYNCINGOBJECT (" + columns + ")");
  // Core Data indexes its relationship columns; the folder tree and the body batches rely on them.
  for (const char* column :
       {"ZFOLDER", "ZPARENT", "ZNOTE", "ZNOTE1", "ZNOTEDATA", "ZACCOUNT4", "ZACCOUNT7", "ZOWNER"}) {
    exec(db, std::string("CREATE INDEX ZICCLOUDSYNCINGOBJECT_") + column +
                 "_INDEX ON ZICCLOUDSYNCINGOBJECT (" + column + ")");
  }
  if (layout.includeNoteDataTable) {
    exec(db,
         "CREATE TABLE ZICNOTEDATA (Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, "
         "ZNOTE INTEGER, ZDATA BLOB)");
  }
  if (layout.includeMetadataTable) {
    exec(db,
         "CREATE TABLE Z_METADATA (Z_VERSION INTEGER PRIMARY KEY, Z_UUID VARCHAR(255), Z_PLIST "
         "BLOB)");
    if (layout.includeMetadataRow) {
      Insert metadata(db, "INSERT INTO Z_METADATA (Z_VERSION, Z_UUID) VALUES (1, ?)");
      metadata.text(layout.storeUUID).run();
    }
  }
  // With both columns present the type goes into ZTYPEUTI, and ZTYPEUTI1 stays NULL.
  const std::string typeColumn =
      layout.typeUTIColumns == TypeUTIColumns::typeUTI1Only ? "ZTYPEUTI1" : "ZTYPEUTI";

  // One value for all rows: without row versions, Z_OPT is NULL throughout.
  const std::optional<std::int64_t> version =
      layout.rowVersions ? std::optional<std::int64_t>(1) : std::nullopt;
  // Accounts, folders, notes and attachments share this table and are told apart by Z_ENT (14, 15,
  // 12 and 5). Their keys therefore share one range too: a key used by two kinds breaks the
  // primary key and makes run() throw.
  Insert account(db,
                 "INSERT INTO ZICCLOUDSYNCINGOBJECT (Z_PK, Z_ENT, Z_OPT, ZNAME, ZUSERRECORDNAME, "
                 "ZIDENTIFIER, ZMARKEDFORDELETION) VALUES (?, 14, ?, ?, ?, ?, 0)");
  for (const auto& [key, row] : contents.accounts) {
    account.integer(key)
        .integer(version)
        .text(row.name)
        .text(row.userRecordName)
        .text("ACCOUNT-" + std::to_string(key))
        .run();
  }
  Insert folder(
      db,
      "INSERT INTO ZICCLOUDSYNCINGOBJECT (Z_PK, Z_ENT, Z_OPT, ZTITLE2, ZOWNER, ZACCOUNT4, "
      "ZPARENT, ZFOLDERTYPE, ZMARKEDFORDELETION, ZMODIFICATIONDATE1, ZIDENTIFIER) "
      "VALUES (?, 15, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  for (const auto& [key, row] : contents.folders) {
    // The account goes into either ZOWNER or ZACCOUNT4, and the other is left NULL.
    folder.integer(key)
        .integer(version)
        .text(row.title)
        .integer(row.accountAsOwner ? row.account : std::nullopt)
        .integer(row.accountAsOwner ? std::nullopt : row.account)
        .integer(row.parent)
        .integer(static_cast<std::int64_t>(row.kind))
        .integer(row.markedForDeletion)
        .real(row.modifiedAt)
        .text("FOLDER-" + std::to_string(key))
        .run();
  }
  // Bodies have a table and a key sequence of their own, so these keys may equal those of notes.
  std::int64_t nextBodyKey = 1;
  std::optional<Insert> body;
  if (layout.includeNoteDataTable) {
    body.emplace(
        db, "INSERT INTO ZICNOTEDATA (Z_PK, Z_ENT, Z_OPT, ZNOTE, ZDATA) VALUES (?, 10, ?, ?, ?)");
  }
  Insert note(
      db,
      "INSERT INTO ZICCLOUDSYNCINGOBJECT (Z_PK, Z_ENT, Z_OPT, ZTITLE1, ZIDENTIFIER, ZFOLDER, "
      "ZACCOUNT7, ZSNIPPET, ZNOTEDATA, ZISPASSWORDPROTECTED, ZMARKEDFORDELETION, ZISPINNED, "
      "ZCREATIONDATE3, ZMODIFICATIONDATE1) VALUES (?, 12, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  for (const auto& [key, row] : contents.notes) {
    std::optional<std::int64_t> bodyKey;
    // A note with a body gets a body row with data, one flagged bodyRowWithNullData gets a row
    // whose data is NULL, and any other gets no row and a NULL ZNOTEDATA.
    if (row.body || row.bodyRowWithNullData) {
      bodyKey = nextBodyKey++;
      // Note and body point at each other, through ZNOTEDATA and ZNOTE. Without the body table the
      // key is still handed out, so the note refers to a body that is not there.
      if (body) body->integer(bodyKey).integer(version).integer(key).blob(row.body).run();
    }
    note.integer(key)
        .integer(version)
        .text(row.title)
        .text(row.identifier)
        .integer(row.folder)
        .integer(row.account)
        .text(row.snippet)
        .integer(bodyKey)
        .integer(row.passwordProtected)
        .integer(row.markedForDeletion)
        .integer(row.pinned ? 1 : 0)
        .real(row.createdAt)
        .real(row.modifiedAt)
        .run();
  }
  // The column name is joined into the SQL because a parameter can stand only for a value.
  Insert attachment(db, "INSERT INTO ZICCLOUDSYNCINGOBJECT (Z_PK, Z_ENT, Z_OPT, ZIDENTIFIER, " +
                            typeColumn +
                            ", ZNOTE, ZNOTE1, ZMERGEABLEDATA, ZMERGEABLEDATA1, ZMARKEDFORDELETION, "
                            "ZTOKENCONTENTIDENTIFIER) VALUES (?, 5, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  for (const auto& [key, row] : contents.attachments) {
    // The note's key is written to both ZNOTE and ZNOTE1, so a query through either finds the
    // attachment.
    attachment.integer(key)
        .integer(version)
        .text(row.identifier)
        .text(row.typeUTI)
        .integer(row.note)
        .integer(row.note)
        .blob(row.mergeableData)
        .blob(row.mergeableData1)
        .integer(row.markedForDeletion)
        .text(row.tokenContentIdentifier)
        .run();
  }
  exec(db, "COMMIT");
}

}  // namespace ondrel::platform::notes

namespace ondrel::platform::notes {

// The UUID is part of the ID, so it has to be the one write() put into Z_METADATA for the ID to
// name a note of that store.
std::string NoteStoreWriter::noteID(std::string_view storeUUID, std::int64_t notePK) {
  return "x-coredata://" + std::string(storeUUID) + "/ICNote/p" + std::to_string(notePK);
}

std::string NoteStoreWriter::folderID(std::string_view storeUUID, std::int64_t folderPK) {
  return "x-coredata://" + std::string(storeUUID) + "/ICFolder/p" + std::to_string(folderPK);
}

// The key is padded to twelve decimal digits: 42 gives A1B2C3D4-0000-4000-8000-000000000042. Keys
// of up to twelve digits keep the usual 36 characters of a UUID.
std::string NoteStoreWriter::generatedNoteIdentifier(std::int64_t notePK) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "A1B2C3D4-0000-4000-8000-%012lld",
                static_cast<long long>(notePK));
  return buffer;
}

}  // namespace ondrel::platform::notes
