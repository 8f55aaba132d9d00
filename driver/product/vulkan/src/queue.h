// The object behind a VkQueue. A queue that finds the GPU faulted is lost for good; the device has no lost state of its
// own.
#pragma once

#include <condition_variable>
#include <mutex>

#include "cmar/queue.h"
#include "cutils/ref_ptr.h"
#include "vulkan/src/object.h"

namespace quor::vulkan {

struct device;

enum class queue_priority_class : uint8_t { low = 0, normal = 1, high = 2 };

struct queue {
  dispatchable_header header{object_type::queue};
  bool lost = false;
  bool is_protected = false;
  vulkan::device* device = nullptr;
  queue_priority_class priority = queue_priority_class::normal;
  // The runtime queue that the queue's work goes to. Null until the queue is initialised.
  RefPtr<cmar_queue> runtime;

  // Whether the runtime has seen a command of this queue fail: the GPU faulted under it.
  bool runtime_faulted() const { return runtime && cmar_queue_has_error(*runtime); }
};

// What the queues of a device share: submissions of all of them are serialised under the mutex, and waiters for a
// queue's pending work sleep on the condition.
struct device_sync_state {
  vulkan::device* device = nullptr;
  uint32_t queue_count = 0;
  std::mutex mutex;
  std::condition_variable changed;
};

// Makes the queue's runtime queue. Out of memory when it cannot.
VkResult queue_init(queue& queue, vulkan::device& device, queue_priority_class priority, bool is_protected);
void queue_term(queue& queue);
// Waits for everything submitted to the queue. A queue whose work faulted is lost: VK_ERROR_DEVICE_LOST.
VkResult queue_wait_idle(queue& queue);

}  // namespace quor::vulkan
