/*
 * Builds and tears down what a context keeps for one device: the buffer for device-side enqueues,
 * three GPU heaps and two scratch pools. Creation runs in a fixed order, because the scratch pools
 * draw on a heap that must be set up first. A scope guard hands a partly built state to the same
 * destroy function that serves a finished one, so that function has to cope with both. The limits
 * stored along the way bound the memory and threads of later launches. After creation, the default
 * queue is changed through an atomic compare-and-exchange.
 */
#include "cl/device_state.h"

#include <cinttypes>
#include <cstring>

#include "cl/context.h"
#include "cl/device_queue.h"
#include "cl/memory.h"
#include "cmem/heap.h"
#include "cutils/scope_guard.h"

namespace quor {
namespace {

constexpr unsigned kPayloadRegionLog2 = 14;
constexpr unsigned kWorkgroupRegionLog2 = 16;
// Kept, as the records of commands are: see cctx's OpenCL heap.
constexpr cmem_flags kPayloadMemory{MemChannel::ClCommandPayloads,
                                    MemFlag::ReadWrite | MemFlag::SameAddress | MemFlag::Keep};
constexpr cmem_flags kWorkgroupMemory{MemChannel::ClWorkgroupThread,
                                      MemFlag::GpuReadWrite | MemFlag::SameFourGigabytes | MemFlag::SameAddress};
constexpr cmem_flags kProtectedMemory{MemChannel::ClWorkgroupThread,
                                      MemFlag::GpuReadWrite | MemFlag::SameFourGigabytes | MemFlag::Protected};

// Kernels keep the free events of the buffer in a list whose head word holds an event's address in its low bits, and
// a count above them: the whole buffer must lie below those bits.
bool holds_event_addresses(uint64_t end) { return end <= uint64_t{1} << QCL_EVENT_ADDRESS_BITS; }

// The enqueue buffer begins with the head of its command area, which fills the rest of it.
qcl_status make_enqueue_buffer(const qcl_device& device, qcl_context& context, qcl_context_device_state& state) {
  qcl_status status = QCL_SUCCESS;
  // The state owns the buffer from here on, so the error returns below leave its release to the
  // caller's undo.
  state.enqueue_buffer = qcl_mem_create_internal(context, kEnqueueBufferSize, status);
  if (!state.enqueue_buffer) return status;
  qcl_backing* backing = qcl_mem_get_backing(*state.enqueue_buffer);
  if (!backing) return QCL_OUT_OF_HOST_MEMORY;
  const uint64_t base = backing->gpu_address();
  // The end passed here is exclusive: a buffer that stops exactly at the limit still fits, since
  // its last byte lies below it.
  if (!holds_event_addresses(base + kEnqueueBufferSize)) {
    qcl_context_message(context, qcl_message_level::Error, "",
                        "The event buffer of device-side enqueues lies at 0x%" PRIx64
                        ", above the %u bits of address that its free list holds, of the GPU's %u",
                        base, QCL_EVENT_ADDRESS_BITS, device.gpu.virtual_address_bits());
    return QCL_OUT_OF_RESOURCES;
  }
  // All positions are GPU addresses, though the header itself is written through the CPU's
  // mapping. The second and fourth words start at the first byte after the header; the third is
  // the exclusive end of the buffer.
  const qcl_enqueue_area_header header = {0, base + sizeof header, base + kEnqueueBufferSize, base + sizeof header};
  std::memcpy(backing->cpu_address(), &header, sizeof header);
  // Only the header has been written by the CPU, so only its bytes need to be made visible to the
  // GPU.
  backing->flush_range(0, sizeof header);
  return QCL_SUCCESS;
}

const char* coherency_message(const qcl_device& device) {
  switch (qcl_device_coherency_level(device)) {
    case 2: return "Device reports support for: FULL-COHERENCY";
    case 1: return "Device reports support for: IO-COHERENCY";
    default: return "Device reports support for: NO-COHERENCY";
  }
}

// Stops at the first heap that fails; those already set up stay in the state for its destruction.
Result init_heaps(qcl_context_device_state& state) {
  TRY(cmem_gpu_heap_init(state.payload_heap, *state.device_context, kPayloadRegionLog2, kPayloadMemory));
  TRY(cmem_gpu_heap_init(state.workgroup_heap, *state.device_context, kWorkgroupRegionLog2, kWorkgroupMemory));
  return cmem_gpu_heap_init(state.protected_heap, *state.device_context, kWorkgroupRegionLog2, kProtectedMemory);
}

// Both take their blocks from the heap that the GPU alone uses.
qcl_status init_scratch(qcl_device& device, qcl_context_device_state& state) {
  cmem_heap& records = state.context->opencl().heap;
  if (qcl_status status = qcl_scratch_pool_init(state.private_pool, records, state.workgroup_heap)) return status;
  if (qcl_status status = qcl_scratch_pool_init(state.local_pool, records, state.workgroup_heap)) return status;
  // The limits are raised to at least 1, so that a device reporting zero cannot lead to sizes or
  // thread counts of zero.
  state.core_count = std::max<uint32_t>(1, qcl_device_core_count(device));
  state.threads_per_core = std::max<uint32_t>(1, device.gpu.thread_storage_slots);
  state.max_concurrency = std::max<uint32_t>(1, qcl_device_max_work_group_size(device));
  state.max_threads = std::max<uint32_t>(1, device.gpu.max_threads);
  return QCL_SUCCESS;
}

}  // namespace

qcl_context_device_state* qcl_device_create_context_state(qcl_device& device, qcl_context& context,
                                                          qcl_status& status) {
  auto* state = cmem_new<qcl_context_device_state>(context.opencl().heap);
  if (!state) {
    status = QCL_OUT_OF_HOST_MEMORY;
    return nullptr;
  }
  // From here each early return destroys the state, with whatever it holds by then.
  ScopeGuard undo([&] { qcl_device_destroy_context_state(state); });
  state->device_context = context.device_context.get();
  state->context = &context;
  state->printf_text = cmem_array<char>(context.opencl().heap);
  if (status = make_enqueue_buffer(device, context, *state); status) return nullptr;
  if (failed(init_heaps(*state))) {
    status = QCL_OUT_OF_RESOURCES;
    return nullptr;
  }
  if (status = init_scratch(device, *state); status) return nullptr;
  qcl_context_notify(context, qcl_message_level::Info, coherency_message(device));
  undo.dismiss();
  return state;
}

void qcl_device_destroy_context_state(qcl_context_device_state* state) {
  if (!state) return;
  qcl_release(std::exchange(state->enqueue_buffer, nullptr));
  qcl_release(state->printf_buffer.exchange(nullptr));
  qcl_scratch_pool_term(state->private_pool);
  qcl_scratch_pool_term(state->local_pool);
  // The state goes last, since the pools terminated above live inside it.
  cmem_delete(state);
}

// Returns the queue that was the default before the call. A failed exchange stores the current
// value in `expected`, and a successful one leaves it equal to the old value, so the caller knows
// that its queue was installed when the result equals what it expected.
void* qcl_device_default_queue_exchange(qcl_context_device_state& state, void* queue, void* expected) {
  state.default_queue.compare_exchange_strong(expected, queue, std::memory_order_acq_rel);
  return expected;
}

}  // namespace quor
