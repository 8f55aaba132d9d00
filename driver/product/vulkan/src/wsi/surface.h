// Presentation surfaces. The loader makes and frees them: a VkSurfaceKHR is the address of the loader's own record,
// whose first word tells its platform. Headless surfaces and display surfaces are presented to; every other platform
// is not.
//
// Each kind answers the surface queries through its own table of operations.
#pragma once

#include <cstdint>

#include "vulkan/src/api.h"

namespace quor::vulkan {

// The usage that every surface allows its swapchain images: transfers, sampling, storage and both attachments.
inline constexpr VkImageUsageFlags kPresentableUsage =
    VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT |
    VK_IMAGE_USAGE_STORAGE_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_INPUT_ATTACHMENT_BIT;
static_assert(kPresentableUsage == 0x9F);

enum class surface_kind : uint8_t { unsupported, display, headless };

// The kind of the loader's record behind the handle. Tag 5 is a display as tag 8 is.
surface_kind surface_kind_of(VkSurfaceKHR surface);

// The loader's record of a display surface, whose mode the driver made.
const VkIcdSurfaceDisplay& display_surface_record(VkSurfaceKHR surface);

// The queries of one kind of surface. Each returns its VkResult; the lists are reported whole, or as far as the
// caller's array reaches and VK_INCOMPLETE.
struct surface_ops {
  VkResult (*get_capabilities)(VkPhysicalDevice physical_device, VkSurfaceKHR surface,
                               VkSurfaceCapabilitiesKHR& capabilities);
  VkResult (*get_formats)(VkPhysicalDevice physical_device, VkSurfaceKHR surface, uint32_t& count,
                          VkSurfaceFormatKHR* formats);
  VkResult (*get_present_modes)(VkPhysicalDevice physical_device, VkSurfaceKHR surface, uint32_t& count,
                                VkPresentModeKHR* modes);
};

extern const surface_ops headless_surface_ops;
extern const surface_ops display_surface_ops;

// The table of the surface's kind; null for a platform that is not presented to.
const surface_ops* surface_ops_for(VkSurfaceKHR surface);

// Writes the first min(count, list length) entries of the list, and sets count to that number: VK_INCOMPLETE when the
// array ended before the list. With a null array only count is set, to the length.
template <typename T>
VkResult report_surface_list(const T* list, uint32_t length, uint32_t& count, T* array) {
  if (!array) {
    count = length;
    return VK_SUCCESS;
  }
  const uint32_t written = count < length ? count : length;
  for (uint32_t index = 0; index < written; ++index) array[index] = list[index];
  count = written;
  return written < length ? VK_INCOMPLETE : VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL vkGetPhysicalDeviceSurfaceCapabilitiesKHR(
    VkPhysicalDevice physicalDevice, VkSurfaceKHR surface, VkSurfaceCapabilitiesKHR* pSurfaceCapabilities);
VKAPI_ATTR VkResult VKAPI_CALL vkGetPhysicalDeviceSurfaceFormatsKHR(VkPhysicalDevice physicalDevice,
                                                                    VkSurfaceKHR surface, uint32_t* pSurfaceFormatCount,
                                                                    VkSurfaceFormatKHR* pSurfaceFormats);
VKAPI_ATTR VkResult VKAPI_CALL vkGetPhysicalDeviceSurfacePresentModesKHR(VkPhysicalDevice physicalDevice,
                                                                         VkSurfaceKHR surface,
                                                                         uint32_t* pPresentModeCount,
                                                                         VkPresentModeKHR* pPresentModes);
VKAPI_ATTR VkResult VKAPI_CALL vkGetPhysicalDeviceSurfaceSupportKHR(VkPhysicalDevice physicalDevice,
                                                                    uint32_t queueFamilyIndex, VkSurfaceKHR surface,
                                                                    VkBool32* pSupported);
VKAPI_ATTR VkResult VKAPI_CALL vkGetPhysicalDevicePresentRectanglesKHR(VkPhysicalDevice physicalDevice,
                                                                       VkSurfaceKHR surface, uint32_t* pRectCount,
                                                                       VkRect2D* pRects);

}  // namespace quor::vulkan
