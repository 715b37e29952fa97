#include <gif_lib.h>
#include <gtest/gtest.h>
#include <libheif/heif.h>
#include <png.h>
#include <tiffio.h>
#include <webp/encode.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>

#include "ai/providers/openai/ChatGPTResponsesAIService.h"
#include "platform/Crypto.h"
#include "platform/ImageCodec.h"
#include "testing/TemporaryDirectory.h"

namespace ondrel {
namespace {

using Service = ChatGPTResponsesAIService;
using platform::ImageCodec;
using platform::ImageFormat;
using platform::ImageProperties;

constexpr std::int64_t kMaxImageDataURLLength = 4'194'304;
constexpr std::int64_t kMaxRecompressedJPEGLength = 3'144'704;

// Random colours do not compress, so the file size follows the pixel count.
platform::Image noise(int width, int height) {
  std::mt19937 random(11);
  platform::Image image{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4)};
  for (std::size_t i = 0; i < image.rgba.size(); ++i)
    image.rgba[i] = i % 4 == 3 ? 255 : static_cast<std::uint8_t>(random());
  return image;
}

std::string makePNG(const platform::Image& image) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = image.width;
  png.height = image.height;
  png.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  EXPECT_TRUE(png_image_write_to_memory(&png, nullptr, &size, 0, image.rgba.data(), 0, nullptr));
  std::string bytes(size, '\0');
  EXPECT_TRUE(
      png_image_write_to_memory(&png, bytes.data(), &size, 0, image.rgba.data(), 0, nullptr));
  bytes.resize(size);
  return bytes;
}

// A small HEIC stored sideways (rotated by its 'irot' box), as phone cameras write them.
std::string makeRotatedHEIC(int width, int height) {
  std::unique_ptr<heif_context, decltype(&heif_context_free)> context(heif_context_alloc(),
                                                                      heif_context_free);
  heif_encoder* rawEncoder = nullptr;
  if (heif_context_get_encoder_for_format(context.get(), heif_compression_HEVC, &rawEncoder).code)
    return {};
  std::unique_ptr<heif_encoder, decltype(&heif_encoder_release)> encoder(rawEncoder,
                                                                         heif_encoder_release);
  heif_image* rawImage = nullptr;
  heif_image_create(width, height, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &rawImage);
  std::unique_ptr<heif_image, decltype(&heif_image_release)> image(rawImage, heif_image_release);
  heif_image_add_plane(rawImage, heif_channel_interleaved, width, height, 8);
  int stride = 0;
  std::uint8_t* plane = heif_image_get_plane(rawImage, heif_channel_interleaved, &stride);
  for (int y = 0; y < height; ++y) std::memset(plane + y * stride, 0x80, std::size_t(width) * 3);
  std::unique_ptr<heif_encoding_options, decltype(&heif_encoding_options_free)> options(
      heif_encoding_options_alloc(), heif_encoding_options_free);
  options->image_orientation = heif_orientation_rotate_90_cw;
  if (heif_context_encode_image(context.get(), rawImage, encoder.get(), options.get(), nullptr)
          .code)
    return {};
  std::string bytes;
  heif_writer writer{1, [](heif_context*, const void* data, std::size_t size, void* out) {
                       static_cast<std::string*>(out)->append(static_cast<const char*>(data), size);
                       return heif_error{heif_error_Ok, heif_suberror_Unspecified, ""};
                     }};
  if (heif_context_write(context.get(), &writer, &bytes).code) return {};
  return bytes;
}

// One frame of random palette indices, so the LZW data does not shrink.
std::string makeNoiseGIF(int width, int height) {
  std::mt19937 random(5);
  std::string bytes;
  int error = 0;
  GifFileType* gif = EGifOpen(
      &bytes,
      [](GifFileType* file, const GifByteType* data, int length) {
        static_cast<std::string*>(file->UserData)
            ->append(reinterpret_cast<const char*>(data), length);
        return length;
      },
      &error);
  std::vector<GifColorType> colors(256);
  for (auto& color : colors)
    color = {GifByteType(random()), GifByteType(random()), GifByteType(random())};
  ColorMapObject* map = GifMakeMapObject(256, colors.data());
  EXPECT_EQ(EGifPutScreenDesc(gif, width, height, 8, 0, map), GIF_OK);
  EXPECT_EQ(EGifPutImageDesc(gif, 0, 0, width, height, false, nullptr), GIF_OK);
  std::vector<GifPixelType> line(width);
  for (int y = 0; y < height; ++y) {
    for (auto& index : line) index = GifPixelType(random());
    EXPECT_EQ(EGifPutLine(gif, line.data(), width), GIF_OK);
  }
  EGifCloseFile(gif, &error);
  GifFreeMapObject(map);
  return bytes;
}

