// The display of kernel mode setting: one per instance, the first connected connector of "/dev/dri/card0" with a CRTC
// that its encoders can drive, one plane, and the connector's own modes. The instance opens it when it is created and
// holds DRM master until it is destroyed; without it the instance has no display.
//
// A VkDisplayKHR is the address of the connection, a VkDisplayModeKHR that of one of its mode records. Both live as
// long as the instance.
#pragma once

#include <cstdint>

#include "osu/display.h"
#include "vulkan/src/allocation.h"
#include "vulkan/src/api.h"

namespace quor::vulkan {

struct display_connection;

struct display_mode {
  bool preferred = false;  // The kernel's type is exactly "preferred".
  display_connection* connection = nullptr;
  drmModeModeInfo mode_info{};
};

struct display_connection {
  int fd = -1;
  int connector_id = -1;
  int crtc_id = -1;  // Minus ENODEV when no encoder offers one.
  allocation_callbacks callbacks;
  drmModeRes* resources = nullptr;
  drmModeConnector* connector = nullptr;
  int mode_count = 0;
  display_mode* modes = nullptr;
  // Of the mode with the largest area; of several, the last.
  uint32_t largest_width = 0;
  uint32_t largest_height = 0;

  explicit display_connection(const allocation_callbacks& callbacks) : callbacks(callbacks) {}
  // Frees what the connection holds, gives up DRM master and closes the device.
  void term();
};

// The calls of kernel mode setting, as this build answers them.
const osup_display_operations& display_calls();

// Opens the device and chooses the connector and its CRTC: whether the connection can show anything. Does nothing for
// a connection that is open.
bool display_open(display_connection& connection);

// The mode record behind a display surface, or null when the surface has none.
display_mode* display_mode_of(VkSurfaceKHR surface);

// The four-character code of the format, or 0. The sRGB forms of the 8-bit formats share their UNORM codes.
uint32_t drm_format_from_vk(VkFormat format);
// The format of the code, or VK_FORMAT_UNDEFINED.
VkFormat vk_format_from_drm(uint32_t drm_format);
// The sRGB format of a code that has one, or VK_FORMAT_UNDEFINED.
VkFormat srgb_vk_format_from_drm(uint32_t drm_format);

VKAPI_ATTR VkResult VKAPI_CALL vkGetPhysicalDeviceDisplayPropertiesKHR(VkPhysicalDevice physicalDevice,
                                                                       uint32_t* pPropertyCount,
                                                                       VkDisplayPropertiesKHR* pProperties);
VKAPI_ATTR VkResult VKAPI_CALL vkGetPhysicalDeviceDisplayPlanePropertiesKHR(VkPhysicalDevice physicalDevice,
                                                                            uint32_t* pPropertyCount,
                                                                            VkDisplayPlanePropertiesKHR* pProperties);
VKAPI_ATTR VkResult VKAPI_CALL vkGetDisplayPlaneSupportedDisplaysKHR(VkPhysicalDevice physicalDevice,
                                                                     uint32_t planeIndex, uint32_t* pDisplayCount,
                                                                     VkDisplayKHR* pDisplays);
VKAPI_ATTR VkResult VKAPI_CALL vkGetDisplayModePropertiesKHR(VkPhysicalDevice physicalDevice, VkDisplayKHR display,
                                                             uint32_t* pPropertyCount,
                                                             VkDisplayModePropertiesKHR* pProperties);
VKAPI_ATTR VkResult VKAPI_CALL vkCreateDisplayModeKHR(VkPhysicalDevice physicalDevice, VkDisplayKHR display,
                                                      const VkDisplayModeCreateInfoKHR* pCreateInfo,
                                                      const VkAllocationCallbacks* pAllocator, VkDisplayModeKHR* pMode);
VKAPI_ATTR VkResult VKAPI_CALL vkGetDisplayPlaneCapabilitiesKHR(VkPhysicalDevice physicalDevice, VkDisplayModeKHR mode,
                                                                uint32_t planeIndex,
                                                                VkDisplayPlaneCapabilitiesKHR* pCapabilities);

}  // namespace quor::vulkan
