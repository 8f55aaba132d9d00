#include "vulkan/src/resources/gpu_chunk_allocator.h"

#include <new>

#include "cutils/bits.h"

namespace quor::vulkan {

// Lies at the start of its chunk's own memory.
struct gpu_chunk {
  cmem_gpu_handle handle;
  gpu_chunk* next = nullptr;
  uint32_t uses = 0;
  cmem_mapping mapping;

  uint64_t base() const { return handle.address; }
  uint64_t usable_start() const { return base() + gpu_chunk_allocator::kHeaderBytes; }
};
static_assert(sizeof(gpu_chunk) <= gpu_chunk_allocator::kHeaderBytes);

namespace {

constexpr cmem_flags kChunkMemory{MemChannel::GfxInternal,
                                  MemFlag::ReadWrite | MemFlag::CpuCached | MemFlag::SameAddress};

// The padding that an allocation of this alignment needs at the start of a fresh chunk.
uint64_t padding_in_fresh_chunk(uint64_t alignment) {
  return align_up(gpu_chunk_allocator::kHeaderBytes, alignment) - gpu_chunk_allocator::kHeaderBytes;
}

void sync(const gpu_chunk& chunk, uint64_t from, uint64_t to) {
  cmem_mapping_sync_range_to_gpu(chunk.mapping, reinterpret_cast<const void*>(from), to - from);
}

}  // namespace

Result gpu_chunk_allocator::init(cctx_context& context) {
  TRY(cmem_gpu_heap_init(heap_, context, kChunkBytesLog2, kChunkMemory));
  initialised_ = true;
  return Result::Ok;
}

void gpu_chunk_allocator::term() {
  while (first_) free_chunk(first_);
  if (initialised_) cmem_gpu_heap_term(heap_);
  initialised_ = false;
}

gpu_chunk* gpu_chunk_allocator::add_chunk() {
  cmem_gpu_handle handle;
  if (failed(cmem_gpu_alloc(heap_, handle, kChunkBytes, kChunkBytesLog2))) return nullptr;
  cmem_mapping mapping;
  if (failed(cmem_gpu_map(handle, mapping))) {
    cmem_gpu_free(handle);
    return nullptr;
  }
  auto* chunk = new (mapping.data) gpu_chunk{handle, nullptr, 0, std::move(mapping)};
  (last_ ? last_->next : first_) = chunk;
  last_ = chunk;
  rewind(chunk);
  return chunk;
}

void gpu_chunk_allocator::rewind(gpu_chunk* chunk) {
  cursor_ = chunk->usable_start();
  remaining_ = kUsableBytes;
}

void gpu_chunk_allocator::free_chunk(gpu_chunk* chunk) {
  gpu_chunk* before = nullptr;
  for (gpu_chunk* at = first_; at != chunk; at = at->next) before = at;
  (before ? before->next : first_) = chunk->next;
  if (last_ == chunk) {
    last_ = before;
    cursor_ = remaining_ = 0;
  }
  cmem_gpu_handle handle = chunk->handle;
  chunk->~gpu_chunk();
  cmem_gpu_free(handle);
}

uint64_t gpu_chunk_allocator::alloc(uint64_t size, uint64_t alignment, gpu_chunk_range& range) {
  if (alignment == 0) alignment = 1;
  // A request that a fresh chunk cannot hold would overrun any chunk.
  if (alignment > kChunkBytes || size > kUsableBytes - padding_in_fresh_chunk(alignment)) return 0;
  std::lock_guard lock(mutex_);
  uint64_t start = align_up(cursor_, alignment);
  uint64_t need = start + size - cursor_;
  if (cursor_ == 0 || need > remaining_) {
    if (!add_chunk()) return 0;
    start = align_up(cursor_, alignment);
    need = start + size - cursor_;
  }
  cursor_ += need;
  remaining_ -= need;
  if (range.last) {
    for (gpu_chunk* chunk = range.last->next; chunk; chunk = chunk->next) {
      ++chunk->uses;
      range.last = chunk;
    }
  } else {
    range.first = range.last = last_;
    range.start = start;
    ++last_->uses;
  }
  range.end = cursor_;
  return start;
}

void gpu_chunk_allocator::release(gpu_chunk_range& range) {
  std::lock_guard lock(mutex_);
  for (gpu_chunk* chunk = range.first; chunk;) {
    gpu_chunk* next = chunk == range.last ? nullptr : chunk->next;
    if (--chunk->uses == 0) {
      if (chunk == last_)
        rewind(chunk);
      else
        free_chunk(chunk);
    }
    chunk = next;
  }
  range = {};
}

void gpu_chunk_allocator::flush(const gpu_chunk_range& range) {
  if (range.empty()) return;
  if (range.first == range.last) return sync(*range.first, range.start, range.end);
  sync(*range.first, range.start, range.first->base() + kChunkBytes);
  for (gpu_chunk* chunk = range.first->next; chunk != range.last; chunk = chunk->next)
    sync(*chunk, chunk->base(), chunk->base() + kChunkBytes);
  sync(*range.last, range.last->base(), range.end);
}

unsigned gpu_chunk_allocator::chunk_count() {
  std::lock_guard lock(mutex_);
  unsigned count = 0;
  for (gpu_chunk* chunk = first_; chunk; chunk = chunk->next) ++count;
  return count;
}

}  // namespace quor::vulkan
