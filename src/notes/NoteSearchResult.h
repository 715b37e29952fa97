#pragma once
// One note found by a notes search: a note reference with a snippet and an optional open URL.
// Never written to disk.
#include <optional>
#include <string>

#include "notes/NoteSource.h"

namespace ondrel {

struct NoteSearchResult {
  std::string id;
  std::string title;
  std::string folderPath;
  std::optional<platform::WallTime> createdAt;
  std::optional<platform::WallTime> modifiedAt;
  std::string snippet;
  std::optional<std::string> openURL;

  bool operator==(const NoteSearchResult& other) const;
  // The last piece of `folderPath` split on " › "; the whole path when it has no separator.
  std::string folderName() const;
};

}  // namespace ondrel
