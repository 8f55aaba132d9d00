// Colour buffers: the images that EGL renders into and hands to the window system. The functions in C linkage are the
// window system's interface. Only the reference count is safe against concurrent use.
#pragma once

#include <vector>

#include "cframe/tracker.h"
#include "egl/src/kernel_memory.h"
#include "egl/src/winsys/winsys.h"

namespace quor {

inline constexpr EGLint kMaxColorBufferSize = 65536;

enum class BufferMemory : EGLint { Allocated = 0, DmaBuf = 2 };

// When a window's buffer is handed to the window system.
enum class SyncMethod : EGLint {
  OnCompletion = 0,
  EarlyDisplay = 1,  // Right after the flush, with a fence that the consumer waits for.
};

// The planes end at the first whose kind is not DmaBuf.
struct egl_plane_descriptor {
  EGLint offsets[kMaxImageParts];
  EGLint line_strides[kMaxImageParts];
  int fds[kMaxImageParts];
  BufferMemory kinds[kMaxImageParts];
};

using egl_color_buffer_callback = void (*)(egl_color_buffer* buffer);

struct egl_color_buffer {
  struct Plane {
    cobj_part part;
    EGLint line_stride = 0;
    cmem_mapping mapping;
  };

  explicit egl_color_buffer(cctx_context& device) : device(device) {}

  std::span<Plane> planes() { return std::span(plane_storage).first(cobj_format_get_plane_count(format)); }
  bool is_turned_sideways() const { return rotation == 90 || rotation == 270; }
  // As the application sees it, before the rotation.
  cobj_extent surface_extent() const {
    return is_turned_sideways() ? cobj_extent{height, width, 1} : cobj_extent{width, height, 1};
  }

  cctx_context& device;
  RefCount references;
  // One for all references together, and one for each image built over the memory, which the GPU may use for longer.
  RefCount holds;
  egl_color_buffer_callback release_callback = nullptr;

  uint32_t width = 0, height = 0;
  cobj_pixel_format format;
  bool is_protected = false;
  int dma_buf_fd = -1;  // Of an imported first plane. It stays its owner's.

  std::array<cmem_ptr<KernelMemory>, kMaxImageParts> kernel_memory;
  cmem_gpu_handle heap_memory;
  std::array<Plane, kMaxImageParts> plane_storage;
  cobj_part crc;
  cdeps_tracker deps;
  RefPtr<cobj_surface> instance;

