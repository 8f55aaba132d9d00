/*
 * Sets up, drains and shuts down a queue on top of a runtime queue. queue_init has to succeed
 * before queue_wait_idle, which uses the runtime queue unchecked, while queue_term also accepts a
 * queue whose init failed.
 */
#include "vulkan/src/queue.h"

#include "vulkan/src/device.h"
#include "vulkan/src/result.h"

namespace quor::vulkan {
namespace {

QueuePriority runtime_priority(queue_priority_class priority) {
  switch (priority) {
    case queue_priority_class::low: return QueuePriority::Low;
    case queue_priority_class::high: return QueuePriority::High;
    case queue_priority_class::normal: break;
  }
  // Reached for normal and for a value outside the enumeration.
  return QueuePriority::Medium;
}

}  // namespace

VkResult queue_init(queue& queue, vulkan::device& device, queue_priority_class priority, bool is_protected) {
  queue.device = &device;
  queue.is_protected = is_protected;
  queue.priority = priority;
  // Work of one queue may overlap: the submissions order it by their events.
  queue.runtime = cmar_create_queue(device.context(), QueueFlag::OutOfOrder, &queue);
  if (!queue.runtime) return VK_ERROR_OUT_OF_HOST_MEMORY;
  cmar_queue_set_priority(*queue.runtime, runtime_priority(priority));
  return VK_SUCCESS;
}

void queue_term(queue& queue) {
  // Waits for submitted work before the runtime queue is released.
  if (queue.runtime) cmar_queue_finish(*queue.runtime);
  queue.runtime.reset();
}

VkResult queue_wait_idle(queue& queue) {
  // Loss is permanent: once set, later calls return at once without waiting.
  if (queue.lost) return VK_ERROR_DEVICE_LOST;
  const Result finished = cmar_queue_finish(*queue.runtime);
  // Checked after the wait, when the work has run; a fault takes precedence over the result of the
  // wait.
  if (queue.runtime_faulted()) {
    queue.lost = true;
    return VK_ERROR_DEVICE_LOST;
  }
  return result_to_vkresult(finished);
}

}  // namespace quor::vulkan
