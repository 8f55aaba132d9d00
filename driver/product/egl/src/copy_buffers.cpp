// Copying a surface into a native pixmap.
#include "cobj/cpu_access.h"
#include "egl/src/display.h"
#include "egl/src/fourcc.h"
#include "egl/src/window.h"

namespace quor {
namespace {

// A window's buffer may be turned against the picture that the application sees, which is what the pixmap gets.
bool can_copy(const egl_color_buffer& source, const egl_color_buffer& destination) {
  auto is_plain = [](cobj_pixel_format format) { return !cobj_format_is_yuv(format) && !format.is_ofbc(); };
  return source.surface_extent() == destination.surface_extent() && is_plain(source.format) &&
         is_plain(destination.format) && channel_sizes(source.format) == channel_sizes(destination.format);
}

// Where in the pixmap each pixel of the source goes, with the source walked as it is stored: the copy turns the
// picture upright, and mirrors it when only one of the two has its top row first.
cobj_plane_map pixmap_plane(const egl_color_buffer& source, egl_color_buffer& pixmap, cobj_pixel_format format) {
  const int64_t last_column = int64_t{source.width} - 1, last_row = int64_t{source.height} - 1;
  const int64_t pixel = egl_color_buffer_rgb_format_get_bpp(pixmap.format.bits) / CHAR_BIT;
  const int64_t pitch = egl_color_buffer_get_line_stride(&pixmap, 0);
  auto offset_of = [&](int64_t column, int64_t row) {
    auto [x, y] = source.rotation == 90    ? std::pair(last_row - row, column)
                  : source.rotation == 180 ? std::pair(last_column - column, last_row - row)
                  : source.rotation == 270 ? std::pair(row, last_column - column)
                                           : std::pair(column, row);
    if (source.y_inversion != pixmap.y_inversion) y = int64_t{pixmap.height} - 1 - y;
    return x * pixel + y * pitch;
  };
  cobj_plane_map plane =
      cobj_linear_plane(egl_color_buffer_get_mapped_address(&pixmap, 0) + offset_of(0, 0), format, pitch);
  plane.x_step = (offset_of(1, 0) - offset_of(0, 0)) * CHAR_BIT;
  plane.y_step = (offset_of(0, 1) - offset_of(0, 0)) * CHAR_BIT;
  return plane;
}

Result finish_rendering(gles_context& gles) {
  RefPtr<cmar_event> done;
  if (!gles_egl_flush(gles, true)) return Result::Failure;
  TRY(gles_drawable_flush(gles, &done, nullptr, false));
  return done && is_error(cmar_event_wait(*done)) ? Result::Failure : Result::Ok;
}

// The bits are copied as they are, whichever of the two is sRGB-encoded.
Result copy_pixels(egl_color_buffer& source, egl_color_buffer& pixmap) {
  if (egl_color_buffer_map(&pixmap) != EGL_SUCCESS) return Result::OutOfMemory;
  auto format =
      cobj_pixel_format(pixmap.format).set(cobj_pixel_format::kSrgb, source.format.get(cobj_pixel_format::kSrgb));
  cobj_surface_view view = cobj_view_init(cobj_surface_get_image(*eglp_color_buffer_get_instance(source)).get());
  if (cobj_view_copy(pixmap_plane(source, pixmap, format), view) != CopyResult::Ok) return Result::Failure;
  egl_color_buffer_flush_mapping_to_gpu(&pixmap);
  return Result::Ok;
}

}  // namespace
}  // namespace quor

using namespace quor;

EGLBoolean eglCopyBuffers(EGLDisplay display, EGLSurface handle, EGLNativePixmapType pixmap) {
  return eglp_surface_call(display, handle, [&](eglp_thread_state& thread, eglp_surface& surface) {
    if (&surface != thread.draw) return EGL_BAD_SURFACE;
    if (surface.is_window() && failed(eglp_window_acquire_callback(&surface))) return EGL_BAD_SURFACE;
    egl_color_buffer& source = *surface.target();
    if (source.is_protected) return EGL_BAD_ACCESS;

    std::vector<ColorBufferPtr> layers;
    if (pixmap)
      eglp_get_native_buffers(surface.display, EGL_NATIVE_PIXMAP_KHR, nullptr,
                              reinterpret_cast<EGLClientBuffer>(pixmap), nullptr, layers);
    if (layers.size() != 1) return EGL_BAD_NATIVE_PIXMAP;
    if (!can_copy(source, *layers[0])) return EGL_BAD_MATCH;
    return require(!failed(finish_rendering(*thread.context->gles)) && !failed(copy_pixels(source, *layers[0])),
                   EGL_BAD_ALLOC);
  });
}
