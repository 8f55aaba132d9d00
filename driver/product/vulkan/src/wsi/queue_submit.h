// The device-wide side of submission: deferred batches, for the queue and semaphore commands.
#pragma once

#include <span>

#include "vulkan/src/api.h"

namespace quor::vulkan {

struct command_buffer_backend;
struct device;
struct queue;

// Under the mutex: submits every deferred batch of the device's queues that has become ready, until none is left that
// can go. The first failure.
VkResult queue_run_all_deferred(device& owner);
// Frees the deferred batches without submitting them.
void queue_free_deferred(queue& target);
// Under the mutex: takes the queue's retired copies of command buffers, which the caller releases with
// queue_release_retired once the queue has been idle since.
command_buffer_backend* queue_take_retired(queue& target);
void queue_release_retired(command_buffer_backend* retired);

}  // namespace quor::vulkan
