#pragma once
// One @-mention of a note inside a prompt's text: where its token stands (UTF-16 units, the
// composer's units), the token, and the note it names. Stored with the turn in the chat history.
// Plain value; the range and boundary checks are pure and may run on any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "notes/NoteSource.h"

namespace ondrel {

struct ChatNoteMention {
  std::int64_t location = 0;
  std::int64_t length = 0;
  std::string token;
  std::string noteID;
  std::string title;
  std::optional<NoteSource> source;

  bool operator==(const ChatNoteMention& other) const;

  // The byte range [start, end) of `text` the mention occupies, when its UTF-16 span falls on
  // character boundaries, holds the token and the token stands alone there.
  struct TextRange {
    std::size_t start = 0;
    std::size_t end = 0;
    bool operator==(const TextRange&) const = default;
  };
  std::optional<TextRange> range(std::string_view text) const;

  // Whether a token at bytes [start, end) of `text` (character boundaries, start <= end) stands
  // alone: white space or one of the opening characters before it (or the text's start), white
  // space or one of the closing characters after it (or the text's end).
  static bool hasTokenBoundaries(std::size_t start, std::size_t end, std::string_view text);
  // The same rule at UTF-16 offsets [start, end) of `text` (the composer's units); a range that
  // splits a character outside the basic plane does not stand alone.
  static bool hasTokenBoundaries(std::size_t start, std::size_t end, std::u16string_view text);
};

}  // namespace ondrel
