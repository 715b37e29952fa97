/*
 * Turns the protobuf bytes of a table attachment into a grid of cell strings, and from there into
 * Markdown. The document keeps flat lists of objects, key names, type names and UUIDs that refer
 * to each other by index. The decoder finds a table object, reads its row and column orderings
 * into maps from UUID index to position, then places cell texts through those maps. When no grid
 * comes out, decodeTableText falls back to listing the strings that pass isTableFallbackText.
 * Malformed pieces are skipped singly, so a damaged entry does not discard the whole table.
 */
#include "notes/NotesTableDecoder.h"

#include <algorithm>
#include <set>

#include "notes/MarkdownTableRenderer.h"
#include "notes/NoteBodyDecoding.h"
#include "notes/NotesDatabaseAccess.h"
#include "notes/ProtobufWireReader.h"
#include "platform/Localization.h"
#include "platform/Unicode.h"

namespace ondrel {
namespace {

namespace pb = ProtobufWireReader;

constexpr std::string_view kTableType = "com.apple.notes.ICTable";

// Refuses negative values, so callers may cast the result to unsigned and need only check the
// upper bound. A varint with all 64 bits set reads as negative and gives nothing.
std::optional<std::int64_t> nonNegativeVarint(std::uint64_t field, TableByteView bytes) {
  const auto value = pb::firstVarintField(field, bytes);
  if (!value || *value < 0) return std::nullopt;
  return value;
}

// Lookups by an object index go through here, so a missing index or one past the end gives nothing
// instead of reading outside the list.
std::optional<TableByteView> objectAt(const std::vector<TableByteView>& entries,
                                      const std::optional<std::int64_t>& index) {
  if (!index || *index < 0 || static_cast<std::uint64_t>(*index) >= entries.size())
    return std::nullopt;
  return entries[static_cast<std::size_t>(*index)];
}

// The UUID index of an object: the unsigned value of its custom map's first entry.
std::optional<std::int64_t> uuidIndexOf(const std::vector<TableByteView>& entries,
                                        const std::optional<std::int64_t>& objectIndex) {
  const auto object = objectAt(entries, objectIndex);
  if (!object) return std::nullopt;
  const auto mapBytes = pb::firstLengthDelimitedField(13, *object);
  if (!mapBytes) return std::nullopt;
  const auto map = parseTableCustomMap(*mapBytes);
  // Entries that fail to parse were already dropped, so the first one here is the first usable
  // entry. If it carries no unsigned value the result is nothing; later entries are not tried.
  if (map.entries.empty()) return std::nullopt;
  return map.entries.front().value.unsignedIntegerValue;
}

std::vector<std::string> utf8Items(const std::vector<TableByteView>& items) {
  std::vector<std::string> out;
  out.reserve(items.size());
  for (const auto& item : items) {
    if (unicode::isValidUtf8(item)) out.emplace_back(pb::asText(item));
  }
  return out;
}

bool isHex(char32_t c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Tries a 36-character window at each start: 32 hex digits in groups of 8, 4, 4, 4 and 12, plus
// four hyphens. In "id 3F2504E0-..." the match begins at offset 3.
bool containsUUID(std::string_view text) {
  static constexpr int kGroups[] = {8, 4, 4, 4, 12};
  if (text.size() < 36) return false;
  for (std::size_t start = 0; start + 36 <= text.size(); ++start) {
    std::size_t i = start;
    bool ok = true;
    for (int g = 0; g < 5 && ok; ++g) {
      for (int k = 0; k < kGroups[g]; ++k, ++i) {
        // The cast keeps bytes above 127 from sign-extending when char is signed.
        if (!isHex(static_cast<unsigned char>(text[i]))) {
          ok = false;
          break;
        }
      }
      if (ok && g < 4) ok = text[i++] == '-';
    }
    if (ok) return true;
  }
  return false;
}

}  // namespace

std::optional<TableObjectID> parseTableObjectID(TableByteView bytes) {
  TableObjectID id;
  id.unsignedIntegerValue = nonNegativeVarint(2, bytes);
  if (const auto text = pb::firstLengthDelimitedField(4, bytes);
      text && unicode::isValidUtf8(*text)) {
    id.stringValue = std::string(pb::asText(*text));
  }
  id.objectIndex = nonNegativeVarint(6, bytes);
  // An ID with none of its three forms is no ID, which lets the callers drop the entry around it.
  if (!id.unsignedIntegerValue && !id.stringValue && !id.objectIndex) return std::nullopt;
  return id;
}

// Keeps the stored order but leaves out entries without a valid key or value, so the result may be
// shorter than the stored list. A missing type index does not stop the entries from being read.
TableCustomMap parseTableCustomMap(TableByteView bytes) {
  TableCustomMap map;
  map.typeIndex = nonNegativeVarint(1, bytes);
  for (const auto& entryBytes : pb::lengthDelimitedFields(3, bytes)) {
    const auto key = nonNegativeVarint(1, entryBytes);
    if (!key) continue;
    const auto valueBytes = pb::firstLengthDelimitedField(2, entryBytes);
    if (!valueBytes) continue;
    auto value = parseTableObjectID(*valueBytes);
    if (!value) continue;
    map.entries.push_back({*key, std::move(*value)});
  }
  return map;
}

std::vector<TableDictionaryElement> parseTableDictionaryElements(TableByteView bytes) {
  std::vector<TableDictionaryElement> elements;
  for (const auto& elementBytes : pb::lengthDelimitedFields(1, bytes)) {
    const auto keyBytes = pb::firstLengthDelimitedField(1, elementBytes);
    const auto valueBytes = pb::firstLengthDelimitedField(2, elementBytes);
    if (!keyBytes || !valueBytes) continue;
    auto key = parseTableObjectID(*keyBytes);
    auto value = parseTableObjectID(*valueBytes);
    if (!key || !value) continue;
    elements.push_back({std::move(*key), std::move(*value)});
  }
  return elements;
}

// Gives each listed UUID found in uuidItems the next position and returns how many were placed.
// With uuidItems B, A and the ordering A, X, B, index 1 gets position 0, X is passed over without
// using a position, index 0 gets position 1, and the result is 2. A missing level of nesting
// returns 0 and leaves the positions alone.
std::int64_t readTableOrderedSet(TableByteView object, TablePositions& positions,
                                 const std::vector<TableByteView>& uuidItems,
                                 const std::vector<TableByteView>& objectEntries) {
  const auto orderedSet = pb::firstLengthDelimitedField(16, object);
  if (!orderedSet) return 0;
  const auto ordering = pb::firstLengthDelimitedField(1, *orderedSet);
  if (!ordering) return 0;
  const auto array = pb::firstLengthDelimitedField(1, *ordering);
  if (!array) return 0;
  std::int64_t count = 0;
  for (const auto& item : pb::lengthDelimitedFields(2, *array)) {
    const auto uuid = pb::firstLengthDelimitedField(2, item);
    if (!uuid) continue;
    for (std::size_t u = 0; u < uuidItems.size(); ++u) {
      if (std::ranges::equal(*uuid, uuidItems[u])) {
        positions[static_cast<std::int64_t>(u)] = count++;
        break;
      }
    }
  }
  // The pairs here give a second UUID the position its key's UUID already has, so cells filed
  // under either one land in the same row or column. This must follow the loop above, which
  // supplies those positions. The count stays as it was, because no row or column is added.
  if (const auto contents = pb::firstLengthDelimitedField(2, *ordering)) {
    for (const auto& element : parseTableDictionaryElements(*contents)) {
      if (!objectAt(objectEntries, element.key.objectIndex) ||
          !objectAt(objectEntries, element.value.objectIndex)) {
        continue;
      }
      const auto keyUUID = uuidIndexOf(objectEntries, element.key.objectIndex);
      const auto valueUUID = uuidIndexOf(objectEntries, element.value.objectIndex);
      if (!keyUUID || !valueUUID) continue;
      const auto found = positions.find(*keyUUID);
      if (found != positions.end()) positions[*valueUUID] = found->second;
    }
  }
  return count;
}

// Walks a dictionary of columns whose values are objects holding dictionaries of rows. The grid
// must already have its final size: a cell whose row or column is unknown or outside it is
// skipped, and cells not reached keep their text.
void fillTableCells(TableByteView cellColumns, const TablePositions& rowPositions,
                    const TablePositions& columnPositions, TableGrid& grid,
                    const std::vector<TableByteView>& objectEntries) {
  const auto outerBytes = pb::firstLengthDelimitedField(6, cellColumns);
  if (!outerBytes || outerBytes->empty()) return;
  for (const auto& outer : parseTableDictionaryElements(*outerBytes)) {
    const auto columnUUID = uuidIndexOf(objectEntries, outer.key.objectIndex);
    if (!columnUUID) continue;
    const auto column = columnPositions.find(*columnUUID);
    if (column == columnPositions.end()) continue;
    const auto columnObject = objectAt(objectEntries, outer.value.objectIndex);
    if (!columnObject) continue;
    const auto innerBytes = pb::firstLengthDelimitedField(6, *columnObject);
    if (!innerBytes) continue;
    for (const auto& inner : parseTableDictionaryElements(*innerBytes)) {
      const auto rowUUID = uuidIndexOf(objectEntries, inner.key.objectIndex);
      if (!rowUUID) continue;
      const auto row = rowPositions.find(*rowUUID);
      if (row == rowPositions.end()) continue;
      const std::int64_t r = row->second;
      const std::int64_t c = column->second;
      // Checked against the grid itself, since the positions and the grid arrive as separate
      // arguments.
      if (r < 0 || static_cast<std::uint64_t>(r) >= grid.size()) continue;
      auto& cells = grid[static_cast<std::size_t>(r)];
      if (c < 0 || static_cast<std::uint64_t>(c) >= cells.size()) continue;
      const auto cellObject = objectAt(objectEntries, inner.value.objectIndex);
      if (!cellObject) continue;
      // Stays empty when the cell object has no note text or the text is not valid UTF-8, and the
      // empty text is still stored.
      std::string text;
      if (const auto note = pb::firstLengthDelimitedField(10, *cellObject)) {
        if (const auto raw = pb::firstLengthDelimitedField(2, *note);
            raw && unicode::isValidUtf8(*raw)) {
          text = std::string(pb::asText(*raw));
          // Each carriage return becomes its own line feed, so "\r\n" turns into two line breaks.
          // Trimming comes afterwards and removes those at the ends.
          std::replace(text.begin(), text.end(), '\r', '\n');
          text = unicode::trimmed(text);
        }
      }
      cells[static_cast<std::size_t>(c)] = std::move(text);
    }
  }
}

// Looks up the key's index once, then takes the first non-empty string stored under it in any
// object's map. Left to right is the answer when the key or such a string is absent.
std::string tableColumnDirection(const std::vector<TableByteView>& objectEntries,
                                 const std::vector<std::string>& keyItems) {
  const auto key = std::find(keyItems.begin(), keyItems.end(), "crTableColumnDirection");
  if (key == keyItems.end()) return std::string(kTableColumnDirectionLeftToRight);
  const auto k = static_cast<std::int64_t>(key - keyItems.begin());
  for (const auto& object : objectEntries) {
    const auto mapBytes = pb::firstLengthDelimitedField(13, object);
    if (!mapBytes) continue;
    for (const auto& entry : parseTableCustomMap(*mapBytes).entries) {
      if (entry.key == k && entry.value.stringValue && !entry.value.stringValue->empty()) {
        return *entry.value.stringValue;
      }
    }
  }
  return std::string(kTableColumnDirectionLeftToRight);
}

std::optional<TableGrid> decodeTableGrid(TableByteView document) {
  const auto mergeable = pb::firstLengthDelimitedField(2, document);
  if (!mergeable) return std::nullopt;
  const auto objectData = pb::firstLengthDelimitedField(3, *mergeable);
  if (!objectData) return std::nullopt;
  const auto objectEntries = pb::lengthDelimitedFields(3, *objectData);
  const auto keyItems = utf8Items(pb::lengthDelimitedFields(4, *objectData));
  const auto typeItems = utf8Items(pb::lengthDelimitedFields(5, *objectData));
  // UUIDs stay raw bytes, because readTableOrderedSet compares them byte for byte.
  const auto uuidItems = pb::lengthDelimitedFields(6, *objectData);
  // A table needs all four lists: objects to walk, names for keys and types, and UUIDs for
  // positions.
  if (objectEntries.empty() || keyItems.empty() || typeItems.empty() || uuidItems.empty()) {
    return std::nullopt;
  }
  const auto direction = tableColumnDirection(objectEntries, keyItems);

  for (const auto& object : objectEntries) {
    const auto mapBytes = pb::firstLengthDelimitedField(13, object);
    if (!mapBytes) continue;
    const auto map = parseTableCustomMap(*mapBytes);
    if (!map.typeIndex || static_cast<std::uint64_t>(*map.typeIndex) >= typeItems.size() ||
        typeItems[static_cast<std::size_t>(*map.typeIndex)] != kTableType) {
      continue;
    }
    TablePositions rows;
    TablePositions columns;
    std::int64_t rowCount = 0;
    std::int64_t columnCount = 0;
    std::optional<TableByteView> cellColumns;
    bool built = false;
    // The three parts may come in any order, so completeness is tested after each entry. A table
    // object that never gets a row, a column and its cells is left behind, and the search moves on
    // to the next object.
    for (const auto& entry : map.entries) {
      if (static_cast<std::uint64_t>(entry.key) >= keyItems.size()) continue;
      const auto& key = keyItems[static_cast<std::size_t>(entry.key)];
      const auto target = objectAt(objectEntries, entry.value.objectIndex);
      if (key == "crRows") {
        if (target) rowCount = readTableOrderedSet(*target, rows, uuidItems, objectEntries);
      } else if (key == "crColumns") {
        if (target) columnCount = readTableOrderedSet(*target, columns, uuidItems, objectEntries);
      } else if (key == "cellColumns") {
        cellColumns = target;
      }
      if (rowCount >= 1 && columnCount >= 1 && cellColumns) {
        built = true;
        break;
      }
    }
    if (!built) continue;
    // Cells start as empty strings, so one the document does not store shows as blank.
    TableGrid grid(static_cast<std::size_t>(rowCount),
                   std::vector<std::string>(static_cast<std::size_t>(columnCount)));
    fillTableCells(*cellColumns, rows, columns, grid, objectEntries);
    // Positions follow the stored order, so mirroring has to wait until the cells are placed: a,
    // b, c becomes c, b, a.
    if (direction == kTableColumnDirectionRightToLeft) {
      for (auto& row : grid) std::reverse(row.begin(), row.end());
    }
    return grid;
  }
  return std::nullopt;
}

std::optional<std::string> decodeTableMarkdown(TableByteView document) {
  const auto grid = decodeTableGrid(document);
  if (!grid) return std::nullopt;
  // A pipe table row must fit on one line, so breaks inside a cell are written as "<br>".
  return MarkdownTableRenderer::render(*grid, "<br>", false);
}

std::optional<TableGrid> decodeStoredTableGrid(TableByteView blob) {
  if (auto decompressed = decompressNotesBlob(blob)) {
    if (auto grid = decodeTableGrid(*decompressed)) return grid;
  }
  // Reached when the blob does not inflate and also when the inflated bytes hold no table.
  return decodeTableGrid(blob);
}

// Separates cell text from the document's own vocabulary in several passes: known prefixes and
// names, UUIDs, strings of only digits and marks, then a check of every character. "Groceries"
// passes, while "..." gets to the last pass and fails for want of a letter.
bool isTableFallbackText(std::string_view text) {
  if (text.empty() || text.starts_with("com.apple.notes.") || text.starts_with("com.apple.CRDT.") ||
      text.starts_with("CRTable")) {
    return false;
  }
  // The prefix test above sees only the start of the text; this one catches the name anywhere, as
  // in "x CRTableColumnDirection".
  if (text.find("CRTableColumnDirection") != std::string_view::npos) return false;
  static const std::set<std::string_view> kNames = {
      "crRows",   "crColumns", "cellColumns", "crTableColumnDirection",
      "identity", "UUIDIndex", "self"};
  // Whole-text match only, so a cell reading "self help" is still accepted.
  if (kNames.contains(text)) return false;
  if (containsUUID(text)) return false;
  const auto s = unicode::scalars(text);
  const bool onlyDigitsAndMarks = std::all_of(s.begin(), s.end(), [](char32_t c) {
    return (c >= '0' && c <= '9') || unicode::isWhitespaceOrNewline(c) || c == '-' || c == '_' ||
           c == '$';
  });
  if (onlyDigitsAndMarks) return false;
  bool anyLetter = false;
  for (char32_t c : s) {
    const bool cjk = unicode::isKanaCJKOrHangul(c);
    if (!unicode::isAlphanumeric(c) && !unicode::isWhitespaceOrNewline(c) &&
        !unicode::isPunctuation(c) && !unicode::isSymbol(c) && !cjk) {
      return false;
    }
    if (unicode::isLetter(c) || cjk) anyLetter = true;
  }
  return anyLetter;
}

std::optional<std::string> NotesDatabaseAccess::decodeTableText(NotesByteView blob) {
  std::vector<NotesBytes> sources;
  if (auto decompressed = decompressNotesBlob(blob)) sources.push_back(std::move(*decompressed));
  sources.emplace_back(blob.begin(), blob.end());
  // Each source gets both attempts before the next, so strings kept from the inflated data win
  // over a table in the raw bytes.
  for (const auto& source : sources) {
    if (auto table = decodeTableMarkdown(source)) return table;
    std::vector<std::string> kept;
    std::set<std::string> seen;
    for (const auto& found : pb::collectTextStrings(source)) {
      auto text = unicode::trimmed(found);
      if (!isTableFallbackText(text)) continue;
      // Compared in NFC so that composed and decomposed spellings count as one; the first spelling
      // met is the one listed.
      if (!seen.insert(unicode::nfc(text)).second) continue;
      kept.push_back(std::move(text));
    }
    // Without any kept string the next source is tried, so a bare heading is never returned.
    if (kept.empty()) continue;
    std::string out = platform::localized("[Table]");
    for (const auto& text : kept) {
      out += "\n";
      out += text;
    }
    return out;
  }
  return std::nullopt;
}

}  // namespace ondrel
