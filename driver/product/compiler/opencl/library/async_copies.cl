// The asynchronous copies between global memory and the work group's. The work group copies together, each
// work-item its share of the elements; the copy is done when every work-item has come to the wait, which is a barrier.

#include "library.h"

#define COPY_FENCES (CLK_LOCAL_MEM_FENCE | CLK_GLOBAL_MEM_FENCE)

// The copies of elements T, moved as elements M: a 3-element vector takes the room of a 4-element one, and its
// copies move the fourth lane too.
#define COPIES(T, M)                                                                                           \
  event_t OVERLOADABLE async_work_group_copy(local T* destination, const global T* source, size_t count,      \
                                             event_t event) {                                                 \
    local M* to = (local M*)destination;                                                                      \
    const global M* from = (const global M*)source;                                                           \
    for (size_t i = get_local_linear_id(); i < count; i += work_group_size()) to[i] = from[i];                \
    return event;                                                                                              \
  }                                                                                                            \
  event_t OVERLOADABLE async_work_group_copy(global T* destination, const local T* source, size_t count,      \
                                             event_t event) {                                                 \
    global M* to = (global M*)destination;                                                                    \
    const local M* from = (const local M*)source;                                                             \
    for (size_t i = get_local_linear_id(); i < count; i += work_group_size()) to[i] = from[i];                \
    return event;                                                                                              \
  }                                                                                                            \
  event_t OVERLOADABLE async_work_group_strided_copy(local T* destination, const global T* source,             \
                                                     size_t count, size_t stride, event_t event) {            \
    local M* to = (local M*)destination;                                                                      \
    const global M* from = (const global M*)source;                                                           \
    for (size_t i = get_local_linear_id(); i < count; i += work_group_size()) to[i] = from[i * stride];       \
    return event;                                                                                              \
  }                                                                                                            \
  event_t OVERLOADABLE async_work_group_strided_copy(global T* destination, const local T* source,             \
                                                     size_t count, size_t stride, event_t event) {            \
    global M* to = (global M*)destination;                                                                    \
    const local M* from = (const local M*)source;                                                             \
    for (size_t i = get_local_linear_id(); i < count; i += work_group_size()) to[i * stride] = from[i];       \
    return event;                                                                                              \
  }                                                                                                            \
  void OVERLOADABLE prefetch(const global T* start, size_t count) {}

static size_t work_group_size(void) { return get_local_size(0) * get_local_size(1) * get_local_size(2); }

#define ALL_COPIES(E) \
  COPIES(E, E) COPIES(E##2, E##2) COPIES(E##3, E##4) COPIES(E##4, E##4) COPIES(E##8, E##8) COPIES(E##16, E##16)

ALL_COPIES(char)
ALL_COPIES(uchar)
ALL_COPIES(short)
ALL_COPIES(ushort)
ALL_COPIES(int)
ALL_COPIES(uint)
ALL_COPIES(long)
ALL_COPIES(ulong)
ALL_COPIES(float)
ALL_COPIES(half)

void OVERLOADABLE wait_group_events(int count, private event_t* events) { work_group_barrier(COPY_FENCES); }
