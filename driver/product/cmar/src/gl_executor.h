#pragma once

#include "cmar/executor.h"

namespace quor {

constexpr EventStatus status_of_fault(gpu::EventCode code) {
  return static_cast<EventStatus>(static_cast<int32_t>(code) | INT32_MIN);
}

// The GL executor's `poll` and `complete`.
bool cmar_gl_executor(cmar_executor_queue& executor);
EventStatus cmar_gl_executor_error(cmar_executor_queue& executor, const cmar_completion& completion);

// Frees the atom's number and, for the last atom of a command, completes that. It wants the renderer mutex.
void cmar_gl_executor_handle_event(cctx_context& context, const gpu::JobEvent& event);

}  // namespace quor