  // The window system's.
  egl_rectangle crop = {};
  EGLint age = 0;
  EGLint rotation = 0;  // In degrees.
  EGLint y_inversion = 0;
  SyncMethod sync_method = SyncMethod::OnCompletion;
  int fence = -1;
  EGLint non_thread_safe = 0;  // A swap must wait until the buffer has been presented.
  void* private_data = nullptr;
};

// It holds no references to its layers.
struct egl_color_buffer_group {
  cmem_array<egl_color_buffer*> layers;
};

extern "C" {

// All three give null on failure. `config` and `release` may be null. Without planes the last one allocates.
egl_color_buffer* egl_color_buffer_new(eglp_display* display, uint64_t format, EGLint width, EGLint height,
                                       const eglp_config* config, EGLBoolean y_inverted, EGLBoolean is_protected,
                                       EGLBoolean dedicated, egl_color_buffer_callback release);
egl_color_buffer* egl_color_buffer_wrap_external(eglp_display* display, BufferMemory kind, const int* fd, EGLint offset,
                                                 EGLint line_stride, EGLint width, EGLint height,
                                                 const eglp_config* config, uint64_t format, EGLBoolean y_inverted,
                                                 EGLBoolean is_protected, EGLBoolean dedicated,
                                                 egl_color_buffer_callback release);
egl_color_buffer* egl_color_buffer_wrap_external_planar(eglp_display* display, const egl_plane_descriptor* planes,
                                                        EGLint width, EGLint height, const eglp_config* config,
                                                        uint64_t format, EGLBoolean y_inverted, EGLBoolean is_protected,
                                                        EGLBoolean dedicated, void* ignored,
                                                        egl_color_buffer_callback release);
void egl_color_buffer_retain(egl_color_buffer* buffer);
// Null is ignored.
void egl_color_buffer_release(egl_color_buffer* buffer);

// EGL_BAD_ALLOC leaves no plane mapped.
EGLint egl_color_buffer_map(egl_color_buffer* buffer);
void egl_color_buffer_unmap(egl_color_buffer* buffer);
// Null while it is not mapped.
uint8_t* egl_color_buffer_get_mapped_address(egl_color_buffer* buffer, unsigned plane);
void egl_color_buffer_flush_mapping_to_cpu(egl_color_buffer* buffer);
void egl_color_buffer_flush_mapping_to_gpu(egl_color_buffer* buffer);

EGLint egl_color_buffer_get_width(egl_color_buffer* buffer);
EGLint egl_color_buffer_get_height(egl_color_buffer* buffer);
uint64_t egl_color_buffer_get_format(egl_color_buffer* buffer);
unsigned egl_color_buffer_get_num_planes(egl_color_buffer* buffer);
EGLint egl_color_buffer_get_line_stride(egl_color_buffer* buffer, unsigned plane);
// In the plane's own elements.
void egl_color_buffer_get_plane_dims(egl_color_buffer* buffer, unsigned plane, EGLint* width, EGLint* height);
EGLBoolean egl_color_buffer_is_protected(egl_color_buffer* buffer);

EGLint egl_color_buffer_get_age(egl_color_buffer* buffer);
void egl_color_buffer_set_age(egl_color_buffer* buffer, EGLint age);
void egl_color_buffer_increment_age(egl_color_buffer* buffer);
EGLint egl_color_buffer_get_rotation(egl_color_buffer* buffer);
void egl_color_buffer_set_rotation(egl_color_buffer* buffer, EGLint degrees);
EGLint egl_color_buffer_get_y_inversion(egl_color_buffer* buffer);
void egl_color_buffer_set_transform(egl_color_buffer* buffer, EGLint degrees, EGLint y_inversion);
void egl_color_buffer_get_crop_rectangle(egl_color_buffer* buffer, egl_rectangle* crop);
void egl_color_buffer_set_crop_rectangle(egl_color_buffer* buffer, const egl_rectangle* crop);
int egl_color_buffer_get_fence(egl_color_buffer* buffer);
void egl_color_buffer_set_fence(egl_color_buffer* buffer, int fd);
SyncMethod egl_color_buffer_get_early_display(egl_color_buffer* buffer);
void egl_color_buffer_set_early_display(egl_color_buffer* buffer, SyncMethod method);
EGLint egl_color_buffer_get_non_thread_safe(egl_color_buffer* buffer);
void egl_color_buffer_set_non_thread_safe(egl_color_buffer* buffer, EGLint value);
void* egl_color_buffer_get_private_data(egl_color_buffer* buffer);
void egl_color_buffer_set_private_data(egl_color_buffer* buffer, void* data);

// Null on failure. The layers start null.
egl_color_buffer_group* egl_color_buffer_group_create(eglp_display* display, unsigned layers);
void egl_color_buffer_group_free(egl_color_buffer_group* group);
unsigned egl_color_buffer_group_get_num_layers(egl_color_buffer_group* group);
egl_color_buffer* egl_color_buffer_group_get_layer(egl_color_buffer_group* group, unsigned index);
void egl_color_buffer_group_set_layer(egl_color_buffer_group* group, unsigned index, egl_color_buffer* buffer);

}  // extern "C"

inline void ref_retain(egl_color_buffer* buffer) { egl_color_buffer_retain(buffer); }
inline void ref_release(egl_color_buffer* buffer) { egl_color_buffer_release(buffer); }
using ColorBufferPtr = RefPtr<egl_color_buffer>;

// The surface that holds the buffer's pixels, with a reference of its own. It changes with the encoding.
inline RefPtr<cobj_surface> eglp_color_buffer_get_instance(const egl_color_buffer& buffer) { return buffer.instance; }
// What the frames do with the buffer, in order.
inline cdeps_tracker& eglp_color_buffer_get_deps(egl_color_buffer& buffer) { return buffer.deps; }

// Switches a buffer of 8-bit RGB channels between the two encodings, and leaves any other alone.
Result eglp_color_buffer_set_srgb(egl_color_buffer& buffer, bool srgb);
// The bytes of all planes.
uint64_t eglp_color_buffer_get_size(egl_color_buffer& buffer);
inline BufferMemory eglp_color_buffer_get_memory_kind(const egl_color_buffer& buffer) {
  return buffer.dma_buf_fd >= 0 ? BufferMemory::DmaBuf : BufferMemory::Allocated;
}

// The buffers of a native object, from the window system. `config` and `attributes` may be null.
EGLint eglp_get_native_buffers(eglp_display& display, EGLenum target, eglp_config* config, EGLClientBuffer native,
                               const EGLint* attributes, std::vector<ColorBufferPtr>& layers);

}  // namespace quor
