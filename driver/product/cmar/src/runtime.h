// The records of the command runtime.
//
// Lock order: the renderer mutex, a queue's mutex, an event's mutex, then the leaf mutexes of the runtime's lists.
// No event mutex is held while callbacks run. The renderer mutex guards whatever only the back end touches.
#pragma once

#include <optional>

#include "base/device_context.h"
#include "cmar/executor.h"
#include "cmar/src/atom_table.h"
#include "cmar/src/recycled_slots.h"
#include "cmem/linear.h"
#include "cutils/prefetch.h"
#include "osu/sync.h"

namespace quor {

struct cmar_batch;

enum class MessageKind : uint32_t { Flush, Completion, Dispatch, UserEvent, Stop };

// What a client asks of the back end. UserEvent messages come from a pool; the others lie in their subject.
struct cmar_message {
  MessageKind kind;
  union {
    cmar_batch* batch;
    cmar_worker* worker;
    cmar_command* command;
    cmar_event* event;
  };
  ListLink<cmar_message> link;
};
using cmar_message_list = IntrusiveList<cmar_message, &cmar_message::link>;

struct cmar_callback {
  ListLink<cmar_callback> link;
  cmar_event* event;
  cmar_event_callback with_event;  // One of the two.
  cmar_data_callback with_data;
  void* first;
  void* second;
  EventStatus status;  // The level that it waits for; once due, what it is told.
  bool is_pooled;
};
using cmar_callback_list = IntrusiveList<cmar_callback, &cmar_callback::link>;

struct cmar_wait {
  ListLink<cmar_wait> link;  // On the event's list of waiters.
  cmar_command* command = nullptr;
  RefPtr<cmar_event> event;
  WaitKind kind = WaitKind::None;
  bool is_linked = false;
};

struct cmar_event {
  explicit cmar_event(cctx_context& context) : context(context) {}
  ~cmar_event();

  // What the back end reads of every event comes first, so that an event far back in a long queue costs few cache
  // misses; the room for callbacks comes last.
  cctx_context& context;
  RefCount references;
  std::atomic<EventStatus> status = EventStatus::Queued;
  std::atomic<EventStatus> requested_status = EventStatus::NoneRequested;
  cmar_command* command = nullptr;  // Null for a user event, and once the command has completed.
  ListLink<cmar_event> in_batch;
  uint8_t atom_number = gpu::kNoAtom;  // Of its command's last atom, while the kernel has that.
  uint64_t number = 0;                 // Its command's place in its queue (`cmar_event_get_number`).
  std::array<gpu::TimestampBlock, 2>* timestamps = nullptr;

  std::mutex mutex;  // Guards the writes of both statuses, and the rest of this paragraph.
  cmar_callback_list callbacks;
  IntrusiveList<cmar_wait, &cmar_wait::link> waiters;
  RefPtr<cmar_event> child;
  size_t own_callbacks_used = 0;

  OnceFlag finished;  // Set once the status is final and the callbacks that were due have run or been deferred.
  union {
    std::array<cmar_callback, 4> own_callbacks;  // The first own_callbacks_used are built.
  };
};

enum class CommandKind : uint8_t {
  Work,
  WaitOnly,
  MarkerOverEvents,
  MarkerOverQueue,  // These two are dispatched when all earlier commands of their queue have completed.
  BarrierOverQueue,
};

// The timestamps of a profiled command, and the marks around each.
struct cmar_profile {
  std::array<cmem_mark*, 4> marks = {};
  std::array<gpu::TimestampBlock*, 2> blocks = {};
};

// What a command's metadata gives clients and the kernel beside its job and soft job.
struct cmar_client_data {
  const gpu::ExternalResourceList* external_resources = nullptr;
  std::array<void*, kApiClientCount> client_resources = {};
};

struct cmar_command {
  cmar_command(cmar_queue& queue, CommandKind kind);
  ~cmar_command();

  bool waits_for_queue() const { return kind >= CommandKind::MarkerOverQueue; }
  void* client_resource(size_t client) const {
    return has_client_data ? client_data.client_resources[client] : nullptr;
  }
  const gpu::ExternalResourceList* external_resources() const {
    return has_client_data ? client_data.external_resources : nullptr;
  }

  // What every step of the back end reads comes first, so that a command that waits behind thousands of others costs
  // few cache misses when its turn comes; what only some commands have comes after the waits, unwritten by the others.
  cmar_queue& queue;
  const CommandKind kind;
  bool is_dispatched = false;
  bool has_client_data = false;
  RefPtr<cmar_event> event;
  cmar_executor_queue* executor = nullptr;
  void* target = nullptr;
  uint64_t sequence = 0;
  ListLink<cmar_command> in_ready_list;
  cmar_message dispatch_message{.kind = MessageKind::Dispatch, .command = this};

