#include "vulkan/src/commands/queue_backend.h"

#include <atomic>
#include <cerrno>

#include "base/base.h"
#include "cctx/context.h"
#include "cutils/prefetch.h"
#include "cutils/scope_guard.h"
#include "vulkan/src/allocation.h"
#include "vulkan/src/commands/backend_command_buffer.h"
#include "vulkan/src/commands/semaphore_payload.h"
#include "vulkan/src/objects/sync_objects.h"
#include "vulkan/src/queue.h"
#include "vulkan/src/resources/job_state.h"
#include "vulkan/src/resources/query_pool.h"

namespace quor::vulkan {
namespace {

bool completed(const cmar_event& event) { return is_final(cmar_event_get_status(event)); }

// An event of the queue's, and the number of its command in the queue's runtime queue (0 where it is not known).
struct numbered_event {
  cmar_event* event = nullptr;
  uint64_t number = 0;
};

numbered_event numbered(cmar_event* event) { return {event, event ? cmar_event_get_number(*event) : 0}; }

// Whether the event has completed: the runtime queue tells so of what it has retired without the event being read.
bool completed(const queue_backend& backend, const cmar_event& event, uint64_t number) {
  return cmar_queue_has_retired(*backend.cmd_queue, number) || completed(event);
}

// Lets go of an event that later work no longer waits for. It has most likely completed, and the runtime's back end,
// which wrote it last, drops the reference.
void drop_on_backend(const queue_backend& backend, RefPtr<cmar_event>& event) {
  cmar_queue_release_event(*backend.cmd_queue, std::move(event));
}

// Events to wait for, each once, leaving out those that have completed.
class event_gathering {
 public:
  explicit event_gathering(const queue_backend& backend) : backend_(backend) {}

  void add(const RefPtr<cmar_event>& event, uint64_t number) {
    if (!event || count_ == events_.size() || completed(backend_, *event, number)) return;
    for (size_t index = 0; index < count_; ++index) {
      if (events_[index] == event.get()) return;
    }
    events_[count_++] = event.get();
  }
  void add(const work_events& work) {
    for (uint8_t index = 0; index < work.count; ++index) add(work.events[index], work.numbers[index]);
  }
  void add_wait(const stage_slot& slot) { add(slot.wait_event, slot.wait_number); }
  std::span<cmar_event* const> events() const { return {events_.data(), count_}; }

