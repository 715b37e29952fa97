#include "platform/ImageCodec.h"

#include <libheif/heif.h>
#include <png.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>

// Error handling of the C libraries: libpng is used through its simplified API and TurboJPEG and
// libheif return error codes, so no setjmp frame or error callback ever crosses this C++ code.

namespace ondrel::platform {

namespace {

using Failure = std::unexpected<ImageCodecError>;

Failure failure(ImageCodecErrorCode code, std::string message) {
  return Failure(ImageCodecError{code, std::move(message)});
}

const auto* bytePointer(std::string_view bytes) {
  return reinterpret_cast<const unsigned char*>(bytes.data());
}

struct Header {
  ImageFormat format;
  int width;  // as stored, before orientation
  int height;
  int orientation;  // EXIF values 1…8; HEIC transforms are applied by the decoder itself
};

// A stored image plus the orientation still to apply.
struct Decoded {
  Image image;
  int orientation = 1;
};

std::expected<void, ImageCodecError> checkSize(std::int64_t width, std::int64_t height) {
  if (width <= 0 || height <= 0)
    return failure(ImageCodecErrorCode::corrupt, "image has no pixels");
  if (width * height > ImageCodec::kMaxPixelCount)
    return failure(ImageCodecErrorCode::tooLarge, "image has too many pixels");
  return {};
}

bool swapsEdges(int orientation) { return orientation >= 5 && orientation <= 8; }

std::optional<ImageFormat> detectFormat(std::string_view bytes) {
  if (bytes.starts_with("\x89PNG\r\n\x1a\n")) return ImageFormat::png;
  if (bytes.starts_with("\xFF\xD8\xFF")) return ImageFormat::jpeg;
  auto headerLength = static_cast<int>(std::min<std::size_t>(bytes.size(), 4096));
  if (heif_check_filetype(bytePointer(bytes), headerLength) == heif_filetype_yes_supported) {
    auto brand = heif_main_brand(bytePointer(bytes), headerLength);
    if (brand != heif_avif && brand != heif_avis) return ImageFormat::heic;
  }
  return std::nullopt;
}

// --- JPEG orientation: tag 0x0112 of IFD0 in the APP1 "Exif" segment.

class TiffReader {
 public:
  explicit TiffReader(std::string_view tiff) : tiff_(tiff) {}
  bool readByteOrder() {
    if (tiff_.starts_with("II"))
      little_ = true;
    else if (tiff_.starts_with("MM"))
      little_ = false;
    else
      return false;
    return true;
  }
  std::optional<std::uint32_t> u16(std::uint64_t offset) const {
    if (offset + 2 > tiff_.size()) return std::nullopt;
    auto b0 = static_cast<std::uint8_t>(tiff_[offset]),
         b1 = static_cast<std::uint8_t>(tiff_[offset + 1]);
    return little_ ? (b1 << 8 | b0) : (b0 << 8 | b1);
  }
  std::optional<std::uint64_t> u32(std::uint64_t offset) const {
    auto a = u16(offset), b = u16(offset + 2);
    if (!a || !b) return std::nullopt;
    return little_ ? (std::uint64_t{*b} << 16 | *a) : (std::uint64_t{*a} << 16 | *b);
  }

