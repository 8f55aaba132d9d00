/*
 * Builds logical devices from varied requests and checks what the driver accepts, hands out and
 * looks up. Most tests fill a DeviceRequest, pass its info to the fixture's make_device, which
 * reports through a VkResult reference, and destroy the device themselves. The allocation tests
 * put a FailingAllocator behind the Vulkan callbacks and repeat one piece of work with the failure
 * moved one allocation further on each time. For an instance and a device, fail_each_allocation
 * drives that loop until creation succeeds; the submission test first counts the allocations of a
 * run without failure, then fails just those that the submission makes.
 */
#include "tests/vulkan/vulkan_test.h"
#include "vulkan/tests/failing_allocator.h"

namespace quor::test {
namespace {

using vulkan::test::FailingAllocator;
using DeviceTest = VulkanTest;

// The cases hold pointers to the feature structures declared here, so these must stay alive and
// unchanged until the loop has ended.
TEST_F(DeviceTest, RefusesFeaturesThatItLacksInEitherForm) {
  VkPhysicalDeviceFeatures wide{};
  wide.wideLines = VK_TRUE;
  VkPhysicalDeviceFeatures2 chained{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
  chained.features.wideLines = VK_TRUE;
  VkPhysicalDeviceVulkan12Features indexing{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
  indexing.descriptorIndexing = VK_TRUE;
  VkPhysicalDeviceProtectedMemoryFeatures protected_memory{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROTECTED_MEMORY_FEATURES};
  protected_memory.protectedMemory = VK_TRUE;
  // Vulkan demands that multiview be enabled along with multiviewGeometryShader, so both are set,
  // and the request is well formed apart from asking for what the device lacks. The tessellation
  // case below does the same through the structure of Vulkan 1.1.
  VkPhysicalDeviceMultiviewFeatures multiview_geometry{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MULTIVIEW_FEATURES};
  multiview_geometry.multiview = VK_TRUE;
  multiview_geometry.multiviewGeometryShader = VK_TRUE;
  VkPhysicalDeviceVulkan11Features multiview_tessellation{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_FEATURES};
  multiview_tessellation.multiview = VK_TRUE;
  multiview_tessellation.multiviewTessellationShader = VK_TRUE;
  VkPhysicalDeviceFeatures2 supported{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
  supported.features.robustBufferAccess = VK_TRUE;
  // The chain runs from timeline to supported, so the case that succeeds has features in two
  // linked structures: timelineSemaphore in the first and robustBufferAccess in the second.
  VkPhysicalDeviceVulkan12Features timeline{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES, &supported};
  timeline.timelineSemaphore = VK_TRUE;

  // A request carries its features through pEnabledFeatures, through the pNext chain, or through
  // both; the pointer that a case does not use is null.
  struct Case {
    const char* what;
    const VkPhysicalDeviceFeatures* features;
    const void* chain;
    VkResult expected;
  };
  // Vulkan does not let a VkPhysicalDeviceFeatures2 in the chain go with a non-null
  // pEnabledFeatures. The "both forms" case asks for robustBufferAccess alone, which the last case
  // shows to be supported, so its error must come from the combination and not from a lacking
  // feature.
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
    // A new request for each case keeps the pointers of the case before out of it.
    DeviceRequest request;
    request.info.pEnabledFeatures = c.features;
    request.info.pNext = c.chain;
    VkResult result;
    VkDevice device = make_device(result, request.info);
    EXPECT_EQ(result, c.expected) << c.what;
    // This tests the handle and not the expectation, so a device that was made against the
    // expectation is destroyed too.
    if (device) QUOR_VK(vkDestroyDevice)(device, nullptr);
  }
}

TEST_F(DeviceTest, HasAtMostTheTwoQueuesOfItsFamily) {
  // Asks for three queues, one more than the family has. The creation must fail as a whole instead
  // of giving a device with fewer queues.
  DeviceRequest three(3);
  VkResult result;
  EXPECT_EQ(make_device(result, three.info), nullptr);
  EXPECT_EQ(result, VK_ERROR_INITIALIZATION_FAILED);

  DeviceRequest two(2);
  VkDevice device = make_device(result, two.info);
  ASSERT_EQ(result, VK_SUCCESS);
  VkQueue first = VK_NULL_HANDLE;
  VkQueue again = VK_NULL_HANDLE;
  // Queues belong to the device and are looked up, not made, so asking twice for index 0 must give
  // the same handle.
  QUOR_VK(vkGetDeviceQueue)(device, 0, 0, &first);
  QUOR_VK(vkGetDeviceQueue)(device, 0, 0, &again);
  EXPECT_EQ(first, again);
  // The flags stay zero here, and index 1 is the second and last queue of the two.
  VkDeviceQueueInfo2 info{VK_STRUCTURE_TYPE_DEVICE_QUEUE_INFO_2};
  info.queueIndex = 1;
  VkQueue second = VK_NULL_HANDLE;
  QUOR_VK(vkGetDeviceQueue2)(device, &info, &second);
  EXPECT_NE(second, nullptr);
  EXPECT_NE(second, first);
  // vkGetDeviceQueue2 finds a queue only by the flags it was created with. As second still holds
  // the handle from the call before, reading null afterwards shows that the driver wrote it.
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
    // The bool becomes the count: false gives 0, so the name array is ignored, and true gives 1,
    // which enables the extension.
    request.info.enabledExtensionCount = enabled;
    request.info.ppEnabledExtensionNames = maintenance;
    VkResult result;
    VkDevice device = make_device(result, request.info);
    ASSERT_EQ(result, VK_SUCCESS);
    auto lookup = QUOR_VK(vkGetDeviceProcAddr);
    // The lookup must find itself, at the same address as the function that the test calls.
    EXPECT_EQ(lookup(device, "vkGetDeviceProcAddr"), reinterpret_cast<PFN_vkVoidFunction>(lookup));
    // Commands that act on a physical device or create an instance are not device commands, so the
    // device lookup gives null for them even though the driver has them.
    EXPECT_EQ(lookup(device, "vkGetPhysicalDeviceFeatures"), nullptr);
    EXPECT_EQ(lookup(device, "vkCreateInstance"), nullptr);
    EXPECT_NE(lookup(device, "vkGetDeviceQueue"), nullptr);
    // The KHR name is visible only while its extension is enabled: null in the first pass, a
    // function in the second.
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
  // The first two cases sit on either side of the limit of 65536 uniform buffers. For an inline
  // uniform block the count is a size in bytes and not a number of descriptors, so 65540 is one
  // block and is supported although it is greater than the refused 65537.
  for (const Case& c : {Case{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 65536, VK_TRUE},
                        Case{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 65537, VK_FALSE},
                        Case{VK_DESCRIPTOR_TYPE_INLINE_UNIFORM_BLOCK_EXT, 65540, VK_TRUE}}) {
    VkDescriptorSetLayoutBinding binding{0, c.type, c.count, VK_SHADER_STAGE_ALL, nullptr};
    VkDescriptorSetLayoutCreateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
    info.bindingCount = 1;
    info.pBindings = &binding;
    VkDescriptorSetVariableDescriptorCountLayoutSupport variable{
        VK_STRUCTURE_TYPE_DESCRIPTOR_SET_VARIABLE_DESCRIPTOR_COUNT_LAYOUT_SUPPORT};
    // Starts at a value that is not the answer, so that the 0 expected below proves that the
    // driver filled in the chained structure.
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
  // With a creation that needs three allocations, attempts 1, 2 and 3 must report the failure;
  // attempt 4 reaches no failing allocation, succeeds with allocations() at 3, and ends the loop.
  for (int fail_at = 1;; ++fail_at) {
    FailingAllocator allocator(fail_at);
    const VkResult result = create(allocator);
    // This is checked after success as well as failure, so create must destroy what it made, with
    // the same callbacks, before it returns.
    EXPECT_EQ(allocator.live(), 0u) << fail_at;
    if (result == VK_SUCCESS) {
      EXPECT_LT(allocator.allocations(), fail_at) << "the last allocation failed, but creation succeeded";
      break;
    }
    // The fatal assertion leaves the function, so an unexpected error ends the test instead of
    // repeating without end. It compiles only because the function returns void.
    ASSERT_EQ(result, VK_ERROR_OUT_OF_HOST_MEMORY) << fail_at;
  }
}

TEST_F(DeviceTest, EveryFailedAllocationOfAnInstanceIsReported) {
  // The display extension depends on the surface extension, so both are enabled.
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
    // Destroying with the callbacks used for creation lets the allocator's live count return to
    // zero after the attempt that succeeds.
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

// What a submission allocates through the device's callbacks: the list of more command buffers than a batch holds in
// place, the record of a timeline signal with its internal fence, and the copy of a batch deferred behind a timeline
// value that the host signals later. All of it, for every batch, is taken before the first batch goes to the queue.
// Failing each of its allocations in turn, the submission reports VK_ERROR_OUT_OF_HOST_MEMORY with none of its batches
// run, and the queue goes on: made again, the same submission runs, and the device leaves nothing behind. The callbacks
// are called only from the thread that makes the calls, and so only while a call runs.
TEST_F(DeviceTest, EveryFailedAllocationOfASubmissionRefusesItAndLeavesTheQueueUsable) {
  // The count must stay above what a batch holds in place, or the allocation of the list would not
  // be covered. One buffer more than that serves both batches: the first takes buffers 0 to 16 and
  // the second 1 to 17, sharing 16 of them.
  constexpr uint32_t kBatchBuffers = 17;
  constexpr uint32_t kBuffers = kBatchBuffers + 1;
  DeviceRequest request;
  VkPhysicalDeviceVulkan12Features timelines{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
  timelines.timelineSemaphore = VK_TRUE;
  request.info.pNext = &timelines;
  // The allocations that come before the submission, and whether it was refused.
  const auto run = [&](FailingAllocator& allocator, int& before_submission) {
    // One full run: it makes the objects, notes the allocation count, submits, submits again if
    // refused, releases the gate, waits, checks and destroys everything. Callbacks go to each
    // creation, so their count covers objects and submission alike.
    const VkAllocationCallbacks* callbacks = allocator.callbacks();
    VkResult result;
    VkDevice device = make_device(result, request.info, callbacks);
    EXPECT_EQ(result, VK_SUCCESS);
    if (!device) return false;
    VkQueue queue = VK_NULL_HANDLE;
    QUOR_VK(vkGetDeviceQueue)(device, 0, 0, &queue);
    // Set by the last command buffer of each batch, so that each shows that its batch ran.
    const VkEventCreateInfo event_info{VK_STRUCTURE_TYPE_EVENT_CREATE_INFO};
    VkEvent ran[2] = {};
    for (VkEvent& event : ran) EXPECT_EQ(QUOR_VK(vkCreateEvent)(device, &event_info, callbacks, &event), VK_SUCCESS);
    const VkCommandPoolCreateInfo pool_info{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    VkCommandPool pool = VK_NULL_HANDLE;
    EXPECT_EQ(QUOR_VK(vkCreateCommandPool)(device, &pool_info, callbacks, &pool), VK_SUCCESS);
    const VkCommandBufferAllocateInfo allocate{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO, nullptr, pool,
                                               VK_COMMAND_BUFFER_LEVEL_PRIMARY, kBuffers};
    VkCommandBuffer buffers[kBuffers] = {};
    EXPECT_EQ(QUOR_VK(vkAllocateCommandBuffers)(device, &allocate, buffers), VK_SUCCESS);
    // The two batches share buffers and can be pending together, which Vulkan allows only for
    // buffers recorded for simultaneous use.
    const VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO, nullptr,
                                         VK_COMMAND_BUFFER_USAGE_SIMULTANEOUS_USE_BIT};
    const VkMemoryBarrier barrier{VK_STRUCTURE_TYPE_MEMORY_BARRIER, nullptr, VK_ACCESS_SHADER_WRITE_BIT,
                                  VK_ACCESS_SHADER_READ_BIT};
    for (uint32_t index = 0; index < kBuffers; ++index) {
      VkCommandBuffer buffer = buffers[index];
      EXPECT_EQ(QUOR_VK(vkBeginCommandBuffer)(buffer, &begin), VK_SUCCESS);
      QUOR_VK(vkCmdPipelineBarrier)
      (buffer, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0, 1, &barrier, 0, nullptr,
       0, nullptr);
      // Buffer 16 sets ran[0] and buffer 17 sets ran[1]. Buffer 17 is in the second batch alone,
      // so ran[1] stands for that batch; ran[0] is first set by the end of batch one.
      if (index + 1 >= kBatchBuffers)
        QUOR_VK(vkCmdSetEvent)(buffer, ran[index + 1 - kBatchBuffers], VK_PIPELINE_STAGE_ALL_COMMANDS_BIT);
      EXPECT_EQ(QUOR_VK(vkEndCommandBuffer)(buffer), VK_SUCCESS);
    }
    VkSemaphoreTypeCreateInfo type{VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO, nullptr, VK_SEMAPHORE_TYPE_TIMELINE,
                                   0};
    const VkSemaphoreCreateInfo semaphore_info{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO, &type};
    // The host signals gate to let the second batch go; both batches signal progress, whose value
    // tells how far the queue came. Both start at 0.
    VkSemaphore gate = VK_NULL_HANDLE, progress = VK_NULL_HANDLE;
    EXPECT_EQ(QUOR_VK(vkCreateSemaphore)(device, &semaphore_info, callbacks, &gate), VK_SUCCESS);
    EXPECT_EQ(QUOR_VK(vkCreateSemaphore)(device, &semaphore_info, callbacks, &progress), VK_SUCCESS);
    const VkFenceCreateInfo fence_info{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
    VkFence fence = VK_NULL_HANDLE;
    EXPECT_EQ(QUOR_VK(vkCreateFence)(device, &fence_info, callbacks, &fence), VK_SUCCESS);
    // Taken after the last object and before the submission, so that the next allocation is number
    // before_submission + 1.
    before_submission = allocator.allocations();

    // The first batch goes at once and signals 1; the second waits in the deferred list for the host, and signals 2.
    const uint64_t first = 1, second = 2, gate_value = 1;
    VkTimelineSemaphoreSubmitInfo values[2] = {{VK_STRUCTURE_TYPE_TIMELINE_SEMAPHORE_SUBMIT_INFO},
                                               {VK_STRUCTURE_TYPE_TIMELINE_SEMAPHORE_SUBMIT_INFO}};
    values[0].signalSemaphoreValueCount = 1;
    values[0].pSignalSemaphoreValues = &first;
    values[1].waitSemaphoreValueCount = 1;
    values[1].pWaitSemaphoreValues = &gate_value;
    values[1].signalSemaphoreValueCount = 1;
    values[1].pSignalSemaphoreValues = &second;
    const VkPipelineStageFlags stage = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
    VkSubmitInfo batches[2] = {{VK_STRUCTURE_TYPE_SUBMIT_INFO, &values[0]},
                               {VK_STRUCTURE_TYPE_SUBMIT_INFO, &values[1]}};
    for (uint32_t index = 0; index < 2; ++index) {
      batches[index].commandBufferCount = kBatchBuffers;
      batches[index].pCommandBuffers = buffers + index;
      batches[index].signalSemaphoreCount = 1;
      batches[index].pSignalSemaphores = &progress;
    }
    batches[1].waitSemaphoreCount = 1;
    batches[1].pWaitSemaphores = &gate;
    batches[1].pWaitDstStageMask = &stage;

    const auto reached = [&] {
      // Starts at a value that no batch signals, so a query that writes nothing cannot pass for 0
      // or 2.
      uint64_t value = ~uint64_t{0};
      EXPECT_EQ(QUOR_VK(vkGetSemaphoreCounterValue)(device, progress, &value), VK_SUCCESS);
      return value;
    };
    VkResult submitted = QUOR_VK(vkQueueSubmit)(queue, 2, batches, fence);
    const bool refused = submitted == VK_ERROR_OUT_OF_HOST_MEMORY;
    if (refused) {
      // Nothing of it went to the queue, which is idle and not lost.
      EXPECT_EQ(QUOR_VK(vkQueueWaitIdle)(queue), VK_SUCCESS);
      // The first batch waits for nothing and would have run at once, so a reset event shows that
      // a failure met while preparing the second batch holds back the first as well.
      EXPECT_EQ(QUOR_VK(vkGetEventStatus)(device, ran[0]), VK_EVENT_RESET);
      EXPECT_EQ(reached(), 0u);
      EXPECT_EQ(QUOR_VK(vkGetFenceStatus)(device, fence), VK_NOT_READY);
      // The same fence can be used again because the refused submission left it unsignaled and not
      // in use.
      submitted = QUOR_VK(vkQueueSubmit)(queue, 2, batches, fence);
    }
    EXPECT_EQ(submitted, VK_SUCCESS);
    // The fence stands for both batches, and the second cannot start before the gate is signaled,
    // so this does not depend on timing.
    EXPECT_EQ(QUOR_VK(vkGetFenceStatus)(device, fence), VK_NOT_READY);
    const VkSemaphoreSignalInfo signal{VK_STRUCTURE_TYPE_SEMAPHORE_SIGNAL_INFO, nullptr, gate, gate_value};
    // This must come before the wait on the fence, which has no time limit and would otherwise not
    // end.
    EXPECT_EQ(QUOR_VK(vkSignalSemaphore)(device, &signal), VK_SUCCESS);
    EXPECT_EQ(QUOR_VK(vkWaitForFences)(device, 1, &fence, VK_TRUE, UINT64_MAX), VK_SUCCESS);
    EXPECT_EQ(QUOR_VK(vkQueueWaitIdle)(queue), VK_SUCCESS);
    for (VkEvent event : ran) EXPECT_EQ(QUOR_VK(vkGetEventStatus)(device, event), VK_EVENT_SET);
    EXPECT_EQ(reached(), second);
    QUOR_VK(vkDestroyFence)(device, fence, callbacks);
    QUOR_VK(vkDestroySemaphore)(device, progress, callbacks);
    QUOR_VK(vkDestroySemaphore)(device, gate, callbacks);
    QUOR_VK(vkDestroyCommandPool)(device, pool, callbacks);
    for (VkEvent event : ran) QUOR_VK(vkDestroyEvent)(device, event, callbacks);
    QUOR_VK(vkDestroyDevice)(device, callbacks);
    return refused;
  };
  int before_submission = 0;
  FailingAllocator counting;
  ASSERT_FALSE(run(counting, before_submission));
  // The work's completion frees what the submission took on a thread of the driver's.
  EXPECT_FALSE(counting.called_elsewhere());
  // Covers the whole run, teardown included. If 40 allocations come before the submission and 45
  // in all, the loop fails numbers 41 to 45 in turn.
  const int all = counting.allocations();
  ASSERT_GT(all, before_submission) << "the submission allocates nothing through the callbacks";
  for (int fail_at = before_submission + 1; fail_at <= all; ++fail_at) {
    FailingAllocator allocator(fail_at);
    int before = 0;
    // Every allocation after the objects' is the submission's.
    EXPECT_TRUE(run(allocator, before)) << fail_at;
    // The objects must take the same number of allocations in each run, or fail_at would no longer
    // point into the submission.
    EXPECT_EQ(before, before_submission) << fail_at;
    EXPECT_EQ(allocator.live(), 0u) << fail_at;
  }
}

}  // namespace
}  // namespace quor::test
