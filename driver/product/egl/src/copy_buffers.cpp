// Copying a surface into a native pixmap.
#include "cobj/cpu_access.h"
#include "egl/src/display.h"
#include "egl/src/fourcc.h"
#include "egl/src/window.h"

namespace quor {
namespace {

bool can_copy(const egl_color_buffer& source, const egl_color_buffer& destination) {
  auto is_plain = [](cobj_pixel_format format) { return !cobj_format_is_yuv(format) && !format.is_ofbc(); };
  return source.width == destination.width && source.height == destination.height && is_plain(source.format) &&
         is_plain(destination.format) && channel_sizes(source.format) == channel_sizes(destination.format);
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
  uint8_t* first_row = egl_color_buffer_get_mapped_address(&pixmap, 0);
  int64_t pitch = egl_color_buffer_get_line_stride(&pixmap, 0);
  if (source.y_inversion != pixmap.y_inversion) {
    first_row += (pixmap.height - 1) * pitch;
    pitch = -pitch;
  }
  auto format =
      cobj_pixel_format(pixmap.format).set(cobj_pixel_format::kSrgb, source.format.get(cobj_pixel_format::kSrgb));
  cobj_surface_view view = cobj_view_init(cobj_surface_get_image(*eglp_color_buffer_get_instance(source)).get());
  if (cobj_view_copy(cobj_linear_plane(first_row, format, pitch), view) != CopyResult::Ok) return Result::Failure;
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
