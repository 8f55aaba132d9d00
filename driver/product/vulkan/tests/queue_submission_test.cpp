#include "vulkan/src/commands/command_entries.h"
#include "vulkan/tests/failing_allocator.h"
#include "vulkan/tests/submission_fixture.h"

namespace quor::vulkan {
namespace {

using test::kForever;
using test::QueueSubmission;

TEST_F(QueueSubmission, FencesAndSemaphoresFollowWorkThatIsStillRunning) {
  sim::control::hold_jobs();
  add_work(0, free_word());
  VkFence alone = make_fence(), other_queue = make_fence();
  ASSERT_EQ(vkQueueSubmit(queues[0], 0, nullptr, alone), VK_SUCCESS);
  VkSemaphore semaphore = make_semaphore(false);
  ASSERT_EQ(signal(0, semaphore), VK_SUCCESS);
  ASSERT_EQ(wait_then_fence(1, semaphore, other_queue), VK_SUCCESS);
  EXPECT_EQ(status(alone), VK_NOT_READY);
  EXPECT_EQ(status(other_queue), VK_NOT_READY);
  sim::control::release_jobs();
  EXPECT_EQ(wait(alone), VK_SUCCESS);
  EXPECT_EQ(wait(other_queue), VK_SUCCESS);
}

// A wait for any of two values, of which one has a signal behind running work and the other none, sleeps on that
// signal's work; a host signal of the other value wakes it too.
TEST_F(QueueSubmission, AWaitForAnyWakesForWhatItCollectedAndForTheHost) {
  for (bool by_host : {false, true}) {
    sim::control::hold_jobs();
    add_work(0, free_word());
    VkSemaphore submitted = make_semaphore(true), unsignalled = make_semaphore(true);
    ASSERT_EQ(signal(0, submitted, 1), VK_SUCCESS);
    timeline_signal* collected = from_handle<semaphore>(submitted)->signals;
    ASSERT_NE(collected, nullptr);

    std::atomic<bool> finished{false};
    VkResult result = VK_NOT_READY;
    std::thread waiter([&] {
      const VkSemaphore both[] = {submitted, unsignalled};
      const uint64_t values[] = {1, 1};
      VkSemaphoreWaitInfo info{
          VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO, nullptr, VK_SEMAPHORE_WAIT_ANY_BIT, 2, both, values};
      result = vkWaitSemaphores(device, &info, 60'000'000'000);
      finished = true;
    });
    // The waiter holds the record it sleeps on.
    bool slept_on_it = false;
    while (!slept_on_it && !finished) {
      std::lock_guard lock(record().sync_state->mutex);
      slept_on_it = collected->host_waiters > 0;
    }
    if (by_host) {
      VkSemaphoreSignalInfo info{VK_STRUCTURE_TYPE_SEMAPHORE_SIGNAL_INFO, nullptr, unsignalled, 1};
      EXPECT_EQ(vkSignalSemaphore(device, &info), VK_SUCCESS);
    } else {
      sim::control::release_jobs();
    }
    waiter.join();
    sim::control::release_jobs();
    EXPECT_TRUE(slept_on_it) << by_host;
    EXPECT_EQ(result, VK_SUCCESS) << by_host;
  }
}

TEST_F(QueueSubmission, AFaultLosesItsQueueForGood) {
  uint64_t on_the_stack = 0;  // The GPU cannot reach it: the job faults, once the submission is in.
  ASSERT_NO_FATAL_FAILURE(fault_queue(0, on_the_stack));
  EXPECT_EQ(vkQueueWaitIdle(queues[0]), VK_ERROR_DEVICE_LOST);
  EXPECT_EQ(vkQueueSubmit(queues[0], 0, nullptr, VK_NULL_HANDLE), VK_ERROR_DEVICE_LOST);
  EXPECT_EQ(on_the_stack, 0u);

  // The other queue goes on, until its GPU work reports a fault through its word.
  EXPECT_EQ(vkQueueWaitIdle(queues[1]), VK_SUCCESS);
  std::atomic_ref(*backend(1).fault_word).store(1);
  EXPECT_EQ(vkQueueWaitIdle(queues[1]), VK_ERROR_DEVICE_LOST);
  EXPECT_EQ(vkQueueSubmit(queues[1], 0, nullptr, VK_NULL_HANDLE), VK_ERROR_DEVICE_LOST);
  EXPECT_EQ(vkDeviceWaitIdle(device), VK_ERROR_DEVICE_LOST);
}

// GPU work that waits for an event goes on once the host sets it.
TEST_F(QueueSubmission, TheHostReleasesWorkThatWaitsForAnEvent) {
  VkEvent handle = make_event();
  RefPtr<cmar_event> waiting = wait_for_event(0, handle);
  ASSERT_TRUE(waiting);
  EXPECT_FALSE(is_final(cmar_event_get_status(*waiting)));
  EXPECT_EQ(vkSetEvent(device, handle), VK_SUCCESS);
  EXPECT_EQ(cmar_event_wait(*waiting), EventStatus::Complete);
  EXPECT_EQ(vkGetEventStatus(device, handle), VK_EVENT_SET);
  EXPECT_EQ(vkResetEvent(device, handle), VK_SUCCESS);
  EXPECT_EQ(vkGetEventStatus(device, handle), VK_EVENT_RESET);
  vkDestroyEvent(device, handle, nullptr);
}

// Batches of recorded commands, as recording leaves them: each runs behind the earlier work that its masks name.
TEST_F(QueueSubmission, JobBatchesRunAfterTheWorkThatTheyWaitFor) {
  // Ready jobs run in an order of the seed's, so that only the dependencies keep the second behind the first.
  for (uint32_t seed = 1; seed <= 8; ++seed) {
    sim::control::shuffle_jobs(seed);
    auto& times = *reinterpret_cast<std::array<uint64_t, 2>*>(free_word());
    times = {};
    std::array<job_batch, 2> batches{};
    std::array<command_buffer_backend, 2> command_buffers{};
    for (uint32_t index = 0; index < 2; ++index) {
      auto* job = new (reinterpret_cast<void*>(memory.address + 64 * jobs++)) gpu::WriteValueJob{};
      job->target = reinterpret_cast<uint64_t>(&times[index]);
      batches[index].head = batches[index].tail = &job->header;
      batches[index].kind_mask = static_cast<uint8_t>(batch_kind::compute);
      batches[index].source_mask = static_cast<stage_mask>(stage_class::compute);
      command_buffers[index].list.append_batch(batches[index]);
    }
    sim::control::hold_jobs();
    command_buffer_backend* first[] = {&command_buffers[0]};
    ASSERT_EQ(queue::submit(backend(0), first), Result::Ok);
    VkSemaphore semaphore = make_semaphore(false);
    ASSERT_EQ(signal(0, semaphore), VK_SUCCESS);
    // The other queue waits for the signal with its compute work, which the second batch is.
    VkFence fence = make_fence();
    ASSERT_EQ(wait_then_fence(1, semaphore, VK_NULL_HANDLE), VK_SUCCESS);
    command_buffer_backend* second[] = {&command_buffers[1]};
    ASSERT_EQ(queue::submit(backend(1), second), Result::Ok);
    ASSERT_EQ(vkQueueSubmit(queues[1], 0, nullptr, fence), VK_SUCCESS);
    EXPECT_EQ(status(fence), VK_NOT_READY);
    sim::control::release_jobs();
    EXPECT_EQ(wait(fence), VK_SUCCESS);
    EXPECT_NE(times[0], 0u);
    EXPECT_NE(times[1], 0u);
    EXPECT_LE(times[0], times[1]) << seed;
  }
  sim::control::shuffle_jobs(0);
}

// Work of a class that does not wait for the class's earlier work leaves more events of last work than the queue holds
// unjoined: work that waits for the class, and a fence, still wait for every one of them, also for the first, which
// waits for the host.
TEST_F(QueueSubmission, WorkThatWaitsForAClassWaitsForAllOfItsLastWork) {
  constexpr uint32_t kIndependent = 2 * kHeldWorkEvents + 1;
  for (uint32_t seed = 1; seed <= 3; ++seed) {
    sim::control::shuffle_jobs(seed);
    auto& times = *reinterpret_cast<std::array<uint64_t, kIndependent + 1>*>(free_word());
    times = {};
    VkEvent gate = make_event();
    std::array<job_batch, kIndependent + 1> batches{};
    command_buffer_backend command_buffer{};
    for (uint32_t index = 0; index < batches.size(); ++index) {
      job_batch& batch = batches[index];
      batch.kind_mask = static_cast<uint8_t>(batch_kind::compute);
      // The last waits for the compute work before it; the rest for nothing.
      if (index == kIndependent) batch.source_mask = static_cast<stage_mask>(stage_class::compute);
      if (index == 0) {
        batch.submission = batch_submission::wait_event;
        batch.event_address = from_handle<event>(gate)->word.address;
      } else {
        auto* job = new (reinterpret_cast<void*>(memory.address + 64 * jobs++)) gpu::WriteValueJob{};
        job->target = reinterpret_cast<uint64_t>(&times[index]);
        batch.head = batch.tail = &job->header;
      }
      command_buffer.list.append_batch(batch);
    }
    command_buffer_backend* submitted[] = {&command_buffer};
    ASSERT_EQ(queue::submit(backend(0), submitted), Result::Ok);
    VkFence fence = make_fence();
    ASSERT_EQ(vkQueueSubmit(queues[0], 0, nullptr, fence), VK_SUCCESS);
    EXPECT_EQ(vkWaitForFences(device, 1, &fence, VK_TRUE, 10'000'000), VK_TIMEOUT) << seed;
    EXPECT_EQ(times[kIndependent], 0u) << seed;
    EXPECT_EQ(vkSetEvent(device, gate), VK_SUCCESS);
    EXPECT_EQ(wait(fence), VK_SUCCESS);
    for (uint32_t index = 1; index < kIndependent; ++index) {
      EXPECT_NE(times[index], 0u) << seed;
      EXPECT_LE(times[index], times[kIndependent]) << seed;
    }
    vkDestroyEvent(device, gate, nullptr);
  }
  sim::control::shuffle_jobs(0);
}

// A host signal below a value that the GPU is still to signal leaves that value submitted: a later wait between the
// two goes to the queue at once, and runs once the GPU's signal has.
TEST_F(QueueSubmission, AHostSignalBelowAPendingSignalKeepsItSubmitted) {
  sim::control::hold_jobs();
  add_work(0, free_word());
  VkSemaphore timeline = make_semaphore(true);
  ASSERT_EQ(signal(0, timeline, 10), VK_SUCCESS);
  const VkSemaphoreSignalInfo host{VK_STRUCTURE_TYPE_SEMAPHORE_SIGNAL_INFO, nullptr, timeline, 5};
  ASSERT_EQ(vkSignalSemaphore(device, &host), VK_SUCCESS);

  const uint64_t value = 8;
  VkTimelineSemaphoreSubmitInfo values{VK_STRUCTURE_TYPE_TIMELINE_SEMAPHORE_SUBMIT_INFO};
  values.waitSemaphoreValueCount = 1;
  values.pWaitSemaphoreValues = &value;
  const VkPipelineStageFlags stages = VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT;
  VkSubmitInfo info{VK_STRUCTURE_TYPE_SUBMIT_INFO, &values};
  info.waitSemaphoreCount = 1;
  info.pWaitSemaphores = &timeline;
  info.pWaitDstStageMask = &stages;
  VkFence fence = make_fence();
  ASSERT_EQ(vkQueueSubmit(queues[1], 1, &info, fence), VK_SUCCESS);
  const bool deferred = from_handle<queue>(queues[1])->deferred != nullptr;
  EXPECT_FALSE(deferred);
  EXPECT_EQ(status(fence), VK_NOT_READY);
  sim::control::release_jobs();
  if (deferred) {
    // A batch left deferred would hold the device's idle wait for ever.
    ASSERT_EQ(vkQueueWaitIdle(queues[0]), VK_SUCCESS);
    const VkSemaphoreSignalInfo release{VK_STRUCTURE_TYPE_SEMAPHORE_SIGNAL_INFO, nullptr, timeline, 11};
    ASSERT_EQ(vkSignalSemaphore(device, &release), VK_SUCCESS);
  }
  EXPECT_EQ(wait(fence), VK_SUCCESS);
  uint64_t reached = 0;
  ASSERT_EQ(vkGetSemaphoreCounterValue(device, timeline, &reached), VK_SUCCESS);
  EXPECT_GE(reached, 10u);
}

// An imported sync file of -1 has already signalled: a wait for the semaphore after it waits for nothing, not for the
// signal that the semaphore held before.
TEST_F(QueueSubmission, AnImportOfASignalledSyncFileReplacesThePendingSignal) {
  sim::control::hold_jobs();
  add_work(0, free_word());
  VkSemaphore semaphore = make_semaphore(false);
  ASSERT_EQ(signal(0, semaphore), VK_SUCCESS);
  const VkImportSemaphoreFdInfoKHR import{
      VK_STRUCTURE_TYPE_IMPORT_SEMAPHORE_FD_INFO_KHR, nullptr, semaphore, VK_SEMAPHORE_IMPORT_TEMPORARY_BIT,
      VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_SYNC_FD_BIT,  -1};
  ASSERT_EQ(vkImportSemaphoreFdKHR(device, &import), VK_SUCCESS);
  VkFence fence = make_fence();
  ASSERT_EQ(wait_then_fence(1, semaphore, fence), VK_SUCCESS);
  // The compute work of the other queue waits for nothing.
  EXPECT_FALSE(backend(1).stage_slots[2].wait_event);
  sim::control::release_jobs();
  EXPECT_EQ(wait(fence), VK_SUCCESS);
}

// The back-end's operations, counting the back-end records that live.
std::atomic<int> live_backends{0};
const backend_operations* built_operations = nullptr;

backend_operations counting_operations() {
  built_operations = &backend_operations_in_use();
  backend_operations counting = *built_operations;
  counting.create = [](device_backend& device, const allocation_callbacks& callbacks, bool is_protected) {
    command_buffer_backend* made = built_operations->create(device, callbacks, is_protected);
    if (made) ++live_backends;
    return made;
  };
  counting.destroy = [](command_buffer_backend& backend) {
    --live_backends;
    built_operations->destroy(backend);
  };
  return counting;
}

// A simultaneous-use command buffer's private copy lives until the work submitted before it has completed, even when
// its release cannot be queued behind that work.
TEST_F(QueueSubmission, AReplayedCommandBufferOutlivesTheWorkBeforeIt) {
  VkCommandPoolCreateInfo pool_info{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
  VkCommandPool pool = VK_NULL_HANDLE;
  ASSERT_EQ(vkCreateCommandPool(device, &pool_info, nullptr, &pool), VK_SUCCESS);
  VkCommandBufferAllocateInfo allocate{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO, nullptr, pool,
                                       VK_COMMAND_BUFFER_LEVEL_PRIMARY, 1};
  VkCommandBuffer commands = VK_NULL_HANDLE;
  ASSERT_EQ(vkAllocateCommandBuffers(device, &allocate, &commands), VK_SUCCESS);
  const VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO, nullptr,
                                       VK_COMMAND_BUFFER_USAGE_SIMULTANEOUS_USE_BIT};
  ASSERT_EQ(vkBeginCommandBuffer(commands, &begin), VK_SUCCESS);
  ASSERT_EQ(vkEndCommandBuffer(commands), VK_SUCCESS);
  VkSubmitInfo info{VK_STRUCTURE_TYPE_SUBMIT_INFO};
  info.commandBufferCount = 1;
  info.pCommandBuffers = &commands;

  const backend_operations counting = counting_operations();
  use_backend_operations(&counting);
  // The driver's own allocation of the submission queues the release; the second time it fails.
  for (const int fail_at : {0, 1}) {
    test::FailingAllocator system(fail_at);
    sim::control::hold_jobs();
    add_work(0, free_word());
    route_system_allocations(system.callbacks());
    EXPECT_EQ(vkQueueSubmit(queues[0], 1, &info, VK_NULL_HANDLE), VK_SUCCESS) << fail_at;
    route_system_allocations(nullptr);
    EXPECT_EQ(system.allocations(), 1) << fail_at;
    // The copy is still there while the work before it waits.
    EXPECT_EQ(live_backends, 1) << fail_at;
    sim::control::release_jobs();
    EXPECT_EQ(vkQueueWaitIdle(queues[0]), VK_SUCCESS);
    EXPECT_EQ(live_backends, 0) << fail_at;
  }
  use_backend_operations(nullptr);
  vkDestroyCommandPool(device, pool, nullptr);
}

// A present's marker is freed by the queue once the work before it is done, and at once when it cannot be queued.
TEST(QueueImageMarker, FreesItsRecordWhetherOrNotItIsQueued) {
  VkInstanceCreateInfo instance_info{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
  VkInstance instance = VK_NULL_HANDLE;
  ASSERT_EQ(vkCreateInstance(&instance_info, nullptr, &instance), VK_SUCCESS);
  uint32_t count = 1;
  VkPhysicalDevice physical_device;
  ASSERT_EQ(vkEnumeratePhysicalDevices(instance, &count, &physical_device), VK_SUCCESS);
  const float priority = 1.0f;
  VkDeviceQueueCreateInfo queue_info{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
  queue_info.queueCount = 1;
  queue_info.pQueuePriorities = &priority;
  VkDeviceCreateInfo device_info{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
  device_info.queueCreateInfoCount = 1;
  device_info.pQueueCreateInfos = &queue_info;
  test::FailingAllocator device_memory;
  VkDevice device = VK_NULL_HANDLE;
  ASSERT_EQ(vkCreateDevice(physical_device, &device_info, device_memory.callbacks(), &device), VK_SUCCESS);
  VkQueue queue;
  vkGetDeviceQueue(device, 0, 0, &queue);
  const VkImage image = reinterpret_cast<VkImage>(uintptr_t{0x1000});
  const size_t live = device_memory.live();

  EXPECT_EQ(queue_image_marker(VK_NULL_HANDLE, nullptr, queue), VK_SUCCESS);
  EXPECT_EQ(queue_image_marker(image, nullptr, queue), VK_SUCCESS);
  ASSERT_EQ(vkQueueWaitIdle(queue), VK_SUCCESS);
  EXPECT_EQ(device_memory.live(), live);

  // The queue's own record of the callback is the first allocation of the system's.
  test::FailingAllocator system(1);
  route_system_allocations(system.callbacks());
  const VkResult refused = queue_image_marker(image, nullptr, queue);
  route_system_allocations(nullptr);
  EXPECT_EQ(refused, VK_ERROR_OUT_OF_HOST_MEMORY);
  EXPECT_EQ(device_memory.live(), live);

  vkDestroyDevice(device, device_memory.callbacks());
  vkDestroyInstance(instance, nullptr);
  EXPECT_EQ(device_memory.live(), 0u);
}

// A value that the GPU has signalled is the semaphore's at once, also while a host wait for all of two values still
// sleeps on its signal because the other has not come.
TEST_F(QueueSubmission, ASignalledValueShowsWhileAWaitForAllHoldsItsRecord) {
  // The second queue's signal waits for the event, which the host sets last.
  VkEvent gate = make_event();
  backend(1).stage_slots[2].work = {.events = {wait_for_event(1, gate)}, .count = 1};
  sim::control::hold_jobs();
  add_work(0, free_word());
  VkSemaphore first = make_semaphore(true), other = make_semaphore(true);
  ASSERT_EQ(signal(0, first, 1), VK_SUCCESS);
  ASSERT_EQ(signal(1, other, 1), VK_SUCCESS);
  const timeline_signal* records[] = {from_handle<semaphore>(first)->signals, from_handle<semaphore>(other)->signals};
  ASSERT_NE(records[0], nullptr);
  ASSERT_NE(records[1], nullptr);

  std::atomic<bool> finished{false};
  VkResult result = VK_NOT_READY;
  std::thread waiter([&] {
    const VkSemaphore both[] = {first, other};
    const uint64_t values[] = {1, 1};
    VkSemaphoreWaitInfo info{VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO, nullptr, 0, 2, both, values};
    result = vkWaitSemaphores(device, &info, kForever);
    finished = true;
  });
  bool slept_on_both = false;
  while (!slept_on_both && !finished) {
    std::lock_guard lock(record().sync_state->mutex);
    slept_on_both = records[0]->host_waiters > 0 && records[1]->host_waiters > 0;
  }
  sim::control::release_jobs();
  ASSERT_EQ(vkQueueWaitIdle(queues[0]), VK_SUCCESS);
  uint64_t reached = 0;
  EXPECT_EQ(vkGetSemaphoreCounterValue(device, first, &reached), VK_SUCCESS);
  EXPECT_EQ(reached, 1u);
  EXPECT_FALSE(finished);
  EXPECT_EQ(vkSetEvent(device, gate), VK_SUCCESS);
  waiter.join();
  EXPECT_TRUE(slept_on_both);
  EXPECT_EQ(result, VK_SUCCESS);
  ASSERT_EQ(vkQueueWaitIdle(queues[1]), VK_SUCCESS);
  vkDestroyEvent(device, gate, nullptr);
}

// A fault that only a fence wait has seen refuses every later submission, with or without a fence.
TEST_F(QueueSubmission, AFaultSeenByAFenceRefusesLaterSubmissions) {
  uint64_t on_the_stack = 0;  // The GPU cannot reach it: the job faults, once the submission is in.
  ASSERT_NO_FATAL_FAILURE(fault_queue(0, on_the_stack));
  EXPECT_EQ(vkQueueSubmit(queues[0], 0, nullptr, VK_NULL_HANDLE), VK_ERROR_DEVICE_LOST);
  VkFence second = make_fence();
  EXPECT_EQ(vkQueueSubmit(queues[0], 0, nullptr, second), VK_ERROR_DEVICE_LOST);
}
}  // namespace
}  // namespace quor::vulkan
