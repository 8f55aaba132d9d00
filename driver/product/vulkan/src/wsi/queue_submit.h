// The device-wide side of submission: deferred batches and the walker, for the queue and semaphore commands.
#pragma once

#include <span>

#include "vulkan/src/api.h"

namespace quor::vulkan {

struct device;
struct queue;

// Under the device's synchronisation mutex: submits the batches, or defers them behind timeline values that have not
// been submitted, then runs what has become ready. VK_ERROR_DEVICE_LOST, or out of host memory, on failure.
VkResult queue_submit_all(queue& target, std::span<const VkSubmitInfo> submits, VkFence fence);
// Under the mutex: submits every deferred batch of the device's queues that has become ready, until none is left that
// can go. The first failure.
VkResult queue_run_all_deferred(device& owner);
// Takes the mutex: waits until nothing of the queue is deferred.
VkResult queue_wait_deferred(queue& target);
// Frees the deferred batches without submitting them.
void queue_free_deferred(queue& target);

}  // namespace quor::vulkan
