// Executor queues, and the utility workers on which all but the GL executor do their work.

#include "cmar/executor.h"

#include "cmar/src/runtime.h"

namespace quor {

// Creates executor queues, links each into the runtime's list, and runs functions on the runtime's
// worker threads. A caller takes an idle worker with cmar_worker_acquire, hands it a function with
// cmar_worker_post and gives it back with cmar_worker_release. In between, the worker stores the
// function's result and posts its completion message.
cmar_executor_queue* cmar_create_executor_queue(cctx_context& context, const cmar_executor_operations& operations,
                                                ExecutorKind kind, void* owner) {
  auto executor = cmem_make<cmar_executor_queue>(context.cmar->heap, &context, operations, kind, owner);
  if (!executor || (operations.init && failed(operations.init(context, executor->user_data, *executor))))
    return nullptr;
  // A failed exchange loads the current head into next, so the retry links in front of it. A queue
  // whose init failed is freed without ever being listed.
  while (!context.cmar->executors.compare_exchange_weak(executor->next, executor.get())) {
  }
  return executor.release();
}

void* cmar_executor_get_owner(const cmar_executor_queue& executor) { return executor.owner; }
cctx_context& cmar_executor_get_context(const cmar_executor_queue& executor) { return *executor.context; }
bool cmar_executor_has_ready(const cmar_executor_queue& executor) { return !executor.ready.empty(); }
// The queue must not be empty, because the popped pointer is dereferenced.
cmar_command& cmar_executor_take_ready(cmar_executor_queue& executor) { return *executor.ready.pop_front(); }

cmar_worker* cmar_worker_acquire(cmar_executor_queue& executor) {
  cmar_state& runtime = *executor.context->cmar;
  uint32_t idle = runtime.idle_workers;
  if (idle == 0) return nullptr;
  // Picks the highest idle bit: from 0b0101 it takes worker 2 and leaves 0b0001.
  unsigned index = floor_log2(idle);
  runtime.idle_workers &= ~(1u << index);
  return &runtime.workers[index];
}

void cmar_worker_post(cmar_worker& worker, cmar_command& command, int (*function)(void*), void* argument,
                      bool deferrable) {
  worker.command = &command;
  worker.function = function;
  worker.argument = argument;
  worker.deferrable = deferrable;
  // Must come last, since the worker reads the fields above once it wakes.
  worker.wake.post();
}

void cmar_worker_release(cmar_worker& worker) {
  worker.command = nullptr;
  // A wake that finds no function ends the worker's loop.
  worker.function = nullptr;
  worker.context->cmar->idle_workers |= 1u << worker.index;
}

void cmar_utility_worker(cmar_worker& worker) {
  osup_thread_setname("quor-utility-worker");
  for (bool deferrable = false; worker.wake.wait(), worker.function;) {
    if (worker.deferrable != deferrable) osup_thread_setdeferrability(deferrable = worker.deferrable, worker.function);
    worker.result = worker.function(worker.argument);
    cmar_post_message(*worker.context, worker.completion_message);
  }
}

}  // namespace quor
