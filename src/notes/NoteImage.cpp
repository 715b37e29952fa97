#include "notes/NoteImage.h"

#include <algorithm>
#include <cctype>

namespace ondrel {

std::string imageFileExtension(std::string_view mimeSubtype) {
  std::string lower(mimeSubtype);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower == "jpeg" || lower == "jpg") return "jpg";
  if (lower == "svg+xml") return "svg";
  return lower;
}

}  // namespace ondrel
