/*
 * Loads libheif at run time and hands out a table of its functions, or null when the library does
 * not report itself ok. Opening it and looking up the symbols happens once, on the first call, and
 * later callers share that table.
 */
#include "platform/internal/HeifLibrary.h"

#include "platform/internal/LoadedLibrary.h"

namespace ondrel::platform::internal {

namespace {

struct LoadedHeif {
  LoadedLibrary library{ONDREL_LIBHEIF_SONAME};
  HeifLibrary functions{};

  LoadedHeif() {
    library.find(functions.checkFiletype, "heif_check_filetype");
    library.find(functions.mainBrand, "heif_main_brand");
    library.find(functions.contextAlloc, "heif_context_alloc");
    library.find(functions.contextFree, "heif_context_free");
    library.find(functions.contextReadFromMemoryWithoutCopy,
                 "heif_context_read_from_memory_without_copy");
    library.find(functions.contextGetPrimaryImageHandle, "heif_context_get_primary_image_handle");
    library.find(functions.imageHandleGetWidth, "heif_image_handle_get_width");
    library.find(functions.imageHandleGetHeight, "heif_image_handle_get_height");
    library.find(functions.imageHandleHasAlphaChannel, "heif_image_handle_has_alpha_channel");
    library.find(functions.imageHandleRelease, "heif_image_handle_release");
    library.find(functions.decodeImage, "heif_decode_image");
    library.find(functions.imageGetWidth, "heif_image_get_width");
    library.find(functions.imageGetHeight, "heif_image_get_height");
    library.find(functions.imageGetPlaneReadonly, "heif_image_get_plane_readonly");
    library.find(functions.imageRelease, "heif_image_release");
  }
};

const LoadedHeif& loadedHeif() {
  // A function's static is initialised once even when several threads arrive together. It also
  // keeps the library object alive beside the pointers found in it.
  static const LoadedHeif loaded;
  return loaded;
}

}  // namespace

const HeifLibrary* heifLibrary() {
  const auto& loaded = loadedHeif();
  // The pointer leads into the static object, so callers must not free it.
  return loaded.library.ok() ? &loaded.functions : nullptr;
}

}  // namespace ondrel::platform::internal