  // One for each event that still holds it back, and one until its batch reaches the back end.
  std::atomic<uint32_t> pending = 1;
  std::span<cmar_wait> waits;
  cmar_wait* more_waits = nullptr;     // A block of the heap for all the waits, when own_waits cannot hold them.
  uint8_t* soft_job_record = nullptr;  // A block of the heap for a record that own_record cannot hold.

  cmar_job_chain chain;
  std::optional<gpu::EventCode> job_fault;  // When profiled: the timestamp atom after it is only cancelled.
  std::optional<cmar_soft_job> soft_job;
  std::span<const gpu::JitAllocation> allocations;  // The command's own copy.
  // The first few waits, each built when it is added. They come after what every command writes, so that the lines of
  // those not taken are never written.
  union {
    std::array<cmar_wait, 8> own_waits;
  };
  // The copy of a small soft-job record, such as two allocations or a few ids to free.
  alignas(8) std::array<uint8_t, 2 * sizeof(gpu::JitAllocation)> own_record;
  // Built only for commands whose metadata has it, and those of a profiled queue.
  union {
    cmar_client_data client_data;
  };
  union {
    cmar_profile profile;
  };
};
static_assert(std::is_trivially_destructible_v<cmar_client_data> && std::is_trivially_destructible_v<cmar_profile>);

// The commands of one flush.
struct cmar_batch {
  static constexpr size_t kHandedReferences = 8;

  cmar_queue* queue;
  IntrusiveList<cmar_event, &cmar_event::in_batch> events;  // Each with a reference.
  // References of the client's to events that it has let go of, which the back end drops as it takes the batch apart
  // (`cmar_queue_release_event`). The first `handed_count` are held.
  std::array<cmar_event*, kHandedReferences> handed;
  uint8_t handed_count = 0;
  cmem_mark* payload;
  uint64_t opening = 0;  // Its number among the runtime's openings of batches, from 1.
  // Part of the batch, so that a flush cannot fail, and so that a submission takes no message from the pool that the
  // back end gives it back to.
  cmar_message flush_message{.kind = MessageKind::Flush, .batch = this};
  ListLink<cmar_batch> link;
};

struct cmar_queue {
  cmar_queue(cctx_context& context, Flags<QueueFlag> flags, void* owner)
      : context(context), flags(flags), owner(owner) {}

  cctx_context& context;
  const Flags<QueueFlag> flags;
  void* const owner;
  RefCount references;
  RefCount users;  // One for all references, and one for each batch.
  // How many of its commands the back end has retired, in the order of their numbers. It lies beside the count of
  // users, which the back end writes as it retires, so that a client that reads it finds the line that it writes next.
  std::atomic<uint64_t> retired = 0;
  // The batch that retired last, which the next batch to open takes: the client then writes the lines of a batch that
  // the back end retired, and not also those of the pool that the back end would have freed it into. The back end
  // sets it, a client takes it.
  std::atomic<cmar_batch*> spare_batch = nullptr;
  std::atomic<QueuePriority> priority = QueuePriority::Medium;
  std::atomic<bool> has_error = false;
  cmem_linear payloads;

  std::mutex mutex;       // Guards the next four.
  uint64_t enqueued = 0;  // The number of the last command enqueued.
  cmar_batch* open_batch = nullptr;
  cmem_mark* open_payload = nullptr;
  RefPtr<cmar_event> last_event;  // What later commands wait for.

  IntrusiveList<cmar_batch, &cmar_batch::link> batches_in_flight;
};

struct cmar_executor_queue {
  cctx_context* context;
  cmar_executor_operations operations;
  ExecutorKind kind;
  void* owner;
  void* user_data;
  IntrusiveList<cmar_command, &cmar_command::in_ready_list> ready;  // In the order of their flushes.
  cmar_executor_queue* next;
};

struct cmar_worker {
  cctx_context* context = nullptr;
  uint32_t index = 0;
  Semaphore wake;
  Thread thread;
  cmar_command* command = nullptr;
  int (*function)(void*) = nullptr;  // Null ends the worker.
  void* argument = nullptr;
  int result = 0;
  bool deferrable = false;
  cmar_message completion_message{.kind = MessageKind::Completion, .worker = this};
};

// The batch opening that the back end found last, and when it first found it (`osup_monotonic_time`), which stands for
// the time of the opening.
struct cmar_opening_sight {
  uint64_t opening = 0;
  uint64_t at = 0;
};

struct cmar_state {
  static constexpr unsigned kMaxWorkers = 32;
  static constexpr unsigned kHookCount = 3;

  cmem_heap heap;
  cmem_pool message_pool, batch_pool, event_pool, command_pool, queue_pool, callback_pool, list_pool;
  // Events and commands are made in these slots of their pools, and freed into them.
  cmar_recycled_slots event_slots, command_slots;

  std::mutex list_mutex;
  IntrusiveList<cmar_eventlist, &cmar_eventlist::link> free_eventlists;
  IntrusiveList<cmar_deplist, &cmar_deplist::link> free_deplists;

