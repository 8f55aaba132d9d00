// The instance, its one physical device as a device and as a group, and the extension and layer queries.
#pragma once

#include "vulkan/src/api.h"

namespace quor::vulkan {

// Vulkan 1.2.131.
inline constexpr uint32_t kApiVersion = VK_MAKE_API_VERSION(0, 1, 2, 131);

// Needs no instance, so an application can ask for the version before it creates one.
VKAPI_ATTR VkResult VKAPI_CALL vkEnumerateInstanceVersion(uint32_t* pApiVersion);
// On failure everything built so far is given back and *pInstance is left unwritten.
VKAPI_ATTR VkResult VKAPI_CALL vkCreateInstance(const VkInstanceCreateInfo* pCreateInfo,
                                                const VkAllocationCallbacks* pAllocator, VkInstance* pInstance);
// The physical device is part of the instance, so its handle must not be used afterwards.
VKAPI_ATTR void VKAPI_CALL vkDestroyInstance(VkInstance instance, const VkAllocationCallbacks* pAllocator);
// The count is capacity on input and entries written on output; a capacity of 0 with an array
// gives VK_INCOMPLETE.
VKAPI_ATTR VkResult VKAPI_CALL vkEnumeratePhysicalDevices(VkInstance instance, uint32_t* pPhysicalDeviceCount,
                                                          VkPhysicalDevice* pPhysicalDevices);
// Reports one group, holding the same handle that vkEnumeratePhysicalDevices gives.
VKAPI_ATTR VkResult VKAPI_CALL
vkEnumeratePhysicalDeviceGroups(VkInstance instance, uint32_t* pPhysicalDeviceGroupCount,
                                VkPhysicalDeviceGroupProperties* pPhysicalDeviceGroupProperties);
// Any layer name that is not null yields an empty list and VK_SUCCESS, not an error for an unknown
// layer.
VKAPI_ATTR VkResult VKAPI_CALL vkEnumerateInstanceExtensionProperties(const char* pLayerName, uint32_t* pPropertyCount,
                                                                      VkExtensionProperties* pProperties);
// Follows the same layer rule, but lists device extensions and takes the GPU's features into
// account.
VKAPI_ATTR VkResult VKAPI_CALL vkEnumerateDeviceExtensionProperties(VkPhysicalDevice physicalDevice,
                                                                    const char* pLayerName, uint32_t* pPropertyCount,
                                                                    VkExtensionProperties* pProperties);
// Both layer queries report zero and succeed.
VKAPI_ATTR VkResult VKAPI_CALL vkEnumerateInstanceLayerProperties(uint32_t* pPropertyCount,
                                                                  VkLayerProperties* pProperties);
VKAPI_ATTR VkResult VKAPI_CALL vkEnumerateDeviceLayerProperties(VkPhysicalDevice physicalDevice,
                                                                uint32_t* pPropertyCount,
                                                                VkLayerProperties* pProperties);

}  // namespace quor::vulkan
