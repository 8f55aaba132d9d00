// Native pixmaps. An application describes its dma-bufs, registers the description, and uses the id as the handle.
#pragma once

#include <cstddef>

#include "egl/src/winsys/winsys.h"

namespace quor {

struct egl_pixmap_descriptor {
  static constexpr unsigned kPlaneCount = 3;

  struct Plane {
    uint64_t line_stride;
    uint64_t size;  // Not read.
    uint64_t offset;
  };

  uint32_t width, height;
  Plane planes[kPlaneCount];
  uint64_t format;  // 0 leaves it to the three fields at the end.
  int32_t fds[kPlaneCount];
  uint32_t reserved;
  uint32_t fourcc;
  uint64_t modifier;
  uint32_t yuv_hints;
};
static_assert(offsetof(egl_pixmap_descriptor, format) == 80 && offsetof(egl_pixmap_descriptor, fourcc) == 104 &&
              offsetof(egl_pixmap_descriptor, yuv_hints) == 120);

extern "C" {
// A positive id, or -1. The descriptor and its memory must stay until nothing made from the pixmap is left.
int egl_create_pixmap_ID_mapping(egl_pixmap_descriptor* descriptor);
EGLBoolean egl_destroy_pixmap_ID_mapping(int id);
// Null for an id that is not registered.
egl_pixmap_descriptor* egl_lookup_pixmap_ID_mapping(int id);
}

// What every window system does with pixmaps.
EGLint eglp_winsys_fbdev_pixmap_check(void* display, EGLNativePixmapType pixmap, EGLSurface owner, void** surface);
uint64_t eglp_winsys_pixmap_get_format(void* display, EGLNativePixmapType pixmap, eglp_config* config);
EGLint eglp_winsys_pixmap_get_color_buffer(eglp_display* display, EGLenum target, eglp_config* config,
                                           EGLClientBuffer pixmap, egl_color_buffer_group** layers);

// The pixel format of a word in the older encoding that applications register; any other word is one already.
uint64_t eglp_pixmap_format_from_word(uint64_t word);

}  // namespace quor
