#pragma once
// Table attachments of the Notes store: the replicated (CRDT) table document as a Markdown pipe
// table, or, when the document cannot be understood, a "[Table]" list of its cell-like strings.
// Every index read from the document is checked against the list it indexes; nothing throws.
// Pure; safe from any thread.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ondrel {

struct TableObjectID {
  std::optional<std::int64_t> unsignedIntegerValue;
  std::optional<std::string> stringValue;
  std::optional<std::int64_t> objectIndex;
  bool operator==(const TableObjectID&) const = default;
};

struct TableCustomMap {
  struct Entry {
    std::int64_t key = 0;  // index into the key items
    TableObjectID value;
    bool operator==(const Entry&) const = default;
  };
  std::optional<std::int64_t> typeIndex;
  std::vector<Entry> entries;
  bool operator==(const TableCustomMap&) const = default;
};

struct TableDictionaryElement {
  TableObjectID key;
  TableObjectID value;
  bool operator==(const TableDictionaryElement&) const = default;
};

using TableByteView = std::span<const std::uint8_t>;
using TablePositions = std::map<std::int64_t, std::int64_t>;  // UUID index -> row or column
using TableGrid = std::vector<std::vector<std::string>>;

inline constexpr std::string_view kTableColumnDirectionLeftToRight =
    "CRTableColumnDirectionLeftToRight";
inline constexpr std::string_view kTableColumnDirectionRightToLeft =
    "CRTableColumnDirectionRightToLeft";

std::optional<std::string> decodeTableMarkdown(TableByteView document);
// The cells of the document, row by row in display order; nothing when it holds no table.
std::optional<TableGrid> decodeTableGrid(TableByteView document);
// A stored table attachment's grid: its data inflated first, then as it is.
std::optional<TableGrid> decodeStoredTableGrid(TableByteView blob);
bool isTableFallbackText(std::string_view text);

std::optional<TableObjectID> parseTableObjectID(TableByteView bytes);
TableCustomMap parseTableCustomMap(TableByteView bytes);
std::vector<TableDictionaryElement> parseTableDictionaryElements(TableByteView bytes);
std::int64_t readTableOrderedSet(TableByteView object, TablePositions& positions,
                                 const std::vector<TableByteView>& uuidItems,
                                 const std::vector<TableByteView>& objectEntries);
void fillTableCells(TableByteView cellColumns, const TablePositions& rowPositions,
                    const TablePositions& columnPositions, TableGrid& grid,
                    const std::vector<TableByteView>& objectEntries);
std::string tableColumnDirection(const std::vector<TableByteView>& objectEntries,
                                 const std::vector<std::string>& keyItems);

}  // namespace ondrel
