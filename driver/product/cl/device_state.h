// What a context keeps for each of its devices.
#pragma once

#include <atomic>
#include <cstdint>

#include "cl/scratch.h"
#include "cl/status.h"
#include "cmem/array.h"
#include "cmem/gpu_heap.h"
#include "cutils/mutex.h"

namespace quor {

struct qcl_context;
struct qcl_device;
struct qcl_mem_object;

inline constexpr uint64_t kEnqueueBufferSize = 2 << 20;

// The head of the area of commands that kernels enqueue, at the start of the enqueue buffer: GPU addresses of where
// the area begins and ends, and of where the next command goes.
struct qcl_enqueue_area_header {
  uint64_t reserved;
  uint64_t start;
  uint64_t end;
  uint64_t next;
};
static_assert(sizeof(qcl_enqueue_area_header) == 32);

struct qcl_context_device_state {
  std::atomic<void*> default_queue{nullptr};  // The default on-device queue.
  cutils_mutex mutex;
  qcl_mem_object* enqueue_buffer = nullptr;
  cctx_context* device_context = nullptr;
  qcl_context* context = nullptr;
  cmem_gpu_heap payload_heap;    // CPU and GPU at one address: what commands hand to the GPU.
  cmem_gpu_heap workgroup_heap;  // GPU only: private and local memory of dispatches.
  cmem_gpu_heap protected_heap;  // GPU only, protected.
  // Private and local memory of dispatches, and what sizes them.
  qcl_scratch_pool private_pool;
  qcl_scratch_pool local_pool;
  uint32_t core_count = 1;
  uint32_t threads_per_core = 1;
  uint32_t max_concurrency = 1;  // Work-items of one core's work groups at once.
  uint32_t max_threads = 1;      // Of one core.
  // What kernels print: the buffer; under `printf_mutex`, the position up to which the callback has had the text, the
  // launches in flight that may print, whether a thread is handing text to the callback, and whether it should look
  // again once the callback returns because another drain came meanwhile.
  std::atomic<qcl_mem_object*> printf_buffer{nullptr};
  cutils_mutex printf_mutex;
  uint32_t printf_read_position = 0;
  uint32_t printing_launches = 0;
  bool printf_draining = false;
  bool printf_drain_again = false;
  // The draining thread's copy of the text that the callback is given: launches that start meanwhile print over the
  // ring.
  cmem_array<char> printf_text;
};

// Null with the status when a step fails; what was made is undone.
qcl_context_device_state* qcl_device_create_context_state(qcl_device& device, qcl_context& context, qcl_status& status);
void qcl_device_destroy_context_state(qcl_context_device_state* state);

// Swaps the default on-device queue when it is `expected`; the queue that was there.
void* qcl_device_default_queue_exchange(qcl_context_device_state& state, void* queue, void* expected);

}  // namespace quor
