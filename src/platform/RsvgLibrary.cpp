/*
 * Resolves librsvg, GObject, GLib and cairo functions at run time into one table of function
 * pointers, all through a single library object. Both accessors read the same lazily built object,
 * so the table and the error text describe the same load attempt, and callers get the table only
 * if that attempt reports ok.
 */
#include "platform/internal/RsvgLibrary.h"

#include "platform/internal/LoadedLibrary.h"

namespace ondrel::platform::internal {

namespace {

struct LoadedRsvg {
  // Declared before the table and initialised first, so the constructor body can already look
  // names up in it.
  LoadedLibrary library{ONDREL_LIBRSVG_SONAME};
  RsvgLibrary functions{};

  LoadedRsvg() {
    library.find(functions.handleNewFromData, "rsvg_handle_new_from_data");
    library.find(functions.handleGetIntrinsicSizeInPixels,
                 "rsvg_handle_get_intrinsic_size_in_pixels");
    library.find(functions.handleGetIntrinsicDimensions, "rsvg_handle_get_intrinsic_dimensions");
    library.find(functions.handleRenderDocument, "rsvg_handle_render_document");
    library.find(functions.objectUnref, "g_object_unref");
    library.find(functions.errorFree, "g_error_free");
    library.find(functions.imageSurfaceCreate, "cairo_image_surface_create");
    library.find(functions.imageSurfaceGetData, "cairo_image_surface_get_data");
    library.find(functions.imageSurfaceGetStride, "cairo_image_surface_get_stride");
    library.find(functions.surfaceStatus, "cairo_surface_status");
    library.find(functions.surfaceFlush, "cairo_surface_flush");
    library.find(functions.surfaceDestroy, "cairo_surface_destroy");
    library.find(functions.create, "cairo_create");
    library.find(functions.destroy, "cairo_destroy");
  }
};

const LoadedRsvg& loadedRsvg() {
  // Built once, on the first call, even when threads race for it. A failed load is kept and not
  // tried again.
  static const LoadedRsvg loaded;
  return loaded;
}

}  // namespace

const RsvgLibrary* rsvgLibrary() {
  const auto& loaded = loadedRsvg();
  return loaded.library.ok() ? &loaded.functions : nullptr;
}

const char* rsvgLibraryError() { return loadedRsvg().library.error().c_str(); }

}  // namespace ondrel::platform::internal
