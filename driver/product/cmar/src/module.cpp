// Start and stop of the command runtime.

#include <sched.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/device_context.h"
#include "cdbg/cdbg.h"
#include "cinstr/timeline.h"
#include "cmar/src/runtime.h"

namespace quor {
namespace {

// Brings the command runtime up in dependency order and takes it down again. Memory comes first,
// then the signals, the workers and at last the back end thread, which needs all of them. Stopping
// begins with the back end, then joins the workers, frees the executor queues and closes the
// signals. A start that fails partway goes through the same teardown, so that has to cope with a
// runtime that is only partly set up.
constexpr unsigned kHeapRegionLog2 = 8;

// One row for each pool that start sets up, naming the member, the size of its objects and the
// memory channel it is charged to. Both list types draw from list_pool, so its objects have the
// size of the larger.
constexpr struct {
  cmem_pool cmar_state::*pool;
  size_t object_size;
  MemChannel channel;
} kPools[] = {
    {&cmar_state::message_pool, sizeof(cmar_message), MemChannel::CmarSignal},
    {&cmar_state::batch_pool, sizeof(cmar_batch), MemChannel::CmarFlushChain},
    {&cmar_state::event_pool, sizeof(cmar_event), MemChannel::CmarHost},
    {&cmar_state::command_pool, sizeof(cmar_command), MemChannel::CmarHost},
    {&cmar_state::queue_pool, sizeof(cmar_queue), MemChannel::CmarHost},
    {&cmar_state::callback_pool, sizeof(cmar_callback), MemChannel::CmarHost},
    {&cmar_state::list_pool, std::max(sizeof(cmar_eventlist), sizeof(cmar_deplist)), MemChannel::CmarHost},
};

Result create_signals(cmar_state& runtime) {
  // Nonblocking, so reading a signal that nobody has raised fails with EAGAIN instead of stalling
  // the reader.
  for (UniqueFd* signal : {&runtime.message_signal, &runtime.executor_signal, &runtime.deferred_signal}) {
    *signal = UniqueFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!*signal) return Result::BadInput;
  }
  return Result::Ok;
}

Result start_workers(cctx_context& context, cmar_state& runtime) {
  auto wanted = std::clamp<long>(osup_get_number_of_cpu_cores(), 0, cmar_state::kMaxWorkers);
  for (cmar_worker& worker : std::span(runtime.workers).first(wanted)) {
    worker.context = &context;
    worker.index = runtime.worker_count;
    if (!worker.thread.start<cmar_utility_worker>(worker)) return Result::Failure;
    // Counted only once its thread runs, so teardown joins no thread that failed to start. The
    // idle bit is the worker's index: after three starts the mask is 0b111.
    runtime.idle_workers |= 1u << runtime.worker_count++;
    if (cinstr_tl_enabled()) cinstr_tl_worker_records(&worker, &context, worker.index);
  }
  return wanted > 0 ? Result::Ok : Result::Failure;
}

// Only a process that may run on more than one processor has one for a back end that stays awake beside its clients.
bool has_processor_to_spare() {
  cpu_set_t processors;
  // A failed query counts as having no processor to spare.
  return sched_getaffinity(0, sizeof processors, &processors) == 0 && CPU_COUNT(&processors) > 1;
}

Result start(cctx_context& context, cmar_state& runtime) {
  TRY(cmem_heap_init(runtime.heap, context, kHeapRegionLog2, {MemChannel::CmarHost, MemFlag::Keep}));
  for (const auto& row : kPools)
    TRY(cmem_pool_init(runtime.*row.pool, context, row.object_size, {row.channel, MemFlag::Keep}));
  runtime.event_slots.init(runtime.event_pool, sizeof(cmar_event));
  runtime.command_slots.init(runtime.command_pool, sizeof(cmar_command));
  TRY(create_signals(runtime));
  runtime.no_deferred_callbacks.set();
  TRY(start_workers(context, runtime));
  runtime.may_linger = has_processor_to_spare();
  // Started last because the thread may use at once whatever was set up above, may_linger
  // included.
  return runtime.backend.start<cmarp_backend_thread>(context) ? Result::Ok : Result::Failure;
}

// A signal that was never created counts as closed. Leaking the descriptor first keeps the
// UniqueFd from closing it a second time.
bool close_signal(UniqueFd& signal) { return !signal || close(signal.leak()) == 0; }

void cmarp_context_term(cctx_context& context, cmar_state& runtime) {
  cmar_stop_backend(context);
  for (cmar_worker& worker : std::span(runtime.workers).first(runtime.worker_count)) {
    // A released worker has no function, so this wake ends its loop and the join can return.
    worker.wake.post();
    worker.thread.join();
  }
  while (cmar_executor_queue* executor = runtime.executors) {
    // Unlinked before it is freed, since next lies in the queue itself.
    runtime.executors = executor->next;
    if (executor->operations.term) executor->operations.term(executor->user_data, *executor);
    cmem_delete(executor);
  }
  if (!close_signal(runtime.message_signal)) {
    CDBG_FATAL(Cmar, "Failed to close render list fd for CMAR signal flag (error %d)", errno);
  }
  if (!close_signal(runtime.executor_signal) || !close_signal(runtime.deferred_signal)) {
    CDBG_FATAL(Cmar, "Failed to close fd to wake backend thread (error %d)", errno);
  }
}

}  // namespace

bool cmar_module_init(cctx_context& context) {
  context.cmar = new (std::nothrow) cmar_state;
  // Teardown resets context.cmar to null, so a failed start returns false just as a failed
  // allocation does.
  if (context.cmar && failed(start(context, *context.cmar))) cmar_module_term(context);
  return context.cmar;
}

// Needs a context whose cmar is set, as it is dereferenced unchecked.
void cmar_module_term(cctx_context& context) {
  cmarp_context_term(context, *context.cmar);
  delete std::exchange(context.cmar, nullptr);
  context.gl_executor = nullptr;
}

}  // namespace quor
