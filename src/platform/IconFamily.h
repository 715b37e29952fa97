#pragma once
// Icon family files (".icns"): the application icons of this platform. An icon family is the
// 4-byte type "icns" and the big-endian length of the whole file, then entries, each a 4-byte
// type, its big-endian length (header included) and its data. Only the entries that hold a PNG
// image are drawn here; entries of other encodings (the old packed bitmaps, JPEG 2000) and the
// table of contents are kept but never decoded.
//
// Reading checks every length against the bytes before it is used; bad input gives an
// IconFamilyError. Pure functions: any thread.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ImageCodec.h"

namespace ondrel::platform {

enum class IconFamilyErrorCode {
  notIconFamily,  // does not start with "icns"
  truncated,      // a stated length runs past the end, or is shorter than its own header
  noImage,        // no entry holds a PNG image
  badImage,       // PNG entries that do not decode, and no other
};

struct IconFamilyError {
  IconFamilyErrorCode code;
  std::string message;  // English, for logs
  bool operator==(const IconFamilyError&) const = default;
};

struct IconFamilyEntry {
  std::string type;  // four characters, for example "ic08"
  std::string data;
  bool operator==(const IconFamilyEntry&) const = default;
};

class IconFamily {
 public:
  // The PNG entry types by the pixel width of their image ("icp4" 16 … "ic10" 1024).
  static std::optional<std::string> pngEntryType(int pixelSide);

  static std::expected<std::vector<IconFamilyEntry>, IconFamilyError> read(std::string_view bytes);
  // Entries with types that are not four characters long are left out.
  static std::string write(const std::vector<IconFamilyEntry>& entries);
  // The PNG image of the smallest entry at least `pixelSide` wide, else the largest one.
  static std::expected<Image, IconFamilyError> image(std::string_view bytes, int pixelSide);
};

}  // namespace ondrel::platform
