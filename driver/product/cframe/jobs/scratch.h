// The memory in which shader threads keep their stacks and workgroups their shared variables. One buffer serves the
// whole context, and is replaced by a larger one when a job needs more.
#pragma once

#include "cmem/gpu_heap.h"
#include "cutils/ref_ptr.h"
#include "gpu/descriptors/draw.h"

namespace quor {

struct cframe_scratch {
  static constexpr unsigned kMaxStackExponent = 16;

  RefCount references;
  cmem_gpu_handle memory;
  gpu::ThreadStorage record;  // Describes the buffer.

  bool covers(unsigned stack_exponent, uint64_t workgroup_size) const {
    return record.get(gpu::ThreadStorage::kStackExponent) >= stack_exponent &&
           record.workgroup_size() >= workgroup_size;
  }
};
void cframe_scratch_retain(cframe_scratch* scratch);
// The last release frees the buffer (cframe_scratch_free).
void cframe_scratch_release(cframe_scratch* scratch);
inline void ref_retain(cframe_scratch* scratch) { cframe_scratch_retain(scratch); }
inline void ref_release(cframe_scratch* scratch) { cframe_scratch_release(scratch); }
// Frees the buffer's GPU memory and the record, once the last reference is gone.
void cframe_scratch_free(cframe_scratch* scratch);

// A buffer with at least this much room; null when that cannot be had.
RefPtr<cframe_scratch> cframe_scratch_get(cctx_context& context, unsigned stack_exponent, uint64_t workgroup_size);

}  // namespace quor
