// The table of prebuilt programs that the build makes.
#include <gtest/gtest.h>

#include "compiler/shader/passes/runner.h"
#include "qbs2/qbs2.h"
#include "vulkan/src/entry/device_entries.h"
#include "vulkan/src/entry/instance_entries.h"
#include "vulkan/src/resources/internal_programs.h"
#include "vulkan/src/resources/pipeline_compile.h"

namespace quor::vulkan {
namespace {

TEST(InternalProgramTable, EveryProgramIsMachineCodeOfItsStage) {
  const std::span<const internal_program_entry> table = internal_program_table();
  // The table as a whole must be sound before single entries are looked at; otherwise the test
  // stops here.
  ASSERT_TRUE(internal_program_table_is_sound(table));
  for (const internal_program_entry& entry : table) {
    Qbs2Container container;
    ASSERT_EQ(container.read(entry.binary), Result::Ok) << entry.name << ": " << container.error();
    const cmpbe_chunk_QBS2& root = *container.root();
    // Comparing the two truth values checks both directions: a compute entry must have the compute
    // chunk, and any other entry must not.
    EXPECT_EQ(root.ccom != nullptr, entry.stage == shader_stage::compute) << entry.name;
    EXPECT_EQ(root.cfra != nullptr, entry.stage == shader_stage::fragment) << entry.name;
    // This and the next check end the test on failure, since the loop below goes through the
    // pointer and would pass without looking at anything if the list were empty.
    ASSERT_NE(root.common(), nullptr) << entry.name;
    ASSERT_FALSE(root.common()->binaries().empty()) << entry.name;
    for (const cmpbe_chunk_EBIN& binary : root.common()->binaries())
      EXPECT_FALSE(binary.machine_code().empty()) << entry.name;
  }
}

// Kept outside the test so that the observer, a lambda without captures, can reach it.
int passes_run = 0;

// A device compiles none of its programs, which come built; the count would see any compile, as the one after shows.
TEST(InternalProgramTable, CreatingADeviceCompilesNothing) {
  passes_run = 0;
  // The count is raised before it is compared, so the observer returns true at every pass.
  cmpbep_set_pass_observer([](const cmpbep_pass&, cmpbep_context&) { return ++passes_run > 0; });
  VkInstanceCreateInfo instance_info{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
  VkInstance instance = VK_NULL_HANDLE;
  ASSERT_EQ(vkCreateInstance(&instance_info, nullptr, &instance), VK_SUCCESS);
  // On input this is the room in the array. With more than one physical device the call would
  // return VK_INCOMPLETE, and the assertion would fail.
  uint32_t count = 1;
  VkPhysicalDevice physical_device = VK_NULL_HANDLE;
  ASSERT_EQ(vkEnumeratePhysicalDevices(instance, &count, &physical_device), VK_SUCCESS);
  const float priority = 1.0f;
  VkDeviceQueueCreateInfo queue{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
  queue.queueCount = 1;
  queue.pQueuePriorities = &priority;
  VkDeviceCreateInfo device_info{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
  device_info.queueCreateInfoCount = 1;
  device_info.pQueueCreateInfos = &queue;
  VkDevice device = VK_NULL_HANDLE;
  EXPECT_EQ(vkCreateDevice(physical_device, &device_info, nullptr, &device), VK_SUCCESS);
  vkDestroyDevice(device, nullptr);
  vkDestroyInstance(instance, nullptr);
  // Checked after the device and the instance are gone, so the zero covers their destruction as
  // well as their creation.
  EXPECT_EQ(passes_run, 0);

  scratch_allocator scratch;
  const allocation_callbacks callbacks = system_callbacks(VK_SYSTEM_ALLOCATION_SCOPE_OBJECT);
  scratch.init_host(callbacks, callbacks);
  compiled_stage stage;
  // The control for the zero above: with the same observer still set, a minimal shader has to
  // raise the count.
  EXPECT_EQ(pipeline_compile_stage("#version 310 es\nlayout(local_size_x = 1) in;\nvoid main() {}\n",
                                   shader_stage::compute, stage, scratch),
            Result::Ok);
  // The observer is cleared before the test ends, so compiles in later tests do not reach it.
  cmpbep_set_pass_observer(nullptr);
  EXPECT_GT(passes_run, 0);
}

}  // namespace
}  // namespace quor::vulkan
