/*
 * Turns the Vulkan pipeline cache commands into calls on pipeline_cache, converting handles, spans
 * and allocators on the way. Creation and data retrieval both pass the header kept in the physical
 * device, so saved data is tied to the same GPU and driver file.
 */
#include <cstring>

#include "vulkan/src/device.h"
#include "vulkan/src/entry/pipeline_entries.h"
#include "vulkan/src/physical_device.h"
#include "vulkan/src/resources/pipeline_cache.h"

namespace quor::vulkan {
namespace {

// header_of copies the structure byte for byte, so a size mismatch would cut off the header or
// read past it.
static_assert(sizeof(VkPipelineCacheHeaderVersionOne) == kPipelineCacheHeaderSize);

pipeline_cache_header header_of(const device& owner) {
  pipeline_cache_header header;
  std::memcpy(header.data(), &owner.physical_device->pipeline_cache_header, header.size());
  return header;
}

}  // namespace

VKAPI_ATTR VkResult VKAPI_CALL vkCreatePipelineCache(VkDevice device_handle,
                                                     const VkPipelineCacheCreateInfo* pCreateInfo,
                                                     const VkAllocationCallbacks* pAllocator,
                                                     VkPipelineCache* pPipelineCache) {
  const device& owner = *from_handle<device>(device_handle);
  // Without a data pointer the span is empty, whatever initialDataSize says.
  std::span<const uint8_t> initial(static_cast<const uint8_t*>(pCreateInfo->pInitialData),
                                   pCreateInfo->pInitialData ? pCreateInfo->initialDataSize : 0);
  pipeline_cache* cache = nullptr;
  VkResult result = pipeline_cache::create(choose_allocator(owner, pAllocator, VK_SYSTEM_ALLOCATION_SCOPE_CACHE),
                                           header_of(owner), initial, cache);
  // On failure the caller's handle is not written.
  if (result == VK_SUCCESS) *pPipelineCache = to_handle<VkPipelineCache>(cache);
  return result;
}

// The callbacks passed here are ignored; only the cache itself is handed on.
VKAPI_ATTR void VKAPI_CALL vkDestroyPipelineCache(VkDevice, VkPipelineCache pipelineCache,
                                                  const VkAllocationCallbacks*) {
  pipeline_cache::destroy(from_handle<pipeline_cache>(pipelineCache));
}

VKAPI_ATTR VkResult VKAPI_CALL vkMergePipelineCaches(VkDevice, VkPipelineCache dstCache, uint32_t srcCacheCount,
                                                     const VkPipelineCache* pSrcCaches) {
  // A handle is the address of its cache.
  static_assert(sizeof(VkPipelineCache) == sizeof(pipeline_cache*));
  // Views the handle array as an array of cache pointers without copying it, which works only
  // while both have the same size and representation.
  std::span sources(reinterpret_cast<pipeline_cache* const*>(pSrcCaches), srcCacheCount);
  return from_handle<pipeline_cache>(dstCache)->merge(sources);
}

VKAPI_ATTR VkResult VKAPI_CALL vkGetPipelineCacheData(VkDevice device_handle, VkPipelineCache pipelineCache,
                                                      size_t* pDataSize, void* pData) {
  const device& owner = *from_handle<device>(device_handle);
  // Uses the same header bytes as creation, so data saved here can be recognised when it is given
  // back as initial data.
  return from_handle<pipeline_cache>(pipelineCache)->get_data(header_of(owner), pDataSize, pData);
}

}  // namespace quor::vulkan
