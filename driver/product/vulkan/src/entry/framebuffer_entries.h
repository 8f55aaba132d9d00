// The commands of framebuffers.
#pragma once

#include "vulkan/src/api.h"

namespace quor::vulkan {

// The attachment views are read only without the imageless flag, and running out of host memory is
// the only failure returned.
VKAPI_ATTR VkResult VKAPI_CALL vkCreateFramebuffer(VkDevice device, const VkFramebufferCreateInfo* pCreateInfo,
                                                   const VkAllocationCallbacks* pAllocator,
                                                   VkFramebuffer* pFramebuffer);
// Accepts a null handle and does nothing.
VKAPI_ATTR void VKAPI_CALL vkDestroyFramebuffer(VkDevice device, VkFramebuffer framebuffer,
                                                const VkAllocationCallbacks* pAllocator);

}  // namespace quor::vulkan
