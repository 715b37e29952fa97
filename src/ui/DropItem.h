#pragma once
// What a drag carries onto a view: one item per dragged thing, with the uniform type identifiers
// ("public.png", "public.svg-image", "public.file-url"…) it is offered as. Drop targets name the
// types they accept; an item is accepted when one of its types is one of those or conforms to it.
//
// Conformance knows only the types drops meet: the image formats conform to "public.image", a file
// URL to "public.url" and UTF-8 text to plain text. Any other identifier conforms only to itself.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ondrel::ui {

namespace TypeIdentifier {
inline constexpr char kURL[] = "public.url";
inline constexpr char kFileURL[] = "public.file-url";
inline constexpr char kPlainText[] = "public.plain-text";
inline constexpr char kUTF8PlainText[] = "public.utf8-plain-text";
inline constexpr char kImage[] = "public.image";
inline constexpr char kPNG[] = "public.png";
inline constexpr char kJPEG[] = "public.jpeg";
inline constexpr char kGIF[] = "com.compuserve.gif";
inline constexpr char kTIFF[] = "public.tiff";
inline constexpr char kSVGImage[] = "public.svg-image";

// True when `type` is `supertype` or conforms to it.
bool conforms(std::string_view type, std::string_view supertype);
}  // namespace TypeIdentifier

struct DropItem {
  enum class Kind { fileURL, image, text };
  Kind kind = Kind::fileURL;
  std::string path;  // file URL path
  std::string text;
  std::vector<std::uint8_t> imageData;  // the bytes of an image, SVG source included
  // The identifiers the item is offered as, most specific first. The kind's own identifier
  // (`typeIdentifier(kind)`) always counts as well, so an item may leave this empty.
  std::vector<std::string> typeIdentifiers;

  // "public.file-url", "public.image" or "public.plain-text".
  static std::string_view typeIdentifier(Kind kind);
  // The declared identifiers, then the kind's when none of them conforms to it.
  std::vector<std::string> types() const;
  bool conformsTo(std::string_view type) const;

  bool operator==(const DropItem&) const = default;
};

}  // namespace ondrel::ui
