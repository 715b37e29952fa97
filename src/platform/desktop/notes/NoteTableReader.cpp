/*
 * Turns the bytes of a table attachment into a grid of cell strings. The bytes are inflated where
 * that works, then unwrapped field by field down to lists of objects, keys, types and UUIDs, which
 * refer to each other by index. From these the table object is found, its row and column sets are
 * turned into positions by UUID index, and each cell's text is placed by looking up both of its
 * UUIDs. Broken outer structure gives no table at all, while a broken entry or cell inside it is
 * only skipped. The lists are views of the input, so the input must stay alive until the grid,
 * which owns its strings, is finished.
 */
#include <map>

#include "platform/Utf8.h"
#include "platform/desktop/notes/NoteStoreFormat.h"
#include "platform/desktop/notes/internal/NoteProtobufFields.h"

namespace ondrel::platform::notes {
namespace {

using protobuf::Field;

// Keeps the order of the fields, which matters: the object, type and UUID lists are addressed by
// position in this result.
std::vector<std::string_view> repeated(const std::vector<Field>& all, std::uint64_t number) {
  std::vector<std::string_view> out;
  for (const auto& f : all) {
    if (f.number == number && f.wireType == 2) out.push_back(f.bytes);
  }
  return out;
}

// Empty when the message does not parse, when it lacks the field, or when the field's own bytes do
// not parse as a message.
std::optional<std::vector<Field>> fieldOf(std::string_view message, std::uint64_t number) {
  const auto all = protobuf::fields(message);
  const Field* f = all ? protobuf::first(*all, number, 2) : nullptr;
  if (f == nullptr) return std::nullopt;
  return protobuf::fields(f->bytes);
}

// Wire type 0 is a varint, while the nested messages and strings here have wire type 2; a field
// with the right number but another type counts as absent.
std::optional<std::uint64_t> varintOf(const std::vector<Field>& all, std::uint64_t number) {
  const Field* f = protobuf::first(all, number, 0);
  if (f == nullptr) return std::nullopt;
  return f->varint;
}

// An object reference of the document: the index of an object, a number or a string.
struct ObjectID {
  std::optional<std::uint64_t> object;
  std::optional<std::uint64_t> number;
  std::optional<std::string_view> string;
};

ObjectID objectID(std::string_view bytes) {
  ObjectID id;
  const auto all = protobuf::fields(bytes);
  // Bytes that do not parse give an ID with nothing set, which later lookups treat as a reference
  // to nothing.
  if (!all) return id;
  id.object = varintOf(*all, 6);
  id.number = varintOf(*all, 2);
  if (const Field* s = protobuf::first(*all, 4, 2)) id.string = s->bytes;
  return id;
}

// Key and value of each entry of a dictionary (repeated field 1 of {1: key, 2: value}).
std::vector<std::pair<ObjectID, ObjectID>> dictionary(std::string_view bytes) {
  std::vector<std::pair<ObjectID, ObjectID>> out;
  const auto all = protobuf::fields(bytes);
  if (!all) return out;
  for (const auto element : repeated(*all, 1)) {
    const auto parts = protobuf::fields(element);
    if (!parts) continue;
    const Field* key = protobuf::first(*parts, 1, 2);
    const Field* value = protobuf::first(*parts, 2, 2);
    // An entry lacking either half is dropped. Entries with equal keys are all kept, in document
    // order.
    if (key && value) out.emplace_back(objectID(key->bytes), objectID(value->bytes));
  }
  return out;
}

class TableDocument {
 public:
  explicit TableDocument(const std::vector<Field>& data)
      : objects_(repeated(data, 3)), types_(repeated(data, 5)), uuids_(repeated(data, 6)) {
    for (const auto key : repeated(data, 4)) keys_.emplace_back(key);
    // emplace keeps the first index when the same UUID bytes occur twice.
    for (std::size_t u = 0; u < uuids_.size(); ++u) uuidIndex_.emplace(uuids_[u], u);
  }

  // The index comes from the document, so it is checked here. A missing or too large one gives
  // nullopt, which lets callers pass an ObjectID's member on without a test of their own.
  std::optional<std::string_view> object(std::optional<std::uint64_t> index) const {
    if (!index || *index >= objects_.size()) return std::nullopt;
    return objects_[*index];
  }

