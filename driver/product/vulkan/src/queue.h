// The object behind a VkQueue. A queue that finds its work failed is lost for good; the device has no lost state of
// its own.
//
// Batches that wait for timeline values, and every batch behind them on the same queue, wait in the queue's deferred
// list until those values have been submitted for signalling.
#pragma once

#include <atomic>
#include <span>

#include "vulkan/src/commands/queue_backend.h"
#include "vulkan/src/object.h"

namespace quor::vulkan {

struct device;
struct command_buffer_backend;
struct deferred_batch;
struct fence;
struct job_state;
struct semaphore_payload;

enum class queue_priority_class : uint8_t { low = 0, normal = 1, high = 2 };

struct queue {
  dispatchable_header header{object_type::queue};
  // Set once the queue's work has failed or its GPU work has reported a fault; submissions on other queues run this
  // queue's deferred batches, and may set it.
  std::atomic<bool> lost = false;
  bool is_protected = false;
  vulkan::device* device = nullptr;
  queue_priority_class priority = queue_priority_class::normal;
  queue_backend backend;
  deferred_batch* deferred = nullptr;  // Oldest first.
  // Under the device's synchronisation mutex: private copies of simultaneous-use command buffers whose release could
  // not be queued behind their work. They are released once the queue has been idle.
  command_buffer_backend* retired = nullptr;

  // The back-end's operations, on the back-end alone.
  // Makes the runtime queue, the fault word and the sync-file stream. OutOfMemory when the runtime queue cannot be
  // made, Failure when the fault word cannot.
  static Result init(queue_backend& backend, job_state& state, QueuePriority priority, bool is_protected);
  // Waits for the queue's work, then frees what init made. Also undoes an init that failed part of the way.
  static void term(queue_backend& backend);
  // Waits for everything enqueued so far. BadInput when some of it failed.
  static Result wait_idle(queue_backend& backend);
  // Whether work of the queue has failed or its GPU work has reported a fault.
  static bool is_lost(const queue_backend& backend);
  // Makes later work of the classes in `classes` wait for the semaphore's signal, which the payload gives up.
  static Result wait_semaphore(queue_backend& backend, semaphore_payload& payload, uint32_t classes);
  // Submits the job batches of the command buffers, each behind the earlier work that its masks name. The command
  // buffers' memory must live until their work has completed.
  static Result submit(queue_backend& backend, std::span<command_buffer_backend* const> command_buffers);
  // Gives the payload one signal that covers all pending work of the classes. An exportable payload receives a sync
  // file: BadInput when the queue has no stream to make it on.
  static Result signal_semaphore(queue_backend& backend, uint32_t classes, semaphore_payload& payload);
  // Closes a submission: with a fence, the fence is signalled once everything enqueued so far has completed. Flushes.
  static Result fence_part(queue_backend& backend, fence* object);
  // Has the runtime call function(argument) once everything enqueued so far has completed, or failed. A null function
  // does nothing.
  static Result run_after(queue_backend& backend, void (*function)(void*), void* argument);
  // Asks ahead for the lines that a submission touches first, most of which other threads wrote while the application
  // waited: those of the runtime queue and the queue's fault word and, of the first command buffer (null for none), its
  // batches and the head job of each chain. Their misses then overlap. It reads no memory that another thread writes,
  // and locks nothing.
  static void ask_ahead(const queue_backend& backend, const command_buffer_backend* first);

  // The queue's own operations.
  // Under the device's synchronisation mutex: submits the batches, or defers them behind timeline values that have not
  // been submitted, then runs what has become ready. VK_ERROR_DEVICE_LOST, or out of host memory, on failure.
  static VkResult submit_all(queue& target, std::span<const VkSubmitInfo> submits, VkFence fence);
  // Takes the mutex: waits until nothing of the queue is deferred.
  static VkResult wait_deferred(queue& target);
  // Waits until nothing of the queue is deferred and everything submitted has completed. A queue whose work failed is
  // lost: VK_ERROR_DEVICE_LOST.
  static VkResult device_wait(queue& target);
};

// Makes the queue's back-end. Out of host memory when it cannot.
VkResult queue_init(queue& queue, vulkan::device& device, queue_priority_class priority, bool is_protected);
// Frees the deferred batches and the back-end, after the back-end's work has completed.
void queue_term(queue& queue);
// Whether the queue is lost, which it is for good once its work has failed or its GPU work has reported a fault.
bool queue_lost(queue& queue);

// Marks where a present of the image lies in the queue's work: a callback behind the work submitted so far,
// release_marker, which frees only its own record. Nothing for a null image, and nothing when the record cannot be
// had. VK_ERROR_DEVICE_LOST for a lost queue; `memory` is not used.
VkResult queue_image_marker(VkImage image, void* memory, VkQueue queue);
void release_marker(void* record);
}  // namespace quor::vulkan
