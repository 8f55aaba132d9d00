// Command queues: every enqueued command becomes a command of the queue's command-runtime queue, which runs host
// commands on the utility workers and orders everything against its waits.
#pragma once

#include <atomic>
#include <cstdint>

#include <CL/cl.h>

#include "cl/event.h"
#include "cl/object.h"
#include "cl/status.h"
#include "cmar/queue.h"
#include "cmem/array.h"
#include "cutils/mutex.h"

namespace quor {

struct qcl_context;
struct qcl_device;
struct qcl_mem_object;

// Bits of a queue's properties.
inline constexpr uint64_t kQueueOutOfOrder = CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE;
inline constexpr uint64_t kQueueProfiling = CL_QUEUE_PROFILING_ENABLE;
inline constexpr uint64_t kQueueOnDevice = CL_QUEUE_ON_DEVICE;
inline constexpr uint64_t kQueueOnDeviceDefault = CL_QUEUE_ON_DEVICE_DEFAULT;
inline constexpr uint64_t kQueuePropertyMask = 0xF;
// What host queues of the device offer.
inline constexpr uint64_t kDeviceQueueProperties = kQueueOutOfOrder | kQueueProfiling;
inline constexpr uint32_t kPreferredDeviceQueueSize = 2 << 20;
inline constexpr uint32_t kMaxDeviceQueueSize = 16 << 20;

enum class qcl_queue_priority : uint32_t { Low = 0, Medium = 1, High = 2 };

// What creation is given, from the checked property list.
struct qcl_queue_properties {
  uint64_t properties = 0;
  uint32_t size = 0;  // Of an on-device queue, in bytes.
  qcl_queue_priority priority = qcl_queue_priority::Medium;
};

struct qcl_command_queue : qcl_object_header {
  static constexpr qcl_object_tag kTag = qcl_object_tag::CommandQueue;

  qcl_device* device = nullptr;
  uint32_t device_queue_size = 0;  // Of an on-device queue; 0 for a host queue.
  // Of an on-device queue: where kernels enqueue, a qcl_device_command_queue. Internal; owned.
  qcl_mem_object* device_queue_buffer = nullptr;
  std::atomic<uint64_t> properties{0};
  qcl_queue_priority priority = qcl_queue_priority::Medium;
  std::atomic<uint32_t> submitted{0};  // Commands accepted.
  cutils_mutex lock;                   // Serialises submission.
  RefPtr<cmar_queue> backend_queue;
  cctx_context* device_context = nullptr;

  // The dependency engine's, under the context's command mutex.
  uint64_t held_count = 0;
  uint64_t last_sequence = 0;
  uint64_t flushed_sequence = 0;
  cmem_array<qcl_event*> markers;  // Held markers and barriers, in the order of their enqueue, with references.
  cmem_array<qcl_event*> held;     // Every held command, with references, for finish to wait for.
  qcl_event* last_barrier = nullptr;

  // Of an on-device queue: what servicing its entries has passed, under the lock.
  cutils_mutex device_service_lock;
  uint64_t device_processed = 0;
  uint32_t device_enqueuers = 0;  // Launches of kernels that may enqueue here, from their start to their command's end.
  // Of an in-order queue: the event of the last launch whose kernel may enqueue kernels on the device, which completes
  // after theirs. What comes after the launch waits for it, as finish does. Under `lock`.
  RefPtr<cmar_event> enqueuing;

  bool has(uint64_t property) const { return properties.load(std::memory_order_relaxed) & property; }
  // Whether its commands take their times: those of an on-device queue always do, since a kernel may ask for the
  // times of what it enqueued.
  bool times_commands() const { return has(kQueueProfiling | kQueueOnDevice); }
};

// Checks a property list in the order of the create entries: the code of the first fault, else CL_SUCCESS with the
// properties read.
cl_int qcl_queue_read_properties(const cl_queue_properties* list, qcl_queue_properties& out);

// The checks of the create entries, in their order, then the creation.
cl_command_queue qcl_create_command_queue_with_properties(cl_context context, cl_device_id device,
                                                          const cl_queue_properties* properties, cl_int* errcode_ret);

// With one reference. Null with the status.
qcl_command_queue* qcl_command_queue_create(qcl_context& context, qcl_device& device,
                                            const qcl_queue_properties& properties, qcl_status& status);

// Hands a command to the queue: `command` is owned by the call, null for a marker or barrier. With `event_out`, the
// application gets the command's event with a reference of its own; it is null after a failure.
qcl_status qcl_command_queue_enqueue_command(qcl_command_queue& queue, qcl_command_type type, qcl_host_command* command,
                                             uint32_t wait_count, const cl_event* wait_list, cl_event* event_out);
qcl_status qcl_command_queue_enqueue_marker(qcl_command_queue& queue, uint32_t wait_count, const cl_event* wait_list,
                                            cl_event* event_out, qcl_command_type type);
// Submits a command that the dependency engine held back, once its waits are settled. Its wait list holds only
// events that the command runtime can wait for.
qcl_status qcl_command_queue_submit_ready(qcl_command_queue& queue, qcl_event& event);

qcl_status qcl_command_queue_flush(qcl_command_queue& queue);
// Returns once every command accepted before and while it waits has completed, the held ones too.
qcl_status qcl_command_queue_finish(qcl_command_queue& queue);
// Flushes the event's queue and waits for the event.
qcl_status qcl_command_queue_wait_event(qcl_event& event);

// Makes the queue the default on-device queue of its device in the context; the previous default loses its mark.
// QCL_FAILURE when other threads kept changing it.
qcl_status qcl_command_queue_set_default_device_queue(qcl_context& context, qcl_device& device,
                                                      qcl_command_queue& queue);

qcl_status qcl_command_queue_get_info(qcl_command_queue& queue, uint32_t index, size_t size, void* value,
                                      size_t* size_ret);
qcl_status qcl_command_queue_set_property(qcl_command_queue& queue, uint64_t properties, bool enable,
                                          cl_command_queue_properties* old_properties);

// The launch of `event`, and what it enqueued on the device, are over: what comes after it need no longer wait.
void qcl_command_queue_enqueued_ran(qcl_command_queue& queue, qcl_event& event);

// ---- The dependency engine of out-of-order queues

// Decides whether a new command waits on the host: `held` is set when it does, and the engine then owns it.
qcl_status qcl_enqueue_with_dependencies(qcl_context& context, qcl_event& event, bool& held);
// Settles the held commands that wait for an event whose status has been set, and submits what became ready.
qcl_status qcl_event_resolve_dependents(qcl_context& context, qcl_event& event);

}  // namespace quor
