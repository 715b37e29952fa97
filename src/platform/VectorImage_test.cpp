/*
 * Checks parsing and drawing end to end against the real renderer, using small inline documents. A
 * half-transparent shape shows the size, placement and colour conversion, while broken documents,
 * impossible bitmap sizes and an external reference show what is refused or left blank.
 */
#include "platform/VectorImage.h"

#include <gtest/gtest.h>

namespace ondrel::platform {
namespace {

// Rows are packed at four bytes a pixel: (2, 1) in a 40-wide image starts at byte (40 + 2) × 4 =
// 168. The caller keeps x and y in range.
const std::uint8_t* pixel(const Image& image, int x, int y) {
  return &image.rgba[(static_cast<std::size_t>(y) * image.width + x) * 4];
}

// A red square on the left half of a 20 × 10 view box, nothing on the right.
constexpr std::string_view kHalfRed =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="40" height="20" viewBox="0 0 20 10">)"
    R"(<rect width="10" height="10" fill="#f00" fill-opacity="0.5"/></svg>)";

TEST(VectorImageTest, DrawsTheDocumentAtTheAskedSizeInStraightColour) {
  auto svg = VectorImage::parse(kHalfRed);
  ASSERT_TRUE(svg) << svg.error().message;
  EXPECT_EQ(svg->width(), 40);
  EXPECT_EQ(svg->height(), 20);
  // All three sizes keep the document's 2:1 shape, so no margins appear and the quarter points
  // stay inside their halves: x = 2 and x = 6 at 8 × 4.
  for (auto [w, h] : {std::pair{40, 20}, std::pair{8, 4}, std::pair{200, 100}}) {
    auto image = svg->draw(w, h);
    ASSERT_TRUE(image) << image.error().message;
    EXPECT_EQ(image->width, w);
    EXPECT_EQ(image->height, h);
    const auto* left = pixel(*image, w / 4, h / 2);
    // Half-covered red comes back as full red at half opacity, not premultiplied.
    EXPECT_EQ(left[0], 255);
    EXPECT_EQ(left[1], 0);
    // Half of 255 is 127.5, so either rounding passes.
    EXPECT_NEAR(left[3], 128, 1);
    EXPECT_EQ(pixel(*image, w * 3 / 4, h / 2)[3], 0);
  }
}

TEST(VectorImageTest, BadDocumentsAndSizesAreTypedErrors) {
  struct Case {
    std::string_view svg;
    VectorImageErrorCode code;
  };
  for (const auto& c : {
           Case{"not an svg", VectorImageErrorCode::malformed},
           Case{"<svg xmlns=\"http://www.w3.org/2000/svg\"><rect", VectorImageErrorCode::malformed},
           Case{R"(<svg xmlns="http://www.w3.org/2000/svg" width="0" height="0"/>)",
                VectorImageErrorCode::noSize},
       }) {
    auto svg = VectorImage::parse(c.svg);
    ASSERT_FALSE(svg) << c.svg;
    EXPECT_EQ(svg.error().code, c.code) << c.svg;
  }
  auto svg = VectorImage::parse(kHalfRed);
  ASSERT_TRUE(svg);
  // The last pair has positive sides and fails on its pixel count alone.
  for (auto [w, h] : {std::pair{0, 10}, std::pair{10, -1}, std::pair{1 << 20, 1 << 20}}) {
    auto image = svg->draw(w, h);
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error().code, VectorImageErrorCode::invalidSize);
  }
}

TEST(VectorImageTest, ReadsNoOtherFile) {
  // An image by file reference draws nothing: the document has no base location to resolve it.
  auto svg = VectorImage::parse(
      R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" )"
      R"(width="8" height="8"><image width="8" height="8" xlink:href="file:///etc/hostname"/>)"
      R"(</svg>)");
  ASSERT_TRUE(svg);
  auto image = svg->draw(8, 8);
  ASSERT_TRUE(image);
  // Alpha is every fourth byte, starting at 3; zero throughout means nothing was painted.
  for (std::size_t i = 3; i < image->rgba.size(); i += 4) ASSERT_EQ(image->rgba[i], 0);
}

}  // namespace
}  // namespace ondrel::platform
