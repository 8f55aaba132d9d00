// All that EGL asks of a window system. Results of type EGLint are EGL error codes unless they say otherwise.
#pragma once

#include <cstdint>

#include "egl/src/egl.h"

namespace quor {

struct egl_color_buffer;
struct egl_color_buffer_group;
struct eglp_config;
struct eglp_display;

enum class ConfigMatch : EGLint { Exact, AtLeast, Mask, Ignored };

// A config attribute, and how eglChooseConfig treats it.
struct egl_winsys_config_attribute {
  EGLint name;
  EGLint default_value;
  ConfigMatch match;
  EGLBoolean (*is_valid)(EGLint requested) = nullptr;
};

// In pixels of the surface, from its lower left corner.
struct egl_rectangle {
  EGLint x, y, width, height;
};

// `display` is what display_init returned, and `surface` what one of the two creation functions gave. A function that
// has a default may be null.
struct egl_winsys_implementation {
  // Default: only EGL_DEFAULT_DISPLAY is acceptable.
  EGLint (*check_native_display)(EGLNativeDisplayType native, const EGLint* attributes,
                                 EGLBoolean* acceptable) = nullptr;
  // Null on failure.
  void* (*display_init)(EGLNativeDisplayType native, eglp_display* owner, const EGLint* attributes) = nullptr;
  // Default: none. The records stay the window system's.
  void (*get_config_attributes)(void* display, const egl_winsys_config_attribute** records, EGLint* count) = nullptr;
  void (*display_term)(void* display) = nullptr;
  // May rewrite the values. A config that is left without a surface type is dropped.
  void (*filter_configs)(void* display, EGLint* const* lists, EGLint count) = nullptr;
  // Default: none.
  const char* (*get_extensions)() = nullptr;
  EGLint (*window_surface_create)(void* display, EGLNativeWindowType window, EGLSurface owner, eglp_config* config,
                                  void** surface, EGLBoolean is_protected, EGLint list_end) = nullptr;
  EGLint (*pixmap_surface_check)(void* display, EGLNativePixmapType pixmap, EGLSurface owner, void** surface) = nullptr;
  void (*surface_destroy)(void* display, void* surface) = nullptr;
  // May block. The buffer comes with a reference, its age and its rotation.
  EGLint (*acquire_buffer)(void* display, void* surface, egl_color_buffer** buffer) = nullptr;
  // The rectangles are clipped; null with a count of 1 is the whole buffer. False makes the window invalid.
  EGLBoolean (*display_buffer)(void* display, void* surface, egl_color_buffer* buffer, EGLint count,
                               const egl_rectangle* damage) = nullptr;
  // 0 when it is not known.
  uint64_t (*pixmap_get_format)(void* display, EGLNativePixmapType pixmap, eglp_config* config) = nullptr;
  // Default: every target is refused. The caller gets the group, and a reference to each layer.
  EGLint (*get_image_color_buffers)(void* display, EGLenum target, eglp_config* config, EGLClientBuffer buffer,
                                    const EGLint* attributes, egl_color_buffer_group** layers) = nullptr;
  void* unused_after_images = nullptr;
  // Default: success.
  EGLBoolean (*wait_native)(void* display, EGLint engine) = nullptr;
  // Default: the interval is only recorded.
  void (*set_swap_interval)(void* display, void* surface, EGLint interval) = nullptr;
  // The value, or EGL_UNKNOWN.
  EGLint (*window_query)(void* surface, EGLint attribute) = nullptr;
  // Takes back an acquired buffer that will not be presented. Default: nothing.
  void (*buffer_returned)(void* display, void* surface, egl_color_buffer* buffer) = nullptr;
  // Default: the pointer is the handle.
  EGLNativePixmapType (*platform_pixmap_to_native)(void* pixmap) = nullptr;
  // A second opinion on an attribute that EGL does not know. Default: it is refused.
  EGLint (*check_image_attribute)(EGLenum target, EGLint attribute) = nullptr;
  void* unused_after_attributes[2] = {};
  // Both are needed for configs with EGL_MUTABLE_RENDER_BUFFER_BIT_KHR.
  EGLBoolean (*set_single_buffer)(void* surface, EGLBoolean enable) = nullptr;
  void (*present_single_buffer)(void* surface, egl_color_buffer* buffer, EGLBoolean leaving) = nullptr;
  // Default: EGL_BAD_PARAMETER. The descriptor stays the client buffer's.
  EGLint (*client_buffer_get_fd)(EGLClientBuffer buffer, int* fd) = nullptr;
};
static_assert(sizeof(egl_winsys_implementation) == 25 * sizeof(void*));

extern "C" {
const egl_winsys_implementation* egl_winsys_get_implementation();
const egl_winsys_implementation* egl_winsys_get_implementation_linux();
}

}  // namespace quor
