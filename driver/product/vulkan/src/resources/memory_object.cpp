/*
 * Allocates, imports, maps and releases device memory, and records in a memory_object how each
 * piece was obtained. Allocation and import fill the object's source field last or nearly so, and
 * mapping, commitment and release branch on it, so it must agree with the handles beside it.
 * Protected pages and imports talk to the kernel directly: their pages are kept mapped while the
 * object lives and are counted in a memory-report channel, and release has to undo both. Heap and
 * block memory leave that to their allocators.
 */
#include "vulkan/src/resources/memory_object.h"

#include <unistd.h>

#include "cctx/memory_report.h"
#include "cutils/scope_guard.h"
#include "vulkan/src/resources/device_backend.h"

namespace quor::vulkan {
namespace {

// Protected pages carry the GPU's access flags alone, while an unprotected import takes the
// general read-write flag. An import with is_protected set uses this set too.
constexpr Flags<MemFlag> kProtectedMemory = MemFlag::GpuReadWrite | MemFlag::CoherentLocal | MemFlag::Protected;
constexpr Flags<MemFlag> kImportedMemory = MemFlag::ReadWrite | MemFlag::CoherentLocal;

// The heap takes its alignment as a power of two's exponent: 4096 becomes 12. Alignments 0 and 1
// both mean none and give 0, which also keeps zero away from the logarithm.
unsigned alignment_log2_of(uint64_t alignment) { return alignment < 2 ? 0 : ceil_log2(alignment); }

// The address, size and source are written after the allocation succeeded, so a failure returns
// before they change.
Result heap_alloc(cmem_gpu_heap& heap, uint64_t size, uint64_t alignment, memory_object& memory) {
  TRY(cmem_gpu_alloc(heap, memory.handle, size, alignment_log2_of(alignment)));
  memory.address = memory.handle.address;
  memory.size = size;
  memory.source = memory_source::heap;
  return Result::Ok;
}

// Callers pass whole pages in bytes, and must pass the same channel and amount when subtracting as
// when adding, or the count drifts. A context without the channel skips the count but still
// requests a report.
void charge(cctx_context& context, MemChannel channel, uint64_t bytes, bool add) {
  if (cutils_memusage_channel* usage = context.channel(channel))
    add ? cutils_memusage_add(*usage, bytes) : cutils_memusage_sub(*usage, bytes);
  cctx_memreport_request(context);
}

Result keep_mapped(cctx_context& context, base_mem_handle memory) {
  const uint64_t address = memory.address();
  return base_sticky_resource_map(context, {&address, 1});
}

Result stop_keeping_mapped(cctx_context& context, base_mem_handle memory) {
  const uint64_t address = memory.address();
  return base_sticky_resource_unmap(context, {&address, 1});
}

Result alloc_protected(device_backend& device, uint64_t size, memory_object& memory) {
  cctx_context& context = *device.context;
  // The size is rounded up to whole pages for the kernel and for the report; memory.size keeps the
  // bytes asked for.
  const uint64_t pages = pages_of(size);
  base_mem_handle kernel = base_mem_alloc(context, pages, pages, 0, kProtectedMemory);
  if (!kernel) return Result::Failure;
  // Pages that the kernel cannot keep mapped go straight back: the object stays empty, with nothing to release.
  if (Result result = keep_mapped(context, kernel); failed(result)) {
    base_mem_free(context, kernel, pages);
    return result;
  }
  memory.context = &context;
  memory.kernel_memory = kernel;
  memory.pages = pages;
  memory.source = memory_source::protected_pages;
  memory.address = kernel.address();
  memory.size = size;
  charge(context, MemChannel::GfxDeviceProtected, pages * kPageSize, true);
  return Result::Ok;
}

}  // namespace

// Counts the difference in whole pages, so extra bytes that fit in the buffer's last page cost
// nothing. With 4096-byte pages, 8000 bytes and 100 extra give 2 - 2 = 0, while 8190 and 100 give
// 3 - 2 = 1.
uint64_t import_extra_pages(uint64_t buffer_size, uint64_t extra_bytes) {
  return pages_of(buffer_size + extra_bytes) - pages_of(buffer_size);
}

Result device_memory_alloc(device_backend& device, memory_allocator_kind kind, uint64_t size, uint64_t alignment,
                           memory_object& memory) {
  switch (kind) {
    case memory_allocator_kind::coherent: return heap_alloc(device.gpu_heap_coherent, size, alignment, memory);
    case memory_allocator_kind::cached: return heap_alloc(device.gpu_heap_cached, size, alignment, memory);
    case memory_allocator_kind::lazy:
      TRY(cmem_gpu_block_alloc(device.gpu_block_allocator, memory.block, size, 0));
      memory.address = memory.block.address;
      memory.size = size;
      memory.source = memory_source::block;
      return Result::Ok;
    case memory_allocator_kind::protected_memory: return alloc_protected(device, size, memory);
  }
  // Reached by a kind outside the enumeration, since each case above returns.
  return Result::BadInput;
}

Result device_memory_alloc_internal(device_backend& device, uint64_t size, uint64_t alignment, memory_object& memory) {
  return heap_alloc(device.gpu_heap_internal_large, size, alignment, memory);
}

Result device_memory_import_fd(memory_object& memory, device_backend& device, int fd, uint64_t buffer_size,
                               uint64_t extra_bytes, bool is_protected, MemChannel channel) {
  cctx_context& context = *device.context;
  const uint64_t extra_pages = import_extra_pages(buffer_size, extra_bytes);
  uint64_t total_pages = 0;
  base_mem_handle kernel =
      base_mem_import(context, gpu::ImportType::DmaBuf, &fd, is_protected ? kProtectedMemory : kImportedMemory,
                      extra_pages, &total_pages);
  if (!kernel) return Result::OutOfMemory;
  // The guards run in reverse order on an early return: the heap record goes first, then the
  // kernel pages beneath it. The descriptor is not closed on failure and stays the caller's.
  ScopeGuard free_kernel([&] { base_mem_free(context, kernel, total_pages); });
  auto* heap = create<cmem_gpu_heap>(device.device_callbacks);
  if (!heap) return Result::OutOfMemory;
  ScopeGuard free_heap([&] { destroy(device.device_callbacks, heap); });
  // The heap is laid over the buffer's own pages, without the extra ones behind them. An import of
  // 3 pages with 1 extra gives a heap of 2, so no allocation can land in the padding.
  if (Result result = cmem_gpu_heap_init_queried(*heap, context, kernel, total_pages - extra_pages); failed(result))
    return result;
  // The guard destroys the heap's record but does not terminate the heap, so each failure from
  // here on terminates it first.
  if (Result result = cmem_gpu_alloc_ex(*heap, memory.handle, 0, buffer_size); failed(result)) {
    cmem_gpu_heap_term(*heap);
    return result;
  }
  if (Result result = keep_mapped(context, kernel); failed(result)) {
    cmem_gpu_free(memory.handle);
    // The handle was already written into the caller's object; clearing it keeps a later release
    // from freeing it a second time.
    memory.handle = {};
    cmem_gpu_heap_term(*heap);
    return result;
  }
  // Nothing after this point can fail, so ownership passes from the guards to the object.
  free_heap.dismiss();
  free_kernel.dismiss();
  memory.import_heap = heap;
  memory.import_callbacks = device.device_callbacks;
  memory.context = &context;
  memory.kernel_memory = kernel;
  memory.pages = total_pages;
  memory.fd = fd;
  memory.address = memory.handle.address;
  memory.size = buffer_size;
  memory.source = memory_source::dma_buf;
  memory.import_channel = channel;
  charge(context, channel, total_pages * kPageSize, true);
  return Result::Ok;
}

Result memory_object_map(const memory_object& memory, uint64_t offset, uint64_t size, cmem_mapping& mapping) {
  // Ok here does not mean that there is a mapping: the caller's mapping is left as it was.
  if (memory.source == memory_source::block || memory.source == memory_source::protected_pages) return Result::Ok;
  return cmem_gpu_map_range(memory.handle, mapping, offset, size);
}

uint64_t memory_object_commitment(const memory_object& memory) {
  // Block memory alone is committed on use and has to be asked; a failed query counts as 0 bytes.
  // The rest reports its full size.
  if (memory.source != memory_source::block) return memory.size;
  uint64_t committed = 0;
  return failed(cmem_gpu_block_get_size(memory.block, committed)) ? 0 : committed;
}

Result memory_object_release(memory_object& memory) {
  Result result = Result::Ok;
  // An empty object has the heap source, so it takes the first case with an empty handle.
  switch (memory.source) {
    case memory_source::heap: cmem_gpu_free(memory.handle); break;
    case memory_source::block: cmem_gpu_block_free(memory.block); break;
    case memory_source::protected_pages:
      if (!memory.kernel_memory) break;
      TRY(stop_keeping_mapped(*memory.context, memory.kernel_memory));
      result = base_mem_free(*memory.context, memory.kernel_memory, memory.pages);
      charge(*memory.context, MemChannel::GfxDeviceProtected, memory.pages * kPageSize, false);
      break;
    case memory_source::dma_buf:
      // The order is the reverse of the import: the allocation, its heap, the heap's record, then
      // the kernel pages that they lay on.
      cmem_gpu_free(memory.handle);
      if (memory.import_heap) {
        cmem_gpu_heap_term(*memory.import_heap);
        destroy(memory.import_callbacks, memory.import_heap);
      }
      if (memory.kernel_memory) {
        result = stop_keeping_mapped(*memory.context, memory.kernel_memory);
        // The pages are freed even when the unmapping failed, and the first of the two failures is
        // the one returned.
        if (Result freed = base_mem_free(*memory.context, memory.kernel_memory, memory.pages); !failed(result))
          result = freed;
        charge(*memory.context, memory.import_channel, memory.pages * kPageSize, false);
      }
      if (memory.fd >= 0) close(memory.fd);
      break;
  }
  // Resets the descriptor to -1 and the handles to empty, so releasing the object again finds
  // nothing to give back.
  memory = {};
  return result;
}

}  // namespace quor::vulkan
