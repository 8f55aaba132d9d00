// The dependency engine of out-of-order queues: commands that wait for user events, or for commands that are still
// held, wait on the host. The command runtime cannot wait for those itself, because a user event may never be set
// and a held command is not yet among its commands.
//
// Everything here is under the context's command mutex. Submission and flushing happen after the mutex is released.
#include <algorithm>
#include <mutex>

#include "cctx/opencl_module.h"
#include "cl/context.h"
#include "cl/host_command.h"
#include "cl/queue.h"

namespace quor {
namespace {

bool remove_one(cmem_array<qcl_event*>& events, qcl_event* event) {
  qcl_event** at = std::ranges::find(events, event);
  if (at == events.end()) return false;
  events.erase(at);
  return true;
}

template <typename T>
bool contains(const cmem_array<T*>& items, const T* item) {
  return std::ranges::find(items, item) != items.end();
}

// Whether a command must wait on the host for the event.
bool is_unsettled(const qcl_event& event) {
  if (event.failed) return false;
  const EventStatus status = cmar_event_get_status(*event.own_event);
  if (event.pending != 0) return !is_final(status);
  return event.command_type == qcl_command_type::User && status == EventStatus::Submitted;
}

// The work of one resolution, and what it leaves to do once the mutex is released.
class Resolution {
 public:
  Resolution(qcl_context& context, cmem_heap& heap)
      : context_(context),
        heap_(heap),
        settled_(heap),
        work_(heap),
        submit_now_(heap),
        submit_later_(heap),
        flush_(heap),
        failed_(heap),
        releases_(heap) {}

  Result add_work(qcl_event& event) { return work_.push_back(&event); }
  // The references of a list of dependents, dropped at the end.
  Result take_references(const cmem_array<qcl_event*>& events) {
    TRY(releases_.reserve(releases_.size() + events.size()));
    for (qcl_event* event : events) static_cast<void>(releases_.push_back(event));
    return Result::Ok;
  }
  bool has_work() const { return next_ < work_.size(); }
  qcl_event& take_work() { return *work_[next_++]; }

  // One settled dependency of a held command.
  Result release_one(qcl_event& command) {
    if (command.pending == 0 || --command.pending != 0) return Result::Ok;
    return become_ready(command);
  }

  // Fails a held command, and the markers and barriers that wait for everything held before them.
  Result fail(qcl_event& command) {
    if (command.failed) return Result::Ok;
    command.failed = true;
    command.pending = 0;
    TRY(failed_.push_back(&command));
    TRY(settled_.push_back(&command));
    TRY(leave_queue(command));
    TRY(work_.push_back(&command));
    cmem_array<qcl_event*> later(heap_);
    TRY(markers_after(command, later));
    for (qcl_event* marker : later) TRY(fail(*marker));
    return Result::Ok;
  }

  // After the mutex: submit, flush, submit, then fail and release. The first failing status stops the submissions.
  // What is not submitted after a failure fails, so that nothing waits for it forever.
  qcl_status finish() {
    qcl_status status = QCL_SUCCESS;
    for (qcl_event* event : submit_now_) submit(*event, status);
    for (qcl_command_queue* queue : flush_)
      if (!status) status = qcl_command_queue_flush(*queue);
    for (qcl_event* event : submit_later_) submit(*event, status);
    for (qcl_event* event : failed_) {
      qcl_host_command_destroy(std::exchange(event->command, nullptr));
      qcl_event_complete(*event, static_cast<EventStatus>(CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST));
    }
    forget_settled();
    for (qcl_event* event : releases_) qcl_release(event);
    releases_.clear();
    return status;
  }

  static void submit(qcl_event& event, qcl_status& status) {
    if (!status) {
      status = qcl_command_queue_submit_ready(*event.queue, event);
      return;
    }
    qcl_host_command_destroy(std::exchange(event.command, nullptr));
    qcl_event_complete(event, EventStatus::Failed);
  }

  ~Resolution() {
    for (qcl_event* event : releases_) qcl_release(event);
  }

 private:
  // Finish waits for the held commands of its queue, so a settled one stays among them until it has been
  // submitted or failed; the queue's reference on it is then dropped.
  void forget_settled() {
    if (failed(releases_.reserve(releases_.size() + settled_.size()))) return;
    std::scoped_lock lock(context_.command_mutex);
    for (qcl_event* event : settled_)
      if (remove_one(event->queue->held, event)) static_cast<void>(releases_.push_back(event));
  }

  // The queue no longer counts the command as held, nor waits for it before its later markers.
  Result leave_queue(qcl_event& command) {
    qcl_command_queue& queue = *command.queue;
    --queue.held_count;
    if (command.is_marker_or_barrier()) {
      if (remove_one(queue.markers, &command)) TRY(releases_.push_back(&command));
      if (queue.last_barrier == &command) queue.last_barrier = nullptr;
    }
    return Result::Ok;
  }

