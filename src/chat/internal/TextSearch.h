#pragma once
// Case-insensitive substring search over Unicode text for the chat history list. Both texts are
// compared after canonical decomposition and full case folding, so canonically equivalent
// spellings match; diacritics are either significant or ignored.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ondrel {

enum class DiacriticHandling { significant, ignored };

struct TextMatch {
  std::size_t offset = 0;  // UTF-8 bytes into the searched text
  std::size_t length = 0;
  bool operator==(const TextMatch&) const = default;
};

// The first occurrence of `needle` in `haystack`; none for an empty needle.
std::optional<TextMatch> findCaseInsensitive(std::string_view haystack, std::string_view needle,
                                             DiacriticHandling diacritics);

}  // namespace ondrel
