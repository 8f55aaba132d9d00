// Framebuffer configurations.
#pragma once

#include <vector>

#include "egl/src/attributes.h"
#include "gpu/formats/pixel_format.h"

namespace quor {

struct eglp_display;

inline constexpr EGLint kMaxPbufferSize = 8192;

struct eglp_config {
  bool is_gles_renderable() const { return (renderable_type & kGlesRenderableBits) != 0; }

  EGLint red_size = 0, green_size = 0, blue_size = 0, alpha_size = 0;
  EGLint depth_size = 0, stencil_size = 0;
  EGLint samples = 0;
  EGLint alpha_mask_size = 0;
  EGLint component_type = EGL_COLOR_COMPONENT_TYPE_FIXED_EXT;
  EGLint buffer_size = 0;
  EGLint luminance_size = 0;
  EGLint bind_to_texture_rgb = EGL_FALSE, bind_to_texture_rgba = EGL_FALSE;
  EGLint color_buffer_type = EGL_RGB_BUFFER;
  EGLint caveat = EGL_NONE;
  EGLint id = 0;
  EGLint conformant = 0;
  EGLint level = 0;
  EGLint max_pbuffer_width = kMaxPbufferSize, max_pbuffer_height = kMaxPbufferSize;
  EGLint max_pbuffer_pixels = kMaxPbufferSize * kMaxPbufferSize;
  EGLint max_swap_interval = 0, min_swap_interval = 0;
  EGLint native_renderable = EGL_FALSE;
  EGLint native_visual_id = 0, native_visual_type = 0;
  EGLint renderable_type = 0;
  EGLint sample_buffers = 0;
  EGLint surface_type = 0;
  EGLint transparent_type = EGL_NONE;
  EGLint transparent_red = 0, transparent_green = 0, transparent_blue = 0;
  EGLint offscreen_only = EGL_FALSE;

  std::vector<Attribute> extra_attributes;  // Those that the window system declares.
  bool fits_any_native_format = false;      // For the window system to set.
};

// Gives the display the built-in configs, as the window system's filter leaves them.
void eglp_display_build_configs(eglp_display& display);
// EGL_BAD_CONFIG unless the handle is one of the display's.
EGLint eglp_display_check_config(const eglp_display& display, EGLConfig handle);

// Null when the config has no such attribute.
EGLint* eglp_config_get_attribute_ptr(eglp_config& config, EGLint name);
// Fills in the values of the list. Names that the config lacks keep theirs.
void eglp_config_get_attributes(eglp_config& config, EGLint* list);
// Checks the values in a surface's attribute list.
EGLint eglp_config_check_surface_attributes(const eglp_config& config, const EGLint* list);
// EGL_BAD_MATCH unless the config can render into the native pixmap.
EGLint eglp_config_matches_pixmap(eglp_display& display, eglp_config& config, EGLNativePixmapType pixmap);

extern "C" {
// Names that the config lacks are ignored.
void eglp_config_set_attributes(eglp_config* config, const EGLint* list);
// The linear format with the config's channel sizes; 0 when there is none.
uint64_t eglp_call_config_get_color_buffer_format(const eglp_config* config);
EGLBoolean config_compatible_with_format(EGLDisplay display, const eglp_config* config, uint64_t format);
}

}  // namespace quor
