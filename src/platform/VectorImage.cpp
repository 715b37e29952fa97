/*
 * Turns SVG text into a checked, sized document and then into straight RGBA bitmaps, calling
 * librsvg and cairo through a loaded function table. Parsing opens a handle only to prove the text
 * readable and to find its size, then keeps a copy of the text. Drawing opens a new handle from
 * that copy, renders into a cairo surface and converts the pixels. Each step hands back an error
 * value, which the callers pass on unchanged.
 */
#include "platform/VectorImage.h"

#include <cmath>

#include "platform/internal/RsvgLibrary.h"

namespace ondrel::platform {

namespace {

using Failure = std::unexpected<VectorImageError>;

// The `std::unexpected` wrapper converts to any `std::expected` with this error type, so one
// helper serves functions with different results.
Failure failure(VectorImageErrorCode code, std::string message) {
  return Failure(VectorImageError{code, std::move(message)});
}

// A library that cannot be loaded is reported as `drawingFailed`, from `parse` as well as from
// `draw`.
std::expected<const internal::RsvgLibrary*, VectorImageError> loadedRsvg() {
  if (const auto* rsvg = internal::rsvgLibrary()) return rsvg;
  return failure(VectorImageErrorCode::drawingFailed, internal::rsvgLibraryError());
}

// The deleter carries the function table because the unref, too, is reached through it.
struct HandleRelease {
  const internal::RsvgLibrary* rsvg;
  void operator()(RsvgHandle* handle) const { rsvg->objectUnref(handle); }
};
using Handle = std::unique_ptr<RsvgHandle, HandleRelease>;

std::expected<Handle, VectorImageError> openHandle(const internal::RsvgLibrary& rsvg,
                                                   std::string_view svg) {
  GError* error = nullptr;
  // Bytes without a base file: references to other files cannot be resolved, so none is read.
  RsvgHandle* handle =
      rsvg.handleNewFromData(reinterpret_cast<const guint8*>(svg.data()), svg.size(), &error);
  if (!handle) {
    // The text is copied out first, since freeing the error frees its message as well.
    std::string message = error && error->message ? error->message : "unreadable SVG";
    if (error) rsvg.errorFree(error);
    return failure(VectorImageErrorCode::malformed, std::move(message));
  }
  return Handle(handle, HandleRelease{&rsvg});
}

}  // namespace

std::expected<VectorImage, VectorImageError> VectorImage::parse(std::string_view svg) {
  auto rsvg = loadedRsvg();
  if (!rsvg) return std::unexpected(rsvg.error());
  auto handle = openHandle(**rsvg, svg);
  if (!handle) return std::unexpected(handle.error());
  double width = 0;
  double height = 0;
  if (!(*rsvg)->handleGetIntrinsicSizeInPixels(handle->get(), &width, &height)) {
    // Sizes in percentages: the view box gives the proportions.
    gboolean hasWidth = false, hasHeight = false, hasViewBox = false;
    RsvgLength w, h;
    RsvgRectangle box;
    (*rsvg)->handleGetIntrinsicDimensions(handle->get(), &hasWidth, &w, &hasHeight, &h, &hasViewBox,
                                          &box);
    if (!hasViewBox) return failure(VectorImageErrorCode::noSize, "the SVG states no size");
    // A view box of `0 0 20 10` gives 20 × 10; its origin plays no part.
    width = box.width;
    height = box.height;
  }
  // A document with `width="0"` parses but stops here, so a constructed image has finite, positive
  // sizes.
  if (!(std::isfinite(width) && std::isfinite(height) && width > 0 && height > 0)) {
    return failure(VectorImageErrorCode::noSize, "the SVG has an empty size");
  }
  // The view may not outlive the call, so the text is copied; copies of the image share that one
  // string.
  return VectorImage(std::make_shared<const std::string>(svg), width, height);
}

std::expected<Image, VectorImageError> VectorImage::draw(int width, int height) const {
  // Widening before the product keeps large sizes from overflowing `int`: 2^20 × 2^20 is 2^40.
  if (width <= 0 || height <= 0 || std::int64_t{width} * height > ImageCodec::kMaxPixelCount) {
    return failure(VectorImageErrorCode::invalidSize, "bitmap size out of range");
  }
  auto loaded = loadedRsvg();
  if (!loaded) return std::unexpected(loaded.error());
  const auto& rsvg = **loaded;
  auto handle = openHandle(rsvg, *source_);
  if (!handle) return std::unexpected(handle.error());
  cairo_surface_t* surface = rsvg.imageSurfaceCreate(CAIRO_FORMAT_ARGB32, width, height);
  // Cairo returns a surface object even on failure, so the status tells, and the object still
  // needs destroying.
  if (rsvg.surfaceStatus(surface) != CAIRO_STATUS_SUCCESS) {
    rsvg.surfaceDestroy(surface);
    return failure(VectorImageErrorCode::drawingFailed, "cannot create the bitmap");
  }
  cairo_t* context = rsvg.create(surface);
  RsvgRectangle viewport{0, 0, static_cast<double>(width), static_cast<double>(height)};
  GError* error = nullptr;
  const bool drawn = rsvg.handleRenderDocument(handle->get(), context, &viewport, &error);
  // Released before the result is looked at, which leaves both paths only the surface to free.
  rsvg.destroy(context);
  if (!drawn) {
    std::string message = error && error->message ? error->message : "drawing failed";
    if (error) rsvg.errorFree(error);
    rsvg.surfaceDestroy(surface);
    return failure(VectorImageErrorCode::drawingFailed, std::move(message));
  }
  // Cairo requires a flush before its pixel memory is read directly.
  rsvg.surfaceFlush(surface);
  // Cairo keeps premultiplied native-endian ARGB words; the platform's images are straight RGBA.
  Image image{width, height,
              std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
  const unsigned char* data = rsvg.imageSurfaceGetData(surface);
  // Surface rows may be padded, so they advance by stride, while the output rows are packed.
  const int stride = rsvg.imageSurfaceGetStride(surface);
  for (int y = 0; y < height; ++y) {
    const auto* row =
        reinterpret_cast<const std::uint32_t*>(data + static_cast<std::size_t>(y) * stride);
    for (int x = 0; x < width; ++x) {
      const std::uint32_t argb = row[x];
      const std::uint32_t a = argb >> 24;
      auto* out = &image.rgba[(static_cast<std::size_t>(y) * width + x) * 4];
      // Undoes the premultiplication, rounding to nearest: colour 1 at alpha 3 gives (255 + 1) / 3
      // = 85. Zero alpha would divide by zero, and the cap keeps a colour above its alpha from
      // wrapping in a byte.
      auto straight = [a](std::uint32_t c) {
        return static_cast<std::uint8_t>(
            a == 0 ? 0 : std::min<std::uint32_t>(255, (c * 255 + a / 2) / a));
      };
      out[0] = straight((argb >> 16) & 0xff);
      out[1] = straight((argb >> 8) & 0xff);
      out[2] = straight(argb & 0xff);
      out[3] = static_cast<std::uint8_t>(a);
    }
  }
  rsvg.surfaceDestroy(surface);
  return image;
}

}  // namespace ondrel::platform
