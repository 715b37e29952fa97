/*
 * Answers whether a dragged item fits a type that a drop target names. The item's declared
 * identifiers are joined by its kind's own where none covers it, and each is then walked up a
 * fixed parent table until it meets the wanted type or runs out of parents.
 */
#include "ui/DropItem.h"

#include <algorithm>
#include <utility>

namespace ondrel::ui {
namespace {

// Each type's direct parent; nothing here has more than one.
constexpr std::pair<std::string_view, std::string_view> kParents[] = {
    {TypeIdentifier::kFileURL, TypeIdentifier::kURL},
    {TypeIdentifier::kUTF8PlainText, TypeIdentifier::kPlainText},
    {TypeIdentifier::kPNG, TypeIdentifier::kImage},
    {TypeIdentifier::kJPEG, TypeIdentifier::kImage},
    {TypeIdentifier::kGIF, TypeIdentifier::kImage},
    {TypeIdentifier::kTIFF, TypeIdentifier::kImage},
    {TypeIdentifier::kSVGImage, TypeIdentifier::kImage},
};

}  // namespace

bool TypeIdentifier::conforms(std::string_view type, std::string_view supertype) {
  // Equality is tested before the table is searched, so an identifier without a row still matches
  // itself. Asked whether "public.png" is a "public.url", the walk steps to "public.image", finds
  // no row for it and returns false. A cycle in the table would keep this loop running forever.
  while (type != supertype) {
    auto parent =
        std::ranges::find(kParents, type, &std::pair<std::string_view, std::string_view>::first);
    if (parent == std::ranges::end(kParents)) return false;
    type = parent->second;
  }
  return true;
}

std::string_view DropItem::typeIdentifier(Kind kind) {
  switch (kind) {
    case Kind::fileURL:
      return TypeIdentifier::kFileURL;
    case Kind::image:
      return TypeIdentifier::kImage;
    case Kind::text:
      return TypeIdentifier::kPlainText;
  }
  return TypeIdentifier::kFileURL;
}

std::vector<std::string> DropItem::types() const {
  std::vector<std::string> result = typeIdentifiers;
  std::string_view own = typeIdentifier(kind);
  bool covered = std::any_of(result.begin(), result.end(), [&](const std::string& type) {
    return TypeIdentifier::conforms(type, own);
  });
  if (!covered) result.emplace_back(own);
  return result;
}

bool DropItem::conformsTo(std::string_view type) const {
  auto offered = types();
  return std::any_of(offered.begin(), offered.end(), [&](const std::string& offeredType) {
    return TypeIdentifier::conforms(offeredType, type);
  });
}

}  // namespace ondrel::ui