 private:
  std::string_view tiff_;
  bool little_ = true;
};

std::optional<int> exifOrientation(std::string_view segment) {
  using namespace std::string_view_literals;
  if (!segment.starts_with("Exif\0\0"sv)) return std::nullopt;
  TiffReader tiff(segment.substr(6));
  if (!tiff.readByteOrder() || tiff.u16(2) != 42u) return std::nullopt;
  auto ifd = tiff.u32(4);
  if (!ifd) return std::nullopt;
  auto count = tiff.u16(*ifd);
  if (!count) return std::nullopt;
  for (std::uint64_t i = 0; i < *count; ++i) {
    std::uint64_t entry = *ifd + 2 + 12 * i;
    auto tag = tiff.u16(entry);
    if (!tag) return std::nullopt;
    if (*tag != 0x0112) continue;
    constexpr std::uint32_t kShort = 3;
    if (tiff.u16(entry + 2) != kShort) return std::nullopt;
    auto value = tiff.u16(entry + 8);
    if (!value || *value < 1 || *value > 8) return std::nullopt;
    return static_cast<int>(*value);
  }
  return std::nullopt;
}

int jpegOrientation(std::string_view bytes) {
  std::size_t pos = 2;  // after SOI
  while (pos + 4 <= bytes.size()) {
    if (static_cast<std::uint8_t>(bytes[pos]) != 0xFF) return 1;
    auto marker = static_cast<std::uint8_t>(bytes[pos + 1]);
    if (marker == 0xFF) {  // fill byte
      ++pos;
      continue;
    }
    if (marker == 0xDA || marker == 0xD9) return 1;  // image data starts: no more metadata
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      pos += 2;
      continue;
    }
    std::size_t length =
        static_cast<std::uint8_t>(bytes[pos + 2]) << 8 | static_cast<std::uint8_t>(bytes[pos + 3]);
    if (length < 2 || pos + 2 + length > bytes.size()) return 1;
    if (marker == 0xE1) {
      if (auto orientation = exifOrientation(bytes.substr(pos + 4, length - 2)))
        return *orientation;
    }
    pos += 2 + length;
  }
  return 1;
}

// --- JPEG

struct TurboJPEGDestroy {
  void operator()(void* handle) const { tjDestroy(handle); }
};
using TurboJPEGHandle = std::unique_ptr<void, TurboJPEGDestroy>;

struct TurboJPEGFree {
  void operator()(unsigned char* buffer) const { tjFree(buffer); }
};

std::string turboJPEGMessage(void* handle) { return tjGetErrorStr2(handle); }

std::expected<Header, ImageCodecError> jpegHeader(void* handle, std::string_view bytes) {
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  if (tjDecompressHeader3(handle, bytePointer(bytes), bytes.size(), &width, &height, &subsampling,
                          &colorspace) != 0)
    return failure(ImageCodecErrorCode::corrupt, "JPEG header: " + turboJPEGMessage(handle));
  if (colorspace == TJCS_CMYK || colorspace == TJCS_YCCK)
    return failure(ImageCodecErrorCode::unsupportedFormat, "CMYK JPEG images are not supported");
  if (auto sized = checkSize(width, height); !sized) return Failure(sized.error());
  return Header{ImageFormat::jpeg, width, height, jpegOrientation(bytes)};
}

// `minLongestEdge` > 0 lets the decoder scale down by a DCT factor as long as the longest edge
// stays at least that long.
std::expected<Decoded, ImageCodecError> decodeJPEG(std::string_view bytes, int minLongestEdge) {
  TurboJPEGHandle handle(tjInitDecompress());
  if (!handle) return failure(ImageCodecErrorCode::corrupt, "JPEG decoder unavailable");
  auto header = jpegHeader(handle.get(), bytes);
  if (!header) return Failure(header.error());
  int width = header->width, height = header->height;
  if (minLongestEdge > 0) {
    int count = 0;
    const tjscalingfactor* factors = tjGetScalingFactors(&count);
    for (int i = 0; factors && i < count; ++i) {
      const auto& factor = factors[i];
      if (factor.num > factor.denom) continue;
      int scaledWidth = TJSCALED(header->width, factor);
      int scaledHeight = TJSCALED(header->height, factor);
      if (std::max(scaledWidth, scaledHeight) >= minLongestEdge &&
          std::int64_t{scaledWidth} * scaledHeight < std::int64_t{width} * height) {
        width = scaledWidth;
        height = scaledHeight;
      }
    }
  }
  Image image{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4)};
  // Warnings count as failures: a truncated file would otherwise decode with a grey remainder.
  if (tjDecompress2(handle.get(), bytePointer(bytes), bytes.size(), image.rgba.data(), width, 0,
                    height, TJPF_RGBA, TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS) != 0)
    return failure(ImageCodecErrorCode::corrupt, "JPEG data: " + turboJPEGMessage(handle.get()));
  return Decoded{std::move(image), header->orientation};
}

// --- PNG

struct PNGImage {
  png_image image{};
  PNGImage() { image.version = PNG_IMAGE_VERSION; }
  ~PNGImage() { png_image_free(&image); }
  PNGImage(const PNGImage&) = delete;
  PNGImage& operator=(const PNGImage&) = delete;
};

std::expected<void, ImageCodecError> beginPNG(PNGImage& png, std::string_view bytes) {
  if (!png_image_begin_read_from_memory(&png.image, bytes.data(), bytes.size()))
    return failure(ImageCodecErrorCode::corrupt, std::string("PNG header: ") + png.image.message);
  return checkSize(png.image.width, png.image.height);
}

