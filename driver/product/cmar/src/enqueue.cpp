// Making commands. All that can fail comes first, so that a failed enqueue leaves no trace on any event or queue.

#include <algorithm>

#include "cinstr/timeline.h"
#include "cmar/src/runtime.h"
#include "osu/osu.h"

namespace quor {
namespace {

// Any early return before the command is handed over gives its slot back through this.
struct CommandDeleter {
  void operator()(cmar_command* command) const { cmar_command_delete(command); }
};
using CommandPtr = std::unique_ptr<cmar_command, CommandDeleter>;

// The events that a command is to wait for, in either of the forms in which callers give them.
struct Waits {
  // Items of a list each carry their own kind, while all of `events` share `kind`.
  const cmar_eventlist* list = nullptr;
  std::span<cmar_event* const> events;
  WaitKind kind = WaitKind::Data;

  size_t size() const { return events.size() + (list ? list->items.size() : 0); }
};

// Null when no slot is free. Callers may pass the null on, as enqueue turns it into OutOfMemory.
CommandPtr make_command(cmar_queue& queue, CommandKind kind) {
  CommandPtr command(cmar_command_new(queue, kind));
  if (command && cinstr_tl_enabled()) cinstr_tl_command_new(command.get());
  return command;
}

// Without an executor the command is WaitOnly: it completes as soon as it is dispatched. A Work
// command thus has an executor whenever one is looked up.
CommandPtr make_work(cmar_queue& queue, cmar_executor_queue* executor) {
  CommandPtr command = make_command(queue, executor ? CommandKind::Work : CommandKind::WaitOnly);
  if (command) command->executor = executor;
  return command;
}

// Makes room for `count` waits but leaves the span empty, over raw memory. The destructor destroys
// what the span covers, so a command dropped half-way destroys only the waits that were built.
Result reserve_waits(cmar_command& command, size_t count) {
  command.waits = {command.own_waits.data(), 0};
  if (count <= command.own_waits.size()) return Result::Ok;
  command.more_waits =
      static_cast<cmar_wait*>(cmem_heap_alloc(command.queue.context.cmar->heap, count * sizeof(cmar_wait)));
  if (!command.more_waits) return Result::OutOfMemory;
  command.waits = {command.more_waits, 0};
  return Result::Ok;
}

// Each wait is built as it is taken.
cmar_wait& take_wait(cmar_command& command) {
  // Stretches the span over the next raw slot: with two waits built it grows to three, and back()
  // is the slot to build in. This holds only while reserve_waits has made enough room, as nothing
  // here checks it.
  command.waits = {command.waits.data(), command.waits.size() + 1};
  return *std::construct_at(&command.waits.back());
}

// A null event takes no slot, so the number reserved is an upper bound and not an exact count.
void add_wait(cmar_command& command, cmar_event* event, WaitKind kind, bool implicit) {
  if (!event) return;
  cmar_wait_add(take_wait(command), command, *event, kind);
  if (cinstr_tl_enabled()) cinstr_tl_dependency(event, &command, implicit);
}

// The command owns a reference to its event, while the event points back without owning. If a
// callback can't be added, dropping the command drops the event too, and the callbacks already
// added are freed without being called.
Result create_event(cmar_command& command, const cmar_deplist* callbacks) {
  command.event = cmar_event_create(command.queue.context);
  if (!command.event) return Result::OutOfMemory;
  command.event->command = &command;
  if (!callbacks) return Result::Ok;
  for (const cmar_deplist::Item& item : callbacks->items) {
    TRY(cmar_event_add_callback(*command.event, item.function, item.data, item.level));
  }
  return Result::Ok;
}

// The caller holds the queue's mutex, which keeps two threads from opening a batch at once.
Result open_batch(cmar_queue& queue) {
  if (queue.open_batch) return Result::Ok;
  cmar_state& runtime = *queue.context.cmar;
  // Taking the spare empties the slot, so it can't be handed out twice. The acquire makes what the
  // retiring thread did to the batch visible here.
  cmar_batch* batch = queue.spare_batch.exchange(nullptr, std::memory_order_acquire);
  if (batch) {
    // The spare still has the state of its last use, so it is rebuilt in place, which spares a
    // trip to the pool.
    std::destroy_at(batch);
    std::construct_at(batch, &queue);
  } else {
    batch = cmem_pool_new<cmar_batch>(runtime.batch_pool, &queue);
  }
  if (!batch) return Result::OutOfMemory;
  queue.open_batch = batch;
  // Keeps the queue in use until retire has finished with this batch.
  queue.users.retain();
  runtime.open_batches.fetch_add(1, std::memory_order_relaxed);
  // The number is one more than the count before it, so with the counter at 0 the first batch gets
  // 1. The back end reads 0 as no batch opened yet, and takes a changed number as a new opening.
  batch->opening = runtime.openings.fetch_add(1, std::memory_order_relaxed) + 1;
  runtime.last_batch_opened.store(batch->opening, std::memory_order_relaxed);
  return Result::Ok;
}

// On an out-of-order queue, only markers are something that later commands wait for. One that has completed without
// an error holds nothing back, and is forgotten: a queue that waited for its work would otherwise have every later
// command take a wait on it.
void order_in_queue(cmar_command& command) {
  cmar_queue& queue = command.queue;
  bool in_order = !queue.flags.has(QueueFlag::OutOfOrder);
  bool is_marker = command.kind == CommandKind::MarkerOverEvents || command.kind == CommandKind::MarkerOverQueue;
  // On an in-order queue with FailuresStayPut the implicit wait only orders: the next command
  // still waits for the one before it, but does not fail with it.
  const WaitKind kind = in_order && queue.flags.has(QueueFlag::FailuresStayPut) ? WaitKind::Order : WaitKind::Data;
  // Only an exact Complete is forgotten. An event that ended in an error stays, so that the next
  // command can still learn of the failure through its wait.
  if (queue.last_event && cmar_event_get_status(*queue.last_event) == EventStatus::Complete) queue.last_event.reset();
  // Out of order, a command over the whole queue takes no wait here, since its place at the head
  // of the queue already puts it after everything earlier.
  if (in_order || !command.waits_for_queue()) add_wait(command, queue.last_event.get(), kind, true);
  if (in_order || is_marker) queue.last_event = command.event;
  // Numbers rise in enqueue order because the mutex is held. walk_batches relies on this when it
  // publishes `retired`: once that reads 3, commands 1 to 3 have all completed.
  command.event->number = ++queue.enqueued;
  // The batch's list holds a reference of its own, which walk_batches releases when the event
  // leaves the head.
  queue.open_batch->events.push_back(*RefPtr(command.event).leak());
}

Result enqueue(CommandPtr command, const Waits& waits, const cmar_deplist* callbacks, RefPtr<cmar_event>* event) {
  if (!command) return Result::OutOfMemory;
  cmar_queue& queue = command->queue;
  // A queue that nobody refers to any more takes no new commands, even while its batches keep it
  // in use.
  if (queue.references.count() == 0) return Result::BadInput;
  TRY(create_event(*command, callbacks));
  // One more than the caller's waits, for the implicit one that order_in_queue may add: four given
  // events reserve five slots.
  TRY(reserve_waits(*command, waits.size() + 1));

  std::unique_lock lock(queue.mutex);
  // The last step that can fail. Up to here no wait is linked to another event, so returning
  // merely destroys the command. From here on the command is entered without a way back.
  TRY(open_batch(queue));
  for (cmar_event* waited : waits.events) add_wait(*command, waited, waits.kind, false);
  if (waits.list) {
    for (const cmar_eventlist::Item& item : waits.list->items) add_wait(*command, item.event.get(), item.kind, false);
  }
  order_in_queue(*command);
  if (cinstr_tl_enabled()) {
    cinstr_tl_enqueue_records(command.get(), &queue, command->event.get());
    cinstr_tl_flush_records(&command->chain, command.get());
  }
  // The event is copied out before the unlock. Afterwards another thread may flush the batch, and
  // the back end may then complete and delete the command, so it must not be touched again.
  RefPtr<cmar_event> own_event = command.release()->event;
  lock.unlock();
  // Done outside the lock, as the assignment may release whatever event the caller's pointer held
  // before.
  if (event) *event = std::move(own_event);
  return Result::Ok;
}

Result enqueue_named(CommandPtr command, std::optional<TimelineCommand> name, std::span<cmar_event* const> waits,
                     const cmar_deplist* callbacks, RefPtr<cmar_event>* event) {
  // The name serves the timeline alone. A null command skips it and is reported by enqueue.
  if (command && name && cinstr_tl_enabled()) cinstr_tl_command_attr(command.get(), *name);
  return enqueue(std::move(command), {.events = waits}, callbacks, event);
}

Result enqueue_soft_event(gpu::SoftJobCode code, cmar_queue& queue, cmar_executor_queue& executor,
                          const cmar_eventlist* waits, const cmar_deplist* callbacks, uint64_t address,
                          RefPtr<cmar_event>* event) {
  cmar_metadata metadata{.soft_job = cmar_soft_job{code, address}};
  return cmar_enqueue_commands(queue, &executor, nullptr, waits, callbacks, &metadata, event);
}

// The status is ignored on purpose of waking the waiter in any case: a command that fails without
// running passes the Running level too, and so still posts the semaphore.
void post_filled(cmar_event*, EventStatus, void* filled) { osup_sem_post(static_cast<sem_t*>(filled)); }

// Copies the elements of a soft job into the command, which keeps them until it has been submitted: in the command
// itself when they fit, else in a block of the heap. The copy's address goes to `copy`.
template <typename Element>
Result copy_record(cmar_command& command, std::span<const Element> elements, const Element*& copy) {
  if (elements.size() > UINT16_MAX) return Result::BadInput;
  uint8_t* bytes = command.own_record.data();
  // The limit is in bytes, so how many elements fit depends on their type. A command has one such
  // record: a second copy would overwrite the first, or lose the block that holds it.
  if (elements.size_bytes() > command.own_record.size()) {
    command.soft_job_record =
        static_cast<uint8_t*>(cmem_heap_alloc(command.queue.context.cmar->heap, elements.size_bytes()));
    if (!command.soft_job_record) return Result::OutOfMemory;
    bytes = command.soft_job_record;
  }
  std::memcpy(bytes, elements.data(), elements.size_bytes());
  copy = reinterpret_cast<const Element*>(bytes);
  return Result::Ok;
}

// The command keeps what the metadata says. The kernel reads the allocations when the command is submitted, from the
// command's own copy.
Result take_metadata(cmar_command& command, const cmar_metadata& metadata) {
  command.soft_job = metadata.soft_job;
  // The client data is built only when there is something to keep, and has_client_data tells
  // whether it was.
  if (metadata.external_resources ||
      std::ranges::any_of(metadata.client_resources, [](void* resource) { return resource != nullptr; })) {
    std::construct_at(&command.client_data, metadata.external_resources, metadata.client_resources);
    command.has_client_data = true;
  }
  if (metadata.allocations.empty()) return Result::Ok;
  const gpu::JitAllocation* copy = nullptr;
  TRY(copy_record(command, metadata.allocations, copy));
  command.allocations = {copy, metadata.allocations.size()};
  return Result::Ok;
}

template <typename Element>
Result enqueue_soft_array(gpu::SoftJobCode code, cmar_queue& queue, cmar_executor_queue& executor,
                          const cmar_eventlist* waits, std::span<const Element> elements, RefPtr<cmar_event>* event) {
  // The count goes into 16 bits below: 65535 still fits, while 65536 would become 0.
  if (elements.empty() || elements.size() > UINT16_MAX) return Result::BadInput;
  CommandPtr command = make_work(queue, &executor);
  if (!command) return Result::OutOfMemory;
  const Element* copy = nullptr;
  TRY(copy_record(*command, elements, copy));
  // The job points at the command's own copy, so the caller's array may go once this returns. The
  // address stays good because only the pointer to the command moves from here on, not the
  // command.
  command->soft_job = {code, reinterpret_cast<uint64_t>(copy), static_cast<uint16_t>(elements.size())};
  return enqueue(std::move(command), {waits}, nullptr, event);
}

}  // namespace

Result cmar_enqueue_commands(cmar_queue& queue, cmar_executor_queue* executor, void* target,
                             const cmar_eventlist* waits, const cmar_deplist* callbacks, const cmar_metadata* metadata,
                             RefPtr<cmar_event>* event) {
  const bool on_gpu = executor && executor->kind == ExecutorKind::Gl;
  // Allocations are accepted only with a job for the GL executor. Alongside a soft job, or without
  // that executor, they are refused before anything is made.
  if (metadata && !metadata->allocations.empty() && (!on_gpu || metadata->soft_job)) return Result::BadInput;
  CommandPtr command = make_work(queue, executor);
  if (!command) return Result::OutOfMemory;
  command->target = target;
  if (on_gpu) {
    // The chain is copied, so the caller's structure is needed only during the call. Without a
    // target the command keeps the chain it was constructed with, and `target` points at it either
    // way.
    if (target) command->chain = *static_cast<const cmar_job_chain*>(target);
    command->target = &command->chain;
  }
  if (metadata) TRY(take_metadata(*command, *metadata));
  return enqueue(std::move(command), {waits}, callbacks, event);
}

Result cmar_enqueue_command_array(cmar_queue& queue, cmar_executor_queue* executor, std::span<cmar_event* const> waits,
                                  const cmar_deplist* callbacks, RefPtr<cmar_event>* event, WaitKind kind) {
  // Only a GL executor gets the wait as work of its own. With any other, or none, the command is
  // WaitOnly and ends in the back end.
  bool waits_on_gpu = executor && executor->kind == ExecutorKind::Gl;
  return enqueue(make_work(queue, waits_on_gpu ? executor : nullptr), {nullptr, waits, kind}, callbacks, event);
}

// An empty list means everything enqueued so far, not nothing. Whichever kind is chosen,
// order_in_queue makes it the last event even on an out-of-order queue, so later commands wait for
// it.
Result cmar_enqueue_marker(cmar_queue& queue, std::span<cmar_event* const> waits, const cmar_deplist* callbacks,
                           RefPtr<cmar_event>* event) {
  CommandKind kind = waits.empty() ? CommandKind::MarkerOverQueue : CommandKind::MarkerOverEvents;
  TimelineCommand name = waits.empty() ? TimelineCommand::Barrier : TimelineCommand::EnqueueWaitForEvents;
  return enqueue_named(make_command(queue, kind), name, waits, callbacks, event);
}

// Neither kind chosen here becomes the last event of an out-of-order queue, so later commands
// there do not wait for it, unlike one from cmar_enqueue_marker.
Result cmar_enqueue_barrier(cmar_queue& queue, std::span<cmar_event* const> waits, const cmar_deplist* callbacks,
                            RefPtr<cmar_event>* event) {
  CommandKind kind = waits.empty() ? CommandKind::BarrierOverQueue : CommandKind::WaitOnly;
  auto name = waits.empty() ? std::optional(TimelineCommand::Marker) : std::nullopt;
  return enqueue_named(make_command(queue, kind), name, waits, callbacks, event);
}

Result cmar_enqueue_signal(cmar_queue& queue, cmar_executor_queue& executor, const cmar_eventlist* waits,
                           const cmar_deplist* callbacks, uint64_t address, RefPtr<cmar_event>* event) {
  return enqueue_soft_event(gpu::SoftJobCode::EventWait, queue, executor, waits, callbacks, address, event);
}

Result cmar_enqueue_wait(cmar_queue& queue, cmar_executor_queue& executor, const cmar_eventlist* waits,
                         const cmar_deplist* callbacks, uint64_t address, RefPtr<cmar_event>* event) {
  return enqueue_soft_event(gpu::SoftJobCode::EventSet, queue, executor, waits, callbacks, address, event);
}

Result cmar_enqueue_fill(cmar_queue& queue, cmar_executor_queue& executor, const cmar_eventlist* waits,
                         const cmar_deplist* callbacks, uint64_t address, RefPtr<cmar_event>* event) {
  return enqueue_soft_event(gpu::SoftJobCode::EventReset, queue, executor, waits, callbacks, address, event);
}

Result cmar_enqueue_fence_trigger(cmar_queue& queue, cmar_executor_queue& executor, const cmar_eventlist* waits,
                                  gpu::FenceRecord& record, sem_t& filled, RefPtr<cmar_event>* event) {
  // The list is needed only during the call, as create_event adds its items to the event one by
  // one.
  cmar_deplist_ptr callbacks = cmar_deplist_get(queue.context);
  if (!callbacks) return Result::OutOfMemory;
  // The kernel fills the descriptor in the submit, after which the command runs.
  TRY(cmar_deplist_add(*callbacks, EventStatus::Running, post_filled, &filled));
  // The job carries the address of `record` itself, not a copy, so both it and `filled` must live
  // until the semaphore is posted. If this returns an error the semaphore is not posted, so the
  // caller must not wait for it.
  return enqueue_soft_event(gpu::SoftJobCode::FenceTrigger, queue, executor, waits, callbacks.get(),
                            reinterpret_cast<uintptr_t>(&record), event);
}

Result cmar_enqueue_fence_wait(cmar_queue& queue, cmar_executor_queue& executor, const cmar_eventlist* waits,
                               const gpu::FenceRecord& record, const cmar_deplist* callbacks,
                               RefPtr<cmar_event>* event) {
  // Here too the job refers to the caller's record, which has to stay in place after the call
  // returns.
  return enqueue_soft_event(gpu::SoftJobCode::FenceWait, queue, executor, waits, callbacks,
                            reinterpret_cast<uintptr_t>(&record), event);
}

// The allocations form a soft job of their own here, while those given in metadata accompany a GL
// job. An empty span is BadInput.
Result cmar_enqueue_values(cmar_queue& queue, cmar_executor_queue& executor, const cmar_eventlist* waits,
                           std::span<const gpu::JitAllocation> allocations, RefPtr<cmar_event>* event) {
  return enqueue_soft_array(gpu::SoftJobCode::JitAllocate, queue, executor, waits, allocations, event);
}

// The ids are copied as bytes into the command, under the same limit of 1 to 65535.
Result cmar_enqueue_host_callback(cmar_queue& queue, cmar_executor_queue& executor, const cmar_eventlist* waits,
                                  std::span<const uint8_t> ids, RefPtr<cmar_event>* event) {
  return enqueue_soft_array(gpu::SoftJobCode::JitFree, queue, executor, waits, ids, event);
}

}  // namespace quor
