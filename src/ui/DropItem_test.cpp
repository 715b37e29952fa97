/*
 * Checks type matching for items with known, unknown and no declared identifiers, first through a
 * table of yes-or-no questions and then through the exact lists `types()` returns.
 */
#include "ui/DropItem.h"

#include <gtest/gtest.h>

namespace ondrel::ui {
namespace {

namespace Type = TypeIdentifier;

TEST(DropItemTest, ItemsConformThroughTheirDeclaredTypesAndTheirKind) {
  const DropItem png{DropItem::Kind::image, "", "", {1}, {Type::kPNG}};
  const DropItem svg{DropItem::Kind::image, "", "", {'<'}, {Type::kSVGImage}};
  // This identifier has no row in the parent table, so only the item's kind can make it an image.
  const DropItem heic{DropItem::Kind::image, "", "", {2}, {"public.heic"}};
  // No identifiers are declared here, so every match has to come from the kind.
  const DropItem file{DropItem::Kind::fileURL, "/tmp/a.svg"};
  const DropItem utf8{DropItem::Kind::text, "", "words", {}, {Type::kUTF8PlainText}};
  struct Case {
    const char* name;
    // Held by reference: the items above must outlive the table.
    const DropItem& item;
    const char* type;
    bool expected;
  };
  const Case cases[] = {
      {"svg as itself", svg, Type::kSVGImage, true},
      {"svg as an image", svg, Type::kImage, true},
      {"svg is no png", svg, Type::kPNG, false},
      {"png as an image", png, Type::kPNG, true},
      {"png is no svg", png, Type::kSVGImage, false},
      {"an unknown image type by its kind", heic, Type::kImage, true},
      {"an unknown image type as itself", heic, "public.heic", true},
      {"file URL by its kind", file, Type::kFileURL, true},
      {"file URL as a URL", file, Type::kURL, true},
      {"a file URL is no image, whatever its name", file, Type::kImage, false},
      {"UTF-8 text as plain text", utf8, Type::kPlainText, true},
      {"text is no file URL", utf8, Type::kFileURL, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.item.conformsTo(c.type), c.expected) << c.name;
  }
  EXPECT_FALSE(Type::conforms(Type::kImage, Type::kPNG));  // conformance is not symmetric
  // The SVG type already conforms to the image kind, so nothing is appended; the next item's type
  // does not, so its kind follows it.
  EXPECT_EQ(svg.types(), (std::vector<std::string>{Type::kSVGImage}));
  EXPECT_EQ(heic.types(), (std::vector<std::string>{"public.heic", Type::kImage}));
}

}  // namespace
}  // namespace ondrel::ui