  // The custom map of an object: its type name and its entries by key name.
  struct Map {
    std::string_view type;
    std::vector<std::pair<std::string_view, ObjectID>> entries;
  };
  std::optional<Map> map(std::string_view object) const {
    const auto fields = fieldOf(object, 13);
    if (!fields) return std::nullopt;
    Map map;
    // A type index that is missing or out of range leaves the type name empty; the entries are
    // still read.
    if (const auto type = varintOf(*fields, 1); type && *type < types_.size())
      map.type = types_[*type];
    for (const auto entry : repeated(*fields, 3)) {
      const auto parts = protobuf::fields(entry);
      if (!parts) continue;
      const auto key = varintOf(*parts, 1);
      const Field* value = protobuf::first(*parts, 2, 2);
      // The key is an index into keys_. With 3 keys, an entry with key index 3 is skipped and the
      // others are kept.
      if (!key || *key >= keys_.size() || value == nullptr) continue;
      map.entries.emplace_back(keys_[*key], objectID(value->bytes));
    }
    return map;
  }

  // The UUID an object stands for: the number of its map's first entry.
  std::optional<std::uint64_t> uuidOf(const ObjectID& id) const {
    // Follows the reference to its object, takes that object's map and reads the first entry's
    // number. The result is an index into uuids_ and below its size, or nullopt if a step fails.
    const auto target = object(id.object);
    const auto m = target ? map(*target) : std::nullopt;
    if (!m || m->entries.empty() || !m->entries.front().second.number) return std::nullopt;
    if (*m->entries.front().second.number >= uuids_.size()) return std::nullopt;
    return *m->entries.front().second.number;
  }

  // An ordered set's positions by UUID index (aliases in its contents take their key's place),
  // and how many members it orders.
  std::size_t readOrderedSet(std::string_view object, std::map<std::uint64_t, std::size_t>& at) {
    // Suppose the array names the UUIDs with indexes 7 and 3, and the contents pair 7 with 9. Then
    // `at` becomes {7: 0, 3: 1, 9: 0} and the result is 2, since an alias shares a position and
    // adds no member.
    const auto set = fieldOf(object, 16);
    const Field* orderingField = set ? protobuf::first(*set, 1, 2) : nullptr;
    const auto ordering = orderingField ? protobuf::fields(orderingField->bytes) : std::nullopt;
    if (!ordering) return 0;
    std::size_t count = 0;
    if (const Field* array = protobuf::first(*ordering, 1, 2)) {
      const auto items = protobuf::fields(array->bytes);
      for (const auto item : items ? repeated(*items, 2) : std::vector<std::string_view>{}) {
        const auto parts = protobuf::fields(item);
        const Field* uuid = parts ? protobuf::first(*parts, 2, 2) : nullptr;
        if (uuid == nullptr) continue;
        const auto found = uuidIndex_.find(uuid->bytes);
        // Unknown and repeated UUIDs use up no position, so the positions run from 0 to count - 1
        // without gaps and fit the grid's vectors.
        if (found == uuidIndex_.end() || at.contains(found->second)) continue;
        at[found->second] = count++;
      }
    }
    if (const Field* contents = protobuf::first(*ordering, 2, 2)) {
      for (const auto& [key, value] : dictionary(contents->bytes)) {
        const auto keyUUID = uuidOf(key);
        const auto valueUUID = uuidOf(value);
        if (!keyUUID || !valueUUID) continue;
        const auto position = at.find(*keyUUID);
        // emplace leaves a UUID that already has a position where it is. This must follow the
        // array above, which gives the keys their positions.
        if (position != at.end()) at.emplace(*valueUUID, position->second);
      }
    }
    return count;
  }

  std::optional<std::string_view> direction() const {
    // Looks through the maps of all objects, not only the table's own, and takes the first string
    // value under this key.
    for (const auto object : objects_) {
      const auto m = map(object);
      if (!m) continue;
      for (const auto& [key, value] : m->entries) {
        if (key == "crTableColumnDirection" && value.string) return value.string;
      }
    }
    return std::nullopt;
  }

  std::optional<NoteTable> table();

