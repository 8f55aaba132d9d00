/*
 * Asks the physical device for its properties, features, queue families, memory types and external
 * handle support, and compares the answers with fixed values or with each other. The calls go
 * through QUOR_VK on the physical_device that the base fixture supplies. Where an older and a
 * newer form of a query exist, their results are compared byte for byte. Other tests build chains
 * of output structures by hand and check both what was filled and that the links came through
 * unchanged. Many expected values are exact, so a change to what the driver reports has to be
 * matched here.
 */
#include <cstring>

#include "tests/vulkan/vulkan_test.h"

namespace quor::test {
namespace {

using PhysicalDeviceTest = VulkanTest;

// The comparison covers the whole structure, including padding and the tail of the device name.
// One copy starts uninitialized and the other zeroed, so bytes that a query leaves unwritten can
// make them differ.
TEST_F(PhysicalDeviceTest, BothFormsReportTheSameCoreProperties) {
  VkPhysicalDeviceProperties plain;
  QUOR_VK(vkGetPhysicalDeviceProperties)(physical_device, &plain);
  VkPhysicalDeviceProperties2 second{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2};
  QUOR_VK(vkGetPhysicalDeviceProperties2)(physical_device, &second);
  EXPECT_EQ(std::memcmp(&plain, &second.properties, sizeof plain), 0);
  // Variant 0, version 1.2.131; the whole packed number must match, the patch part included.
  EXPECT_EQ(plain.apiVersion, VK_MAKE_API_VERSION(0, 1, 2, 131));
  EXPECT_EQ(plain.deviceType, VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU);
  const VkPhysicalDeviceLimits& limits = plain.limits;
  // A work group may spend all its invocations along x, so the limit on the total equals the limit
  // on that side.
  EXPECT_EQ(limits.maxComputeWorkGroupInvocations, limits.maxComputeWorkGroupSize[0]);
  EXPECT_EQ(limits.maxComputeWorkGroupSize[1], limits.maxComputeWorkGroupSize[2]);
  EXPECT_EQ(limits.framebufferColorSampleCounts, VK_SAMPLE_COUNT_1_BIT | VK_SAMPLE_COUNT_4_BIT);
  EXPECT_EQ(limits.framebufferNoAttachmentsSampleCounts,
            VK_SAMPLE_COUNT_1_BIT | VK_SAMPLE_COUNT_4_BIT | VK_SAMPLE_COUNT_8_BIT | VK_SAMPLE_COUNT_16_BIT);
}

// Only the first structure of a type is filled; an unknown one is passed over, and no link is changed.
TEST_F(PhysicalDeviceTest, FillsTheFirstStructureOfEachTypeAndKeepsTheChain) {
  // Built from the back, since each structure needs the address of the next. The walk goes from
  // properties to first_id, unknown, second_id and then driver.
  VkPhysicalDeviceDriverProperties driver{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DRIVER_PROPERTIES};
  VkPhysicalDeviceIDProperties second_id{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ID_PROPERTIES, &driver};
  VkBaseOutStructure unknown{static_cast<VkStructureType>(0x7FFF0001),
                             reinterpret_cast<VkBaseOutStructure*>(&second_id)};
  VkPhysicalDeviceIDProperties first_id{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ID_PROPERTIES, &unknown};
  VkPhysicalDeviceProperties2 properties{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2, &first_id};
  QUOR_VK(vkGetPhysicalDeviceProperties2)(physical_device, &properties);

  EXPECT_EQ(first_id.pNext, &unknown);
  EXPECT_EQ(unknown.pNext, reinterpret_cast<VkBaseOutStructure*>(&second_id));
  EXPECT_EQ(second_id.pNext, &driver);
  // The device UUID holds the device ID in its first four bytes, as laid out in memory, and a 1 in
  // the byte after them.
  EXPECT_EQ(first_id.deviceUUID[4], 1);
  EXPECT_EQ(std::memcmp(first_id.deviceUUID, &properties.properties.deviceID, 4), 0);
  // The second structure began zeroed and must still be so, which shows that the duplicate was
  // passed over.
  const uint8_t untouched[VK_UUID_SIZE] = {};
  EXPECT_EQ(std::memcmp(second_id.deviceUUID, untouched, VK_UUID_SIZE), 0);
  // This structure lies behind both the unknown one and the duplicate, so its values show that
  // neither of them ended the walk.
  EXPECT_EQ(driver.conformanceVersion.major, 1);
  EXPECT_EQ(driver.conformanceVersion.minor, 2);
  EXPECT_EQ(driver.conformanceVersion.subminor, 2);
  EXPECT_GT(std::strlen(driver.driverInfo), 0u);
}

TEST_F(PhysicalDeviceTest, TheBuildGivesTheSameDriverUuidToEveryInstance) {
  VkPhysicalDeviceIDProperties ids[2] = {{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ID_PROPERTIES},
                                         {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ID_PROPERTIES}};
  VkInstanceCreateInfo info{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
  // Each round makes an instance, reads the ID and destroys the instance before the next begins.
  // The results live in the caller's array, so they can be compared after both instances are gone.
  for (VkPhysicalDeviceIDProperties& id : ids) {
    VkInstance other;
    ASSERT_EQ(QUOR_VK(vkCreateInstance)(&info, nullptr, &other), VK_SUCCESS);
    VkPhysicalDevice device;
    uint32_t count = 1;
    QUOR_VK(vkEnumeratePhysicalDevices)(other, &count, &device);
    VkPhysicalDeviceProperties2 properties{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2, &id};
    QUOR_VK(vkGetPhysicalDeviceProperties2)(device, &properties);
    QUOR_VK(vkDestroyInstance)(other, nullptr);
  }
  EXPECT_EQ(std::memcmp(ids[0].driverUUID, ids[1].driverUUID, VK_UUID_SIZE), 0);
}

// The structure consists of VkBool32 fields alone, so it can be read as an array of flags: 220 / 4
// = 55 of them.
constexpr size_t kCoreFeatures = sizeof(VkPhysicalDeviceFeatures) / sizeof(VkBool32);

TEST_F(PhysicalDeviceTest, ReportsTwentyFourCoreFeatures) {
  VkPhysicalDeviceFeatures features;
  QUOR_VK(vkGetPhysicalDeviceFeatures)(physical_device, &features);
  const auto* flags = reinterpret_cast<const VkBool32*>(&features);
  // Counts the fields equal to VK_TRUE, so another non-zero value would not count. Turning a
  // feature on or off in the driver changes this number, even if no check below names the feature.
  EXPECT_EQ(std::count(flags, flags + kCoreFeatures, VK_TRUE), 24);
  EXPECT_FALSE(features.wideLines);
  EXPECT_TRUE(features.tessellationShader);
  EXPECT_TRUE(features.robustBufferAccess);

  VkPhysicalDeviceVulkan12Features v12{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
  VkPhysicalDeviceVulkan11Features v11{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_FEATURES, &v12};
  VkPhysicalDeviceFeatures2 second{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2, &v11};
  QUOR_VK(vkGetPhysicalDeviceFeatures2)(physical_device, &second);
  EXPECT_EQ(std::memcmp(&features, &second.features, sizeof features), 0);
  // Filling a structure must leave its header alone; an overwritten pNext would cut off v12, and
  // the checks on it would then read unfilled fields.
  EXPECT_EQ(v11.pNext, &v12);
  EXPECT_EQ(v11.sType, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_FEATURES);
  EXPECT_TRUE(v11.multiview);
  EXPECT_FALSE(v11.multiviewGeometryShader);
  EXPECT_FALSE(v11.multiviewTessellationShader);
  EXPECT_FALSE(v11.protectedMemory);
  EXPECT_TRUE(v12.timelineSemaphore);
  EXPECT_FALSE(v12.descriptorIndexing);
  EXPECT_FALSE(v12.samplerFilterMinmax);
}

TEST_F(PhysicalDeviceTest, HasOneFamilyOfTwoQueuesAndThreeMemoryTypes) {
  // With an array but a count of 0 there is room for nothing: the call must leave the family
  // untouched and the count at 0. The null array that follows asks for the total instead, and the
  // third call passes that total as its room.
  uint32_t count = 0;
  VkQueueFamilyProperties family{};
  QUOR_VK(vkGetPhysicalDeviceQueueFamilyProperties)(physical_device, &count, &family);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(family.queueCount, 0u);
  QUOR_VK(vkGetPhysicalDeviceQueueFamilyProperties)(physical_device, &count, nullptr);
  ASSERT_EQ(count, 1u);
  QUOR_VK(vkGetPhysicalDeviceQueueFamilyProperties)(physical_device, &count, &family);
  EXPECT_EQ(family.queueCount, 2u);
  EXPECT_EQ(family.queueFlags, VkQueueFlags{VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT | VK_QUEUE_TRANSFER_BIT});

  VkPhysicalDeviceMemoryProperties memory;
  QUOR_VK(vkGetPhysicalDeviceMemoryProperties)(physical_device, &memory);
  ASSERT_EQ(memory.memoryTypeCount, 3u);
  ASSERT_EQ(memory.memoryHeapCount, 1u);
  // The flags are sums of the standard bits: 7 is device-local 1, host-visible 2 and host-coherent
  // 4.
  EXPECT_EQ(memory.memoryTypes[0].propertyFlags, 7u);
  // The mask 11 asks for device-local 1, host-visible 2 and host-cached 8 and leaves coherence
  // open, so both 11 and 15 pass.
  EXPECT_EQ(memory.memoryTypes[1].propertyFlags & 11u, 11u);
  // Device-local 1 and lazily allocated 16, with no host access.
  EXPECT_EQ(memory.memoryTypes[2].propertyFlags, 17u);
  EXPECT_GT(memory.memoryHeaps[0].size, 0u);
  EXPECT_EQ(memory.memoryHeaps[0].flags, VkMemoryHeapFlags{VK_MEMORY_HEAP_DEVICE_LOCAL_BIT});
}

TEST_F(PhysicalDeviceTest, ExternalHandles) {
  VkPhysicalDeviceExternalBufferInfo buffer{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTERNAL_BUFFER_INFO};
  VkExternalBufferProperties buffer_properties{VK_STRUCTURE_TYPE_EXTERNAL_BUFFER_PROPERTIES};
  buffer.handleType = VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT;
  QUOR_VK(vkGetPhysicalDeviceExternalBufferProperties)(physical_device, &buffer, &buffer_properties);
  // No compatible type, not even the one asked about, means that the handle type is not supported.
  EXPECT_EQ(buffer_properties.externalMemoryProperties.compatibleHandleTypes, 0u);
  buffer.handleType = VK_EXTERNAL_MEMORY_HANDLE_TYPE_DMA_BUF_BIT_EXT;
  QUOR_VK(vkGetPhysicalDeviceExternalBufferProperties)(physical_device, &buffer, &buffer_properties);
  // An exact match: import must be offered, and export or a dedicated-only demand would fail the
  // test.
  EXPECT_EQ(buffer_properties.externalMemoryProperties.externalMemoryFeatures,
            VkExternalMemoryFeatureFlags{VK_EXTERNAL_MEMORY_FEATURE_IMPORTABLE_BIT});

  // The caller's chain goes on behind the structure.
  VkBaseOutStructure behind{static_cast<VkStructureType>(0x7FFF0002), nullptr};
  VkExternalSemaphoreProperties semaphore{VK_STRUCTURE_TYPE_EXTERNAL_SEMAPHORE_PROPERTIES, &behind};
  VkPhysicalDeviceExternalSemaphoreInfo info{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTERNAL_SEMAPHORE_INFO};
  info.handleType = VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_SYNC_FD_BIT;
  QUOR_VK(vkGetPhysicalDeviceExternalSemaphoreProperties)(physical_device, &info, &semaphore);
  EXPECT_EQ(semaphore.pNext, &behind);
  EXPECT_EQ(semaphore.sType, VK_STRUCTURE_TYPE_EXTERNAL_SEMAPHORE_PROPERTIES);
  VkExternalFenceProperties fence{VK_STRUCTURE_TYPE_EXTERNAL_FENCE_PROPERTIES};
  VkPhysicalDeviceExternalFenceInfo fence_info{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTERNAL_FENCE_INFO};
  fence_info.handleType = VK_EXTERNAL_FENCE_HANDLE_TYPE_SYNC_FD_BIT;
  QUOR_VK(vkGetPhysicalDeviceExternalFenceProperties)(physical_device, &fence_info, &fence);
  // Sync files must be supported for both semaphores and fences or for neither; the test accepts
  // either case.
  EXPECT_EQ(fence.compatibleHandleTypes == 0, semaphore.compatibleHandleTypes == 0);
}

}  // namespace
}  // namespace quor::test
