// Queues of commands. A command waits for events, then goes to its executor, then completes its own event.
// Nothing happens to a command until its queue is flushed. Any thread may call these.
#pragma once

#include <semaphore.h>

#include <optional>

#include "cmar/event.h"

namespace quor {

struct cmar_executor_queue;
struct cmar_queue;
void ref_retain(cmar_queue* queue);
// The last release flushes the queue. Its commands still run.
void cmar_queue_release(cmar_queue* queue);
inline void ref_release(cmar_queue* queue) { cmar_queue_release(queue); }

enum class QueueFlag : uint32_t {
  OutOfOrder = 1 << 0,  // Without it every command waits for the one before.
  Profiling = 1 << 1,   // GPU commands are bracketed with timestamps.
  // Without OutOfOrder: a command still waits for the one before, but does not fail when that one failed.
  FailuresStayPut = 1 << 2,
};
QUOR_FLAG_ENUM(QueueFlag);

enum class QueuePriority : uint8_t { Medium = 0, High = 1, Low = 2 };

// Null when memory ran out.
RefPtr<cmar_queue> cmar_create_queue(cctx_context& context, Flags<QueueFlag> flags, void* owner = nullptr);
Result cmar_queue_flush(cmar_queue& queue);
// Flushes, and waits for everything that was enqueued. BadInput when that ended with an error.
Result cmar_queue_finish(cmar_queue& queue);
// High also tries to give the back-end thread real-time priority.
void cmar_queue_set_priority(cmar_queue& queue, QueuePriority priority);
Flags<QueueFlag> cmar_queue_get_flags(const cmar_queue& queue);
void* cmar_queue_get_owner(const cmar_queue& queue);
// Whether a command of the queue has ever completed with an error.
bool cmar_queue_has_error(const cmar_queue& queue);
// The commands of a queue are numbered from 1 in the order in which they are enqueued. Once a command and every
// earlier one of its queue have completed, the back end retires it, and says so with one word of the queue: a client
// that keeps an event's number beside the event can tell that it has completed without reading the event, whose lines
// the back end wrote last.
//
// The number of the command whose event this is, read when it is enqueued; 0 for an event without a command.
uint64_t cmar_event_get_number(const cmar_event& event);
// Whether the command of that number has been retired, with its final status set: its event need not be read. False
// for 0. A command that has completed may not have been retired yet, while an earlier one runs.
bool cmar_queue_has_retired(const cmar_queue& queue, uint64_t number);
// Lets go of a reference to an event, most likely one whose command has completed, on the back-end thread: it drops it
// as it takes apart the queue's open batch, so that the client need not write the event's lines, which the back end
// wrote last. Without an open batch, or room in it for another, the reference is dropped at once.
void cmar_queue_release_event(cmar_queue& queue, RefPtr<cmar_event> event);
// Memory that lives until the commands of the next flush have completed. Null when memory ran out.
void* cmar_queue_alloc_payload(cmar_queue& queue, size_t size);
// Asks ahead for the lines that the next commands of the queue and its flush touch first, most of which the back end
// wrote last: the queue's own, the batch that the first command opens, the freed slots of events and commands, and the
// back end's messages. A client that calls it before it begins to enqueue waits for their misses together, rather than
// for each in turn as each is locked. It reads only where the spare batch and the first freed slots lie, and locks
// nothing.
void cmar_queue_ask_ahead(const cmar_queue& queue);

// ---- What the GL executor works on

// The target of a GL-executor command. It is copied when the command is enqueued. Without requirements the GPU does
// nothing: the command only joins its dependencies.
struct cmar_job_chain {
  uint64_t first_job = 0;
  Flags<gpu::CoreRequirement> requirements;
  uint8_t device = 0;
  uint8_t job_slot = 0;
};

// A job that the kernel driver does itself, in place of a job chain.
struct cmar_soft_job {
  gpu::SoftJobCode code;
  uint64_t record;  // Its address. It must live until the command has been submitted.
  uint16_t count = 0;
};

// The clients that can hang a resource on a GL-executor command and be called with it (cmar_set_api_callback).
enum class ApiClient : uint8_t { Egl = 1, OpenCl = 2, Vulkan = 7 };
inline constexpr unsigned kApiClientCount = 8;

// What a GL-executor command carries beside its target. It is copied when the command is enqueued; what it points to
// must live until the command has completed, as memory from cmar_queue_alloc_payload does.
struct cmar_metadata {
  const gpu::ExternalResourceList* external_resources = nullptr;
  std::array<void*, kApiClientCount> client_resources = {};
  std::optional<cmar_soft_job> soft_job;
  // Just-in-time memory that the kernel allocates for the command's job chain once the command's waits are over and
  // before the chain runs: the chain fails when the allocation does. Unlike the rest, the array is copied.
  std::span<const gpu::JitAllocation> allocations;
};

inline void cmar_metadata_set(cmar_metadata& metadata, ApiClient client, void* resource) {
  metadata.client_resources[static_cast<size_t>(client)] = resource;
}
inline void cmar_metadata_clear(cmar_metadata& metadata) { metadata = {}; }

// ---- Enqueuing
//
// All give OutOfMemory, or BadInput for a queue that has been released, and then enqueue nothing.
// Lists, metadata and `event` may be null. `event` receives the command's own event.

// With a null executor the command only waits. The target of the GL executor is a cmar_job_chain, or null for none;
// any other executor gets the pointer back from cmar_command_get_target.
Result cmar_enqueue_commands(cmar_queue& queue, cmar_executor_queue* executor, void* target,
                             const cmar_eventlist* waits, const cmar_deplist* callbacks, const cmar_metadata* metadata,
                             RefPtr<cmar_event>* event);
// A command without work. With the GL executor it waits on the GPU, so it can be submitted before the events complete.
Result cmar_enqueue_command_array(cmar_queue& queue, cmar_executor_queue* executor, std::span<cmar_event* const> waits,
                                  const cmar_deplist* callbacks, RefPtr<cmar_event>* event, WaitKind kind);
// Both wait for the given events or, without any, for all earlier commands of the queue.
// Later commands of an out-of-order queue wait for a marker, but not for a barrier.
Result cmar_enqueue_marker(cmar_queue& queue, std::span<cmar_event* const> waits, const cmar_deplist* callbacks,
                           RefPtr<cmar_event>* event);
Result cmar_enqueue_barrier(cmar_queue& queue, std::span<cmar_event* const> waits, const cmar_deplist* callbacks,
                            RefPtr<cmar_event>* event);

// Soft jobs on an event in GPU memory. Despite their names, they wait for it, set it and reset it, in this order.
Result cmar_enqueue_signal(cmar_queue& queue, cmar_executor_queue& executor, const cmar_eventlist* waits,
                           const cmar_deplist* callbacks, uint64_t address, RefPtr<cmar_event>* event);
Result cmar_enqueue_wait(cmar_queue& queue, cmar_executor_queue& executor, const cmar_eventlist* waits,
                         const cmar_deplist* callbacks, uint64_t address, RefPtr<cmar_event>* event);
Result cmar_enqueue_fill(cmar_queue& queue, cmar_executor_queue& executor, const cmar_eventlist* waits,
                         const cmar_deplist* callbacks, uint64_t address, RefPtr<cmar_event>* event);

// Soft jobs on a kernel fence record, which must live until the command has been submitted. A trigger fills the
// record's descriptor with a sync file that is signalled once the waits have completed; `filled` is posted once the
// kernel has seen the record, or once the command has failed without it. A wait holds its command back until the sync
// file of the record is signalled; the descriptor may be closed once the command has been submitted.
Result cmar_enqueue_fence_trigger(cmar_queue& queue, cmar_executor_queue& executor, const cmar_eventlist* waits,
                                  gpu::FenceRecord& record, sem_t& filled, RefPtr<cmar_event>* event);
Result cmar_enqueue_fence_wait(cmar_queue& queue, cmar_executor_queue& executor, const cmar_eventlist* waits,
                               const gpu::FenceRecord& record, const cmar_deplist* callbacks,
                               RefPtr<cmar_event>* event);

// Soft jobs that allocate just-in-time memory, and free it by id. The arrays are copied.
Result cmar_enqueue_values(cmar_queue& queue, cmar_executor_queue& executor, const cmar_eventlist* waits,
                           std::span<const gpu::JitAllocation> allocations, RefPtr<cmar_event>* event);
Result cmar_enqueue_host_callback(cmar_queue& queue, cmar_executor_queue& executor, const cmar_eventlist* waits,
                                  std::span<const uint8_t> ids, RefPtr<cmar_event>* event);

}  // namespace quor
