/*
 * Decides whether a title belongs to a set, trying plain equality first and canonical comparison
 * only when no member matches exactly.
 */
#include <algorithm>

#include "notes/interaction/NotesMenuTitles.h"
#include "platform/CanonicalText.h"

namespace ondrel {

bool NotesMenuTitles::contains(std::span<const std::string_view> titles, std::string_view title) {
  if (std::find(titles.begin(), titles.end(), title) != titles.end()) return true;
  return std::any_of(titles.begin(), titles.end(), [&](std::string_view member) {
    return platform::canonicallyEqual(member, title);
  });
}

}  // namespace ondrel