std::expected<Decoded, ImageCodecError> decodePNG(std::string_view bytes) {
  PNGImage png;
  if (auto begun = beginPNG(png, bytes); !begun) return Failure(begun.error());
  png.image.format = PNG_FORMAT_RGBA;
  Image image{static_cast<int>(png.image.width), static_cast<int>(png.image.height),
              std::vector<std::uint8_t>(PNG_IMAGE_SIZE(png.image))};
  if (!png_image_finish_read(&png.image, nullptr, image.rgba.data(), 0, nullptr))
    return failure(ImageCodecErrorCode::corrupt, std::string("PNG data: ") + png.image.message);
  return Decoded{std::move(image), 1};
}

// --- HEIC

struct HeifContextFree {
  void operator()(heif_context* context) const { heif_context_free(context); }
};
struct HeifHandleRelease {
  void operator()(heif_image_handle* handle) const { heif_image_handle_release(handle); }
};
struct HeifImageRelease {
  void operator()(heif_image* image) const { heif_image_release(image); }
};

Failure heifFailure(const heif_error& error) {
  if (error.subcode == heif_suberror_Security_limit_exceeded)
    return failure(ImageCodecErrorCode::tooLarge, std::string("HEIC: ") + error.message);
  bool unsupported =
      error.code == heif_error_Unsupported_filetype || error.code == heif_error_Unsupported_feature;
  return failure(
      unsupported ? ImageCodecErrorCode::unsupportedFormat : ImageCodecErrorCode::corrupt,
      std::string("HEIC: ") + error.message);
}

struct HeifPrimary {
  std::unique_ptr<heif_context, HeifContextFree> context;
  std::unique_ptr<heif_image_handle, HeifHandleRelease> handle;
};

// The bytes must outlive the result: the context reads them in place.
std::expected<HeifPrimary, ImageCodecError> openHeif(std::string_view bytes) {
  HeifPrimary primary{std::unique_ptr<heif_context, HeifContextFree>(heif_context_alloc()), {}};
  if (!primary.context) return failure(ImageCodecErrorCode::corrupt, "HEIC decoder unavailable");
  if (auto error = heif_context_read_from_memory_without_copy(primary.context.get(), bytes.data(),
                                                              bytes.size(), nullptr);
      error.code != heif_error_Ok)
    return heifFailure(error);
  heif_image_handle* handle = nullptr;
  if (auto error = heif_context_get_primary_image_handle(primary.context.get(), &handle);
      error.code != heif_error_Ok)
    return heifFailure(error);
  primary.handle.reset(handle);
  // The handle's size already has the rotation and mirroring applied.
  if (auto sized =
          checkSize(heif_image_handle_get_width(handle), heif_image_handle_get_height(handle));
      !sized)
    return Failure(sized.error());
  return primary;
}

std::expected<Decoded, ImageCodecError> decodeHeif(std::string_view bytes) {
  auto primary = openHeif(bytes);
  if (!primary) return Failure(primary.error());
  bool hasAlpha = heif_image_handle_has_alpha_channel(primary->handle.get()) != 0;
  heif_image* decoded = nullptr;
  if (auto error = heif_decode_image(
          primary->handle.get(), &decoded, heif_colorspace_RGB,
          hasAlpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, nullptr);
      error.code != heif_error_Ok)
    return heifFailure(error);
  std::unique_ptr<heif_image, HeifImageRelease> owned(decoded);
  int width = heif_image_get_width(decoded, heif_channel_interleaved);
  int height = heif_image_get_height(decoded, heif_channel_interleaved);
  // A coded image of another size than the file declares is malformed; its size would then not
  // be the one that properties() reports.
  if (width != heif_image_handle_get_width(primary->handle.get()) ||
      height != heif_image_handle_get_height(primary->handle.get()))
    return failure(ImageCodecErrorCode::corrupt, "HEIC: coded size differs from declared size");
  int stride = 0;
  const std::uint8_t* plane =
      heif_image_get_plane_readonly(decoded, heif_channel_interleaved, &stride);
  int channels = hasAlpha ? 4 : 3;
  if (!plane || stride < width * channels)
    return failure(ImageCodecErrorCode::corrupt, "HEIC: no pixel data");
  Image image{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4)};
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* row = plane + std::size_t(y) * stride;
    std::uint8_t* out = image.rgba.data() + std::size_t(y) * width * 4;
    for (int x = 0; x < width; ++x) {
      std::memcpy(out + x * 4, row + x * channels, 3);
      out[x * 4 + 3] = hasAlpha ? row[x * 4 + 3] : 255;
    }
  }
  return Decoded{std::move(image), 1};
}

