#pragma once
// A note that an answer, a tool call, a mention or a reference block cites, with the URL that
// opens it in Apple Notes. Stored in the chat history (see NoteSourceJSON.h).
#include <optional>
#include <string>

#include "platform/async/Clock.h"

namespace ondrel {

// " › ": the separator of folder paths shown to the user.
inline constexpr std::string_view kNotesPathSeparator = " \u203A ";

struct NoteSource {
  std::string id;
  std::string title;
  std::string folderPath;
  std::optional<platform::WallTime> createdAt;
  std::optional<platform::WallTime> modifiedAt;
  std::string openURL;  // absolute URL text; never empty for a note of the index

  // Strings compare under canonical equivalence.
  bool operator==(const NoteSource& other) const;
  // Whether `openURL` may be handed to the workspace to open Apple Notes.
  bool hasAppleNotesOpenURL() const;
};

// The rule behind `NoteSource::hasAppleNotesOpenURL`, for any URL text.
bool isAppleNotesOpenURL(std::string_view url);

// Canonical string equality (equal after NFC).
bool canonicallyEqual(std::string_view a, std::string_view b);

}  // namespace ondrel
