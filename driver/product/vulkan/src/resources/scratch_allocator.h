// Host memory that a back-end object gives back all at once: every block it hands out is remembered, and a reset or
// the end frees them together. It may also carry GPU memory, bumped out of chunks that go back with the same reset.
// Blocks of an object's own lifetime come untracked, from a second set of callbacks.
//
// Not thread-safe: one object, or one call in progress, owns it.
#pragma once

#include <cstdint>

#include "cmem/linear.h"
#include "vulkan/src/allocation.h"

namespace quor::vulkan {

class scratch_allocator {
 public:
  static constexpr uint64_t kGrowth = 64;  // Entries by which the tracking array grows.

  scratch_allocator() = default;
  scratch_allocator(const scratch_allocator&) = delete;
  scratch_allocator& operator=(const scratch_allocator&) = delete;
  ~scratch_allocator() { term(); }

  // Host memory only. Cannot fail.
  void init_host(const allocation_callbacks& tracked, const allocation_callbacks& untracked);
  // Also GPU memory of the context, CPU-cached or coherent. The linear allocator's result.
  Result init(cctx_context& context, const allocation_callbacks& tracked, const allocation_callbacks& untracked,
              bool cached);

  // Null when memory ran out; then nothing is left untracked.
  void* alloc(size_t size, size_t alignment = kObjectAlignment);
  void* alloc_untracked(size_t size, size_t alignment = kObjectAlignment);
  // Null is ignored.
  void free_untracked(void* memory);
  // The GPU address of `size` bytes, also their CPU address; 0 when memory ran out or there is no GPU part. Goes
  // back with the next reset.
  uint64_t alloc_gpu(uint64_t size, uint64_t alignment);

  // Frees every tracked block and the GPU part's memory; the tracking array stays.
  void reset();
  // Makes what the CPU wrote to the GPU part visible to the GPU.
  void flush();
  // Resets and frees everything, the tracking array too.
  void term();

  uint64_t tracked_count() const { return count_; }
  uint64_t capacity() const { return capacity_; }

 private:
  bool grow();

  allocation_callbacks callbacks_;
  allocation_callbacks untracked_callbacks_;
  cmem_linear2 gpu_linear_;
  bool has_gpu_ = false;
  cmem_mark* gpu_start_ = nullptr;  // Taken with the first GPU allocation; what reset rewinds to.
  void** blocks_ = nullptr;
  uint64_t capacity_ = 0;
  uint64_t count_ = 0;
};

}  // namespace quor::vulkan
