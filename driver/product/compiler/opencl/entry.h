// The frame of every entry that works on a job: the context's lock, and exceptions turned into statuses with a message
// in the build log.
#pragma once

#include <cstdint>
#include <mutex>
#include <new>

#include "compiler/opencl/job.h"
#include "compiler/shader/support/float_environment.h"

namespace quor {

// A failure that the job's build log explains already; the entry returns `status`.
struct clcc_failure {
  int32_t status;
};

// Runs `body` under the job's context lock, in the default floating-point environment. Out of memory gives "Out of
// memory" and 2; any other exception gives "Internal compiler error" and `internal_error`.
template <typename Body>
int32_t clcc_run_locked(clcc_compiler& job, int32_t internal_error, Body&& body) {
  std::lock_guard lock(job.context.lock);
  const DefaultFloatEnvironment float_environment;
  try {
    return body();
  } catch (const std::bad_alloc&) {
    clcc_diag_error(job.options->diagnostics) << "Out of memory";
    return CLCC_OUT_OF_HOST_MEMORY;
  } catch (const clcc_failure& failure) {
    return failure.status;
  } catch (...) {
    clcc_diag_error(job.options->diagnostics) << "Internal compiler error";
    return internal_error;
  }
}

// Writes that `what` cannot be done yet, and returns `status`.
int32_t clcc_not_built(clcc_compiler& job, const char* what, int32_t status);

}  // namespace quor
