#pragma once
// A note of the notes index, with the display title quick open shows and the search ranks by.
#include <memory>
#include <optional>
#include <string>

#include "platform/async/Clock.h"

namespace ondrel {

// Case- and diacritic-folded forms of a note's title and search text, made once when the index
// builds the note so that a search keystroke does not fold every note again.
struct QuickOpenSearchKeys {
  std::string displayTitle;
  std::string foldedDisplayTitle;
  std::string foldedPreviewText;
};

struct QuickOpenNote {
  std::string id;
  std::optional<std::string> noteURLIdentifier;
  std::string title;
  std::string previewText;
  std::optional<std::string> folderID;
  std::string folderName;
  std::string folderPath;
  bool isPasswordProtected = false;
  std::optional<platform::WallTime> createdAt;
  std::optional<platform::WallTime> modifiedAt;
  bool searchTextIsComplete = false;

  // Derived from `title` and `previewText`; not part of equality. Absent keys are folded on use.
  std::shared_ptr<const QuickOpenSearchKeys> searchKeys;

  // The trimmed title; else the first non-empty line of the preview, trimmed; else "Untitled Note".
  std::string displayTitle() const;
  // Fills `searchKeys` from the current title and preview text.
  void prepareSearchKeys();

  bool operator==(const QuickOpenNote& other) const;
};

}  // namespace ondrel
