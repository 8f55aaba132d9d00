/*
 * Answers both device group queries from two constants, whatever device or surface is passed in:
 * one device, presenting only images of its own.
 */
#include <algorithm>

#include "vulkan/src/wsi/present_entries.h"

namespace quor::vulkan {
namespace {

// Device 0 presents its own images: the only mask and mode of a group of one.
constexpr uint32_t kOwnDeviceMask = 1;
constexpr VkDeviceGroupPresentModeFlagsKHR kPresentModes = VK_DEVICE_GROUP_PRESENT_MODE_LOCAL_BIT_KHR;

}  // namespace

VKAPI_ATTR VkResult VKAPI_CALL
vkGetDeviceGroupPresentCapabilitiesKHR(VkDevice, VkDeviceGroupPresentCapabilitiesKHR* pDeviceGroupPresentCapabilities) {
  VkDeviceGroupPresentCapabilitiesKHR& capabilities = *pDeviceGroupPresentCapabilities;
  // Every entry is cleared first, so that only entry 0 is non-zero. The structure's sType and
  // pNext stay as the caller set them.
  std::ranges::fill(capabilities.presentMask, 0u);
  capabilities.presentMask[0] = kOwnDeviceMask;
  capabilities.modes = kPresentModes;
  return VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL vkGetDeviceGroupSurfacePresentModesKHR(VkDevice, VkSurfaceKHR,
                                                                      VkDeviceGroupPresentModeFlagsKHR* pModes) {
  *pModes = kPresentModes;
  return VK_SUCCESS;
}

}  // namespace quor::vulkan
