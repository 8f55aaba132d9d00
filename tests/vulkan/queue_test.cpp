/*
 * Checks how submissions on two queues of one device are ordered by fences, binary and timeline
 * semaphores, sync files and events. The fixture makes the device and both queues, and its helpers
 * wrap the Vulkan structures so that a test reads as a series of submits, signals and waits.
 * Fences, semaphores and the command pool are recorded in the fixture, which waits for the device
 * to go idle and then destroys them; events belong to the test that creates them. Several tests
 * hold work back with a timeline value or a host event, check that it has not finished, then
 * release it and wait without a timeout.
 */
#include <unistd.h>

#include <thread>

#include "tests/vulkan/vulkan_test.h"

namespace quor::test {
namespace {

// Used as a timeout in nanoseconds, this amounts to none: work that is never released shows up as
// a hanging test, not as a failed check.
constexpr uint64_t kForever = UINT64_MAX;

class QueueTest : public VulkanTest {
 protected:
  void SetUp() override {
    VulkanTest::SetUp();
    DeviceRequest request(2);
    // The device needs these for the tests that export and import sync files. The array has to
    // outlive the make_device call, since the request only points at it.
    const char* extensions[] = {VK_KHR_EXTERNAL_SEMAPHORE_FD_EXTENSION_NAME, VK_KHR_EXTERNAL_FENCE_FD_EXTENSION_NAME};
    request.info.enabledExtensionCount = 2;
    request.info.ppEnabledExtensionNames = extensions;
    VkResult result;
    device = make_device(result, request.info);
    ASSERT_EQ(result, VK_SUCCESS);
    for (uint32_t index = 0; index < 2; ++index) QUOR_VK(vkGetDeviceQueue)(device, 0, index, &queues[index]);
  }
  void TearDown() override {
    // The device is null if it could not be made. Otherwise the wait comes first, because
    // submitted work may still use the objects below. Work held back by an event or a timeline
    // would keep the wait from returning, so a test must release whatever it holds.
    if (device) {
      EXPECT_EQ(QUOR_VK(vkDeviceWaitIdle)(device), VK_SUCCESS);
      for (VkFence fence : fences) QUOR_VK(vkDestroyFence)(device, fence, nullptr);
      for (VkSemaphore semaphore : semaphores) QUOR_VK(vkDestroySemaphore)(device, semaphore, nullptr);
      if (pool) QUOR_VK(vkDestroyCommandPool)(device, pool, nullptr);
      QUOR_VK(vkDestroyDevice)(device, nullptr);
    }
    VulkanTest::TearDown();
  }

