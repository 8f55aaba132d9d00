// The back-end thread: it takes messages from the clients and events from the kernel, and keeps the executors busy.
// In real-time mode a client does the work of its own flushes, so as not to wait for another thread to be scheduled.
//
// Waking a sleeping thread costs the waker more than a small submission costs it (on a virtual machine, an interrupt
// to another processor traps to the host). So once idle the back end stays awake for a while, looking for messages
// and ready sources without sleeping, and a client writes the message signal only when the back end says it sleeps.
// While a client is enqueuing it stays awake longer, since that client's flush is to come: a client that waited for
// its last submission is itself slow to wake, and then enqueues for a time that grows with its work.

#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>

#include <cerrno>
#include <optional>

#include "base/base.h"
#include "cdbg/cdbg.h"
#include "cdbg/settings.h"
#include "cmar/src/gl_executor.h"
#include "cmar/src/runtime.h"
#include "cutils/cstr.h"

namespace quor {
namespace {

constexpr int kRetryMilliseconds = 500;
constexpr int kNoTimeout = -1;
constexpr int kNoWait = 0;
constexpr size_t kEventsPerRead = 8;
constexpr int kDefaultRealTimePriority = 99;
// How long the back end stays awake once it is idle. It covers the time in which a client that waited for its last
// submission wakes and starts the next one: on a loaded virtual machine, a woken thread often runs only 100 to 150 us
// later.
constexpr uint64_t kLingerNanoseconds = 300'000;
// How long it stays awake at most while a client has a batch open, from when it became idle and from when the batch
// was opened: the time in which a client enqueues a few hundred command buffers.
constexpr uint64_t kEnqueuingLingerNanoseconds = 2'000'000;

thread_local const cctx_context* served_context;    // Whose back-end thread this is.
thread_local const cctx_context* rendered_context;  // Whose renderer mutex this thread holds.

class [[nodiscard]] RendererLock {
 public:
  explicit RendererLock(cctx_context& context)
      : lock_(context.cmar->renderer_mutex), outer_(std::exchange(rendered_context, &context)) {}
  ~RendererLock() { rendered_context = outer_; }

