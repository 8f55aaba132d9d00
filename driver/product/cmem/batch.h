// Batch allocators: memory is bumped out of the chunks of the current batch, and a retired batch is released whole when
// its work is done. One thread allocates and begins batches, without a lock; any thread may release a batch.
#pragma once

#include "cmem/linear.h"

namespace quor {

struct cmem_batch;

struct cmem_batch_set {
  cmem_chunk_list chunks;  // The current one first.
  uint64_t total_bytes;
  ListLink<cmem_batch_set> link;
  cmem_batch* allocator;
  cmem_slab* slab;  // Null for the allocator's own first batch.
};

// The allocator's mutex guards the free chunks, the retired batches, the counter and the records.
struct cmem_batch : cmem_allocator {
  ~cmem_batch();

  cmem_batch_set* current = nullptr;
  cmem_batch_set first{};
  cmem_chunk* synced_chunk = nullptr;
  uint64_t synced_offset = 0;
  uint32_t batch_counter = 0;
  cmem_chunk_list free_chunks;
  IntrusiveList<cmem_batch_set, &cmem_batch_set::link> retired;
  cmem_flags flags;
  unsigned chunk_size_log2 = 0;
  cmem_slab_core records;
};

// The first batch is `allocator.current`.
Result cmem_batch_init(cmem_batch& allocator, cctx_context& context, unsigned chunk_size_log2, cmem_flags flags);
void cmem_batch_term(cmem_batch& allocator);

void* cmem_batch_alloc_in_new_chunk(cmem_batch& allocator, uint64_t size, unsigned alignment_log2);

// Null when memory ran out.
inline void* cmem_batch_alloc(cmem_batch& allocator, uint64_t size, unsigned alignment_log2) {
  cmem_chunk* chunk = allocator.current->chunks.front();
  void* memory = chunk ? chunk->bump(size, alignment_log2) : nullptr;
  return memory ? memory : cmem_batch_alloc_in_new_chunk(allocator, size, alignment_log2);
}
inline void* cmem_batch_alloc8(cmem_batch& allocator, uint64_t size) { return cmem_batch_alloc(allocator, size, 3); }

// An object whose destructor is never run. Null when memory ran out.
template <typename T, typename... Arguments>
T* cmem_batch_new(cmem_batch& allocator, Arguments&&... arguments) {
  void* memory = cmem_batch_alloc(allocator, sizeof(T), floor_log2(alignof(T)));
  return memory ? new (memory) T(std::forward<Arguments>(arguments)...) : nullptr;
}

// Retires the current batch and returns the new one; null, with nothing changed, when memory ran out.
cmem_batch_set* cmem_batch_begin(cmem_batch& allocator);
// For a retired batch. Null is ignored.
void cmem_batch_release(cmem_batch_set* batch);
inline uint64_t cmem_batch_get_size(const cmem_batch_set& batch) { return batch.total_bytes; }
// Releases the current batch and all retired ones, and returns the new current batch.
cmem_batch_set* cmem_batch_reset(cmem_batch& allocator);

// The same for GPU memory, whose pointers are also its GPU addresses.
struct cmem_gpu_batch : cmem_batch {};

Result cmem_gpu_batch_init(cmem_gpu_batch& allocator, cctx_context& context, unsigned chunk_size_log2,
                           cmem_flags flags);
inline void cmem_gpu_batch_term(cmem_gpu_batch& allocator) { cmem_batch_term(allocator); }
inline cmem_batch_set* cmem_gpu_batch_begin(cmem_gpu_batch& allocator) { return cmem_batch_begin(allocator); }
inline void cmem_gpu_batch_release(cmem_batch_set* batch) { cmem_batch_release(batch); }
inline uint64_t cmem_gpu_batch_get_size(const cmem_batch_set& batch) { return cmem_batch_get_size(batch); }
inline cmem_batch_set* cmem_gpu_batch_reset(cmem_gpu_batch& allocator) { return cmem_batch_reset(allocator); }
// Makes what the CPU wrote to the current batch since the last such call visible to the GPU.
void cmem_gpu_batch_sync_to_gpu(cmem_gpu_batch& allocator);
// The range must lie in one allocation of the batch.
void cmem_gpu_batch_sync_range_to_gpu(const cmem_batch_set& batch, const void* start, uint64_t size);
// The range must lie in the chunk.
void cmem_gpu_chunk_sync_to_gpu(const cmem_chunk& chunk, const void* start, uint64_t size);

}  // namespace quor
