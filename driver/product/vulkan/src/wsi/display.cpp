#include "vulkan/src/instance.h"
#include "vulkan/src/result.h"
#include "vulkan/src/wsi/display_entries.h"
#include "vulkan/src/wsi/surface.h"

namespace quor::vulkan {
namespace {

// The connection to a display over kernel mode setting is not built, so an instance never has one. Without it there is
// nothing to list; with one, the listing would be.
VkResult list_without_display(VkPhysicalDevice handle, uint32_t* count, const char* what) {
  if (instance_of(*from_handle<physical_device>(handle)).display) return report_not_built(what);
  *count = 0;
  return VK_SUCCESS;
}

}  // namespace

VKAPI_ATTR VkResult VKAPI_CALL vkGetPhysicalDeviceDisplayPropertiesKHR(VkPhysicalDevice physicalDevice,
                                                                       uint32_t* pPropertyCount,
                                                                       VkDisplayPropertiesKHR*) {
  return list_without_display(physicalDevice, pPropertyCount, "Listing the displays of a connection");
}

VKAPI_ATTR VkResult VKAPI_CALL vkGetPhysicalDeviceDisplayPlanePropertiesKHR(VkPhysicalDevice physicalDevice,
                                                                            uint32_t* pPropertyCount,
                                                                            VkDisplayPlanePropertiesKHR*) {
  return list_without_display(physicalDevice, pPropertyCount, "Listing the planes of a connection");
}

}  // namespace quor::vulkan

namespace quor::vulkan {
namespace {

// Without a connection to the display, its surfaces have gone.
VkResult display_capabilities(VkPhysicalDevice, VkSurfaceKHR, VkSurfaceCapabilitiesKHR&) {
  return VK_ERROR_SURFACE_LOST_KHR;
}
template <typename T>
VkResult display_list(VkPhysicalDevice, VkSurfaceKHR, uint32_t&, T*) {
  return VK_ERROR_SURFACE_LOST_KHR;
}

}  // namespace

const surface_ops display_surface_ops = {display_capabilities, display_list<VkSurfaceFormatKHR>,
                                         display_list<VkPresentModeKHR>};

}  // namespace quor::vulkan
