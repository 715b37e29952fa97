#include "web/WebText.h"

#include "notes/NotesUnicode.h"

namespace ondrel::webtext {

std::string prefixCharacters(std::string_view text, std::size_t count) {
  auto boundaries = unicode::graphemeBoundaries(text);
  // boundaries[0] is 0; boundaries[n] is the end of the n-th character.
  if (boundaries.size() <= count + 1) return std::string(text);
  return std::string(text.substr(0, boundaries[count]));
}

}  // namespace ondrel::webtext
