#include "cmem/batch.h"

#include <algorithm>

#include "cmem/src/allocator.h"

namespace quor {
namespace {

constexpr uint32_t kMaxIdleBatches = 180;
constexpr uint64_t kLargestAllocation = uint64_t{1} << 48;

Result init(cmem_batch& allocator, cctx_context& context, BackingKind kind, unsigned chunk_size_log2,
            cmem_flags flags) {
  TRY(cmem_allocator_connect(allocator, context, kind, flags));
  allocator.flags = flags;
  allocator.chunk_size_log2 = chunk_size_log2;
  allocator.records.init(*allocator.bookkeeping, *allocator.bookkeeping, flags.keeps(),
                         std::max(sizeof(cmem_chunk), sizeof(cmem_batch_set)), 0);
  allocator.first = {.allocator = &allocator};
  allocator.current = &allocator.first;
  return Result::Ok;
}

// The caller holds the mutex, here and in the next three.
void release_batch(cmem_batch& allocator, cmem_batch_set& batch) {
  while (cmem_chunk* chunk = batch.chunks.pop_back()) {
    chunk->used = 0;
    chunk->release_stamp = allocator.batch_counter;
    if (allocator.flags.keeps())
      allocator.free_chunks.push_front(*chunk);
    else
      cmem_chunk_destroy(allocator.records, *chunk);
  }
  if (batch.slab) allocator.records.destroy(batch);
}

void make_current(cmem_batch& allocator, cmem_batch_set& batch) {
  allocator.current = &batch;
  allocator.synced_chunk = nullptr;
  allocator.synced_offset = 0;
  ++allocator.batch_counter;
}

// A small request must not tie up a large chunk.
cmem_chunk* take_free_chunk(cmem_batch& allocator, uint64_t size) {
  cmem_chunk* best = nullptr;
  for (cmem_chunk& chunk : allocator.free_chunks) {
    if (chunk.size >= size && (!best || chunk.size < best->size)) best = &chunk;
    if (best && best->size == size) break;
  }
  if (!best || size < best->size / 2) return nullptr;
  allocator.free_chunks.remove(*best);
  return best;
}

void drop_one_stale_chunk(cmem_batch& allocator) {
  cmem_chunk* oldest = allocator.free_chunks.back();
  if (!oldest || allocator.batch_counter - oldest->release_stamp <= kMaxIdleBatches) return;
  allocator.free_chunks.remove(*oldest);
  cmem_chunk_destroy(allocator.records, *oldest);
}

}  // namespace

cmem_batch::~cmem_batch() { cmem_batch_term(*this); }

Result cmem_batch_init(cmem_batch& allocator, cctx_context& context, unsigned chunk_size_log2, cmem_flags flags) {
  return init(allocator, context, BackingKind::Host, chunk_size_log2, flags);
}

Result cmem_gpu_batch_init(cmem_gpu_batch& allocator, cctx_context& context, unsigned chunk_size_log2,
                           cmem_flags flags) {
  return init(allocator, context, BackingKind::SameAddress, chunk_size_log2, cmem_as_same_address(flags));
}

void cmem_batch_term(cmem_batch& allocator) {
  if (!allocator.current) return;
  cmem_batch_reset(allocator);
  while (cmem_chunk* chunk = allocator.free_chunks.pop_front()) cmem_chunk_destroy(allocator.records, *chunk);
  allocator.records.term();
  allocator.current = nullptr;
  cmem_allocator_disconnect(allocator);
}

void* cmem_batch_alloc_in_new_chunk(cmem_batch& allocator, uint64_t size, unsigned alignment_log2) {
  if (size > kLargestAllocation) return nullptr;
  uint64_t needed = std::max(size + low_mask(alignment_log2), uint64_t{1} << allocator.chunk_size_log2);
  std::lock_guard lock(allocator.mutex);
  cmem_chunk* chunk = take_free_chunk(allocator, needed);
  drop_one_stale_chunk(allocator);
  if (!chunk) chunk = cmem_chunk_create(allocator.records, *allocator.memory, needed);
  if (!chunk) return nullptr;
  allocator.current->chunks.push_front(*chunk);
  allocator.current->total_bytes += chunk->size;
  return chunk->bump(size, alignment_log2);
}

cmem_batch_set* cmem_batch_begin(cmem_batch& allocator) {
  std::lock_guard lock(allocator.mutex);
  auto* batch = allocator.records.create<cmem_batch_set>();
  if (!batch) return nullptr;
  batch->allocator = &allocator;
  allocator.retired.push_front(*allocator.current);
  make_current(allocator, *batch);
  return batch;
}

void cmem_batch_release(cmem_batch_set* batch) {
  if (!batch) return;
  cmem_batch& allocator = *batch->allocator;
  std::lock_guard lock(allocator.mutex);
  allocator.retired.remove(*batch);
  release_batch(allocator, *batch);
}

cmem_batch_set* cmem_batch_reset(cmem_batch& allocator) {
  std::lock_guard lock(allocator.mutex);
  release_batch(allocator, *allocator.current);
  while (cmem_batch_set* batch = allocator.retired.pop_front()) release_batch(allocator, *batch);
  allocator.first = {.allocator = &allocator};
  make_current(allocator, allocator.first);
  return allocator.current;
}

void cmem_gpu_batch_sync_to_gpu(cmem_gpu_batch& allocator) {
  cmem_chunk* current = allocator.current->chunks.front();
  if (!current || !allocator.flags.memory.has(MemFlag::CpuCached)) return;
  // What is allocated next must not share a cache line with what the GPU may now be reading.
  current->used = std::min(align_up(current->used, uint64_t{1} << allocator.memory->alignment_log2), current->size);

  uint64_t start = std::exchange(allocator.synced_offset, current->used);
  cmem_chunk* synced = std::exchange(allocator.synced_chunk, current);
  for (cmem_chunk* chunk = synced ? synced : allocator.current->chunks.back(); chunk;
       chunk = cmem_chunk_list::previous(*chunk)) {
    cmem_region_sync_to_gpu(*chunk->region, reinterpret_cast<void*>(chunk->address + start), chunk->used - start);
    start = 0;
  }
}

void cmem_gpu_batch_sync_range_to_gpu(const cmem_batch_set& batch, const void* start, uint64_t size) {
  for (const cmem_chunk& chunk : batch.chunks) {
    if (gpu_address_of(start) - chunk.address < chunk.size) return cmem_region_sync_to_gpu(*chunk.region, start, size);
  }
}

void cmem_gpu_chunk_sync_to_gpu(const cmem_chunk& chunk, const void* start, uint64_t size) {
  cmem_region_sync_to_gpu(*chunk.region, start, size);
}

}  // namespace quor
