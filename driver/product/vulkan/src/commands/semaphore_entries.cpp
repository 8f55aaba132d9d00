/*
 * Implements the Vulkan semaphore commands over one object type that is either a timeline counter
 * or a binary payload, a choice fixed at creation. The timeline commands hold the mutex of the
 * device's sync_state while they touch the counter, which queue submission shares with them.
 * Import and export work on the payload alone and take no lock here: they move the ownership of a
 * sync file between the application and the semaphore. A host signal also restarts deferred queue
 * work and wakes waiters, so its steps have a fixed order.
 */
#include "vulkan/src/commands/semaphore_entries.h"

#include <unistd.h>

#include <algorithm>

#include "vulkan/src/commands/device_sync.h"
#include "vulkan/src/device.h"
#include "vulkan/src/objects/semaphore.h"
#include "vulkan/src/structure_chain.h"
#include "vulkan/src/wsi/queue_submit.h"

namespace quor::vulkan {
namespace {

// Whether the semaphore's signals must make sync files; false with `refused` for an export of any other kind.
bool exportable_of(const VkSemaphoreCreateInfo& info, bool& refused) {
  // `refused` is written only when the chain holds a request, so the caller must start it at
  // false. Only the sync-file bit is tested: a request for sync files together with another kind
  // passes, one for opaque descriptors alone is refused.
  const auto* request =
      find_in_chain<VkExportSemaphoreCreateInfo>(&info, VK_STRUCTURE_TYPE_EXPORT_SEMAPHORE_CREATE_INFO);
  if (!request) return false;
  refused = !(request->handleTypes & VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_SYNC_FD_BIT);
  return !refused;
}

semaphore& semaphore_of(VkSemaphore handle) { return *from_handle<semaphore>(handle); }

}  // namespace

VKAPI_ATTR VkResult VKAPI_CALL vkCreateSemaphore(VkDevice device_handle, const VkSemaphoreCreateInfo* pCreateInfo,
                                                 const VkAllocationCallbacks* pAllocator, VkSemaphore* pSemaphore) {
  device& owner = *from_handle<device>(device_handle);
  const auto* type =
      find_in_chain<VkSemaphoreTypeCreateInfo>(pCreateInfo, VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO);
  const bool timeline = type && type->semaphoreType == VK_SEMAPHORE_TYPE_TIMELINE;
  bool refused = false;
  // A timeline skips the check, which leaves `refused` false whatever export the chain asks for.
  const bool exportable = !timeline && exportable_of(*pCreateInfo, refused);
  // Tested before the object exists, so this return has nothing to free.
  if (refused) return VK_ERROR_OUT_OF_HOST_MEMORY;
  auto* object = create<semaphore>(choose_allocator(owner, pAllocator, VK_SYSTEM_ALLOCATION_SCOPE_OBJECT));
  if (!object) return VK_ERROR_OUT_OF_HOST_MEMORY;
  object->device = &owner;
  object->timeline = timeline;
  if (timeline) {
    // No signal is outstanding yet, so the reached and the submitted value start equal.
    object->current = object->pending = type->initialValue;
  } else {
    semaphore_payload_init(object->payload, *owner.backend.job_state, exportable);
  }
  *pSemaphore = to_handle<VkSemaphore>(object);
  return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL vkDestroySemaphore(VkDevice device_handle, VkSemaphore semaphore_handle,
                                              const VkAllocationCallbacks* pAllocator) {
  // Vulkan lets an application destroy VK_NULL_HANDLE, which does nothing.
  if (!semaphore_handle) return;
  device& owner = *from_handle<device>(device_handle);
  semaphore& object = semaphore_of(semaphore_handle);
  if (object.timeline) {
    // The mutex covers only the timeline bookkeeping; the block closes, and the lock with it,
    // before the object's memory is freed.
    std::lock_guard lock(owner.sync_state->mutex);
    timeline::refresh(object);
    timeline::release_signals(object);
  } else {
    semaphore_payload_release(object.payload);
  }
  // The allocator is chosen by the same rule and scope as in vkCreateSemaphore, so memory returns
  // to where it came from.
  destroy(choose_allocator(owner, pAllocator, VK_SYSTEM_ALLOCATION_SCOPE_OBJECT), &object);
}

VKAPI_ATTR VkResult VKAPI_CALL vkImportSemaphoreFdKHR(VkDevice device_handle,
                                                      const VkImportSemaphoreFdInfoKHR* pImportSemaphoreFdInfo) {
  const VkImportSemaphoreFdInfoKHR& info = *pImportSemaphoreFdInfo;
  if (info.handleType != VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_SYNC_FD_BIT) return VK_ERROR_INVALID_EXTERNAL_HANDLE;
  semaphore& object = semaphore_of(info.semaphore);
  if (info.flags & VK_SEMAPHORE_IMPORT_TEMPORARY_BIT) object.temporary_import = true;
  if (info.fd == -1) {
    // A sync file that has already signalled: the payload is one that a wait takes at once.
    semaphore_payload_release(object.payload);
    return VK_SUCCESS;
  }
  device& owner = *from_handle<device>(device_handle);
  // Both descriptors start closed, so the record names no file until validation has filled it.
  gpu::FenceRecord record{kClosedFence, kClosedFence};
  if (failed(base_fence_validate(base_context_get_kctx(owner.context()), record.fd, info.fd)))
    return VK_ERROR_OUT_OF_HOST_MEMORY;
  // A successful import takes over the application's descriptor, so it is closed only past the
  // failure return; after a failure the application still owns it and the payload keeps what it
  // held.
  close(info.fd);
  semaphore_import_fd(object.payload, record);
  return VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL vkGetSemaphoreFdKHR(VkDevice, const VkSemaphoreGetFdInfoKHR* pGetFdInfo, int* pFd) {
  if (pGetFdInfo->handleType != VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_SYNC_FD_BIT) return VK_ERROR_INVALID_EXTERNAL_HANDLE;
  semaphore& object = semaphore_of(pGetFdInfo->semaphore);
  // A pending event alone is not enough: only a payload that holds a sync file can be exported.
  if (!object.payload.has_fence) return VK_ERROR_OUT_OF_HOST_MEMORY;
  gpu::FenceRecord record = semaphore_export_fd(object.payload);
  *pFd = base_fence_dup(record.fd);
  // The application gets the duplicate and the payload's own descriptor is closed in either case,
  // so the semaphore holds no file afterwards even if the duplication failed.
  base_fence_close_checked(record.fd);
  return *pFd >= 0 ? VK_SUCCESS : VK_ERROR_OUT_OF_HOST_MEMORY;
}

VKAPI_ATTR VkResult VKAPI_CALL vkGetSemaphoreCounterValue(VkDevice device_handle, VkSemaphore semaphore_handle,
                                                          uint64_t* pValue) {
  device& owner = *from_handle<device>(device_handle);
  semaphore& object = semaphore_of(semaphore_handle);
  std::lock_guard lock(owner.sync_state->mutex);
  timeline::refresh(object);
  *pValue = object.current;
  return VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL vkSignalSemaphore(VkDevice device_handle, const VkSemaphoreSignalInfo* pSignalInfo) {
  device& owner = *from_handle<device>(device_handle);
  semaphore& object = semaphore_of(pSignalInfo->semaphore);
  std::lock_guard lock(owner.sync_state->mutex);
  timeline::refresh(object);
  // With current 5 and pending 10, a host signal of 7 gives current 7 and pending 10; with pending
  // 5, both become 7. Nothing here compares the value with the counter: Vulkan requires the
  // application to pass a larger one.
  object.current = pSignalInfo->value;
  // A signal that the GPU is still to make may lie above the host's: its value stays submitted.
  object.pending = std::max(object.pending, pSignalInfo->value);
  // Runs after the counter has moved, so that submissions held back for this value can see it.
  // Waiters are notified even if this fails, because the new value stands.
  const VkResult result = queue_run_all_deferred(owner);
  device_sync_ops::notify_changed(*owner.sync_state);
  return result;
}

VKAPI_ATTR VkResult VKAPI_CALL vkWaitSemaphores(VkDevice device_handle, const VkSemaphoreWaitInfo* pWaitInfo,
                                                uint64_t timeout) {
  device& owner = *from_handle<device>(device_handle);
  const uint32_t count = pWaitInfo->semaphoreCount;
  auto* semaphores = static_cast<semaphore**>(allocate(owner.default_allocator(), count * sizeof(semaphore*)));
  // A null array is an error only when there is something to hold; a count of zero may allocate
  // nothing.
  if (count && !semaphores) return VK_ERROR_OUT_OF_HOST_MEMORY;
  for (uint32_t index = 0; index < count; ++index) semaphores[index] = &semaphore_of(pWaitInfo->pSemaphores[index]);
  const bool wait_all = !(pWaitInfo->flags & VK_SEMAPHORE_WAIT_ANY_BIT);
  VkResult result;
  {
    // The wait receives the lock itself, since vkSignalSemaphore needs the same mutex to make
    // progress. The inner block drops it before the array is released.
    std::unique_lock lock(owner.sync_state->mutex);
    result = timeline::wait(*owner.sync_state, lock, {semaphores, count}, pWaitInfo->pValues, wait_all, timeout);
  }
  release(owner.default_allocator(), semaphores);
  return result;
}

}  // namespace quor::vulkan
