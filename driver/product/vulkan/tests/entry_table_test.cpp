#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <string_view>

#include "vulkan/src/entry/loader_entries.h"
#include "vulkan/src/entry_table.h"

namespace quor::vulkan {
namespace {

TEST(EntryTable, IsSortedByTheBytesOfTheNamesWithoutRepeats) {
  const auto table = entry_table();
  ASSERT_EQ(table.size(), kEntryCount);
  for (size_t index = 1; index < table.size(); ++index) {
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
    const std::string stem(name.substr(0, name.size() - 3));
    const entry_record* core = find_entry(stem.c_str());
    if (!core) continue;
    ++aliases;
    EXPECT_EQ(row.function, core->function) << name;
  }
  EXPECT_EQ(aliases, 37);
}

TEST(EntryTable, LevelsAndExtensionsOfTheRows) {
  int plain_device_rows = 0;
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
    EXPECT_STREQ(row->extension ? row->extension : "", expected.extension ? expected.extension : "") << expected.name;
  }
}

TEST(EntryTable, OnlyTheWholeNameMatches) {
  for (const entry_record& row : entry_table()) EXPECT_EQ(find_entry(row.name), &row) << row.name;
  for (const char* name : {"vkCmdDrawIndexe", "vkCmdDrawIndexedX", "", "vk", "vkZ", "a"}) {
    EXPECT_EQ(find_entry(name), nullptr) << name;
  }
  EXPECT_EQ(find_entry(nullptr), nullptr);
}

TEST(LoaderInterface, NegotiatesVersionFiveAndRefusesOlderLoaders) {
  struct Case {
    uint32_t offered;
    VkResult result;
    uint32_t answered;
  };
  for (const Case& c : {Case{4, VK_ERROR_INCOMPATIBLE_DRIVER, 4}, Case{0, VK_ERROR_INCOMPATIBLE_DRIVER, 0},
                        Case{5, VK_SUCCESS, 5}, Case{7, VK_SUCCESS, 5}}) {
    uint32_t version = c.offered;
    EXPECT_EQ(vk_icdNegotiateLoaderICDInterfaceVersion(&version), c.result) << c.offered;
    EXPECT_EQ(version, c.answered) << c.offered;
  }
  EXPECT_EQ(vk_icdNegotiateLoaderICDInterfaceVersion(nullptr), VK_ERROR_INCOMPATIBLE_DRIVER);
}

TEST(LoaderInterface, PhysicalDeviceLookupGivesExtensionCommandsOfThatLevelOnly) {
  EXPECT_EQ(vk_icdGetPhysicalDeviceProcAddr(nullptr, "vkGetPhysicalDeviceProperties2"), nullptr);
  EXPECT_EQ(vk_icdGetPhysicalDeviceProcAddr(nullptr, "vkGetPhysicalDevicePresentRectanglesKHR"), nullptr);
  EXPECT_EQ(vk_icdGetInstanceProcAddr(nullptr, "vkGetInstanceProcAddr"), nullptr);
}

}  // namespace
}  // namespace quor::vulkan
