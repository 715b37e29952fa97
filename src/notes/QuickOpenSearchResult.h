#pragma once
// One hit of a notes search: a note or a folder, with a snippet and where the query matched.
#include <optional>
#include <string>
#include <variant>

#include "notes/QuickOpenFolder.h"
#include "notes/QuickOpenNote.h"

namespace ondrel {

struct QuickOpenSearchResult {
  enum class MatchKind : int { title = 0, preview = 1, none = 2 };
  static std::optional<MatchKind> makeMatchKind(int rawValue);

  struct Item {
    std::variant<QuickOpenNote, QuickOpenFolder> value;
    static Item note(QuickOpenNote n) { return {std::move(n)}; }
    static Item folder(QuickOpenFolder f) { return {std::move(f)}; }
    const QuickOpenNote* asNote() const { return std::get_if<QuickOpenNote>(&value); }
    const QuickOpenFolder* asFolder() const { return std::get_if<QuickOpenFolder>(&value); }
    const std::string& id() const;
    bool operator==(const Item&) const = default;
  };

  Item item;
  std::string snippet;
  std::string matchedQuery;
  MatchKind matchKind = MatchKind::none;

  const std::string& id() const { return item.id(); }
  bool operator==(const QuickOpenSearchResult&) const = default;
};

}  // namespace ondrel
