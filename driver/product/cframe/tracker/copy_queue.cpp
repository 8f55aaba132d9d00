// The CDEPS module, whose queue carries old contents into a new instance on a utility worker.
#include <optional>

#include "cframe/module.h"
#include "cframe/tracker/tracker_module.h"
#include "cmar/executor.h"

namespace quor {
namespace {

constexpr unsigned kHeapRegionSizeLog2 = 10;
constexpr cmem_flags kHostMemory{MemChannel::CdepsHost};

// The references keep both instances alive until the command is released. `event` is what the
// tracker lists as the writer, and `worker` is set at dispatch for finish_copy to give back.
struct CopyCommand {
  RefPtr<cobj_instance> source;
  RefPtr<cobj_instance> destination;
  std::optional<cobj_byte_range> skipped;
  RefPtr<cmar_event> event;
  cmar_worker* worker = nullptr;
};

// fetch_sub gives the count before the drop, so 1 means that this was the last unit.
void drop_copy_unit(cdeps_module& module) {
  if (module.copies_in_flight.fetch_sub(1) == 1) module.copies_done.set();
}

EventStatus status_of(Result result) {
  if (!failed(result)) return EventStatus::Complete;
  return result == Result::Failure ? EventStatus::OutOfGpuMemory : EventStatus::Failed;
}

// The result travels as an int through the completion, and finish_copy casts it back.
int cdeps_copy_command_run(void* opaque) {
  CopyCommand& copy = *static_cast<CopyCommand*>(opaque);
  return static_cast<int>(cobj_instance_copy(*copy.source, *copy.destination, copy.skipped ? &*copy.skipped : nullptr));
}

// Gives true when ready commands are left over for want of a worker. The worker is acquired before
// the command is taken, so that no command leaves the ready list without one to run it.
bool cdeps_copy_dispatch(cmar_executor_queue& executor) {
  while (cmar_executor_has_ready(executor)) {
    cmar_worker* worker = cmar_worker_acquire(executor);
    if (!worker) return true;
    cmar_command& command = cmar_executor_take_ready(executor);
    auto* copy = static_cast<CopyCommand*>(cmar_command_get_target(command));
    // Must be set before the post: the copy may finish at once, and finish_copy reads it.
    copy->worker = worker;
    cmar_worker_post(*worker, command, cdeps_copy_command_run, copy, false);
  }
  return false;
}

EventStatus finish_copy(cmar_executor_queue&, const cmar_completion& completion) {
  cmar_worker_release(*static_cast<CopyCommand*>(cmar_command_get_target(*completion.command))->worker);
  return status_of(static_cast<Result>(completion.result));
}

// Ends every copy that was counted in flight, whether it ran or could not be enqueued. The module
// is looked up before the delete, because `copy` holds the reference to the source. The unit goes
// last: cdeps_queue_term may be waiting for it, and the module with its heap is deleted after
// that.
void cdeps_copy_command_release(cmar_event*, EventStatus status, void* opaque) {
  auto* copy = static_cast<CopyCommand*>(opaque);
  cdeps_module& module = *copy->source->context.cdeps;
  cmar_event_signal(*copy->event, status);
  cmem_delete(copy);
  drop_copy_unit(module);
}

constexpr cmar_executor_operations kCopyOperations{cdeps_copy_dispatch, finish_copy};

}  // namespace

cmar_queue& cdeps_get_queue(cctx_context& context) { return *context.cdeps->copy_queue; }

Result cdeps_queue_instance_copy(cctx_context& context, cobj_instance& source, cobj_instance& destination,
                                 cmar_queue* queue, cdeps_tracker* record, const cobj_byte_range* skipped) {
  cdeps_module& module = *context.cdeps;
  if (!queue) queue = module.copy_queue.get();
  cmem_ptr<CopyCommand> copy = cmem_make<CopyCommand>(module.heap);
  RefPtr<cmar_event> event = cmar_event_create(context);
  cmar_eventlist_ptr waits = cmar_eventlist_get(context);
  cmar_deplist_ptr callbacks = cmar_deplist_get(context);
  // Checked before anything is flushed or recorded, so a failure here leaves the record untouched.
  if (!copy || !event || !waits || !callbacks) return Result::OutOfMemory;

  *copy = {RefPtr(&source), RefPtr(&destination), skipped ? std::optional(*skipped) : std::nullopt, event};
  TRY(cmar_deplist_add(*callbacks, EventStatus::Complete, cdeps_copy_command_release, copy.get()));
  // On success the record holds prepared flushes, which the commit or the abandon below must
  // finish. On failure it has already abandoned them itself.
  if (record) TRY(cdeps_tracker_copy_prepare(*record, *waits));

  // Signalled before the enqueue, since the copy may finish on another thread before that call
  // returns, and Submitted must not come after the final status.
  cmar_event_signal(*event, EventStatus::Submitted);
  // Counted first for the same reason: the release callback may drop the unit before the enqueue
  // returns.
  module.copies_in_flight.fetch_add(1);
  Result enqueued =
      cmar_enqueue_commands(*queue, module.copy_executor, copy.get(), waits.get(), callbacks.get(), nullptr, nullptr);
  if (failed(enqueued)) {
    if (record) cdeps_tracker_copy_abandon(*record);
    // The callback is called by hand to signal the failure, delete the command and drop the unit.
    // `copy` gives up ownership so that the command is not deleted twice.
    cdeps_copy_command_release(nullptr, status_of(enqueued), copy.release());
    return enqueued;
  }
  // The callback owns the command now and may already have deleted it, so only the pointer is let
  // go.
  copy.release();
  // The record is empty by the time the entry is added, so there is room for it.
  if (record) TRY(cdeps_tracker_copy_commit(*record, *event));
  return cmar_queue_flush(*queue);
}

bool cdeps_queue_init(cctx_context& context) {
  cdeps_module& module = *context.cdeps;
  module.copy_executor = cmar_create_executor_queue(context, kCopyOperations, ExecutorKind::Other, &module);
  // Copies are ordered by the tracker alone: one that waits for a slow writer must not hold up the others.
  if (module.copy_executor) module.copy_queue = cmar_create_queue(context, QueueFlag::OutOfOrder);
  // The queue is created only if the executor was, so this one test covers both.
  return bool(module.copy_queue);
}

// Drops a unit that no copy took, then waits until the copies have dropped theirs. Only then may
// the queue go.
void cdeps_queue_term(cdeps_module& module) {
  drop_copy_unit(module);
  module.copies_done.wait();
  module.copy_queue.reset();
}

bool cdeps_module_init(cctx_context& context) {
  context.cdeps = cmem_new<cdeps_module>(cmem_default_heap(context));
  if (!context.cdeps) return false;
  // The steps stop at the first failure, so cdeps_module_term can meet a module that is only
  // partly set up. `context.cdeps` is already set because cdeps_queue_init reads it.
  bool ready = !failed(cmem_pool_init(context.cdeps->chunks, context, sizeof(cdeps_chunk), kHostMemory)) &&
               !failed(cmem_heap_init(context.cdeps->heap, context, kHeapRegionSizeLog2, kHostMemory)) &&
               cdeps_queue_init(context);
  if (!ready) cdeps_module_term(context);
  return ready;
}

void cdeps_module_term(cctx_context& context) {
  if (!context.cdeps) return;
  cdeps_queue_term(*context.cdeps);
  cmem_delete(std::exchange(context.cdeps, nullptr));
}

}  // namespace quor
