#pragma once
// Test support: builds images in memory and writes them with the image libraries, so that codec
// and attachment tests decode what real encoders produce. A builder throws std::runtime_error
// when its library fails, except the HEIC one (see there).
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/ImageCodec.h"

namespace ondrel::testing {

using Rgba = std::array<std::uint8_t, 4>;

platform::Image makeImage(int width, int height, const std::function<Rgba(int, int)>& pixel);

// Opaque random colours: they do not compress, so encoded sizes follow the pixel count. The same
// seed gives the same pixels.
platform::Image noiseImage(int width, int height, std::uint32_t seed);

std::string makePNG(const platform::Image& image);

// Full-resolution chroma so that the colours of small test images survive.
std::string makeJPEG(const platform::Image& image);

// `orientation` is an EXIF orientation (6: stored rotated, shown turned 90° clockwise). Empty when
// libheif has no HEVC encoder, so that the caller can say why it cannot test.
std::string makeHEIC(const platform::Image& image, int orientation);

inline constexpr int kNoTransparentColor = -1;

struct GifFrame {
  int left, top, width, height;
  std::vector<std::uint8_t> indices;  // rows in display order
  int transparentIndex = kNoTransparentColor;
  bool interlaced = false;
};

// A GIF89a whose global palette is `palette`, with the frames in order.
std::string makeGIF(int width, int height, const std::vector<Rgba>& palette,
                    const std::vector<GifFrame>& frames);

// A GIF87a of one frame of random palette indices, so the LZW data does not shrink.
std::string makeNoiseGIF(int width, int height, std::uint32_t seed);

// Lossless.
std::string makeWebP(const platform::Image& image);

enum class TiffCompression { none, lzw };

// An RGBA TIFF (unassociated alpha) with the given EXIF-style orientation tag.
std::string makeTIFF(const platform::Image& image, int orientation = 1,
                     TiffCompression compression = TiffCompression::lzw);

}  // namespace ondrel::testing
