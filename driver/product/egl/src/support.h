// For window-system components and test harnesses outside the library, which reach EGL's objects only by their handles.
#pragma once

#include "cutils/flags.h"
#include "egl/src/winsys/winsys.h"

namespace quor {

// What a display still holds.
enum class DisplayRemnant : uint32_t {
  State = 1 << 0,
  WindowSystem = 1 << 1,
  Device = 1 << 2,
  Surfaces = 1 << 4,
  Contexts = 1 << 5,
  Images = 1 << 6,
  Syncs = 1 << 7,
};

extern "C" {

// After EGL_SUCCESS the object stays until it is released.
EGLint egl_check_display_valid_and_retain(EGLDisplay display);
void egl_display_release(EGLDisplay display);
EGLint egl_check_surface_valid_and_retain(EGLDisplay display, EGLSurface surface);
void egl_surface_release(EGLSurface surface);

// The caller vouches for the handles of all that follow.
void* egl_get_winsys_display(EGLDisplay display);
void* egl_get_winsys_surface(EGLDisplay display, EGLSurface surface);
// A compressed buffer needs a second body to be drawn to while it is shown.
EGLBoolean quor_egl_surface_get_front_buffer_rendering_supported(EGLSurface surface, uint8_t* is_compressed);
// Waits until every swap of a window has been presented. False when the window has become invalid.
EGLBoolean eglp_wait_buffer_displayed(EGLDisplay display, EGLSurface surface);

// A set of DisplayRemnant.
uint32_t eglp_find_unterminated_state(EGLDisplay display);
EGLBoolean eglp_has_display_terminated(EGLDisplay display);
// Replaces the configs with blank window configs, for the caller to fill in.
void eglp_display_create_default_configs(EGLDisplay display, unsigned count);
// Gives the XOR of a mapped buffer's pixels, and sets all their bits. Only for pixels of 1, 2 or 4 bytes.
uint32_t eglp_read_write_buffer(egl_color_buffer* buffer);
// 0 for success. A null value removes the setting.
int egl_env_set(const char* name, const char* value);

}  // extern "C"

}  // namespace quor
