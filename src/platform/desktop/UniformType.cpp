/*
 * Answers questions about content types from one constant table of identifiers, parents and file
 * name extensions. Conformance is found by climbing from a type through its parents until the
 * target turns up or the parents run out. `UniformType` objects are made only for identifiers in
 * the table, while the static `conforms` takes any string.
 */
#include "platform/desktop/UniformType.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace ondrel::platform {

namespace {

struct Entry {
  std::string_view identifier;
  // Up to two direct parents; an empty slot means none.
  std::array<std::string_view, 2> parents;
  // Without the dot and in lower case; empty when the type has no preferred extension.
  std::string_view extension;
};

// Order matters where types share an extension: the first match wins, so "txt" gives
// "public.plain-text" and not its UTF-8 or UTF-16 forms. Parents must not form a cycle, or the
// climb in `conformsInTable` would not end.
constexpr std::array kTypes{
    Entry{"public.item", {}, ""},
    Entry{"public.content", {}, ""},
    Entry{"public.data", {"public.item", ""}, ""},
    Entry{"public.text", {"public.data", "public.content"}, ""},
    Entry{"public.plain-text", {"public.text", ""}, "txt"},
    Entry{"public.utf8-plain-text", {"public.plain-text", ""}, "txt"},
    Entry{"public.utf16-plain-text", {"public.plain-text", ""}, "txt"},
    Entry{"public.html", {"public.text", ""}, "html"},
    Entry{"public.rtf", {"public.text", ""}, "rtf"},
    Entry{"public.json", {"public.text", ""}, "json"},
    Entry{"net.daringfireball.markdown", {"public.plain-text", ""}, "md"},
    Entry{"public.url", {"public.data", ""}, ""},
    Entry{"public.file-url", {"public.url", ""}, ""},
    Entry{"public.image", {"public.data", "public.content"}, ""},
    Entry{"public.png", {"public.image", ""}, "png"},
    Entry{"public.jpeg", {"public.image", ""}, "jpeg"},
    Entry{"com.compuserve.gif", {"public.image", ""}, "gif"},
    Entry{"public.tiff", {"public.image", ""}, "tiff"},
    Entry{"public.heic", {"public.image", ""}, "heic"},
    Entry{"org.webmproject.webp", {"public.image", ""}, "webp"},
    Entry{"public.svg-image", {"public.image", ""}, "svg"},
    Entry{"com.adobe.pdf", {"public.data", "public.content"}, "pdf"},
    Entry{"public.zip-archive", {"public.data", ""}, "zip"},
    Entry{"public.audio", {"public.data", "public.content"}, ""},
    Entry{"public.movie", {"public.data", "public.content"}, ""},
};

const Entry* entry(std::string_view identifier) {
  auto found = std::find_if(kTypes.begin(), kTypes.end(),
                            [&](const Entry& e) { return e.identifier == identifier; });
  return found == kTypes.end() ? nullptr : &*found;
}

// A depth-first climb: "public.png" reaches "public.content" through "public.image", whose first
// parent "public.data" leads only to "public.item".
bool conformsInTable(std::string_view type, std::string_view target) {
  // Compared before the table lookup, so an identifier the table does not list still matches
  // itself.
  if (type == target) return true;
  const Entry* e = entry(type);
  if (!e) return false;
  return std::any_of(e->parents.begin(), e->parents.end(), [&](std::string_view parent) {
    return !parent.empty() && conformsInTable(parent, target);
  });
}

}  // namespace

std::optional<UniformType> UniformType::withIdentifier(std::string_view identifier) {
  if (!entry(identifier)) return std::nullopt;
  return UniformType(std::string(identifier));
}

std::optional<UniformType> UniformType::withFilenameExtension(std::string_view extension) {
  std::string lower(extension);
  // The lambda takes `unsigned char` because `std::tolower` is undefined for negative values,
  // which a plain `char` of a non-ASCII name can have.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // The table holds one spelling per type, so common variants are folded into it first: "JPG"
  // becomes "jpg", then "jpeg", and finds "public.jpeg".
  if (lower == "jpg") lower = "jpeg";
  if (lower == "tif") lower = "tiff";
  if (lower == "htm") lower = "html";
  if (lower == "markdown") lower = "md";
  if (lower == "svgz") lower = "svg";  // the compressed form is the same drawing type
  // An empty extension has to stop here, or it would match the first entry that has none,
  // "public.item".
  if (lower.empty()) return std::nullopt;
  for (const auto& e : kTypes) {
    if (e.extension == lower) return UniformType(std::string(e.identifier));
  }
  return std::nullopt;
}

bool UniformType::conforms(std::string_view type, std::string_view supertype) {
  return conformsInTable(type, supertype);
}

bool UniformType::conformsTo(std::string_view identifier) const {
  return conformsInTable(identifier_, identifier);
}

std::optional<std::string> UniformType::preferredFilenameExtension() const {
  const Entry* e = entry(identifier_);
  if (!e || e->extension.empty()) return std::nullopt;
  return std::string(e->extension);
}

}  // namespace ondrel::platform
