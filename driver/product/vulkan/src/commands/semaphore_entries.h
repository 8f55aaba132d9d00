// The commands of semaphores, binary and timeline.
#pragma once

#include "vulkan/src/api.h"

namespace quor::vulkan {

// A timeline ignores an export request; a binary semaphore is created only if the request, when
// present, includes sync files.
VKAPI_ATTR VkResult VKAPI_CALL vkCreateSemaphore(VkDevice device, const VkSemaphoreCreateInfo* pCreateInfo,
                                                 const VkAllocationCallbacks* pAllocator, VkSemaphore* pSemaphore);
VKAPI_ATTR void VKAPI_CALL vkDestroySemaphore(VkDevice device, VkSemaphore semaphore,
                                              const VkAllocationCallbacks* pAllocator);
// The driver owns the descriptor after success, the application after a failure.
VKAPI_ATTR VkResult VKAPI_CALL vkImportSemaphoreFdKHR(VkDevice device,
                                                      const VkImportSemaphoreFdInfoKHR* pImportSemaphoreFdInfo);
// Moves the payload out: another export fails until the semaphore holds a sync file again.
VKAPI_ATTR VkResult VKAPI_CALL vkGetSemaphoreFdKHR(VkDevice device, const VkSemaphoreGetFdInfoKHR* pGetFdInfo,
                                                   int* pFd);
VKAPI_ATTR VkResult VKAPI_CALL vkGetSemaphoreCounterValue(VkDevice device, VkSemaphore semaphore, uint64_t* pValue);
// Timeline semaphores only; the result is that of the deferred queue work it starts.
VKAPI_ATTR VkResult VKAPI_CALL vkSignalSemaphore(VkDevice device, const VkSemaphoreSignalInfo* pSignalInfo);
VKAPI_ATTR VkResult VKAPI_CALL vkWaitSemaphores(VkDevice device, const VkSemaphoreWaitInfo* pWaitInfo,
                                                uint64_t timeout);

}  // namespace quor::vulkan
