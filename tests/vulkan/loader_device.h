// The device that the tests which run work through the loader start from: the first physical device that the loader
// finds, with one queue of its first family.
#pragma once

#include <vulkan/vulkan.h>

#include <span>

namespace quor::test {

struct LoaderDevice {
  VkInstance instance = VK_NULL_HANDLE;
  VkPhysicalDevice physical_device = VK_NULL_HANDLE;
  VkDevice device = VK_NULL_HANDLE;
  VkQueue queue = VK_NULL_HANDLE;
};

// Stops at the first failure; whatever was made by then stays in `made` for the caller to destroy. The device checks
// the bounds of buffer accesses when `robust_buffer_access` is set, has the device extensions named, and runs geometry
// and tessellation stages when the device offers them.
inline VkResult open_loader_device(LoaderDevice& made, bool robust_buffer_access = false,
                                   std::span<const char* const> extensions = {}) {
  VkApplicationInfo application{VK_STRUCTURE_TYPE_APPLICATION_INFO};
  application.apiVersion = VK_API_VERSION_1_2;
  VkInstanceCreateInfo instance_info{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
  instance_info.pApplicationInfo = &application;
  VkResult result = vkCreateInstance(&instance_info, nullptr, &made.instance);
  if (result != VK_SUCCESS) return result;
  uint32_t count = 1;
  result = vkEnumeratePhysicalDevices(made.instance, &count, &made.physical_device);
  if (result != VK_SUCCESS) return result;
  const float priority = 1.0f;
  VkDeviceQueueCreateInfo queue_info{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
  queue_info.queueCount = 1;
  queue_info.pQueuePriorities = &priority;
  VkPhysicalDeviceFeatures offered{};
  vkGetPhysicalDeviceFeatures(made.physical_device, &offered);
  VkPhysicalDeviceFeatures features{};
  features.robustBufferAccess = robust_buffer_access;
  features.geometryShader = offered.geometryShader;
  features.tessellationShader = offered.tessellationShader;
  VkDeviceCreateInfo device_info{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
  device_info.queueCreateInfoCount = 1;
  device_info.pQueueCreateInfos = &queue_info;
  device_info.pEnabledFeatures = &features;
  device_info.enabledExtensionCount = uint32_t(extensions.size());
  device_info.ppEnabledExtensionNames = extensions.data();
  result = vkCreateDevice(made.physical_device, &device_info, nullptr, &made.device);
  if (result != VK_SUCCESS) return result;
  vkGetDeviceQueue(made.device, 0, 0, &made.queue);
  return VK_SUCCESS;
}

}  // namespace quor::test
