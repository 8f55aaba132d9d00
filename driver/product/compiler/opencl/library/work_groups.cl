// The work-group collectives. Each work-item leaves its value in the work group's scratch words, and after a barrier
// reads what it needs of the others'; a second barrier frees the words for the next collective. A group has at most
// as many work-items as there are words.

#include "library.h"

local ulong* __vesl_work_group_scratch_words(void);

#define BOTH_FENCES (CLK_LOCAL_MEM_FENCE | CLK_GLOBAL_MEM_FENCE)

static uint group_size(void) { return (uint)(get_local_size(0) * get_local_size(1) * get_local_size(2)); }

static void done_with_scratch(void) { work_group_barrier(CLK_LOCAL_MEM_FENCE); }

int OVERLOADABLE work_group_all(int predicate) {
  local int* votes = (local int*)__vesl_work_group_scratch_words();
  votes[get_local_linear_id()] = predicate != 0;
  work_group_barrier(CLK_LOCAL_MEM_FENCE);
  int all = 1;
  for (uint i = 0; i < group_size(); ++i) all &= votes[i];
  done_with_scratch();
  return all;
}

int OVERLOADABLE work_group_any(int predicate) {
  local int* votes = (local int*)__vesl_work_group_scratch_words();
  votes[get_local_linear_id()] = predicate != 0;
  work_group_barrier(CLK_LOCAL_MEM_FENCE);
  int any = 0;
  for (uint i = 0; i < group_size(); ++i) any |= votes[i];
  done_with_scratch();
  return any;
}

#define ADD(a, b) ((a) + (b))
#define MIN(a, b) min((a), (b))
#define MAX(a, b) max((a), (b))

// The combination of the values of work-items [0, end) by `combine`, starting from `identity`.
#define FOLD(T, combine, identity, end)                  \
  T result = identity;                                   \
  for (uint i = 0; i < (end); ++i) result = combine(result, values[i]);

// The combination of the values of the work-items before `end`, which the work-item's own id gives.
#define FOLD_BEFORE(T, function, combine, identity, end)                                                   \
  T OVERLOADABLE function(T x) {                                                                           \
    local T* values = (local T*)__vesl_work_group_scratch_words();                                         \
    uint self = (uint)get_local_linear_id();                                                               \
    values[self] = x;                                                                                      \
    work_group_barrier(CLK_LOCAL_MEM_FENCE);                                                               \
    FOLD(T, combine, identity, end)                                                                        \
    done_with_scratch();                                                                                   \
    return result;                                                                                         \
  }

#define COLLECTIVE(T, name, combine, identity)                                                              \
  FOLD_BEFORE(T, work_group_reduce_##name, combine, identity, group_size())                                \
  FOLD_BEFORE(T, work_group_scan_inclusive_##name, combine, identity, self + 1)                            \
  FOLD_BEFORE(T, work_group_scan_exclusive_##name, combine, identity, self)

#define COLLECTIVES(T, least, largest)       \
  COLLECTIVE(T, add, ADD, (T)0)              \
  COLLECTIVE(T, min, MIN, (T)largest)        \
  COLLECTIVE(T, max, MAX, (T)least)          \
  BROADCASTS(T)

// The value of the work-item at `local_id`, by its linear id.
#define BROADCASTS(T)                                                                                       \
  static T broadcast_from_##T(T x, size_t source) {                                                       \
    local T* values = (local T*)__vesl_work_group_scratch_words();                                         \
    if (get_local_linear_id() == source) values[0] = x;                                                    \
    work_group_barrier(CLK_LOCAL_MEM_FENCE);                                                               \
    T result = values[0];                                                                                  \
    done_with_scratch();                                                                                   \
    return result;                                                                                         \
  }                                                                                                        \
  T OVERLOADABLE work_group_broadcast(T x, size_t local_id) { return broadcast_from_##T(x, local_id); }   \
  T OVERLOADABLE work_group_broadcast(T x, size_t x_id, size_t y_id) {                                     \
    return broadcast_from_##T(x, y_id * get_local_size(0) + x_id);                                         \
  }                                                                                                        \
  T OVERLOADABLE work_group_broadcast(T x, size_t x_id, size_t y_id, size_t z_id) {                        \
    return broadcast_from_##T(x, (z_id * get_local_size(1) + y_id) * get_local_size(0) + x_id);            \
  }

#pragma OPENCL EXTENSION cl_khr_fp16 : enable
REDUCIBLE_TYPES(COLLECTIVES)
