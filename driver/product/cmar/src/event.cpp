/*
 * Keeps the status of events, and tells callbacks, waiting commands and waiting threads when it
 * changes. A status only moves down, from Submitted through Running to Complete or an error, and
 * the first final one stays. A change under the event's mutex releases the linked waits and
 * collects the callbacks due, which run after the unlock, at once or later on the back-end thread.
 * The last wait of a command to go dispatches it. Threads wait for `finished` and then for the
 * deferred callbacks to have run.
 */
#include "cmar/event.h"

#include <algorithm>

#include "cinstr/timeline.h"
#include "cmar/src/runtime.h"

namespace quor {
namespace {

// A callback hears the level it asked for, even if the event is already past it: one for Running
// on a Complete event is told Running. An error is told as it is.
EventStatus status_told(EventStatus level, EventStatus status) { return is_error(status) ? status : level; }

void call(const cmar_callback& callback) {
  if (callback.with_event)
    callback.with_event(callback.event, callback.status, callback.first);
  else
    callback.with_data(callback.first, callback.status, callback.second);
}

// Each callback holds a reference to its event, in which it may lie.
void run_callbacks(cmar_callback_list& due) {
  while (cmar_callback* callback = due.pop_front()) {
    auto event = RefPtr<cmar_event>::adopt(callback->event);
    call(*callback);
    if (callback->is_pooled) cmem_pool_delete(callback);
  }
}

// Those of the higher levels first. Only the last level hears of an error.
cmar_callback_list take_due_callbacks(cmar_event& event, EventStatus status) {
  cmar_callback_list due;
  // A status may skip levels: going straight to Complete makes all three due, in this order, while
  // Running leaves the callbacks for Complete in the list.
  for (EventStatus level : {EventStatus::Submitted, EventStatus::Running, EventStatus::Complete}) {
    if (status > level) break;
    for (cmar_callback& callback : event.callbacks) {
      if (callback.status != level) continue;
      event.callbacks.remove(callback);
      if (is_final(level)) callback.status = status;
      // One reference for each callback, which run_callbacks adopts.
      ref_retain(&event);
      due.push_back(callback);
    }
  }
  return due;
}

void defer_callbacks(cctx_context& context, cmar_callback_list& due) {
  // Without this, an empty list would clear the flag and make waiting clients wait for nothing.
  if (due.empty()) return;
  cmar_state& runtime = *context.cmar;
  std::lock_guard lock(runtime.deferred_mutex);
  runtime.no_deferred_callbacks.clear();
  runtime.deferred_callbacks.splice_back(due);
  // The back-end thread needs no signal, since it runs the deferred callbacks at the end of each
  // round.
  if (!cmar_is_backend_thread(context)) cmar_signal_fd(runtime.deferred_signal);
}

Result add_callback(cmar_event& event, cmar_callback callback) {
  callback.event = &event;
  // A level above Submitted is treated as Submitted, and an error level as Complete, so every
  // callback has a level that take_due_callbacks visits.
  callback.status = std::clamp(callback.status, EventStatus::Complete, EventStatus::Submitted);
  std::unique_lock lock(event.mutex);
  // The level has been reached already, so the callback runs now on the caller's thread, after the
  // unlock so that it may use the event itself.
  if (EventStatus status = event.status; status <= callback.status) {
    lock.unlock();
    callback.status = status_told(callback.status, status);
    call(callback);
    return Result::Ok;
  }

  // The event's own slots go first and are not reused, as the count only rises. Later callbacks
  // come from the pool and must be given back to it.
  callback.is_pooled = event.own_callbacks_used == event.own_callbacks.size();
  cmar_callback* record = callback.is_pooled
                              ? cmem_pool_new<cmar_callback>(event.context.cmar->callback_pool, callback)
                              : std::construct_at(&event.own_callbacks[event.own_callbacks_used++], callback);
  if (!record) return Result::OutOfMemory;
  event.callbacks.push_back(*record);
  return Result::Ok;
}

// The caller holds the event's mutex. A command of `polled`, the executor in whose poll this happens, goes straight to
// its ready list; any other is dispatched through the back end's messages.
void stop_waiting(cmar_wait& wait, const cmar_executor_queue* polled = nullptr) {
  wait.event->waiters.remove(wait);
  wait.is_linked = false;
  cmar_command& command = *wait.command;
  if (--command.pending != 0) return;
  // A Work command has an executor, so the default null matches none and everything then goes by
  // message.
  if (command.kind == CommandKind::Work && command.executor == polled)
    cmar_command_dispatch(command);
  else
    cmar_post_message(command.queue.context, command.dispatch_message);
}

// When both run on the GPU within one context and the event has an atom, the kernel can keep their
// order, so the command need not be held back here.
bool runs_on_gpu_of(const cmar_command& command, const cmar_event& event) {
  return command.executor && command.executor->kind == ExecutorKind::Gl && &command.queue.context == &event.context &&
         event.atom_number != gpu::kNoAtom;
}

}  // namespace

cmar_event::~cmar_event() {
  if (cinstr_tl_enabled()) cinstr_tl_event_del(this);
  for (cmar_callback& callback : callbacks) {
    if (callback.is_pooled) cmem_pool_delete(&callback);
  }
  cmem_delete(timestamps);
}

void ref_retain(cmar_event* event) { event->references.retain(); }

void ref_release(cmar_event* event) {
  // Only the last reference goes further. The runtime is read before the event is destroyed, since
  // its slot goes back there.
  if (!event->references.release()) return;
  cmar_state& runtime = *event->context.cmar;
  std::destroy_at(event);
  runtime.event_slots.give(event);
}

RefPtr<cmar_event> cmar_event_create(cctx_context& context) {
  void* memory = context.cmar->event_slots.take();
  auto* event = memory ? new (memory) cmar_event(context) : nullptr;
  if (event && cinstr_tl_enabled()) cinstr_tl_event_new(event);
  return RefPtr<cmar_event>::adopt(event);
}

// A final status that a client has requested is reported at once, before the back end has applied
// it.
EventStatus cmar_event_get_status(const cmar_event& event) {
  EventStatus requested = event.requested_status;
  return is_final(requested) ? requested : event.status.load();
}

cctx_context& cmar_event_get_context(const cmar_event& event) { return event.context; }

void cmar_event_set_child(cmar_event& event, cmar_event* child) {
  // Declared before the lock, so the old child is released after the unlock.
  RefPtr<cmar_event> replaced(child);
  std::lock_guard lock(event.mutex);
  std::swap(event.child, replaced);
}

void cmar_event_set_status(cmar_event& event, EventStatus status, Callbacks callbacks) {
  // A callback or a woken waiter may drop the caller's reference.
  RefPtr<cmar_event> keep_alive(&event);
  cmar_callback_list due;
  {
    std::lock_guard lock(event.mutex);
    if (is_final(event.status) || status >= event.status) return;
    event.status = status;
    while (is_final(status) && !event.waiters.empty()) stop_waiting(*event.waiters.front());
    due = take_due_callbacks(event, status);
  }
  if (callbacks == Callbacks::Defer)
    defer_callbacks(event.context, due);
  else
    run_callbacks(due);
  // Set after the callbacks are deferred: a client that wakes here finds no_deferred_callbacks
  // already cleared, and so waits for them too.
  if (is_final(status)) event.finished.set();
}

void cmar_event_signal(cmar_event& event, EventStatus status) {
  cctx_context& context = event.context;
  cmar_event_set_status(event, status, Callbacks::RunNow);
  // In real-time mode the commands just released are processed by this thread.
  cmar_process_deferred(context);
}

void cmar_event_mark_running(cmar_event& event) {
  cmar_event_set_status(event, EventStatus::Running, Callbacks::Defer);
}

Result cmar_event_signal_cl(cmar_event& event, EventStatus status) {
  // A thread doing the back end's work would wait for a message that it has to process itself.
  bool caller_waits = !cmar_on_backend(event.context);
  {
    std::lock_guard lock(event.mutex);
    if (is_final(event.requested_status) || is_final(event.status) || status > event.status) return Result::BadInput;
    if (!is_final(status)) {
      event.status = status;
      return Result::Ok;
    }
    auto* message = cmem_pool_new<cmar_message>(event.context.cmar->message_pool, MessageKind::UserEvent);
    if (!message) return Result::OutOfMemory;
    // Set only once the message exists, so running out of memory leaves the event as it was. It
    // also makes a second final status fail.
    event.requested_status = status;
    // process() releases this reference.
    message->event = RefPtr(&event).leak();
    cmar_post_message(event.context, *message);
  }
  if (caller_waits) event.finished.wait();
  return Result::Ok;
}

Result cmar_event_add_callback(cmar_event& event, cmar_event_callback function, void* data, EventStatus level) {
  return add_callback(event, {.with_event = function, .first = data, .status = level});
}

Result cmar_event_add_callback_data(cmar_event& event, cmar_data_callback function, void* first, void* second,
                                    EventStatus level) {
  return add_callback(event, {.with_data = function, .first = first, .second = second, .status = level});
}

void cmar_run_deferred_callbacks(cctx_context& context) {
  cmar_state& runtime = *context.cmar;
  while (true) {
    std::unique_lock lock(runtime.deferred_mutex);
    cmar_callback_list due = std::move(runtime.deferred_callbacks);
    // Set under the mutex that defer_callbacks clears it under, so it can't hide a callback added
    // meanwhile. Callbacks deferred by those just run are taken on the next round.
    if (due.empty()) return runtime.no_deferred_callbacks.set();
    lock.unlock();
    run_callbacks(due);
  }
}

EventStatus cmar_events_wait(std::span<cmar_event* const> events) {
  EventStatus lowest = EventStatus::Complete;
  for (auto event = events.rbegin(); event != events.rend(); ++event) {
    (*event)->finished.wait();
    // The back end runs these callbacks, so it must not wait for them.
    if (!cmar_on_backend((*event)->context)) (*event)->context.cmar->no_deferred_callbacks.wait();
    // Errors lie below Complete, so one failure shows in the result. An empty span gives Complete.
    lowest = std::min(lowest, (*event)->status.load());
  }
  return lowest;
}

Result cmar_event_wait_timeout(cmar_event& event, EventStatus* status, uint64_t timeout_ns) {
  bool finished = event.finished.wait_for(timeout_ns) && event.context.cmar->no_deferred_callbacks.wait_for(timeout_ns);
  if (status) *status = event.status;
  return finished ? Result::Ok : Result::BadInput;
}

void cmar_wait_add(cmar_wait& wait, cmar_command& command, cmar_event& event, WaitKind kind) {
  wait.command = &command;
  wait.kind = kind;
  // An event without a child is locked once, to be read and waited for.
  std::unique_lock lock(event.mutex);
  // A child stands in for its event from now on, while waits linked earlier stay where they are.
  wait.event = event.child ? event.child : RefPtr(&event);
  // Such a command is dispatched by its place in the queue. It keeps the event only to learn of a failure.
  if (command.waits_for_queue()) return;
  if (wait.event.get() != &event) {
    lock.unlock();
    lock = std::unique_lock(wait.event->mutex);
  }
  // The wait keeps the finished event, unlinked, so data_dependency_failed can still see its
  // error. Checking and linking under one lock lets no completion slip in between.
  if (is_final(wait.event->status)) return;
  wait.event->waiters.push_back(wait);
  wait.is_linked = true;
  ++command.pending;
}

void cmar_release_gpu_waits_of(cmar_command& command) {
  for (cmar_wait& wait : command.waits) {
    std::lock_guard lock(wait.event->mutex);
    if (wait.is_linked && runs_on_gpu_of(command, *wait.event)) stop_waiting(wait);
  }
}

void cmar_release_gpu_waiters_of(cmar_event& event, const cmar_executor_queue& polled) {
  std::lock_guard lock(event.mutex);
  for (cmar_wait& wait : event.waiters) {
    if (runs_on_gpu_of(*wait.command, event)) stop_waiting(wait, &polled);
  }
}

}  // namespace quor
