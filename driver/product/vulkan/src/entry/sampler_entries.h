// The commands of samplers and YCbCr conversions.
#pragma once

#include "vulkan/src/api.h"

namespace quor::vulkan {

// pSampler is written on success alone; on failure the result comes straight from the creation of
// the sampler.
VKAPI_ATTR VkResult VKAPI_CALL vkCreateSampler(VkDevice device, const VkSamplerCreateInfo* pCreateInfo,
                                               const VkAllocationCallbacks* pAllocator, VkSampler* pSampler);
// Accepts a null sampler. pAllocator has to be compatible with the one given at creation, because
// it is used again to choose the allocator.
VKAPI_ATTR void VKAPI_CALL vkDestroySampler(VkDevice device, VkSampler sampler,
                                            const VkAllocationCallbacks* pAllocator);

// Also the commands of the same names with the suffix KHR.
VKAPI_ATTR VkResult VKAPI_CALL vkCreateSamplerYcbcrConversion(VkDevice device,
                                                              const VkSamplerYcbcrConversionCreateInfo* pCreateInfo,
                                                              const VkAllocationCallbacks* pAllocator,
                                                              VkSamplerYcbcrConversion* pYcbcrConversion);
// Follows the rules of vkDestroySampler: null is accepted, and the allocator has to suit the one
// of the creation.
VKAPI_ATTR void VKAPI_CALL vkDestroySamplerYcbcrConversion(VkDevice device, VkSamplerYcbcrConversion ycbcrConversion,
                                                           const VkAllocationCallbacks* pAllocator);

}  // namespace quor::vulkan
