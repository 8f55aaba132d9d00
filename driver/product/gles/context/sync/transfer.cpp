#include "gles/context/sync/transfer.h"

#include "gles/context/modules.h"

namespace quor {
namespace {

void note_outcome(gles_context& ctx, cmar_event& event, EventStatus status) {
  if (!is_error(status)) return;
  ctx.transfer->last_failure = RefPtr(&event);
  Result result = Result::BadInput;
  if (status == EventStatus::Failed)
    result = Result::OutOfMemory;
  else if (status == EventStatus::OutOfGpuMemory)
    result = Result::Failure;
  else
    gles_ctx_check_lost(ctx);
  if (!failed(ctx.transfer->deferred_error)) ctx.transfer->deferred_error = result;
}

// How the work ended is noted on the context's thread, from the list of unfinished work. The callback holds a
// reference to the state: the context's end may return from its wait as soon as the count reaches 0, while the
// semaphore is still being given back here.
void gles_pending_gpu_callback(cmar_event* event, EventStatus, void* data) {
  auto transfer = RefPtr<gles_transfer_state>::adopt(static_cast<gles_transfer_state*>(data));
  transfer->callbacks.ended();
  ref_release(event);
}

}  // namespace

void gles_transfer_state_destroy(gles_transfer_state* transfer) { cmem_delete(transfer); }

void ref_retain(gles_transfer_state* transfer) { transfer->references.retain(); }

void ref_release(gles_transfer_state* transfer) {
  if (transfer->references.release()) gles_transfer_state_destroy(transfer);
}

Result gles_transfer_module_init(gles_context& ctx) {
  auto transfer = RefPtr<gles_transfer_state>::adopt(cmem_new<gles_transfer_state>(ctx.heap));
  if (!transfer) return Result::OutOfMemory;
  transfer->queue = cmar_create_queue(ctx.device, QueueFlag::OutOfOrder);
  if (!transfer->queue) return Result::OutOfMemory;
  cmar_queue_set_priority(*transfer->queue, ctx.options.priority);
  TRY(cmem_array_init(transfer->pending, ctx.heap));
  ctx.transfer = transfer.leak();
  return Result::Ok;
}

// A fence that outlives the context keeps the state, but nothing of the context's in it.
void gles_transfer_module_term(gles_context& ctx) {
  gles_wait_pending_gpu_callbacks(ctx);
  gles_transfer_state& transfer = *std::exchange(ctx.transfer, nullptr);
  cmem_array_term(transfer.pending);
  transfer.last_wait.reset();
  transfer.last_failure.reset();
  transfer.queue.reset();
  ref_release(&transfer);
}

void gles_retire_finished_work(gles_context& ctx) {
  cmem_array<RefPtr<cmar_event>>& pending = ctx.transfer->pending;
  for (size_t i = pending.size(); i-- > 0;) {
    EventStatus status = cmar_event_get_status(*pending[i]);
    if (!is_final(status)) continue;
    note_outcome(ctx, *pending[i], status);
    std::swap(pending[i], pending.back());
    pending.pop_back();
  }
}

void gles_report_finished_work(gles_context& ctx) {
  gles_retire_finished_work(ctx);
  if (ctx.error.code != GL_NO_ERROR) return;
  if (ctx.framebuffer_hooks->take_dropped_draws(ctx)) return gles_report_failure(ctx, Result::Failure);
  gles_check(ctx, gles_take_deferred_error(ctx));
}

namespace {

// On the list of unfinished work already, or the failure that was last seen on it.
bool is_tracked(const gles_transfer_state& transfer, const cmar_event& event) {
  if (&event == transfer.last_failure.get()) return true;
  return std::ranges::find(transfer.pending, &event, &RefPtr<cmar_event>::get) != transfer.pending.end();
}

}  // namespace

Result gles_track_buffer(gles_context& ctx, cmar_event& event) {
  cmem_array<RefPtr<cmar_event>>& pending = ctx.transfer->pending;
  if (is_tracked(*ctx.transfer, event)) return Result::Ok;
  // Work that cannot be remembered is waited for instead.
  if (failed(pending.push_back(RefPtr(&event)))) note_outcome(ctx, event, cmar_event_wait(event));
  return Result::Ok;
}

Result gles_pending_gpu_callback_add(gles_context& ctx, cmar_event& event) {
  ctx.transfer->callbacks.started();
  ref_retain(ctx.transfer);
  Result result = cmar_event_add_callback(event, gles_pending_gpu_callback, ctx.transfer);
  if (failed(result)) {
    ref_release(ctx.transfer);
    ctx.transfer->callbacks.ended();
    ref_release(&event);
  }
  return result;
}

// The callback counts for glFinish; the list of unfinished work keeps the event for fences and for its outcome. An
// event on the list has its callback already, so work tracked again does not add callbacks as it goes.
Result gles_track_pending_gpu_callback(gles_context& ctx, cmar_event& event) {
  gles_retire_finished_work(ctx);
  if (is_tracked(*ctx.transfer, event)) return Result::Ok;
  // Work whose completion cannot be counted stays on the list all the same, and glFinish waits for it there. Waiting
  // here instead could wait for ever: the event may stand for a fence that the application signals later.
  (void)gles_pending_gpu_callback_add(ctx, *RefPtr(&event).leak());
  return gles_track_buffer(ctx, event);
}

Result gles_take_deferred_error(gles_context& ctx) { return std::exchange(ctx.transfer->deferred_error, Result::Ok); }

Result gles_transfer_finish(gles_context& ctx) {
  gles_transfer_state& transfer = *ctx.transfer;
  transfer.callbacks.wait_idle();
  // Every event with a completion callback has completed by now; those whose callback could not be registered are
  // waited for one by one.
  for (RefPtr<cmar_event>& event : transfer.pending) {
    if (!is_final(cmar_event_get_status(*event))) cmar_event_wait(*event);
  }
  gles_retire_finished_work(ctx);
  if (RefPtr<cmar_event> last = std::move(transfer.last_wait)) note_outcome(ctx, *last, cmar_event_wait(*last));
  return gles_take_deferred_error(ctx);
}

void gles_wait_pending_gpu_callbacks(gles_context& ctx) { gles_check(ctx, gles_transfer_finish(ctx)); }

cmar_event* gles_transfer_dependency(gles_context& ctx) {
  RefPtr<cmar_event>& event = ctx.transfer->last_wait;
  if (event && is_final(cmar_event_get_status(*event))) event.reset();
  return event.get();
}

Result gles_deps_add_transfer_event(gles_context& ctx, cdeps_tracker& record) {
  cmar_event* event = gles_transfer_dependency(ctx);
  return event ? cdeps_tracker_add_writer(record, *event) : Result::Ok;
}

Result gles_frame_add_transfer_dependency(gles_context& ctx, cframe_frame& frame) {
  cmar_event* event = gles_transfer_dependency(ctx);
  return event ? cframe_frame_add_wait_event(frame, *event) : Result::Ok;
}

Result gles_mipmap_add_transfer_dependency(gles_context& ctx, cframe_mipmap& generator) {
  cmar_event* event = gles_transfer_dependency(ctx);
  return event ? cframe_mipmap_wait_event(generator, *event) : Result::Ok;
}

Result gles_track_frame_event(gles_context& ctx, cframe_frame& frame) {
  RefPtr<cmar_event> event = cframe_frame_get_completion_event(frame);
  return event ? gles_track_pending_gpu_callback(ctx, *event) : Result::Ok;
}

Result gles_frame_flush(gles_context& ctx, cframe_frame& frame) {
  TRY(cframe_frame_flush(frame, nullptr, true, false));
  return gles_track_frame_event(ctx, frame);
}

void gles_deps_init(gles_context& ctx, cdeps_tracker& record) {
  cdeps_tracker_init(record, ctx.device);
  cdeps_tracker_set_state(record, TrackerState::Tracked);
}

Result gles_deps_wait_idle(gles_context& ctx, cdeps_tracker& record) {
  TRY(gles_deps_add_transfer_event(ctx, record));
  TRY(cdeps_tracker_flush_for_write(record));
  return cdeps_tracker_wait_all(record);
}

Result gles_deps_wait_writers(gles_context& ctx, cdeps_tracker& record) {
  TRY(gles_deps_add_transfer_event(ctx, record));
  TRY(cdeps_tracker_flush_chain_writers(record));
  return cdeps_tracker_wait_writers(record);
}

}  // namespace quor
