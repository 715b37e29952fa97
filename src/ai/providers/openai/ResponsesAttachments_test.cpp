/*
 * Tests how attached images become "input_image" parts, with real encoded files written to a
 * temporary directory. The cases run from images sent byte for byte, through those re-encoded as
 * JPEG for their size or format, to those refused altogether. Most of them also check the budget,
 * which must fall by exactly the length of the URL on success and stay unchanged on refusal.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "ai/providers/openai/ChatGPTResponsesAIService.h"
#include "platform/Crypto.h"
#include "platform/ImageCodec.h"
#include "testing/ProcessCounters.h"
#include "testing/TemporaryDirectory.h"
#include "testing/TestImages.h"

namespace ondrel {
namespace {

using Service = ChatGPTResponsesAIService;
using platform::ImageCodec;
using platform::ImageFormat;
using platform::ImageProperties;
using testing::makeNoiseGIF;
using testing::makePNG;
using testing::makeTIFF;
using testing::makeWebP;

// These repeat limits that are private to the implementation, so a change there has to be made
// here as well.
constexpr std::int64_t kMaxImageDataURLLength = 4'194'304;
constexpr std::int64_t kMaxRecompressedJPEGLength = 3'144'704;

platform::Image noise(int width, int height) { return testing::noiseImage(width, height, 11); }

// A small grey HEIC stored sideways (rotated by its 'irot' box), as phone cameras write them.
std::string makeRotatedHEIC(int width, int height) {
  const testing::Rgba grey{0x80, 0x80, 0x80, 255};
  return testing::makeHEIC(testing::makeImage(width, height, [&](int, int) { return grey; }), 6);
}

class ResponsesAttachmentsTest : public ::testing::Test {
 protected:
  std::filesystem::path write(std::string_view name, const std::string& bytes) {
    auto path = dir_.file(name);
    // The temporary stream is closed at the end of this statement, so the file is complete when
    // its path is returned.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  // The image bytes and format of an "input_image" part.
  static std::pair<std::string, std::string> payload(const ChatGPTResponsesContent& part) {
    EXPECT_EQ(part.type, "input_image");
    EXPECT_EQ(part.detail, "auto");
    const std::string& url = part.imageURL.value();
    // Despite its name this is the position of the semicolon. The format lies between the 11
    // characters of "data:image/" and this point, and the data starts 8 characters after it.
    auto comma = url.find(";base64,");
    EXPECT_TRUE(url.starts_with("data:image/") && comma != std::string::npos) << url.substr(0, 40);
    auto decoded = platform::base64Decode(url.substr(comma + 8)).value();
    return {url.substr(11, comma - 11), std::string(decoded.begin(), decoded.end())};
  }

  // GoogleTest builds a new fixture for each test, so files do not carry over from one to the
  // next.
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
      {"reaction.gif", makeNoiseGIF(40, 30, 5), "gif"},
      {"sticker.webp", makeWebP(image), "webp"},
  };
  for (const auto& c : cases) {
    auto path = write(c.name, c.bytes);
    // Each case starts with a full budget, so the check below sees the cost of this one image.
    Service::Budget budget = Service::kBodyByteBudget;
    auto part = Service::imageContentPart(path, std::nullopt, budget);
    ASSERT_TRUE(part.has_value()) << c.name;
    // Equal bytes, not just an equal format, show that the image was not encoded again.
    EXPECT_EQ(payload(*part), std::pair(c.format, c.bytes)) << c.name;
    EXPECT_EQ(budget, Service::kBodyByteBudget - std::int64_t(part->imageURL->size())) << c.name;
  }
}

TEST_F(ResponsesAttachmentsTest, LargePNGIsReencodedAsJPEGWithinTheLimits) {
  // Noise hardly compresses as PNG, which is what pushes an image of this size over the limit; the
  // assertion below makes sure that it does.
  std::string png = makePNG(noise(1800, 1200));
  ASSERT_GT(Service::dataURLLength(std::int64_t(png.size()), "png"), kMaxImageDataURLLength);
  auto path = write("scan.png", png);

  // A budget too small for the re-encoded image is left as it was.
  Service::Budget small = 100'000;
  EXPECT_EQ(Service::imageContentPart(path, std::nullopt, small), std::nullopt);
  EXPECT_EQ(small, 100'000);

  Service::Budget budget = Service::kBodyByteBudget;
  // Goes through the general entry point, which has to hand images to the image path and not send
  // them as files.
  auto part = Service::attachmentContentPart(path, budget);
  ASSERT_TRUE(part.has_value());
  auto [format, bytes] = payload(*part);
  EXPECT_EQ(format, "jpeg");
  EXPECT_LE(std::int64_t(bytes.size()), kMaxRecompressedJPEGLength);
  EXPECT_LE(std::int64_t(part->imageURL->size()), kMaxImageDataURLLength);
  // The long edge is brought to 1600 and the other follows: 1200 * 1600 / 1800 is 1066.7, rounded
  // to 1067. This size also shows that lowering the quality was enough.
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
  // The stored 64 by 32 image comes out as 32 by 64, so the rotation has been applied to the
  // pixels.
  EXPECT_EQ(ImageCodec::properties(bytes), (ImageProperties{ImageFormat::jpeg, 32, 64}));
}

// The GIF and WebP are re-encoded because of their length, the TIFF because of its format. The
// small TIFF keeps its 64 by 32 pixels, so images below the first edge are not enlarged.
TEST_F(ResponsesAttachmentsTest, LargeGIFAndWebPAndAnyTIFFAreReencodedAsJPEG) {
  struct Case {
    std::string name;
    std::string bytes;
    ImageProperties jpeg;
  } cases[] = {
      {"animation.gif", makeNoiseGIF(2400, 1600, 5), {ImageFormat::jpeg, 1600, 1067}},
      {"photo.webp", makeWebP(noise(1800, 1200)), {ImageFormat::jpeg, 1600, 1067}},
      {"scan.tiff", makeTIFF(noise(64, 32)), {ImageFormat::jpeg, 64, 32}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto path = write(c.name, c.bytes);
    // A TIFF has no sendable format, so the length check applies only to the other two cases.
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

// Covers files whose extension promises an image but whose bytes are no image or are cut short.
// These formats always need re-encoding, so the failed decode has to end in a refusal.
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
    // Must be empty too: a broken image may not slip through as an "input_file" part.
    EXPECT_EQ(Service::attachmentContentPart(path, budget), std::nullopt) << c.name;
    EXPECT_EQ(budget, Service::kBodyByteBudget) << c.name;
    try {
      Service::validateAttachmentSizes({path.string()});
      ADD_FAILURE() << c.name << ": expected attachmentTooLarge";
    } catch (const ChatGPTResponsesAIServiceError& error) {
      // The error carries the bare file name, not the path in the temporary directory.
      EXPECT_EQ(error, ChatGPTResponsesAIServiceError::attachmentTooLarge(c.name));
    }
  }
}

TEST_F(ResponsesAttachmentsTest, AnImageFileTooLargeToDecodeIsRefusedWithoutBeingRead) {
  // 200 MB named as a PNG (sparse: no disk is used); reading it whole cost twice that in memory.
  auto path = write("huge.png", "");
  std::filesystem::resize_file(path, 200'000'000);
  const auto before = testing::bytesReadSoFar();
  try {
    Service::validateAttachmentSizes({path.string()});
    ADD_FAILURE() << "expected attachmentTooLarge";
  } catch (const ChatGPTResponsesAIServiceError& error) {
    EXPECT_EQ(error, ChatGPTResponsesAIServiceError::attachmentTooLarge("huge.png"));
  }
  // Compares the bytes read before and after the call. The allowance of one million leaves room
  // for small reads but is far below the 200 million of the file.
  EXPECT_LT(testing::bytesReadSoFar() - before, 1'000'000u) << "the file was read";
}

}  // namespace
}  // namespace ondrel
