#include "egl/src/winsys/pixmap.h"

#include <unordered_map>

#include "cutils/never_destroyed.h"
#include "egl/src/color_buffer.h"
#include "egl/src/fourcc.h"
#include "osu/sync.h"

namespace quor {
namespace {

// Guarded by OSUP_MUTEX_EGL_PIXMAPS.
struct PixmapIds {
  std::unordered_map<int, egl_pixmap_descriptor*> descriptors;
  std::vector<int> returned;  // Reused from the back.
  int next = 1;
};

}  // namespace

int egl_create_pixmap_ID_mapping(egl_pixmap_descriptor* descriptor) {
  StaticLock lock(OSUP_MUTEX_EGL_PIXMAPS);
  auto& ids = never_destroyed<PixmapIds>();
  if (ids.returned.empty()) {
    if (ids.next == INT32_MAX) return -1;
    ids.returned.push_back(ids.next++);
  }
  int id = ids.returned.back();
  ids.returned.pop_back();
  ids.descriptors[id] = descriptor;
  return id;
}

EGLBoolean egl_destroy_pixmap_ID_mapping(int id) {
  StaticLock lock(OSUP_MUTEX_EGL_PIXMAPS);
  auto& ids = never_destroyed<PixmapIds>();
  if (!ids.descriptors.erase(id)) return EGL_FALSE;
  ids.returned.push_back(id);
  return EGL_TRUE;
}

egl_pixmap_descriptor* egl_lookup_pixmap_ID_mapping(int id) {
  StaticLock lock(OSUP_MUTEX_EGL_PIXMAPS);
  auto& descriptors = never_destroyed<PixmapIds>().descriptors;
  auto found = descriptors.find(id);
  return found == descriptors.end() ? nullptr : found->second;
}

EGLint eglp_winsys_fbdev_pixmap_check(void*, EGLNativePixmapType pixmap, EGLSurface, void** surface) {
  *surface = nullptr;
  return require(egl_lookup_pixmap_ID_mapping(pixmap), EGL_BAD_NATIVE_PIXMAP);
}

uint64_t eglp_winsys_pixmap_get_format(void*, EGLNativePixmapType id, eglp_config*) {
  const egl_pixmap_descriptor* pixmap = egl_lookup_pixmap_ID_mapping(id);
  if (!pixmap) return 0;
  return pixmap->format ? eglp_pixmap_format_from_word(pixmap->format)
                        : egl_cobj_surface_format_create(pixmap->fourcc, pixmap->modifier, pixmap->yuv_hints);
}

EGLint eglp_winsys_pixmap_get_color_buffer(eglp_display* display, EGLenum target, eglp_config* config,
                                           EGLClientBuffer handle, egl_color_buffer_group** layers) {
  *layers = nullptr;
  auto id = reinterpret_cast<EGLNativePixmapType>(handle);
  const egl_pixmap_descriptor* pixmap = target == EGL_NATIVE_PIXMAP_KHR ? egl_lookup_pixmap_ID_mapping(id) : nullptr;
  auto format = cobj_pixel_format::from_bits(eglp_winsys_pixmap_get_format(nullptr, id, config));
  if (!pixmap || !format) return EGL_BAD_PARAMETER;

  egl_plane_descriptor planes = {};
  for (unsigned plane = 0; plane < egl_pixmap_descriptor::kPlaneCount; ++plane) {
    // YV12 has V before U, and the driver U before V.
    unsigned source = format.index() == gpu::FormatIndex::Yuv420ThreePlane8 && plane != 0 ? 3 - plane : plane;
    planes.offsets[plane] = pixmap->planes[source].offset;
    planes.line_strides[plane] = pixmap->planes[source].line_stride;
    planes.fds[plane] = pixmap->fds[source];
    planes.kinds[plane] = BufferMemory::DmaBuf;
  }
  auto buffer = ColorBufferPtr::adopt(
      egl_color_buffer_wrap_external_planar(display, &planes, pixmap->width, pixmap->height, config, format.bits,
                                            EGL_FALSE, EGL_FALSE, EGL_FALSE, nullptr, nullptr));
  if (buffer) *layers = egl_color_buffer_group_create(display, 1);
  if (!*layers) return EGL_BAD_ALLOC;
  egl_color_buffer_group_set_layer(*layers, 0, buffer.leak());
  return EGL_SUCCESS;
}

}  // namespace quor
