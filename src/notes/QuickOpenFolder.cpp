/*
 * Makes the two labels of a folder, its title and the path above it, each falling back to the
 * localized "Notes".
 */
#include "notes/QuickOpenFolder.h"

#include "notes/NoteSource.h"
#include "platform/Localization.h"
#include "platform/Unicode.h"

namespace ondrel {

std::string QuickOpenFolder::displayTitle() const {
  auto trimmedTitle = unicode::trimmed(title);
  return trimmedTitle.empty() ? platform::localized("Notes") : trimmedTitle;
}

std::string QuickOpenFolder::displayLocation() const {
  if (pathComponents.size() < 2) return platform::localized("Notes");
  std::string location;
  // Stops before the folder's own name: {"Home", "Work", "Plans"} gives "Home › Work".
  for (std::size_t i = 0; i + 1 < pathComponents.size(); ++i) {
    if (i > 0) location += kNotesPathSeparator;
    location += pathComponents[i];
  }
  return location;
}

}  // namespace ondrel
