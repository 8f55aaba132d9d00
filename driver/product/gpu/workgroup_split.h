// How the job manager divides the invocations of a compute or vertex job into tasks.
#pragma once

#include "gpu/descriptors/job.h"

namespace quor {

struct cutils_task_split {
  uint32_t task_count;
  uint32_t invocations_per_task;
};

// For each axis, how many invocations lie in the low `split` bits of the invocation space.
gpu::Invocation::Size cutils_split_decode(const gpu::Invocation& invocation, unsigned split);
// The same at the thread-group split.
gpu::Invocation::Size cutils_split_decode_cl(const gpu::Invocation& invocation);
cutils_task_split cutils_split_decode_pair(const gpu::ComputeJob& job);
// Sets the task split of a job whose invocation is set: tasks are made as large as leaves enough of them to keep the
// cores busy, but no larger than is efficient.
void cutils_choose_task_split(gpu::ComputeJob& job);

}  // namespace quor
