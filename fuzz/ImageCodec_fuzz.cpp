// Image bytes from untrusted files: decoding, thumbnails and re-encoding must never crash, and a
// decoded image always has the pixels its size promises.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/ImageCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using ondrel::platform::ImageCodec;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto properties = ImageCodec::properties(bytes);
  auto image = ImageCodec::decode(bytes);
  if (image) {
    if (!properties || properties->width != image->width || properties->height != image->height)
      std::abort();
    if (image->rgba.size() != std::size_t(image->width) * image->height * 4) std::abort();
  }
  auto thumbnail = ImageCodec::thumbnail(bytes, 1 + (size % 64));
  if (thumbnail) {
    if (std::max(thumbnail->width, thumbnail->height) > int(1 + (size % 64))) std::abort();
    if (!ImageCodec::encodeJPEG(*thumbnail, 0.5)) std::abort();
  }
  return 0;
}
