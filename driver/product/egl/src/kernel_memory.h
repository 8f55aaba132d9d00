#pragma once

#include "cmem/gpu_heap.h"

namespace quor {

// GPU memory that is a region of the kernel driver by itself: an imported dma-buf, or a dedicated allocation.
class KernelMemory {
 public:
  KernelMemory() = default;
  KernelMemory(const KernelMemory&) = delete;
  ~KernelMemory();

  // The GPU may touch `reach` bytes; what lies beyond the dma-buf is filled with dummy pages.
  Result import(cctx_context& context, int fd, Flags<MemFlag> flags, uint64_t reach);
  Result allocate(cctx_context& context, Flags<MemFlag> flags, uint64_t size);

  // All of the memory.
  const cmem_gpu_handle& handle() const { return handle_; }

 private:
  Result adopt(cctx_context& context, base_mem_handle region, uint64_t pages);

  cctx_context* context_ = nullptr;
  base_mem_handle region_;
  uint64_t pages_ = 0;
  cmem_gpu_heap heap_;
  cmem_gpu_handle handle_;
};

// 0 when the descriptor has no size.
uint64_t dma_buf_size(int fd);

}  // namespace quor
