// Kernel objects: one kernel of a built program with the values of its arguments, and for each device the kernel's
// loaded code and the payloads that carry the values to the GPU.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include <CL/cl.h>

#include "cl/context.h"
#include "cl/dispatch.h"
#include "cl/kernel_binary.h"
#include "cl/object.h"
#include "cl/program.h"
#include "cl/status.h"
#include "cmem/array.h"

namespace quor {

struct clcc_kernel;
struct qcl_alloc_record;
struct qcl_mem_object;
struct qcl_sampler;

struct qcl_device_kernel;

// A variant of a device kernel: other code for the same kernel, which the compiler chooses for some ranges.
struct qcl_kernel_variant {
  qcl_device_kernel* kernel = nullptr;  // Owned.
  std::atomic<qcl_kernel_variant*> next{nullptr};
};

// One kernel on one device.
struct qcl_device_kernel {
  qcl_context_device_state* state = nullptr;
  const void* code = nullptr;  // Identifies the compiler's code that it was loaded from.
  // Made on first need, appended without a lock and kept until the device kernel goes.
  std::atomic<qcl_kernel_variant*> variants{nullptr};
  qcl_compiler_interface* interface = nullptr;
  clcc_kernel* compiler_kernel = nullptr;
  qcl_binary* binary = nullptr;
  qcl_payload_layout layout;
  qcl_dispatch_pool pool;
  cmem_array<uint32_t> local_sizes;  // Of each argument: bytes of a local pointer's memory, else 0.
  uint32_t static_local_size = 0;    // Declared in the kernel, rounded to 128 bytes.
  uint32_t local_size = 0;           // The static size and the local arguments.
  uint64_t max_work_group_size = 0;
  const char* attributes = "";  // Owned by the compiler's kernel.
};

// An argument as the application last set it.
struct qcl_kernel_arg {
  qcl_arg_kind kind = qcl_arg_kind::Value;
  qcl_arg_access access = qcl_arg_access::None;
  uint64_t size = 0;                             // Declared size of a by-value argument.
  qcl_mem_object* memory = nullptr;              // No reference held: the launch takes one.
  uint64_t sampler_serial = 0;                   // Tells samplers apart, though the application may release them.
  std::array<uint8_t, 32> sampler_descriptor{};  // A copy, for the variants that are made later.
  const void* svm_pointer = nullptr;             // Looked up again at each launch: the allocation may have been freed.
  uint64_t origin = 0;                           // Of a buffer in its allocation.
  uint32_t value_offset = 0;                     // Of a by-value argument's bytes in the kernel's `values`.
  bool set = false;
};

struct qcl_kernel : qcl_object_header {
  static constexpr qcl_object_tag kTag = qcl_object_tag::Kernel;

  qcl_program* program = nullptr;  // Holds a reference.
  qcl_device_set devices;
  char* name = nullptr;
  cmem_array<qcl_kernel_arg> arguments;
  cmem_array<uint8_t> values;  // The bytes of the by-value arguments as last set, which variants are given too.
  std::array<qcl_device_kernel*, kMaxDevices> device_kernels{};
  // SVM memory that the kernel reaches through pointers in memory, by its addresses; under `svm_mutex`.
  cutils_mutex svm_mutex;
  cmem_array<const void*> svm_pointers;

  qcl_device_kernel* device_kernel(const qcl_device& device) const { return device_kernels[device.index]; }
};

// With one reference. Null with QCL_INVALID_PROGRAM_EXECUTABLE when no device of the program has built it,
// QCL_INVALID_KERNEL_NAME for a name that the program has no kernel of, or QCL_OUT_OF_HOST_MEMORY.
qcl_kernel* qcl_kernel_create(qcl_program& program, const char* name, qcl_status& status);
// Every kernel of the program; with `kernels` null only their number. QCL_INVALID_VALUE when `capacity` is too
// small, with the kernels made released and their number in `count`.
qcl_status qcl_kernel_create_all(qcl_program& program, uint32_t capacity, cl_kernel* kernels, uint32_t* count);
// A kernel of the same program whose arguments have the values of `source`'s.
qcl_kernel* qcl_kernel_clone(qcl_kernel& source, qcl_status& status);
qcl_status qcl_kernel_get_info(qcl_kernel& kernel, cl_kernel_info name, size_t size, void* value, size_t* size_ret);

// The device kernel whose code the compiler chooses for the completed range, and the range that code runs with. Made
// on first need from the compiler's code, with the arguments' values; `base` itself for the kernel's own code.
qcl_status qcl_kernel_select_variant(qcl_kernel& kernel, qcl_device& device, const clcc_ndrange& range,
                                     qcl_device_kernel*& chosen, clcc_ndrange& chosen_range);
// Gives a variant of the kernel's device kernel on `device` the values of every argument but those that each launch
// binds.
qcl_status qcl_kernel_copy_arguments(qcl_kernel& kernel, qcl_device& device, qcl_device_kernel& variant);

// The checks of clSetKernelArg and clSetKernelArgSVMPointer, then the value handed to every device kernel.
cl_int qcl_kernel_check_arg(const qcl_kernel& kernel, uint32_t index, size_t size, const void* value);
qcl_status qcl_kernel_set_arg(qcl_kernel& kernel, uint32_t index, size_t size, const void* value);
qcl_status qcl_kernel_set_arg_svm_pointer(qcl_kernel& kernel, uint32_t index, const void* pointer);
qcl_status qcl_kernel_get_arg_info(qcl_kernel& kernel, uint32_t index, cl_kernel_arg_info name, size_t size,
                                   void* value, size_t* size_ret);
// CL_KERNEL_EXEC_INFO_SVM_PTRS adds allocations of the context to the kernel's list;
// CL_KERNEL_EXEC_INFO_SVM_FINE_GRAIN_SYSTEM can only be false.
qcl_status qcl_kernel_set_exec_info(qcl_kernel& kernel, cl_kernel_exec_info name, size_t size, const void* value);
// Each SVM allocation of the kernel's list that still exists, once; a freed one leaves the list.
qcl_status qcl_kernel_take_svm_allocations(qcl_kernel& kernel, cmem_array<qcl_alloc_record*>& records);

qcl_status qcl_kernel_answer_sub_group_info(qcl_kernel& kernel, qcl_device& device, cl_kernel_sub_group_info name,
                                            size_t input_size, const void* input, size_t size, void* value,
                                            size_t* size_ret);
qcl_status qcl_kernel_get_work_group_info(qcl_kernel& kernel, qcl_device& device, cl_kernel_work_group_info name,
                                          size_t size, void* value, size_t* size_ret);

}  // namespace quor
