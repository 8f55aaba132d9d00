// The driver's three exported functions, through which the loader reaches it, and a lookup of the driver's functions by
// name through them.
#pragma once

#include <vulkan/vk_icd.h>
#include <vulkan/vulkan.h>

extern "C" {
VKAPI_ATTR VkResult VKAPI_CALL vk_icdNegotiateLoaderICDInterfaceVersion(uint32_t* pSupportedVersion);
VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL vk_icdGetInstanceProcAddr(VkInstance instance, const char* pName);
VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL vk_icdGetPhysicalDeviceProcAddr(VkInstance instance, const char* pName);
}

// The driver's function of that name, looked up with the instance (or none).
#define QUOR_ICD(instance, name) reinterpret_cast<PFN_##name>(vk_icdGetInstanceProcAddr(instance, #name))
