// GPU objects of one size, and growable blocks. Both have one address for the CPU and the GPU.
#pragma once

#include "cmem/gpu_heap.h"

namespace quor {

struct cmem_gpu_pool : cmem_pool {};

struct cmem_gpu_pool_handle {
  uint64_t address = 0;
  cmem_slab* slab = nullptr;

  template <typename T = uint8_t>
  T* cpu() const {
    return reinterpret_cast<T*>(address);
  }
  explicit operator bool() const { return slab != nullptr; }
};

// Objects are aligned to their size rounded up to a power of two.
Result cmem_gpu_pool_init(cmem_gpu_pool& pool, cctx_context& context, size_t object_size, cmem_flags flags);
void cmem_gpu_pool_term(cmem_gpu_pool& pool);
// Failure and an empty handle when GPU memory ran out.
Result cmem_gpu_pool_alloc(cmem_gpu_pool& pool, cmem_gpu_pool_handle& handle);
// An empty handle is ignored.
void cmem_gpu_pool_free(cmem_gpu_pool_handle& handle);
void cmem_gpu_pool_free_all(cmem_gpu_pool& pool);
void cmem_gpu_sync_to_gpu(const cmem_gpu_pool_handle& handle, const void* start, uint64_t size);
void cmem_gpu_sync_to_cpu(const cmem_gpu_pool_handle& handle, const void* start, uint64_t size);

struct cmem_gpu_block_allocator;

// A whole region, reserved at its full size, that the GPU commits as it touches it.
struct cmem_gpu_block {
  ListLink<cmem_gpu_block> link;
  cmem_gpu_block_allocator* allocator;
  cmem_region* region;
  cmem_slab* slab;
  uint64_t size;
};

struct cmem_gpu_block_allocator : cmem_allocator {
  ~cmem_gpu_block_allocator();

  IntrusiveList<cmem_gpu_block, &cmem_gpu_block::link> blocks;
  cmem_slab_core records;
};

struct cmem_gpu_block_handle {
  uint64_t address = 0;
  cmem_gpu_block* block = nullptr;

  explicit operator bool() const { return block != nullptr; }
};

Result cmem_gpu_block_init(cmem_gpu_block_allocator& allocator, cctx_context& context, cmem_flags flags);
void cmem_gpu_block_term(cmem_gpu_block_allocator& allocator);
// Failure and an empty handle when GPU memory ran out.
Result cmem_gpu_block_alloc(cmem_gpu_block_allocator& allocator, cmem_gpu_block_handle& handle, uint64_t size,
                            uint64_t initial_commit);
void cmem_gpu_block_free(cmem_gpu_block_handle& handle);
void cmem_gpu_block_free_all(cmem_gpu_block_allocator& allocator);
// Asks the kernel how much of the block has pages by now.
Result cmem_gpu_block_get_size(const cmem_gpu_block_handle& handle, uint64_t& size);
Result cmem_gpu_block_map(const cmem_gpu_block_handle& handle, cmem_mapping& mapping, uint64_t offset, uint64_t size);

}  // namespace quor
