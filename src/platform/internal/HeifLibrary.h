#pragma once
// libheif, opened on first use: with the decoders it links (x265, libde265, aom, dav1d) it added
// about 6 ms to the start of every process that links the image codec, nearly none of which ever
// meets a HEIC image.
#include <libheif/heif.h>

namespace ondrel::platform::internal {

struct HeifLibrary {
  decltype(&heif_check_filetype) checkFiletype;
  decltype(&heif_main_brand) mainBrand;
  decltype(&heif_context_alloc) contextAlloc;
  decltype(&heif_context_free) contextFree;
  decltype(&heif_context_read_from_memory_without_copy) contextReadFromMemoryWithoutCopy;
  decltype(&heif_context_get_primary_image_handle) contextGetPrimaryImageHandle;
  decltype(&heif_image_handle_get_width) imageHandleGetWidth;
  decltype(&heif_image_handle_get_height) imageHandleGetHeight;
  decltype(&heif_image_handle_has_alpha_channel) imageHandleHasAlphaChannel;
  decltype(&heif_image_handle_release) imageHandleRelease;
  decltype(&heif_decode_image) decodeImage;
  decltype(&heif_image_get_width) imageGetWidth;
  decltype(&heif_image_get_height) imageGetHeight;
  decltype(&heif_image_get_plane_readonly) imageGetPlaneReadonly;
  decltype(&heif_image_release) imageRelease;
};

// The library's entry points, loaded once per process on the first call (from any thread);
// nullptr when it cannot be loaded (no HEIC image is then recognised).
const HeifLibrary* heifLibrary();

}  // namespace ondrel::platform::internal
