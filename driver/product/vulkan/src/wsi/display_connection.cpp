/*
 * Drives one display through kernel mode setting and answers Vulkan's display and surface queries
 * from it. Opening claims the device, finds a connected connector, copies its modes into driver
 * memory and picks a CRTC, all recorded in one display_connection that term() empties again.
 * Display and mode handles are the addresses of that connection and its mode records, so queries
 * cast them back without a lookup. A surface leads through its mode to the connection, and the
 * surface queries report the surface as lost when the connection is not open.
 */
#include "vulkan/src/wsi/display_connection.h"

#include <drm_fourcc.h>
#include <fcntl.h>

#include <algorithm>
#include <vector>

#include "vulkan/src/instance.h"
#include "vulkan/src/wsi/surface.h"

namespace quor::vulkan {
namespace {

constexpr char kDisplayDevice[] = "/dev/dri/card0";
constexpr char kDisplayName[] = "Quor display";
constexpr uint32_t kMillihertzPerHertz = 1000;
constexpr uint64_t kUniversalPlanesOn = 1;

struct drm_format_row {
  VkFormat vk;
  uint32_t drm;
};

// Vulkan's packed formats name components from the highest bit down, as DRM codes do, so those
// rows keep their order. The byte formats name components in memory order, while DRM names a
// little-endian word, so their order is reversed: R8G8B8A8 is ABGR8888. Each DRM code occurs once
// here, which makes the lookup from a code unambiguous.
constexpr drm_format_row drm_format_table[] = {
    {VK_FORMAT_R4G4B4A4_UNORM_PACK16, DRM_FORMAT_RGBA4444},
    {VK_FORMAT_B4G4R4A4_UNORM_PACK16, DRM_FORMAT_BGRA4444},
    {VK_FORMAT_A1R5G5B5_UNORM_PACK16, DRM_FORMAT_ARGB1555},
    {VK_FORMAT_R5G5B5A1_UNORM_PACK16, DRM_FORMAT_RGBA5551},
    {VK_FORMAT_B5G5R5A1_UNORM_PACK16, DRM_FORMAT_BGRA5551},
    {VK_FORMAT_R5G6B5_UNORM_PACK16, DRM_FORMAT_RGB565},
    {VK_FORMAT_B5G6R5_UNORM_PACK16, DRM_FORMAT_BGR565},
    {VK_FORMAT_A2R10G10B10_UNORM_PACK32, DRM_FORMAT_ARGB2101010},
    {VK_FORMAT_A2B10G10R10_UNORM_PACK32, DRM_FORMAT_ABGR2101010},
    {VK_FORMAT_R8G8B8_UNORM, DRM_FORMAT_BGR888},
    {VK_FORMAT_B8G8R8_UNORM, DRM_FORMAT_RGB888},
    {VK_FORMAT_R8G8B8A8_UNORM, DRM_FORMAT_ABGR8888},
    {VK_FORMAT_B8G8R8A8_UNORM, DRM_FORMAT_ARGB8888},
};

// The 8-bit formats whose sRGB form the display also shows.
constexpr drm_format_row kSrgbFormats[] = {
    {VK_FORMAT_B8G8R8A8_SRGB, DRM_FORMAT_ARGB8888},
    {VK_FORMAT_R8G8B8A8_SRGB, DRM_FORMAT_ABGR8888},
};

bool is_ten_bit(VkFormat format) {
  return format == VK_FORMAT_A2R10G10B10_UNORM_PACK32 || format == VK_FORMAT_A2B10G10R10_UNORM_PACK32;
}

// Null when the instance has no display. The queries that start from a physical device hand that
// on to report_single, which then reports nothing.
display_connection* connection_of(VkPhysicalDevice handle) {
  return instance_of(*from_handle<physical_device>(handle)).display;
}
display_connection* connection_of(VkDisplayKHR handle) { return reinterpret_cast<display_connection*>(handle); }
display_mode& mode_of(VkDisplayModeKHR handle) { return *reinterpret_cast<display_mode*>(handle); }

// The connector's first encoder that can drive a CRTC gives the CRTC: the lowest one in its mask.
bool choose_crtc(display_connection& connection) {
  const osup_display_operations& calls = display_calls();
  for (int index = 0; index < connection.connector->count_encoders; ++index) {
    drmModeEncoderPtr encoder = calls.get_encoder(connection.fd, connection.connector->encoders[index]);
    // An encoder that cannot be read ends the search, and later encoders are not tried.
    if (!encoder) break;
    for (int crtc = 0; crtc < connection.resources->count_crtcs; ++crtc) {
      // Bit n of the mask stands for position n in the resources' CRTC list, not for a CRTC's id.
      // A mask of binary 110 skips position 0 and takes the id stored at position 1.
      if (!(encoder->possible_crtcs & (1u << crtc))) continue;
      connection.crtc_id = int(connection.resources->crtcs[crtc]);
      // The encoder is needed only for its mask, so it is freed on both ways out of the CRTC loop.
      calls.free_encoder(encoder);
      return connection.crtc_id >= 0;
    }
    calls.free_encoder(encoder);
  }
  connection.crtc_id = -ENODEV;
  return false;
}

// The connector returned stays allocated and belongs to the caller, which keeps it in the
// connection until term(). The ones passed over are freed here. A connector that cannot be read is
// skipped, unlike an encoder in choose_crtc.
drmModeConnectorPtr first_connected(display_connection& connection) {
  const osup_display_operations& calls = display_calls();
  for (int index = 0; index < connection.resources->count_connectors; ++index) {
    drmModeConnectorPtr connector = calls.get_connector(connection.fd, connection.resources->connectors[index]);
    if (connector && connector->connection == DRM_MODE_CONNECTED) return connector;
    if (connector) calls.free_connector(connector);
  }
  return nullptr;
}

bool keep_modes(display_connection& connection) {
  const drmModeConnector& connector = *connection.connector;
  connection.modes = static_cast<display_mode*>(
      allocate(connection.callbacks, size_t(connector.count_modes) * sizeof(display_mode), kObjectAlignment));
  // A null array is a failure only when there were modes to hold; a connector without modes gives
  // an empty list.
  if (!connection.modes && connector.count_modes) return false;
  connection.mode_count = connector.count_modes;
  for (int index = 0; index < connector.count_modes; ++index) {
    // The allocation is raw memory, so each record is constructed in place before its fields are
    // set.
    display_mode& mode = *new (&connection.modes[index]) display_mode;
    mode.mode_info = connector.modes[index];
    mode.preferred = mode.mode_info.type == DRM_MODE_TYPE_PREFERRED;
    // The way back from a surface, which knows only its mode, to the connection.
    mode.connection = &connection;
    // Widened to 64 bits before multiplying. The largest size starts at 0 by 0, so the first mode
    // is taken whatever its size; with 1280x720, 1920x1080 and 1024x768 in turn, the second one
    // stays.
    const uint64_t area = uint64_t(mode.mode_info.hdisplay) * mode.mode_info.vdisplay;
    if (area >= uint64_t(connection.largest_width) * connection.largest_height) {
      connection.largest_width = mode.mode_info.hdisplay;
      connection.largest_height = mode.mode_info.vdisplay;
    }
  }
  return true;
}

// Vulkan's two-call listing for a list of at most one element. Without an array the count becomes
// 1; with an array and room for at least one, the element is filled and the count is set to 1.
template <typename T, typename Fill>
VkResult report_single(bool has_display, uint32_t* count, T* array, Fill&& fill) {
  if (!has_display) {
    *count = 0;
    return VK_SUCCESS;
  }
  if (array) {
    // The array has no room, so nothing is written and the count stays 0.
    if (*count == 0) return VK_INCOMPLETE;
    // Reached only with a display present, so the fill functions may dereference their connection.
    fill(array[0]);
  }
  *count = 1;
  return VK_SUCCESS;
}

// The display surfaces' queries. A surface of a connection that is not open has gone.
const display_connection* open_connection_of(VkSurfaceKHR surface) {
  // A surface of another kind, or one without a mode, gives no mode here and counts as not open.
  const display_mode* mode = display_mode_of(surface);
  return mode && mode->connection->fd >= 0 ? mode->connection : nullptr;
}

VkResult display_capabilities(VkPhysicalDevice, VkSurfaceKHR surface, VkSurfaceCapabilitiesKHR& capabilities) {
  if (!open_connection_of(surface)) return VK_ERROR_SURFACE_LOST_KHR;
  const VkExtent2D extent = display_surface_record(surface).imageExtent;
  capabilities = {};
  capabilities.minImageCount = 2;
  capabilities.maxImageCount = 3;
  // The surface's size was fixed at its creation and nothing here scales, so the current, smallest
  // and largest extents are equal.
  capabilities.currentExtent = capabilities.minImageExtent = capabilities.maxImageExtent = extent;
  capabilities.maxImageArrayLayers = 1;
  capabilities.supportedTransforms = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR;
  capabilities.currentTransform = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR;
  capabilities.supportedCompositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR | VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR;
  capabilities.supportedUsageFlags = kPresentableUsage;
  return VK_SUCCESS;
}

// The formats of the first plane: each code's format, and its sRGB form. The 10-bit formats have no dumb-buffer
// layout, so a swapchain could not make their images.
VkResult display_formats(VkPhysicalDevice, VkSurfaceKHR surface, uint32_t& count, VkSurfaceFormatKHR* formats) {
  const display_connection* connection = open_connection_of(surface);
  if (!connection) return VK_ERROR_SURFACE_LOST_KHR;
  const osup_display_operations& calls = display_calls();
  // Without this capability the kernel lists overlay planes only and leaves out the primary ones,
  // so it has to be set before the plane list is read.
  drm_set_client_cap universal_planes{DRM_CLIENT_CAP_UNIVERSAL_PLANES, kUniversalPlanesOn};
  calls.ioctl(connection->fd, DRM_IOCTL_SET_CLIENT_CAP, &universal_planes);
  drmModePlaneResPtr planes = calls.get_plane_resources(connection->fd);
  if (!planes) return VK_ERROR_SURFACE_LOST_KHR;
  drmModePlanePtr plane = planes->count_planes ? calls.get_plane(connection->fd, planes->planes[0]) : nullptr;
  // The plane is an object of its own, so the list can go as soon as the first id has been used.
  calls.free_plane_resources(planes);
  // A plane that cannot be read is as good as none.
  if (!plane) return VK_ERROR_SURFACE_LOST_KHR;
  std::vector<VkSurfaceFormatKHR> listed;
  for (uint32_t index = 0; index < plane->count_formats; ++index) {
    const uint32_t code = plane->formats[index];
    // One code can add two entries, UNORM first: ARGB8888 gives B8G8R8A8 as UNORM and then as
    // sRGB. RGB565 gives one, and ARGB2101010 none.
    if (VkFormat format = vk_format_from_drm(code); format != VK_FORMAT_UNDEFINED && !is_ten_bit(format))
      listed.push_back({format, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR});
    if (VkFormat format = srgb_vk_format_from_drm(code); format != VK_FORMAT_UNDEFINED)
      listed.push_back({format, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR});
  }
  // The codes belong to the plane, so it is freed only after the loop has read them.
  calls.free_plane(plane);
  return report_surface_list(listed.data(), uint32_t(listed.size()), count, formats);
}

// FIFO is the one mode that Vulkan requires of every surface that can present.
constexpr VkPresentModeKHR kDisplayPresentModes[] = {VK_PRESENT_MODE_FIFO_KHR};

VkResult display_present_modes(VkPhysicalDevice, VkSurfaceKHR surface, uint32_t& count, VkPresentModeKHR* modes) {
  if (!open_connection_of(surface)) return VK_ERROR_SURFACE_LOST_KHR;
  return report_surface_list(kDisplayPresentModes, std::size(kDisplayPresentModes), count, modes);
}

}  // namespace

const surface_ops display_surface_ops = {display_capabilities, display_formats, display_present_modes};

const osup_display_operations& display_calls() { return *osup_display_operations_get(); }

uint32_t drm_format_from_vk(VkFormat format) {
  for (const drm_format_row& row : drm_format_table) {
    if (row.vk == format) return row.drm;
  }
  // The sRGB formats are kept out of the main table because they repeat its codes. An unlisted
  // format falls through to 0.
  for (const drm_format_row& row : kSrgbFormats) {
    if (row.vk == format) return row.drm;
  }
  return 0;
}

// Searches the main table only, so a code that both tables hold gives its UNORM format;
// srgb_vk_format_from_drm gives the other.
VkFormat vk_format_from_drm(uint32_t drm_format) {
  for (const drm_format_row& row : drm_format_table) {
    if (row.drm == drm_format) return row.vk;
  }
  return VK_FORMAT_UNDEFINED;
}

VkFormat srgb_vk_format_from_drm(uint32_t drm_format) {
  for (const drm_format_row& row : kSrgbFormats) {
    if (row.drm == drm_format) return row.vk;
  }
  return VK_FORMAT_UNDEFINED;
}

// Each step uses what the one before it stored: the descriptor, the resources, then the connector
// for the modes and the CRTC. A step that fails returns at once and leaves what was already
// acquired in the connection, where term() can release it.
bool display_open(display_connection& connection) {
  // The descriptor alone decides whether the connection is open; none of the later steps is
  // checked again.
  if (connection.fd >= 0) return true;
  const osup_display_operations& calls = display_calls();
  connection.fd = calls.open(kDisplayDevice, O_RDWR | O_CLOEXEC);
  if (connection.fd < 0) return false;
  // The kernel lets only the DRM master set modes, so a device whose master is another process is
  // given up here.
  if (calls.set_master(connection.fd) != 0) return false;
  connection.resources = calls.get_resources(connection.fd);
  if (!connection.resources || connection.resources->count_connectors == 0) return false;
  connection.connector = first_connected(connection);
  if (!connection.connector) return false;
  connection.connector_id = int(connection.connector->connector_id);
  if (!keep_modes(connection)) return false;
  return choose_crtc(connection);
}

// Copes with a partly opened connection, as the connector, the resources and the descriptor are
// each tested first. The mode records are freed too, so mode handles given out earlier are dead
// after this.
void display_connection::term() {
  const osup_display_operations& calls = display_calls();
  release(callbacks, modes);
  modes = nullptr;
  mode_count = 0;
  if (connector) calls.free_connector(connector);
  if (resources) calls.free_resources(resources);
  connector = nullptr;
  resources = nullptr;
  if (fd >= 0) {
    // Master is given up through the descriptor, so this must come before the close.
    calls.drop_master(fd);
    calls.close(fd);
  }
  // Marks the connection as closed for display_open and for the surface queries.
  fd = -1;
}

display_mode* display_mode_of(VkSurfaceKHR surface) {
  // The kind is tested first, so that only a display surface is asked for its display record.
  if (surface_kind_of(surface) != surface_kind::display) return nullptr;
  return reinterpret_cast<display_mode*>(display_surface_record(surface).displayMode);
}

VKAPI_ATTR VkResult VKAPI_CALL vkGetPhysicalDeviceDisplayPropertiesKHR(VkPhysicalDevice physicalDevice,
                                                                       uint32_t* pPropertyCount,
                                                                       VkDisplayPropertiesKHR* pProperties) {
  const display_connection* connection = connection_of(physicalDevice);
  return report_single(connection, pPropertyCount, pProperties, [&](VkDisplayPropertiesKHR& out) {
    out = {};
    out.display = reinterpret_cast<VkDisplayKHR>(const_cast<display_connection*>(connection));
    // Points at a constant with static storage, so the name outlives the call and the application
    // has nothing to free.
    out.displayName = kDisplayName;
    out.physicalDimensions = {connection->connector->mmWidth, connection->connector->mmHeight};
    // The size of the largest mode stands for the panel's resolution.
    out.physicalResolution = {connection->largest_width, connection->largest_height};
    out.supportedTransforms = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR;
    out.planeReorderPossible = VK_FALSE;
    out.persistentContent = VK_FALSE;
  });
}

VKAPI_ATTR VkResult VKAPI_CALL vkGetPhysicalDeviceDisplayPlanePropertiesKHR(VkPhysicalDevice physicalDevice,
                                                                            uint32_t* pPropertyCount,
                                                                            VkDisplayPlanePropertiesKHR* pProperties) {
  display_connection* connection = connection_of(physicalDevice);
  return report_single(connection, pPropertyCount, pProperties, [&](VkDisplayPlanePropertiesKHR& out) {
    out.currentDisplay = reinterpret_cast<VkDisplayKHR>(connection);
    out.currentStackIndex = 0;
  });
}

// The one plane shows the one display, whichever plane is asked about.
VKAPI_ATTR VkResult VKAPI_CALL vkGetDisplayPlaneSupportedDisplaysKHR(VkPhysicalDevice physicalDevice, uint32_t,
                                                                     uint32_t* pDisplayCount, VkDisplayKHR* pDisplays) {
  display_connection* connection = connection_of(physicalDevice);
  return report_single(connection, pDisplayCount, pDisplays,
                       [&](VkDisplayKHR& out) { out = reinterpret_cast<VkDisplayKHR>(connection); });
}

VKAPI_ATTR VkResult VKAPI_CALL vkGetDisplayModePropertiesKHR(VkPhysicalDevice, VkDisplayKHR display,
                                                             uint32_t* pPropertyCount,
                                                             VkDisplayModePropertiesKHR* pProperties) {
  display_connection& connection = *connection_of(display);
  const uint32_t available = uint32_t(connection.mode_count);
  if (!pProperties) {
    *pPropertyCount = available;
    return VK_SUCCESS;
  }
  // With 5 modes and room for 2, the first 2 are written, the count stays 2 and the result is
  // VK_INCOMPLETE.
  const uint32_t written = std::min(*pPropertyCount, available);
  for (uint32_t index = 0; index < written; ++index) {
    display_mode& mode = connection.modes[index];
    // The handle is the address of the stored record, so listing allocates nothing and repeated
    // calls give the same handles.
    pProperties[index].displayMode = reinterpret_cast<VkDisplayModeKHR>(&mode);
    pProperties[index].parameters.visibleRegion = {mode.mode_info.hdisplay, mode.mode_info.vdisplay};
    // Vulkan counts refresh in millihertz and the kernel's field in whole hertz: 60 becomes 60000,
    // and a fraction of a hertz cannot show.
    pProperties[index].parameters.refreshRate = mode.mode_info.vrefresh * kMillihertzPerHertz;
  }
  *pPropertyCount = written;
  return written < available ? VK_INCOMPLETE : VK_SUCCESS;
}

// A display shows only the modes of its connector: the mode asked for is the first of them that matches it.
VKAPI_ATTR VkResult VKAPI_CALL vkCreateDisplayModeKHR(VkPhysicalDevice, VkDisplayKHR display,
                                                      const VkDisplayModeCreateInfoKHR* pCreateInfo,
                                                      const VkAllocationCallbacks*, VkDisplayModeKHR* pMode) {
  // No object is made, which is why the allocator goes unused: the handle is the address of an
  // existing record, the same one that the mode listing gives.
  display_connection& connection = *connection_of(display);
  const VkDisplayModeParametersKHR& asked = pCreateInfo->parameters;
  for (int index = 0; index < connection.mode_count; ++index) {
    const drmModeModeInfo& info = connection.modes[index].mode_info;
    // The match is exact. With a mode of 60 Hz, asking for 60000 finds it and asking for 59940
    // does not.
    if (info.hdisplay == asked.visibleRegion.width && info.vdisplay == asked.visibleRegion.height &&
        info.vrefresh * kMillihertzPerHertz == asked.refreshRate) {
      *pMode = reinterpret_cast<VkDisplayModeKHR>(&connection.modes[index]);
      return VK_SUCCESS;
    }
  }
  return VK_ERROR_INITIALIZATION_FAILED;
}

// The plane scans out the whole mode from the image's origin.
VKAPI_ATTR VkResult VKAPI_CALL vkGetDisplayPlaneCapabilitiesKHR(VkPhysicalDevice, VkDisplayModeKHR mode, uint32_t,
                                                                VkDisplayPlaneCapabilitiesKHR* pCapabilities) {
  const drmModeModeInfo& info = mode_of(mode).mode_info;
  const VkExtent2D size = {info.hdisplay, info.vdisplay};
  VkDisplayPlaneCapabilitiesKHR& capabilities = *pCapabilities;
  capabilities.supportedAlpha = VK_DISPLAY_PLANE_ALPHA_OPAQUE_BIT_KHR;
  capabilities.minSrcPosition = capabilities.maxSrcPosition = {0, 0};
  // The source may be reported as small as nothing and as large as the mode, while the destination
  // is fixed: for a 1920x1080 mode, both of its limits are 1920x1080.
  capabilities.minSrcExtent = {0, 0};
  capabilities.maxSrcExtent = size;
  capabilities.minDstPosition = capabilities.maxDstPosition = {0, 0};
  capabilities.minDstExtent = capabilities.maxDstExtent = size;
  return VK_SUCCESS;
}

}  // namespace quor::vulkan
