/*
 * Checks the table of Vulkan commands and the lookups built on it. The first tests walk the rows
 * themselves: their order, their aliases, their levels and extensions, and the search by name. A
 * later one creates real instances and devices, with all offered extensions and with none, and
 * asks each lookup function for every row that has a function. The row's level and extension
 * decide which answer is right, so a change to either shows up there. The last tests cover the
 * version handshake with the loader and lookups made without an instance.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <string_view>

#include <vector>

#include "vulkan/src/entry/device_entries.h"
#include "vulkan/src/entry/instance_entries.h"
#include "vulkan/src/entry/loader_entries.h"
#include "vulkan/src/entry_table.h"

namespace quor::vulkan {
namespace {

TEST(EntryTable, IsSortedByTheBytesOfTheNamesWithoutRepeats) {
  const auto table = entry_table();
  ASSERT_EQ(table.size(), kEntryCount);
  for (size_t index = 1; index < table.size(); ++index) {
    // A strict comparison rejects repeats as well as disorder. strcmp orders by byte value, so
    // capitals come before small letters and a name comes before any longer name that begins with
    // it.
    EXPECT_LT(std::strcmp(table[index - 1].name, table[index].name), 0) << table[index].name;
  }
  for (const entry_record& row : table) EXPECT_EQ(row.name_length, std::strlen(row.name)) << row.name;
}

// A name that ends in KHR or EXT and whose stem is in the table is an alias of it: the same function, built or not.
TEST(EntryTable, AliasesShareTheirCoreFunction) {
  int aliases = 0;
  for (const entry_record& row : entry_table()) {
    const std::string_view name = row.name;
    if (!name.ends_with("KHR") && !name.ends_with("EXT")) continue;
    // Both suffixes are three letters long. The stem is copied into a string because find_entry
    // takes a terminated name, which a shortened view would not give.
    const std::string stem(name.substr(0, name.size() - 3));
    const entry_record* core = find_entry(stem.c_str());
    // Many extension commands have no core counterpart; those are no aliases and are left out of
    // the count.
    if (!core) continue;
    ++aliases;
    EXPECT_EQ(row.function, core->function) << name;
  }
  // The exact count keeps the loop from passing by finding nothing, and has to be updated when an
  // alias is added or removed.
  EXPECT_EQ(aliases, 37);
}

TEST(EntryTable, LevelsAndExtensionsOfTheRows) {
  int plain_device_rows = 0;
  // Strings rather than pointers, so that rows naming the same extension through different
  // literals count once.
  std::set<std::string> extensions;
  for (const entry_record& row : entry_table()) {
    plain_device_rows += row.level == entry_level::device && !row.extension;
    if (row.extension) extensions.insert(row.extension);
  }
  EXPECT_EQ(plain_device_rows, 150);
  EXPECT_EQ(extensions.size(), 26u);

  struct Case {
    const char* name;
    entry_level level;
    const char* extension;
  };
  // The level cannot be read off the name: vkGetPhysicalDevicePresentRectanglesKHR takes a
  // physical device but belongs to the device level, and vkGetInstanceProcAddr counts as instance
  // level, not global.
  const Case cases[] = {
      {"vkCreateInstance", entry_level::global, nullptr},
      {"vkGetInstanceProcAddr", entry_level::instance, nullptr},
      {"vkGetPhysicalDevicePresentRectanglesKHR", entry_level::device, VK_KHR_SWAPCHAIN_EXTENSION_NAME},
      {"vkEnumeratePhysicalDeviceGroupsKHR", entry_level::instance, VK_KHR_DEVICE_GROUP_CREATION_EXTENSION_NAME},
      {"vkGetPhysicalDeviceSurfaceSupportKHR", entry_level::physical_device, VK_KHR_SURFACE_EXTENSION_NAME},
      {"vkCmdSetLineStippleEXT", entry_level::device, VK_EXT_LINE_RASTERIZATION_EXTENSION_NAME},
  };
  for (const Case& expected : cases) {
    const entry_record* row = find_entry(expected.name);
    ASSERT_NE(row, nullptr) << expected.name;
    EXPECT_EQ(row->level, expected.level) << expected.name;
    // A null extension is compared as an empty string, because streaming or comparing a
    // std::string from null is not possible.
    EXPECT_STREQ(row->extension ? row->extension : "", expected.extension ? expected.extension : "") << expected.name;
  }
}

TEST(EntryTable, OnlyTheWholeNameMatches) {
  // Comparing addresses shows that the search returns the table's own row and not merely one with
  // equal contents.
  for (const entry_record& row : entry_table()) EXPECT_EQ(find_entry(row.name), &row) << row.name;
  // One letter short, one letter too long, and names that sort before or after those beginning
  // with vk and a capital up to Y, so the ends of the table are tried too.
  for (const char* name : {"vkCmdDrawIndexe", "vkCmdDrawIndexedX", "", "vk", "vkZ", "a"}) {
    EXPECT_EQ(find_entry(name), nullptr) << name;
  }
  EXPECT_EQ(find_entry(nullptr), nullptr);
}

// An instance and a device with every extension that they offer enabled, or with none.
struct enabled_objects {
  explicit enabled_objects(bool all) {
    std::vector<VkExtensionProperties> instance_extensions =
        all ? listed(nullptr) : std::vector<VkExtensionProperties>{};
    std::vector<const char*> names;
    for (const VkExtensionProperties& extension : instance_extensions) names.push_back(extension.extensionName);
    // The names point into the extension list, which ends with this constructor, so the set keeps
    // copies for the tests to ask later.
    enabled.insert(names.begin(), names.end());
    VkInstanceCreateInfo instance_info{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
    instance_info.enabledExtensionCount = uint32_t(names.size());
    instance_info.ppEnabledExtensionNames = names.data();
    // Expectations instead of assertions, since GoogleTest's fatal assertions cannot be used in a
    // constructor.
    EXPECT_EQ(vkCreateInstance(&instance_info, nullptr, &instance), VK_SUCCESS);
    // Room for one physical device; if there were more, the call would return VK_INCOMPLETE and
    // the expectation would fail.
    uint32_t count = 1;
    EXPECT_EQ(vkEnumeratePhysicalDevices(instance, &count, &physical_device), VK_SUCCESS);

    std::vector<VkExtensionProperties> device_extensions =
        all ? listed(physical_device) : std::vector<VkExtensionProperties>{};
    // Without this the instance's extensions would be requested from the device as well.
    names.clear();
    for (const VkExtensionProperties& extension : device_extensions) names.push_back(extension.extensionName);
    enabled.insert(names.begin(), names.end());
    const float priority = 1.0f;
    VkDeviceQueueCreateInfo queue{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
    queue.queueCount = 1;
    queue.pQueuePriorities = &priority;
    VkDeviceCreateInfo device_info{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
    device_info.queueCreateInfoCount = 1;
    device_info.pQueueCreateInfos = &queue;
    device_info.enabledExtensionCount = uint32_t(names.size());
    device_info.ppEnabledExtensionNames = names.data();
    EXPECT_EQ(vkCreateDevice(physical_device, &device_info, nullptr, &device), VK_SUCCESS);
  }
  ~enabled_objects() {
    // Vulkan requires a device to be destroyed before the instance it came from.
    vkDestroyDevice(device, nullptr);
    vkDestroyInstance(instance, nullptr);
  }

  // The instance's extensions, or the physical device's.
  static std::vector<VkExtensionProperties> listed(VkPhysicalDevice of) {
    // The usual two calls: the first, without an array, gives the count, and the second fills an
    // array of that size. A null handle selects the instance's list.
    uint32_t count = 0;
    of ? vkEnumerateDeviceExtensionProperties(of, nullptr, &count, nullptr)
       : vkEnumerateInstanceExtensionProperties(nullptr, &count, nullptr);
    std::vector<VkExtensionProperties> extensions(count);
    of ? vkEnumerateDeviceExtensionProperties(of, nullptr, &count, extensions.data())
       : vkEnumerateInstanceExtensionProperties(nullptr, &count, extensions.data());
    return extensions;
  }

  std::set<std::string> enabled;
  VkInstance instance = VK_NULL_HANDLE;
  VkPhysicalDevice physical_device = VK_NULL_HANDLE;
  VkDevice device = VK_NULL_HANDLE;
};

// Global commands need no instance; an instance gives every other core command, and the commands of its own level
// only when their extension is enabled on it; a device gives its own level's commands, those of extensions only when
// enabled on it.
TEST(EntryTable, EveryBuiltCommandResolvesByItsLevelAndExtension) {
  const enabled_objects all(true);
  const enabled_objects none(false);
  int built = 0;
  for (const entry_record& row : entry_table()) {
    // Rows without a function are skipped, because a null answer would then say nothing about the
    // level or the extension.
    if (!row.function) continue;
    ++built;
    const char* name = row.name;
    const bool global = row.level == entry_level::global;
    const bool device_level = row.level == entry_level::device;
    EXPECT_EQ(vk_icdGetInstanceProcAddr(VK_NULL_HANDLE, name), global ? row.function : nullptr) << name;
    // A command of an extension that the instance or device does not offer resolves nowhere.
    const bool offered = !row.extension || all.enabled.contains(row.extension);
    // The condition is the whole of "offered || device_level". A device-level command resolves
    // through an instance even if its extension is not offered.
    EXPECT_EQ(vk_icdGetInstanceProcAddr(all.instance, name), offered || device_level ? row.function : nullptr) << name;
    const bool instance_needs_extension = row.extension && !device_level;
    // With nothing enabled, vkCmdSetLineStippleEXT would still resolve here if built, being device
    // level, while vkGetPhysicalDeviceSurfaceSupportKHR would not.
    EXPECT_EQ(vk_icdGetInstanceProcAddr(none.instance, name), instance_needs_extension ? nullptr : row.function)
        << name;
    EXPECT_EQ(vkGetDeviceProcAddr(all.device, name), device_level && offered ? row.function : nullptr) << name;
    EXPECT_EQ(vkGetDeviceProcAddr(none.device, name), device_level && !row.extension ? row.function : nullptr) << name;
    // Core physical-device commands get null from this lookup, even on an instance with everything
    // enabled.
    const bool physical_extension = row.level == entry_level::physical_device && row.extension;
    EXPECT_EQ(vk_icdGetPhysicalDeviceProcAddr(all.instance, name),
              physical_extension && offered ? row.function : nullptr)
        << name;
  }
  // Guards against a table without any functions, for which the loop would check nothing.
  EXPECT_GT(built, 0);
}

TEST(LoaderInterface, NegotiatesVersionFiveAndRefusesOlderLoaders) {
  struct Case {
    uint32_t offered;
    VkResult result;
    uint32_t answered;
  };
  // The version is both input and output: 7 is lowered to 5, while a refused 4 or 0 is left as it
  // was.
  for (const Case& c : {Case{4, VK_ERROR_INCOMPATIBLE_DRIVER, 4}, Case{0, VK_ERROR_INCOMPATIBLE_DRIVER, 0},
                        Case{5, VK_SUCCESS, 5}, Case{7, VK_SUCCESS, 5}}) {
    uint32_t version = c.offered;
    EXPECT_EQ(vk_icdNegotiateLoaderICDInterfaceVersion(&version), c.result) << c.offered;
    EXPECT_EQ(version, c.answered) << c.offered;
  }
  EXPECT_EQ(vk_icdNegotiateLoaderICDInterfaceVersion(nullptr), VK_ERROR_INCOMPATIBLE_DRIVER);
}

TEST(LoaderInterface, PhysicalDeviceLookupGivesExtensionCommandsOfThatLevelOnly) {
  // Null for three different reasons: a core command, a device-level command despite its name, and
  // an instance-level command asked for without an instance.
  EXPECT_EQ(vk_icdGetPhysicalDeviceProcAddr(nullptr, "vkGetPhysicalDeviceProperties2"), nullptr);
  EXPECT_EQ(vk_icdGetPhysicalDeviceProcAddr(nullptr, "vkGetPhysicalDevicePresentRectanglesKHR"), nullptr);
  EXPECT_EQ(vk_icdGetInstanceProcAddr(nullptr, "vkGetInstanceProcAddr"), nullptr);
}

}  // namespace
}  // namespace quor::vulkan
