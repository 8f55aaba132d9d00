// The commands of query pools on the host.
#pragma once

#include "vulkan/src/api.h"

namespace quor::vulkan {

// Writes pQueryPool on success alone. The allocator is chosen here and kept in the pool for its
// later release.
VKAPI_ATTR VkResult VKAPI_CALL vkCreateQueryPool(VkDevice device, const VkQueryPoolCreateInfo* pCreateInfo,
                                                 const VkAllocationCallbacks* pAllocator, VkQueryPool* pQueryPool);
// Accepts a null pool. pAllocator is ignored in favour of the callbacks kept in the pool.
VKAPI_ATTR void VKAPI_CALL vkDestroyQueryPool(VkDevice device, VkQueryPool queryPool,
                                              const VkAllocationCallbacks* pAllocator);
// dataSize is not passed on: the results are laid out by queryCount, stride and flags, which have
// to fit the memory at pData.
VKAPI_ATTR VkResult VKAPI_CALL vkGetQueryPoolResults(VkDevice device, VkQueryPool queryPool, uint32_t firstQuery,
                                                     uint32_t queryCount, size_t dataSize, void* pData,
                                                     VkDeviceSize stride, VkQueryResultFlags flags);
// Also vkResetQueryPoolEXT.
VKAPI_ATTR void VKAPI_CALL vkResetQueryPool(VkDevice device, VkQueryPool queryPool, uint32_t firstQuery,
                                            uint32_t queryCount);

}  // namespace quor::vulkan
