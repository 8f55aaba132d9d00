// The commands through which the loader and the application look commands up.
#pragma once

#include "vulkan/src/api.h"

namespace quor::vulkan {

// The interface version that the driver speaks with the loader. Older loaders are refused.
inline constexpr uint32_t kLoaderInterfaceVersion = 5;

// Without an instance: global commands only. With one: every command without an extension; commands of an instance or
// physical-device extension only when the instance enabled it; device commands whatever their extension, which
// vkGetDeviceProcAddr checks.
VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL vkGetInstanceProcAddr(VkInstance instance, const char* pName);
// Device commands only; those of an extension only when the device enabled it.
VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL vkGetDeviceProcAddr(VkDevice device, const char* pName);
// Physical-device commands of an extension, which the loader may not know itself; enabled or not.
PFN_vkVoidFunction physical_device_proc_addr(const char* name);

}  // namespace quor::vulkan

extern "C" {
VKAPI_ATTR VkResult VKAPI_CALL vk_icdNegotiateLoaderICDInterfaceVersion(uint32_t* pSupportedVersion);
VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL vk_icdGetInstanceProcAddr(VkInstance instance, const char* pName);
VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL vk_icdGetPhysicalDeviceProcAddr(VkInstance instance, const char* pName);
}
