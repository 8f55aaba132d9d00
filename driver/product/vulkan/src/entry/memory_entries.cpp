/*
 * Allocates, imports, maps and synchronises device memory. vkAllocateMemory makes a device_memory
 * object, either fresh or around an imported dma-buf, and the other commands work on that object
 * through its handle. Mapping fills in the object's `mapping`, which flushing and invalidating
 * later read to translate ranges of the memory into host pointers. Those two share one routine and
 * differ only in the direction of the synchronisation.
 */
#include "vulkan/src/entry/memory_entries.h"

#include <unistd.h>

#include "vulkan/src/device.h"
#include "vulkan/src/objects/device_memory.h"
#include "vulkan/src/objects/image.h"
#include "vulkan/src/structure_chain.h"

namespace quor::vulkan {
namespace {

constexpr VkExternalMemoryHandleTypeFlags kDmaBuf = VK_EXTERNAL_MEMORY_HANDLE_TYPE_DMA_BUF_BIT_EXT;
// Imported memory is read through memory type 1 alone.
constexpr uint32_t kImportedMemoryTypes = 1u << 1;

// Range offsets count from the start of the memory, while the host pointer starts where the
// mapping does, so each range has to be shifted.
template <typename Sync>
void sync_ranges(uint32_t count, const VkMappedMemoryRange* ranges, Sync sync) {
  for (const VkMappedMemoryRange& range : std::span(ranges, count)) {
    const device_memory& object = *from_handle<device_memory>(range.memory);
    // Coherent memory needs no cache maintenance by the application.
    if (object.property_flags & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT) continue;
    const cmem_mapping& mapping = object.mapping;
    if (!mapping.data) continue;
    // Where the mapping begins within the memory.
    const uint64_t start = mapping.gpu_address - object.memory.address;
    uint64_t size = range.size;
    // A range reaching the end of the memory is cut to the end of the mapping. With a mapping at
    // 0x1000 of size 0x2000 and a whole-size range at 0x1800, the size is 0x1000 + 0x2000 - 0x1800
    // = 0x1800, starting 0x800 into the mapping.
    if (size == VK_WHOLE_SIZE || range.offset + size == object.memory.size) size = start + mapping.size - range.offset;
    sync(mapping, mapping.data + (range.offset - start), size);
  }
}

}  // namespace

VKAPI_ATTR VkResult VKAPI_CALL vkAllocateMemory(VkDevice device_handle, const VkMemoryAllocateInfo* pAllocateInfo,
                                                const VkAllocationCallbacks* pAllocator, VkDeviceMemory* pMemory) {
  device& owner = *from_handle<device>(device_handle);
  const allocation_callbacks callbacks = choose_allocator(owner, pAllocator, VK_SYSTEM_ALLOCATION_SCOPE_OBJECT);
  // The descriptor stays -1 for a plain allocation. The extra bytes are nonzero only for an import
  // without a dedicated image, whose needs cannot be checked here.
  int fd = -1;
  uint64_t extra_bytes = 0;
  if (auto* import =
          find_in_chain<VkImportMemoryFdInfoKHR>(pAllocateInfo, VK_STRUCTURE_TYPE_IMPORT_MEMORY_FD_INFO_KHR)) {
    // The refusals in this block come before the object exists, so there is nothing to undo, and
    // they leave the descriptor open for the caller.
    if (!(import->handleType & kDmaBuf)) return VK_ERROR_INVALID_EXTERNAL_HANDLE;
    fd = import->fd;
    extra_bytes = kImportExtraBytes;
    // A dma-buf dedicated to an image must hold all of it: the GPU would otherwise read and write past its end.
    if (auto* dedicated = find_in_chain<VkMemoryDedicatedAllocateInfo>(
            pAllocateInfo, VK_STRUCTURE_TYPE_MEMORY_DEDICATED_ALLOCATE_INFO);
        dedicated && dedicated->image) {
      // Seeking to the end of a dma-buf gives its size.
      const off_t size = lseek(fd, 0, SEEK_END);
      // Tested while still signed: -1 cast to uint64_t would be huge and pass the comparison
      // below.
      if (size < 0) return VK_ERROR_OUT_OF_DEVICE_MEMORY;
      if (uint64_t(size) < from_handle<image>(dedicated->image)->memory_size()) return VK_ERROR_INVALID_EXTERNAL_HANDLE;
      // The size has just been checked against the image itself, so no extra is asked for.
      extra_bytes = 0;
    }
  }
  auto* object = create<device_memory>(callbacks);
  if (!object) return VK_ERROR_OUT_OF_HOST_MEMORY;
  object->device = &owner;
  if (VkResult result = device_memory_allocate_or_import(*object, *pAllocateInfo, fd, extra_bytes);
      result != VK_SUCCESS) {
    // Only the object is freed, without device_memory_term, so a failed allocation or import must
    // not leave anything held in it.
    destroy(callbacks, object);
    return result;
  }
  *pMemory = to_handle<VkDeviceMemory>(object);
  return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL vkFreeMemory(VkDevice device_handle, VkDeviceMemory memory,
                                        const VkAllocationCallbacks* pAllocator) {
  if (!memory) return;
  device& owner = *from_handle<device>(device_handle);
  device_memory* object = from_handle<device_memory>(memory);
  // The memory is given up before the object that describes it.
  device_memory_term(*object);
  destroy(choose_allocator(owner, pAllocator, VK_SYSTEM_ALLOCATION_SCOPE_OBJECT), object);
}

VKAPI_ATTR VkResult VKAPI_CALL vkMapMemory(VkDevice, VkDeviceMemory memory, VkDeviceSize offset, VkDeviceSize size,
                                           VkMemoryMapFlags, void** ppData) {
  device_memory& object = *from_handle<device_memory>(memory);
  // The whole size means the rest after the offset: 0x3000 bytes mapped from 0x1000 give 0x2000.
  if (size == VK_WHOLE_SIZE) size = object.memory.size - offset;
  if (failed(memory_object_map(object.memory, offset, size, object.mapping))) return VK_ERROR_MEMORY_MAP_FAILED;
  *ppData = object.mapping.data;
  object.mapped = true;
  return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL vkUnmapMemory(VkDevice, VkDeviceMemory memory) {
  cmem_mapping_unmap(from_handle<device_memory>(memory)->mapping);
}

VKAPI_ATTR VkResult VKAPI_CALL vkFlushMappedMemoryRanges(VkDevice, uint32_t memoryRangeCount,
                                                         const VkMappedMemoryRange* pMemoryRanges) {
  sync_ranges(memoryRangeCount, pMemoryRanges, cmem_mapping_sync_range_to_gpu);
  return VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL vkInvalidateMappedMemoryRanges(VkDevice, uint32_t memoryRangeCount,
                                                              const VkMappedMemoryRange* pMemoryRanges) {
  sync_ranges(memoryRangeCount, pMemoryRanges, cmem_mapping_sync_range_to_cpu);
  return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL vkGetDeviceMemoryCommitment(VkDevice, VkDeviceMemory memory,
                                                       VkDeviceSize* pCommittedMemoryInBytes) {
  *pCommittedMemoryInBytes = memory_object_commitment(from_handle<device_memory>(memory)->memory);
}

VKAPI_ATTR uint64_t VKAPI_CALL
vkGetDeviceMemoryOpaqueCaptureAddress(VkDevice, const VkDeviceMemoryOpaqueCaptureAddressInfo* pInfo) {
  // This is the GPU address of the memory's start, the same base that sync_ranges subtracts.
  return from_handle<device_memory>(pInfo->memory)->memory.address;
}

VKAPI_ATTR VkResult VKAPI_CALL vkGetMemoryFdPropertiesKHR(VkDevice, VkExternalMemoryHandleTypeFlagBits handleType, int,
                                                          VkMemoryFdPropertiesKHR* pMemoryFdProperties) {
  // The descriptor is not looked at: the answer depends on the handle type alone.
  if (!(handleType & kDmaBuf)) return VK_ERROR_INVALID_EXTERNAL_HANDLE;
  pMemoryFdProperties->memoryTypeBits = kImportedMemoryTypes;
  return VK_SUCCESS;
}

// Nothing is exportable, so there is no descriptor to give.
VKAPI_ATTR VkResult VKAPI_CALL vkGetMemoryFdKHR(VkDevice, const VkMemoryGetFdInfoKHR*, int*) { return VK_SUCCESS; }

}  // namespace quor::vulkan
