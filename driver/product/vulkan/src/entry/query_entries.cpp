/*
 * Creates, destroys, reads and resets query pools from the host, turning Vulkan handles into
 * query_pool objects and leaving the work on queries to the query_pool functions. A pool keeps the
 * allocator it was created with, so creation failure and destruction share one release path that
 * needs neither the device nor the allocator argument.
 */
#include "vulkan/src/entry/query_entries.h"

#include "vulkan/src/device.h"
#include "vulkan/src/resources/query_pool.h"
#include "vulkan/src/result.h"

namespace quor::vulkan {
namespace {

void free_pool(query_pool* pool) {
  query_pool_destroy(*pool);
  // Copied out first, because the original lies inside the object that destroy is about to free.
  const allocation_callbacks callbacks = pool->callbacks;
  destroy(callbacks, pool);
}

}  // namespace

VKAPI_ATTR VkResult VKAPI_CALL vkCreateQueryPool(VkDevice device_handle, const VkQueryPoolCreateInfo* pCreateInfo,
                                                 const VkAllocationCallbacks* pAllocator, VkQueryPool* pQueryPool) {
  device& owner = *from_handle<device>(device_handle);
  const allocation_callbacks callbacks = choose_allocator(owner, pAllocator, VK_SYSTEM_ALLOCATION_SCOPE_OBJECT);
  auto* pool = create<query_pool>(callbacks, callbacks);
  if (!pool) return VK_ERROR_OUT_OF_HOST_MEMORY;
  // A failed init takes the same path as destruction, so query_pool_destroy has to cope with a
  // partly initialised pool. The output handle is not written then.
  if (Result result = query_pool_init(*pool, owner.backend, pCreateInfo->queryType, pCreateInfo->queryCount);
      failed(result)) {
    free_pool(pool);
    return result_to_vkresult(result);
  }
  *pQueryPool = to_handle<VkQueryPool>(pool);
  return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL vkDestroyQueryPool(VkDevice, VkQueryPool queryPool, const VkAllocationCallbacks*) {
  // Vulkan allows a null handle here, and it does nothing.
  if (queryPool) free_pool(from_handle<query_pool>(queryPool));
}

VKAPI_ATTR VkResult VKAPI_CALL vkGetQueryPoolResults(VkDevice, VkQueryPool queryPool, uint32_t firstQuery,
                                                     uint32_t queryCount, size_t, void* pData, VkDeviceSize stride,
                                                     VkQueryResultFlags flags) {
  return query_pool_get_results(*from_handle<query_pool>(queryPool), firstQuery, queryCount, pData, stride, flags);
}

VKAPI_ATTR void VKAPI_CALL vkResetQueryPool(VkDevice, VkQueryPool queryPool, uint32_t firstQuery, uint32_t queryCount) {
  query_pool_reset(*from_handle<query_pool>(queryPool), firstQuery, queryCount);
}

}  // namespace quor::vulkan
