// Surfaces: how every interface layer holds an image or a buffer. A surface has one current instance, which
// copy-on-write replaces while the GPU may still read the old one.
#pragma once

#include "cobj/instance.h"

namespace quor {

struct cobj_surface {
  using StorageCallback = Result (*)(const cobj_surface& surface, int32_t generation, RefPtr<cobj_instance>& instance);

  explicit cobj_surface(cctx_context& context) : context(context) {}
  virtual ~cobj_surface() = default;

  // Holds the mutex once locking has been enabled.
  std::unique_lock<std::mutex> lock() const {
    return locking ? std::unique_lock(mutex) : std::unique_lock<std::mutex>();
  }

  RefCount references;
  cctx_context& context;
  mutable std::mutex mutex;
  std::atomic<bool> locking = false;
  bool is_pooled = false;

  RefPtr<cobj_instance> current;
  int32_t generation = 1;
  StorageCallback make_storage = nullptr;  // Null when the storage cannot be replaced.
  Flags<MemFlag> memory_flags;
  uint8_t alignment_log2 = 0;  // Of a buffer.
  bool flag = false;           // The interface layers' own.
};

inline void ref_retain(cobj_surface* surface) { surface->references.retain(); }
void ref_release(cobj_surface* surface);

// ---- Creation. Each gives null when memory ran out.

RefPtr<cobj_surface> cobj_surface_create(cctx_context& context, Flags<MemFlag> memory_flags, cobj_extent extent,
                                         cobj_pixel_format format, Flags<SurfaceUsage> usage);
RefPtr<cobj_surface> cobj_surface_create_buffer(cctx_context& context, Flags<MemFlag> memory_flags, uint64_t size,
                                                unsigned alignment_log2);

// These three never replace their storage. Memory whose contents are already defined may also be written from outside
// the driver, so it is not tracked. On failure `release` is not called. `crc` and `release` may be null.
RefPtr<cobj_surface> cobj_surface_create_external(cctx_context& context, cobj_extent extent, cobj_pixel_format format,
                                                  Flags<SurfaceUsage> usage, bool contents_defined,
                                                  std::span<const cobj_part> parts, const cobj_part* crc,
                                                  cobj_image_release release, void* release_data);
RefPtr<cobj_surface> cobj_surface_create_wrapped(cctx_context& context, bool contents_defined,
                                                 const cmem_gpu_handle& memory, uint64_t size,
                                                 cobj_buffer_release release, void* release_data);
RefPtr<cobj_surface> cobj_surface_create_from_instance(cctx_context& context, cobj_instance& instance);

// ---- The current instance

// Call it before the surface is shared between threads.
void cobj_surface_enable_locking(cobj_surface& surface);

RefPtr<cobj_instance> cobj_surface_get_instance(const cobj_surface& surface);
inline RefPtr<cobj_surface_instance> cobj_surface_get_image(const cobj_surface& surface) {
  return instance_cast<cobj_surface_instance>(cobj_surface_get_instance(surface));
}
inline RefPtr<cobj_buffer_instance> cobj_surface_get_buffer(const cobj_surface& surface) {
  return instance_cast<cobj_buffer_instance>(cobj_surface_get_instance(surface));
}

// Makes `held` the current instance, and says whether that changed it.
template <typename Instance>
bool cobj_surface_refresh_instance(const cobj_surface& surface, RefPtr<Instance>& held) {
  auto lock = surface.lock();
  if (held.get() == surface.current.get()) return false;
  held = instance_cast<Instance>(surface.current);
  return true;
}

// Swaps in a new instance of the same shape, with undefined contents. BadInput for a surface that cannot.
Result cobj_surface_replace_storage(cobj_surface& surface, RefPtr<cobj_instance>* fresh = nullptr);
// Takes back a replacement whose contents could not be carried over.
void cobj_surface_restore_storage(cobj_surface& surface, RefPtr<cobj_instance> previous);

// For image surfaces.
cobj_extent cobj_surface_get_extent(const cobj_surface& surface);
cobj_pixel_format cobj_surface_get_format(const cobj_surface& surface);
inline uint32_t cobj_surface_get_width(const cobj_surface& surface) { return cobj_surface_get_extent(surface).width; }
inline uint32_t cobj_surface_get_height(const cobj_surface& surface) { return cobj_surface_get_extent(surface).height; }
inline uint32_t cobj_surface_get_depth(const cobj_surface& surface) { return cobj_surface_get_extent(surface).depth; }

// Whether the flag was clear: of two threads that set it, one alone is told so.
bool cobj_surface_set_flag(cobj_surface& surface);
bool cobj_surface_get_flag(const cobj_surface& surface);

// ---- The module

bool cobj_module_init(cctx_context& context);
void cobj_module_term(cctx_context& context);

// The one heap for memory with these flags, made on first use; null when memory ran out. It charges no channel.
cmem_gpu_heap* cobj_gpu_heap_for_flags(cctx_context& context, Flags<MemFlag> flags);

}  // namespace quor
