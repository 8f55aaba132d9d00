/*
 * Hands out host blocks and records each in a growing array, so that reset can free them together.
 * GPU memory comes from a linear allocator, which reset rewinds to a mark taken before the first
 * GPU allocation. Untracked blocks bypass the array and must be freed one by one. An init function
 * has to run before any allocation, because it supplies the callbacks.
 */
#include "vulkan/src/resources/scratch_allocator.h"

#include <algorithm>

#include "cutils/bits.h"

namespace quor::vulkan {
namespace {

constexpr unsigned kGpuChunkBytesLog2 = 12;
constexpr cmem_flags kCoherentScratch{MemChannel::GfxInternal, MemFlag::ReadWrite | MemFlag::CoherentLocal};
constexpr cmem_flags kCachedScratch{MemChannel::GfxInternal,
                                    MemFlag::ReadWrite | MemFlag::CoherentLocal | MemFlag::CpuCached};

}  // namespace

// Must not run while blocks are outstanding: they would be released through callbacks other than
// those that allocated them.
void scratch_allocator::init_host(const allocation_callbacks& tracked, const allocation_callbacks& untracked) {
  callbacks_ = tracked;
  untracked_callbacks_ = untracked;
}

Result scratch_allocator::init(cctx_context& context, const allocation_callbacks& tracked,
                               const allocation_callbacks& untracked, bool cached) {
  init_host(tracked, untracked);
  // A failure returns before has_gpu_ is set, so term leaves the linear allocator alone, and host
  // allocation still works.
  TRY(cmem_linear2_init(gpu_linear_, context, kGpuChunkBytesLog2, cached ? kCachedScratch : kCoherentScratch));
  has_gpu_ = true;
  return Result::Ok;
}

bool scratch_allocator::grow() {
  // Called when the array is full, so the count is a multiple of 64: 0 gives 64 entries, and 64
  // gives 128.
  uint64_t capacity = align_down(count_ + kGrowth, kGrowth);
  auto** blocks = static_cast<void**>(allocate(callbacks_, capacity * sizeof(void*), alignof(void*)));
  if (!blocks) return false;
  // The old array is released only after its entries are copied; if the allocation fails, it stays
  // in use unchanged.
  std::copy_n(blocks_, count_, blocks);
  release(callbacks_, blocks_);
  blocks_ = blocks;
  capacity_ = capacity;
  return true;
}

void* scratch_allocator::alloc(size_t size, size_t alignment) {
  void* block = allocate(callbacks_, size, alignment);
  if (!block) return nullptr;
  // The block exists before its entry does, so it has to be released when the array cannot grow.
  if (count_ + 1 > capacity_ && !grow()) {
    release(callbacks_, block);
    return nullptr;
  }
  blocks_[count_++] = block;
  return block;
}

void* scratch_allocator::alloc_untracked(size_t size, size_t alignment) {
  return allocate(untracked_callbacks_, size, alignment);
}

void scratch_allocator::free_untracked(void* memory) { release(untracked_callbacks_, memory); }

uint64_t scratch_allocator::alloc_gpu(uint64_t size, uint64_t alignment) {
  if (!has_gpu_) return 0;
  // The mark has to precede the first allocation, or a reset would not give that one back. It is
  // kept across resets.
  if (!gpu_start_ && !(gpu_start_ = cmem_linear2_mark(gpu_linear_))) return 0;
  // The allocator takes the alignment as a power of two: 48 is rounded up to 64, passed as 6, and
  // 0 is treated as 1.
  return gpu_address_of(cmem_linear2_alloc(gpu_linear_, size, ceil_log2(std::max<uint64_t>(alignment, 1))));
}

void scratch_allocator::reset() {
  if (gpu_start_) cmem_linear_rewind(*gpu_start_);
  for (uint64_t i = 0; i < count_; ++i) release(callbacks_, blocks_[i]);
  count_ = 0;
}

void scratch_allocator::flush() {
  if (!gpu_start_) return;
  // Where allocation stands now, as a mark would note it.
  cmem_mark now{};
  // Built by hand so that the sync covers everything from the start mark to the current end of the
  // active chunk.
  now.allocator = &gpu_linear_;
  now.chunk = gpu_linear_.active.front();
  now.offset = now.chunk->used;
  cmem_linear2_sync_to_gpu(*gpu_start_, now);
}

void scratch_allocator::term() {
  // Comes first, since it needs both the mark and the array that are given up below. The cleared
  // fields make a second call harmless, such as the destructor's after an explicit term.
  reset();
  if (has_gpu_) cmem_linear2_term(gpu_linear_);
  has_gpu_ = false;
  gpu_start_ = nullptr;
  release(callbacks_, blocks_);
  blocks_ = nullptr;
  capacity_ = 0;
}

}  // namespace quor::vulkan
