// The object behind a VkQueue. A queue that finds the GPU faulted is lost for good; the device has no lost state of its
// own.
#pragma once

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

}  // namespace quor::vulkan
