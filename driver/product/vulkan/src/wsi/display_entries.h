// The display of the kernel's mode setting, as far as this build has one: an instance that has no connection to a
// display reports no displays and no planes.
#pragma once

#include "vulkan/src/api.h"

namespace quor::vulkan {

VKAPI_ATTR VkResult VKAPI_CALL vkGetPhysicalDeviceDisplayPropertiesKHR(VkPhysicalDevice physicalDevice,
                                                                       uint32_t* pPropertyCount,
                                                                       VkDisplayPropertiesKHR* pProperties);
VKAPI_ATTR VkResult VKAPI_CALL vkGetPhysicalDeviceDisplayPlanePropertiesKHR(VkPhysicalDevice physicalDevice,
                                                                            uint32_t* pPropertyCount,
                                                                            VkDisplayPlanePropertiesKHR* pProperties);

}  // namespace quor::vulkan
