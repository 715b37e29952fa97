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

// The file-name extension for an image subtype: lower-cased, with "jpeg"/"jpg" → "jpg" and
// "svg+xml" → "svg".
std::string imageFileExtension(std::string_view mimeSubtype);

}  // namespace ondrel
