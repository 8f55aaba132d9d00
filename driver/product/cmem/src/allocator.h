// What the allocators of this component share.
#pragma once

#include <sanitizer/asan_interface.h>

#include "cmem/gpu_heap.h"
#include "cmem/src/hoard.h"

namespace quor {

struct cmem_state {
  cmem_hoard hoard;
  cmem_heap default_heap;
  cmem_gpu_heap program_heap;
};

// Both connect an allocator to the backing store: to a provider of the caller's, or to that of a kind and the flags.
Result cmem_allocator_connect(cmem_allocator& allocator, cctx_context& context, cmem_hoard_provider* provider,
                              MemChannel channel);
Result cmem_allocator_connect(cmem_allocator& allocator, cctx_context& context, BackingKind kind, cmem_flags flags);
void cmem_allocator_disconnect(cmem_allocator& allocator);

// Adds the channel's memory group.
cmem_flags cmem_with_memory_group(cmem_flags flags);
// The same, and asks for one address for the CPU and the GPU.
cmem_flags cmem_as_same_address(cmem_flags flags);

inline cmem_heap& heap_of(const cmem_heap_block& block) { return static_cast<cmem_heap&>(*block.region->core); }

// Allocation from a heap's core and freeing to it, each taking the heap's lock unless the block set aside serves or
// can be set aside: the usual free and allocation of one size take no lock. Null when memory ran out.
cmem_heap_block* cmem_heap_take_block(cmem_heap& heap, uint64_t size, unsigned alignment_log2, uint64_t offset);
void cmem_heap_give_block(cmem_heap_block& block);

Result cmem_map_region(cmem_region& region, cmem_mapping& mapping, uint64_t offset, uint64_t size);

// A chunk of at least `size` bytes for a bump allocator, or null.
struct cmem_chunk;
cmem_chunk* cmem_chunk_create(cmem_slab_core& records, cmem_hoard_client& memory, uint64_t size);
void cmem_chunk_destroy(cmem_slab_core& records, cmem_chunk& chunk);

}  // namespace quor
