#pragma once
// librsvg, opened on first use: with the fifty libraries it brings it added about 13 ms to the
// start of every process that links the vector images, most of which never draw one. Cairo and
// GObject's calls are found through it too (it links them), so the drawing links neither.
#include <cairo.h>
#include <librsvg/rsvg.h>

namespace ondrel::platform::internal {

struct RsvgLibrary {
  decltype(&rsvg_handle_new_from_data) handleNewFromData;
  decltype(&rsvg_handle_get_intrinsic_size_in_pixels) handleGetIntrinsicSizeInPixels;
  decltype(&rsvg_handle_get_intrinsic_dimensions) handleGetIntrinsicDimensions;
  decltype(&rsvg_handle_render_document) handleRenderDocument;
  decltype(&g_object_unref) objectUnref;
  decltype(&g_error_free) errorFree;
  decltype(&cairo_image_surface_create) imageSurfaceCreate;
  decltype(&cairo_image_surface_get_data) imageSurfaceGetData;
  decltype(&cairo_image_surface_get_stride) imageSurfaceGetStride;
  decltype(&cairo_surface_status) surfaceStatus;
  decltype(&cairo_surface_flush) surfaceFlush;
  decltype(&cairo_surface_destroy) surfaceDestroy;
  decltype(&cairo_create) create;
  decltype(&cairo_destroy) destroy;
};

// The entry points, loaded once per process on the first call (from any thread); nullptr when
// the library cannot be loaded, which `rsvgLibraryError()` then explains.
const RsvgLibrary* rsvgLibrary();
const char* rsvgLibraryError();

}  // namespace ondrel::platform::internal
