// How the job manager divides the invocations of a compute or vertex job into tasks.
#pragma once

#include <array>
#include <cstdint>

namespace quor {

using cutils_axis_counts = std::array<uint32_t, 3>;

struct cutils_task_split {
  uint32_t task_count;
  uint32_t invocations_per_task;
};

// The words of a job descriptor that hold its invocation space.
struct cutils_invocation_space {
  uint32_t invocations;             // Local sizes, then workgroup counts, each less one, packed from bit 0.
  std::array<uint8_t, 5> field_ends;  // Where each of the first five fields ends.
  uint8_t thread_group_split;
  uint8_t task_split;
};

// For each axis, how many invocations lie in the low `split` bits of the invocation space.
cutils_axis_counts cutils_split_decode(const cutils_invocation_space& space, unsigned split);
// The same at the thread-group split.
cutils_axis_counts cutils_split_decode_cl(const cutils_invocation_space& space);
cutils_task_split cutils_split_decode_pair(const cutils_invocation_space& space);

}  // namespace quor