  Result become_ready(qcl_event& command) {
    qcl_command_queue& queue = *command.queue;
    // The resolution keeps it until it has been submitted.
    qcl_retain(command);
    TRY(releases_.push_back(&command));
    TRY(settled_.push_back(&command));
    TRY(leave_queue(command));
    TRY(work_.push_back(&command));
    if (command.sequence <= queue.flushed_sequence) {
      TRY(submit_now_.push_back(&command));
      if (!contains(flush_, &queue)) TRY(flush_.push_back(&queue));
    } else {
      TRY(submit_later_.push_back(&command));
    }
    // Markers and barriers that wait for everything held before them count this one.
    cmem_array<qcl_event*> later(heap_);
    TRY(markers_after(command, later));
    for (qcl_event* marker : later) TRY(release_one(*marker));
    return Result::Ok;
  }

  // The held markers and barriers of the command's queue that wait for everything held before them, enqueued after it.
  static Result markers_after(const qcl_event& command, cmem_array<qcl_event*>& out) {
    for (qcl_event* marker : command.queue->markers)
      if (marker->wait_all && marker->sequence > command.sequence && !marker->failed) TRY(out.push_back(marker));
    return Result::Ok;
  }

  qcl_context& context_;
  cmem_heap& heap_;
  cmem_array<qcl_event*> settled_;  // Ready or failed, still among their queue's held commands.
  cmem_array<qcl_event*> work_;
  size_t next_ = 0;
  cmem_array<qcl_event*> submit_now_;
  cmem_array<qcl_event*> submit_later_;
  cmem_array<qcl_command_queue*> flush_;
  cmem_array<qcl_event*> failed_;
  cmem_array<qcl_event*> releases_;
};

Result hold(qcl_context& context, qcl_command_queue& queue, qcl_event& event) {
  if (event.is_marker_or_barrier()) {
    TRY(queue.markers.push_back(&event));
    qcl_retain(event);
    if (event.command_type == qcl_command_type::Barrier) queue.last_barrier = &event;
  }
  TRY(queue.held.push_back(&event));
  qcl_retain(event);
  event.sequence = ++context.command_sequence;
  queue.last_sequence = event.sequence;
  ++queue.held_count;
  return Result::Ok;
}

}  // namespace

qcl_status qcl_enqueue_with_dependencies(qcl_context& context, qcl_event& event, bool& held) {
  qcl_command_queue& queue = *event.queue;
  std::scoped_lock lock(context.command_mutex);
  held = false;
  for (qcl_event* waited : event.wait_list) {
    if (!is_unsettled(*waited)) continue;
    if (failed(waited->dependents.push_back(&event))) return QCL_OUT_OF_HOST_MEMORY;
    qcl_retain(event);
    ++event.pending;
  }
  if (!event.wait_list.empty() || !event.is_marker_or_barrier()) {
    qcl_event* barrier = queue.last_barrier;
    if (barrier && !contains(barrier->dependents, &event)) {
      if (failed(barrier->dependents.push_back(&event))) return QCL_OUT_OF_HOST_MEMORY;
      qcl_retain(event);
      ++event.pending;
    }
  } else {
    event.pending = queue.held_count;
    event.wait_all = true;
  }
  held = event.pending != 0;
  if (held && failed(hold(context, queue, event))) return QCL_OUT_OF_HOST_MEMORY;
  return QCL_SUCCESS;
}

qcl_status qcl_event_resolve_dependents(qcl_context& context, qcl_event& event) {
  Resolution resolution(context, context.opencl().heap);
  {
    std::scoped_lock lock(context.command_mutex);
    // Most events have nothing waiting on the host, and then need no memory to settle.
    if (event.dependents.empty()) return QCL_SUCCESS;
    if (failed(resolution.add_work(event))) return QCL_OUT_OF_HOST_MEMORY;
    while (resolution.has_work()) {
      qcl_event& settled = resolution.take_work();
      if (settled.dependents.empty()) continue;
      cmem_array<qcl_event*> dependents = std::move(settled.dependents);
      settled.dependents = cmem_array<qcl_event*>(context.opencl().heap);
      if (failed(resolution.take_references(dependents))) return QCL_OUT_OF_HOST_MEMORY;
      const bool has_failed = settled.failed || is_error(cmar_event_get_status(*settled.own_event));
      for (qcl_event* dependent : dependents) {
        // A command that waited through a barrier only loses that wait; one that named the event fails with it.
        const Result result = has_failed && contains(dependent->wait_list, &settled)
                                  ? resolution.fail(*dependent)
                                  : resolution.release_one(*dependent);
        if (failed(result)) return QCL_OUT_OF_HOST_MEMORY;
      }
    }
  }
  return resolution.finish();
}

}  // namespace quor
