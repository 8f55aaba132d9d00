/*
 * Answers the surface queries of a physical device. Each entry point reads the platform tag in the
 * loader's record, picks the table of operations for that kind of surface and calls through it; a
 * platform without a table gives VK_ERROR_SURFACE_LOST_KHR. The headless table is defined here,
 * while the display table is only referred to. No state is kept between calls, so the headless
 * answers are worked out afresh each time from constants and the physical device's own properties
 * and format support.
 */
#include "vulkan/src/wsi/surface.h"

#include <vector>

#include "vulkan/src/entry/format_entries.h"
#include "vulkan/src/entry/physical_device_entries.h"

namespace quor::vulkan {
namespace {

// The platform tags of the loader's surface records that are presented to.
constexpr uint32_t kDisplayTag = VK_ICD_WSI_PLATFORM_DISPLAY;
constexpr uint32_t kHeadlessTag = VK_ICD_WSI_PLATFORM_HEADLESS;
// An older loader's tag of display surfaces.
constexpr uint32_t kOlderDisplayTag = 5;
// The switch in surface_kind_of needs distinct case values, and the header promises that tag 8
// means the same as tag 5.
static_assert(kDisplayTag == 8 && kHeadlessTag == 9);

// A headless surface takes any size and count: the swapchain decides.
constexpr VkExtent2D kUndefinedExtent = {UINT32_MAX, UINT32_MAX};
constexpr VkCompositeAlphaFlagsKHR kHeadlessCompositeAlpha =
    VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR | VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR |
    VK_COMPOSITE_ALPHA_POST_MULTIPLIED_BIT_KHR | VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR;

// The formats a headless swapchain offers are those that can be stored to and rendered to as mutable 2D images, from
// the first core format to the last ASTC one.
constexpr VkFormat kLastListedFormat = VK_FORMAT_ASTC_12x12_SRGB_BLOCK;
// Storage and colour attachment use are asked for together in one query, so a format that supports
// just one of them is not listed.
constexpr VkImageUsageFlags kListedFormatUsage = VK_IMAGE_USAGE_STORAGE_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;

constexpr VkPresentModeKHR kHeadlessPresentModes[] = {VK_PRESENT_MODE_FIFO_KHR, VK_PRESENT_MODE_FIFO_RELAXED_KHR};

VkResult headless_capabilities(VkPhysicalDevice physical_device, VkSurfaceKHR, VkSurfaceCapabilitiesKHR& capabilities) {
  VkPhysicalDeviceProperties properties;
  vkGetPhysicalDeviceProperties(physical_device, &properties);
  // The upper bound of the extent is the device's own limit for 2D images, since a headless
  // surface has no size that could narrow it.
  const uint32_t largest = properties.limits.maxImageDimension2D;
  // Clears the fields first, so that those not set below are zero and do not keep what the
  // caller's memory held.
  capabilities = {};
  capabilities.minImageCount = 1;
  capabilities.maxImageCount = UINT32_MAX;
  capabilities.currentExtent = kUndefinedExtent;
  capabilities.minImageExtent = {1, 1};
  capabilities.maxImageExtent = {largest, largest};
  capabilities.maxImageArrayLayers = 1;
  capabilities.supportedTransforms = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR;
  capabilities.currentTransform = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR;
  capabilities.supportedCompositeAlpha = kHeadlessCompositeAlpha;
  capabilities.supportedUsageFlags = kPresentableUsage;
  return VK_SUCCESS;
}

VkResult headless_formats(VkPhysicalDevice physical_device, VkSurfaceKHR, uint32_t& count,
                          VkSurfaceFormatKHR* formats) {
  std::vector<VkSurfaceFormatKHR> listed;
  // Counts with an int because a VkFormat has no increment; the bound is inclusive, so the last
  // ASTC format is tested too.
  for (int value = VK_FORMAT_UNDEFINED; value <= kLastListedFormat; ++value) {
    VkImageFormatProperties properties;
    if (vkGetPhysicalDeviceImageFormatProperties(
            physical_device, VkFormat(value), VK_IMAGE_TYPE_2D, VK_IMAGE_TILING_OPTIMAL, kListedFormatUsage,
            VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT, &properties) != VK_ERROR_FORMAT_NOT_SUPPORTED)
      listed.push_back({VkFormat(value), VK_COLOR_SPACE_SRGB_NONLINEAR_KHR});
  }
  // The list is built in full even when only its length is wanted, since the length is known only
  // after the formats have been tested. The vector may go afterwards, as its entries are copied
  // out.
  return report_surface_list(listed.data(), uint32_t(listed.size()), count, formats);
}

VkResult headless_present_modes(VkPhysicalDevice, VkSurfaceKHR, uint32_t& count, VkPresentModeKHR* modes) {
  // With two modes and a caller's array of one, FIFO is written, count stays 1 and the result is
  // VK_INCOMPLETE.
  return report_surface_list(kHeadlessPresentModes, std::size(kHeadlessPresentModes), count, modes);
}

}  // namespace

// The entries are matched to the members of surface_ops by position. The extern declaration in the
// header gives this constant external linkage; a const at namespace scope would otherwise be local
// to its file.
const surface_ops headless_surface_ops = {headless_capabilities, headless_formats, headless_present_modes};

surface_kind surface_kind_of(VkSurfaceKHR surface) {
  // The handle is used as an address and read at once, so it must be a live surface and not null.
  switch (reinterpret_cast<const VkIcdSurfaceBase*>(surface)->platform) {
    case kOlderDisplayTag:
    case kDisplayTag: return surface_kind::display;
    case kHeadlessTag: return surface_kind::headless;
    default: return surface_kind::unsupported;
  }
}

// The cast is not checked: call this only when surface_kind_of has said display, because other
// records have a different layout after the tag.
const VkIcdSurfaceDisplay& display_surface_record(VkSurfaceKHR surface) {
  return *reinterpret_cast<const VkIcdSurfaceDisplay*>(surface);
}

const surface_ops* surface_ops_for(VkSurfaceKHR surface) {
  // No default case, so a compiler can warn when a new kind is added to the enum but not here.
  switch (surface_kind_of(surface)) {
    case surface_kind::display: return &display_surface_ops;
    case surface_kind::headless: return &headless_surface_ops;
    case surface_kind::unsupported: break;
  }
  return nullptr;
}

// A surface of a platform that is never presented to answers as a surface that has gone.
VKAPI_ATTR VkResult VKAPI_CALL vkGetPhysicalDeviceSurfaceCapabilitiesKHR(
    VkPhysicalDevice physicalDevice, VkSurfaceKHR surface, VkSurfaceCapabilitiesKHR* pSurfaceCapabilities) {
  const surface_ops* ops = surface_ops_for(surface);
  // The lookup comes first, so the caller's structure is left untouched when the surface has no
  // table.
  return ops ? ops->get_capabilities(physicalDevice, surface, *pSurfaceCapabilities) : VK_ERROR_SURFACE_LOST_KHR;
}

VKAPI_ATTR VkResult VKAPI_CALL vkGetPhysicalDeviceSurfaceFormatsKHR(VkPhysicalDevice physicalDevice,
                                                                    VkSurfaceKHR surface, uint32_t* pSurfaceFormatCount,
                                                                    VkSurfaceFormatKHR* pSurfaceFormats) {
  const surface_ops* ops = surface_ops_for(surface);
  return ops ? ops->get_formats(physicalDevice, surface, *pSurfaceFormatCount, pSurfaceFormats)
             : VK_ERROR_SURFACE_LOST_KHR;
}

VKAPI_ATTR VkResult VKAPI_CALL vkGetPhysicalDeviceSurfacePresentModesKHR(VkPhysicalDevice physicalDevice,
                                                                         VkSurfaceKHR surface,
                                                                         uint32_t* pPresentModeCount,
                                                                         VkPresentModeKHR* pPresentModes) {
  const surface_ops* ops = surface_ops_for(surface);
  return ops ? ops->get_present_modes(physicalDevice, surface, *pPresentModeCount, pPresentModes)
             : VK_ERROR_SURFACE_LOST_KHR;
}

// Every queue family presents: the one family does all work.
VKAPI_ATTR VkResult VKAPI_CALL vkGetPhysicalDeviceSurfaceSupportKHR(VkPhysicalDevice, uint32_t, VkSurfaceKHR,
                                                                    VkBool32* pSupported) {
  *pSupported = VK_TRUE;
  return VK_SUCCESS;
}

// One rectangle, the whole of the surface's current extent.
VKAPI_ATTR VkResult VKAPI_CALL vkGetPhysicalDevicePresentRectanglesKHR(VkPhysicalDevice physicalDevice,
                                                                       VkSurfaceKHR surface, uint32_t* pRectCount,
                                                                       VkRect2D* pRects) {
  // The count is fixed, so a length query is answered without looking at the surface.
  if (!pRects) {
    *pRectCount = 1;
    return VK_SUCCESS;
  }
  // With no room for the rectangle, count is already the number written, 0, and pRects is not
  // touched.
  if (*pRectCount == 0) return VK_INCOMPLETE;
  VkSurfaceCapabilitiesKHR capabilities;
  // Goes through the public query, so a surface without a table fails here with its error before
  // count or array is changed.
  if (VkResult result = vkGetPhysicalDeviceSurfaceCapabilitiesKHR(physicalDevice, surface, &capabilities);
      result != VK_SUCCESS)
    return result;
  *pRectCount = 1;
  pRects[0] = {{0, 0}, capabilities.currentExtent};
  return VK_SUCCESS;
}

}  // namespace quor::vulkan
