// CPU-visible GPU memory for recorded commands, bumped out of 128 KiB chunks.
//
// A caller keeps a range: the chunks that its allocations touched, each of which it holds once. Releasing the range
// drops those holds; a chunk that nobody holds any more is freed, except the newest, which is rewound for the next
// allocations. A range can be made visible to the GPU in one call.
#pragma once

#include <cstdint>
#include <mutex>

#include "cmem/gpu_heap.h"

namespace quor::vulkan {

struct gpu_chunk;

struct gpu_chunk_range {
  gpu_chunk* first = nullptr;
  gpu_chunk* last = nullptr;
  uint64_t start = 0;  // Of the first allocation.
  uint64_t end = 0;    // Past the last one.

  bool empty() const { return first == nullptr; }
};

struct gpu_chunk_allocator {
  static constexpr uint64_t kChunkBytes = 0x20000;
  static constexpr unsigned kChunkBytesLog2 = 17;
  static constexpr uint64_t kHeaderBytes = 64;  // At the start of each chunk.
  static constexpr uint64_t kUsableBytes = kChunkBytes - kHeaderBytes;

  // Failure when the heap cannot be made.
  Result init(cctx_context& context);
  // Frees every chunk. The allocator may be initialised again.
  void term();

  // The address of `size` bytes aligned to `alignment` (a power of two), which the range now spans; 0, with the range
  // unchanged, when no chunk could be had or the request cannot fit in one. Locks.
  uint64_t alloc(uint64_t size, uint64_t alignment, gpu_chunk_range& range);
  // Drops the range's hold on each of its chunks and empties it. Locks.
  void release(gpu_chunk_range& range);
  // Makes what the CPU wrote into the range visible to the GPU. Takes no lock: the caller owns the range.
  static void flush(const gpu_chunk_range& range);

  // How many chunks exist.
  unsigned chunk_count();

 private:
  gpu_chunk* add_chunk();
  void free_chunk(gpu_chunk* chunk);
  void rewind(gpu_chunk* chunk);

  std::mutex mutex_;
  cmem_gpu_heap heap_;
  gpu_chunk* first_ = nullptr;  // Oldest first.
  gpu_chunk* last_ = nullptr;   // Allocation continues in it.
  uint64_t cursor_ = 0;
  uint64_t remaining_ = 0;
  bool initialised_ = false;
};

}  // namespace quor::vulkan