  std::atomic<cmar_executor_queue*> executors = nullptr;  // Newest first.
  std::atomic<void (*)(void*)> api_callbacks[kApiClientCount][kHookCount] = {};
  std::atomic<cmar_api_check> api_checks[kApiClientCount] = {};

  // The back end reads the next lines while it lingers, and clients write them: each lies apart from what only one
  // side writes.
  alignas(kCacheLineBytes) std::mutex message_mutex;  // Guards the next two.
  cmar_message_list messages;
  bool backend_sleeps = false;             // Set before the back end sleeps: then a poster writes the message signal.
  std::atomic<bool> has_messages = false;  // Read without the mutex by the back end while it lingers.
  // Queues whose batch is open, how many batches have been opened, and the number of the batch opened last, or 0 once
  // it has been flushed: a client is enqueuing, and its flush is to come. Written once a batch at its opening and its
  // flush, under the queue's mutex; read by the back end while it lingers. The opening is a number, not a time: a
  // client's read of the clock costs a miss on the line that the system's timekeeping writes, once a submission.
  alignas(kCacheLineBytes) std::atomic<uint32_t> open_batches = 0;
  std::atomic<uint64_t> openings = 0;
  std::atomic<uint64_t> last_batch_opened = 0;
  // The back end's own: the opening that it found last, and when.
  alignas(kCacheLineBytes) cmar_opening_sight seen_opening;
  alignas(kCacheLineBytes) cmar_message stop_message{.kind = MessageKind::Stop};
  UniqueFd message_signal, executor_signal, deferred_signal;

  std::mutex deferred_mutex;
  cmar_callback_list deferred_callbacks;  // Each holds a reference to its event.
  SyncObject no_deferred_callbacks;

  std::mutex renderer_mutex;
  cmar_atom_table atoms;
  uint64_t next_sequence = 0;
  uint32_t active_commands = 0;
  bool stop_requested = false;
  bool executor_wants_retry = false;

  std::array<cmar_worker, kMaxWorkers> workers;
  unsigned worker_count = 0;
  std::atomic<uint32_t> idle_workers = 0;

  std::atomic<bool> real_time = false;
  bool may_linger = false;  // The back end may stay awake when idle: there is more than one processor.
  Thread backend;
};

// ---- Events

enum class Callbacks { RunNow, Defer };

void cmar_event_set_status(cmar_event& event, EventStatus status, Callbacks callbacks);
void cmar_run_deferred_callbacks(cctx_context& context);
// Makes `command` wait for the event, or for its child.
void cmar_wait_add(cmar_wait& wait, cmar_command& command, cmar_event& event, WaitKind kind);
// The GPU orders commands of the GL executor among themselves, so one that waits for a submitted one need wait no
// longer.
void cmar_release_gpu_waits_of(cmar_command& command);
// For the poll of `polled`, which has just given the event's command to the kernel. Its commands that wait no longer
// are ready at once, so that a chain of them goes to the kernel in one poll and in few submissions, not one a poll.
void cmar_release_gpu_waiters_of(cmar_event& event, const cmar_executor_queue& polled);

// ---- Commands and queues

// Null when memory ran out. Any thread.
cmar_command* cmar_command_new(cmar_queue& queue, CommandKind kind);
// Null is ignored. Any thread.
void cmar_command_delete(cmar_command* command);

// These want the renderer mutex.

void cmar_batch_take_apart(cmar_batch& batch);
void cmar_command_dispatch(cmar_command& command);
void cmar_command_complete(cmar_command& command, EventStatus status);

// Drops one of the queue's users.
void cmar_queue_drop_user(cmar_queue& queue);

// ---- The back end

// Whether the back end, idle for that long, stays awake for what a client may yet post: for a short while in any
// case, and longer while a batch is open, if the last one was opened lately. A batch that stays open longer, which
// its client may never flush, is no sign of a flush to come.
bool cmar_backend_stays_awake(uint64_t idle_nanoseconds, uint32_t open_batches, uint64_t since_last_opening);
// How long ago, at `now` (`osup_monotonic_time`), the batch opened last was opened, as the back end tells from what it
// found before: from when it first found `opening`, the number of that batch, which it then notes. Nothing when the
// number is 0, once that batch has been flushed.
std::optional<uint64_t> cmar_backend_time_since_opening(cmar_opening_sight& sight, uint64_t opening, uint64_t now);
void cmar_post_message(cctx_context& context, cmar_message& message);
// In real-time mode, processes on the calling thread what it has just posted. It must hold no lock of the runtime.
void cmar_process_deferred(cctx_context& context);
bool cmar_is_backend_thread(const cctx_context& context);
// The same, or doing its work.
bool cmar_on_backend(const cctx_context& context);
void cmar_signal_fd(const UniqueFd& signal);
void cmarp_backend_thread(cctx_context& context);
void cmar_backend_use_real_time(cctx_context& context);
void cmar_utility_worker(cmar_worker& worker);

}  // namespace quor