 private:
  std::lock_guard<std::mutex> lock_;
  const cctx_context* outer_;
};

void complete_work_of(cmar_worker& worker) {
  cmar_command& command = *worker.command;
  cmar_command_complete(command, command.executor->operations.complete(*command.executor, {&command, worker.result}));
}

void process(cctx_context& context, cmar_message& message) {
  switch (message.kind) {
    case MessageKind::Flush: return cmar_batch_take_apart(*message.batch);
    case MessageKind::Completion: return complete_work_of(*message.worker);
    case MessageKind::Dispatch: return cmar_command_dispatch(*message.command);
    case MessageKind::UserEvent:
      cmar_event_set_status(*message.event, message.event->requested_status, Callbacks::Defer);
      ref_release(message.event);
      return cmem_pool_delete(&message);
    case MessageKind::Stop: context.cmar->stop_requested = true; return;
  }
}

cmar_message_list take_messages(cmar_state& runtime) {
  std::lock_guard lock(runtime.message_mutex);
  runtime.has_messages.store(false, std::memory_order_relaxed);
  return std::move(runtime.messages);
}

void poll_executors(cmar_state& runtime) {
  runtime.executor_wants_retry = false;
  for (cmar_executor_queue* executor = runtime.executors; executor; executor = executor->next) {
    if (cmar_executor_has_ready(*executor)) runtime.executor_wants_retry |= executor->operations.poll(*executor);
  }
}

// Wants the renderer mutex. Processing and polling both post new messages.
void work_until_idle(cctx_context& context) {
  cmar_state& runtime = *context.cmar;
  cmar_message_list messages = take_messages(runtime);
  do {
    for (; !messages.empty(); messages = take_messages(runtime)) {
      while (cmar_message* message = messages.pop_front()) process(context, *message);
    }
    poll_executors(runtime);
    messages = take_messages(runtime);
  } while (!messages.empty());
}

// Reads until the kernel has no more events, so that the atom numbers they free are all there for the next poll of
// the executors: with every number in use, reading a few a pass would submit a few atoms a pass. True when the kernel
// has said that no more events will come.
bool handle_kernel_events(cctx_context& context) {
  std::array<gpu::JobEvent, kEventsPerRead> events;
  bool terminated = false;
  for (size_t count = kEventsPerRead; count == kEventsPerRead && !terminated;) {
    count = base_read_events(context, events);
    for (const gpu::JobEvent& event : std::span(events.data(), count)) {
      if (is_job_event(event.code))
        cmar_gl_executor_handle_event(context, event);
      else
        terminated = true;
    }
  }
  return terminated;
}

int real_time_priority() {
  char text[4];
  const char* end = text;
  int32_t priority;
  bool is_valid = cdbg_env_get_string("QUOR_SCHED_RT_THREAD_PRIORITY", text, sizeof text) >= 0 &&
                  !failed(cutils_cstr_strtol(priority, text, &end, 10)) && end != text &&
                  priority >= sched_get_priority_min(SCHED_RR) && priority <= sched_get_priority_max(SCHED_RR);
  return is_valid ? priority : kDefaultRealTimePriority;
}

void poll_sources(std::span<pollfd> sources, int timeout) {
  while (poll(sources.data(), sources.size(), timeout) < 0) {
    if (errno != EINTR) CDBG_FATAL(Cmar, "Error polling for CMAR events, error no %d", errno);
  }
}

// Whether the back end, idle since `idle_since`, stays awake, as the runtime's state now tells. Within the short
// linger the clients' batches do not matter, and their line is not read: a client that opens and flushes a batch
// meanwhile then writes a line that stays in its own processor's cache. A batch opened last counts from when the
// back end first finds it open, at the latest as the short linger ends; one that it found open in an earlier linger
// keeps the time that it was found then.
bool stays_awake(cmar_state& runtime, uint64_t idle_since) {
  const uint64_t now = osup_monotonic_time();
  if (now - idle_since < kLingerNanoseconds) return true;
  const std::optional<uint64_t> since_last_opening = cmar_backend_time_since_opening(
      runtime.seen_opening, runtime.last_batch_opened.load(std::memory_order_relaxed), now);
  if (!since_last_opening) return false;
  return cmar_backend_stays_awake(now - idle_since, runtime.open_batches.load(std::memory_order_relaxed),
                                  *since_last_opening);
}

// True once a message waits or a source is ready, within the time that the back end stays awake. It yields its
// processor on every round, so that a thread that waits for it can do what it would wait for. The sources are polled
// even when a message waits: clients that keep posting would otherwise keep the kernel's events from being read.
bool linger(cmar_state& runtime, std::span<pollfd> sources) {
  const uint64_t idle_since = osup_monotonic_time();
  for (; stays_awake(runtime, idle_since); sched_yield()) {
    bool is_ready = poll(sources.data(), sources.size(), kNoWait) > 0;
    if (is_ready || runtime.has_messages.load(std::memory_order_relaxed)) return true;
  }
  return false;
}

// Returns when there is work: a message, or a source that is ready (its revents say which). A real-time back end,
// whose clients do their own work, and one without a processor to spare sleep at once. A message that waits keeps
// the back end from sleeping, not from looking at the sources.
void wait_for_work(cmar_state& runtime, std::span<pollfd> sources, int timeout) {
  if (!runtime.real_time && runtime.may_linger && linger(runtime, sources)) return;
  bool has_messages;
  {
    std::lock_guard lock(runtime.message_mutex);
    has_messages = !runtime.messages.empty();
    runtime.backend_sleeps = !has_messages;
  }
  poll_sources(sources, has_messages ? kNoWait : timeout);
  if (has_messages) return;
  std::lock_guard lock(runtime.message_mutex);
  runtime.backend_sleeps = false;
}

}  // namespace

std::optional<uint64_t> cmar_backend_time_since_opening(cmar_opening_sight& sight, uint64_t opening, uint64_t now) {
  if (opening == 0) return std::nullopt;
  if (opening != sight.opening) sight = {opening, now};
  return now - sight.at;
}

bool cmar_backend_stays_awake(uint64_t idle_nanoseconds, uint32_t open_batches, uint64_t since_last_opening) {
  if (idle_nanoseconds < kLingerNanoseconds) return true;
  return idle_nanoseconds < kEnqueuingLingerNanoseconds && open_batches != 0 &&
         since_last_opening < kEnqueuingLingerNanoseconds;
}

bool cmar_is_backend_thread(const cctx_context& context) { return served_context == &context; }
bool cmar_on_backend(const cctx_context& context) {
  return cmar_is_backend_thread(context) || rendered_context == &context;
}

void cmar_signal_fd(const UniqueFd& signal) { eventfd_write(signal.get(), 1); }

void cmar_post_message(cctx_context& context, cmar_message& message) {
  cmar_state& runtime = *context.cmar;
  bool from_client = message.kind == MessageKind::Flush;
  bool poster_processes =
      rendered_context == &context || (runtime.real_time && from_client && !rendered_context && !served_context);
  bool wakes_backend = false;
  {
    std::lock_guard lock(runtime.message_mutex);
    runtime.messages.push_back(message);
    runtime.has_messages.store(true, std::memory_order_relaxed);
    wakes_backend = !poster_processes && std::exchange(runtime.backend_sleeps, false);
  }
  // Outside the lock, which the woken thread takes first.
  if (wakes_backend) cmar_signal_fd(runtime.message_signal);
}

void cmar_process_deferred(cctx_context& context) {
  cmar_state& runtime = *context.cmar;
  if (!runtime.real_time || rendered_context || served_context) return;
  RendererLock lock(context);
  work_until_idle(context);
  if (runtime.executor_wants_retry) cmar_signal_fd(runtime.executor_signal);
}

void cmarp_backend_thread(cctx_context& context) {
  osup_thread_setname("quor-cmar-backend");
  served_context = &context;
  cmar_state& runtime = *context.cmar;
  pollfd sources[] = {{base_get_event_fd(context), POLLIN},
                      {runtime.message_signal.get(), POLLIN},
                      {runtime.executor_signal.get(), POLLIN},
                      {runtime.deferred_signal.get(), POLLIN}};
  pollfd& device = sources[0];

  for (int timeout = kNoTimeout;;) {
    wait_for_work(runtime, sources, timeout);
    for (pollfd& signal : std::span(sources).subspan(1)) {
      if (eventfd_t count; signal.revents) eventfd_read(signal.fd, &count);
    }

    bool is_drained;
    {
      RendererLock lock(context);
      if (device.revents && handle_kernel_events(context)) device.fd = -1;
      work_until_idle(context);
      timeout = runtime.executor_wants_retry ? kRetryMilliseconds : kNoTimeout;
      // A device that has terminated by itself completes nothing more.
      bool workers_are_idle = unsigned(std::popcount(runtime.idle_workers.load())) == runtime.worker_count;
      is_drained = runtime.stop_requested && (runtime.active_commands == 0 || (device.fd < 0 && workers_are_idle));
    }
    cmar_run_deferred_callbacks(context);

    std::lock_guard lock(runtime.message_mutex);
    if (!is_drained || !runtime.messages.empty()) continue;
    if (device.fd < 0) return;
    if (!context.terminating) base_jd_event_term(context);
  }
}

void cmar_backend_use_real_time(cctx_context& context) {
  sched_param parameters{.sched_priority = real_time_priority()};
  int error = pthread_setschedparam(context.cmar->backend.handle(), SCHED_RR, &parameters);
  if (error == 0 || error == EOPNOTSUPP) context.cmar->real_time = true;
}

void cmar_stop_backend(cctx_context& context) {
  cmar_state& runtime = *context.cmar;
  if (!runtime.backend.running()) return;
  cmar_post_message(context, runtime.stop_message);
  runtime.backend.join();
}

}  // namespace quor
