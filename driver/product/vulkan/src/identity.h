// Who the driver says it is to Vulkan applications.
#pragma once

#include "cutils/build_info.h"
#include "vulkan/src/api.h"

namespace quor::vulkan {

// Our own: no maker's PCI vendor id and no registered driver id.
inline constexpr uint32_t kVulkanVendorId = kVendorId;
inline constexpr VkDriverId kVulkanDriverId = static_cast<VkDriverId>(0x51554F52);
// No conformance run backs this version.
inline constexpr VkConformanceVersion kConformanceVersion{1, 2, 2, 0};

}  // namespace quor::vulkan
