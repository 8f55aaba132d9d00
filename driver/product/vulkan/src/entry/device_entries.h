// The device, its queues, and the device queries that need no other object.
#pragma once

#include "vulkan/src/api.h"

namespace quor::vulkan {

// The largest number of descriptors that one set layout may hold.
inline constexpr uint32_t kMaxSetLayoutDescriptors = 65536;

// On failure everything made so far is released and pDevice is not written. Unsupported features
// are refused before the device is allocated.
VKAPI_ATTR VkResult VKAPI_CALL vkCreateDevice(VkPhysicalDevice physicalDevice, const VkDeviceCreateInfo* pCreateInfo,
                                              const VkAllocationCallbacks* pAllocator, VkDevice* pDevice);
// A null device is ignored. Queues are owned by the device and are destroyed with it, so their
// handles end here.
VKAPI_ATTR void VKAPI_CALL vkDestroyDevice(VkDevice device, const VkAllocationCallbacks* pAllocator);
VKAPI_ATTR void VKAPI_CALL vkGetDeviceQueue(VkDevice device, uint32_t queueFamilyIndex, uint32_t queueIndex,
                                            VkQueue* pQueue);
VKAPI_ATTR void VKAPI_CALL vkGetDeviceQueue2(VkDevice device, const VkDeviceQueueInfo2* pQueueInfo, VkQueue* pQueue);
// Returns after every queue has been waited on, even when one of them fails.
VKAPI_ATTR VkResult VKAPI_CALL vkDeviceWaitIdle(VkDevice device);
VKAPI_ATTR void VKAPI_CALL vkGetDeviceGroupPeerMemoryFeatures(VkDevice device, uint32_t heapIndex,
                                                              uint32_t localDeviceIndex, uint32_t remoteDeviceIndex,
                                                              VkPeerMemoryFeatureFlags* pPeerMemoryFeatures);
// Answers from the total number of descriptors alone; stage flags and the mix of types play no
// part. The layout is not created.
VKAPI_ATTR void VKAPI_CALL vkGetDescriptorSetLayoutSupport(VkDevice device,
                                                           const VkDescriptorSetLayoutCreateInfo* pCreateInfo,
                                                           VkDescriptorSetLayoutSupport* pSupport);

}  // namespace quor::vulkan
