#pragma once
// The quick-open view's own row and preview models. They carry only what the panel frame shows
// and are filled by the panel controller from the search results and note previews.
#include <optional>
#include <string>

namespace ondrel {

// One row of the result list.
struct QuickOpenResultRow {
  std::string id;  // the note's or folder's identifier
  std::string title;
  bool isFolder = false;
  std::string matchedQuery;
  std::string detail;  // date label of a note, location of a folder
  bool operator==(const QuickOpenResultRow&) const = default;
};

// What the preview column can show of a note.
struct QuickOpenPreviewContent {
  std::optional<std::string> title;
  std::string text;
  bool operator==(const QuickOpenPreviewContent&) const = default;
};

}  // namespace ondrel
