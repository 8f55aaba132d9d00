/*
 * Works out how an invocation space, packed as bit fields into one word, divides at a bit
 * position, and picks that position for the tasks of a job. cutils_choose_task_split() tries
 * rising positions and judges each by cutils_split_decode_pair(), which compares the whole space
 * with the part below the split.
 */
#include "gpu/workgroup_split.h"

#include <algorithm>

namespace quor {
namespace {

using gpu::Invocation;

constexpr unsigned kWholeSpace = Invocation::kPacked.width;

// How many values the field of bits [low, high) takes below the split.
uint32_t count_below_split(uint32_t packed, unsigned low, unsigned high, unsigned split) {
  if (split <= low) return 1;
  // Set bits above the split mean that the part below it runs through all its values. A 3-bit
  // field split at its bit 2 gives 4 when it holds 5, but 2 + 1 = 3 when it holds 2.
  if (split < high && extract_bits(packed, split, high - split) != 0) return 1u << (split - low);
  return extract_bits(packed, low, std::max(high, low) - low) + 1;
}

}  // namespace

Invocation::Size cutils_split_decode(const Invocation& invocation, unsigned split) {
  const unsigned edges[] = {0,
                            invocation.get(Invocation::kLocalYShift),
                            invocation.get(Invocation::kLocalZShift),
                            invocation.get(Invocation::kGroupsXShift),
                            invocation.get(Invocation::kGroupsYShift),
                            invocation.get(Invocation::kGroupsZShift),
                            kWholeSpace};
  Invocation::Size counts{1, 1, 1};
  for (unsigned field = 0; field + 1 < std::size(edges); ++field) {
    // Fields 0 to 2 are the local sizes and 3 to 5 the group counts, so each axis multiplies one
    // of both.
    counts[field % counts.size()] *=
        count_below_split(invocation.get(Invocation::kPacked), edges[field], edges[field + 1], split);
  }
  return counts;
}

Invocation::Size cutils_split_decode_cl(const Invocation& invocation) {
  return cutils_split_decode(invocation, invocation.get(Invocation::kThreadGroupSplit));
}

cutils_task_split cutils_split_decode_pair(const gpu::ComputeJob& job) {
  Invocation::Size total = cutils_split_decode(job.invocation, kWholeSpace);
  Invocation::Size task = cutils_split_decode(job.invocation, job.parameters.get(gpu::ComputeParameters::kTaskSplit));
  cutils_task_split split{1, 1};
  for (unsigned axis = 0; axis < total.size(); ++axis) {
    // A total of 6 with 4 in a task rounds up to 2 tasks, and the size below is that of a full
    // task. The test avoids a division by zero.
    split.task_count *= task[axis] ? div_round_up(total[axis], task[axis]) : 1;
    split.invocations_per_task *= task[axis];
  }
  return split;
}

void cutils_choose_task_split(gpu::ComputeJob& job) {
  constexpr uint32_t kFewTasks = 7;
  constexpr uint32_t kLargeTask = 64;
  auto set_split = [&job](unsigned split) { job.parameters.set(gpu::ComputeParameters::kTaskSplit, split); };
  for (unsigned split = job.invocation.get(Invocation::kThreadGroupSplit) + 1; split < Invocation::kPacked.width;
       ++split) {
    // The split is stored first because the decoder reads it from the job.
    set_split(split);
    cutils_task_split tasks = cutils_split_decode_pair(job);
    // Steps back to the last split that left more than 7 tasks, or to the thread-group split if
    // the first try leaves too few. For 100 invocations on one axis, split 4 gives 7 tasks, so 3
    // is set, with 13 tasks of 8.
    if (tasks.task_count <= kFewTasks) return set_split(split - 1);
    if (tasks.invocations_per_task >= kLargeTask) return;
  }
}

}  // namespace quor