  // Makes an unsignalled fence that the fixture owns; a test must not destroy it. If creation
  // fails, the null handle is stored too, which is harmless because destroying a null handle does
  // nothing.
  VkFence make_fence() {
    VkFenceCreateInfo info{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
    VkFence fence = VK_NULL_HANDLE;
    EXPECT_EQ(QUOR_VK(vkCreateFence)(device, &info, nullptr, &fence), VK_SUCCESS);
    fences.push_back(fence);
    return fence;
  }
  // `chain` becomes pNext and is read only during the creation call, so callers can pass the
  // address of a local structure. As with fences, the fixture owns the result.
  VkSemaphore make_semaphore(const void* chain = nullptr) {
    VkSemaphoreCreateInfo info{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO, chain};
    VkSemaphore semaphore = VK_NULL_HANDLE;
    EXPECT_EQ(QUOR_VK(vkCreateSemaphore)(device, &info, nullptr, &semaphore), VK_SUCCESS);
    semaphores.push_back(semaphore);
    return semaphore;
  }
  VkSemaphore make_timeline(uint64_t initial = 0) {
    VkSemaphoreTypeCreateInfo type{VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO, nullptr, VK_SEMAPHORE_TYPE_TIMELINE,
                                   initial};
    return make_semaphore(&type);
  }
  VkSemaphore make_exportable() {
    VkExportSemaphoreCreateInfo exported{VK_STRUCTURE_TYPE_EXPORT_SEMAPHORE_CREATE_INFO, nullptr,
                                         VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_SYNC_FD_BIT};
    return make_semaphore(&exported);
  }

  // One batch without command buffers.
  struct Batch {
    std::vector<VkSemaphore> waits;
    // Entry i belongs to waits[i]. The list may be left short or empty, in which case submit fills
    // it with zeros; Vulkan ignores the value given for a binary semaphore.
    std::vector<uint64_t> wait_values;
    // Waits without a stage here get VK_PIPELINE_STAGE_ALL_COMMANDS_BIT from submit.
    std::vector<VkPipelineStageFlags> stages;
    std::vector<VkSemaphore> signals;
    std::vector<uint64_t> signal_values;
  };
  // Works on copies of the optional lists so that their lengths match the semaphores. For example,
  // one wait with no value and no stage becomes the value 0 and all commands. The copies have to
  // live until vkQueueSubmit returns, since the structures only point into them.
  VkResult submit(VkQueue queue, const Batch& batch, VkFence fence = VK_NULL_HANDLE) {
    std::vector<VkPipelineStageFlags> stages = batch.stages;
    stages.resize(batch.waits.size(), VK_PIPELINE_STAGE_ALL_COMMANDS_BIT);
    std::vector<uint64_t> wait_values = batch.wait_values, signal_values = batch.signal_values;
    wait_values.resize(batch.waits.size());
    signal_values.resize(batch.signals.size());
    // Chained for every batch, even one with binary semaphores only or with none at all, so there
    // is one path for both kinds.
    VkTimelineSemaphoreSubmitInfo values{VK_STRUCTURE_TYPE_TIMELINE_SEMAPHORE_SUBMIT_INFO};
    values.waitSemaphoreValueCount = uint32_t(wait_values.size());
    values.pWaitSemaphoreValues = wait_values.data();
    values.signalSemaphoreValueCount = uint32_t(signal_values.size());
    values.pSignalSemaphoreValues = signal_values.data();
    VkSubmitInfo info{VK_STRUCTURE_TYPE_SUBMIT_INFO, &values};
    info.waitSemaphoreCount = uint32_t(batch.waits.size());
    info.pWaitSemaphores = batch.waits.data();
    info.pWaitDstStageMask = stages.data();
    info.signalSemaphoreCount = uint32_t(batch.signals.size());
    info.pSignalSemaphores = batch.signals.data();
    return QUOR_VK(vkQueueSubmit)(queue, 1, &info, fence);
  }
  // A timeout of 0 only polls and gives VK_TIMEOUT if the fence is unsignalled; the 1'000'000 used
  // by some tests is one millisecond.
  VkResult wait(VkFence fence, uint64_t timeout = kForever) {
    return QUOR_VK(vkWaitForFences)(device, 1, &fence, VK_TRUE, timeout);
  }
  // `values` must be as long as `list`, because the count is taken from `list` alone. With `all`
  // false one reached value is enough; for a single semaphore both modes mean the same.
  VkResult wait_values(std::vector<VkSemaphore> list, std::vector<uint64_t> values, bool all, uint64_t timeout) {
    VkSemaphoreWaitInfo info{VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO,
                             nullptr,
                             all ? 0 : VkSemaphoreWaitFlags{VK_SEMAPHORE_WAIT_ANY_BIT},
                             uint32_t(list.size()),
                             list.data(),
                             values.data()};
    return QUOR_VK(vkWaitSemaphores)(device, &info, timeout);
  }
  // A timeline only moves forward, so `value` must be greater than the current one.
  VkResult host_signal(VkSemaphore semaphore, uint64_t value) {
    VkSemaphoreSignalInfo info{VK_STRUCTURE_TYPE_SEMAPHORE_SIGNAL_INFO, nullptr, semaphore, value};
    return QUOR_VK(vkSignalSemaphore)(device, &info);
  }
  // On an error this records a test failure and returns 0.
  uint64_t counter(VkSemaphore semaphore) {
    uint64_t value = 0;
    EXPECT_EQ(QUOR_VK(vkGetSemaphoreCounterValue)(device, semaphore, &value), VK_SUCCESS);
    return value;
  }
  // On success the caller owns `fd` and must close it or hand it to an import. Exporting a sync
  // file also takes the signal out of the semaphore, as a wait would.
  VkResult get_fd(VkSemaphore semaphore, int& fd) {
    VkSemaphoreGetFdInfoKHR info{VK_STRUCTURE_TYPE_SEMAPHORE_GET_FD_INFO_KHR, nullptr, semaphore,
                                 VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_SYNC_FD_BIT};
    return QUOR_VK(vkGetSemaphoreFdKHR)(device, &info, &fd);
  }
  // A successful import takes over `fd`, so the caller must not close it afterwards.
  VkResult import_fd(VkSemaphore semaphore, int fd, VkSemaphoreImportFlags flags = 0) {
    VkImportSemaphoreFdInfoKHR info{VK_STRUCTURE_TYPE_IMPORT_SEMAPHORE_FD_INFO_KHR, nullptr, semaphore, flags,
                                    VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_SYNC_FD_BIT,  fd};
    return QUOR_VK(vkImportSemaphoreFdKHR)(device, &info);
  }

  // Records a wait for `host`, set by the host, and then a set of `behind`, which the wait holds back.
  void record_wait_then_set(VkCommandBuffer buffer, VkEvent host, VkEvent behind) const {
    // The source stage is HOST because vkSetEvent sets the event. The destination stage covers the
    // stage of the set recorded next, which is what makes that set wait.
    QUOR_VK(vkCmdWaitEvents)
    (buffer, 1, &host, VK_PIPELINE_STAGE_HOST_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0, nullptr, 0, nullptr, 0,
     nullptr);
    QUOR_VK(vkCmdSetEvent)(buffer, behind, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT);
  }

  // Two primary command buffers, begun, from a pool that the fixture destroys.
  void begin_command_buffers(VkCommandBuffer (&buffers)[2]) {
    // Call this once per test, since `pool` keeps one handle. Destroying the pool frees the
    // command buffers, so they are not tracked separately.
    VkCommandPoolCreateInfo pool_info{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    ASSERT_EQ(QUOR_VK(vkCreateCommandPool)(device, &pool_info, nullptr, &pool), VK_SUCCESS);
    VkCommandBufferAllocateInfo allocate{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO, nullptr, pool,
                                         VK_COMMAND_BUFFER_LEVEL_PRIMARY, 2};
    ASSERT_EQ(QUOR_VK(vkAllocateCommandBuffers)(device, &allocate, buffers), VK_SUCCESS);
    VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    for (VkCommandBuffer buffer : buffers) ASSERT_EQ(QUOR_VK(vkBeginCommandBuffer)(buffer, &begin), VK_SUCCESS);
  }

  VkDevice device = VK_NULL_HANDLE;
  VkQueue queues[2] = {};
  std::vector<VkFence> fences;
  std::vector<VkSemaphore> semaphores;
  VkCommandPool pool = VK_NULL_HANDLE;
};

TEST_F(QueueTest, AFenceAloneIsSignalledAfterTheQueuesWork) {
  VkFence fence = make_fence();
  // With no batches, the fence depends only on what the queue was given earlier.
  ASSERT_EQ(QUOR_VK(vkQueueSubmit)(queues[0], 0, nullptr, fence), VK_SUCCESS);
  EXPECT_EQ(wait(fence), VK_SUCCESS);
  // A queue that nothing failed on is not lost, however its runtime queue was made.
  EXPECT_EQ(QUOR_VK(vkQueueWaitIdle)(queues[0]), VK_SUCCESS);
  EXPECT_EQ(QUOR_VK(vkQueueSubmit)(queues[1], 0, nullptr, VK_NULL_HANDLE), VK_SUCCESS);

  VkFence sparse = make_fence();
  EXPECT_EQ(QUOR_VK(vkQueueBindSparse)(queues[0], 0, nullptr, sparse), VK_SUCCESS);
  // This polls instead of waiting, since the test expects the fence of an empty sparse bind to be
  // still unsignalled.
  EXPECT_EQ(QUOR_VK(vkGetFenceStatus)(device, sparse), VK_NOT_READY);
}

TEST_F(QueueTest, ABinarySignalOnOneQueueReleasesAWaitOnTheOther) {
  VkSemaphore semaphore = make_semaphore();
  VkFence fence = make_fence();
  // The signal is submitted before the wait, as binary semaphores require; only timelines may be
  // waited for ahead of their signal.
  ASSERT_EQ(submit(queues[0], {.signals = {semaphore}}), VK_SUCCESS);
  ASSERT_EQ(submit(queues[1], {.waits = {semaphore}}, fence), VK_SUCCESS);
  EXPECT_EQ(wait(fence), VK_SUCCESS);
  // The wait took the signal: a second finds nothing to wait for.
  VkFence again = make_fence();
  ASSERT_EQ(submit(queues[1], {.waits = {semaphore}, .stages = {VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT}}, again),
            VK_SUCCESS);
  EXPECT_EQ(wait(again), VK_SUCCESS);
}

TEST_F(QueueTest, ExportableSemaphoresHandOverOneSyncFilePerSignal) {
  // An export info that names no handle type is refused. The semaphore is created directly because
  // make_semaphore expects success.
  VkExportSemaphoreCreateInfo opaque{VK_STRUCTURE_TYPE_EXPORT_SEMAPHORE_CREATE_INFO, nullptr, 0};
  VkSemaphoreCreateInfo refused_info{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO, &opaque};
  VkSemaphore refused = VK_NULL_HANDLE;
  EXPECT_EQ(QUOR_VK(vkCreateSemaphore)(device, &refused_info, nullptr, &refused), VK_ERROR_OUT_OF_HOST_MEMORY);

  VkSemaphore exported = make_exportable();
  int fd = -1;
  // Nothing has been signalled yet, so there is no sync file to hand over.
  EXPECT_EQ(get_fd(exported, fd), VK_ERROR_OUT_OF_HOST_MEMORY);
  ASSERT_EQ(submit(queues[0], {.signals = {exported}}), VK_SUCCESS);
  ASSERT_EQ(get_fd(exported, fd), VK_SUCCESS);
  EXPECT_GE(fd, 0);
  // The first export used up the signal. This failing call must also leave `fd` untouched, because
  // the import below still uses it.
  EXPECT_EQ(get_fd(exported, fd), VK_ERROR_OUT_OF_HOST_MEMORY);

  VkSemaphore imported = make_semaphore();
  // For sync files, -1 stands for one that has already signalled. The next import replaces it with
  // the real file.
  EXPECT_EQ(import_fd(imported, -1, VK_SEMAPHORE_IMPORT_TEMPORARY_BIT), VK_SUCCESS);
  ASSERT_EQ(import_fd(imported, fd), VK_SUCCESS);
  VkFence fence = make_fence();
  ASSERT_EQ(submit(queues[1], {.waits = {imported}}, fence), VK_SUCCESS);
  EXPECT_EQ(wait(fence), VK_SUCCESS);

  VkSemaphoreGetFdInfoKHR opaque_get{VK_STRUCTURE_TYPE_SEMAPHORE_GET_FD_INFO_KHR, nullptr, exported,
                                     VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_OPAQUE_FD_BIT};
  EXPECT_EQ(QUOR_VK(vkGetSemaphoreFdKHR)(device, &opaque_get, &fd), VK_ERROR_INVALID_EXTERNAL_HANDLE);
}

TEST_F(QueueTest, ATimelineWaitBeforeItsSignalHoldsTheQueueUntilTheHostSignals) {
  VkSemaphore timeline = make_timeline(1);
  EXPECT_EQ(counter(timeline), 1u);
  // Reached already: nothing to wait for.
  EXPECT_EQ(wait_values({timeline}, {1}, false, 0), VK_SUCCESS);

  VkFence waiting = make_fence(), behind = make_fence();
  // The value is 1 and the wait is for 3, so this batch cannot finish yet. The empty batch after
  // it waits for nothing itself and is held only by its place in the same queue.
  ASSERT_EQ(submit(queues[1], {.waits = {timeline}, .wait_values = {3}}, waiting), VK_SUCCESS);
  ASSERT_EQ(submit(queues[1], {}, behind), VK_SUCCESS);
  EXPECT_EQ(wait(waiting, 0), VK_TIMEOUT);
  EXPECT_EQ(wait(behind, 0), VK_TIMEOUT);
  EXPECT_EQ(wait_values({timeline}, {3}, false, 0), VK_TIMEOUT);
  // A short wait as well as a poll, so that the call also gets to sleep and run out of time.
  EXPECT_EQ(wait_values({timeline}, {3}, false, 1'000'000), VK_TIMEOUT);

  // 2 is still below 3, so the queue must stay held.
  ASSERT_EQ(host_signal(timeline, 2), VK_SUCCESS);
  EXPECT_EQ(wait(waiting, 0), VK_TIMEOUT);
  // The main thread may or may not be blocked already when this signal arrives; the wait has to
  // succeed either way.
  std::thread signaller([&] { EXPECT_EQ(host_signal(timeline, 3), VK_SUCCESS); });
  EXPECT_EQ(wait_values({timeline}, {3}, false, kForever), VK_SUCCESS);
  signaller.join();
  EXPECT_EQ(wait(waiting), VK_SUCCESS);
  EXPECT_EQ(wait(behind), VK_SUCCESS);
  EXPECT_EQ(counter(timeline), 3u);
}

TEST_F(QueueTest, ASubmittedTimelineSignalMovesTheValueOnceItsWorkCompletes) {
  VkSemaphore first = make_timeline(), second = make_timeline();
  ASSERT_EQ(submit(queues[0], {.signals = {first}, .signal_values = {5}}), VK_SUCCESS);
  // `first` reaches 5 but `second` stays at 0, below 1, so waiting for both times out. Waiting for
  // either, two lines down, succeeds through `first` alone.
  EXPECT_EQ(wait_values({first, second}, {5, 1}, true, 1'000'000), VK_TIMEOUT);
  EXPECT_EQ(wait_values({first, second}, {5, 1}, true, 0), VK_TIMEOUT);
  EXPECT_EQ(wait_values({first, second}, {5, 1}, false, kForever), VK_SUCCESS);
  EXPECT_EQ(counter(first), 5u);
  // Signalled on the GPU path, waited on the other queue.
  VkFence fence = make_fence();
  ASSERT_EQ(submit(queues[0], {.signals = {second}, .signal_values = {7}}), VK_SUCCESS);
  // The wait sits on the other queue and can finish only through the GPU's move of `second` from 0
  // to 7, as the host never signals it.
  ASSERT_EQ(submit(queues[1], {.waits = {second}, .wait_values = {7}}, fence), VK_SUCCESS);
  EXPECT_EQ(wait(fence), VK_SUCCESS);
  EXPECT_EQ(wait_values({first, second}, {5, 7}, true, kForever), VK_SUCCESS);
}

TEST_F(QueueTest, AnExportableFenceHandsOverTheSyncFileOfItsSubmission) {
  VkExportFenceCreateInfo exported{VK_STRUCTURE_TYPE_EXPORT_FENCE_CREATE_INFO, nullptr,
                                   VK_EXTERNAL_FENCE_HANDLE_TYPE_SYNC_FD_BIT};
  VkFenceCreateInfo info{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO, &exported};
  VkFence fence = VK_NULL_HANDLE;
  ASSERT_EQ(QUOR_VK(vkCreateFence)(device, &info, nullptr, &fence), VK_SUCCESS);
  // make_fence takes no chain, so this fence is added by hand for TearDown to destroy.
  fences.push_back(fence);
  ASSERT_EQ(QUOR_VK(vkQueueSubmit)(queues[0], 0, nullptr, fence), VK_SUCCESS);
  EXPECT_EQ(wait(fence), VK_SUCCESS);
  VkFenceGetFdInfoKHR get{VK_STRUCTURE_TYPE_FENCE_GET_FD_INFO_KHR, nullptr, fence,
                          VK_EXTERNAL_FENCE_HANDLE_TYPE_SYNC_FD_BIT};
  int fd = -1;
  ASSERT_EQ(QUOR_VK(vkGetFenceFdKHR)(device, &get, &fd), VK_SUCCESS);
  // Vulkan would allow -1 for a fence that has already signalled; this test asks for a real file,
  // which it then owns and closes.
  EXPECT_GE(fd, 0);
  close(fd);
}

// A command buffer whose recording failed ends its batch's command buffers there; the batch's signals still run, and so
// do command buffers that recorded nothing. A device mask of 0 leaves its command buffer out.
TEST_F(QueueTest, ABatchSubmitsItsCommandBuffersUpToOneThatFailed) {
  VkCommandBuffer buffers[2] = {};
  begin_command_buffers(buffers);
  // A dispatch without a pipeline fails its recording.
  QUOR_VK(vkCmdDispatch)(buffers[1], 1, 1, 1);
  EXPECT_EQ(QUOR_VK(vkEndCommandBuffer)(buffers[0]), VK_SUCCESS);
  // vkCmdDispatch returns nothing, so the recording error comes out here.
  ASSERT_NE(QUOR_VK(vkEndCommandBuffer)(buffers[1]), VK_SUCCESS);

  VkSemaphore semaphore = make_semaphore();
  VkFence fence = make_fence();
  // The mask of 1 keeps buffers[0] and the 0 drops buffers[1], the one that failed.
  const uint32_t masks[] = {1, 0};
  VkDeviceGroupSubmitInfo group{VK_STRUCTURE_TYPE_DEVICE_GROUP_SUBMIT_INFO};
  group.commandBufferCount = 2;
  group.pCommandBufferDeviceMasks = masks;
  // The first round has no masks and runs into the failed command buffer; the second leaves it out
  // through its mask. Both must signal the semaphore and the fence.
  for (const void* chain : {static_cast<const void*>(nullptr), static_cast<const void*>(&group)}) {
    VkSubmitInfo info{VK_STRUCTURE_TYPE_SUBMIT_INFO, chain};
    info.commandBufferCount = 2;
    info.pCommandBuffers = buffers;
    info.signalSemaphoreCount = 1;
    info.pSignalSemaphores = &semaphore;
    ASSERT_EQ(QUOR_VK(vkQueueSubmit)(queues[0], 1, &info, fence), VK_SUCCESS);
    // This wait uses up the signal, so the next round can signal the same semaphore again.
    ASSERT_EQ(submit(queues[1], {.waits = {semaphore}}), VK_SUCCESS);
    EXPECT_EQ(wait(fence), VK_SUCCESS);
    EXPECT_EQ(QUOR_VK(vkResetFences)(device, 1, &fence), VK_SUCCESS);
  }
}

TEST_F(QueueTest, CommandBuffersSetAndResetEventsBehindTheirWork) {
  VkEventCreateInfo event_info{VK_STRUCTURE_TYPE_EVENT_CREATE_INFO};
  VkEvent event = VK_NULL_HANDLE;
  ASSERT_EQ(QUOR_VK(vkCreateEvent)(device, &event_info, nullptr, &event), VK_SUCCESS);
  VkCommandBuffer buffers[2] = {};
  begin_command_buffers(buffers);
  QUOR_VK(vkCmdSetEvent)(buffers[0], event, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT);
  QUOR_VK(vkCmdResetEvent)(buffers[1], event, VK_PIPELINE_STAGE_TRANSFER_BIT);
  for (VkCommandBuffer buffer : buffers) ASSERT_EQ(QUOR_VK(vkEndCommandBuffer)(buffer), VK_SUCCESS);

  // The set runs on queue 0 and the reset on queue 1. Waiting for the fence in each round is what
  // orders the two queues, so the status read is the one left by that round's command buffer.
  for (uint32_t index = 0; index < 2; ++index) {
    VkFence fence = make_fence();
    VkSubmitInfo info{VK_STRUCTURE_TYPE_SUBMIT_INFO};
    info.commandBufferCount = 1;
    info.pCommandBuffers = &buffers[index];
    ASSERT_EQ(QUOR_VK(vkQueueSubmit)(queues[index], 1, &info, fence), VK_SUCCESS);
    EXPECT_EQ(wait(fence), VK_SUCCESS);
    EXPECT_EQ(QUOR_VK(vkGetEventStatus)(device, event), index == 0 ? VK_EVENT_SET : VK_EVENT_RESET);
  }
  QUOR_VK(vkDestroyEvent)(device, event, nullptr);
}

// A simultaneous-use command buffer is replayed for each submission: both of two submissions in flight set its event.
TEST_F(QueueTest, ASimultaneousUseCommandBufferRunsAtEverySubmission) {
  VkEventCreateInfo event_info{VK_STRUCTURE_TYPE_EVENT_CREATE_INFO};
  VkEvent host = VK_NULL_HANDLE, event = VK_NULL_HANDLE;
  ASSERT_EQ(QUOR_VK(vkCreateEvent)(device, &event_info, nullptr, &host), VK_SUCCESS);
  ASSERT_EQ(QUOR_VK(vkCreateEvent)(device, &event_info, nullptr, &event), VK_SUCCESS);
  VkCommandBuffer buffers[2] = {};
  begin_command_buffers(buffers);
  VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  // Without this flag a command buffer may not be submitted again while an earlier submission of
  // it is pending, which is the case on the two queues below.
  begin.flags = VK_COMMAND_BUFFER_USAGE_SIMULTANEOUS_USE_BIT;
  ASSERT_EQ(QUOR_VK(vkBeginCommandBuffer)(buffers[0], &begin), VK_SUCCESS);
  record_wait_then_set(buffers[0], host, event);
  ASSERT_EQ(QUOR_VK(vkEndCommandBuffer)(buffers[0]), VK_SUCCESS);

  VkFence fences_in_flight[2] = {make_fence(), make_fence()};
  VkSubmitInfo info{VK_STRUCTURE_TYPE_SUBMIT_INFO};
  info.commandBufferCount = 1;
  info.pCommandBuffers = &buffers[0];
  for (uint32_t index = 0; index < 2; ++index)
    ASSERT_EQ(QUOR_VK(vkQueueSubmit)(queues[index], 1, &info, fences_in_flight[index]), VK_SUCCESS);
  // Both submissions are stopped at `host`, so neither can have set `event`.
  EXPECT_EQ(QUOR_VK(vkGetEventStatus)(device, event), VK_EVENT_RESET);
  EXPECT_EQ(QUOR_VK(vkSetEvent)(device, host), VK_SUCCESS);
  for (VkFence fence : fences_in_flight) EXPECT_EQ(wait(fence), VK_SUCCESS);
  EXPECT_EQ(QUOR_VK(vkGetEventStatus)(device, event), VK_EVENT_SET);

  // Once more, now that both replays have gone.
  EXPECT_EQ(QUOR_VK(vkResetEvent)(device, event), VK_SUCCESS);
  EXPECT_EQ(QUOR_VK(vkResetFences)(device, 1, &fences_in_flight[0]), VK_SUCCESS);
  ASSERT_EQ(QUOR_VK(vkQueueSubmit)(queues[0], 1, &info, fences_in_flight[0]), VK_SUCCESS);
  EXPECT_EQ(wait(fences_in_flight[0]), VK_SUCCESS);
  EXPECT_EQ(QUOR_VK(vkGetEventStatus)(device, event), VK_EVENT_SET);
  QUOR_VK(vkDestroyEvent)(device, host, nullptr);
  QUOR_VK(vkDestroyEvent)(device, event, nullptr);
}

// A command buffer waits for an event that the host sets; what follows the wait, a set of another event, waits too.
TEST_F(QueueTest, ACommandBufferWaitsForAnEventOfTheHost) {
  VkEventCreateInfo event_info{VK_STRUCTURE_TYPE_EVENT_CREATE_INFO};
  VkEvent host = VK_NULL_HANDLE, behind = VK_NULL_HANDLE;
  ASSERT_EQ(QUOR_VK(vkCreateEvent)(device, &event_info, nullptr, &host), VK_SUCCESS);
  ASSERT_EQ(QUOR_VK(vkCreateEvent)(device, &event_info, nullptr, &behind), VK_SUCCESS);
  VkCommandBuffer buffers[2] = {};
  begin_command_buffers(buffers);
  record_wait_then_set(buffers[0], host, behind);
  ASSERT_EQ(QUOR_VK(vkEndCommandBuffer)(buffers[0]), VK_SUCCESS);

  VkFence fence = make_fence();
  VkSubmitInfo info{VK_STRUCTURE_TYPE_SUBMIT_INFO};
  info.commandBufferCount = 1;
  info.pCommandBuffers = &buffers[0];
  ASSERT_EQ(QUOR_VK(vkQueueSubmit)(queues[0], 1, &info, fence), VK_SUCCESS);
  EXPECT_EQ(wait(fence, 1'000'000), VK_TIMEOUT);
  // The set recorded after the wait must not have run, even though its command buffer was
  // submitted.
  EXPECT_EQ(QUOR_VK(vkGetEventStatus)(device, behind), VK_EVENT_RESET);
  EXPECT_EQ(QUOR_VK(vkSetEvent)(device, host), VK_SUCCESS);
  EXPECT_EQ(wait(fence), VK_SUCCESS);
  EXPECT_EQ(QUOR_VK(vkGetEventStatus)(device, behind), VK_EVENT_SET);
  QUOR_VK(vkDestroyEvent)(device, host, nullptr);
  QUOR_VK(vkDestroyEvent)(device, behind, nullptr);
}

// A queue keeps the events of work that has completed until it needs their room: many completed submissions of one
// class leave a later one, still held back by the host, what a semaphore signal and a fence wait for.
TEST_F(QueueTest, WorkHeldBackAfterManyCompletedSubmissionsIsWaitedFor) {
  VkEventCreateInfo event_info{VK_STRUCTURE_TYPE_EVENT_CREATE_INFO};
  VkEvent host = VK_NULL_HANDLE, behind = VK_NULL_HANDLE, other = VK_NULL_HANDLE;
  for (VkEvent* event : {&host, &behind, &other})
    ASSERT_EQ(QUOR_VK(vkCreateEvent)(device, &event_info, nullptr, event), VK_SUCCESS);
  VkCommandBuffer buffers[2] = {};
  begin_command_buffers(buffers);
  record_wait_then_set(buffers[0], host, behind);
  QUOR_VK(vkCmdSetEvent)(buffers[1], other, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT);
  for (VkCommandBuffer buffer : buffers) ASSERT_EQ(QUOR_VK(vkEndCommandBuffer)(buffer), VK_SUCCESS);

  // More completed submissions than a class holds events of its last work.
  constexpr int kCompletedSubmissions = 10;
  VkFence completed = make_fence();
  VkSubmitInfo info{VK_STRUCTURE_TYPE_SUBMIT_INFO};
  info.commandBufferCount = 1;
  for (int round = 0; round < kCompletedSubmissions; ++round) {
    info.pCommandBuffers = &buffers[1];
    ASSERT_EQ(QUOR_VK(vkQueueSubmit)(queues[0], 1, &info, completed), VK_SUCCESS);
    // Waiting in every round makes sure that the submission has completed, and lets buffers[1],
    // which was begun without the simultaneous-use flag, be submitted again.
    ASSERT_EQ(wait(completed), VK_SUCCESS);
    ASSERT_EQ(QUOR_VK(vkResetFences)(device, 1, &completed), VK_SUCCESS);
  }
  VkSemaphore semaphore = make_semaphore();
  VkFence held = make_fence(), on_other_queue = make_fence();
  // From here on the order is a chain: `host` releases buffers[0], whose batch signals the
  // semaphore and `held`, and the semaphore releases the batch on queue 1.
  info.pCommandBuffers = &buffers[0];
  info.signalSemaphoreCount = 1;
  info.pSignalSemaphores = &semaphore;
  ASSERT_EQ(QUOR_VK(vkQueueSubmit)(queues[0], 1, &info, held), VK_SUCCESS);
  ASSERT_EQ(submit(queues[1], {.waits = {semaphore}}, on_other_queue), VK_SUCCESS);
  EXPECT_EQ(wait(held, 1'000'000), VK_TIMEOUT);
  // If the signal relied on one of the completed submissions instead of the held one, this fence
  // would be signalled too early.
  EXPECT_EQ(wait(on_other_queue, 1'000'000), VK_TIMEOUT);
  EXPECT_EQ(QUOR_VK(vkSetEvent)(device, host), VK_SUCCESS);
  EXPECT_EQ(wait(on_other_queue), VK_SUCCESS);
  EXPECT_EQ(wait(held), VK_SUCCESS);
  EXPECT_EQ(QUOR_VK(vkGetEventStatus)(device, behind), VK_EVENT_SET);
  for (VkEvent event : {host, behind, other}) QUOR_VK(vkDestroyEvent)(device, event, nullptr);
}

// Each round: queue 0 waits for the host's value and signals the next, queue 1 waits for that and signals the one
// after, which the host waits for before it signals the next round. Every submission is made before its value is
// signalled, from threads of its own; a third thread sets and resets an event meanwhile.
TEST_F(QueueTest, TwoQueuesAndTheHostTakeTurnsOnOneTimeline) {
  constexpr uint64_t kRounds = 1000;
  VkSemaphore timeline = make_timeline();
  VkFence last = make_fence();
  // `step` is 1 for queue 0 and 2 for queue 1. In round 1 the base is 3, so queue 0 waits for 4
  // and signals 5, and queue 1 waits for 5 and signals 6, which the host waits for before round 2.
  auto submitter = [&](VkQueue queue, uint64_t step) {
    for (uint64_t round = 0; round < kRounds; ++round) {
      const uint64_t base = 3 * round;
      // Only the final submission of queue 1 carries the fence: round 999 has base 2997, so it
      // waits for 2999 and signals 3000.
      const VkFence fence = round + 1 == kRounds && step == 2 ? last : VK_NULL_HANDLE;
      EXPECT_EQ(submit(queue,
                       {.waits = {timeline},
                        .wait_values = {base + step},
                        .signals = {timeline},
                        .signal_values = {base + step + 1}},
                       fence),
                VK_SUCCESS);
    }
  };
  VkEventCreateInfo event_info{VK_STRUCTURE_TYPE_EVENT_CREATE_INFO};
  VkEvent event = VK_NULL_HANDLE;
  ASSERT_EQ(QUOR_VK(vkCreateEvent)(device, &event_info, nullptr, &event), VK_SUCCESS);
  std::atomic<bool> done{false};
  // No command buffer uses this event, and only this thread touches it until it is joined. The
  // status is not checked; the calls are there to run alongside the submissions and waits.
  std::thread flipper([&] {
    while (!done.load()) {
      EXPECT_EQ(QUOR_VK(vkSetEvent)(device, event), VK_SUCCESS);
      EXPECT_EQ(QUOR_VK(vkResetEvent)(device, event), VK_SUCCESS);
      QUOR_VK(vkGetEventStatus)(device, event);
    }
  });
  // Each queue gets a single submitting thread, since Vulkan requires access to a queue to be
  // synchronised by the caller.
  std::thread first(submitter, queues[0], 1), second(submitter, queues[1], 2);
  for (uint64_t round = 0; round < kRounds; ++round) {
    // Round 0 waits for 0, which the timeline holds from the start, so the host goes first.
    ASSERT_EQ(wait_values({timeline}, {3 * round}, false, kForever), VK_SUCCESS);
    ASSERT_EQ(host_signal(timeline, 3 * round + 1), VK_SUCCESS);
  }
  // Joining first means that `last` has been submitted before the host waits for it.
  first.join();
  second.join();
  EXPECT_EQ(wait(last), VK_SUCCESS);
  EXPECT_EQ(wait_values({timeline}, {3 * kRounds}, true, kForever), VK_SUCCESS);
  EXPECT_EQ(counter(timeline), 3 * kRounds);
  // The flipper has to be stopped and joined before its event is destroyed.
  done.store(true);
  flipper.join();
  QUOR_VK(vkDestroyEvent)(device, event, nullptr);
}

}  // namespace
}  // namespace quor::test
