/*
 * Sets up, waits for and tears down a queue around its back-end, and marks presents in its work.
 * Loss is sticky: once queue_lost has seen it on the back-end, lost stays set, and the results of
 * waits and markers turn into VK_ERROR_DEVICE_LOST. Private command buffer copies on the retired
 * list are released once the back-end has been waited for or ended.
 */
#include "vulkan/src/queue.h"

#include "vulkan/src/commands/device_sync.h"
#include "vulkan/src/device.h"
#include "vulkan/src/result.h"
#include "vulkan/src/wsi/queue_submit.h"

namespace quor::vulkan {
namespace {

QueuePriority runtime_priority(queue_priority_class priority) {
  switch (priority) {
    case queue_priority_class::low: return QueuePriority::Low;
    case queue_priority_class::high: return QueuePriority::High;
    case queue_priority_class::normal: break;
  }
  return QueuePriority::Medium;
}

VkResult lost_or(queue& target, VkResult result) { return queue_lost(target) ? VK_ERROR_DEVICE_LOST : result; }

}  // namespace

VkResult queue_init(queue& target, vulkan::device& device, queue_priority_class priority, bool is_protected) {
  target.device = &device;
  target.is_protected = is_protected;
  target.priority = priority;
  const Result result =
      queue::init(target.backend, *device.backend.job_state, runtime_priority(priority), is_protected);
  return result == Result::Ok ? VK_SUCCESS : VK_ERROR_OUT_OF_HOST_MEMORY;
}

// Retired copies go last, as the back-end may still use them until it has ended.
void queue_term(queue& target) {
  queue_free_deferred(target);
  queue::term(target.backend);
  queue_release_retired(queue_take_retired(target));
}

bool queue_lost(queue& target) {
  if (!target.lost && queue::is_lost(target.backend)) target.lost = true;
  return target.lost;
}

VkResult queue::device_wait(queue& target) {
  if (VkResult result = queue::wait_deferred(target); result != VK_SUCCESS) return lost_or(target, result);
  // What was retired before the wait is idle after it.
  command_buffer_backend* retired = nullptr;
  {
    // The mutex covers only the taking of the list; waiting for the back-end under it would block
    // submissions to every queue of the device.
    std::lock_guard lock(target.device->sync_state->mutex);
    retired = queue_take_retired(target);
  }
  const Result idle = queue::wait_idle(target.backend);
  queue_release_retired(retired);
  return lost_or(target, result_to_vkresult(idle));
}

void release_marker(void* record) {
  auto* marker = static_cast<allocation_callbacks*>(record);
  // The callbacks are copied out first, because the record being destroyed holds them itself.
  destroy(allocation_callbacks(*marker), marker);
}

VkResult queue_image_marker(VkImage image, void*, VkQueue queue_handle) {
  if (!image) return VK_SUCCESS;
  queue& target = *from_handle<queue>(queue_handle);
  const allocation_callbacks& callbacks = target.device->default_allocator();
  // The marker only shows where the present lies; a present goes on without one.
  auto* marker = create<allocation_callbacks>(callbacks, callbacks);
  if (!marker) return VK_SUCCESS;
  const Result result = queue::run_after(target.backend, release_marker, marker);
  // The callback was not accepted, so the marker has to be freed here.
  if (failed(result)) release_marker(marker);
  return lost_or(target, result_to_vkresult(result));
}

}  // namespace quor::vulkan
