// What the driver can do with each format: features by tiling and for buffers, the DRM format modifiers it offers, and
// the limits of an image of a given format, type, tiling, usage and create flags.
#pragma once

#include "vulkan/src/api.h"
#include "vulkan/src/resources/format_table.h"
#include "vulkan/src/resources/image_layout.h"

namespace quor::vulkan {

// Whether an image of the format id may have this usage with these create flags. The modifier kDrmFormatModLinear or
// kDrmFormatModInvalid stands for none.
bool image_usage_supported(format_id id, VkImageTiling tiling, VkImageCreateFlags flags, VkImageUsageFlags usage,
                           uint64_t modifier);

VKAPI_ATTR void VKAPI_CALL vkGetPhysicalDeviceFormatProperties(VkPhysicalDevice physicalDevice, VkFormat format,
                                                               VkFormatProperties* pFormatProperties);
VKAPI_ATTR void VKAPI_CALL vkGetPhysicalDeviceFormatProperties2(VkPhysicalDevice physicalDevice, VkFormat format,
                                                                VkFormatProperties2* pFormatProperties);
VKAPI_ATTR VkResult VKAPI_CALL vkGetPhysicalDeviceImageFormatProperties(
    VkPhysicalDevice physicalDevice, VkFormat format, VkImageType type, VkImageTiling tiling, VkImageUsageFlags usage,
    VkImageCreateFlags flags, VkImageFormatProperties* pImageFormatProperties);
VKAPI_ATTR VkResult VKAPI_CALL vkGetPhysicalDeviceImageFormatProperties2(
    VkPhysicalDevice physicalDevice, const VkPhysicalDeviceImageFormatInfo2* pImageFormatInfo,
    VkImageFormatProperties2* pImageFormatProperties);

}  // namespace quor::vulkan