 private:
  const queue_backend& backend_;
  // Room for everything that the classes hold; only the first `count_` are written, so that a gathering of a few
  // events touches a line of the stack rather than five.
  std::array<cmar_event*, (kHeldWorkEvents + 1) * kStageClasses> events_;
  size_t count_ = 0;
};

template <typename Each>
void for_each_class(uint32_t classes, Each&& each) {
  for (unsigned index = 0; index < kStageClasses; ++index) {
    if (classes & (1u << index)) each(index);
  }
}

void drop_completed(const queue_backend& backend, work_events& work) {
  uint8_t kept = 0;
  for (uint8_t index = 0; index < work.count; ++index) {
    if (completed(backend, *work.events[index], work.numbers[index])) {
      drop_on_backend(backend, work.events[index]);
    } else if (kept++ != index) {
      work.events[kept - 1] = std::move(work.events[index]);
      work.numbers[kept - 1] = work.numbers[index];
    }
  }
  work.count = kept;
}

// The slot's wait event is dropped once it has completed.
void drop_completed_wait(const queue_backend& backend, stage_slot& slot) {
  if (slot.wait_event && completed(backend, *slot.wait_event, slot.wait_number)) {
    drop_on_backend(backend, slot.wait_event);
    slot.wait_number = 0;
  }
}

void drop_completed(queue_backend& backend) {
  for (stage_slot& slot : backend.stage_slots) {
    drop_completed(backend, slot.work);
    drop_completed_wait(backend, slot);
  }
}

// Everything that later work of the classes would wait for.
event_gathering gather_pending(const queue_backend& backend, uint32_t classes) {
  event_gathering gathered(backend);
  for_each_class(classes, [&](unsigned index) {
    gathered.add(backend.stage_slots[index].work);
    gathered.add_wait(backend.stage_slots[index]);
  });
  return gathered;
}

// One event for all of them: none for none, the one itself, or a command that waits for them all.
Result join(queue_backend& backend, std::span<cmar_event* const> events, RefPtr<cmar_event>& joined) {
  if (events.empty()) return Result::Ok;
  if (events.size() == 1) {
    joined = RefPtr<cmar_event>(events[0]);
    return Result::Ok;
  }
  return cmar_enqueue_command_array(*backend.cmd_queue, backend.client, events, nullptr, &joined, WaitKind::Order);
}

void sem_wait_uninterrupted(sem_t& semaphore) {
  while (sem_wait(&semaphore) != 0 && errno == EINTR) {
  }
}

// The record of a sync file that the runtime fills, shared by the thread that asked for it and the runtime's callback
// on the trigger's event; the last of the two to let go frees it. So a request whose flush failed, which the runtime
// may still run, leaves its record to the runtime.
struct sync_file_request {
  gpu::FenceRecord record;
  std::atomic<uint32_t> holders{2};
};

void let_go(sync_file_request* request) {
  if (request->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) destroy(system_callbacks(kInternalScope), request);
}

// The kernel fills the record before the trigger runs.
void filled(cmar_event*, EventStatus, void* request) { let_go(static_cast<sync_file_request*>(request)); }

// Takes the posts of the requests that were given up since the last wait: each comes once its trigger has run.
void wait_for_fills(queue_backend& backend, uint32_t count) {
  for (uint32_t index = 0; index < count; ++index) sem_wait_uninterrupted(backend.fence_semaphore);
}

// A sync file that is signalled once the events have completed, made on the queue's stream.
Result sync_file_after(queue_backend& backend, std::span<cmar_event* const> events, gpu::FenceRecord& record) {
  if (!backend.has_fence_stream) return Result::BadInput;
  cmar_eventlist_ptr waits = cmar_eventlist_get(*backend.context);
  if (!waits) return Result::OutOfMemory;
  for (cmar_event* event : events) TRY(cmar_eventlist_add(*waits, event, WaitKind::Order));
  auto* request = create<sync_file_request>(system_callbacks(kInternalScope));
  if (!request) return Result::OutOfMemory;
  request->record = base_fence_init_from(backend.fence_stream);
  RefPtr<cmar_event> trigger;
  if (Result result = cmar_enqueue_fence_trigger(*backend.cmd_queue, *backend.client, waits.get(), request->record,
                                                 backend.fence_semaphore, &trigger);
      failed(result)) {
    destroy(system_callbacks(kInternalScope), request);
    return result;
  }
  // Without the callback, only this thread can free the record, once the runtime has posted; a request given up then
  // keeps its record for good.
  const bool shared = cmar_event_add_callback(*trigger, filled, request, EventStatus::Running) == Result::Ok;
  if (!shared) request->holders.store(1, std::memory_order_relaxed);
  if (Result result = cmar_queue_flush(*backend.cmd_queue); failed(result)) {
    // The trigger may still run, fill the record and post: the next request takes that post.
    ++backend.unclaimed_fills;
    if (shared) let_go(request);
    return result;
  }
  wait_for_fills(backend, std::exchange(backend.unclaimed_fills, 0) + 1);
  record = request->record;
  let_go(request);
  return record.fd >= 0 ? Result::Ok : Result::Failure;
}

// A wait for an imported sync file: its record lives until the wait has ended, when its descriptor is closed.
void close_waited_fence(cmar_event*, EventStatus, void* data) {
  auto* record = static_cast<gpu::FenceRecord*>(data);
  base_fence_close_checked(record->fd);
  destroy(system_callbacks(kInternalScope), record);
}

Result wait_for_sync_file(queue_backend& backend, semaphore_payload& payload, RefPtr<cmar_event>& event) {
  auto* record = create<gpu::FenceRecord>(system_callbacks(kInternalScope), semaphore_export_fd(payload));
  if (!record) return Result::OutOfMemory;
  cmar_deplist_ptr callbacks = cmar_deplist_get(*backend.context);
  Result result =
      callbacks ? cmar_deplist_add(*callbacks, EventStatus::Complete, close_waited_fence, record) : Result::OutOfMemory;
  if (result == Result::Ok) {
    result = cmar_enqueue_fence_wait(*backend.cmd_queue, *backend.client, nullptr, *record, callbacks.get(), &event);
  }
  if (failed(result)) close_waited_fence(nullptr, EventStatus::Failed, record);
  return result;
}

struct deferred_call {
  void (*function)(void*);
  void* argument;
};

void run_deferred_call(cmar_event*, EventStatus, void* data) {
  auto* call = static_cast<deferred_call*>(data);
  call->function(call->argument);
  destroy(system_callbacks(kInternalScope), call);
}

// A barrier behind everything enqueued so far, with a callback on its completion or failure. When it fails, nothing
// was enqueued and the callback never runs.
Result barrier_calling(queue_backend& backend, cmar_event_callback function, void* data) {
  cmar_deplist_ptr callbacks = cmar_deplist_get(*backend.context);
  if (!callbacks) return Result::OutOfMemory;
  TRY(cmar_deplist_add(*callbacks, EventStatus::Complete, function, data));
  // Waits that no command of this queue has taken up yet are part of what came before.
  const event_gathering pending = gather_pending(backend, kAllStageClasses);
  return cmar_enqueue_barrier(*backend.cmd_queue, pending.events(), callbacks.get(), nullptr);
}

// The stage classes of a batch's own work; the secondary bit of a kind mask is none.
uint32_t work_classes_of(const job_batch& batch) {
  return batch.kind_mask & ~static_cast<uint32_t>(batch_kind::secondary) & kAllStageClasses;
}

// What the GPU needs for the chain: fragment-side chains run on the fragment side, all others as compute and tiler
// work.
Flags<gpu::CoreRequirement> requirements_of(const job_batch& batch) {
  using gpu::CoreRequirement;
  if (batch.kind_mask & static_cast<uint8_t>(batch_kind::fragment)) return CoreRequirement::Fragment;
  return Flags<CoreRequirement>(CoreRequirement::Compute) | CoreRequirement::Tiler | CoreRequirement::CacheFlush |
         CoreRequirement::CoherentGroup;
}

// The slot's wait event becomes an event that also covers `event`.
Result add_to(queue_backend& backend, stage_slot& slot, numbered_event event) {
  if (slot.wait_event == event.event) {
    if (!slot.wait_number) slot.wait_number = event.number;
    return Result::Ok;
  }
  if (!slot.wait_event || completed(backend, *slot.wait_event, slot.wait_number)) {
    drop_on_backend(backend, slot.wait_event);
    slot.wait_event = RefPtr<cmar_event>(event.event);
    slot.wait_number = event.number;
    return Result::Ok;
  }
  cmar_event* both[] = {slot.wait_event.get(), event.event};
  RefPtr<cmar_event> joined;
  TRY(join(backend, both, joined));
  slot.wait_number = cmar_event_get_number(*joined);
  slot.wait_event = std::move(joined);
  return Result::Ok;
}

// The class's last work also takes in `event`. When the class holds as many events as it may, those that have completed
// are dropped, and when none has, one command joins them first.
Result add_to(queue_backend& backend, work_events& work, numbered_event event) {
  for (uint8_t index = 0; index < work.count; ++index) {
    if (work.events[index] == event.event) return Result::Ok;
  }
  if (work.count == work.events.size()) drop_completed(backend, work);
  if (work.count == work.events.size()) {
    std::array<cmar_event*, kHeldWorkEvents> all;
    for (size_t index = 0; index < all.size(); ++index) all[index] = work.events[index].get();
    RefPtr<cmar_event> joined;
    TRY(join(backend, all, joined));
    work = {};
    work.numbers[0] = cmar_event_get_number(*joined);
    work.events[0] = std::move(joined);
    work.count = 1;
  }
  work.numbers[work.count] = event.number;
  work.events[work.count++] = RefPtr<cmar_event>(event.event);
  return Result::Ok;
}

// The batch becomes the last work of its classes, and what later work of its destination classes waits for, with the
// waits that each destination class must also take on.
Result record_completion(queue_backend& backend, const job_batch& batch, numbered_event event) {
  uint32_t read_sources = 0;
  for (uint32_t sources : batch.sources_of_destination) read_sources |= sources;
  std::array<RefPtr<cmar_event>, kStageClasses> waits_before;
  std::array<uint64_t, kStageClasses> numbers_before{};
  for_each_class(read_sources, [&](unsigned index) {
    waits_before[index] = backend.stage_slots[index].wait_event;
    numbers_before[index] = backend.stage_slots[index].wait_number;
  });
  Result result = Result::Ok;
  for_each_class(work_classes_of(batch), [&](unsigned index) {
    if (result == Result::Ok) result = add_to(backend, backend.stage_slots[index].work, event);
  });
  for (unsigned index = 0; index < kStageClasses && result == Result::Ok; ++index) {
    stage_slot& slot = backend.stage_slots[index];
    if (batch.destination_mask & (1u << index)) result = add_to(backend, slot, event);
    for_each_class(batch.sources_of_destination[index], [&](unsigned source) {
      if (result == Result::Ok && waits_before[source])
        result = add_to(backend, slot, {waits_before[source].get(), numbers_before[source]});
    });
  }
  return result;
}

// The just-in-time memory that the chains of a command buffer run with: each allocation is named by a job slot of
// its kind, which keeps the event of the command that freed the slot's last allocation, so that a name is taken again
// only once it is free. The kernel makes a chain's allocations in front of the chain, in the chain's command. The
// memory lives until a batch that frees it has run, or the command buffer's last batch.
class batch_memory_holder {
 public:
  explicit batch_memory_holder(job_state& state) : state_(state) {}
  batch_memory_holder(const batch_memory_holder&) = delete;
  // Slots that were not freed keep the event that they held.
  ~batch_memory_holder() {
    for (unsigned i = 0; i < count_; ++i) state_.give_slot(slots_[i], previous_[i].leak());
  }

