/*
 * Turns a request to run a kernel over a range into a launch that a host command carries to a
 * queue. The public enqueue functions differ in command type, child family and sizes, and all meet
 * in enqueue_range, which checks sizes, arguments and limits before it allocates.
 * prepare_kernel_launch then picks a variant, writes addresses into that variant's dispatch pool
 * and takes an instance from it. The launch holds references to the kernel and to its arguments'
 * memory objects; until a command owns it, a failure gives them back through
 * qcl_kernel_launch_destroy.
 */
#include "cl/kernel_launch.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "cl/context.h"
#include "cl/device_enqueue.h"
#include "cl/device_state.h"
#include "cl/host_command.h"
#include "cl/image.h"
#include "cl/kernel.h"
#include "cl/launch.h"
#include "cl/memory.h"
#include "cl/platform.h"
#include "cl/program_scope.h"
#include "cl/queue.h"
#include "cmem/heap.h"
#include "cmem/linear.h"
#include "cutils/scope_guard.h"

namespace quor {
namespace {

constexpr uint64_t kMax32BitSize = 0xFFFFFFFF;
// How many bits the sizes of a range may take together before warn_of_large_range gives its
// warning.
constexpr uint32_t kWarningBits = 37;
constexpr uint32_t kWordBits = 64;
constexpr uint32_t kDeviceAddressBits = 64;

// A local size of 0 divides nothing; testing it first also keeps the remainder from dividing by
// zero.
bool divides(uint64_t local, uint64_t global) { return local != 0 && global % local == 0; }

// Sizes against what the kernel declares and the device holds.
qcl_status qcl_check_local_size(const qcl_device_kernel& kernel, uint32_t work_dim, const size_t* global,
                                const size_t* local) {
  const qcl_binary& binary = *kernel.binary;
  if (binary.required_size_present) {
    for (uint32_t axis = 0; axis < 3; ++axis) {
      // Axes past work_dim count as 1, so a required size of {8, 8, 1} accepts a two-dimensional
      // {8, 8} and refuses a one-dimensional {8}.
      const uint64_t size = axis < work_dim ? local[axis] : 1;
      if (size != binary.required_size[axis]) return QCL_INVALID_WORK_GROUP_SIZE;
    }
  }
  // Such a kernel takes no smaller group at the edge: a global size of 100 with a local size of 8
  // leaves 4 over and is refused.
  if (clcc_requires_uniform_work_groups(kernel.interface->job()))
    for (uint32_t axis = 0; axis < work_dim; ++axis)
      if (!divides(local[axis], global[axis])) return QCL_INVALID_WORK_GROUP_SIZE;
  uint64_t product = 1;
  // The factors are passed by value, so product can be both a factor and the result. Without the
  // overflow check, a wrapped product could look small enough to pass the comparison below.
  for (uint32_t axis = 0; axis < work_dim; ++axis)
    if (qcl_mul_overflow_check(product, product, local[axis])) return QCL_INVALID_WORK_GROUP_SIZE;
  return product > kernel.max_work_group_size ? QCL_INVALID_WORK_GROUP_SIZE : QCL_SUCCESS;
}

qcl_status check_sizes(const qcl_device_kernel& kernel, uint32_t work_dim, const size_t* offset, const size_t* global,
                       const size_t* local) {
  const bool narrow = kDeviceAddressBits == 32;
  for (uint32_t axis = 0; axis < work_dim; ++axis) {
    if (narrow && global[axis] > kMax32BitSize) return QCL_INVALID_GLOBAL_WORK_SIZE;
    // The largest offset whose sum with the global size still fits. The complement of a 64-bit
    // size is 2^64 - 1 - size, so a global size of 16 allows offsets up to 2^64 - 17. The narrow
    // subtraction can't wrap, since the line above has refused larger sizes.
    const uint64_t limit = narrow ? kMax32BitSize - global[axis] : ~uint64_t{global[axis]};
    if (offset && offset[axis] > limit) return QCL_INVALID_GLOBAL_OFFSET;
  }
  if (local) return qcl_check_local_size(kernel, work_dim, global, local);
  // A kernel that declares a required size must be given it explicitly; leaving the local size out
  // is an error.
  return kernel.binary->required_size_present ? QCL_INVALID_WORK_GROUP_SIZE : QCL_SUCCESS;
}

void warn_of_large_range(const qcl_context& context, uint32_t work_dim, const size_t* global) {
  uint32_t zeros = 0;
  for (uint32_t axis = 0; axis < work_dim; ++axis) zeros += std::countl_zero(uint64_t{global[axis]});
  // True when the bit lengths of the sizes add up to more than 37. In one dimension 2^37 has 26
  // leading zeros, and 26 + 37 is below 64, so it warns; 2^36 has 27 and does not. Two sizes of
  // 2^18 take 19 bits each, 38 together, and warn too. Adding bit lengths avoids the overflow that
  // multiplying the sizes could bring.
  if (zeros + kWarningBits < kWordBits * work_dim)
    qcl_context_notify(context, qcl_message_level::Warning,
                       "A very large global_work_size was requested, this will a very long time to execute or result "
                       "in an error due to lack of resources");
}

// The GPU address of what an argument points at, 0 for none; nullopt when its memory cannot be had.
std::optional<uint64_t> address_of(qcl_kernel& kernel, const qcl_kernel_arg& argument) {
  if (argument.memory) {
    // The storage is the root object's, so the argument's place in it comes from adding the
    // argument's origin.
    qcl_mem_object& root = argument.memory->root();
    qcl_backing* backing = qcl_mem_get_backing(root);
    if (!backing || !backing->gpu_address()) return std::nullopt;
    return backing->gpu_address() + argument.origin;
  }
  // Neither memory nor a pointer is a valid null argument. Its address of 0 is a value, which the
  // caller must tell apart from nullopt, a failure.
  if (!argument.svm_pointer) return 0;
  qcl_alloc_record* record = nullptr;
  uint64_t offset = 0;
  // The pointer may lie inside an allocation, so its distance from the start is added to the GPU
  // address.
  if (!qcl_svm_lookup(kernel.context->svm, argument.svm_pointer, &record, &offset)) return std::nullopt;
  if (!record->backing || !record->backing->gpu_address()) return std::nullopt;
  return record->backing->gpu_address() + offset;
}

// What the host wrote to the SVM memory that the kernel reaches becomes visible to it.
qcl_status flush_svm_memory(qcl_kernel& kernel) {
  // Joins the allocations that qcl_kernel_take_svm_allocations gives with those that the arguments
  // point into.
  cmem_array<qcl_alloc_record*> records(kernel.context->opencl().heap);
  if (qcl_status status = qcl_kernel_take_svm_allocations(kernel, records)) return status;
  for (const qcl_kernel_arg& argument : kernel.arguments) {
    qcl_alloc_record* record = nullptr;
    if (!argument.svm_pointer || !qcl_svm_lookup(kernel.context->svm, argument.svm_pointer, &record, nullptr)) continue;
    // Several arguments may point into one allocation; the search keeps it from being listed, and
    // flushed, again for each.
    if (std::ranges::find(records, record) == records.end() && failed(records.push_back(record)))
      return QCL_OUT_OF_HOST_MEMORY;
  }
  // Whole allocations are flushed, since a pointer into one says nothing about how far the kernel
  // reaches from it.
  for (qcl_alloc_record* record : records)
    if (record->backing) record->backing->flush_range(0, record->size);
  return QCL_SUCCESS;
}

// The pool takes a symbol's value as raw bytes, so the address is copied out as its 8 bytes in
// host order.
void write_address(qcl_device_kernel& device_kernel, int32_t symbol, uint64_t address) {
  uint8_t bytes[sizeof address];
  std::memcpy(bytes, &address, sizeof bytes);
  qcl_dispatch_write_value(device_kernel.pool, symbol, bytes);
}

// The 64-bit value of a launch symbol, for code that reads it.
void set_launch_value(qcl_device_kernel& device_kernel, uint64_t value, qcl_launch_symbol symbol) {
  write_address(device_kernel, device_kernel.binary->launch_symbols[size_t(symbol)], value);
}

// Code that reads the program-scope structure's address, rather than having it written in, reads it here.
void set_program_scope_buffer(qcl_device_kernel& device_kernel) {
  // An address of 0 means there is nothing to write, and the symbol is left alone.
  if (const uint64_t address = qcl_program_scope_address(*device_kernel.interface))
    set_launch_value(device_kernel, address, qcl_launch_symbol::ProgramScopeStruct);
}

// The GPU address of a buffer argument's memory, 0 without one.
void set_buffer_arg(qcl_device_kernel& device_kernel, size_t index, uint64_t address) {
  write_address(device_kernel, device_kernel.binary->arguments[index].symbol, address);
}

// Writes the addresses of the arguments' memory into the current payload, and keeps that memory alive for the launch.
// The buffer of the device's default on-device queue, for code that enqueues on it.
qcl_status set_default_queue(qcl_device_kernel& device_kernel) {
  // Loaded once, so that the test and the uses below see the same queue even if another thread
  // changes the default.
  auto* queue = static_cast<qcl_command_queue*>(device_kernel.state->default_queue.load(std::memory_order_acquire));
  // Having no default queue is no error: the launch goes on without the symbol being written.
  if (!queue) return QCL_SUCCESS;
  qcl_backing* backing = queue->device_queue_buffer ? qcl_mem_get_backing(*queue->device_queue_buffer) : nullptr;
  if (!backing || !backing->gpu_address()) return QCL_MEM_OBJECT_ALLOCATION_FAILURE;
  set_launch_value(device_kernel, backing->gpu_address(), qcl_launch_symbol::DefaultQueue);
  return QCL_SUCCESS;
}

// Each entry in launch.memory stands for one reference, which qcl_kernel_launch_destroy drops. A
// failure part way therefore needs no cleanup here: the entries made so far are released with the
// launch. An object named by two arguments is listed and retained twice.
qcl_status qcl_kernel_bind_launch_resources(qcl_kernel& kernel, qcl_device_kernel& device_kernel,
                                            qcl_kernel_launch& launch) {
  set_program_scope_buffer(device_kernel);
  if (qcl_status status = set_default_queue(device_kernel)) return status;
  for (size_t index = 0; index < kernel.arguments.size(); ++index) {
    const qcl_kernel_arg& argument = kernel.arguments[index];
    // An argument without memory counts as a buffer here, so null and SVM pointers go on to the
    // address code below.
    if (qcl_mem_kind_is_image(argument.memory ? argument.memory->kind : MemKind::Buffer)) {
      // Its descriptors were written when it was set.
      if (failed(launch.memory.push_back(argument.memory))) return QCL_OUT_OF_HOST_MEMORY;
      // Retained only once it is in the list; the other way round, a failed push would leave a
      // reference that nothing drops.
      qcl_retain(*argument.memory);
      continue;
    }
    // The remaining kinds, such as samplers, get no memory address from here.
    if (argument.kind != qcl_arg_kind::Global && argument.kind != qcl_arg_kind::Constant &&
        argument.kind != qcl_arg_kind::Pipe)
      continue;
    std::optional<uint64_t> address = address_of(kernel, argument);
    if (!address) return QCL_MEM_OBJECT_ALLOCATION_FAILURE;
    set_buffer_arg(device_kernel, index, *address);
    if (argument.memory) {
      if (failed(launch.memory.push_back(argument.memory))) return QCL_OUT_OF_HOST_MEMORY;
      qcl_retain(*argument.memory);
    }
  }
  return QCL_SUCCESS;
}

// The printf buffer of the device state, for a kernel that prints.
qcl_status bind_printf_buffer(qcl_device_kernel& device_kernel, qcl_kernel_launch& launch) {
  if (!device_kernel.binary->uses_printf) return QCL_SUCCESS;
  qcl_context_device_state& state = *device_kernel.state;
  qcl_mem_object* buffer = qcl_context_get_printf_buffer(*state.context, state);
  qcl_backing* backing = buffer ? qcl_mem_get_backing(*buffer) : nullptr;
  if (!backing || !backing->gpu_address()) return QCL_MEM_OBJECT_ALLOCATION_FAILURE;
  set_launch_value(device_kernel, backing->gpu_address(), qcl_launch_symbol::PrintfBuffer);
  qcl_context_printf_launch_begin(state);
  // Set only after the launch has been counted in, because qcl_kernel_launch_destroy takes it as
  // the sign that a matching end is due.
  launch.printing = &state;
  return QCL_SUCCESS;
}

// Distinct objects, up to a limit, without the heap: launches allocate nothing.
template <uint32_t kLimit, typename Identity = const void*>
class DistinctObjects {
 public:
  // False once more than the limit have been added.
  bool add(Identity object) {
    // Repeats are looked for before the limit is tested, so they pass even when the set is full.
    // With a limit of 2, adding A, B and A again succeeds each time; C then fails and the count
    // stays at 2.
    if (std::find(seen_.begin(), seen_.begin() + count_, object) != seen_.begin() + count_) return true;
    if (count_ == kLimit) return false;
    seen_[count_++] = object;
    return true;
  }
  uint32_t count() const { return count_; }