// --- pixels

std::expected<Decoded, ImageCodecError> decodeStored(std::string_view bytes, int minLongestEdge) {
  auto format = detectFormat(bytes);
  if (!format)
    return failure(ImageCodecErrorCode::unsupportedFormat, "not a PNG, JPEG or HEIC image");
  switch (*format) {
    case ImageFormat::png:
      return decodePNG(bytes);
    case ImageFormat::jpeg:
      return decodeJPEG(bytes, minLongestEdge);
    case ImageFormat::heic:
      return decodeHeif(bytes);
  }
  return failure(ImageCodecErrorCode::unsupportedFormat, "unknown image format");
}

Image oriented(Image source, int orientation) {
  if (orientation <= 1 || orientation > 8) return source;
  const int w = source.width, h = source.height;
  Image result{swapsEdges(orientation) ? h : w, swapsEdges(orientation) ? w : h,
               std::vector<std::uint8_t>(source.rgba.size())};
  for (int dy = 0; dy < result.height; ++dy) {
    for (int dx = 0; dx < result.width; ++dx) {
      int sx = dx, sy = dy;
      switch (orientation) {
        case 2:
          sx = w - 1 - dx;
          break;
        case 3:
          sx = w - 1 - dx;
          sy = h - 1 - dy;
          break;
        case 4:
          sy = h - 1 - dy;
          break;
        case 5:
          sx = dy;
          sy = dx;
          break;
        case 6:
          sx = dy;
          sy = h - 1 - dx;
          break;
        case 7:
          sx = w - 1 - dy;
          sy = h - 1 - dx;
          break;
        case 8:
          sx = w - 1 - dy;
          sy = dx;
          break;
      }
      std::memcpy(&result.rgba[(std::size_t(dy) * result.width + dx) * 4],
                  &source.rgba[(std::size_t(sy) * w + sx) * 4], 4);
    }
  }
  return result;
}

// Area average, weighted by alpha so that transparent pixels do not darken their neighbours.
Image scaledDown(Image source, int maxPixelSize) {
  const int w = source.width, h = source.height;
  if (std::max(w, h) <= maxPixelSize) return source;
  auto shorter = [&](int edge, int longest) {
    return std::max(1,
                    static_cast<int>((std::int64_t{edge} * maxPixelSize + longest / 2) / longest));
  };
  const int dw = w >= h ? maxPixelSize : shorter(w, h);
  const int dh = w >= h ? shorter(h, w) : maxPixelSize;
  Image result{dw, dh, std::vector<std::uint8_t>(std::size_t(dw) * dh * 4)};
  for (int y = 0; y < dh; ++y) {
    const int y0 = static_cast<int>(std::int64_t{y} * h / dh);
    const int y1 = std::max(y0 + 1, static_cast<int>(std::int64_t{y + 1} * h / dh));
    for (int x = 0; x < dw; ++x) {
      const int x0 = static_cast<int>(std::int64_t{x} * w / dw);
      const int x1 = std::max(x0 + 1, static_cast<int>(std::int64_t{x + 1} * w / dw));
      std::uint64_t r = 0, g = 0, b = 0, a = 0, count = 0;
      for (int sy = y0; sy < y1; ++sy) {
        const std::uint8_t* p = &source.rgba[(std::size_t(sy) * w + x0) * 4];
        for (int sx = x0; sx < x1; ++sx, p += 4) {
          r += std::uint64_t{p[0]} * p[3];
          g += std::uint64_t{p[1]} * p[3];
          b += std::uint64_t{p[2]} * p[3];
          a += p[3];
          ++count;
        }
      }
      std::uint8_t* out = &result.rgba[(std::size_t(y) * dw + x) * 4];
      if (a > 0) {
        out[0] = static_cast<std::uint8_t>((r + a / 2) / a);
        out[1] = static_cast<std::uint8_t>((g + a / 2) / a);
        out[2] = static_cast<std::uint8_t>((b + a / 2) / a);
      }
      out[3] = static_cast<std::uint8_t>((a + count / 2) / count);
    }
  }
  return result;
}

}  // namespace

