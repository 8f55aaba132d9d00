// The commands of samplers and YCbCr conversions.
#pragma once

#include "vulkan/src/api.h"

namespace quor::vulkan {

VKAPI_ATTR VkResult VKAPI_CALL vkCreateSampler(VkDevice device, const VkSamplerCreateInfo* pCreateInfo,
                                               const VkAllocationCallbacks* pAllocator, VkSampler* pSampler);
VKAPI_ATTR void VKAPI_CALL vkDestroySampler(VkDevice device, VkSampler sampler,
                                            const VkAllocationCallbacks* pAllocator);

}  // namespace quor::vulkan