  // Takes the names of the batch's allocations, whose records go with the chain's command: the chain waits for
  // the commands that freed the names last.
  Result allocate(const job_batch& batch, cmar_eventlist& chain_waits,
                  std::array<gpu::JitAllocation, kBatchMemoryRequests>& allocations) {
    for (unsigned i = 0; i < batch.memory_request_count; ++i) {
      const batch_memory_request& request = batch.memory_requests[i];
      const batch_memory_shape& shape = kBatchMemoryShapes[to_underlying(request.memory)];
      if (count_ == slots_.size()) return Result::OutOfMemory;
      void* previous = nullptr;
      const unsigned slot = state_.take_slot(previous, shape.slot_kind);
      if (slot == kNoJobSlot) return Result::OutOfMemory;
      slots_[count_] = uint8_t(slot);
      previous_[count_++] = RefPtr<cmar_event>::adopt(static_cast<cmar_event*>(previous));
      if (previous && !completed(*static_cast<cmar_event*>(previous)))
        TRY(cmar_eventlist_add(chain_waits, static_cast<cmar_event*>(previous), WaitKind::Order));
      allocations[i] = {.result_address = request.record,
                        .virtual_pages = shape.virtual_pages,
                        .committed_pages = shape.committed_pages,
                        .growth_pages = shape.growth_pages,
                        .id = uint8_t(slot),
                        .bin = shape.bin,
                        .usage_id = uint16_t(count_)};
    }
    return Result::Ok;
  }
  // The chain that last used the memory.
  void used_by(cmar_event& chain) {
    if (count_) last_ = RefPtr<cmar_event>(&chain);
  }
  // Frees the memory held once its last user has run, and hands the slots back with the event of that. The list is
  // emptied and holds the command's wait.
  Result free(queue_backend& backend, cmar_eventlist& waits) {
    if (!count_) return Result::Ok;
    cmar_eventlist_release_all(waits);
    TRY(cmar_eventlist_add(waits, last_.get(), WaitKind::Order));
    RefPtr<cmar_event> freed;
    TRY(cmar_enqueue_host_callback(*backend.cmd_queue, *backend.client, &waits, std::span(slots_).first(count_),
                                   &freed));
    for (unsigned i = 0; i < count_; ++i) {
      drop_on_backend(backend, previous_[i]);
      previous_[i] = freed;
      state_.give_slot(slots_[i], previous_[i].leak());
    }
    count_ = 0;
    last_.reset();
    return Result::Ok;
  }

