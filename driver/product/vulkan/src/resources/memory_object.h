// The GPU memory behind a VkDeviceMemory: where it came from, and how to give it back.
#pragma once

#include <cstdint>

#include "base/base.h"
#include "cmem/gpu_heap.h"
#include "cmem/gpu_pool.h"
#include "vulkan/src/allocation.h"
#include "vulkan/src/physical_device.h"

namespace quor::vulkan {

struct device_backend;

enum class memory_source : uint8_t {
  heap = 0,             // Sub-allocated from one of the device's GPU heaps.
  block = 1,            // A block that the GPU commits as it touches it.
  protected_pages = 2,  // Whole pages from the kernel, which the CPU cannot see.
  dma_buf = 3,          // Imported.
};

// All zero while nothing is allocated; releasing that does nothing.
struct memory_object {
  uint64_t address = 0;  // Of the first byte, for the GPU and, where mapped, the CPU.
  uint64_t size = 0;     // As asked for.
  memory_source source = memory_source::heap;
  cmem_gpu_handle handle;       // Heap and dma-buf memory.
  cmem_gpu_block_handle block;  // Block memory.
  cctx_context* context = nullptr;
  base_mem_handle kernel_memory;  // Protected and dma-buf memory.
  uint64_t pages = 0;             // Of the kernel memory.
  int fd = -1;                    // Of dma-buf memory, which the object closes when released.
  cmem_gpu_heap* import_heap = nullptr;
  MemChannel import_channel = MemChannel::GfxExternal;  // Where the memory report counts an import.
  allocation_callbacks import_callbacks;
};

// Memory of one of the device's allocators, aligned to a power of two. Failure when GPU memory ran out, BadInput for
// an unknown kind.
Result device_memory_alloc(device_backend& device, memory_allocator_kind kind, uint64_t size, uint64_t alignment,
                           memory_object& memory);
// From the device's heap of internal memory, for descriptors.
Result device_memory_alloc_internal(device_backend& device, uint64_t size, uint64_t alignment, memory_object& memory);
// Imports the dma-buf of `fd`, `buffer_size` bytes long, with `extra_bytes` of GPU addresses behind it for reads past
// its end. On success the object owns the descriptor. OutOfMemory when the import or its host record fails.
Result device_memory_import_fd(memory_object& memory, device_backend& device, int fd, uint64_t buffer_size,
                               uint64_t extra_bytes, bool is_protected, MemChannel channel = MemChannel::GfxExternal);
// The pages that an import of `buffer_size` bytes maps beyond the buffer's own for `extra_bytes` more.
uint64_t import_extra_pages(uint64_t buffer_size, uint64_t extra_bytes);

// Maps a range of heap or dma-buf memory; other memory is not host visible, and gives Ok with no mapping.
Result memory_object_map(const memory_object& memory, uint64_t offset, uint64_t size, cmem_mapping& mapping);
// The bytes that the memory has pages for.
uint64_t memory_object_commitment(const memory_object& memory);
// Gives the memory back and clears the object. The first failure of the kernel, if any.
Result memory_object_release(memory_object& memory);

}  // namespace quor::vulkan
