// The queue's side of submission: what a VkQueue sends to its runtime queue, and how later work is made to wait for
// earlier work.
//
// GPU work falls into seven stage classes (`stage_class`). For each class the queue keeps the events of the last work
// of that class and the event that later work of that class must wait for; semaphore waits add to the latter, semaphore
// signals gather both over the classes that they cover. A fence is signalled by a barrier behind everything that was
// enqueued.
//
// Work of a class that does not wait for the class's earlier work, such as the passes of one command buffer after
// another's, leaves several events of last work. The queue holds a few of them as they are, for whatever waits for the
// class to wait for each, and joins them in one command only when it has no room for another: most of them are never
// waited for on their own, and a command for each would cost every submission as much as the work's own commands.
//
// One thread drives a queue at a time: the device's synchronisation mutex serialises submissions.
#pragma once

#include <semaphore.h>

#include <array>
#include <cstdint>
#include <span>

#include "cmar/queue.h"
#include "cmem/gpu_heap.h"
#include "cutils/ref_ptr.h"
#include "cutils/result.h"
#include "vulkan/src/api.h"
#include "vulkan/src/commands/backend.h"
#include "vulkan/src/commands/job_batch.h"

namespace quor::vulkan {

struct job_state;
struct fence;
struct semaphore_payload;

// The most events of last work that a class holds unjoined. A command waits for them all and a few more events of
// other classes, and a command has room for eight waits before it takes a block of the heap.
inline constexpr unsigned kHeldWorkEvents = 4;

// The events of the last work of a class. Some may have completed: they are dropped once the class has no room for
// another, rather than looked for by every submission.
//
// Beside each event the queue keeps the number of its command in the queue's runtime queue, or 0 where it does not
// know it, as for another queue's event: by the number it tells that the event has completed without reading the
// event, whose lines the runtime's back end wrote last (`cmar_queue_has_retired`).
struct work_events {
  std::array<RefPtr<cmar_event>, kHeldWorkEvents> events;
  std::array<uint64_t, kHeldWorkEvents> numbers{};
  uint8_t count = 0;
};

struct stage_slot {
  work_events work;               // The last work of the class.
  RefPtr<cmar_event> wait_event;  // What later work of the class waits for.
  uint64_t wait_number = 0;
};

struct queue_backend {
  job_state* state = nullptr;
  cctx_context* context = nullptr;
  // A word of GPU memory that the queue's GPU work sets when it faults; the CPU and the GPU share its address.
  uint32_t* fault_word = nullptr;
  cmem_gpu_handle fault_memory;
  // The kernel stream that sync files are made on, when it could be opened.
  int fence_stream = -1;
  bool has_fence_stream = false;
  bool protected_queue = false;
  sem_t fence_semaphore;  // Posted by the runtime once a requested sync file exists.
  // Requests for sync files that were given up after their trigger was enqueued: the runtime still posts for each.
  uint32_t unclaimed_fills = 0;
  cmar_executor_queue* client = nullptr;
  RefPtr<cmar_queue> cmd_queue;
  std::array<stage_slot, kStageClasses> stage_slots;
  // The waits of a submission's commands, kept from one submission to the next so that a submission takes no list
  // from the runtime's shared ones. Empty between submissions.
  cmar_eventlist_ptr submit_waits;
};

}  // namespace quor::vulkan
