// The asynchronous copies between global memory and the work group's. The work group copies together, each
// work-item its share of the elements; the copy is done when every work-item has come to the wait, which is a barrier.

#include "library.h"
#include "vector_forms.h"

#define COPY_FENCES (CLK_LOCAL_MEM_FENCE | CLK_GLOBAL_MEM_FENCE)

#define COPIES(T)                                                                                               \
  event_t OVERLOADABLE async_work_group_copy(local T* destination, const global T* source, size_t count,       \
                                             event_t event) {                                                 \
    for (size_t i = get_local_linear_id(); i < count; i += work_group_size()) destination[i] = source[i];      \
    return event;                                                                                              \
  }                                                                                                            \
  event_t OVERLOADABLE async_work_group_copy(global T* destination, const local T* source, size_t count,       \
                                             event_t event) {                                                 \
    for (size_t i = get_local_linear_id(); i < count; i += work_group_size()) destination[i] = source[i];      \
    return event;                                                                                              \
  }                                                                                                            \
  event_t OVERLOADABLE async_work_group_strided_copy(local T* destination, const global T* source,             \
                                                     size_t count, size_t stride, event_t event) {            \
    for (size_t i = get_local_linear_id(); i < count; i += work_group_size())                                  \
      destination[i] = source[i * stride];                                                                     \
    return event;                                                                                              \
  }                                                                                                            \
  event_t OVERLOADABLE async_work_group_strided_copy(global T* destination, const local T* source,             \
                                                     size_t count, size_t stride, event_t event) {            \
    for (size_t i = get_local_linear_id(); i < count; i += work_group_size())                                  \
      destination[i * stride] = source[i];                                                                     \
    return event;                                                                                              \
  }                                                                                                            \
  void OVERLOADABLE prefetch(const global T* start, size_t count) {}

static size_t work_group_size(void) { return get_local_size(0) * get_local_size(1) * get_local_size(2); }

#define COPIES_AT(E, n) COPIES(E##n)
#define ALL_COPIES(E) COPIES(E) AT_EVERY_WIDTH(COPIES_AT, E)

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
