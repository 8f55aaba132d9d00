// Events: how the completion of a command, or of anything else, is waited for. Any thread may call these.
#pragma once

#include <span>

#include "cmem/array.h"
#include "cutils/ref_ptr.h"
#include "gpu/kernel/job_atom.h"

namespace quor {

struct cmar_event;
void ref_retain(cmar_event* event);
void ref_release(cmar_event* event);

// An event's status only falls. Every negative value is an error; a GPU fault is its event code with the sign bit.
enum class EventStatus : int32_t {
  NoneRequested = 4,
  Queued = 3,
  Submitted = 2,
  Running = 1,
  Complete = 0,
  Failed = -1,
  OutOfGpuMemory = -2,
  DependencyFailed = -3,
  InvalidCommand = -4,
  ResourceNotAcquired = -5,  // A resource that the command uses is not the client's at the time.
};

constexpr bool is_final(EventStatus status) { return status <= EventStatus::Complete; }
constexpr bool is_error(EventStatus status) { return status < EventStatus::Complete; }

using WaitKind = gpu::DependencyType;

// An event without a command, which its owner signals. Null when memory ran out.
RefPtr<cmar_event> cmar_event_create(cctx_context& context);

// The final status that was requested, if any, else the current one.
EventStatus cmar_event_get_status(const cmar_event& event);
cctx_context& cmar_event_get_context(const cmar_event& event);

// From now on, commands that are made to wait for `event` wait for `child` in its place.
void cmar_event_set_child(cmar_event& event, cmar_event* child);

// Sets the status and runs the callbacks that are due on the calling thread.
void cmar_event_signal(cmar_event& event, EventStatus status);
// Has the back-end thread apply a final status, and waits for that. BadInput when the event is past that status.
Result cmar_event_signal_cl(cmar_event& event, EventStatus status);
// Leaves the callbacks to the back-end thread.
void cmar_event_mark_running(cmar_event& event);

// `status` is the level that the callback asked for, or the error with which the event failed.
using cmar_event_callback = void (*)(cmar_event* event, EventStatus status, void* data);
using cmar_data_callback = void (*)(void* first, EventStatus status, void* second);

// Calls the function when the event falls to `level` (Submitted, Running or Complete), at once if it is there already.
// A callback may enqueue and flush, but must not wait for an event.
Result cmar_event_add_callback(cmar_event& event, cmar_event_callback function, void* data,
                               EventStatus level = EventStatus::Complete);
Result cmar_event_add_callback_data(cmar_event& event, cmar_data_callback function, void* first, void* second,
                                    EventStatus level = EventStatus::Complete);

// Waits until the events are final and their callbacks have run. The result is the lowest status.
EventStatus cmar_events_wait(std::span<cmar_event* const> events);
inline EventStatus cmar_event_wait(cmar_event& event) {
  cmar_event* one = &event;
  return cmar_events_wait({&one, 1});
}
// BadInput when the time ran out. `status` may be null.
Result cmar_event_wait_timeout(cmar_event& event, EventStatus* status, uint64_t timeout_ns);

// ---- The events that a command waits for

struct cmar_eventlist {
  struct Item {
    RefPtr<cmar_event> event;  // May be null, and is then not waited for.
    WaitKind kind;
  };

  cmem_array<Item> items;
  cctx_context* context;
  ListLink<cmar_eventlist> link;
};

// Drops the list's references and keeps the list for reuse. Null is ignored.
void cmar_eventlist_put(cmar_eventlist* list);
struct cmar_eventlist_deleter {
  void operator()(cmar_eventlist* list) const { cmar_eventlist_put(list); }
};
using cmar_eventlist_ptr = std::unique_ptr<cmar_eventlist, cmar_eventlist_deleter>;

// An empty list; null when memory ran out.
cmar_eventlist_ptr cmar_eventlist_get(cctx_context& context);
// The same event twice in a row is kept once, as a data wait if either was one.
Result cmar_eventlist_add(cmar_eventlist& list, cmar_event* event, WaitKind kind);
Result cmar_eventlist_merge(cmar_eventlist& list, const cmar_eventlist& other);
void cmar_eventlist_release_all(cmar_eventlist& list);

// ---- The callbacks that a command's event starts with

struct cmar_deplist {
  struct Item {
    cmar_event_callback function;
    EventStatus level;
    void* data;
  };

  cmem_array<Item> items;
  cctx_context* context;
  ListLink<cmar_deplist> link;
};

void cmar_deplist_put(cmar_deplist* list);
struct cmar_deplist_deleter {
  void operator()(cmar_deplist* list) const { cmar_deplist_put(list); }
};
using cmar_deplist_ptr = std::unique_ptr<cmar_deplist, cmar_deplist_deleter>;

cmar_deplist_ptr cmar_deplist_get(cctx_context& context);
Result cmar_deplist_add(cmar_deplist& list, EventStatus level, cmar_event_callback function, void* data);

}  // namespace quor
