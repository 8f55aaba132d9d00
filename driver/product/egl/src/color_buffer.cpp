// Access to colour buffers and their groups.
#include "egl/src/color_buffer.h"

#include "egl/src/display.h"

namespace quor {

// Planes that are already mapped keep their mapping, so a repeated call adds only what is missing.
// A failure unmaps every plane, including those that an earlier call had mapped.
EGLint egl_color_buffer_map(egl_color_buffer* buffer) {
  for (auto& plane : buffer->planes()) {
    if (plane.mapping.data || !failed(cmem_gpu_map(plane.part.memory, plane.mapping))) continue;
    egl_color_buffer_unmap(buffer);
    return EGL_BAD_ALLOC;
  }
  return EGL_SUCCESS;
}

void egl_color_buffer_unmap(egl_color_buffer* buffer) {
  // This walks all slots, not only the planes of the current format, and so also meets mappings
  // that were never made.
  for (auto& plane : buffer->plane_storage) cmem_mapping_unmap(plane.mapping);
}

uint8_t* egl_color_buffer_get_mapped_address(egl_color_buffer* buffer, unsigned index) {
  const auto& plane = buffer->plane_storage[index];
  // The mapping starts at the beginning of the plane's memory, which several planes may share, so
  // the plane's own offset is added. The index is not checked.
  return plane.mapping.data ? plane.mapping.data + plane.part.offset : nullptr;
}

// For use before the CPU reads what the GPU has written. Planes that are not mapped are passed
// over.
void egl_color_buffer_flush_mapping_to_cpu(egl_color_buffer* buffer) {
  for (auto& plane : buffer->planes()) {
    if (plane.mapping.data) cmem_mapping_sync_to_cpu(plane.mapping);
  }
}

// For use after the CPU has written through the mapping. The write is declared on the surface even
// when no plane is mapped.
void egl_color_buffer_flush_mapping_to_gpu(egl_color_buffer* buffer) {
  for (auto& plane : buffer->planes()) {
    if (plane.mapping.data) cmem_mapping_sync_to_gpu(plane.mapping);
  }
  // What the frames knew of the contents, and the tile signatures, no longer hold.
  cobj_instance_begin_write(*cobj_surface_get_instance(*eglp_color_buffer_get_instance(*buffer)), nullptr, nullptr);
}

void egl_color_buffer_get_plane_dims(egl_color_buffer* buffer, unsigned plane, EGLint* width, EGLint* height) {
  cobj_extent block = cobj_format_get_part_block(buffer->format, plane);
  // Both outputs stay untouched for a part without a block size, so the caller should set them
  // beforehand. With a block of 2x2, a buffer of 1920x1080 gives 960x540.
  if (block.width == 0 || block.height == 0) return;
  *width = buffer->width / block.width;
  *height = buffer->height / block.height;
}

EGLint egl_color_buffer_get_width(egl_color_buffer* buffer) { return buffer->width; }
EGLint egl_color_buffer_get_height(egl_color_buffer* buffer) { return buffer->height; }
// The raw bits, in the form that the creating functions take as their format.
uint64_t egl_color_buffer_get_format(egl_color_buffer* buffer) { return buffer->format.bits; }
unsigned egl_color_buffer_get_num_planes(egl_color_buffer* buffer) { return buffer->planes().size(); }
EGLint egl_color_buffer_get_line_stride(egl_color_buffer* buffer, unsigned plane) {
  return buffer->plane_storage[plane].line_stride;
}
EGLBoolean egl_color_buffer_is_protected(egl_color_buffer* buffer) { return buffer->is_protected; }

EGLint egl_color_buffer_get_age(egl_color_buffer* buffer) { return buffer->age; }
void egl_color_buffer_set_age(egl_color_buffer* buffer, EGLint age) { buffer->age = age; }
void egl_color_buffer_increment_age(egl_color_buffer* buffer) { ++buffer->age; }
EGLint egl_color_buffer_get_rotation(egl_color_buffer* buffer) { return buffer->rotation; }
void egl_color_buffer_set_rotation(egl_color_buffer* buffer, EGLint degrees) { buffer->rotation = degrees; }
EGLint egl_color_buffer_get_y_inversion(egl_color_buffer* buffer) { return buffer->y_inversion; }
void egl_color_buffer_set_transform(egl_color_buffer* buffer, EGLint degrees, EGLint y_inversion) {
  buffer->rotation = degrees;
  buffer->y_inversion = y_inversion;
}
void egl_color_buffer_get_crop_rectangle(egl_color_buffer* buffer, egl_rectangle* crop) { *crop = buffer->crop; }
// The rectangle is copied without being compared with the buffer's size. Until this is called, the
// crop covers the whole buffer.
void egl_color_buffer_set_crop_rectangle(egl_color_buffer* buffer, const egl_rectangle* crop) { buffer->crop = *crop; }
int egl_color_buffer_get_fence(egl_color_buffer* buffer) { return buffer->fence; }
// Only the number is stored: the descriptor is not duplicated, and the one it replaces is not
// closed.
void egl_color_buffer_set_fence(egl_color_buffer* buffer, int fd) { buffer->fence = fd; }
SyncMethod egl_color_buffer_get_early_display(egl_color_buffer* buffer) { return buffer->sync_method; }
void egl_color_buffer_set_early_display(egl_color_buffer* buffer, SyncMethod method) { buffer->sync_method = method; }
EGLint egl_color_buffer_get_non_thread_safe(egl_color_buffer* buffer) { return buffer->non_thread_safe; }
void egl_color_buffer_set_non_thread_safe(egl_color_buffer* buffer, EGLint value) { buffer->non_thread_safe = value; }
void* egl_color_buffer_get_private_data(egl_color_buffer* buffer) { return buffer->private_data; }
void egl_color_buffer_set_private_data(egl_color_buffer* buffer, void* data) { buffer->private_data = data; }

// Part sizes include padding, so the sum can exceed what the pixels need. The signature buffer is
// not counted.
uint64_t eglp_color_buffer_get_size(egl_color_buffer& buffer) {
  uint64_t size = 0;
  for (const auto& plane : buffer.planes()) size += plane.part.size;
  return size;
}

egl_color_buffer_group* egl_color_buffer_group_create(eglp_display* display, unsigned layers) {
  auto group = cmem_make<egl_color_buffer_group>(display->heap(), cmem_array<egl_color_buffer*>(display->heap()));
  // If the layer array cannot be sized, the owning pointer frees the group again. On success the
  // caller takes over the group and ends it with egl_color_buffer_group_free.
  return group && !failed(group->layers.resize(layers)) ? group.release() : nullptr;
}

void egl_color_buffer_group_free(egl_color_buffer_group* group) { cmem_delete(group); }
unsigned egl_color_buffer_group_get_num_layers(egl_color_buffer_group* group) { return group->layers.size(); }
egl_color_buffer* egl_color_buffer_group_get_layer(egl_color_buffer_group* group, unsigned index) {
  return group->layers[index];
}
void egl_color_buffer_group_set_layer(egl_color_buffer_group* group, unsigned index, egl_color_buffer* buffer) {
  // No reference is taken on the new layer and none is dropped on the old one.
  group->layers[index] = buffer;
}

EGLint eglp_get_native_buffers(eglp_display& display, EGLenum target, eglp_config* config, EGLClientBuffer native,
                               const EGLint* attributes, std::vector<ColorBufferPtr>& layers) {
  // The window system may leave this hook unset, and then no native object can be imported.
  if (!display.winsys->get_image_color_buffers) return EGL_BAD_PARAMETER;
  egl_color_buffer_group* group = nullptr;
  EGL_TRY(display.winsys->get_image_color_buffers(display.winsys_display, target, config, native, attributes, &group));
  // Each layer arrives with a reference that the vector takes over without adding another. Freeing
  // the group afterwards drops only the array, so the buffers live on in the vector.
  for (egl_color_buffer* layer : group->layers) layers.push_back(ColorBufferPtr::adopt(layer));
  egl_color_buffer_group_free(group);
  return EGL_SUCCESS;
}

}  // namespace quor
