/*
 * Implements the host commands of fences and events. Fence calls mostly pass on to the fence
 * functions and their payload, which can also be exchanged as a sync file. An event is one 32-bit
 * word in device memory: creation allocates, maps and clears it, the status is read through the
 * mapping, and set and reset go through the kernel by the address of the word.
 */
#include "vulkan/src/entry/sync_entries.h"

#include <unistd.h>

#include <cstring>
#include <span>

#include "base/base.h"
#include "vulkan/src/device.h"
#include "vulkan/src/objects/sync_objects.h"
#include "vulkan/src/result.h"

namespace quor::vulkan {
namespace {

constexpr uint64_t kEventWordBytes = sizeof(uint32_t);
constexpr uint32_t kEventReset = 0;

uint32_t* word_of(event& object) { return reinterpret_cast<uint32_t*>(object.mapping.data); }

void write_word(event& object, uint32_t value) {
  // The store comes before the cache sync; in the other order the GPU could still see the old
  // value.
  std::atomic_ref(*word_of(object)).store(value, std::memory_order_release);
  cmem_mapping_sync_range_to_gpu(object.mapping, object.mapping.data, kEventWordBytes);
}

// Allocates, maps and clears the word in that order. It undoes nothing on failure: the caller has
// to run event_term, which therefore meets events without a mapping or without memory.
VkResult event_init(event& object, device& owner) {
  if (Result result = device_memory_alloc_internal(owner.backend, kEventWordBytes, kEventWordBytes, object.word);
      failed(result))
    return result_to_vkresult(result);
  if (Result result = memory_object_map(object.word, 0, kEventWordBytes, object.mapping); failed(result))
    return result_to_vkresult(result);
  // Mapping can succeed and still give no address, which would break the write below.
  if (!object.mapping.data) return VK_ERROR_OUT_OF_DEVICE_MEMORY;
  write_word(object, kEventReset);
  return VK_SUCCESS;
}

void event_term(event& object) {
  // Unmapped before the memory behind the mapping is released.
  cmem_mapping_unmap(object.mapping);
  memory_object_release(object.word);
}

}  // namespace

VKAPI_ATTR VkResult VKAPI_CALL vkCreateFence(VkDevice device_handle, const VkFenceCreateInfo* pCreateInfo,
                                             const VkAllocationCallbacks* pAllocator, VkFence* pFence) {
  const device& owner = *from_handle<device>(device_handle);
  fence* object = nullptr;
  const VkResult result =
      fence_create(choose_allocator(owner, pAllocator, VK_SYSTEM_ALLOCATION_SCOPE_OBJECT), *pCreateInfo, object);
  if (result == VK_SUCCESS) *pFence = to_handle<VkFence>(object);
  return result;
}

VKAPI_ATTR void VKAPI_CALL vkDestroyFence(VkDevice, VkFence fence_handle, const VkAllocationCallbacks*) {
  // Gives up a reference through fence_release instead of destroying the object with an allocator,
  // so neither the device nor pAllocator is needed.
  if (fence_handle) fence_release(*from_handle<fence>(fence_handle));
}

VKAPI_ATTR VkResult VKAPI_CALL vkGetFenceStatus(VkDevice, VkFence fence_handle) {
  return fence_get_status(*from_handle<fence>(fence_handle));
}

VKAPI_ATTR VkResult VKAPI_CALL vkResetFences(VkDevice, uint32_t fenceCount, const VkFence* pFences) {
  for (VkFence handle : std::span(pFences, fenceCount)) {
    fence& object = *from_handle<fence>(handle);
    // Forgets the queue the fence was tied to before its payload returns to unsignalled.
    object.queue = nullptr;
    fence_payload_reset(object.payload);
  }
  return VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL vkWaitForFences(VkDevice device_handle, uint32_t fenceCount, const VkFence* pFences,
                                               VkBool32 waitAll, uint64_t timeout) {
  return fence_wait(*from_handle<device>(device_handle), std::span(pFences, fenceCount), waitAll, timeout);
}

VKAPI_ATTR VkResult VKAPI_CALL vkImportFenceFdKHR(VkDevice, const VkImportFenceFdInfoKHR* pImportFenceFdInfo) {
  if (pImportFenceFdInfo->handleType != VK_EXTERNAL_FENCE_HANDLE_TYPE_SYNC_FD_BIT)
    return VK_ERROR_INVALID_EXTERNAL_HANDLE;
  fence& object = *from_handle<fence>(pImportFenceFdInfo->fence);
  if (pImportFenceFdInfo->fd < 0) {
    // A sync file of -1 stands for one that has already signalled.
    fence_payload_reset(object.payload);
    // After the reset that drops the former payload, so the fence ends up signalled whatever state
    // it was in.
    fence_payload_signal(object.payload);
    return VK_SUCCESS;
  }
  fence_payload_import_fd(object.payload, pImportFenceFdInfo->fd);
  return VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL vkGetFenceFdKHR(VkDevice, const VkFenceGetFdInfoKHR* pGetFdInfo, int* pFd) {
  if (pGetFdInfo->handleType != VK_EXTERNAL_FENCE_HANDLE_TYPE_SYNC_FD_BIT) return VK_ERROR_INVALID_EXTERNAL_HANDLE;
  fence& object = *from_handle<fence>(pGetFdInfo->fence);
  // Read before the export, so that a missing descriptor can be told apart below: a fence already
  // signalled gives success with -1, while one not signalled gives VK_NOT_READY and leaves pFd
  // unwritten.
  const bool was_signalled = fence_get_status(object) == VK_SUCCESS;
  const int fd = fence_payload_export_fd(object.payload);
  if (fd >= 0) {
    *pFd = fd;
    return VK_SUCCESS;
  }
  if (!was_signalled) return VK_NOT_READY;
  // As in vkResetFences, the fence no longer belongs to a queue.
  object.queue = nullptr;
  *pFd = -1;
  return VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL vkCreateEvent(VkDevice device_handle, const VkEventCreateInfo*,
                                             const VkAllocationCallbacks* pAllocator, VkEvent* pEvent) {
  device& owner = *from_handle<device>(device_handle);
  const allocation_callbacks callbacks = choose_allocator(owner, pAllocator, VK_SYSTEM_ALLOCATION_SCOPE_OBJECT);
  auto* object = create<event>(callbacks);
  if (!object) return VK_ERROR_OUT_OF_HOST_MEMORY;
  // event_term releases whatever event_init managed to set up, then the object itself is freed;
  // pEvent stays unwritten.
  if (VkResult result = event_init(*object, owner); result != VK_SUCCESS) {
    event_term(*object);
    destroy(callbacks, object);
    return result;
  }
  *pEvent = to_handle<VkEvent>(object);
  return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL vkDestroyEvent(VkDevice device_handle, VkEvent event_handle,
                                          const VkAllocationCallbacks* pAllocator) {
  if (!event_handle) return;
  const device& owner = *from_handle<device>(device_handle);
  event* object = from_handle<event>(event_handle);
  // Releases the mapping and the device memory while the object that holds them still exists.
  event_term(*object);
  destroy(choose_allocator(owner, pAllocator, VK_SYSTEM_ALLOCATION_SCOPE_OBJECT), object);
}

VKAPI_ATTR VkResult VKAPI_CALL vkGetEventStatus(VkDevice, VkEvent event_handle) {
  event& object = *from_handle<event>(event_handle);
  // Makes a value written by the GPU visible to the CPU; without it the load below could return a
  // stale cached word.
  cmem_mapping_sync_range_to_cpu(object.mapping, object.mapping.data, kEventWordBytes);
  return std::atomic_ref(*word_of(object)).load(std::memory_order_acquire) != kEventReset ? VK_EVENT_SET
                                                                                          : VK_EVENT_RESET;
}

// Through the kernel, which wakes the GPU work that waits for the event.
VKAPI_ATTR VkResult VKAPI_CALL vkSetEvent(VkDevice device_handle, VkEvent event_handle) {
  const device& owner = *from_handle<device>(device_handle);
  // Takes the address of the word on the device, not the CPU mapping, and so does not use
  // write_word.
  const Result result =
      base_soft_event_set(base_context_get_kctx(owner.context()), from_handle<event>(event_handle)->word.address);
  return failed(result) ? result_to_vkresult(result) : VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL vkResetEvent(VkDevice device_handle, VkEvent event_handle) {
  const device& owner = *from_handle<device>(device_handle);
  // Takes the same route through the kernel as vkSetEvent, so both changes of state are made in
  // one place.
  const Result result =
      base_soft_event_reset(base_context_get_kctx(owner.context()), from_handle<event>(event_handle)->word.address);
  return failed(result) ? result_to_vkresult(result) : VK_SUCCESS;
}

}  // namespace quor::vulkan
