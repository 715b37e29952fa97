#pragma once
// The card a conversation shows for the text a turn came from: a note of Apple Notes or another
// application. Kept on a chat message and on a turn's reference blocks. Plain value.
#include <optional>
#include <string>

namespace ondrel {

struct ChatContextCard {
  enum class Source { appleNotes, externalApp };
  Source source = Source::appleNotes;
  std::string title;
  std::string subtitle;
  std::optional<std::string> bundleIdentifier;
  bool operator==(const ChatContextCard&) const = default;
};

}  // namespace ondrel
