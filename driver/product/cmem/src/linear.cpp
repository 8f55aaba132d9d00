/*
 * Hands out memory by bumping an offset through chunks, each backed by one region of the hoard.
 * The active list runs from the newest chunk, which serves allocations, to the oldest; chunks kept
 * for reuse wait in the spare list. A mark records a chunk and an offset in it: releasing the
 * oldest mark gives up chunks from the old end, rewinding from the new end. The helpers that move
 * chunks between the lists expect the allocator's mutex to be held.
 */
#include "cmem/linear.h"

#include <algorithm>

#include "cmem/src/allocator.h"

namespace quor {
namespace {

constexpr uint64_t kLargestAllocation = uint64_t{1} << 48;

Result init(cmem_linear& allocator, cctx_context& context, BackingKind kind, unsigned chunk_size_log2,
            cmem_flags flags) {
  TRY(cmem_allocator_connect(allocator, context, kind, flags));
  allocator.flags = flags;
  allocator.chunk_size_log2 = chunk_size_log2;
  // Chunk and mark records share one slab core, so a slot must fit the larger of the two.
  allocator.records.init(*allocator.bookkeeping, *allocator.bookkeeping, flags.keeps(),
                         std::max(sizeof(cmem_chunk), sizeof(cmem_mark)), 0);
  return Result::Ok;
}

void release_chunk(cmem_linear& allocator, cmem_chunk& chunk) {
  allocator.active.remove(chunk);
  if (!allocator.flags.keeps()) return cmem_chunk_destroy(allocator.records, chunk);
  // A spare chunk must start from zero again, since next_chunk looks only at its full size.
  chunk.used = 0;
  allocator.spare.push_front(chunk);
}

// Makes a spare or a new chunk with room for `size` bytes the current one.
cmem_chunk* next_chunk(cmem_linear& allocator, uint64_t size) {
  auto spare = std::find_if(allocator.spare.begin(), allocator.spare.end(),
                            [&](cmem_chunk& chunk) { return chunk.size >= size; });
  cmem_chunk* chunk = spare == allocator.spare.end() ? nullptr : &*spare;
  if (chunk) {
    allocator.spare.remove(*chunk);
  } else {
    // With a log2 of 12, a request of 5000 bytes gives 13 and a chunk of 8192 bytes. The larger
    // log2 is stored only once the chunk exists, and new chunks after it are at least as big.
    unsigned size_log2 = std::max(allocator.chunk_size_log2, ceil_log2(size));
    chunk = cmem_chunk_create(allocator.records, *allocator.memory, uint64_t{1} << size_log2);
    if (!chunk) return nullptr;
    allocator.chunk_size_log2 = size_log2;
  }
  allocator.active.push_front(*chunk);
  return chunk;
}

template <auto kSynchronise>
void synchronise_between(const cmem_mark& first, const cmem_mark& last) {
  std::lock_guard lock(first.allocator->mutex);
  // The first allocation after a mark is aligned like this, so the bytes before it belong to
  // earlier work: with a log2 of 6, offset 100 becomes 128. Newer chunks precede older ones in the
  // list, so the walk goes to previous chunks and covers those from their start. `last` must not
  // be older than `first`.
  uint64_t start = align_up(first.offset, uint64_t{1} << first.allocator->memory->alignment_log2);
  for (cmem_chunk* chunk = first.chunk; chunk; chunk = cmem_chunk_list::previous(*chunk), start = 0) {
    uint64_t end = chunk == last.chunk ? last.offset : chunk->used;
    if (start < end) kSynchronise(*chunk->region, reinterpret_cast<void*>(chunk->address + start), end - start);
    if (chunk == last.chunk) return;
  }
}

}  // namespace

cmem_chunk* cmem_chunk_create(cmem_slab_core& records, cmem_hoard_client& memory, uint64_t size) {
  auto* chunk = records.create<cmem_chunk>();
  if (!chunk) return nullptr;
  chunk->region = cmem_region_get(memory, size, size);
  if (!chunk->region) {
    records.destroy(*chunk);
    return nullptr;
  }
  chunk->address = chunk->region->address;
  chunk->size = chunk->region->committed;
  return chunk;
}

void cmem_chunk_destroy(cmem_slab_core& records, cmem_chunk& chunk) {
  cmem_region_put(*chunk.region);
  records.destroy(chunk);
}

cmem_linear::~cmem_linear() { cmem_linear_term(*this); }

Result cmem_linear_init(cmem_linear& allocator, cctx_context& context, unsigned chunk_size_log2, cmem_flags flags) {
  return init(allocator, context, BackingKind::Host, chunk_size_log2, flags);
}

Result cmem_linear2_init(cmem_linear2& allocator, cctx_context& context, unsigned chunk_size_log2, cmem_flags flags) {
  return init(allocator, context, BackingKind::SameAddress, chunk_size_log2, cmem_as_same_address(flags));
}

void cmem_linear_term(cmem_linear& allocator) {
  cmem_linear_reset(allocator);
  while (cmem_chunk* chunk = allocator.spare.pop_front()) cmem_chunk_destroy(allocator.records, *chunk);
  allocator.records.term();
  // The regions of chunks and records have gone back by now, as a region points to its client.
  cmem_allocator_disconnect(allocator);
}

void* cmem_linear_alloc(cmem_linear& allocator, uint64_t size, unsigned alignment_log2) {
  if (size > kLargestAllocation) return nullptr;
  std::lock_guard lock(allocator.mutex);
  // The pieces of work on either side of a mark must not share a cache line.
  if (allocator.align_next) alignment_log2 = std::max(alignment_log2, allocator.memory->alignment_log2);

  cmem_chunk* chunk = allocator.active.front();
  void* memory = chunk ? chunk->bump(size, alignment_log2) : nullptr;
  // The extra bytes cover the worst padding: 100 bytes aligned to 64 look for a chunk of 163.
  if (!memory && (chunk = next_chunk(allocator, size + low_mask(alignment_log2))))
    memory = chunk->bump(size, alignment_log2);
  // After a failure the flag stays, so the next allocation that succeeds is still aligned.
  if (memory) allocator.align_next = false;
  return memory;
}

cmem_mark* cmem_linear_mark(cmem_linear& allocator) {
  std::lock_guard lock(allocator.mutex);
  cmem_chunk* chunk = allocator.active.empty() ? next_chunk(allocator, 0) : allocator.active.front();
  auto* mark = chunk ? allocator.records.create<cmem_mark>() : nullptr;
  if (!mark) return nullptr;
  mark->allocator = &allocator;
  mark->chunk = chunk;
  mark->offset = chunk->used;
  allocator.marks.push_front(*mark);
  allocator.align_next = true;
  return mark;
}

// Only the oldest mark holds chunks back. With marks A, B and C in chunks 1, 2 and 3, releasing B
// gives up nothing; releasing A then makes C the oldest and gives up chunks 1 and 2. When no mark
// is left, all active chunks go, with whatever was allocated after the last mark.
void cmem_linear_release(cmem_mark* mark) {
  if (!mark) return;
  cmem_linear& allocator = *mark->allocator;
  std::lock_guard lock(allocator.mutex);
  bool was_oldest = allocator.marks.back() == mark;
  allocator.marks.remove(*mark);
  allocator.records.destroy(*mark);
  if (!was_oldest) return;

  cmem_chunk* still_needed = allocator.marks.empty() ? nullptr : allocator.marks.back()->chunk;
  while (allocator.active.back() != still_needed) release_chunk(allocator, *allocator.active.back());
}

// The mark stays valid and can be rewound to again. Its chunk must still be active, as the loop
// stops only there.
void cmem_linear_rewind(cmem_mark& mark) {
  cmem_linear& allocator = *mark.allocator;
  std::lock_guard lock(allocator.mutex);
  while (allocator.active.front() != mark.chunk) release_chunk(allocator, *allocator.active.front());
  mark.chunk->used = mark.offset;
  allocator.align_next = true;
}

void cmem_linear_reset(cmem_linear& allocator) {
  std::lock_guard lock(allocator.mutex);
  while (cmem_mark* mark = allocator.marks.pop_front()) allocator.records.destroy(*mark);
  while (cmem_chunk* chunk = allocator.active.back()) release_chunk(allocator, *chunk);
}

void cmem_linear2_sync_to_gpu(const cmem_mark& first, const cmem_mark& last) {
  synchronise_between<cmem_region_sync_to_gpu>(first, last);
}

void cmem_linear2_sync_to_cpu(const cmem_mark& first, const cmem_mark& last) {
  synchronise_between<cmem_region_sync_to_cpu>(first, last);
}

}  // namespace quor