 private:
  std::array<Identity, kLimit> seen_{};
  uint32_t count_ = 0;
};

// Whether the kernel's images and samplers, each counted once however many arguments name it, and the samplers of
// its source, exceed what the device takes.
bool qcl_kernel_check_resource_limits(const qcl_kernel& kernel, const qcl_device_kernel& device_kernel) {
  DistinctObjects<kMaxSamplers, uint64_t> samplers;
  DistinctObjects<kMaxReadImageArgs> read;
  DistinctObjects<kMaxWriteImageArgs> written;
  DistinctObjects<kMaxReadWriteImageArgs> both;
  for (const qcl_kernel_arg& argument : kernel.arguments) {
    bool within = true;
    // Samplers are told apart by serial number, images by the address of their object.
    if (argument.kind == qcl_arg_kind::Sampler) within = samplers.add(argument.sampler_serial);
    if (argument.memory && qcl_mem_kind_is_image(argument.memory->kind)) {
      // Each kind of access has its own limit, so an image passed once for reading and once for
      // writing counts in both sets.
      switch (argument.access) {
        case qcl_arg_access::Read: within = read.add(argument.memory); break;
        case qcl_arg_access::Write: within = written.add(argument.memory); break;
        default: within = both.add(argument.memory); break;
      }
    }
    if (!within) return true;
  }
  // The source's samplers share the limit with the arguments' samplers, so arguments that fit on
  // their own can still exceed it here.
  return samplers.count() + device_kernel.binary->constant_samplers.size() > kMaxSamplers;
}

clcc_ndrange range_of(uint32_t work_dim, const size_t* offset, const size_t* global, const size_t* local) {
  clcc_ndrange range{work_dim, {1, 1, 1}, {0, 0, 0}, {0, 0, 0}};
  for (uint32_t axis = 0; axis < 3; ++axis) {
    if (axis >= work_dim) {
      // An unused axis is one group of one work-item: a one-dimensional range of 64 becomes {64,
      // 1, 1}.
      range.local_work_size[axis] = 1;
      continue;
    }
    range.global_work_size[axis] = global[axis];
    // Without a local size the 0 stays, and qcl_ndrange_complete replaces it.
    range.local_work_size[axis] = local ? local[axis] : 0;
    range.global_work_offset[axis] = offset ? offset[axis] : 0;
  }
  return qcl_ndrange_complete(range);
}

// A compute job with only this requirement runs where OpenCL's jobs run: on the compute cores of one coherent group.
constexpr Flags<gpu::CoreRequirement> kComputeRequirements =
    Flags<gpu::CoreRequirement>(gpu::CoreRequirement::Compute) | gpu::CoreRequirement::CoherentGroup;

}  // namespace

// The full product of two 64-bit factors fits in 128 bits, so any bit above the low 64 means
// overflow. The low half is stored even then: 2^32 times 2^32 stores 0 and returns
// QCL_OUT_OF_RESOURCES.
qcl_status qcl_mul_overflow_check(uint64_t& product, uint64_t a, uint64_t b) {
  const unsigned __int128 full = static_cast<unsigned __int128>(a) * b;
  product = static_cast<uint64_t>(full);
  return full >> kWordBits ? QCL_OUT_OF_RESOURCES : QCL_SUCCESS;
}

// Takes a launch at any stage of its making, null included, so enqueue_range can use it as its one
// way to undo.
void qcl_kernel_launch_destroy(qcl_kernel_launch* launch) {
  if (!launch) return;
  if (launch->instance) qcl_dispatch_pool_put(launch->instance);
  qcl_launch_family_abandon(std::exchange(launch->family, nullptr));
  if (qcl_context_device_state* state = launch->printing) qcl_context_printf_launch_end(*state->context, *state);
  for (qcl_mem_object* memory : launch->memory) qcl_release(memory);
  launch->memory.clear();
  // Dropped after the instance has gone back, since that instance comes from a pool belonging to
  // this kernel.
  qcl_release(launch->kernel);
  cmem_delete(launch);
}

namespace {

// Chooses the code for the range and gives the launch a dispatch instance of it, with what each launch binds.
qcl_status prepare_kernel_launch(qcl_kernel& kernel, qcl_device& device, const clcc_ndrange& range,
                                 qcl_kernel_launch& launch, qcl_launch_family* child) {
  qcl_device_kernel* chosen = nullptr;
  clcc_ndrange chosen_range{};
  // The variant may differ from the device kernel that enqueue_range checked, and its range from
  // the one asked for, so the later steps use chosen and chosen_range.
  if (qcl_status status = qcl_kernel_select_variant(kernel, device, range, chosen, chosen_range)) return status;
  if (qcl_status status = qcl_kernel_bind_launch_resources(kernel, *chosen, launch)) return status;
  if (qcl_status status = bind_printf_buffer(*chosen, launch)) return status;
  if (qcl_status status = qcl_device_enqueue_begin(launch, *chosen, child)) return status;
  if (qcl_status status = flush_svm_memory(kernel)) return status;
  const qcl_dispatch_request request{chosen_range, chosen->local_size};
  // Comes last: the values written above are in the pool by now, and a failure before this point
  // leaves no instance to put back.
  return qcl_dispatch_pool_acquire(chosen->pool, request, launch.instance);
}

qcl_status enqueue_range(qcl_command_queue& queue, qcl_kernel& kernel, qcl_command_type type, uint32_t work_dim,
                         const size_t* offset, const size_t* global, const size_t* local, uint32_t wait_count,
                         const cl_event* wait_list, cl_event* event_out, qcl_launch_family* child = nullptr) {
  // Cleared before the first check, so an early failure leaves no stale event with the caller.
  if (event_out) *event_out = nullptr;
  qcl_device_kernel* device_kernel = kernel.device_kernel(*queue.device);
  if (!device_kernel) return QCL_INVALID_PROGRAM_EXECUTABLE;
  if (qcl_status status = check_sizes(*device_kernel, work_dim, offset, global, local)) return status;
  warn_of_large_range(*kernel.context, work_dim, global);
  for (const qcl_kernel_arg& argument : kernel.arguments)
    if (!argument.set) return QCL_INVALID_KERNEL_ARGS;
  if (qcl_kernel_check_resource_limits(kernel, *device_kernel)) return QCL_OUT_OF_RESOURCES;

  qcl_context& context = *kernel.context;
  auto* launch = cmem_new<qcl_kernel_launch>(context.opencl().heap);
  if (!launch) return QCL_OUT_OF_HOST_MEMORY;
  // The kernel reference and the memory list are in place before the guard, because destroying the
  // launch uses both. From the guard on, each early return gives back what the launch has
  // gathered.
  qcl_retain(kernel);
  launch->kernel = &kernel;
  launch->memory = cmem_array<qcl_mem_object*>(context.opencl().heap);
  ScopeGuard undo([&] { qcl_kernel_launch_destroy(launch); });
  if (qcl_status status =
          prepare_kernel_launch(kernel, *queue.device, range_of(work_dim, offset, global, local), *launch, child))
    return status;
  // The first job's address comes from the instance, so this has to wait until preparing has
  // succeeded.
  launch->chain = {gpu_address_of(qcl_dispatch_first_job(*launch->instance)), kComputeRequirements};

  qcl_host_command* command = qcl_host_command_create(context, nullptr, {}, {}, {});
  if (!command) return QCL_OUT_OF_HOST_MEMORY;
  // From here the launch goes with the command; if the guard stayed armed, it would destroy the
  // launch while the command still points at it.
  undo.dismiss();
  command->launch = launch;
  return qcl_command_queue_enqueue_command(queue, type, command, wait_count, wait_list, event_out);
}

}  // namespace

qcl_status qcl_command_queue_enqueue_ndrange(qcl_command_queue& queue, qcl_kernel& kernel, uint32_t work_dim,
                                             const size_t* offset, const size_t* global, const size_t* local,
                                             uint32_t wait_count, const cl_event* wait_list, cl_event* event_out) {
  return enqueue_range(queue, kernel, qcl_command_type::NdRangeKernel, work_dim, offset, global, local, wait_count,
                       wait_list, event_out);
}

// The type only reaches the queue with the command; the checks and the preparing are the same for
// each type.
qcl_status qcl_command_queue_enqueue_kernel(qcl_command_queue& queue, qcl_kernel& kernel, qcl_command_type type,
                                            uint32_t work_dim, const size_t* offset, const size_t* global,
                                            const size_t* local, uint32_t wait_count, const cl_event* wait_list,
                                            cl_event* event_out) {
  return enqueue_range(queue, kernel, type, work_dim, offset, global, local, wait_count, wait_list, event_out);
}

// The family travels through to qcl_device_enqueue_begin, where the other entry points pass null.
qcl_status qcl_command_queue_enqueue_child(qcl_command_queue& queue, qcl_kernel& kernel, uint32_t work_dim,
                                           const size_t* offset, const size_t* global, const size_t* local,
                                           uint32_t wait_count, const cl_event* wait_list, cl_event* event_out,
                                           qcl_launch_family* child) {
  return enqueue_range(queue, kernel, qcl_command_type::NdRangeKernel, work_dim, offset, global, local, wait_count,
                       wait_list, event_out, child);
}

qcl_status qcl_command_queue_enqueue_task(qcl_command_queue& queue, qcl_kernel& kernel, uint32_t wait_count,
                                          const cl_event* wait_list, cl_event* event_out) {
  // A task is a range of one work-item. Its local size is passed as well, so a kernel that
  // requires anything but {1, 1, 1} is refused.
  const size_t one = 1;
  return enqueue_range(queue, kernel, qcl_command_type::Task, 1, nullptr, &one, &one, wait_count, wait_list, event_out);
}

}  // namespace quor
