// Reaches the driver as the loader does: through the three exported functions alone.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "tests/vulkan/icd_entries.h"

namespace quor::test {

inline uint64_t loader_word(const void* handle) { return *static_cast<const uint64_t*>(handle); }

// The driver's function of that name, looked up with the fixture's instance.
#define QUOR_VK(name) proc<PFN_##name>(#name)

// An instance and its physical device, made through the driver's own entry points.
class VulkanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* extensions[] = {VK_KHR_GET_PHYSICAL_DEVICE_PROPERTIES_2_EXTENSION_NAME};
    VkInstanceCreateInfo info{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
    info.enabledExtensionCount = 1;
    info.ppEnabledExtensionNames = extensions;
    ASSERT_EQ(QUOR_ICD(nullptr, vkCreateInstance)(&info, nullptr, &instance), VK_SUCCESS);
    uint32_t count = 1;
    ASSERT_EQ(QUOR_VK(vkEnumeratePhysicalDevices)(instance, &count, &physical_device), VK_SUCCESS);
  }
  void TearDown() override {
    if (instance) QUOR_VK(vkDestroyInstance)(instance, nullptr);
  }

  template <typename Function>
  Function proc(const char* name) const {
    return reinterpret_cast<Function>(vk_icdGetInstanceProcAddr(instance, name));
  }

  // A device with the given queues and features; null when creation fails, with the result.
  VkDevice make_device(VkResult& result, const VkDeviceCreateInfo& info,
                       const VkAllocationCallbacks* callbacks = nullptr) {
    VkDevice device = VK_NULL_HANDLE;
    result = QUOR_VK(vkCreateDevice)(physical_device, &info, callbacks, &device);
    return device;
  }

  VkInstance instance = VK_NULL_HANDLE;
  VkPhysicalDevice physical_device = VK_NULL_HANDLE;
};

// One queue of the family unless told otherwise.
struct DeviceRequest {
  explicit DeviceRequest(uint32_t queues = 1) {
    queue.queueCount = queues;
    queue.pQueuePriorities = priorities;
    info.queueCreateInfoCount = 1;
    info.pQueueCreateInfos = &queue;
  }
  DeviceRequest(const DeviceRequest&) = delete;

  float priorities[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  VkDeviceQueueCreateInfo queue{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
  VkDeviceCreateInfo info{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
};

// A device with one queue beside the instance. A subclass destroys what it made of the device before this tears down.
class OneDeviceTest : public VulkanTest {
 protected:
  void SetUp() override {
    VulkanTest::SetUp();
    DeviceRequest request;
    VkResult result;
    device = make_device(result, request.info);
    ASSERT_EQ(result, VK_SUCCESS);
  }
  void TearDown() override {
    if (device) QUOR_VK(vkDestroyDevice)(device, nullptr);
    VulkanTest::TearDown();
  }

  VkDevice device = VK_NULL_HANDLE;
};

}  // namespace quor::test
