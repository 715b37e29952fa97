#include "notes/NoteImage.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace ondrel {

std::string imageFileExtension(std::string_view mimeSubtype) {
  std::string lower(mimeSubtype);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // The subtype comes from the note's HTML, so only known image types become an extension; any
  // other text (a path, dots, nothing) gets the neutral one.
  static constexpr std::pair<std::string_view, std::string_view> kKnown[] = {
      {"png", "png"},   {"jpeg", "jpg"},   {"jpg", "jpg"},
      {"pjpeg", "jpg"}, {"gif", "gif"},    {"tiff", "tiff"},
      {"tif", "tiff"},  {"heic", "heic"},  {"heif", "heif"},
      {"webp", "webp"}, {"bmp", "bmp"},    {"svg+xml", "svg"},
      {"avif", "avif"}, {"x-icon", "ico"}, {"vnd.microsoft.icon", "ico"}};
  for (const auto& [subtype, extension] : kKnown) {
    if (lower == subtype) return std::string(extension);
  }
  return std::string(kNeutralImageFileExtension);
}

}  // namespace ondrel
