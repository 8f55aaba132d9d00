// Executors do the work of commands: the GL executor on the GPU, others on the utility workers.
#pragma once

#include "cmar/queue.h"

namespace quor {

struct cmar_command;
struct cmar_worker;

// What an executor learns when a command's work has ended.
struct cmar_completion {
  cmar_command* command;
  int32_t result;  // What the worker's function returned, or the kernel's event code.
};

enum class ExecutorKind : uint32_t { Other = 0, OpenCl = 1, Gl = 2 };

// `poll` and `complete` are called one at a time for each context, mostly on the back-end thread.
struct cmar_executor_operations {
  // Starts ready commands (cmar_executor_take_ready). True asks to be called again because some could not start.
  bool (*poll)(cmar_executor_queue& executor);
  // The status with which the command completes.
  EventStatus (*complete)(cmar_executor_queue& executor, const cmar_completion& completion);
  // The rest may be null.
  Result (*init)(cctx_context& context, void*& user_data, cmar_executor_queue& executor) = nullptr;
  void (*term)(void* user_data, cmar_executor_queue& executor) = nullptr;
  void* (*get_target)(void* target) = nullptr;
  void* (*get_payload)(void* target) = nullptr;
};

// It lives as long as the context. Null on failure.
cmar_executor_queue* cmar_create_executor_queue(cctx_context& context, const cmar_executor_operations& operations,
                                                ExecutorKind kind = ExecutorKind::Other, void* owner = nullptr);
void* cmar_executor_get_owner(const cmar_executor_queue& executor);
cctx_context& cmar_executor_get_context(const cmar_executor_queue& executor);

// For `poll`: the ready commands, oldest first.
bool cmar_executor_has_ready(const cmar_executor_queue& executor);
cmar_command& cmar_executor_take_ready(cmar_executor_queue& executor);

void* cmar_command_get_target(cmar_command& command);
void* cmar_command_get_payload(cmar_command& command);
cmar_event& cmar_command_get_event(cmar_command& command);
// Whether a GL-executor command is bracketed with timestamps.
bool cmar_command_needs_flush(const cmar_command& command);

// ---- Utility workers

// An idle worker, or null. For `poll`.
cmar_worker* cmar_worker_acquire(cmar_executor_queue& executor);
// Runs the function on the worker; its result then comes to the executor's `complete`.
void cmar_worker_post(cmar_worker& worker, cmar_command& command, int (*function)(void*), void* argument,
                      bool deferrable);
// Makes the worker idle again. For `complete`.
void cmar_worker_release(cmar_worker& worker);

// ---- The GL executor

cmar_executor_queue* cmar_create_gl_executor_queue(cctx_context& context, void* owner = nullptr);
// For a completion callback of a profiled command: the timestamps from before and after its job.
void cmar_gl_executor_collect(cmar_event& event, gpu::TimestampBlock& before, gpu::TimestampBlock& after);

enum class ApiHook : uint8_t { BeforeSubmit, AfterSubmit, Completed };
// The function is called with the client's resource of each GL-executor command that has one.
void cmar_set_api_callback(cctx_context& context, ApiClient client, ApiHook hook, void (*function)(void* resource));
// Asked with the client's resource of each GL-executor command that has one, before the command is given to the GPU.
// A final status other than Complete fails the command with that status in place of running it.
using cmar_api_check = EventStatus (*)(void* resource);
void cmar_set_api_check(cctx_context& context, ApiClient client, cmar_api_check check);

// ---- The module

bool cmar_module_init(cctx_context& context);
void cmar_module_term(cctx_context& context);
// Lets the active commands complete, then ends the back-end thread.
void cmar_stop_backend(cctx_context& context);

}  // namespace quor
