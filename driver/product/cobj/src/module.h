#pragma once

#include "base/device_context.h"
#include "cobj/surface_set.h"

namespace quor {

struct cobj_module {
  ~cobj_module();

  cmem_pool surface_pool;
  cmem_pool image_pool;
  cmem_heap heap;
  std::mutex mutex;
  cutils_ptrdict gpu_heaps;  // By memory flags.
};

// GPU memory that is charged to a channel by its own size, since the heaps that it comes from are shared.
Result cobj_gpu_alloc(cmem_gpu_heap& heap, cmem_gpu_handle& memory, uint64_t size, unsigned alignment_log2,
                      MemChannel channel);
void cobj_gpu_free(cctx_context& context, cmem_gpu_handle& memory, MemChannel channel);

// The address of the tile that holds a pixel.
uint64_t cobj_address_of_pixel(const cobj_surface_instance& image, unsigned part, cobj_extent position);

}  // namespace quor
