#pragma once
// SVG documents drawn into bitmaps (librsvg over cairo): the vector side of this platform's
// images. A document is parsed once to check it and to read its intrinsic size; each drawing
// parses the kept source again, so one `VectorImage` may be drawn from several threads at once.
// Documents are read from bytes with no base location, so they can load nothing beside
// themselves (no external images, style sheets or fonts by file).
//
// Every call blocks for the whole parse or drawing; the functions keep no state of their own.
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "platform/ImageCodec.h"

namespace ondrel::platform {

enum class VectorImageErrorCode {
  malformed,     // not an SVG document librsvg can read
  noSize,        // the document states no width and height and has no view box
  invalidSize,   // a bitmap size that is not positive or exceeds ImageCodec::kMaxPixelCount
  drawingFailed  // librsvg or cairo refused the drawing
};

struct VectorImageError {
  VectorImageErrorCode code;
  std::string message;  // English, for logs
  bool operator==(const VectorImageError&) const = default;
};

class VectorImage {
 public:
  static std::expected<VectorImage, VectorImageError> parse(std::string_view svg);

  // The document's own size in CSS pixels (its width and height, else its view box).
  double width() const { return width_; }
  double height() const { return height_; }

  // The whole document scaled into `width` × `height` pixels (8-bit RGBA, not premultiplied),
  // its aspect ratio kept as the document asks (centred by default).
  std::expected<Image, VectorImageError> draw(int width, int height) const;

 private:
  VectorImage(std::shared_ptr<const std::string> source, double width, double height)
      : source_(std::move(source)), width_(width), height_(height) {}

  std::shared_ptr<const std::string> source_;
  double width_ = 0;
  double height_ = 0;
};

}  // namespace ondrel::platform
