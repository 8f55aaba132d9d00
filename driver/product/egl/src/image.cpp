#include "egl/src/image.h"

#include <unistd.h>

#include <cstdio>

#include "cdbg/settings.h"
#include "egl/src/display.h"
#include "egl/src/extensions.h"

namespace quor {
namespace {

bool is_cube_face(EGLenum target) {
  return target >= EGL_GL_TEXTURE_CUBE_MAP_POSITIVE_X_KHR && target <= EGL_GL_TEXTURE_CUBE_MAP_NEGATIVE_Z_KHR;
}
bool is_texture(EGLenum target) { return target == EGL_GL_TEXTURE_2D_KHR || is_cube_face(target); }
bool is_gl_target(EGLenum target) { return is_texture(target) || target == EGL_GL_RENDERBUFFER_KHR; }

// What all sources are asked for.
struct ImageRequest {
  EGLenum target;
  EGLClientBuffer buffer;
  const EGLint* attributes;
  EGLint color_space = EGL_GL_COLORSPACE_DEFAULT_EXT;
  bool is_protected = false;
};

EGLint read_attributes(const eglp_display& display, ImageRequest& request) {
  for (auto [name, value] : attributes_of(request.attributes)) {
    EGLint verdict = eglp_registry_check_image_attribute(request.target, name);
    if (verdict == EGL_BAD_PARAMETER && display.winsys->check_image_attribute) {
      verdict = display.winsys->check_image_attribute(request.target, name);
    }
    EGL_TRY(verdict);
    if (name == EGL_GL_COLORSPACE_KHR) {
      request.color_space = value;
      if (!is_one_of(value, EGL_GL_COLORSPACE_SRGB_KHR, EGL_GL_COLORSPACE_LINEAR_KHR, EGL_GL_COLORSPACE_DEFAULT_EXT))
        return EGL_BAD_PARAMETER;
    }
    if (name == EGL_IMAGE_PRESERVED_KHR && !is_boolean(value)) return EGL_BAD_ATTRIBUTE;
    if (name == EGL_PROTECTED_CONTENT_EXT) request.is_protected = value && display.supports_protection();
  }
  return EGL_SUCCESS;
}

ImageExport export_gl_object(gles_context& gles, const ImageRequest& request, RefPtr<cobj_surface>& surface) {
  auto name = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(request.buffer));
  EGLint level = eglp_find_attribute(request.attributes, EGL_GL_TEXTURE_LEVEL_KHR).value_or(0);
  if (request.target == EGL_GL_RENDERBUFFER_KHR) return gles_renderbuffer_egl_image_source(gles, name, surface);
  if (request.target == EGL_GL_TEXTURE_2D_KHR) return gles_texture_2d_image_source(gles, name, level, surface);
  return gles_texture_cube_image_source(gles, name, level, request.target - EGL_GL_TEXTURE_CUBE_MAP_POSITIVE_X_KHR,
                                        surface);
}

EGLint fill_from_gl(gles_context& gles, const ImageRequest& request, eglp_image& image) {
  if (request.is_protected) return EGL_BAD_ACCESS;
  RefPtr<cobj_surface>& surface = image.planes.emplace_back();
  switch (export_gl_object(gles, request, surface)) {
    case ImageExport::OutOfMemory: return EGL_BAD_ALLOC;
    case ImageExport::AlreadyShared: return EGL_BAD_ACCESS;
    case ImageExport::BadParameter: return EGL_BAD_PARAMETER;
    case ImageExport::Ok: break;
  }
  bool is_srgb = cobj_surface_get_format(*surface).get(cobj_pixel_format::kSrgb);
  return require(request.color_space != (is_srgb ? EGL_GL_COLORSPACE_LINEAR_KHR : EGL_GL_COLORSPACE_SRGB_KHR),
                 EGL_BAD_MATCH);
}

EGLint fill_from_buffers(eglp_display& display, const ImageRequest& request, eglp_image& image, egl_rectangle& crop) {
  std::vector<ColorBufferPtr> layers;
  if (request.target == EGL_LINUX_DMA_BUF_EXT) {
    if (request.buffer) return EGL_BAD_PARAMETER;
    EGL_TRY(eglp_import_dma_buf(display, request.attributes, request.is_protected, layers.emplace_back()));
  } else {
    EGL_TRY(eglp_get_native_buffers(display, request.target, nullptr, request.buffer, request.attributes, layers));
  }
  for (const ColorBufferPtr& layer : layers) {
    if (display.supports_protection() && layer->is_protected != request.is_protected) return EGL_BAD_ACCESS;
    if (request.color_space != EGL_GL_COLORSPACE_DEFAULT_EXT &&
        failed(eglp_color_buffer_set_srgb(*layer, request.color_space == EGL_GL_COLORSPACE_SRGB_KHR))) {
      return EGL_BAD_MATCH;
    }
    image.planes.push_back(eglp_color_buffer_get_instance(*layer));
  }
  image.memory_kind = eglp_color_buffer_get_memory_kind(*layers[0]);
  image.dma_buf_fd = layers[0]->dma_buf_fd;
  image.buffer_size = eglp_color_buffer_get_size(*layers[0]);
  crop = layers[0]->crop;
  return EGL_SUCCESS;
}

// A setting that fits overrides the source's rectangle. One that covers everything is no crop.
std::optional<cobj_region> choose_crop(egl_rectangle crop, cobj_extent extent) {
  auto to_region = [](egl_rectangle r) {
    return cobj_region{uint32_t(r.x), uint32_t(r.y), 0, uint32_t(r.width), uint32_t(r.height), 1};
  };
  char text[50];
  egl_rectangle wanted;
  if (cdbg_env_get_string("QUOR_CROP_RECTANGLE", text, sizeof(text)) > 0 &&
      std::sscanf(text, "%i,%i,%i,%i", &wanted.x, &wanted.y, &wanted.width, &wanted.height) == 4 && wanted.x >= 0 &&
      wanted.y >= 0 && wanted.width > 0 && wanted.height > 0 && to_region(wanted).lies_within(extent)) {
    crop = wanted;
  }
  if (crop.width == 0 || crop.height == 0 || to_region(crop) == cobj_region::at({}, extent)) return std::nullopt;
  return to_region(crop);
}

EGLint create_image(eglp_display& display, EGLContext context_handle, ImageRequest request, EGLImageKHR& handle) {
  RefPtr<eglp_context> context = eglp_context_acquire(display, context_handle);
  if (!context && (context_handle || is_gl_target(request.target))) return EGL_BAD_CONTEXT;
  if (context && request.target == EGL_NATIVE_PIXMAP_KHR) return EGL_BAD_PARAMETER;
  EGL_TRY(read_attributes(display, request));

  cmem_ptr<eglp_image> image = cmem_make<eglp_image>(display.heap());
  if (!image) return EGL_BAD_ALLOC;
  egl_rectangle crop = {};
  EGL_TRY(is_gl_target(request.target) ? fill_from_gl(*context->gles, request, *image)
                                       : fill_from_buffers(display, request, *image, crop));
  image->crop = choose_crop(crop, cobj_surface_get_extent(*image->planes[0]));

  std::lock_guard lock(display.images_mutex);
  if (display.state != DisplayState::Initialized) return EGL_NOT_INITIALIZED;
  display.images.push_front(*image);
  handle = image.release();
  return EGL_SUCCESS;
}

// Runs `read(image)` under the images mutex. False when there is no such image, or it says so.
template <typename Read>
bool read_image(eglp_display* display, EGLImageKHR handle, Read read) {
  if (!display) return false;
  std::lock_guard lock(display->images_mutex);
  const eglp_image* image = find_handle(display->images, handle);
  return image && read(*image);
}

template <typename T, typename Get>
EGLBoolean query_image(EGLImageKHR handle, T* value, Get get) {
  auto read = [&](const eglp_image& image) { return get(image, *value); };
  return eglp_call([&](eglp_thread_state&) {
    return require(value && read_image(eglp_current_display(), handle, read), EGL_BAD_PARAMETER);
  });
}

}  // namespace

