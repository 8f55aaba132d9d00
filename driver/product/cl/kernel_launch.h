// Launches of kernels: the checks of a range against the kernel and the device, the binding of the arguments' memory,
// and the command that runs the dispatch's job chain on the GPU.
#pragma once

#include <cstdint>

#include <CL/cl.h>

#include "cl/event.h"
#include "cl/status.h"
#include "cmar/queue.h"
#include "cmem/array.h"

namespace quor {

struct qcl_command_queue;
struct qcl_context_device_state;
struct qcl_dispatch_instance;
struct qcl_kernel;
struct qcl_mem_object;

// What a kernel command holds until it has completed: the kernel, the memory of its arguments, and the payload.
struct qcl_launch_family;

struct qcl_kernel_launch {
  qcl_kernel* kernel = nullptr;  // Holds a reference.
  qcl_dispatch_instance* instance = nullptr;
  cmem_array<qcl_mem_object*> memory;  // With references.
  cmar_job_chain chain;
  qcl_context_device_state* printing = nullptr;  // Whose printf buffer the kernel may print into.
  qcl_launch_family* family = nullptr;           // Owned: of a launch that may enqueue, or was enqueued, on the device.
};
// Null is ignored.
void qcl_kernel_launch_destroy(qcl_kernel_launch* launch);

// `offset` and `local` may be null. The entry has checked the handles, the dimensions and that each local size lies
// within its global size.
qcl_status qcl_command_queue_enqueue_ndrange(qcl_command_queue& queue, qcl_kernel& kernel, uint32_t work_dim,
                                             const size_t* offset, const size_t* global, const size_t* local,
                                             uint32_t wait_count, const cl_event* wait_list, cl_event* event_out);
// The same for the runtime's own launches, of commands of another type.
qcl_status qcl_command_queue_enqueue_kernel(qcl_command_queue& queue, qcl_kernel& kernel, qcl_command_type type,
                                            uint32_t work_dim, const size_t* offset, const size_t* global,
                                            const size_t* local, uint32_t wait_count, const cl_event* wait_list,
                                            cl_event* event_out);
// A launch that a kernel enqueued on the device, which owns `child` from the moment that it adopts it.
qcl_status qcl_command_queue_enqueue_child(qcl_command_queue& queue, qcl_kernel& kernel, uint32_t work_dim,
                                           const size_t* offset, const size_t* global, const size_t* local,
                                           uint32_t wait_count, const cl_event* wait_list, cl_event* event_out,
                                           qcl_launch_family* child);
qcl_status qcl_command_queue_enqueue_task(qcl_command_queue& queue, qcl_kernel& kernel, uint32_t wait_count,
                                          const cl_event* wait_list, cl_event* event_out);

// Stores the 64-bit product; QCL_OUT_OF_RESOURCES when it does not fit.
qcl_status qcl_mul_overflow_check(uint64_t& product, uint64_t a, uint64_t b);

}  // namespace quor
