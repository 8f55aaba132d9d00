// Host commands: CPU work that runs on a utility worker once the GPU work that it depends on is over.
#include "cmar/executor.h"
#include "gles/context/modules.h"
#include "gles/context/sync/transfer.h"

namespace quor {
namespace {

// Pairs with note_outcome in transfer.cpp, which turns the status back into a Result, so the two
// must change together. Failure travels as OutOfGpuMemory and comes back as Failure; any other
// failure travels as Failed and comes back as OutOfMemory, so work that returns BadInput is
// reported as OutOfMemory.
EventStatus status_of(Result result) {
  if (result == Result::Ok) return EventStatus::Complete;
  return result == Result::Failure ? EventStatus::OutOfGpuMemory : EventStatus::Failed;
}

gles_host_command& host_command_of(cmar_command& command) {
  return *static_cast<gles_host_command*>(cmar_command_get_target(command));
}

// The Result crosses the worker as an int, and gles_executor_complete casts it back.
int gles_host_command_execute(void* command) { return to_underlying(static_cast<gles_host_command*>(command)->work()); }

// Returns true when ready commands are left but no worker could be had, and false once the ready
// list is empty. The worker is acquired before a command is taken, so a command never leaves the
// list without one to run it.
bool gles_executor_run(cmar_executor_queue& executor) {
  while (cmar_executor_has_ready(executor)) {
    cmar_worker* worker = cmar_worker_acquire(executor);
    if (!worker) return true;
    cmar_command& command = cmar_executor_take_ready(executor);
    // Stored before the post, because the command may finish on the worker at once and
    // gles_executor_complete reads this field to release it.
    host_command_of(command).worker = worker;
    cmar_event_mark_running(cmar_command_get_event(command));
    cmar_worker_post(*worker, command, gles_host_command_execute, &host_command_of(command), false);
  }
  return false;
}

EventStatus gles_executor_complete(cmar_executor_queue&, const cmar_completion& completion) {
  cmar_worker_release(*host_command_of(*completion.command).worker);
  return status_of(static_cast<Result>(completion.result));
}

Result gles_host_command_collect_event(cmar_eventlist& waits, const cdeps_entry& entry) {
  return cmar_eventlist_add(waits, entry.event.get(), WaitKind::Data);
}

// A tracker that is both source and destination is recorded once, as written: sources {A, B} with
// destination A give a reader on B and a writer on A. The first failure stops the recording, so
// the caller must then assume that some accesses are missing.
Result record_accesses(std::span<cdeps_tracker* const> sources, cdeps_tracker* destination, cmar_event& event) {
  for (cdeps_tracker* source : sources) {
    if (source != destination) TRY(cdeps_tracker_add_reader(*source, event));
  }
  return destination ? cdeps_tracker_add_writer(*destination, event) : Result::Ok;
}

}  // namespace

Result gles_queue_module_init(gles_context& ctx) {
  static constexpr cmar_executor_operations kOperations = {gles_executor_run, gles_executor_complete};
  gles_device& device = *ctx.device.gles;
  std::scoped_lock lock(device.mutex);
  // The executor belongs to the device and is made by the first context to get here, hence the
  // lock. If it cannot be made, no queue is created either, and the one check on ctx.queue covers
  // both failures.
  if (!device.host_executor) device.host_executor = cmar_create_executor_queue(ctx.device, kOperations);
  if (device.host_executor) ctx.queue = cmar_create_queue(ctx.device, QueueFlag::OutOfOrder);
  if (!ctx.queue) return Result::OutOfMemory;
  cmar_queue_set_priority(*ctx.queue, ctx.options.priority);
  return Result::Ok;
}

void gles_queue_module_term(gles_context& ctx) { ctx.queue.reset(); }

void gles_host_command_free(gles_host_command* command) {
  if (command) cmem_delete(command);
}

gles_host_command_ptr gles_host_command_create(gles_context& ctx, std::function<Result()> work) {
  gles_host_command_ptr command(cmem_new<gles_host_command>(ctx.heap, std::move(work)));
  if (!command) return nullptr;
  command->waits = cmar_eventlist_get(ctx.device);
  command->callbacks = cmar_deplist_get(ctx.device);
  if (!command->waits || !command->callbacks) return nullptr;
  // The event frees the command, because one whose dependency failed never reaches the executor.
  auto free_command = [](cmar_event*, EventStatus, void* data) {
    gles_host_command_free(static_cast<gles_host_command*>(data));
  };
  if (failed(cmar_deplist_add(*command->callbacks, EventStatus::Complete, free_command, command.get()))) return nullptr;
  return command;
}

// Sources wait for writers only, so several commands may read the same resource at once. An
// unfinished server wait is added as well, even when there are no trackers.
Result gles_host_command_add_deps(gles_context& ctx, std::span<cdeps_tracker* const> sources,
                                  cdeps_tracker* destination, gles_host_command& command) {
  cmar_eventlist& waits = *command.waits;
  auto wait_for = [&](const cdeps_entry& entry) { return gles_host_command_collect_event(waits, entry); };
  if (cmar_event* server_wait = gles_transfer_dependency(ctx))
    TRY(cmar_eventlist_add(waits, server_wait, WaitKind::Data));
  for (cdeps_tracker* source : sources) {
    TRY(cdeps_tracker_flush_chain_writers(*source));
    TRY(cdeps_tracker_visit_writers(*source, wait_for));
  }
  if (!destination) return Result::Ok;
  TRY(cdeps_tracker_flush_for_write(*destination));
  return cdeps_tracker_visit_all(*destination, wait_for);
}

Result gles_host_command_submit(gles_context& ctx, gles_host_command_ptr command,
                                std::span<cdeps_tracker* const> sources, cdeps_tracker* destination) {
  // The lists go back before the command can complete and free itself on another thread.
  cmar_eventlist_ptr waits = std::move(command->waits);
  cmar_deplist_ptr callbacks = std::move(command->callbacks);
  // This reference keeps the event usable below, after the command itself may have been freed.
  RefPtr<cmar_event> event;
  TRY(cmar_enqueue_commands(*ctx.queue, ctx.device.gles->host_executor, command.get(), waits.get(), callbacks.get(),
                            nullptr, &event));
  // From here the command belongs to the queue, and its event frees it.
  command.release();
  // Flushed only after the release above, since the work may now run to its end on another thread;
  // nothing below may touch the command.
  TRY(cmar_queue_flush(*ctx.queue));

  // Later users can only wait for an access that is on record.
  if (failed(record_accesses(sources, destination, *event))) cmar_event_wait(*event);
  // A failure of the work itself is not returned from here; it surfaces later as the context's
  // deferred error.
  return gles_track_pending_gpu_callback(ctx, *event);
}

Result gles_run_on_host(gles_context& ctx, std::span<cdeps_tracker* const> sources, cdeps_tracker* destination,
                        std::function<Result()> work) {
  gles_host_command_ptr command = gles_host_command_create(ctx, std::move(work));
  if (!command) return Result::OutOfMemory;
  // Dependencies are gathered before the submit records the command's own event on the same
  // trackers; the other way round, the command would wait for itself.
  TRY(gles_host_command_add_deps(ctx, sources, destination, *command));
  return gles_host_command_submit(ctx, std::move(command), sources, destination);
}

}  // namespace quor
