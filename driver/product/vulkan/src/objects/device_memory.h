// The object behind a VkDeviceMemory: one memory object of the back-end, and the CPU mapping of it.
#pragma once

#include "vulkan/src/object.h"
#include "vulkan/src/resources/memory_object.h"

namespace quor::vulkan {

struct device;

struct device_memory {
  object_header header{object_type::device_memory};
  bool mapped = false;  // Set by the first map, and never cleared: the end invalidates what a mapping may have cached.
  VkMemoryPropertyFlags property_flags = 0;
  vulkan::device* device = nullptr;
  memory_object memory;
  cmem_mapping mapping;
};

// The extra bytes behind an imported dma-buf that is not dedicated to an image: one page.
inline constexpr uint64_t kImportExtraBytes = 4096;
// What a plain allocation is aligned to.
inline constexpr uint64_t kMemoryAlignment = 4096;

// Gives the object its memory: a new allocation of the info's memory type when `fd` is -1, else the dma-buf of `fd`,
// which the object then owns. VK_ERROR_INVALID_EXTERNAL_HANDLE for a dma-buf smaller than the allocation.
VkResult device_memory_allocate_or_import(device_memory& object, const VkMemoryAllocateInfo& info, int fd,
                                          uint64_t extra_bytes);
// Invalidates what the CPU may hold of memory that it mapped, unmaps it and releases it.
void device_memory_term(device_memory& object);

}  // namespace quor::vulkan
