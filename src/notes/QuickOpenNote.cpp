/*
 * Derives a note's display title and the folded keys that searches use. The title comes from the
 * prepared keys when there are any, else from the title or the preview text. Preparing the keys
 * stores that result, so it must be done again after either field changes.
 */
#include "notes/QuickOpenNote.h"

#include "platform/Localization.h"
#include "platform/Unicode.h"

namespace ondrel {

std::string QuickOpenNote::displayTitle() const {
  if (searchKeys) return searchKeys->displayTitle;
  if (auto trimmedTitle = unicode::trimmed(title); !trimmedTitle.empty()) return trimmedTitle;
  // Only the first non-empty piece between line breaks is tried.
  const std::string_view text = previewText;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = start;
    std::size_t next = text.size();
    while (end < text.size()) {
      // `end` stays in front of the line break while `after` moves past it, so the piece excludes
      // the break and the next one starts behind it.
      std::size_t after = end;
      if (unicode::isLineBreak(unicode::nextScalar(text, after))) {
        next = after;
        break;
      }
      end = after;
    }
    if (end > start) {
      auto line = unicode::trimmed(text.substr(start, end - start));
      if (!line.empty()) return line;
      // A piece of only blanks ends the search: "\n  \nBody" gives "Untitled Note", not "Body".
      break;
    }
    start = next;
  }
  return platform::localized("Untitled Note");
}

void QuickOpenNote::prepareSearchKeys() {
  // Must come first, or `displayTitle` would return the old cached title.
  searchKeys.reset();
  auto keys = std::make_shared<QuickOpenSearchKeys>();
  keys->displayTitle = displayTitle();
  keys->foldedDisplayTitle = unicode::foldForSearch(keys->displayTitle).folded;
  keys->foldedPreviewText = unicode::foldForSearch(previewText).folded;
  searchKeys = std::move(keys);
}

bool QuickOpenNote::operator==(const QuickOpenNote& other) const {
  return id == other.id && noteURLIdentifier == other.noteURLIdentifier && title == other.title &&
         previewText == other.previewText && folderID == other.folderID &&
         folderName == other.folderName && folderPath == other.folderPath &&
         isPasswordProtected == other.isPasswordProtected && createdAt == other.createdAt &&
         modifiedAt == other.modifiedAt && searchTextIsComplete == other.searchTextIsComplete;
}

}  // namespace ondrel
