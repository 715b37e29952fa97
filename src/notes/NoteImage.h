#pragma once
// An image taken from a note body: its subtype as the note wrote it ("png", "jpeg", "svg+xml") and
// its decoded bytes.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ondrel {

struct NoteImage {
  std::string mimeSubtype;
  std::vector<std::uint8_t> data;
  bool operator==(const NoteImage&) const = default;
};

// The extension of files whose type nobody recognises.
inline constexpr std::string_view kNeutralImageFileExtension = "img";

// The file-name extension for an image subtype, compared lower-cased: the known image types
// ("png", "jpeg"/"jpg" → "jpg", "svg+xml" → "svg", "gif", "tiff", "heic", "webp"…), anything else
// the neutral extension, so that a subtype can never put a separator or ".." into a file name.
std::string imageFileExtension(std::string_view mimeSubtype);

}  // namespace ondrel
