#include "egl/src/support.h"

#include <cstring>

#include "cdbg/settings.h"
#include "egl/src/display.h"
#include "egl/src/fourcc.h"

namespace quor {

EGLint egl_check_display_valid_and_retain(EGLDisplay handle) {
  RefPtr<eglp_display> display;
  EGL_TRY(eglp_display_acquire(handle, display));
  (void)display.leak();
  return EGL_SUCCESS;
}

void egl_display_release(EGLDisplay display) { eglp_display_release_ref(*static_cast<eglp_display*>(display)); }

EGLint egl_check_surface_valid_and_retain(EGLDisplay display, EGLSurface handle) {
  if (handle == kReservedSurface) return EGL_SUCCESS;
  RefPtr<eglp_surface> surface;
  EGL_TRY(eglp_surface_acquire(*static_cast<eglp_display*>(display), handle, surface));
  (void)surface.leak();
  return EGL_SUCCESS;
}

void egl_surface_release(EGLSurface surface) {
  if (surface != kReservedSurface) ref_release(static_cast<eglp_surface*>(surface));
}

void* egl_get_winsys_display(EGLDisplay display) { return static_cast<eglp_display*>(display)->winsys_display; }

void* egl_get_winsys_surface(EGLDisplay, EGLSurface surface) {
  return surface == kReservedSurface ? nullptr : static_cast<eglp_surface*>(surface)->winsys_surface.value_or(nullptr);
}

EGLBoolean quor_egl_surface_get_front_buffer_rendering_supported(EGLSurface surface, uint8_t* is_compressed) {
  const egl_color_buffer* buffer =
      surface == kReservedSurface ? nullptr : static_cast<eglp_surface*>(surface)->target();
  *is_compressed = buffer && buffer->format.is_ofbc();
  return !*is_compressed || buffer->format.get(cobj_pixel_format::kOfbcDoubleBuffer);
}

EGLBoolean eglp_wait_buffer_displayed(EGLDisplay display, EGLSurface handle) {
  return eglp_surface_call(display, handle, [](eglp_thread_state&, eglp_surface& surface) {
    eglp_window_state& window = surface.window;
    {
      std::unique_lock lock(window.pending_mutex);
      window.none_pending.wait(lock, [&] { return window.pending_presents == 0; });
    }
    eglWaitNative(EGL_CORE_NATIVE_ENGINE);
    return require(window.is_valid, EGL_BAD_NATIVE_WINDOW);
  });
}

uint32_t eglp_find_unterminated_state(EGLDisplay handle) {
  const auto& display = *static_cast<eglp_display*>(handle);
  return Flags<DisplayRemnant>()
      .set(DisplayRemnant::State, display.state != DisplayState::Uninitialized)
      .set(DisplayRemnant::WindowSystem, display.winsys_display)
      .set(DisplayRemnant::Device, bool(display.device))
      .set(DisplayRemnant::Surfaces, !display.surfaces.empty())
      .set(DisplayRemnant::Contexts, !display.contexts.empty())
      .set(DisplayRemnant::Images, !display.images.empty())
      .set(DisplayRemnant::Syncs, !display.syncs.empty())
      .bits();
}

EGLBoolean eglp_has_display_terminated(EGLDisplay display) { return eglp_find_unterminated_state(display) == 0; }

void eglp_display_create_default_configs(EGLDisplay display, unsigned count) {
  eglp_config blank;
  blank.id = 1;
  blank.renderable_type = EGL_OPENGL_ES_BIT;
  blank.surface_type = EGL_WINDOW_BIT;
  static_cast<eglp_display*>(display)->configs.assign(count, blank);
}

uint32_t eglp_read_write_buffer(egl_color_buffer* buffer) {
  size_t pixel_size = egl_color_buffer_rgb_format_get_bpp(buffer->format.bits) / 8;
  if (!is_one_of(pixel_size, 1, 2, 4)) return 0;
  uint32_t sum = 0;
  uint8_t* row = egl_color_buffer_get_mapped_address(buffer, 0);
  for (uint32_t y = 0; y < buffer->height; ++y, row += egl_color_buffer_get_line_stride(buffer, 0)) {
    for (uint32_t x = 0; x < buffer->width; ++x) {
      uint32_t pixel = 0;
      std::memcpy(&pixel, row + x * pixel_size, pixel_size);
      sum ^= pixel;
    }
    std::memset(row, UINT8_MAX, buffer->width * pixel_size);
  }
  return sum;
}

int egl_env_set(const char* name, const char* value) { return to_underlying(cdbg_env_set(name, value)); }

}  // namespace quor
