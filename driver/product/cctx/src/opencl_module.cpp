/*
 * Gives a context its OpenCL state: a heap, three pools of fixed-size objects and two scratch
 * allocators, all on the same kind of host memory, followed by an optional hook that acquires what
 * it needs from the device. Setting up is all or nothing, and tearing down calls the release hook
 * while the state still exists.
 */
#include "cctx/opencl_module.h"

#include "base/device_context.h"

namespace quor {
namespace {

// Commands take their records from here, so that a queue kept full of them allocates nothing: what a long queue grew
// stays for the next.
constexpr cmem_flags kMemory{MemChannel::ClHost, MemFlag::Keep};
constexpr unsigned kHeapRegionLog2 = 12;
constexpr unsigned kLargeScratchChunkLog2 = 10;
constexpr unsigned kSmallScratchChunkLog2 = 8;

Result start(cctx_context& context, cctx_opencl_state& state, const cctx_opencl_hooks& hooks) {
  TRY(cmem_heap_init(state.heap, context, kHeapRegionLog2, kMemory));
  TRY(cmem_pool_init(state.large_objects, context, kOpenClLargeObjectSize, kMemory));
  TRY(cmem_pool_init(state.medium_objects, context, kOpenClMediumObjectSize, kMemory));
  TRY(cmem_pool_init(state.small_objects, context, kOpenClSmallObjectSize, kMemory));
  TRY(cmem_linear_init(state.large_scratch, context, kLargeScratchChunkLog2, kMemory));
  TRY(cmem_linear_init(state.small_scratch, context, kSmallScratchChunkLog2, kMemory));
  return hooks.qcl_cmar_device_acquire ? hooks.qcl_cmar_device_acquire(context) : Result::Ok;
}

}  // namespace

bool cctx_opencl_init(cctx_context& context, const cctx_opencl_hooks& hooks) {
  context.opencl = new (std::nothrow) cctx_opencl_state;
  // The acquire hook is the last step of start, so no failure comes after it has succeeded and the
  // release hook is not called here. Clearing the pointer makes the return value false.
  if (context.opencl && failed(start(context, *context.opencl, hooks))) delete std::exchange(context.opencl, nullptr);
  return context.opencl;
}

void cctx_opencl_term(cctx_context& context, const cctx_opencl_hooks& hooks) {
  if (hooks.qcl_cmar_device_release) hooks.qcl_cmar_device_release();
  delete std::exchange(context.opencl, nullptr);
}

}  // namespace quor
