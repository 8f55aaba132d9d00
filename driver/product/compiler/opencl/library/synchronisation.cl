// Fences and barriers. A fence orders the memory that its flags name; the GPU keeps no memory apart by scope, so every
// fence holds for the whole device, which is never weaker than the scope asked for.

#include "library.h"

static void fence(cl_mem_fence_flags flags, memory_order order) {
  if (flags == 0) return;
  __c11_atomic_thread_fence(order);
}

void OVERLOADABLE mem_fence(cl_mem_fence_flags flags) { fence(flags, memory_order_acq_rel); }
void OVERLOADABLE read_mem_fence(cl_mem_fence_flags flags) { fence(flags, memory_order_acquire); }
void OVERLOADABLE write_mem_fence(cl_mem_fence_flags flags) { fence(flags, memory_order_release); }

// A fence of one work-item's scope orders nothing that the work-item does not already see in order: its image reads
// load from memory, after its stores before them, as its other loads do.
void OVERLOADABLE atomic_work_item_fence(cl_mem_fence_flags flags, memory_order order, memory_scope scope) {
  if (scope != memory_scope_work_item) fence(flags, order);
}

// What each work-item wrote before the barrier, to the memory that the flags name, the others see after it.
void OVERLOADABLE work_group_barrier(cl_mem_fence_flags flags, memory_scope scope) {
  atomic_work_item_fence(flags, memory_order_release, scope);
  __vestrel_barrier();
  atomic_work_item_fence(flags, memory_order_acquire, scope);
}

void OVERLOADABLE work_group_barrier(cl_mem_fence_flags flags) { work_group_barrier(flags, memory_scope_work_group); }
void OVERLOADABLE barrier(cl_mem_fence_flags flags) { work_group_barrier(flags, memory_scope_work_group); }

// The fence that orders the memory that `pointer` points into.
cl_mem_fence_flags OVERLOADABLE get_fence(const global void* pointer) { return CLK_GLOBAL_MEM_FENCE; }
cl_mem_fence_flags OVERLOADABLE get_fence(const local void* pointer) { return CLK_LOCAL_MEM_FENCE; }
cl_mem_fence_flags OVERLOADABLE get_fence(const private void* pointer) { return 0; }
cl_mem_fence_flags OVERLOADABLE get_fence(const generic void* pointer) {
  generic void* address = (generic void*)pointer;
  if (to_local(address)) return CLK_LOCAL_MEM_FENCE;
  return to_global(address) ? CLK_GLOBAL_MEM_FENCE : 0;
}
