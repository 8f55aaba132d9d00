// EGLImages: handles on surfaces that textures, renderbuffers and other client APIs can adopt.
#pragma once

#include "egl/client_api.h"
#include "egl/src/color_buffer.h"
#include "gles/context/egl_interface.h"

namespace quor {

struct eglp_image {
  ListLink<eglp_image> link;
  std::vector<RefPtr<cobj_surface>> planes;
  std::optional<cobj_region> crop;

  // Of the first colour buffer, for an image that was made from some.
  BufferMemory memory_kind = BufferMemory::Allocated;
  int dma_buf_fd = -1;
  uint64_t buffer_size = 0;
};

// The first plane and the crop of an image of the calling thread's display.
std::optional<gles_egl_image> eglp_image_get_surface(EGLImageKHR image);
// The images mutex is held.
void eglp_display_destroy_images(eglp_display& display);

// Of the attributes that images of any source take; the image attribute check of the extension registry.
EGLint eglp_image_check_attribute(EGLenum target, EGLint name);

// The colour buffer that the attributes of an EGL_LINUX_DMA_BUF_EXT image describe.
EGLint eglp_import_dma_buf(eglp_display& display, const EGLint* attributes, bool is_protected, ColorBufferPtr& buffer);
bool eglp_is_dma_buf_attribute(EGLint name);

// These look the image up in the calling thread's display, and set the thread's error.
extern "C" {
EGLBoolean quor_egl_image_get_buffer_ext_type(EGLImageKHR image, void* ignored, BufferMemory* kind);
// The caller owns the descriptor.
EGLBoolean quor_egl_image_get_buffer_ext_phandle(EGLImageKHR image, void* ignored, int* fd);
EGLBoolean quor_egl_image_get_buffer_size(EGLImageKHR image, void* ignored, uint64_t* size);
// The caller vouches for this one's handle.
uint64_t quor_egl_image_get_format(EGLImageKHR image);
}

}  // namespace quor
