/*
 * Builds icon files in memory with IconFamily::write and checks three things: read gives the same
 * entries back, image picks the right entry for an asked size, and malformed bytes give the
 * matching error code. The pictures are flat squares whose red value tells which entry a decoded
 * image came from.
 */
#include "platform/IconFamily.h"

#include <gtest/gtest.h>

#include "testing/TestImages.h"

namespace ondrel::platform {
namespace {

// Opaque, one colour throughout; the shade goes into the red channel, so the first byte of the
// decoded pixels identifies the entry.
std::string square(int side, std::uint8_t shade) {
  return testing::makePNG(testing::makeImage(side, side, [&](int, int) {
    return testing::Rgba{shade, 0, 0, 255};
  }));
}

TEST(IconFamilyTest, WritesAndReadsBackEveryEntry) {
  std::vector<IconFamilyEntry> entries = {
      {"icp5", square(32, 1)}, {"TOC ", std::string("\0\0\0\1", 4)}, {"ic08", square(256, 2)}};
  const std::string bytes = IconFamily::write(entries);
  EXPECT_EQ(bytes.substr(0, 4), "icns");
  // The total length is big-endian in bytes 4 to 7; reading the two low bytes is enough only while
  // the file stays under 65,536 bytes.
  EXPECT_EQ(static_cast<unsigned char>(bytes[7]) + 256 * static_cast<unsigned char>(bytes[6]),
            static_cast<int>(bytes.size()));
  auto read = IconFamily::read(bytes);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(*read, entries);
}

TEST(IconFamilyTest, ChoosesTheSmallestPNGAtLeastTheAskedSideElseTheLargest) {
  // The entries are out of size order on purpose of the check: asking for 17 must pass over 16 and
  // take 64, although 128 comes first. Each shade equals its side.
  const std::string bytes = IconFamily::write({{"ic07", square(128, 128)},
                                               {"icp4", square(16, 16)},
                                               {"is32", std::string(64, '\x7f')},  // packed bitmap
                                               {"icp6", square(64, 64)}});
  struct Case {
    int asked;
    int side;
  };
  for (auto c :
       {Case{1, 16}, Case{16, 16}, Case{17, 64}, Case{64, 64}, Case{100, 128}, Case{512, 128}}) {
    auto image = IconFamily::image(bytes, c.asked);
    ASSERT_TRUE(image) << c.asked;
    EXPECT_EQ(image->width, c.side) << c.asked;
    EXPECT_EQ(image->rgba[0], c.side) << c.asked;  // the entry's own pixels
  }
}

TEST(IconFamilyTest, BadFilesAreTypedErrors) {
  const std::string good = IconFamily::write({{"icp4", square(16, 9)}});
  // Byte 41 lies behind the 8-byte signature, the 25-byte IHDR chunk and the 8-byte header of the
  // next chunk; the last 12 bytes are the IEND chunk.
  std::string brokenPNG = square(16, 9);
  // The compressed pixels garbled, the header intact.
  for (std::size_t i = 41; i < brokenPNG.size() - 12; ++i) brokenPNG[i] = '\xff';
  // Offset 4 is the length of the file, offset 12 that of the first entry. The string is taken by
  // value, so `good` stays intact for the other cases.
  auto withLength = [](std::string bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (24 - 8 * i));
    return bytes;
  };
  struct Case {
    const char* what;
    std::string bytes;
    IconFamilyErrorCode code;
  };
  const Case cases[] = {
      {"empty", "", IconFamilyErrorCode::notIconFamily},
      {"other magic", "icnz" + good.substr(4), IconFamilyErrorCode::notIconFamily},
      {"cut short", good.substr(0, good.size() - 1), IconFamilyErrorCode::truncated},
      {"total under its header", withLength(good, 4, 7), IconFamilyErrorCode::truncated},
      {"entry past the end", withLength(good, 12, 0x7fffffff), IconFamilyErrorCode::truncated},
      {"entry under its header", withLength(good, 12, 4), IconFamilyErrorCode::truncated},
      {"cut entry header", withLength(good + "ic0", 4, good.size() + 3),
       IconFamilyErrorCode::truncated},
      {"no PNG entry", IconFamily::write({{"is32", "xxxx"}}), IconFamilyErrorCode::noImage},
      {"broken PNG", IconFamily::write({{"icp4", brokenPNG}}), IconFamilyErrorCode::badImage},
  };
  for (const auto& c : cases) {
    auto image = IconFamily::image(c.bytes, 16);
    ASSERT_FALSE(image) << c.what;
    EXPECT_EQ(image.error().code, c.code) << c.what;
  }
}

}  // namespace
}  // namespace ondrel::platform
