/*
 * Exercises the decoder and encoders of ImageCodec against images built in memory, so each
 * expectation can be worked out from known pixels. The helpers at the top draw four coloured
 * quadrants, read single pixels back, and patch encoded bytes to add an orientation tag or claim a
 * false size. A typical test encodes such an image with a maker from the testing library, passes
 * the bytes to `properties`, `decode` and `thumbnail`, and compares size and corner colours.
 * Lossless formats are mostly compared exactly, JPEG and HEIC within a tolerance. Error tests
 * check the code and use the message only as failure output.
 */
#include "platform/ImageCodec.h"

#include <gtest/gtest.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "testing/ProcessCounters.h"
#include "testing/TemporaryDirectory.h"
#include "testing/TestImages.h"

namespace ondrel::platform {
namespace {

using testing::GifFrame;
using testing::makeGIF;
using testing::makeHEIC;
using testing::makeImage;
using testing::makeJPEG;
using testing::makePNG;
using testing::makeTIFF;
using testing::makeWebP;
using testing::Rgba;
using testing::TiffCompression;

constexpr Rgba kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kBlue{0, 0, 255, 255},
    kWhite{255, 255, 255, 255};

// Red, green / blue, white quadrants: each orientation puts a different one at the top left.
Image quadrants(int width, int height) {
  return makeImage(width, height, [&](int x, int y) {
    // The split is at half of each edge, rounded down, and the middle column and row belong to the
    // right and bottom halves. At 32 x 16, x = 16 is already green and y = 8 already blue.
    bool right = x >= width / 2, bottom = y >= height / 2;
    return bottom ? (right ? kWhite : kBlue) : (right ? kGreen : kRed);
  });
}

// Copies the four bytes of one pixel out of the packed rows. At width 32, pixel (1, 1) starts at
// byte (1 * 32 + 1) * 4 = 132. The coordinates must lie inside the image, as nothing here checks
// them.
Rgba pixelAt(const Image& image, int x, int y) {
  Rgba pixel;
  std::memcpy(pixel.data(), &image.rgba[(std::size_t(y) * image.width + x) * 4], 4);
  return pixel;
}

// Allows each channel to be off by up to 24, because lossy coding shifts flat colours slightly.
// The quadrant colours differ by 255 in at least one channel, so a wrong quadrant still fails.
void expectNear(const Rgba& actual, const Rgba& expected) {
  for (int c = 0; c < 4; ++c) EXPECT_NEAR(actual[c], expected[c], 24) << "channel " << c;
}

// An APP1 segment holding IFD0 with only the orientation tag, inserted after SOI.
std::string withOrientation(const std::string& jpeg, int orientation, bool littleEndian) {
  // TIFF data is written in the byte order its first two bytes announce, so both integer writers
  // follow `littleEndian`. The value 0x0112 becomes 12 01 for "II" and 01 12 for "MM".
  auto u16 = [&](unsigned value) {
    return littleEndian ? std::string{char(value & 0xFF), char(value >> 8)}
                        : std::string{char(value >> 8), char(value & 0xFF)};
  };
  auto u32 = [&](unsigned value) {
    return littleEndian ? u16(value & 0xFFFF) + u16(value >> 16)
                        : u16(value >> 16) + u16(value & 0xFFFF);
  };
  // In order: byte order mark, the number 42, offset 8 of the directory, one entry, then the entry
  // itself (tag 0x0112, type 3 for a 16-bit value, count 1). The value field is four bytes wide,
  // so the 16-bit orientation comes first and two zero bytes pad it. The last zero says that no
  // further directory follows. The block is 26 bytes long.
  std::string tiff = (littleEndian ? "II" : "MM") + u16(42) + u32(8) + u16(1) + u16(0x0112) +
                     u16(3) + u32(1) + u16(orientation) + u16(0) + u32(0);
  // The length 6 is passed explicitly because the literal contains NUL bytes, at which a plain
  // conversion would stop.
  std::string payload = std::string("Exif\0\0", 6) + tiff;
  // The segment length counts its own two bytes but not the marker: 6 + 26 + 2 = 34, stored as 00
  // 22. JPEG lengths are big-endian whatever byte order the TIFF block uses.
  std::string segment =
      "\xFF\xE1" + std::string{char((payload.size() + 2) >> 8), char((payload.size() + 2) & 0xFF)} +
      payload;
  return jpeg.substr(0, 2) + segment + jpeg.substr(2);
}

// The CRC-32 that PNG requires for its chunks, computed bit by bit: start from all ones, invert at
// the end. Reading the bytes as unsigned matters, since a negative char would be sign-extended and
// disturb the upper 24 bits.
std::uint32_t crc32(std::string_view bytes) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (unsigned char byte : bytes) {
    crc ^= byte;
    // `0u - (crc & 1)` is all ones when the low bit is set and zero otherwise, so the polynomial
    // is applied only for a set bit, without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

std::string bigEndian32(std::uint32_t value) {
  return {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
}

// The length field counts the data alone, while the checksum covers the type and the data. For an
// IHDR the length is 13 and the checksum runs over 17 bytes.
std::string pngChunk(std::string_view type, std::string_view data) {
  std::string chunk = std::string(type) + std::string(data);
  return bigEndian32(data.size()) + chunk + bigEndian32(crc32(chunk));
}

// A valid PNG signature and IHDR that claims a huge image, followed by a few bytes of pixel data.
std::string pngHeaderClaiming(std::uint32_t width, std::uint32_t height) {
  // The checksums are correct so that the claimed size is the first thing to object to, not a
  // damaged header. The five bytes after the size mean 8 bits per channel, RGBA, and the standard
  // compression, filter and no interlacing; their zeros again need an explicit length.
  return std::string("\x89PNG\r\n\x1a\n") +
         pngChunk("IHDR",
                  bigEndian32(width) + bigEndian32(height) + std::string("\x08\x06\0\0\0", 5)) +
         pngChunk("IDAT", "\x78\x9c\x01\x00");
}

// The same JPEG with the frame size in its SOF0 segment replaced.
std::string jpegClaiming(std::string jpeg, std::uint16_t width, std::uint16_t height) {
  // After the two marker bytes come a two-byte length and one byte of precision, so the height
  // starts at offset 5 and the width at 7, both big-endian. Height comes before width here.
  auto sof = jpeg.find("\xFF\xC0");
  EXPECT_NE(sof, std::string::npos);
  jpeg[sof + 5] = char(height >> 8);
  jpeg[sof + 6] = char(height & 0xFF);
  jpeg[sof + 7] = char(width >> 8);
  jpeg[sof + 8] = char(width & 0xFF);
  return jpeg;
}

TEST(ImageCodecTest, JPEGOrientationTagsRotateTheDecodedImage) {
  // Encoded once and only tagged differently per case, so the stored pixels are the same for all
  // orientations.
  const std::string jpeg = makeJPEG(quadrants(32, 16));
  // Sizes and colours are as displayed. Orientation 6 turns the stored image a quarter clockwise:
  // its bottom left (blue) moves to the top left and its top left (red) to the top right, and 32 x
  // 16 becomes 16 x 32. Orientation 8 turns it the other way, and 3 by half a turn.
  struct Case {
    int orientation;
    bool littleEndian;
    int width, height;
    Rgba topLeft, topRight;
  } cases[] = {
      {1, false, 32, 16, kRed, kGreen},   {3, true, 32, 16, kWhite, kBlue},
      {6, false, 16, 32, kBlue, kRed},    {6, true, 16, 32, kBlue, kRed},
      {8, false, 16, 32, kGreen, kWhite},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.orientation);
    std::string bytes = withOrientation(jpeg, c.orientation, c.littleEndian);
    // Comparing the expected object with a plain value also fails when it holds an error, so no
    // separate check is needed.
    EXPECT_EQ(ImageCodec::properties(bytes),
              (ImageProperties{ImageFormat::jpeg, c.width, c.height}));
    auto image = ImageCodec::decode(bytes);
    ASSERT_TRUE(image.has_value()) << image.error().message;
    EXPECT_EQ(image->width, c.width);
    EXPECT_EQ(image->height, c.height);
    expectNear(pixelAt(*image, 1, 1), c.topLeft);
    expectNear(pixelAt(*image, image->width - 2, 1), c.topRight);

    // The longest edge is 32 in both directions, so a limit of 8 divides both edges by 4. A
    // quadrant still covers several thumbnail pixels, which keeps the corner a single colour.
    auto thumbnail = ImageCodec::thumbnail(bytes, 8);
    ASSERT_TRUE(thumbnail.has_value()) << thumbnail.error().message;
    EXPECT_EQ(thumbnail->width, c.width / 4);
    EXPECT_EQ(thumbnail->height, c.height / 4);
    expectNear(pixelAt(*thumbnail, 0, 0), c.topLeft);
  }
}

TEST(ImageCodecTest, PNGDecodesToItsExactPixels) {
  // The factors keep the values within a byte (at most 200 and 160). Alpha runs from 255 down to
  // 251, so a decoder that dropped or premultiplied it would fail the exact comparison.
  Image source = makeImage(5, 3, [](int x, int y) {
    return Rgba{std::uint8_t(x * 50), std::uint8_t(y * 80), 7, std::uint8_t(255 - x)};
  });
  std::string png = makePNG(source);
  EXPECT_EQ(ImageCodec::properties(png), (ImageProperties{ImageFormat::png, 5, 3}));
  EXPECT_EQ(ImageCodec::decode(png), source);
}

TEST(ImageCodecTest, ThumbnailLongestEdgeIsAtMostTheGivenSize) {
  // The short edge follows the ratio: 100 * 64 / 300 = 21.3 gives 21, and 60 * 128 / 130 = 59.1
  // gives 59. The 50 x 20 image already fits in 64 and must keep its size.
  struct Case {
    std::string name;
    std::string bytes;
    int maxPixelSize, width, height;
  } cases[] = {
      {"landscape PNG", makePNG(quadrants(300, 100)), 64, 64, 21},
      {"portrait PNG", makePNG(quadrants(100, 300)), 64, 21, 64},
      {"small image kept", makePNG(quadrants(50, 20)), 64, 50, 20},
      {"JPEG scaled while decoding", makeJPEG(quadrants(1000, 500)), 100, 100, 50},
      {"JPEG just above the size", makeJPEG(quadrants(130, 60)), 128, 128, 59},
  };
  for (const auto& c : cases) {
    auto thumbnail = ImageCodec::thumbnail(c.bytes, c.maxPixelSize);
    ASSERT_TRUE(thumbnail.has_value()) << c.name << ": " << thumbnail.error().message;
    EXPECT_EQ(thumbnail->width, c.width) << c.name;
    EXPECT_EQ(thumbnail->height, c.height) << c.name;
    EXPECT_EQ(thumbnail->rgba.size(), std::size_t(c.width) * c.height * 4) << c.name;
    expectNear(pixelAt(*thumbnail, 0, 0), kRed);
    expectNear(pixelAt(*thumbnail, thumbnail->width - 1, thumbnail->height - 1), kWhite);
  }
  EXPECT_EQ(ImageCodec::thumbnail(makePNG(quadrants(4, 4)), 0).error().code,
            ImageCodecErrorCode::invalidArgument);
}

TEST(ImageCodecTest, ThumbnailIgnoresTheColourOfTransparentPixels) {
  // Transparent black next to opaque red: the average must stay red, only less opaque.
  Image source = makeImage(2, 1, [](int x, int) { return x == 0 ? kRed : Rgba{0, 0, 0, 0}; });
  // Colours have to be weighted by alpha. Only the red pixel has weight, so red stays 255, where a
  // plain average would darken it to about 128. Alpha itself is the plain average, 127.5, rounded
  // up to 128. The height of 1 must not shrink to 0.
  auto thumbnail = ImageCodec::thumbnail(makePNG(source), 1);
  ASSERT_TRUE(thumbnail.has_value());
  EXPECT_EQ(pixelAt(*thumbnail, 0, 0), (Rgba{255, 0, 0, 128}));
}

TEST(ImageCodecTest, BadInputGivesTypedErrors) {
  const std::string png = makePNG(quadrants(64, 64));
  const std::string jpeg = makeJPEG(quadrants(64, 64));
  // Input whose signature is recognised but whose content breaks off is `corrupt`; without a known
  // signature it is `unsupportedFormat`. The two claimed sizes, 10,000,000,000 and 4,225,000,000
  // pixels, exceed the cap of 67,108,864. Their pixel data is far too short as well, so getting
  // `tooLarge` shows that the size is checked before the pixels are decoded.
  struct Case {
    std::string name;
    std::string bytes;
    ImageCodecErrorCode code;
  } cases[] = {
      {"empty", "", ImageCodecErrorCode::unsupportedFormat},
      {"text", "hello, this is not an image", ImageCodecErrorCode::unsupportedFormat},
      {"PNG signature only", png.substr(0, 8), ImageCodecErrorCode::corrupt},
      {"truncated PNG", png.substr(0, png.size() / 2), ImageCodecErrorCode::corrupt},
      {"truncated JPEG", jpeg.substr(0, jpeg.size() / 2), ImageCodecErrorCode::corrupt},
      {"JPEG markers only", jpeg.substr(0, 20), ImageCodecErrorCode::corrupt},
      {"PNG claiming 100000 x 100000", pngHeaderClaiming(100'000, 100'000),
       ImageCodecErrorCode::tooLarge},
      {"JPEG claiming 65000 x 65000", jpegClaiming(jpeg, 65'000, 65'000),
       ImageCodecErrorCode::tooLarge},
  };
  for (const auto& c : cases) {
    auto decoded = ImageCodec::decode(c.bytes);
    ASSERT_FALSE(decoded.has_value()) << c.name;
    EXPECT_EQ(decoded.error().code, c.code) << c.name << ": " << decoded.error().message;
    // The thumbnail path must report the same code as a full decode, even though the requested
    // result is tiny.
    auto thumbnail = ImageCodec::thumbnail(c.bytes, 16);
    ASSERT_FALSE(thumbnail.has_value()) << c.name;
    EXPECT_EQ(thumbnail.error().code, c.code) << c.name;
  }
  EXPECT_EQ(ImageCodec::properties(pngHeaderClaiming(100'000, 100'000)).error().code,
            ImageCodecErrorCode::tooLarge);
}

TEST(ImageCodecTest, AnImageFileOverTheLimitIsRefusedFromItsSizeWithoutBeingRead) {
  testing::TemporaryDirectory folder;
  const auto huge = folder.file("huge.png");
  { std::ofstream(huge) << ""; }
  // 200,000,000 bytes is well above the limit of 67,108,864. The stream above is closed by its own
  // block before the file is resized.
  std::filesystem::resize_file(huge, 200'000'000);  // sparse: no disk is used
  // Taken after the file exists, so that only `readFile` lies between the two readings. The margin
  // of 1,000,000 bytes tolerates small unrelated reads, while reading the whole file would exceed
  // it 200 times over.
  const auto before = testing::bytesReadSoFar();
  auto refused = ImageCodec::readFile(huge);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, ImageCodecErrorCode::tooLarge);
  EXPECT_LT(testing::bytesReadSoFar() - before, 1'000'000u) << "the file was read";

  const auto small = folder.file("small.png");
  // Written in binary mode, so that no newline byte in the PNG is translated, and closed before it
  // is read back.
  const std::string png = makePNG(quadrants(8, 8));
  { std::ofstream(small, std::ios::binary) << png; }
  EXPECT_EQ(ImageCodec::readFile(small), png);
  EXPECT_EQ(ImageCodec::readFile(folder.file("missing.png")).error().code,
            ImageCodecErrorCode::unreadable);
}

TEST(ImageCodecTest, EncodedJPEGDecodesAndLowerQualityIsSmaller) {
  // Noise has detail everywhere, which makes the quality setting show clearly in the size. The
  // check below asks for more than a factor of two between the extremes.
  Image noise = testing::noiseImage(96, 64, 7);
  auto best = ImageCodec::encodeJPEG(noise, 1.0);
  auto smallest = ImageCodec::encodeJPEG(noise, 0.0);
  ASSERT_TRUE(best.has_value());
  ASSERT_TRUE(smallest.has_value());
  EXPECT_LT(smallest->size() * 2, best->size());
  EXPECT_EQ(ImageCodec::properties(*best), (ImageProperties{ImageFormat::jpeg, 96, 64}));

  // Transparent pixels become white, as JPEG has no alpha.
  Image clear = makeImage(16, 16, [](int, int) { return Rgba{0, 0, 0, 0}; });
  // The source pixels are transparent black, so an encoder that merely dropped alpha would give
  // black here instead of white.
  auto decoded = ImageCodec::decode(*ImageCodec::encodeJPEG(clear, 0.9));
  ASSERT_TRUE(decoded.has_value());
  expectNear(pixelAt(*decoded, 8, 8), kWhite);
}

TEST(ImageCodecTest, EncodingRejectsInvalidArguments) {
  Image valid = quadrants(4, 4);
  Image mismatched = valid;
  // A 4 x 4 image needs 64 bytes; this one has 63, so its size fields no longer describe its
  // buffer.
  mismatched.rgba.pop_back();
  // NaN needs its own case: it is neither below 0 nor above 1, so a check written as those two
  // comparisons would let it through.
  struct Case {
    std::string name;
    Image image;
    double quality;
  } cases[] = {
      {"quality above 1", valid, 1.5},
      {"negative quality", valid, -0.1},
      {"quality NaN", valid, std::nan("")},
      {"empty image", Image{}, 0.8},
      {"pixels do not match the size", mismatched, 0.8},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ImageCodec::encodeJPEG(c.image, c.quality).error().code,
              ImageCodecErrorCode::invalidArgument)
        << c.name;
}

TEST(ImageCodecTest, HEICDecodesWithItsRotationApplied) {
  std::string heic = makeHEIC(quadrants(64, 32), 6);
  // A missing encoder fails the test instead of skipping it, so the gap in the setup is noticed.
  ASSERT_FALSE(heic.empty()) << "libheif has no HEVC encoder to build the test image";
  // The stored 64 x 32 image is shown as 32 x 64, with the stored bottom left (blue) at the top
  // left, just as for orientation 6 of a JPEG.
  EXPECT_EQ(ImageCodec::properties(heic), (ImageProperties{ImageFormat::heic, 32, 64}));
  auto image = ImageCodec::decode(heic);
  ASSERT_TRUE(image.has_value()) << image.error().message;
  EXPECT_EQ(image->width, 32);
  EXPECT_EQ(image->height, 64);
  expectNear(pixelAt(*image, 2, 2), kBlue);
  auto thumbnail = ImageCodec::thumbnail(heic, 16);
  ASSERT_TRUE(thumbnail.has_value());
  EXPECT_EQ(thumbnail->width, 8);
  EXPECT_EQ(thumbnail->height, 16);
  EXPECT_EQ(ImageCodec::decode(heic.substr(0, heic.size() / 2)).error().code,
            ImageCodecErrorCode::corrupt);
}

// --- GIF, WebP, TIFF

std::string makeAnimatedWebP(const std::vector<Image>& frames) {
  // Builds an animation whose canvas has the size of the first frame, so `frames` must not be
  // empty. The smart pointer frees the encoder on return; null options select the library's
  // defaults.
  std::unique_ptr<WebPAnimEncoder, decltype(&WebPAnimEncoderDelete)> encoder(
      WebPAnimEncoderNew(frames[0].width, frames[0].height, nullptr), WebPAnimEncoderDelete);
  WebPConfig config;
  WebPConfigInit(&config);
  // Lossless, so that tests can compare the decoded frame with its source exactly.
  config.lossless = 1;
  int timestamp = 0;
  for (const auto& frame : frames) {
    WebPPicture picture;
    WebPPictureInit(&picture);
    // Has to be set before the import, as it selects the ARGB buffer that lossless coding works
    // on. The size must be set by then too, because the import allocates from it.
    picture.use_argb = 1;
    picture.width = frame.width;
    picture.height = frame.height;
    WebPPictureImportRGBA(&picture, frame.rgba.data(), frame.width * 4);
    EXPECT_TRUE(WebPAnimEncoderAdd(encoder.get(), &picture, timestamp, &config));
    WebPPictureFree(&picture);
    timestamp += 100;
  }
  // A null picture marks the end, and its timestamp fixes how long the last frame lasts. Two
  // frames start at 0 and 100 ms, and the end is at 200 ms.
  WebPAnimEncoderAdd(encoder.get(), nullptr, timestamp, nullptr);
  WebPData data;
  WebPDataInit(&data);
  EXPECT_TRUE(WebPAnimEncoderAssemble(encoder.get(), &data));
  // The bytes are copied before WebPDataClear frees the assembled buffer.
  std::string bytes(reinterpret_cast<const char*>(data.bytes), data.size);
  WebPDataClear(&data);
  return bytes;
}

TEST(ImageCodecTest, GIFDecodesItsFirstFramePlacedOnTheScreen) {
  const std::vector<Rgba> palette{kRed, kGreen, kBlue, kWhite};
  // A 3 x 2 frame at (1, 1) of a 5 x 4 screen; index 3 is transparent. A second frame is ignored.
  GifFrame first{1, 1, 3, 2, {0, 1, 3, 2, 2, 0}, 3};
  // Its 20 indices cover the whole 5 x 4 screen, so drawing it as well would not go unnoticed in a
  // palette where index 3 is white.
  GifFrame second{0, 0, 5, 4, std::vector<std::uint8_t>(20, 3)};
  std::string gif = makeGIF(5, 4, palette, {first, second});
  EXPECT_EQ(ImageCodec::properties(gif), (ImageProperties{ImageFormat::gif, 5, 4}));
  auto image = ImageCodec::decode(gif);
  ASSERT_TRUE(image.has_value()) << image.error().message;
  ASSERT_EQ(image->width, 5);
  ASSERT_EQ(image->height, 4);
  const Rgba none{0, 0, 0, 0};
  // The frame's rows are 0, 1, 3 and 2, 2, 0, shifted right and down by one. Index 3 leaves its
  // pixel fully transparent, like the screen area outside the frame.
  const Rgba expected[4][5] = {{none, none, none, none, none},
                               {none, kRed, kGreen, none, none},
                               {none, kBlue, kBlue, kRed, none},
                               {none, none, none, none, none}};
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(pixelAt(*image, x, y), expected[y][x]) << x << "," << y;
}

TEST(ImageCodecTest, InterlacedGIFRowsComeOutInDisplayOrder) {
  // Interlaced rows are stored in four passes: 0, 8, then 4, then 2, 6, 10, then the odd rows.
  // Eleven rows give each pass something to store without filling the last group of eight.
  const int width = 4, height = 11;
  std::vector<std::uint8_t> indices(width * height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) indices[y * width + x] = static_cast<std::uint8_t>(y % 4);
  std::string gif =
      makeGIF(width, height, {kRed, kGreen, kBlue, kWhite},
              {GifFrame{0, 0, width, height, indices, testing::kNoTransparentColor, true}});
  auto image = ImageCodec::decode(gif);
  ASSERT_TRUE(image.has_value()) << image.error().message;
  const Rgba byRow[] = {kRed, kGreen, kBlue, kWhite};
  // Rows left in stored order would show up at once: row 1 would hold stored row 8, which is red,
  // instead of green.
  for (int y = 0; y < height; ++y) EXPECT_EQ(pixelAt(*image, 2, y), byRow[y % 4]) << "row " << y;
}

TEST(ImageCodecTest, WebPDecodesStillImagesAndTheFirstFrameOfAnimations) {
  Image source = quadrants(32, 16);
  source.rgba[3] = 0;  // one transparent pixel survives lossless coding
  // Lossless WebP encoding may by default change the colour beneath fully transparent pixels.
  // Making that colour black keeps the exact comparison below meaningful.
  source.rgba[0] = source.rgba[1] = source.rgba[2] = 0;
  std::string still = makeWebP(source);
  EXPECT_EQ(ImageCodec::properties(still), (ImageProperties{ImageFormat::webp, 32, 16}));
  EXPECT_EQ(ImageCodec::decode(still), source);

  // Plain white, so that decoding the last frame, or blending both, could not pass for the
  // quadrants of the first.
  Image second = makeImage(32, 16, [](int, int) { return kWhite; });
  std::string animated = makeAnimatedWebP({quadrants(32, 16), second});
  EXPECT_EQ(ImageCodec::properties(animated), (ImageProperties{ImageFormat::webp, 32, 16}));
  auto first = ImageCodec::decode(animated);
  ASSERT_TRUE(first.has_value()) << first.error().message;
  EXPECT_EQ(*first, quadrants(32, 16));
  auto thumbnail = ImageCodec::thumbnail(animated, 8);
  ASSERT_TRUE(thumbnail.has_value());
  EXPECT_EQ(thumbnail->width, 8);
  // An exact match is possible because the 4 x 4 source pixels behind this one are all the same
  // red.
  EXPECT_EQ(pixelAt(*thumbnail, 0, 0), kRed);
}

TEST(ImageCodecTest, TIFFDecodesWithItsOrientationApplied) {
  const Image source = quadrants(32, 16);
  // The same expectations as for the JPEG tags, since both formats share the meaning of the
  // orientation values. Here the very corner pixels are compared, and exactly.
  struct Case {
    int orientation;
    int width, height;
    Rgba topLeft, topRight;
  } cases[] = {
      {1, 32, 16, kRed, kGreen},
      {3, 32, 16, kWhite, kBlue},
      {6, 16, 32, kBlue, kRed},
      {8, 16, 32, kGreen, kWhite},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.orientation);
    std::string tiff = makeTIFF(source, c.orientation);
    EXPECT_EQ(ImageCodec::properties(tiff),
              (ImageProperties{ImageFormat::tiff, c.width, c.height}));
    auto image = ImageCodec::decode(tiff);
    ASSERT_TRUE(image.has_value()) << image.error().message;
    EXPECT_EQ(image->width, c.width);
    EXPECT_EQ(image->height, c.height);
    EXPECT_EQ(pixelAt(*image, 0, 0), c.topLeft);
    EXPECT_EQ(pixelAt(*image, image->width - 1, 0), c.topRight);
  }
  // Unassociated alpha comes back unpremultiplied.
  Image translucent = makeImage(2, 2, [](int, int) { return Rgba{200, 100, 50, 128}; });
  // Left premultiplied, red would come back as 200 * 128 / 255 = 100, far outside the tolerance.
  // The tolerance only absorbs rounding from multiplying by alpha and dividing again.
  auto decoded = ImageCodec::decode(makeTIFF(translucent, 1, TiffCompression::none));
  ASSERT_TRUE(decoded.has_value()) << decoded.error().message;
  expectNear(pixelAt(*decoded, 1, 1), Rgba{200, 100, 50, 128});
}

// The same lossless WebP with the canvas of a VP8X header claiming another size.
std::string webpCanvasClaiming(std::string webp, std::uint32_t width, std::uint32_t height) {
  // The VP8X chunk must come first, directly after the 12-byte RIFF header. Its name, length and
  // flags take 12 more bytes, which puts the canvas width at offset 24 and the height at 27.
  EXPECT_EQ(webp.substr(12, 4), "VP8X");
  for (int i = 0; i < 3; ++i) {
    // Each edge is stored minus one in three little-endian bytes: 16000 becomes 15999, written as
    // 7F 3E 00.
    webp[24 + i] = char(((width - 1) >> (8 * i)) & 0xFF);
    webp[27 + i] = char(((height - 1) >> (8 * i)) & 0xFF);
  }
  return webp;
}

// The same GIF with its logical screen size replaced.
std::string gifScreenClaiming(std::string gif, std::uint16_t width, std::uint16_t height) {
  // The screen size follows the six-byte signature, width first, both little-endian, the opposite
  // byte order to the JPEG frame size.
  gif[6] = char(width & 0xFF);
  gif[7] = char(width >> 8);
  gif[8] = char(height & 0xFF);
  gif[9] = char(height >> 8);
  return gif;
}

TEST(ImageCodecTest, BadGIFWebPAndTIFFInputGivesTypedErrors) {
  const std::string gif =
      makeGIF(16, 16, {kRed, kGreen}, {GifFrame{0, 0, 16, 16, std::vector<std::uint8_t>(256, 1)}});
  const std::string animated =
      makeAnimatedWebP({quadrants(16, 16), makeImage(16, 16, [](int, int) { return kWhite; })});
  const std::string webp = makeWebP(quadrants(64, 64));
  const std::string tiff = makeTIFF(quadrants(64, 64));
  // The frameless GIF keeps 6 bytes of signature, 7 of screen description and a colour table of
  // 256 three-byte entries, 781 in all, then ends with the trailer byte ";". The cut therefore
  // depends on `makeGIF` writing a full 256-entry table. The WebP size claim uses the animated
  // file because an animation carries the VP8X header being patched; 16000 x 16000 is 256,000,000
  // pixels, over the cap.
  struct Case {
    std::string name;
    std::string bytes;
    ImageCodecErrorCode code;
  } cases[] = {
      {"GIF signature only", gif.substr(0, 6), ImageCodecErrorCode::corrupt},
      {"truncated GIF", gif.substr(0, gif.size() - 8), ImageCodecErrorCode::corrupt},
      {"GIF without a frame", gif.substr(0, 13 + 3 * 256) + ";", ImageCodecErrorCode::corrupt},
      {"GIF claiming 65535 x 65535", gifScreenClaiming(gif, 65'535, 65'535),
       ImageCodecErrorCode::tooLarge},
      {"truncated WebP", webp.substr(0, webp.size() / 2), ImageCodecErrorCode::corrupt},
      {"RIFF header only", webp.substr(0, 16), ImageCodecErrorCode::corrupt},
      {"WebP claiming 16000 x 16000", webpCanvasClaiming(animated, 16'000, 16'000),
       ImageCodecErrorCode::tooLarge},
      {"TIFF byte order only", tiff.substr(0, 4), ImageCodecErrorCode::corrupt},
      {"truncated TIFF", tiff.substr(0, tiff.size() / 3), ImageCodecErrorCode::corrupt},
  };
  for (const auto& c : cases) {
    auto decoded = ImageCodec::decode(c.bytes);
    ASSERT_FALSE(decoded.has_value()) << c.name;
    EXPECT_EQ(decoded.error().code, c.code) << c.name << ": " << decoded.error().message;
    // `thumbnail` is checked separately so that any shortcut it takes for small results cannot
    // hide an error that `decode` reports.
    auto thumbnail = ImageCodec::thumbnail(c.bytes, 16);
    ASSERT_FALSE(thumbnail.has_value()) << c.name;
    EXPECT_EQ(thumbnail.error().code, c.code) << c.name;
  }
}

}  // namespace
}  // namespace ondrel::platform
