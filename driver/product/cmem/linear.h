// Mark allocators: memory is bumped out of chunks, a mark notes where a piece of work begins, and releasing the oldest
// mark recycles every chunk that no newer mark needs. Every call locks, and marks may be released in any order.
#pragma once

#include "cmem/heap.h"

namespace quor {

// A region that allocations are bumped out of.
struct cmem_chunk {
  ListLink<cmem_chunk> link;
  cmem_region* region;
  cmem_slab* slab;
  uint64_t address;
  uint64_t size;
  uint64_t used;
  uint32_t release_stamp;

  // Null when it does not fit.
  void* bump(uint64_t bytes, unsigned alignment_log2) {
    uint64_t mask = low_mask(alignment_log2);
    uint64_t offset = ((address + used + mask) & ~mask) - address;
    if (offset > size || bytes > size - offset) return nullptr;
    used = offset + bytes;
    return reinterpret_cast<void*>(address + offset);
  }
};
using cmem_chunk_list = IntrusiveList<cmem_chunk, &cmem_chunk::link>;

struct cmem_linear;

struct cmem_mark {
  ListLink<cmem_mark> link;
  cmem_linear* allocator;
  cmem_slab* slab;
  cmem_chunk* chunk;
  uint64_t offset;
};

struct cmem_linear : cmem_allocator {
  ~cmem_linear();

  cmem_flags flags;
  unsigned chunk_size_log2 = 0;  // Grows with the largest allocation.
  bool align_next = false;
  cmem_slab_core records;
  IntrusiveList<cmem_mark, &cmem_mark::link> marks;  // Newest first, as are the active chunks.
  cmem_chunk_list active;
  cmem_chunk_list spare;
};

Result cmem_linear_init(cmem_linear& allocator, cctx_context& context, unsigned chunk_size_log2, cmem_flags flags);
void cmem_linear_term(cmem_linear& allocator);
// Null when memory ran out.
void* cmem_linear_alloc(cmem_linear& allocator, uint64_t size, unsigned alignment_log2 = 3);
cmem_mark* cmem_linear_mark(cmem_linear& allocator);
// Null is ignored.
void cmem_linear_release(cmem_mark* mark);
// Takes back everything that was allocated after the newest mark, which stays.
void cmem_linear_rewind(cmem_mark& mark);
// Drops every mark and every allocation.
void cmem_linear_reset(cmem_linear& allocator);

// The same for GPU memory, whose pointers are also its GPU addresses.
struct cmem_linear2 : cmem_linear {};

Result cmem_linear2_init(cmem_linear2& allocator, cctx_context& context, unsigned chunk_size_log2, cmem_flags flags);
inline void cmem_linear2_term(cmem_linear2& allocator) { cmem_linear_term(allocator); }
inline void* cmem_linear2_alloc(cmem_linear2& allocator, uint64_t size, unsigned alignment_log2) {
  return cmem_linear_alloc(allocator, size, alignment_log2);
}
inline cmem_mark* cmem_linear2_mark(cmem_linear2& allocator) { return cmem_linear_mark(allocator); }
inline void cmem_linear2_release(cmem_mark* mark) { cmem_linear_release(mark); }
inline void cmem_linear2_reset(cmem_linear2& allocator) { cmem_linear_reset(allocator); }
// Cache maintenance for everything that was allocated between two marks.
void cmem_linear2_sync_to_gpu(const cmem_mark& first, const cmem_mark& last);
void cmem_linear2_sync_to_cpu(const cmem_mark& first, const cmem_mark& last);

// The GPU address of memory that has one address for the CPU and the GPU.
inline uint64_t gpu_address_of(const void* memory) { return reinterpret_cast<uint64_t>(memory); }

}  // namespace quor