std::expected<ImageProperties, ImageCodecError> ImageCodec::properties(std::string_view bytes) {
  auto format = detectFormat(bytes);
  if (!format)
    return failure(ImageCodecErrorCode::unsupportedFormat, "not a PNG, JPEG or HEIC image");
  switch (*format) {
    case ImageFormat::png: {
      PNGImage png;
      if (auto begun = beginPNG(png, bytes); !begun) return Failure(begun.error());
      return ImageProperties{ImageFormat::png, static_cast<int>(png.image.width),
                             static_cast<int>(png.image.height)};
    }
    case ImageFormat::jpeg: {
      TurboJPEGHandle handle(tjInitDecompress());
      if (!handle) return failure(ImageCodecErrorCode::corrupt, "JPEG decoder unavailable");
      auto header = jpegHeader(handle.get(), bytes);
      if (!header) return Failure(header.error());
      bool swap = swapsEdges(header->orientation);
      return ImageProperties{ImageFormat::jpeg, swap ? header->height : header->width,
                             swap ? header->width : header->height};
    }
    case ImageFormat::heic: {
      auto primary = openHeif(bytes);
      if (!primary) return Failure(primary.error());
      return ImageProperties{ImageFormat::heic, heif_image_handle_get_width(primary->handle.get()),
                             heif_image_handle_get_height(primary->handle.get())};
    }
  }
  return failure(ImageCodecErrorCode::unsupportedFormat, "unknown image format");
}

std::expected<Image, ImageCodecError> ImageCodec::decode(std::string_view bytes) {
  auto decoded = decodeStored(bytes, 0);
  if (!decoded) return Failure(decoded.error());
  return oriented(std::move(decoded->image), decoded->orientation);
}

std::expected<Image, ImageCodecError> ImageCodec::thumbnail(std::string_view bytes,
                                                            int maxPixelSize) {
  if (maxPixelSize < 1)
    return failure(ImageCodecErrorCode::invalidArgument, "thumbnail size must be positive");
  auto decoded = decodeStored(bytes, maxPixelSize);
  if (!decoded) return Failure(decoded.error());
  return oriented(scaledDown(std::move(decoded->image), maxPixelSize), decoded->orientation);
}

std::expected<std::string, ImageCodecError> ImageCodec::encodeJPEG(const Image& image,
                                                                   double quality) {
  constexpr int kMaxJPEGEdge = 65'535;
  if (image.width < 1 || image.height < 1 || image.width > kMaxJPEGEdge ||
      image.height > kMaxJPEGEdge ||
      image.rgba.size() != std::size_t(image.width) * image.height * 4)
    return failure(ImageCodecErrorCode::invalidArgument, "image size does not match its pixels");
  if (!std::isfinite(quality) || quality < 0 || quality > 1)
    return failure(ImageCodecErrorCode::invalidArgument, "JPEG quality must be from 0 to 1");
  std::vector<std::uint8_t> rgb(std::size_t(image.width) * image.height * 3);
  for (std::size_t i = 0, o = 0; i < image.rgba.size(); i += 4, o += 3) {
    unsigned alpha = image.rgba[i + 3];
    for (int c = 0; c < 3; ++c)
      rgb[o + c] =
          static_cast<std::uint8_t>((image.rgba[i + c] * alpha + 255 * (255 - alpha) + 127) / 255);
  }
  TurboJPEGHandle handle(tjInitCompress());
  if (!handle) return failure(ImageCodecErrorCode::encodingFailed, "JPEG encoder unavailable");
  int level = std::clamp(static_cast<int>(std::lround(quality * 100)), 1, 100);
  unsigned char* output = nullptr;
  unsigned long outputSize = 0;
  int status = tjCompress2(handle.get(), rgb.data(), image.width, 0, image.height, TJPF_RGB,
                           &output, &outputSize, TJSAMP_420, level, 0);
  std::unique_ptr<unsigned char, TurboJPEGFree> owned(output);
  if (status != 0 || !output)
    return failure(ImageCodecErrorCode::encodingFailed, "JPEG: " + turboJPEGMessage(handle.get()));
  return std::string(reinterpret_cast<const char*>(output), outputSize);
}

}  // namespace ondrel::platform
