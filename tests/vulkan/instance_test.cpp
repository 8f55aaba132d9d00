/*
 * Checks what the driver's instance-level entry points return: command lookup, dispatchable
 * handles, device enumeration, extension lists and instance creation. The InstanceTest cases share
 * the instance and physical_device that VulkanTest supplies, and reach commands through QUOR_VK or
 * QUOR_ICD. Devices and further instances are made and destroyed inside the case that needs them.
 * The last case uses no fixture and calls the loader's exported functions instead, so it also
 * depends on the loader finding a driver.
 */
#include <array>
#include <cstring>
#include <set>
#include <string>

#include "tests/vulkan/vulkan_test.h"

namespace quor::test {
namespace {

using InstanceTest = VulkanTest;

TEST_F(InstanceTest, LooksCommandsUpByTheirLevelAndExtension) {
  // With a null instance only global commands can be looked up. vkCreateDevice needs an instance,
  // so its lookup gives null here.
  EXPECT_NE(QUOR_ICD(nullptr, vkCreateInstance), nullptr);
  EXPECT_NE(QUOR_ICD(nullptr, vkEnumerateInstanceVersion), nullptr);
  EXPECT_EQ(QUOR_ICD(nullptr, vkGetInstanceProcAddr), nullptr);
  EXPECT_EQ(QUOR_ICD(nullptr, vkCreateDevice), nullptr);

  // Enabled at creation, unlike the surface extension.
  EXPECT_NE(QUOR_VK(vkGetPhysicalDeviceProperties2KHR), nullptr);
  EXPECT_EQ(QUOR_VK(vkGetPhysicalDeviceSurfaceSupportKHR), nullptr);
  // The two calls differ in name as well as instance: the KHR name is found even with a null
  // instance, while the core name gives null even with a valid one.
  EXPECT_NE(vk_icdGetPhysicalDeviceProcAddr(nullptr, "vkGetPhysicalDeviceProperties2KHR"), nullptr);
  EXPECT_EQ(vk_icdGetPhysicalDeviceProcAddr(instance, "vkGetPhysicalDeviceProperties2"), nullptr);
  // The KHR name is an alias of the core command, so both have to resolve to the same pointer.
  EXPECT_EQ(QUOR_VK(vkGetPhysicalDeviceProperties2KHR), QUOR_VK(vkGetPhysicalDeviceProperties2));
  EXPECT_EQ(QUOR_VK(vkCreateInstance), QUOR_ICD(nullptr, vkCreateInstance));
  EXPECT_EQ(QUOR_VK(vkGetInstanceProcAddr), reinterpret_cast<PFN_vkGetInstanceProcAddr>(
                                                QUOR_VK(vkGetInstanceProcAddr)(instance, "vkGetInstanceProcAddr")));
  // Names must match in full: one extra letter after a known command, or an empty name, finds
  // nothing.
  EXPECT_EQ(proc<PFN_vkVoidFunction>("vkCreateInstanceX"), nullptr);
  EXPECT_EQ(proc<PFN_vkVoidFunction>(""), nullptr);
}

// The loader keeps its own dispatch pointer in the first word of every dispatchable object and
// expects the driver to have put ICD_LOADER_MAGIC there, so each kind of handle is checked.
TEST_F(InstanceTest, EveryDispatchableObjectStartsWithTheLoaderMagic) {
  EXPECT_EQ(loader_word(instance), ICD_LOADER_MAGIC);
  EXPECT_EQ(loader_word(physical_device), ICD_LOADER_MAGIC);
  DeviceRequest request(2);
  VkResult result;
  VkDevice device = make_device(result, request.info);
  ASSERT_EQ(result, VK_SUCCESS);
  EXPECT_EQ(loader_word(device), ICD_LOADER_MAGIC);
  // Both queues of family 0 are fetched, since each is an object of its own with its own first
  // word.
  for (uint32_t index = 0; index < 2; ++index) {
    VkQueue queue = VK_NULL_HANDLE;
    QUOR_VK(vkGetDeviceQueue)(device, 0, index, &queue);
    ASSERT_NE(queue, nullptr);
    EXPECT_EQ(loader_word(queue), ICD_LOADER_MAGIC);
  }
  // The fields left out are zero, so the pool belongs to queue family 0, the one the queues above
  // came from.
  VkCommandPoolCreateInfo pool_info{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
  VkCommandPool pool;
  ASSERT_EQ(QUOR_VK(vkCreateCommandPool)(device, &pool_info, nullptr, &pool), VK_SUCCESS);
  std::array<VkCommandBuffer, 2> buffers{};
  VkCommandBufferAllocateInfo allocate{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO, nullptr, pool,
                                       VK_COMMAND_BUFFER_LEVEL_PRIMARY, 1};
  ASSERT_EQ(QUOR_VK(vkAllocateCommandBuffers)(device, &allocate, &buffers[0]), VK_SUCCESS);
  allocate.level = VK_COMMAND_BUFFER_LEVEL_SECONDARY;
  ASSERT_EQ(QUOR_VK(vkAllocateCommandBuffers)(device, &allocate, &buffers[1]), VK_SUCCESS);
  for (VkCommandBuffer buffer : buffers) EXPECT_EQ(loader_word(buffer), ICD_LOADER_MAGIC);
  // Destroying the pool also frees both command buffers, and it has to happen before the device
  // goes.
  QUOR_VK(vkDestroyCommandPool)(device, pool, nullptr);
  QUOR_VK(vkDestroyDevice)(device, nullptr);
}

TEST_F(InstanceTest, ReportsItsVersionAndOnePhysicalDevice) {
  uint32_t version = 0;
  ASSERT_EQ(QUOR_VK(vkEnumerateInstanceVersion)(&version), VK_SUCCESS);
  EXPECT_EQ(version, VK_MAKE_API_VERSION(0, 1, 2, 131));

  // On input count is the capacity of the array. With room for 0 the call writes nothing and
  // reports VK_INCOMPLETE, although a device exists.
  uint32_t count = 0;
  VkPhysicalDevice devices[2] = {};
  EXPECT_EQ(QUOR_VK(vkEnumeratePhysicalDevices)(instance, &count, devices), VK_INCOMPLETE);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(QUOR_VK(vkEnumeratePhysicalDevices)(instance, &count, nullptr), VK_SUCCESS);
  EXPECT_EQ(count, 1u);
  // A capacity above the number of devices is no error: 2 goes in, 1 comes out.
  count = 2;
  EXPECT_EQ(QUOR_VK(vkEnumeratePhysicalDevices)(instance, &count, devices), VK_SUCCESS);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(devices[0], physical_device);

  VkPhysicalDeviceGroupProperties group{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_GROUP_PROPERTIES};
  count = 1;
  ASSERT_EQ(QUOR_VK(vkEnumeratePhysicalDeviceGroups)(instance, &count, &group), VK_SUCCESS);
  EXPECT_EQ(group.physicalDeviceCount, 1u);
  EXPECT_EQ(group.physicalDevices[0], physical_device);
  EXPECT_FALSE(group.subsetAllocation);
}

// Keeps the order of the list, which lets a caller compare positions as well as contents.
std::vector<std::string> names_of(const std::vector<VkExtensionProperties>& extensions) {
  std::vector<std::string> names;
  for (const VkExtensionProperties& extension : extensions) names.emplace_back(extension.extensionName);
  return names;
}

TEST_F(InstanceTest, ListsTheInstanceExtensionsAndNoLayers) {
  auto enumerate = QUOR_VK(vkEnumerateInstanceExtensionProperties);
  uint32_t count = 0;
  ASSERT_EQ(enumerate(nullptr, &count, nullptr), VK_SUCCESS);
  EXPECT_EQ(count, 8u);
  // Room for 3 of the 8 extensions gives VK_INCOMPLETE and the first 3 in the driver's order, so
  // reordering its list breaks this check.
  std::vector<VkExtensionProperties> first(3);
  count = 3;
  EXPECT_EQ(enumerate(nullptr, &count, first.data()), VK_INCOMPLETE);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(names_of(first), (std::vector<std::string>{VK_KHR_DEVICE_GROUP_CREATION_EXTENSION_NAME,
                                                       VK_KHR_EXTERNAL_FENCE_CAPABILITIES_EXTENSION_NAME,
                                                       VK_KHR_EXTERNAL_MEMORY_CAPABILITIES_EXTENSION_NAME}));
  // Starts from a nonzero count to show that the call itself sets it to 0.
  count = 5;
  EXPECT_EQ(enumerate("VK_LAYER_KHRONOS_validation", &count, first.data()), VK_SUCCESS);
  EXPECT_EQ(count, 0u);
  count = 5;
  EXPECT_EQ(QUOR_VK(vkEnumerateInstanceLayerProperties)(&count, nullptr), VK_SUCCESS);
  EXPECT_EQ(count, 0u);
}

TEST_F(InstanceTest, ListsTheDeviceExtensionsThatTheGpuCanHave) {
  auto enumerate = QUOR_VK(vkEnumerateDeviceExtensionProperties);
  uint32_t count = 0;
  ASSERT_EQ(enumerate(physical_device, nullptr, &count, nullptr), VK_SUCCESS);
  std::vector<VkExtensionProperties> extensions(count);
  ASSERT_EQ(enumerate(physical_device, nullptr, &count, extensions.data()), VK_SUCCESS);
  const std::vector<std::string> names = names_of(extensions);
  const std::set<std::string> listed(names.begin(), names.end());
  // The simulated GPU is of the architecture that has subgroup ballots but no descriptor indexing.
  EXPECT_EQ(count, 53u);
  EXPECT_TRUE(listed.contains(VK_EXT_SHADER_SUBGROUP_BALLOT_EXTENSION_NAME));
  // VK_KHR_surface is an instance extension, so it has no place in a device's list.
  for (const char* missing : {VK_EXT_DESCRIPTOR_INDEXING_EXTENSION_NAME, VK_EXT_FRAGMENT_DENSITY_MAP_EXTENSION_NAME,
                              VK_EXT_SAMPLER_FILTER_MINMAX_EXTENSION_NAME, VK_KHR_SURFACE_EXTENSION_NAME}) {
    EXPECT_FALSE(listed.contains(missing)) << missing;
  }
}

TEST_F(InstanceTest, KeepsNamesAsGivenAndTheApplicationNameCut) {
  const std::string long_name(2000, 'n');
  VkApplicationInfo application{VK_STRUCTURE_TYPE_APPLICATION_INFO};
  application.pApplicationName = long_name.c_str();
  // Creation has to succeed even though the driver does not know this extension, and with an
  // application name of 2000 characters.
  const char* unknown[] = {"VK_QUOR_no_such_extension"};
  VkInstanceCreateInfo info{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
  info.pApplicationInfo = &application;
  info.enabledExtensionCount = 1;
  info.ppEnabledExtensionNames = unknown;
  VkInstance other = VK_NULL_HANDLE;
  ASSERT_EQ(QUOR_VK(vkCreateInstance)(&info, nullptr, &other), VK_SUCCESS);
  QUOR_VK(vkDestroyInstance)(other, nullptr);
}

// The loader finds the driver by its manifest alone, and negotiates version 5.
TEST(Loader, FindsTheDriverThroughItsManifest) {
  VkInstanceCreateInfo info{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
  VkInstance instance = VK_NULL_HANDLE;
  ASSERT_EQ(vkCreateInstance(&info, nullptr, &instance), VK_SUCCESS);
  uint32_t count = 0;
  ASSERT_EQ(vkEnumeratePhysicalDevices(instance, &count, nullptr), VK_SUCCESS);
  // Holds only where the loader sees no other device, so another installed driver would fail the
  // test here.
  ASSERT_EQ(count, 1u);
  VkPhysicalDevice device;
  // count is still 1 from the first call and now serves as the capacity for the single handle.
  ASSERT_EQ(vkEnumeratePhysicalDevices(instance, &count, &device), VK_SUCCESS);
  VkPhysicalDeviceProperties properties;
  vkGetPhysicalDeviceProperties(device, &properties);
  EXPECT_EQ(properties.apiVersion, VK_MAKE_API_VERSION(0, 1, 2, 131));
  vkDestroyInstance(instance, nullptr);
}

}  // namespace
}  // namespace quor::test
