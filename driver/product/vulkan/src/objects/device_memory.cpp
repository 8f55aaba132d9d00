/*
 * Gives a device_memory its backing, either a fresh allocation or an imported dma-buf, and takes
 * it down again. The memory type index selects the allocator kind and the property flags, and
 * those flags later decide whether teardown must invalidate CPU caches. Teardown invalidates
 * before it unmaps and releases, as the memory must still be there for it.
 */
#include "vulkan/src/objects/device_memory.h"

#include <unistd.h>

#include <algorithm>

#include "vulkan/src/device.h"
#include "vulkan/src/physical_device.h"
#include "vulkan/src/result.h"

namespace quor::vulkan {
namespace {

constexpr uint64_t kInvalidatePiece = 4096;

const memory_type_record* memory_type_of(const device& owner, uint32_t index) {
  return index < kMemoryTypeSlots ? &owner.physical_device->memory_types[index] : nullptr;
}

// Where one mapping of the whole memory cannot be had, the memory is invalidated a page at a time.
void invalidate_all(const memory_object& memory) {
  cmem_mapping whole;
  if (!failed(memory_object_map(memory, 0, memory.size, whole))) {
    cmem_mapping_sync_range_to_cpu(whole, whole.data, whole.size);
    return;
  }
  for (uint64_t offset = 0; offset < memory.size; offset += kInvalidatePiece) {
    cmem_mapping piece;
    // The last piece may be short: 10000 bytes go as 4096, 4096 and 1808. A piece that cannot be
    // mapped is skipped.
    if (failed(memory_object_map(memory, offset, std::min(kInvalidatePiece, memory.size - offset), piece))) continue;
    cmem_mapping_sync_range_to_cpu(piece, piece.data, piece.size);
  }
}

}  // namespace

VkResult device_memory_allocate_or_import(device_memory& object, const VkMemoryAllocateInfo& info, int fd,
                                          uint64_t extra_bytes) {
  const memory_type_record* type = memory_type_of(*object.device, info.memoryTypeIndex);
  if (!type) return result_to_vkresult(Result::BadInput);
  device_backend& backend = object.device->backend;
  Result result;
  if (fd == -1) {
    result = device_memory_alloc(backend, type->kind, info.allocationSize, kMemoryAlignment, object.memory);
  } else {
    // Seeking to the end yields the size of the dma-buf. The import takes that full size, which
    // may exceed allocationSize.
    off_t size = lseek(fd, 0, SEEK_END);
    if (size < 0) return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    if (uint64_t(size) < info.allocationSize) return VK_ERROR_INVALID_EXTERNAL_HANDLE;
    result = device_memory_import_fd(object.memory, backend, fd, uint64_t(size), extra_bytes,
                                     type->kind == memory_allocator_kind::protected_memory);
  }
  if (failed(result)) {
    // The descriptor goes back to the application with a failed import.
    object.memory.fd = -1;
    memory_object_release(object.memory);
    return result_to_vkresult(result);
  }
  object.property_flags = type->property_flags;
  return VK_SUCCESS;
}

void device_memory_term(device_memory& object) {
  const VkMemoryPropertyFlags flags = object.property_flags;
  // Coherent memory and memory that was never mapped have nothing to invalidate.
  if (object.mapped && (flags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT) && !(flags & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT))
    invalidate_all(object.memory);
  cmem_mapping_unmap(object.mapping);
  memory_object_release(object.memory);
}

}  // namespace quor::vulkan
