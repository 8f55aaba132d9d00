// The commands of queues.
#pragma once

#include "vulkan/src/api.h"

namespace quor::vulkan {

// Running out of host memory leaves the queue usable; any other failure loses it.
VKAPI_ATTR VkResult VKAPI_CALL vkQueueSubmit(VkQueue queue, uint32_t submitCount, const VkSubmitInfo* pSubmits,
                                             VkFence fence);
// Deferred batches have to reach the back-end before the queue counts as idle.
VKAPI_ATTR VkResult VKAPI_CALL vkQueueWaitIdle(VkQueue queue);
VKAPI_ATTR VkResult VKAPI_CALL vkQueueBindSparse(VkQueue queue, uint32_t bindInfoCount,
                                                 const VkBindSparseInfo* pBindInfo, VkFence fence);

}  // namespace quor::vulkan