 private:
  std::vector<std::string_view> objects_;
  // The entries returned by map() hold views of these strings, so a Map must not outlive this
  // object.
  std::vector<std::string> keys_;
  std::vector<std::string_view> types_;
  std::vector<std::string_view> uuids_;
  std::map<std::string_view, std::size_t> uuidIndex_;
};

std::optional<NoteTable> TableDocument::table() {
  // The first object of the table type decides the result; later ones are not looked at.
  for (const auto object : objects_) {
    const auto m = map(object);
    if (!m || m->type != "com.apple.notes.ICTable") continue;
    std::optional<std::string_view> rowsObject, columnsObject, cellsObject;
    for (const auto& [key, value] : m->entries) {
      if (key == "crRows") rowsObject = this->object(value.object);
      if (key == "crColumns") columnsObject = this->object(value.object);
      if (key == "cellColumns") cellsObject = this->object(value.object);
    }
    // Rows and columns are required. A missing cell object is accepted and leaves every cell
    // empty.
    if (!rowsObject || !columnsObject) return std::nullopt;
    std::map<std::uint64_t, std::size_t> rowAt, columnAt;
    const std::size_t rows = readOrderedSet(*rowsObject, rowAt);
    const std::size_t columns = readOrderedSet(*columnsObject, columnAt);
    if (rows == 0 || columns == 0) return NoteTable{};
    // Dividing avoids the overflow that rows * columns could have, and columns is not 0 here. With
    // a limit of 100 and 30 columns, 100 / 30 is 3, so a fourth row is refused. The test stands
    // before the grid is allocated.
    if (rows > NoteTableReader::kCellLimit / columns) return std::nullopt;
    NoteTable table;
    table.rows.assign(rows, std::vector<std::string>(columns));
    // A document without a direction compares unequal and is read as left to right.
    table.rightToLeft = direction() == "CRTableColumnDirectionRightToLeft";
    // Field bytes are views of the document itself, so they outlive the field lists.
    const auto cellFields = cellsObject ? protobuf::fields(*cellsObject) : std::nullopt;
    const Field* cells = cellFields ? protobuf::first(*cellFields, 6, 2) : nullptr;
    // The cells are stored by column: this dictionary leads from a column to an object whose own
    // dictionary leads from a row to a cell.
    for (const auto& [columnKey, columnValue] :
         cells ? dictionary(cells->bytes) : std::vector<std::pair<ObjectID, ObjectID>>{}) {
      const auto columnUUID = uuidOf(columnKey);
      const auto column = columnUUID ? columnAt.find(*columnUUID) : columnAt.end();
      const auto columnObject = this->object(columnValue.object);
      if (column == columnAt.end() || !columnObject) continue;
      const auto columnFields = protobuf::fields(*columnObject);
      const Field* inner = columnFields ? protobuf::first(*columnFields, 6, 2) : nullptr;
      if (inner == nullptr) continue;
      for (const auto& [rowKey, cellValue] : dictionary(inner->bytes)) {
        const auto rowUUID = uuidOf(rowKey);
        const auto row = rowUUID ? rowAt.find(*rowUUID) : rowAt.end();
        const auto cellObject = this->object(cellValue.object);
        // A cell whose row is unknown or whose object is missing is passed over, and its place
        // keeps the empty string from assign().
        if (row == rowAt.end() || !cellObject) continue;
        const auto note = fieldOf(*cellObject, 10);
        const Field* text = note ? protobuf::first(*note, 2, 2) : nullptr;
        // Text that is not valid UTF-8 is not taken over. If two entries name the same place, the
        // later valid one wins.
        if (text != nullptr && isValidUTF8(text->bytes))
          table.rows[row->second][column->second] = std::string(text->bytes);
      }
    }
    return table;
  }
  return std::nullopt;
}

}  // namespace

std::optional<NoteTable> NoteTableReader::decode(const Bytes& blob) {
  const auto inflated = protobuf::inflateAll(blob);
  // Data that does not inflate is read as it stands, which lets an uncompressed document through.
  const Bytes& bytes = inflated ? *inflated : blob;
  // `inflated` and `blob` both live until the return, so the views taken from here on stay valid
  // while the table is built.
  const std::string_view all(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  const auto mergeable = fieldOf(all, 2);
  const Field* dataField = mergeable ? protobuf::first(*mergeable, 3, 2) : nullptr;
  const auto data = dataField ? protobuf::fields(dataField->bytes) : std::nullopt;
  if (!data) return std::nullopt;
  return TableDocument(*data).table();
}

}  // namespace ondrel::platform::notes