 private:
  job_state& state_;
  std::array<uint8_t, 1 + kMaxViews> slots_{};
  std::array<RefPtr<cmar_event>, 1 + kMaxViews> previous_{};
  unsigned count_ = 0;
  RefPtr<cmar_event> last_;
};

// The runtime's names of its event operations say what their kernel jobs are: `signal` waits for the word, `wait`
// sets it and `fill` resets it.
Result enqueue_batch(queue_backend& backend, const job_batch& batch, cmar_eventlist* waits, batch_memory_holder& memory,
                     RefPtr<cmar_event>& event) {
  cmar_queue& queue = *backend.cmd_queue;
  switch (batch.submission) {
    case batch_submission::set_event:
      return cmar_enqueue_wait(queue, *backend.client, waits, nullptr, batch.event_address, &event);
    case batch_submission::reset_event:
      return cmar_enqueue_fill(queue, *backend.client, waits, nullptr, batch.event_address, &event);
    case batch_submission::wait_event:
      return cmar_enqueue_signal(queue, *backend.client, waits, nullptr, batch.event_address, &event);
    case batch_submission::chain: break;
  }
  // A chain without jobs only keeps the order.
  cmar_job_chain chain{reinterpret_cast<uint64_t>(batch.head),
                       batch.head ? requirements_of(batch) : Flags<gpu::CoreRequirement>()};
  std::array<gpu::JitAllocation, kBatchMemoryRequests> allocations{};
  cmar_metadata with_allocations;
  const bool allocates = batch.memory_request_count && batch.head;
  if (allocates) {
    TRY(memory.allocate(batch, *waits, allocations));
    with_allocations.allocations = std::span(allocations).first(batch.memory_request_count);
  }
  TRY(cmar_enqueue_commands(queue, backend.client, &chain, waits, nullptr, allocates ? &with_allocations : nullptr,
                            &event));
  memory.used_by(*event);
  return batch.frees_memory ? memory.free(backend, *waits) : Result::Ok;
}

// One command for the batch's chain, behind the work that it must wait for. The list, which the submission's batches
// share, is emptied first.
Result submit_batch(queue_backend& backend, const job_batch& batch, batch_memory_holder& memory,
                    cmar_eventlist& waits) {
  event_gathering gathered(backend);
  for_each_class(batch.source_mask, [&](unsigned index) {
    gathered.add_wait(backend.stage_slots[index]);
    gathered.add(backend.stage_slots[index].work);
  });
  for_each_class(work_classes_of(batch) & ~batch.source_mask,
                 [&](unsigned index) { gathered.add_wait(backend.stage_slots[index]); });
  cmar_eventlist_release_all(waits);
  for (cmar_event* event : gathered.events()) TRY(cmar_eventlist_add(waits, event, WaitKind::Order));
  RefPtr<cmar_event> event;
  TRY(enqueue_batch(backend, batch, &waits, memory, event));
  job_batch_mark_queries(batch, event.get());
  return record_completion(backend, batch, numbered(event.get()));
}

}  // namespace

void fence::signal_on_completion(cmar_event*, EventStatus, void* object) {
  fence& signalled = *static_cast<fence*>(object);
  fence_payload_signal(signalled.payload);
  fence_release(signalled);
}

Result queue::init(queue_backend& backend, job_state& state, QueuePriority priority, bool is_protected) {
  backend.state = &state;
  backend.context = state.context;
  if (base_stream_create(*backend.context, backend.fence_stream, &backend.fence_stream) == Result::Ok) {
    if (sem_init(&backend.fence_semaphore, 0, 0) != 0) {
      base_close_fd(std::exchange(backend.fence_stream, -1));
      return Result::OutOfMemory;
    }
    backend.has_fence_stream = true;
  }
  const uint64_t word = state.alloc_word(backend.fault_memory);
  if (!word) return Result::Failure;
  backend.fault_word = reinterpret_cast<uint32_t*>(word);
  std::atomic_ref(*backend.fault_word).store(0, std::memory_order_relaxed);
  backend.protected_queue = is_protected;
  backend.client = cctx_get_gl_executor(*backend.context);
  backend.cmd_queue = cmar_create_queue(*backend.context, QueueFlag::OutOfOrder, &backend);
  if (!backend.client || !backend.cmd_queue) return Result::OutOfMemory;
  cmar_queue_set_priority(*backend.cmd_queue, priority);
  return Result::Ok;
}

void queue::term(queue_backend& backend) {
  if (backend.cmd_queue) cmar_queue_finish(*backend.cmd_queue);
  for (stage_slot& slot : backend.stage_slots) slot = {};
  backend.submit_waits.reset();
  backend.cmd_queue.reset();
  if (backend.fault_memory) cmem_gpu_free(backend.fault_memory);
  backend.fault_word = nullptr;
  if (backend.has_fence_stream) {
    base_close_fd(std::exchange(backend.fence_stream, -1));
    sem_destroy(&backend.fence_semaphore);
    backend.has_fence_stream = false;
  }
}

Result queue::wait_idle(queue_backend& backend) { return cmar_queue_finish(*backend.cmd_queue); }

bool queue::is_lost(const queue_backend& backend) {
  if (backend.cmd_queue && cmar_queue_has_error(*backend.cmd_queue)) return true;
  return backend.fault_word && std::atomic_ref(*backend.fault_word).load(std::memory_order_acquire) != 0;
}

Result queue::wait_semaphore(queue_backend& backend, semaphore_payload& payload, uint32_t classes) {
  drop_completed(backend);
  RefPtr<cmar_event> event;
  if (payload.has_fence) {
    TRY(wait_for_sync_file(backend, payload, event));
  } else {
    event = semaphore_payload_take_event(payload);
  }
  if (!event || classes == 0) return Result::Ok;
  Result result = Result::Ok;
  for_each_class(classes, [&](unsigned index) {
    // A semaphore's event may be another queue's: its number says nothing here.
    if (result == Result::Ok) result = add_to(backend, backend.stage_slots[index], {event.get(), 0});
  });
  return result;
}

namespace {

// How many command buffers ahead of the one being submitted a submission asks for the lines of each: first for the
// list, which lies in the command buffer's record, then for what the list names, then for what those name. The GPU
// and the back end wrote most of them last, and each step finds what the step before asked for.
constexpr size_t kListAhead = 3, kRecordsAhead = 2, kHeadersAhead = 1;

// Asks for the lines that the command buffers from `index` on are submitted with, each as far ahead as the step
// that needs it: the headers of the one at `index`, the records of the next, the list of the one after.
void ask_ahead_of(std::span<command_buffer_backend* const> command_buffers, size_t index) {
  const auto at = [&](size_t ahead) -> const backend_command_list* {
    const size_t position = index + ahead - kHeadersAhead;
    return position < command_buffers.size() ? &command_buffers[position]->list : nullptr;
  };
  if (const backend_command_list* list = at(kListAhead)) ask_for(*list, LineUse::Read);
  if (const backend_command_list* list = at(kRecordsAhead)) list->ask_for_records();
  if (const backend_command_list* list = at(kHeadersAhead)) list->ask_for_headers();
}

}  // namespace

Result queue::submit(queue_backend& backend, std::span<command_buffer_backend* const> command_buffers) {
  if (!backend.submit_waits) backend.submit_waits = cmar_eventlist_get(*backend.context);
  if (!backend.submit_waits) return Result::OutOfMemory;
  cmar_eventlist& waits = *backend.submit_waits;
  // The list lets go of its events whichever way the submission ends.
  ScopeGuard emptied([&] { cmar_eventlist_release_all(waits); });
  // The first one's lines were asked for as the submission began, and are asked for again as those of the next ones
  // begin to arrive.
  ask_ahead_of(command_buffers, 0);
  for (size_t index = 0; index < command_buffers.size(); ++index) {
    backend_command_list& list = command_buffers[index]->list;
    ask_ahead_of(command_buffers, index + 1);
    list.prepare_submission();
    batch_memory_holder memory(*backend.state);
    for (const job_batch* batch = list.first; batch; batch = batch->next)
      TRY(submit_batch(backend, *batch, memory, waits));
    TRY(memory.free(backend, waits));
  }
  return Result::Ok;
}

Result queue::signal_semaphore(queue_backend& backend, uint32_t classes, semaphore_payload& payload) {
  const event_gathering pending = gather_pending(backend, classes);
  if (payload.exportable) {
    gpu::FenceRecord record;
    TRY(sync_file_after(backend, pending.events(), record));
    semaphore_import_fd(payload, record);
    return Result::Ok;
  }
  RefPtr<cmar_event> signal;
  TRY(join(backend, pending.events(), signal));
  semaphore_payload_set_event(payload, std::move(signal));
  return Result::Ok;
}

Result queue::fence_part(queue_backend& backend, fence* object) {
  if (!object) return cmar_queue_flush(*backend.cmd_queue);
  if (object->payload.exportable) {
    const event_gathering pending = gather_pending(backend, kAllStageClasses);
    gpu::FenceRecord record;
    TRY(sync_file_after(backend, pending.events(), record));
    fence_payload_import_fd(object->payload, record.fd);
    return Result::Ok;
  }
  fence_retain(*object);
  if (Result result = barrier_calling(backend, fence::signal_on_completion, object); failed(result)) {
    fence_release(*object);
    return result;
  }
  return cmar_queue_flush(*backend.cmd_queue);
}

void queue::ask_ahead(const queue_backend& backend, const command_buffer_backend* first) {
  cmar_queue_ask_ahead(*backend.cmd_queue);
  if (backend.fault_word) ask_for(*backend.fault_word, LineUse::Read);
  ask_for(backend.stage_slots, LineUse::Read);
  if (first) first->list.ask_for_submitted_lines();
}

Result queue::run_after(queue_backend& backend, void (*function)(void*), void* argument) {
  if (!function) return Result::Ok;
  auto* call = create<deferred_call>(system_callbacks(kInternalScope), function, argument);
  if (!call) return Result::OutOfMemory;
  if (Result result = barrier_calling(backend, run_deferred_call, call); failed(result)) {
    destroy(system_callbacks(kInternalScope), call);
    return result;
  }
  return cmar_queue_flush(*backend.cmd_queue);
}

}  // namespace quor::vulkan
