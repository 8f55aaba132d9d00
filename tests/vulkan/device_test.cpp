#include "tests/vulkan/vulkan_test.h"
#include "vulkan/tests/failing_allocator.h"

namespace quor::test {
namespace {

using vulkan::test::FailingAllocator;
using DeviceTest = VulkanTest;

TEST_F(DeviceTest, RefusesFeaturesThatItLacksInEitherForm) {
  VkPhysicalDeviceFeatures wide{};
  wide.wideLines = VK_TRUE;
  VkPhysicalDeviceFeatures2 chained{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
  chained.features.wideLines = VK_TRUE;
  VkPhysicalDeviceVulkan12Features indexing{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
  indexing.descriptorIndexing = VK_TRUE;
  VkPhysicalDeviceProtectedMemoryFeatures protected_memory{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROTECTED_MEMORY_FEATURES};
  protected_memory.protectedMemory = VK_TRUE;
  VkPhysicalDeviceMultiviewFeatures multiview_geometry{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MULTIVIEW_FEATURES};
  multiview_geometry.multiview = VK_TRUE;
  multiview_geometry.multiviewGeometryShader = VK_TRUE;
  VkPhysicalDeviceVulkan11Features multiview_tessellation{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_FEATURES};
  multiview_tessellation.multiview = VK_TRUE;
  multiview_tessellation.multiviewTessellationShader = VK_TRUE;
  VkPhysicalDeviceFeatures2 supported{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
  supported.features.robustBufferAccess = VK_TRUE;
  VkPhysicalDeviceVulkan12Features timeline{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES, &supported};
  timeline.timelineSemaphore = VK_TRUE;

  struct Case {
    const char* what;
    const VkPhysicalDeviceFeatures* features;
    const void* chain;
    VkResult expected;
  };
  const Case cases[] = {
      {"wide lines", &wide, nullptr, VK_ERROR_FEATURE_NOT_PRESENT},
      {"wide lines, chained", nullptr, &chained, VK_ERROR_FEATURE_NOT_PRESENT},
      {"descriptor indexing, chained", nullptr, &indexing, VK_ERROR_FEATURE_NOT_PRESENT},
      {"protected memory", nullptr, &protected_memory, VK_ERROR_FEATURE_NOT_PRESENT},
      {"geometry stages of several views", nullptr, &multiview_geometry, VK_ERROR_FEATURE_NOT_PRESENT},
      {"tessellation of several views", nullptr, &multiview_tessellation, VK_ERROR_FEATURE_NOT_PRESENT},
      {"both forms", &supported.features, &supported, VK_ERROR_INITIALIZATION_FAILED},
      {"supported, chained", nullptr, &timeline, VK_SUCCESS},
  };
  for (const Case& c : cases) {
    DeviceRequest request;
    request.info.pEnabledFeatures = c.features;
    request.info.pNext = c.chain;
    VkResult result;
    VkDevice device = make_device(result, request.info);
    EXPECT_EQ(result, c.expected) << c.what;
    if (device) QUOR_VK(vkDestroyDevice)(device, nullptr);
  }
}

TEST_F(DeviceTest, HasAtMostTheTwoQueuesOfItsFamily) {
  DeviceRequest three(3);
  VkResult result;
  EXPECT_EQ(make_device(result, three.info), nullptr);
  EXPECT_EQ(result, VK_ERROR_INITIALIZATION_FAILED);

  DeviceRequest two(2);
  VkDevice device = make_device(result, two.info);
  ASSERT_EQ(result, VK_SUCCESS);
  VkQueue first = VK_NULL_HANDLE;
  VkQueue again = VK_NULL_HANDLE;
  QUOR_VK(vkGetDeviceQueue)(device, 0, 0, &first);
  QUOR_VK(vkGetDeviceQueue)(device, 0, 0, &again);
  EXPECT_EQ(first, again);
  VkDeviceQueueInfo2 info{VK_STRUCTURE_TYPE_DEVICE_QUEUE_INFO_2};
  info.queueIndex = 1;
  VkQueue second = VK_NULL_HANDLE;
  QUOR_VK(vkGetDeviceQueue2)(device, &info, &second);
  EXPECT_NE(second, nullptr);
  EXPECT_NE(second, first);
  info.flags = VK_DEVICE_QUEUE_CREATE_PROTECTED_BIT;
  QUOR_VK(vkGetDeviceQueue2)(device, &info, &second);
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(QUOR_VK(vkDeviceWaitIdle)(device), VK_SUCCESS);
  QUOR_VK(vkDestroyDevice)(device, nullptr);
}

TEST_F(DeviceTest, LooksUpDeviceCommandsOnly) {
  const char* maintenance[] = {VK_KHR_MAINTENANCE_3_EXTENSION_NAME};
  for (bool enabled : {false, true}) {
    DeviceRequest request;
    request.info.enabledExtensionCount = enabled;
    request.info.ppEnabledExtensionNames = maintenance;
    VkResult result;
    VkDevice device = make_device(result, request.info);
    ASSERT_EQ(result, VK_SUCCESS);
    auto lookup = QUOR_VK(vkGetDeviceProcAddr);
    EXPECT_EQ(lookup(device, "vkGetDeviceProcAddr"), reinterpret_cast<PFN_vkVoidFunction>(lookup));
    EXPECT_EQ(lookup(device, "vkGetPhysicalDeviceFeatures"), nullptr);
    EXPECT_EQ(lookup(device, "vkCreateInstance"), nullptr);
    EXPECT_NE(lookup(device, "vkGetDeviceQueue"), nullptr);
    EXPECT_EQ(lookup(device, "vkGetDescriptorSetLayoutSupportKHR") != nullptr, enabled);
    QUOR_VK(vkDestroyDevice)(device, nullptr);
  }
}

TEST_F(DeviceTest, CountsDescriptorsOfALayout) {
  VkResult result;
  DeviceRequest request;
  VkDevice device = make_device(result, request.info);
  ASSERT_EQ(result, VK_SUCCESS);
  struct Case {
    VkDescriptorType type;
    uint32_t count;
    VkBool32 supported;
  };
  for (const Case& c : {Case{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 65536, VK_TRUE},
                        Case{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 65537, VK_FALSE},
                        Case{VK_DESCRIPTOR_TYPE_INLINE_UNIFORM_BLOCK_EXT, 65540, VK_TRUE}}) {
    VkDescriptorSetLayoutBinding binding{0, c.type, c.count, VK_SHADER_STAGE_ALL, nullptr};
    VkDescriptorSetLayoutCreateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
    info.bindingCount = 1;
    info.pBindings = &binding;
    VkDescriptorSetVariableDescriptorCountLayoutSupport variable{
        VK_STRUCTURE_TYPE_DESCRIPTOR_SET_VARIABLE_DESCRIPTOR_COUNT_LAYOUT_SUPPORT};
    variable.maxVariableDescriptorCount = 99;
    VkDescriptorSetLayoutSupport support{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_SUPPORT, &variable};
    QUOR_VK(vkGetDescriptorSetLayoutSupport)(device, &info, &support);
    // A layout that may have no variable count keeps the answer for its fixed counts.
    EXPECT_EQ(support.supported, c.supported) << c.count;
    EXPECT_EQ(variable.maxVariableDescriptorCount, 0u);
  }
  QUOR_VK(vkDestroyDevice)(device, nullptr);
}

// Fails each allocation of a creation in turn: each failure is reported, and nothing is left behind.
template <typename Create>
void fail_each_allocation(Create&& create) {
  for (int fail_at = 1;; ++fail_at) {
    FailingAllocator allocator(fail_at);
    const VkResult result = create(allocator);
    EXPECT_EQ(allocator.live(), 0u) << fail_at;
    if (result == VK_SUCCESS) {
      EXPECT_LT(allocator.allocations(), fail_at) << "the last allocation failed, but creation succeeded";
      break;
    }
    ASSERT_EQ(result, VK_ERROR_OUT_OF_HOST_MEMORY) << fail_at;
  }
}

TEST_F(DeviceTest, EveryFailedAllocationOfAnInstanceIsReported) {
  const char* names[] = {VK_KHR_SURFACE_EXTENSION_NAME, VK_KHR_DISPLAY_EXTENSION_NAME};
  VkApplicationInfo application{VK_STRUCTURE_TYPE_APPLICATION_INFO};
  application.pApplicationName = "application";
  application.pEngineName = "engine";
  VkInstanceCreateInfo info{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
  info.pApplicationInfo = &application;
  info.enabledExtensionCount = 2;
  info.ppEnabledExtensionNames = names;
  fail_each_allocation([&](FailingAllocator& allocator) {
    VkInstance other = VK_NULL_HANDLE;
    const VkResult result = QUOR_VK(vkCreateInstance)(&info, allocator.callbacks(), &other);
    EXPECT_TRUE(allocator.all_aligned(1));
    if (other) QUOR_VK(vkDestroyInstance)(other, allocator.callbacks());
    return result;
  });
}

TEST_F(DeviceTest, EveryFailedAllocationOfADeviceIsReported) {
  const char* names[] = {VK_KHR_SWAPCHAIN_EXTENSION_NAME};
  DeviceRequest request(2);
  request.info.enabledExtensionCount = 1;
  request.info.ppEnabledExtensionNames = names;
  fail_each_allocation([&](FailingAllocator& allocator) {
    VkResult result;
    VkDevice device = make_device(result, request.info, allocator.callbacks());
    if (device) QUOR_VK(vkDestroyDevice)(device, allocator.callbacks());
    return result;
  });
}

}  // namespace
}  // namespace quor::test