std::string makeWebP(const platform::Image& image) {
  std::uint8_t* output = nullptr;
  std::size_t size = WebPEncodeLosslessRGBA(image.rgba.data(), image.width, image.height,
                                            image.width * 4, &output);
  std::string bytes(reinterpret_cast<const char*>(output), size);
  WebPFree(output);
  return bytes;
}

std::string makeTIFF(const platform::Image& image, const std::filesystem::path& scratch) {
  TIFF* tiff = TIFFOpen(scratch.c_str(), "w");
  EXPECT_NE(tiff, nullptr);
  std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, image.width);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, image.height);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 4);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, extra);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  for (int y = 0; y < image.height; ++y) {
    std::vector<std::uint8_t> row(image.rgba.begin() + std::size_t(y) * image.width * 4,
                                  image.rgba.begin() + std::size_t(y + 1) * image.width * 4);
    EXPECT_EQ(TIFFWriteScanline(tiff, row.data(), y, 0), 1);
  }
  TIFFClose(tiff);
  std::stringstream bytes;
  bytes << std::ifstream(scratch, std::ios::binary).rdbuf();
  return bytes.str();
}

class ResponsesAttachmentsTest : public ::testing::Test {
 protected:
  std::filesystem::path write(std::string_view name, const std::string& bytes) {
    auto path = dir_.file(name);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  // The image bytes and format of an "input_image" part.
  static std::pair<std::string, std::string> payload(const ChatGPTResponsesContent& part) {
    EXPECT_EQ(part.type, "input_image");
    EXPECT_EQ(part.detail, "auto");
    const std::string& url = part.imageURL.value();
    auto comma = url.find(";base64,");
    EXPECT_TRUE(url.starts_with("data:image/") && comma != std::string::npos) << url.substr(0, 40);
    auto decoded = platform::base64Decode(url.substr(comma + 8)).value();
    return {url.substr(11, comma - 11), std::string(decoded.begin(), decoded.end())};
  }

  testing::TemporaryDirectory dir_;
};

TEST_F(ResponsesAttachmentsTest, SmallImagesAreSentAsTheyAre) {
  platform::Image image = noise(40, 30);
  struct Case {
    std::string name;
    std::string bytes;
    std::string format;
  } cases[] = {
      {"photo.jpg", *ImageCodec::encodeJPEG(image, 0.9), "jpeg"},
      {"screen.png", makePNG(image), "png"},
      {"reaction.gif", makeNoiseGIF(40, 30), "gif"},
      {"sticker.webp", makeWebP(image), "webp"},
  };
  for (const auto& c : cases) {
    auto path = write(c.name, c.bytes);
    Service::Budget budget = Service::kBodyByteBudget;
    auto part = Service::imageContentPart(path, std::nullopt, budget);
    ASSERT_TRUE(part.has_value()) << c.name;
    EXPECT_EQ(payload(*part), std::pair(c.format, c.bytes)) << c.name;
    EXPECT_EQ(budget, Service::kBodyByteBudget - std::int64_t(part->imageURL->size())) << c.name;
  }
}

TEST_F(ResponsesAttachmentsTest, LargePNGIsReencodedAsJPEGWithinTheLimits) {
  std::string png = makePNG(noise(1800, 1200));
  ASSERT_GT(Service::dataURLLength(std::int64_t(png.size()), "png"), kMaxImageDataURLLength);
  auto path = write("scan.png", png);

  // A budget too small for the re-encoded image is left as it was.
  Service::Budget small = 100'000;
  EXPECT_EQ(Service::imageContentPart(path, std::nullopt, small), std::nullopt);
  EXPECT_EQ(small, 100'000);

  Service::Budget budget = Service::kBodyByteBudget;
  auto part = Service::attachmentContentPart(path, budget);
  ASSERT_TRUE(part.has_value());
  auto [format, bytes] = payload(*part);
  EXPECT_EQ(format, "jpeg");
  EXPECT_LE(std::int64_t(bytes.size()), kMaxRecompressedJPEGLength);
  EXPECT_LE(std::int64_t(part->imageURL->size()), kMaxImageDataURLLength);
  EXPECT_EQ(ImageCodec::properties(bytes), (ImageProperties{ImageFormat::jpeg, 1600, 1067}));
  EXPECT_EQ(budget, Service::kBodyByteBudget - std::int64_t(part->imageURL->size()));
}

TEST_F(ResponsesAttachmentsTest, HEICIsAlwaysReencodedAsJPEGWithItsRotation) {
  std::string heic = makeRotatedHEIC(64, 32);
  ASSERT_FALSE(heic.empty()) << "libheif has no HEVC encoder to build the test image";
  auto path = write("IMG_0001.HEIC", heic);
  Service::Budget budget = Service::kBodyByteBudget;
  auto part = Service::imageContentPart(path, std::nullopt, budget);
  ASSERT_TRUE(part.has_value());
  auto [format, bytes] = payload(*part);
  EXPECT_EQ(format, "jpeg");
  EXPECT_EQ(ImageCodec::properties(bytes), (ImageProperties{ImageFormat::jpeg, 32, 64}));
}

TEST_F(ResponsesAttachmentsTest, LargeGIFAndWebPAndAnyTIFFAreReencodedAsJPEG) {
  struct Case {
    std::string name;
    std::string bytes;
    ImageProperties jpeg;
  } cases[] = {
      {"animation.gif", makeNoiseGIF(2400, 1600), {ImageFormat::jpeg, 1600, 1067}},
      {"photo.webp", makeWebP(noise(1800, 1200)), {ImageFormat::jpeg, 1600, 1067}},
      {"scan.tiff", makeTIFF(noise(64, 32), dir_.file("scratch.tif")), {ImageFormat::jpeg, 64, 32}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto path = write(c.name, c.bytes);
    if (auto format = Service::imageFormat(path))
      ASSERT_GT(Service::dataURLLength(std::int64_t(c.bytes.size()), *format),
                kMaxImageDataURLLength);
    Service::Budget budget = Service::kBodyByteBudget;
    auto part = Service::attachmentContentPart(path, budget);
    ASSERT_TRUE(part.has_value());
    auto [format, bytes] = payload(*part);
    EXPECT_EQ(format, "jpeg");
    EXPECT_LE(std::int64_t(bytes.size()), kMaxRecompressedJPEGLength);
    EXPECT_EQ(ImageCodec::properties(bytes), c.jpeg);
  }
}

TEST_F(ResponsesAttachmentsTest, ImageThatCannotBeReencodedIsNotSentAtAll) {
  std::string png = makePNG(noise(64, 64));
  struct Case {
    std::string name;
    std::string bytes;
  } cases[] = {
      {"broken.heic", "not really an image"},
      {"truncated.heic", makeRotatedHEIC(64, 32).substr(0, 200)},
      {"photo.tiff", png.substr(0, png.size() / 2)},
  };
  for (const auto& c : cases) {
    auto path = write(c.name, c.bytes);
    Service::Budget budget = Service::kBodyByteBudget;
    EXPECT_EQ(Service::imageContentPart(path, std::nullopt, budget), std::nullopt) << c.name;
    EXPECT_EQ(Service::attachmentContentPart(path, budget), std::nullopt) << c.name;
    EXPECT_EQ(budget, Service::kBodyByteBudget) << c.name;
    try {
      Service::validateAttachmentSizes({path.string()});
      ADD_FAILURE() << c.name << ": expected attachmentTooLarge";
    } catch (const ChatGPTResponsesAIServiceError& error) {
      EXPECT_EQ(error, ChatGPTResponsesAIServiceError::attachmentTooLarge(c.name));
    }
  }
}

}  // namespace
}  // namespace ondrel
