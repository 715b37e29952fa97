// The HEIC test images, apart from the other formats' builders: only the tests that make one link
// libheif (and the codecs it loads, whose start-up code runs in every process that links them).
#include <libheif/heif.h>

#include <cstring>
#include <memory>

#include "testing/TestImages.h"

namespace ondrel::testing {

// Encodes the image as HEVC in a HEIF container and returns the file's bytes. An empty string
// means that no HEVC encoder was available, or that encoding or writing failed, so callers have to
// check for it.
std::string makeHEIC(const platform::Image& image, int orientation) {
  std::unique_ptr<heif_context, decltype(&heif_context_free)> context(heif_context_alloc(),
                                                                      heif_context_free);
  heif_encoder* rawEncoder = nullptr;
  if (heif_context_get_encoder_for_format(context.get(), heif_compression_HEVC, &rawEncoder).code)
    return {};
  std::unique_ptr<heif_encoder, decltype(&heif_encoder_release)> encoder(rawEncoder,
                                                                         heif_encoder_release);
  heif_image* rawImage = nullptr;
  heif_image_create(image.width, image.height, heif_colorspace_RGB, heif_chroma_interleaved_RGB,
                    &rawImage);
  std::unique_ptr<heif_image, decltype(&heif_image_release)> heifImage(rawImage,
                                                                       heif_image_release);
  heif_image_add_plane(rawImage, heif_channel_interleaved, image.width, image.height, 8);
  int stride = 0;
  // The plane's rows may be padded, so libheif reports the stride and the copy steps by it rather
  // than by width * 3.
  std::uint8_t* plane = heif_image_get_plane(rawImage, heif_channel_interleaved, &stride);
  // Three of the four RGBA bytes are copied, which drops alpha. In an image 10 wide, pixel (2, 1)
  // is read from offset (10 + 2) * 4 = 48 and written at stride + 6.
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x)
      std::memcpy(plane + y * stride + x * 3, &image.rgba[(std::size_t(y) * image.width + x) * 4],
                  3);
  // The orientation travels as an encoding option; the pixels themselves are not turned here.
  std::unique_ptr<heif_encoding_options, decltype(&heif_encoding_options_free)> options(
      heif_encoding_options_alloc(), heif_encoding_options_free);
  // libheif numbers its orientations as EXIF does.
  options->image_orientation = static_cast<heif_orientation>(orientation);
  if (heif_context_encode_image(context.get(), rawImage, encoder.get(), options.get(), nullptr)
          .code)
    return {};
  std::string bytes;
  // libheif hands over the finished data through this callback, whose last argument is the string
  // passed to heif_context_write. Appending keeps the result right even if the data came in
  // several pieces.
  heif_writer writer{1, [](heif_context*, const void* data, std::size_t size, void* out) {
                       static_cast<std::string*>(out)->append(static_cast<const char*>(data), size);
                       return heif_error{heif_error_Ok, heif_suberror_Unspecified, ""};
                     }};
  if (heif_context_write(context.get(), &writer, &bytes).code) return {};
  return bytes;
}

}  // namespace ondrel::testing
