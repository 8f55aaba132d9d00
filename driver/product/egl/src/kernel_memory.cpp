#include "egl/src/kernel_memory.h"

#include <unistd.h>

namespace quor {

KernelMemory::~KernelMemory() {
  cmem_gpu_free(handle_);
  cmem_gpu_heap_term(heap_);
  if (region_) base_mem_free(*context_, region_, pages_);
}

Result KernelMemory::import(cctx_context& context, int fd, Flags<MemFlag> flags, uint64_t reach) {
  uint64_t pages = pages_of(dma_buf_size(fd));
  uint64_t extra_pages = std::max(pages_of(reach), pages) - pages;
  base_mem_handle region = base_mem_import(context, gpu::ImportType::DmaBuf, &fd, flags, extra_pages, &pages);
  return adopt(context, region, pages);
}

Result KernelMemory::allocate(cctx_context& context, Flags<MemFlag> flags, uint64_t size) {
  uint64_t pages = pages_of(size);
  return adopt(context, base_mem_alloc(context, pages, pages, 1, flags), pages);
}

Result KernelMemory::adopt(cctx_context& context, base_mem_handle region, uint64_t pages) {
  if (!region) return Result::OutOfMemory;
  context_ = &context;
  region_ = region;
  pages_ = pages;
  TRY(cmem_gpu_heap_init_queried(heap_, context, region, pages));
  return cmem_gpu_alloc_ex(heap_, handle_, 0, pages * kPageSize);
}

uint64_t dma_buf_size(int fd) { return std::max<off_t>(lseek(fd, 0, SEEK_END), 0); }

}  // namespace quor
