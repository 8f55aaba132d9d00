// A command's life in the back end: from its batch, through its executor, to its completion.

#include <algorithm>
#include <span>
#include <utility>

#include "cinstr/timeline.h"
#include "cmar/src/gl_executor.h"
#include "cmar/src/runtime.h"

namespace quor {
namespace {

// The batch has no events left when this runs. It ends the use of the queue that open_batch
// counted for the batch, so one retain there matches one drop here.
void retire(cmar_batch& batch) {
  cmar_queue& queue = *batch.queue;
  queue.batches_in_flight.remove(batch);
  cmem_linear_release(batch.payload);
  cmar_batch* none = nullptr;
  // The exchange succeeds only when the slot is empty, so a queue keeps at most one spare batch
  // and the rest go back to the pool. The spare is kept as it is, not destroyed. The release order
  // pairs with the acquire in open_batch.
  if (!queue.spare_batch.compare_exchange_strong(none, &batch, std::memory_order_release)) cmem_pool_delete(&batch);
  cmar_queue_drop_user(queue);
}

// Retires what has completed at the head of the queue. A command over the whole queue that comes to the head is ready.
void walk_batches(cmar_queue& queue) {
  // The walk counts as a user itself: each retire drops one, and the loop reads the queue again
  // afterwards.
  queue.users.retain();
  while (cmar_batch* batch = queue.batches_in_flight.front()) {
    cmar_event* oldest = batch->events.front();
    if (!oldest) {
      retire(*batch);
    } else if (cmar_command* command = oldest->command) {
      // Many walks can meet the same command at the head before it completes, and the exchange
      // lets only the first one post it. It goes through a message because dispatching such a
      // command completes it at once, which would start another walk inside this one.
      if (command->waits_for_queue() && !std::exchange(command->is_dispatched, true)) {
        cmar_post_message(queue.context, command->dispatch_message);
      }
      break;
    } else {
      // Its command has completed, and so have those before it: clients may now tell so by the number alone.
      queue.retired.store(oldest->number, std::memory_order_release);
      // Gives up the reference that order_in_queue leaked into the batch's list.
      ref_release(batch->events.pop_front());
    }
  }
  cmar_queue_drop_user(queue);
}

// Keeps the ready list sorted by sequence, though commands become ready in whatever order their
// waits end. It searches from the back: with 3, 5 and 8 in the list, command 6 passes 8, stops at
// 5 and is put after it.
void make_ready(cmar_command& command) {
  auto& ready = command.executor->ready;
  cmar_command* earlier = ready.back();
  while (earlier && earlier->sequence > command.sequence) earlier = ready.previous(*earlier);
  if (earlier)
    ready.insert_after(*earlier, command);
  else
    ready.push_front(command);
}

// Waits of kind Order are passed over, so a failure before them does not spread. Waits that were
// never linked count too, since they still hold their event.
bool data_dependency_failed(const cmar_command& command) {
  return std::ranges::any_of(
      command.waits, [](const cmar_wait& wait) { return wait.kind == WaitKind::Data && is_error(wait.event->status); });
}

// Unmapping what a failed submission never mapped is no new error.
bool error_matters_to_queue(const cmar_command& command) {
  return !command.soft_job || command.soft_job->code != gpu::SoftJobCode::ExternalResourceUnmap;
}

}  // namespace

cmar_command::cmar_command(cmar_queue& queue, CommandKind kind) : queue(queue), kind(kind) {
  if (queue.flags.has(QueueFlag::Profiling)) std::construct_at(&profile);
}

cmar_command* cmar_command_new(cmar_queue& queue, CommandKind kind) {
  void* memory = queue.context.cmar->command_slots.take();
  return memory ? new (memory) cmar_command(queue, kind) : nullptr;
}

// The runtime is fetched first, because the command that leads to it is gone by the time its slot
// is given back.
void cmar_command_delete(cmar_command* command) {
  if (!command) return;
  cmar_state& runtime = *command->queue.context.cmar;
  std::destroy_at(command);
  runtime.command_slots.give(command);
}

cmar_command::~cmar_command() {
  if (cinstr_tl_enabled()) cinstr_tl_command_del(this);
  // The waits were built one at a time in raw memory, so they are destroyed by hand, and before
  // the heap block in which they may lie is freed.
  std::destroy(waits.begin(), waits.end());
  cmem_heap_free(more_waits);
  cmem_heap_free(soft_job_record);
}

void cmar_batch_take_apart(cmar_batch& batch) {
  cmar_queue& queue = *batch.queue;
  queue.batches_in_flight.push_back(batch);
  for (cmar_event* event : std::span(batch.handed).first(std::exchange(batch.handed_count, 0))) ref_release(event);
  for (cmar_event& event : batch.events) {
    cmar_command& command = *event.command;
    // The counter belongs to the runtime, so commands of different queues on one executor are
    // ordered by when their batches were taken apart.
    command.sequence = queue.context.cmar->next_sequence++;
    cmar_event_set_status(event, EventStatus::Submitted, Callbacks::Defer);
    cmar_release_gpu_waits_of(command);
    // Takes off the one count that belongs to no wait, so that nothing is dispatched before its
    // batch is flushed. With two open waits the count is 3: if the line above ends one, this
    // leaves 1, and stop_waiting dispatches the command when the last wait ends.
    if (--command.pending == 0 && !command.waits_for_queue())
      cmar_post_message(queue.context, command.dispatch_message);
  }
  walk_batches(queue);
}

void cmar_command_dispatch(cmar_command& command) {
  ++command.queue.context.cmar->active_commands;
  if (command.kind == CommandKind::Work)
    make_ready(command);
  else
    cmar_command_complete(command, EventStatus::Complete);
}

void cmar_command_complete(cmar_command& command, EventStatus status) {
  // The kernel cancels an atom whose data dependency failed.
  bool has_own_failure = is_error(status) && status != status_of_fault(gpu::EventCode::JobCancelled);
  // A failure of the command's own keeps its code. A cancelled atom, or a success, becomes
  // DependencyFailed when a Data wait ended in an error.
  if (!has_own_failure && data_dependency_failed(command)) status = EventStatus::DependencyFailed;

  cmar_queue& queue = command.queue;
  if (is_error(status) && error_matters_to_queue(command)) queue.has_error = true;
  RefPtr<cmar_event> event = std::move(command.event);
  // The null pointer is what tells walk_batches that this command is done, so it has to be set
  // before the walk below. The event outlives the command through the reference just moved out.
  event->command = nullptr;
  cmar_command_delete(&command);
  cmar_event_set_status(*event, status, Callbacks::Defer);
  --queue.context.cmar->active_commands;
  walk_batches(queue);
}

void* cmar_command_get_target(cmar_command& command) {
  auto get_target = command.executor->operations.get_target;
  return get_target ? get_target(command.target) : command.target;
}

void* cmar_command_get_payload(cmar_command& command) {
  auto get_payload = command.executor->operations.get_payload;
  return get_payload ? get_payload(command.target) : command.target;
}

cmar_event& cmar_command_get_event(cmar_command& command) { return *command.event; }

bool cmar_command_needs_flush(const cmar_command& command) {
  return command.queue.flags.has(QueueFlag::Profiling) && !command.chain.requirements.empty();
}

}  // namespace quor
