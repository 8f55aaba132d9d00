// The objects behind VkFence and VkEvent.
//
// A fence is shared: queue submissions and waits hold references of their own, so that a fence that the application
// destroys lives until the last of them lets go. An event is a word of GPU-visible memory that the host and command
// buffers set and test.
#pragma once

#include <atomic>
#include <span>

#include "cmar/queue.h"
#include "vulkan/src/allocation.h"
#include "vulkan/src/commands/fence_payload.h"
#include "vulkan/src/object.h"
#include "vulkan/src/resources/memory_object.h"

namespace quor::vulkan {

struct device;
struct queue_backend;

struct fence {
  object_header header{object_type::fence};
  std::atomic<uint32_t> references{1};
  allocation_callbacks callbacks;  // What made the record, and frees it.
  // The queue of the fence's last submission, whose loss the fence's waits report.
  const queue_backend* queue = nullptr;
  fence_payload payload;

  // The runtime's callback of the work that the fence follows: signals the fence once that work has completed or
  // failed, and drops the reference that the submission took.
  static void signal_on_completion(cmar_event* event, EventStatus status, void* object);
};

// Builds a fence as vkCreateFence does, with the given callbacks.
VkResult fence_create(const allocation_callbacks& callbacks, const VkFenceCreateInfo& info, fence*& out);
void fence_retain(fence& object);
// Frees the fence when this was the last reference.
void fence_release(fence& object);
// VK_SUCCESS when signalled, VK_NOT_READY when not.
VkResult fence_get_status(fence& object);
// The body of vkWaitForFences. The timeout is in nanoseconds; 0 only looks.
VkResult fence_wait(const device& owner, std::span<const VkFence> fences, bool wait_all, uint64_t timeout_ns);

struct event {
  object_header header{object_type::event};
  memory_object word;  // 0 reset, anything else set.
  cmem_mapping mapping;
};

}  // namespace quor::vulkan
