// The GPU and host work that a context has under way: what glFinish and fences wait for, and what later work waits for
// after a server wait.
#pragma once

#include <atomic>
#include <functional>

#include "cframe/frame.h"
#include "cframe/mipmap.h"
#include "cmar/executor.h"
#include "gles/context/context.h"
#include "gles/context/sync/work_gate.h"

namespace quor {

// Reference counted: the context holds one reference, and each of its fences another, so that a fence's completion
// can still be counted after the context has gone. Only the gate of the callbacks and the references are touched off
// the context's thread.
struct gles_transfer_state {
  RefCount references;
  // Completion callbacks that glFinish waits for, of fences and of tracked work, that have not run yet.
  gles_work_gate callbacks;

  // The rest is the context's, and is emptied when it ends.
  RefPtr<cmar_queue> queue;                // For barriers.
  cmem_array<RefPtr<cmar_event>> pending;  // Submitted work that has not been seen to end.
  Result deferred_error = Result::Ok;      // Of the first that failed.
  RefPtr<cmar_event> last_wait;            // Completes behind all that glWaitSync has been asked to wait for.
  // The last event seen to fail. A frame gives its last completion again until it has new work; that is not news.
  RefPtr<cmar_event> last_failure;
};

void gles_transfer_state_destroy(gles_transfer_state* transfer);
void ref_retain(gles_transfer_state* transfer);
void ref_release(gles_transfer_state* transfer);

// Makes glFinish and later fences wait for the event, and report its failure. Never waits: where its completion
// callback cannot be registered for want of memory, glFinish finds the event on the list of unfinished work.
Result gles_track_pending_gpu_callback(gles_context& ctx, cmar_event& event);
// Makes glFinish wait for the event's completion callback, which takes over the caller's reference to it. When the
// callback cannot be registered, the reference is dropped and the failure returned.
Result gles_pending_gpu_callback_add(gles_context& ctx, cmar_event& event);
// Only lists the event as unfinished work, for fences and for its outcome, without a callback that glFinish would
// wait for, and without first forgetting what has ended. An event already on the list is not added again.
Result gles_track_buffer(gles_context& ctx, cmar_event& event);
// The first failure of the work that has been seen to end since the last call, which it clears.
Result gles_take_deferred_error(gles_context& ctx);
// The last step of glFinish: waits until every completion callback has run and the barrier of the last server wait has
// completed, then gives the first failure as gles_take_deferred_error does.
Result gles_transfer_finish(gles_context& ctx);
// Forgets what has ended. A GPU fault among it loses a context that asked for that.
void gles_retire_finished_work(gles_context& ctx);
// Forgets what has ended, and reports its first failure unless an error is already waiting for glGetError.
void gles_report_finished_work(gles_context& ctx);
// Waits for all that is pending, and reports a deferred error.
void gles_wait_pending_gpu_callbacks(gles_context& ctx);

// The event that new work must wait for because of a server wait; null when there is none.
cmar_event* gles_transfer_dependency(gles_context& ctx);
// These make a resource, all later work of a frame, or the next batch of a mipmap generator wait for that.
Result gles_deps_add_transfer_event(gles_context& ctx, cdeps_tracker& record);
Result gles_frame_add_transfer_dependency(gles_context& ctx, cframe_frame& frame);
Result gles_mipmap_add_transfer_dependency(gles_context& ctx, cframe_mipmap& generator);

// Makes glFinish and later fences wait for all that the frame has flushed; nothing before its first flush.
Result gles_track_frame_event(gles_context& ctx, cframe_frame& frame);
// Ends the frame's pass, if it has one, and tracks its completion.
Result gles_frame_flush(gles_context& ctx, cframe_frame& frame);

// ---- Dependency records

// A record whose every access is noted, so that the resource can be written in place once they are over.
void gles_deps_init(gles_context& ctx, cdeps_tracker& record);
// Both flush what they wait for. After the first the CPU may write the resource, and after the second read it.
Result gles_deps_wait_idle(gles_context& ctx, cdeps_tracker& record);
Result gles_deps_wait_writers(gles_context& ctx, cdeps_tracker& record);
// Whether GPU work that writes the resource has not completed yet.
inline bool gles_dependency_busy(cdeps_tracker& record) { return !cdeps_tracker_writers_idle(record); }

// ---- Host commands

// CPU work that runs on a utility worker of the command runtime, after the GPU work that it depends on. It is made,
// given its dependencies, and submitted; until it is submitted it is its maker's to free.
struct gles_host_command {
  explicit gles_host_command(std::function<Result()> work) : work(std::move(work)) {}

  std::function<Result()> work;   // Holds references to the instances it needs, and touches nothing of the context.
  cmar_worker* worker = nullptr;  // Set when it starts.
  cmar_eventlist_ptr waits;       // What it waits for, until it is submitted.
  cmar_deplist_ptr callbacks;     // Until it is submitted: the completion that frees it.
};

void gles_host_command_free(gles_host_command* command);
struct gles_host_command_deleter {
  void operator()(gles_host_command* command) const { gles_host_command_free(command); }
};
using gles_host_command_ptr = std::unique_ptr<gles_host_command, gles_host_command_deleter>;

// Null when memory ran out.
gles_host_command_ptr gles_host_command_create(gles_context& ctx, std::function<Result()> work);
// The command waits for the earlier writers of `sources`, and for every earlier use of `destination`, which may be
// null. Frames that still write them are flushed.
Result gles_host_command_add_deps(gles_context& ctx, std::span<cdeps_tracker* const> sources,
                                  cdeps_tracker* destination, gles_host_command& command);
// Enqueues the command on the context's queue, and records it as a reader of `sources` and the writer of
// `destination`. glFinish waits for it.
Result gles_host_command_submit(gles_context& ctx, gles_host_command_ptr command,
                                std::span<cdeps_tracker* const> sources, cdeps_tracker* destination);

// All three steps: runs `work` on a utility worker, after the earlier writers of `sources` and all earlier users of
// `destination`.
Result gles_run_on_host(gles_context& ctx, std::span<cdeps_tracker* const> sources, cdeps_tracker* destination,
                        std::function<Result()> work);
inline Result gles_run_on_host(gles_context& ctx, cdeps_tracker* source, cdeps_tracker* destination,
                               std::function<Result()> work) {
  return gles_run_on_host(ctx, std::span(&source, source ? 1 : 0), destination, std::move(work));
}

}  // namespace quor
