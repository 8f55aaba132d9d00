// The part of the device-wide context that belongs to the OpenCL runtime.
#pragma once

#include <atomic>

#include "cmem/linear.h"

namespace quor {

struct clcc_context;
struct cmar_executor_queue;

// The sizes of the records of the three pools.
inline constexpr size_t kOpenClLargeObjectSize = 560;
inline constexpr size_t kOpenClMediumObjectSize = 200;
inline constexpr size_t kOpenClSmallObjectSize = 136;

struct cctx_opencl_state {
  cmem_heap heap;
  cmem_pool large_objects;
  cmem_pool medium_objects;
  cmem_pool small_objects;
  cmem_linear large_scratch;
  cmem_linear small_scratch;
  // Guards the three below.
  std::mutex mutex;
  // The OpenCL contexts on this context, and the compiler context that they share while there is one.
  uint32_t context_count = 0;
  clcc_context* compiler = nullptr;
  // Runs the commands of OpenCL queues that the CPU does, made on first need; it lives as long as this context.
  cmar_executor_queue* host_executor = nullptr;
};

// How the OpenCL runtime attaches its device object to a context and lets go of it. Either may be null.
struct cctx_opencl_hooks {
  Result (*qcl_cmar_device_acquire)(cctx_context& context);
  void (*qcl_cmar_device_release)();
};

bool cctx_opencl_init(cctx_context& context, const cctx_opencl_hooks& hooks);
void cctx_opencl_term(cctx_context& context, const cctx_opencl_hooks& hooks);

}  // namespace quor
