#pragma once
// Image decoding and JPEG encoding: the image source and image destination of this platform.
//
// Decodes PNG, JPEG, HEIC, GIF, WebP and TIFF from bytes into 8-bit RGBA with the stored
// orientation applied (the EXIF orientation of a JPEG, the rotation and mirroring boxes of a HEIC,
// the orientation tag of a TIFF), so widths and heights are always as displayed. Of an animated GIF
// or WebP only the first frame is decoded, on a canvas of the animation's size. Bad input (not an
// image, truncated, corrupt, or larger than kMaxPixelCount pixels) gives an ImageCodecError; the
// pixel cap is checked from the header before any pixel buffer is allocated.
//
// Every call blocks for the whole decode or encode: callers run it off the main executor. The
// functions keep no state and may run on several threads at once.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace ondrel::platform {

enum class ImageFormat { png, jpeg, heic, gif, webp, tiff };

enum class ImageCodecErrorCode {
  unsupportedFormat,  // none of the formats above, or a variant of one that is not supported
  corrupt,            // truncated or malformed
  tooLarge,           // more than kMaxPixelCount pixels, or a file over kMaxFileBytes
  invalidArgument,    // an empty image, a size or quality out of range
  encodingFailed,
  unreadable,  // the file could not be opened or read
};

struct ImageCodecError {
  ImageCodecErrorCode code;
  std::string message;  // English, for logs
  bool operator==(const ImageCodecError&) const = default;
};

struct ImageProperties {
  ImageFormat format = ImageFormat::png;
  int width = 0;  // as displayed, orientation applied
  int height = 0;
  bool operator==(const ImageProperties&) const = default;
};

// 8-bit RGBA, not premultiplied, rows top to bottom without padding.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
  bool operator==(const Image&) const = default;
};

class ImageCodec {
 public:
  // 64 Mi pixels: the largest phone photos fit, and a decoded image stays within 256 MiB.
  static constexpr std::int64_t kMaxPixelCount = std::int64_t{64} * 1024 * 1024;
  // 64 MiB: a photo at the pixel cap compresses far below it, and no service takes a larger image
  // file. A file over it is refused from its size before any byte of it is read.
  static constexpr std::int64_t kMaxFileBytes = std::int64_t{64} * 1024 * 1024;

  // The bytes of the image file at `path`, read in one piece of its size; a file over
  // kMaxFileBytes is `tooLarge`, unread.
  static std::expected<std::string, ImageCodecError> readFile(const std::filesystem::path& path);

  // Reads only the header (and a JPEG's orientation tag).
  static std::expected<ImageProperties, ImageCodecError> properties(std::string_view bytes);
  static std::expected<Image, ImageCodecError> decode(std::string_view bytes);
  // The image scaled down so that its longest edge is at most `maxPixelSize` (never scaled up),
  // orientation applied.
  static std::expected<Image, ImageCodecError> thumbnail(std::string_view bytes, int maxPixelSize);
  // `quality` from 0 (smallest) to 1 (best). Transparent pixels are composited onto white.
  static std::expected<std::string, ImageCodecError> encodeJPEG(const Image& image, double quality);
  // A single 8-bit RGBA PNG image.
  static std::expected<std::string, ImageCodecError> encodePNG(const Image& image);
};

}  // namespace ondrel::platform
