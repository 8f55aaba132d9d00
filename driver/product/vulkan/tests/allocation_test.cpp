/*
 * Checks that a failed host allocation comes back as the right result code and that what was
 * allocated before it is released again. `FailingAllocator` drives most tests: it fails at a
 * chosen allocation, and its counts of allocations and of live blocks are what the tests compare.
 * It is reached either as the application's callbacks or, through `route_system_allocations`, in
 * place of the system's. The failure tests repeat one sequence with the failing position moved on
 * by one each time, so that each step that allocates gets its turn to fail.
 */
#include <gtest/gtest.h>

#include "vulkan/src/allocation.h"
#include "vulkan/src/entry/device_entries.h"
#include "vulkan/src/entry/instance_entries.h"
#include "vulkan/src/extension_list.h"
#include "vulkan/src/result.h"
#include "vulkan/src/wsi/display_connection.h"
#include "vulkan/tests/failing_allocator.h"

namespace quor::vulkan {
namespace {

TEST(ResultCodes, MapEveryInternalResult) {
  struct Case {
    Result result;
    VkResult expected;
  };
  // The cast 7 is a value apart from the named results tried here; it has to become an error and
  // must not pass for success.
  for (const Case& c :
       {Case{Result::Ok, VK_SUCCESS}, Case{Result::Failure, VK_ERROR_OUT_OF_DEVICE_MEMORY},
        Case{Result::OutOfMemory, VK_ERROR_OUT_OF_HOST_MEMORY}, Case{Result::BadInput, VK_ERROR_INITIALIZATION_FAILED},
        Case{Result::Busy, VK_TIMEOUT}, Case{static_cast<Result>(7), VK_ERROR_INITIALIZATION_FAILED}}) {
    EXPECT_EQ(result_to_vkresult(c.result), c.expected) << static_cast<int>(c.result);
  }
}

// Without callbacks of the application's, the instance and the device still report every allocation that fails, and
// leave nothing behind.
TEST(SystemAllocations, EveryFailureOfAnInstanceAndADeviceWithoutCallbacksIsReported) {
  const float priorities[] = {1.0f, 0.5f};
  VkDeviceQueueCreateInfo queue{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
  queue.queueCount = 2;
  queue.pQueuePriorities = priorities;
  const char* device_extensions[] = {VK_KHR_SWAPCHAIN_EXTENSION_NAME};
  VkDeviceCreateInfo device_info{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
  device_info.queueCreateInfoCount = 1;
  device_info.pQueueCreateInfos = &queue;
  device_info.enabledExtensionCount = 1;
  device_info.ppEnabledExtensionNames = device_extensions;
  const char* instance_extensions[] = {VK_KHR_SURFACE_EXTENSION_NAME, VK_KHR_DISPLAY_EXTENSION_NAME};
  VkInstanceCreateInfo instance_info{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
  instance_info.enabledExtensionCount = 2;
  instance_info.ppEnabledExtensionNames = instance_extensions;
  // `fail_at` is the position of the allocation that fails, and the loop has no bound of its own.
  // If a full run made 40 allocations, runs 1 to 40 would each meet a failure, and run 41 would
  // count 40, which is less than 41, and end the loop.
  for (int fail_at = 1;; ++fail_at) {
    test::FailingAllocator allocator(fail_at);
    route_system_allocations(allocator.callbacks());
    VkInstance instance = VK_NULL_HANDLE;
    VkResult result = vkCreateInstance(&instance_info, nullptr, &instance);
    VkDevice device = VK_NULL_HANDLE;
    // The modes of the display are the one thing an instance does without: it then has no display.
    uint32_t displays = 0;
    // A device is only tried on an instance that exists; otherwise `result` keeps the instance's
    // failure for the checks below.
    if (result == VK_SUCCESS) {
      uint32_t count = 1;
      VkPhysicalDevice physical_device;
      ASSERT_EQ(vkEnumeratePhysicalDevices(instance, &count, &physical_device), VK_SUCCESS);
      ASSERT_EQ(vkGetPhysicalDeviceDisplayPropertiesKHR(physical_device, &displays, nullptr), VK_SUCCESS);
      result = vkCreateDevice(physical_device, &device_info, nullptr, &device);
    }
    // Handles start null, so a run that failed early destroys just what it made. The device goes
    // first because it must not outlive its instance.
    if (device) vkDestroyDevice(device, nullptr);
    if (instance) vkDestroyInstance(instance, nullptr);
    // Routing ends only after both objects are destroyed, so their frees reach the allocator that
    // counted their allocations, and before that allocator goes out of scope.
    route_system_allocations(nullptr);
    EXPECT_EQ(allocator.live(), 0u) << fail_at;
    // Success without a display means that the failure was absorbed, not that the run was free of
    // one, so the next position is tried.
    if (result == VK_SUCCESS && displays == 0) continue;
    if (result == VK_SUCCESS) {
      EXPECT_LT(allocator.allocations(), fail_at);
      break;
    }
    // An assertion rather than an expectation, as a wrong result that persisted would otherwise
    // keep the unbounded loop running.
    ASSERT_EQ(result, VK_ERROR_OUT_OF_HOST_MEMORY) << fail_at;
  }
}

TEST(AllocationCallbacks, TheApplicationsTakeTheRequestedScopeAndElseTheFallbacks) {
  test::FailingAllocator application;
  const allocation_callbacks fallback = system_callbacks(VK_SYSTEM_ALLOCATION_SCOPE_INSTANCE);

  const allocation_callbacks chosen =
      callbacks_or(application.callbacks(), VK_SYSTEM_ALLOCATION_SCOPE_OBJECT, fallback);
  release(chosen, allocate(chosen, 24));
  EXPECT_EQ(application.allocations(), 1);
  EXPECT_EQ(application.last_scope(), VK_SYSTEM_ALLOCATION_SCOPE_OBJECT);

  // The fallback was made with instance scope and device scope is asked for, so the checks tell
  // the two apart: the function comes from the fallback, the scope from the request.
  const allocation_callbacks own = callbacks_or(nullptr, VK_SYSTEM_ALLOCATION_SCOPE_DEVICE, fallback);
  EXPECT_EQ(own.allocate, fallback.allocate);
  EXPECT_EQ(own.scope, VK_SYSTEM_ALLOCATION_SCOPE_DEVICE);
}

const char* const kNames[] = {"VK_KHR_surface", "VK_KHR_display", "VK_EXT_headless_surface"};

TEST(ExtensionList, ContainsOnlyWholeNames) {
  test::FailingAllocator application;
  const allocation_callbacks callbacks = callbacks_or(application.callbacks(), VK_SYSTEM_ALLOCATION_SCOPE_INSTANCE, {});
  extension_list list;
  ASSERT_EQ(copy_string_list(list, callbacks, 3, kNames), VK_SUCCESS);
  EXPECT_TRUE(list.contains("VK_KHR_display"));
  // One name is a character short and the next a character long, so a comparison that stops at the
  // end of either string would be caught.
  EXPECT_FALSE(list.contains("VK_KHR_displa"));
  EXPECT_FALSE(list.contains("VK_KHR_display2"));
  free_string_list(list, callbacks);
  EXPECT_EQ(application.live(), 0u);
  // A freed list can still be asked and has to answer as an empty one, without reading the
  // released names.
  EXPECT_FALSE(list.contains("VK_KHR_display"));
}

TEST(ExtensionList, AFailedCopyLeavesWhatFreeingReleases) {
  // Each of the four positions has to fail, so the test relies on copying three names taking at
  // least four allocations. With fewer, the copy at position 4 would succeed and the expectation
  // would not hold.
  for (int fail_at = 1; fail_at <= 4; ++fail_at) {
    test::FailingAllocator application(fail_at);
    const allocation_callbacks callbacks =
        callbacks_or(application.callbacks(), VK_SYSTEM_ALLOCATION_SCOPE_INSTANCE, {});
    extension_list list;
    EXPECT_EQ(copy_string_list(list, callbacks, 3, kNames), VK_ERROR_OUT_OF_HOST_MEMORY) << fail_at;
    // The caller frees the list even after a failed copy: whatever was copied before the failure
    // is released here, and the live count shows whether any was missed.
    free_string_list(list, callbacks);
    EXPECT_EQ(application.live(), 0u) << fail_at;
  }
}

}  // namespace
}  // namespace quor::vulkan
