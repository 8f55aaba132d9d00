// A device of two queues, whose queues can be given GPU work of the test's own, as recorded commands would give them.
#pragma once

#include <gtest/gtest.h>
#include <atomic>
#include <thread>
#include "cmem/gpu_heap.h"
#include "gpu/descriptors/job.h"
#include "simulator/kernel/control.h"
#include "vulkan/src/commands/backend_command_buffer.h"
#include "vulkan/src/commands/device_sync.h"
#include "vulkan/src/commands/semaphore_entries.h"
#include "vulkan/src/device.h"
#include "vulkan/src/entry/device_entries.h"
#include "vulkan/src/entry/instance_entries.h"
#include "vulkan/src/entry/sync_entries.h"
#include "vulkan/src/objects/semaphore.h"
#include "vulkan/src/objects/sync_objects.h"
#include "vulkan/src/queue.h"
#include "vulkan/src/resources/job_state.h"
#include "vulkan/src/wsi/queue_entries.h"

namespace quor::vulkan::test {

// As a Vulkan timeout in nanoseconds this is in effect no limit, so a wait that is given it can
// hang a test rather than fail it.
constexpr uint64_t kForever = UINT64_MAX;

// The fixture owns the instance, the device and one block of GPU memory, which add_work fills with
// jobs from its start and free_word divides into result words from its middle. Fences and
// semaphores made through the helpers are listed here and destroyed in TearDown.
class QueueSubmission : public ::testing::Test {
 protected:
  void SetUp() override {
    VkInstanceCreateInfo instance_info{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
    ASSERT_EQ(vkCreateInstance(&instance_info, nullptr, &instance), VK_SUCCESS);
    // Room for one physical device is offered: if there were more, the call would return
    // VK_INCOMPLETE and the assertion would stop the set-up.
    uint32_t count = 1;
    ASSERT_EQ(vkEnumeratePhysicalDevices(instance, &count, &physical_device), VK_SUCCESS);
    const float priorities[] = {1.0f, 1.0f};
    VkDeviceQueueCreateInfo queue_info{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
    queue_info.queueCount = 2;
    queue_info.pQueuePriorities = priorities;
    VkDeviceCreateInfo device_info{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
    device_info.queueCreateInfoCount = 1;
    device_info.pQueueCreateInfos = &queue_info;
    ASSERT_EQ(vkCreateDevice(physical_device, &device_info, nullptr, &device), VK_SUCCESS);
    for (uint32_t index = 0; index < 2; ++index) vkGetDeviceQueue(device, 0, index, &queues[index]);
    ASSERT_EQ(cmem_gpu_alloc(record().backend.job_state->second_heap, memory, 4096, 6), Result::Ok);
  }
  // Also runs after a SetUp that stopped half way, hence the checks for null handles.
  void TearDown() override {
    // Held jobs are let go first, because the wait for an idle device would otherwise wait for
    // work that cannot end.
    sim::control::release_jobs();
    if (device) {
      vkDeviceWaitIdle(device);
      for (VkFence fence : fences) vkDestroyFence(device, fence, nullptr);
      for (VkSemaphore semaphore : semaphores) vkDestroySemaphore(device, semaphore, nullptr);
      // The block comes from a heap of the device's, so it goes back before the device is
      // destroyed.
      if (memory) cmem_gpu_free(memory);
      vkDestroyDevice(device, nullptr);
    }
    if (instance) vkDestroyInstance(instance, nullptr);
  }

  vulkan::device& record() { return *from_handle<vulkan::device>(device); }
  queue_backend& backend(uint32_t index) { return from_handle<queue>(queues[index])->backend; }

  // A job that writes the GPU's clock to `target`, as compute work of the queue that later work must wait for.
  void add_work(uint32_t index, uint64_t target) {
    // Jobs lie 64 bytes apart: the first is at the start of the block, the second at 64. The
    // result words begin at 2048, so there is room for 32 jobs before the two areas meet.
    auto* job = new (reinterpret_cast<void*>(memory.address + 64 * jobs++)) gpu::WriteValueJob{};
    job->target = target;
    cmar_job_chain chain{reinterpret_cast<uint64_t>(job), gpu::CoreRequirement::WriteValue};
    queue_backend& queue = backend(index);
    RefPtr<cmar_event> event;
    ASSERT_EQ(cmar_enqueue_commands(*queue.cmd_queue, queue.client, &chain, nullptr, nullptr, nullptr, &event),
              Result::Ok);
    ASSERT_EQ(cmar_queue_flush(*queue.cmd_queue), Result::Ok);
    // The slot's earlier work is replaced, not added to: after two calls it names the second job's
    // event alone.
    queue.stage_slots[2].work = {.events = {event}, .count = 1};
  }
  // With no job yet this is the block's address plus 2048, and after one job plus 2056. The count
  // moves in add_work, so two calls without a job between them give the same word.
  uint64_t free_word() { return memory.address + 2048 + 8 * jobs; }

  // An event of the host's, and work on the queue that waits for it, flushed.
  VkEvent make_event() {
    // The event goes on no list of the fixture's, so the test that asks for it has to destroy it.
    VkEventCreateInfo info{VK_STRUCTURE_TYPE_EVENT_CREATE_INFO};
    VkEvent handle = VK_NULL_HANDLE;
    EXPECT_EQ(vkCreateEvent(device, &info, nullptr, &handle), VK_SUCCESS);
    return handle;
  }
  RefPtr<cmar_event> wait_for_event(uint32_t index, VkEvent handle) {
    queue_backend& queue = backend(index);
    RefPtr<cmar_event> waiting;
    // These helpers use EXPECT rather than ASSERT, since a GoogleTest ASSERT returns without a
    // value and so fits only functions that return void.
    EXPECT_EQ(cmar_enqueue_signal(*queue.cmd_queue, *queue.client, nullptr, nullptr,
                                  from_handle<event>(handle)->word.address, &waiting),
              Result::Ok);
    EXPECT_EQ(cmar_queue_flush(*queue.cmd_queue), Result::Ok);
    return waiting;
  }

  VkFence make_fence() {
    VkFenceCreateInfo info{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
    VkFence fence = VK_NULL_HANDLE;
    EXPECT_EQ(vkCreateFence(device, &info, nullptr, &fence), VK_SUCCESS);
    fences.push_back(fence);
    return fence;
  }
  VkSemaphore make_semaphore(bool timeline) {
    VkSemaphoreTypeCreateInfo type{VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO, nullptr, VK_SEMAPHORE_TYPE_TIMELINE};
    // Without the type structure in its chain, a semaphore is binary.
    VkSemaphoreCreateInfo info{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO, timeline ? &type : nullptr};
    VkSemaphore semaphore = VK_NULL_HANDLE;
    EXPECT_EQ(vkCreateSemaphore(device, &info, nullptr, &semaphore), VK_SUCCESS);
    semaphores.push_back(semaphore);
    return semaphore;
  }
  VkResult signal(uint32_t index, VkSemaphore semaphore, uint64_t value = 0) {
    // The batch has no command buffers: its signal simply follows what the queue was given before.
    // For a binary semaphore Vulkan ignores the value, so the default of 0 serves.
    VkTimelineSemaphoreSubmitInfo values{VK_STRUCTURE_TYPE_TIMELINE_SEMAPHORE_SUBMIT_INFO};
    values.signalSemaphoreValueCount = 1;
    values.pSignalSemaphoreValues = &value;
    VkSubmitInfo info{VK_STRUCTURE_TYPE_SUBMIT_INFO, &values};
    info.signalSemaphoreCount = 1;
    info.pSignalSemaphores = &semaphore;
    return vkQueueSubmit(queues[index], 1, &info, VK_NULL_HANDLE);
  }
  VkResult wait_then_fence(uint32_t index, VkSemaphore semaphore, VkFence fence) {
    const VkPipelineStageFlags stages = VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT;
    // An empty batch, so the fence signals once the semaphore's wait is over and the queue's
    // earlier work is done.
    VkSubmitInfo info{VK_STRUCTURE_TYPE_SUBMIT_INFO};
    info.waitSemaphoreCount = 1;
    info.pWaitSemaphores = &semaphore;
    info.pWaitDstStageMask = &stages;
    return vkQueueSubmit(queues[index], 1, &info, fence);
  }
  VkResult status(VkFence fence) { return vkGetFenceStatus(device, fence); }
  VkResult wait(VkFence fence) { return vkWaitForFences(device, 1, &fence, VK_TRUE, kForever); }

  // Faults queue `index` for good: work whose target is `unreachable`, a word of the host's that the GPU cannot reach,
  // submitted behind a fence, and a wait on that fence that sees the device lost.
  void fault_queue(uint32_t index, uint64_t& unreachable) {
    // The job is held until the fence has been submitted behind it. Otherwise it could fault
    // first, and the submission might report the loss instead of the wait.
    sim::control::hold_jobs();
    add_work(index, reinterpret_cast<uint64_t>(&unreachable));
    VkFence fence = make_fence();
    ASSERT_EQ(vkQueueSubmit(queues[index], 0, nullptr, fence), VK_SUCCESS);
    sim::control::release_jobs();
    EXPECT_EQ(wait(fence), VK_ERROR_DEVICE_LOST);
  }

  VkInstance instance = VK_NULL_HANDLE;
  VkPhysicalDevice physical_device = VK_NULL_HANDLE;
  VkDevice device = VK_NULL_HANDLE;
  VkQueue queues[2] = {};
  cmem_gpu_handle memory;
  // Counts the jobs placed in the block so far, and so gives the place of the next job and of the
  // next result word.
  uint32_t jobs = 0;
  std::vector<VkFence> fences;
  std::vector<VkSemaphore> semaphores;
};

}  // namespace quor::vulkan::test
