// The queries of the physical device: properties, features, queue family, memory and external handle capabilities.
#pragma once

#include "vulkan/src/api.h"

namespace quor::vulkan {

struct physical_device;

// Opens the GPU for as long as it takes to read what the queries report. VK_ERROR_INITIALIZATION_FAILED without a GPU.
VkResult physical_device_init(physical_device& device);

// What vkGetPhysicalDeviceFeatures reports.
void supported_features(const physical_device& device, VkPhysicalDeviceFeatures& features);
bool core_features_supported(const physical_device& device, const VkPhysicalDeviceFeatures& requested);
// Fills the first structure of each known type in the chain behind `head`; sType and pNext stay as they are.
void fill_features2_chain(const physical_device& device, void* head);
void fill_properties2_chain(const physical_device& device, void* head);
// The 1.2 properties; the structure's sType and pNext stay as they are.
void fill_vulkan12_properties(const physical_device& device, VkPhysicalDeviceVulkan12Properties& properties);
// Whether every feature that the structures chained behind `head` ask for is supported. A chained
// VkPhysicalDeviceFeatures2 counts with its core features.
bool chained_features_supported(const physical_device& device, const void* head);
void get_memory_properties(const physical_device& device, VkPhysicalDeviceMemoryProperties& properties);

VKAPI_ATTR void VKAPI_CALL vkGetPhysicalDeviceProperties(VkPhysicalDevice physicalDevice,
                                                         VkPhysicalDeviceProperties* pProperties);
VKAPI_ATTR void VKAPI_CALL vkGetPhysicalDeviceProperties2(VkPhysicalDevice physicalDevice,
                                                          VkPhysicalDeviceProperties2* pProperties);
VKAPI_ATTR void VKAPI_CALL vkGetPhysicalDeviceFeatures(VkPhysicalDevice physicalDevice,
                                                       VkPhysicalDeviceFeatures* pFeatures);
VKAPI_ATTR void VKAPI_CALL vkGetPhysicalDeviceFeatures2(VkPhysicalDevice physicalDevice,
                                                        VkPhysicalDeviceFeatures2* pFeatures);
VKAPI_ATTR void VKAPI_CALL vkGetPhysicalDeviceQueueFamilyProperties(VkPhysicalDevice physicalDevice,
                                                                    uint32_t* pQueueFamilyPropertyCount,
                                                                    VkQueueFamilyProperties* pQueueFamilyProperties);
VKAPI_ATTR void VKAPI_CALL vkGetPhysicalDeviceQueueFamilyProperties2(VkPhysicalDevice physicalDevice,
                                                                     uint32_t* pQueueFamilyPropertyCount,
                                                                     VkQueueFamilyProperties2* pQueueFamilyProperties);
VKAPI_ATTR void VKAPI_CALL vkGetPhysicalDeviceMemoryProperties(VkPhysicalDevice physicalDevice,
                                                               VkPhysicalDeviceMemoryProperties* pMemoryProperties);
VKAPI_ATTR void VKAPI_CALL vkGetPhysicalDeviceMemoryProperties2(VkPhysicalDevice physicalDevice,
                                                                VkPhysicalDeviceMemoryProperties2* pMemoryProperties);
VKAPI_ATTR void VKAPI_CALL vkGetPhysicalDeviceExternalBufferProperties(
    VkPhysicalDevice physicalDevice, const VkPhysicalDeviceExternalBufferInfo* pExternalBufferInfo,
    VkExternalBufferProperties* pExternalBufferProperties);
VKAPI_ATTR void VKAPI_CALL vkGetPhysicalDeviceExternalFenceProperties(
    VkPhysicalDevice physicalDevice, const VkPhysicalDeviceExternalFenceInfo* pExternalFenceInfo,
    VkExternalFenceProperties* pExternalFenceProperties);
VKAPI_ATTR void VKAPI_CALL vkGetPhysicalDeviceExternalSemaphoreProperties(
    VkPhysicalDevice physicalDevice, const VkPhysicalDeviceExternalSemaphoreInfo* pExternalSemaphoreInfo,
    VkExternalSemaphoreProperties* pExternalSemaphoreProperties);
VKAPI_ATTR void VKAPI_CALL vkGetPhysicalDeviceSparseImageFormatProperties(VkPhysicalDevice physicalDevice,
                                                                          VkFormat format, VkImageType type,
                                                                          VkSampleCountFlagBits samples,
                                                                          VkImageUsageFlags usage, VkImageTiling tiling,
                                                                          uint32_t* pPropertyCount,
                                                                          VkSparseImageFormatProperties* pProperties);
VKAPI_ATTR void VKAPI_CALL vkGetPhysicalDeviceSparseImageFormatProperties2(
    VkPhysicalDevice physicalDevice, const VkPhysicalDeviceSparseImageFormatInfo2* pFormatInfo,
    uint32_t* pPropertyCount, VkSparseImageFormatProperties2* pProperties);

}  // namespace quor::vulkan