EGLint eglp_image_check_attribute(EGLenum target, EGLint name) {
  if (is_one_of(name, EGL_IMAGE_PRESERVED_KHR, EGL_GL_COLORSPACE_KHR, EGL_PROTECTED_CONTENT_EXT)) return EGL_SUCCESS;
  if (name == EGL_GL_TEXTURE_LEVEL_KHR) return require(is_texture(target), EGL_BAD_MATCH);
  return eglp_is_dma_buf_attribute(name) ? require(target == EGL_LINUX_DMA_BUF_EXT, EGL_BAD_MATCH) : EGL_BAD_PARAMETER;
}

RefPtr<cobj_surface> eglp_image_get_plane(EGLDisplay display, EGLImageKHR handle, unsigned plane) {
  RefPtr<cobj_surface> surface;
  read_image(eglp_display_find(display), handle, [&](const eglp_image& image) {
    if (plane < image.planes.size()) surface = image.planes[plane];
    return true;
  });
  return surface;
}

std::optional<gles_egl_image> eglp_image_get_surface(EGLImageKHR handle) {
  std::optional<gles_egl_image> found;
  read_image(eglp_current_display(), handle, [&](const eglp_image& image) {
    found = {image.planes[0], image.crop};
    return true;
  });
  return found;
}

void eglp_display_destroy_images(eglp_display& display) {
  while (eglp_image* image = display.images.pop_front()) cmem_delete(image);
}

EGLBoolean quor_egl_image_get_buffer_ext_type(EGLImageKHR handle, void*, BufferMemory* kind) {
  return query_image(handle, kind, [](const eglp_image& image, BufferMemory& value) {
    value = image.memory_kind;
    return true;
  });
}

EGLBoolean quor_egl_image_get_buffer_ext_phandle(EGLImageKHR handle, void*, int* fd) {
  return query_image(handle, fd, [](const eglp_image& image, int& value) {
    return image.memory_kind == BufferMemory::DmaBuf && (value = dup(image.dma_buf_fd)) >= 0;
  });
}

EGLBoolean quor_egl_image_get_buffer_size(EGLImageKHR handle, void*, uint64_t* size) {
  return query_image(handle, size, [](const eglp_image& image, uint64_t& value) {
    value = image.buffer_size;
    return true;
  });
}

uint64_t quor_egl_image_get_format(EGLImageKHR image) {
  return cobj_surface_get_format(*static_cast<eglp_image*>(image)->planes[0]).bits;
}

}  // namespace quor

using namespace quor;

EGLImageKHR eglCreateImageKHR(EGLDisplay handle, EGLContext context, EGLenum target, EGLClientBuffer buffer,
                              const EGLint* attributes) {
  EGLImageKHR image = EGL_NO_IMAGE_KHR;
  eglp_display_call(handle, [&](eglp_thread_state&, eglp_display& display) {
    return create_image(display, context, {target, buffer, attributes}, image);
  });
  return image;
}

EGLBoolean eglDestroyImageKHR(EGLDisplay handle, EGLImageKHR image_handle) {
  return eglp_display_call(handle, [&](eglp_thread_state&, eglp_display& display) {
    std::lock_guard lock(display.images_mutex);
    eglp_image* image = find_handle(display.images, image_handle);
    if (!image) return EGL_BAD_PARAMETER;
    display.images.remove(*image);
    cmem_delete(image);
    return EGL_SUCCESS;
  });
}
