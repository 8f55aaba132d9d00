// The sub-group functions. A sub-group is a warp of the work group: the work-items of consecutive linear ids, as many
// as the GPU runs together, and fewer in the last warp of a group whose size is no multiple of that. Lanes read each
// other's values through the GPU's lane shuffle, whose cluster the link sets to the GPU's lane count.

#include "library.h"

#pragma OPENCL EXTENSION cl_khr_fp16 : enable

// The value `x` of lane `lane`; `identity` and `control` are words of the shuffle and must be constants.
uint __vestrel_clper(uint x, uint lane, uint identity, uint control);

#define DIRECT_READ 0
#define NO_IDENTITY 0

static uint lane_value(uint x, uint lane) { return __vestrel_clper(x, lane, NO_IDENTITY, DIRECT_READ); }

static uint group_size(void) { return (uint)(get_local_size(0) * get_local_size(1) * get_local_size(2)); }
static uint enqueued_group_size(void) {
  return (uint)(get_enqueued_local_size(0) * get_enqueued_local_size(1) * get_enqueued_local_size(2));
}

uint OVERLOADABLE get_sub_group_id(void) { return (uint)get_local_linear_id() / get_max_sub_group_size(); }
uint OVERLOADABLE get_num_sub_groups(void) {
  return (group_size() + get_max_sub_group_size() - 1) / get_max_sub_group_size();
}
uint OVERLOADABLE get_enqueued_num_sub_groups(void) {
  return (enqueued_group_size() + get_max_sub_group_size() - 1) / get_max_sub_group_size();
}
uint OVERLOADABLE get_sub_group_size(void) {
  uint before = get_sub_group_id() * get_max_sub_group_size();
  return min(get_max_sub_group_size(), group_size() - before);
}

// Each element type as the 32-bit words that the shuffle moves.
#define WORD_READS(T, words_of, from_words)                                                                \
  static T read_##T(T x, uint lane) { return from_words(lane_value(words_of(x), lane)); }

#define WORD_OF_INT(x) as_uint(x)
#define INT_OF_WORD(w) as_int(w)
#define WORD_OF_UINT(x) (x)
#define UINT_OF_WORD(w) (w)
#define WORD_OF_FLOAT(x) as_uint(x)
#define FLOAT_OF_WORD(w) as_float(w)
#define WORD_OF_HALF(x) (uint)as_ushort(x)
#define HALF_OF_WORD(w) as_half((ushort)(w))
WORD_READS(int, WORD_OF_INT, INT_OF_WORD)
WORD_READS(uint, WORD_OF_UINT, UINT_OF_WORD)
WORD_READS(float, WORD_OF_FLOAT, FLOAT_OF_WORD)
WORD_READS(half, WORD_OF_HALF, HALF_OF_WORD)

// 64-bit values move as two words.
static ulong read_ulong(ulong x, uint lane) {
  return (ulong)lane_value((uint)(x >> 32), lane) << 32 | lane_value((uint)x, lane);
}
static long read_long(long x, uint lane) { return as_long(read_ulong(as_ulong(x), lane)); }

int OVERLOADABLE sub_group_all(int predicate) {
  int all = 1;
  for (uint lane = 0; lane < get_sub_group_size(); ++lane) all &= read_int(predicate != 0, lane);
  return all;
}

int OVERLOADABLE sub_group_any(int predicate) {
  int any = 0;
  for (uint lane = 0; lane < get_sub_group_size(); ++lane) any |= read_int(predicate != 0, lane);
  return any;
}

#define ADD(a, b) ((a) + (b))
#define MIN(a, b) min((a), (b))
#define MAX(a, b) max((a), (b))

// The values of the lanes before `end` combined in lane order. Every lane of the sub-group reads every other, so
// that no read meets a lane that has left the loop: an inactive lane gives nothing.
#define FOLD_LANES(T, combine, identity, end)                                                              \
  T result = identity;                                                                                     \
  uint last = (end);                                                                                       \
  for (uint lane = 0; lane < get_sub_group_size(); ++lane) {                                               \
    T value = read_##T(x, lane);                                                                           \
    if (lane < last) result = combine(result, value);                                                      \
  }                                                                                                        \
  return result;

// The reduction for a GPU of `count` lanes, to which the link sends the calls of the standard one.
#define LANE_REDUCTION(T, name, combine, identity, count)                                                   \
  T OVERLOADABLE __vestrel_sub_group_reduce_##name##_##count##lanes(T x) {                                 \
    FOLD_LANES(T, combine, identity, min((uint)count, get_sub_group_size()))                               \
  }

#define SUB_GROUP_COLLECTIVE(T, name, combine, identity)                                                    \
  LANE_REDUCTION(T, name, combine, identity, 4)                                                             \
  LANE_REDUCTION(T, name, combine, identity, 8)                                                             \
  LANE_REDUCTION(T, name, combine, identity, 16)                                                            \
  T OVERLOADABLE sub_group_scan_inclusive_##name(T x) {                                                    \
    FOLD_LANES(T, combine, identity, get_sub_group_local_id() + 1)                                         \
  }                                                                                                         \
  T OVERLOADABLE sub_group_scan_exclusive_##name(T x) { FOLD_LANES(T, combine, identity, get_sub_group_local_id()) }

#define SUB_GROUP_COLLECTIVES(T, least, largest)                                                            \
  SUB_GROUP_COLLECTIVE(T, add, ADD, (T)0)                                                                   \
  SUB_GROUP_COLLECTIVE(T, min, MIN, (T)largest)                                                             \
  SUB_GROUP_COLLECTIVE(T, max, MAX, (T)least)                                                               \
  T OVERLOADABLE sub_group_broadcast(T x, uint lane) { return read_##T(x, lane); }

REDUCIBLE_TYPES(SUB_GROUP_COLLECTIVES)

// Work-items of one sub-group run together, so the barrier only orders their memory.
void OVERLOADABLE sub_group_barrier(cl_mem_fence_flags flags, memory_scope scope) {
  atomic_work_item_fence(flags, memory_order_acq_rel, scope);
}
void OVERLOADABLE sub_group_barrier(cl_mem_fence_flags flags) { sub_group_barrier(flags, memory_scope_work_group); }
