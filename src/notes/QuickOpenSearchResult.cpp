/*
 * Turns a raw number into a match kind, with nothing for an unknown one, and reads the id of
 * whichever alternative a hit holds.
 */
#include "notes/QuickOpenSearchResult.h"

namespace ondrel {

std::optional<QuickOpenSearchResult::MatchKind> QuickOpenSearchResult::makeMatchKind(int rawValue) {
  switch (rawValue) {
    case 0:
      return MatchKind::title;
    case 1:
      return MatchKind::preview;
    case 2:
      return MatchKind::none;
    default:
      return std::nullopt;
  }
}

const std::string& QuickOpenSearchResult::Item::id() const {
  if (const auto* n = asNote()) return n->id;
  return std::get<QuickOpenFolder>(value).id;
}

}  // namespace ondrel
