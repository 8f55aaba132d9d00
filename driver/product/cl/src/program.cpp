/*
 * Creates OpenCL programs from source, device binaries or SPIR-V, keeps their device lists and
 * answers queries about them. The three creators start from qcl_program_create, which makes one
 * compiler interface for each device of the context but leaves the program's own device list
 * empty; the creators fill that list. Queries about kernels and binaries go through the
 * interfaces, with the interface's lock held while its data is read, and count just those whose
 * status is Success. A creator that fails releases the program, and destroy_program frees whatever
 * had been set up.
 */
#include "cl/program.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "cctx/opencl_module.h"
#include "cl/info.h"
#include "cmem/array.h"
#include "cmem/heap.h"
#include "compiler/opencl/clcc.h"

namespace quor {
namespace {

constexpr char kNameSeparator = ';';

void destroy_program(qcl_object_header& object);
constexpr qcl_object_operations kProgramOperations = {destroy_program};

cmem_heap& heap_of(const qcl_context& context) { return context.opencl().heap; }

void destroy_program(qcl_object_header& object) {
  auto& program = static_cast<qcl_program&>(object);
  cmem_heap_free(program.source);
  clcc_spirv_destroy(program.il_module);
  cmem_heap_free(program.il);
  for (qcl_compiler_interface*& interface : program.interfaces)
    qcl_compiler_interface::destroy(std::exchange(interface, nullptr));
  // The program's memory comes from the context's heap, so the context is read out first and
  // released after cmem_delete; the other order could free the heap under the program. With
  // weak_context set the program owns no reference, and null is passed instead.
  qcl_context* context = program.weak_context ? nullptr : program.context;
  program.tag = qcl_object_tag::Destroyed;
  cmem_delete(&program);
  qcl_release(context);
}

void add_all_devices(qcl_program& program) {
  for (qcl_device* device : program.context->device_list()) program.devices.add(device);
}

// The first device on which the program was built answers for its kernels.
qcl_compiler_interface* built_interface(const qcl_program& program) {
  for (qcl_device* device : program.devices.list()) {
    qcl_compiler_interface& interface = program.interface(*device);
    if (interface.status.load() == qcl_build_status::Success) return &interface;
  }
  return nullptr;
}

qcl_status answer_kernels(qcl_program& program, cl_program_info name, size_t size, void* value, size_t* size_ret) {
  qcl_compiler_interface* interface = built_interface(program);
  if (!interface) return QCL_INVALID_PROGRAM_EXECUTABLE;
  // The names are read through pointers obtained from the interface, so the lock stays held until
  // they have been copied.
  std::scoped_lock lock(interface->lock);
  const char* const* names = nullptr;
  uint32_t count = 0;
  if (qcl_status status = interface->get_kernel_names(names, count)) return status;
  if (name == CL_PROGRAM_NUM_KERNELS) return qcl_answer<size_t>(count, size, value, size_ret);
  // Has to be answered apart: joined would be empty and back() would have no last element.
  if (count == 0) return qcl_answer_bytes(nullptr, 0, size, value, size_ret);
  size_t total = 0;
  // Each name counts one byte more for its separator, and the last separator becomes the
  // terminator: "a" and "bc" need 2 + 3 = 5 bytes, filled as a;bc; and then ended by a null byte.
  for (uint32_t at = 0; at < count; ++at) total += std::strlen(names[at]) + 1;
  cmem_array<char> joined(heap_of(*program.context));
  if (failed(joined.reserve(total))) return QCL_OUT_OF_HOST_MEMORY;
  for (uint32_t at = 0; at < count; ++at) {
    // reserve made room for total characters, so push_back has no reason to fail and its result is
    // dropped.
    for (const char* letter = names[at]; *letter; ++letter) static_cast<void>(joined.push_back(*letter));
    static_cast<void>(joined.push_back(kNameSeparator));
  }
  joined.back() = '\0';
  return qcl_answer_bytes(joined.data(), joined.size(), size, value, size_ret);
}

qcl_status answer_binary_sizes(qcl_program& program, size_t size, void* value, size_t* size_ret) {
  std::array<size_t, kMaxDevices> sizes{};
  qcl_status status = QCL_SUCCESS;
  for (size_t at = 0; at < program.devices.count; ++at) {
    qcl_compiler_interface& interface = program.interface(*program.devices.devices[at]);
    std::scoped_lock lock(interface.lock);
    // A device without a finished build keeps the 0 from the initialisation, so positions still
    // match CL_PROGRAM_DEVICES.
    if (interface.status.load() != qcl_build_status::Success) continue;
    const uint8_t* data = nullptr;
    uint64_t bytes = 0;
    const qcl_status got = interface.get_binary(data, bytes);
    if (got) status = got;
    sizes[at] = got ? 0 : bytes;
  }
  const size_t data_size = program.devices.count * sizeof(size_t);
  if (status) {
    // Even after a failure the sizes that could be had are handed out, with 0 for the device that
    // failed.
    if (value && size >= data_size) std::memcpy(value, sizes.data(), data_size);
    return status;
  }
  return qcl_answer_bytes(sizes.data(), data_size, size, value, size_ret);
}

qcl_status answer_binaries(qcl_program& program, size_t size, void* value, size_t* size_ret) {
  const size_t data_size = program.devices.count * sizeof(unsigned char*);
  // Without a value this is a size question, answered with the bytes of the pointer array and not
  // of the binaries.
  if (!value) return qcl_answer_bytes(nullptr, data_size, 0, nullptr, size_ret);
  if (size < data_size) {
    qcl_context_notify(*program.context, qcl_message_level::Error,
                       "Too few pointers to return all CL_PROGRAM_BINARIES");
    return QCL_INVALID_VALUE;
  }
  auto* const* pointers = static_cast<unsigned char* const*>(value);
  qcl_status status = QCL_SUCCESS;
  for (size_t at = 0; at < program.devices.count; ++at) {
    qcl_compiler_interface& interface = program.interface(*program.devices.devices[at]);
    std::scoped_lock lock(interface.lock);
    if (interface.status.load() != qcl_build_status::Success) continue;
    const uint8_t* data = nullptr;
    uint64_t bytes = 0;
    status = interface.get_binary(data, bytes);
    // A null pointer skips that device. The buffer behind a pointer must hold the size that
    // CL_PROGRAM_BINARY_SIZES gave for the same position.
    if (!status && pointers[at]) std::memcpy(pointers[at], data, bytes);
  }
  if (!status && size_ret) *size_ret = data_size;
  return status;
}

}  // namespace

bool qcl_device_set::contains(const qcl_device* device) const {
  return std::ranges::find(list(), device) != list().end();
}

bool qcl_device_set::add(qcl_device* device) {
  // False means either a device already in the set or a full set.
  if (contains(device) || count == devices.size()) return false;
  devices[count++] = device;
  return true;
}

void qcl_device_set::remove(const qcl_device* device) {
  auto* at = std::ranges::find(devices.begin(), devices.begin() + count, device);
  if (at == devices.begin() + count) return;
  // Closes the gap and keeps the order: removing A from A, B, C leaves B, C and a null entry
  // behind them.
  std::move(at + 1, devices.begin() + count, at);
  devices[--count] = nullptr;
}

qcl_program* qcl_program_create(qcl_context& context) {
  auto* program = cmem_new<qcl_program>(heap_of(context));
  if (!program) return nullptr;
  qcl_object_init(*program, kProgramOperations, qcl_object_tag::Program, &context);
  // Taken before the first step that can fail from here on, because destroy_program gives this
  // reference back.
  qcl_retain(context);
  for (qcl_device* device : context.device_list()) {
    program->interfaces[device->index] = qcl_compiler_interface::create(*context.device_context);
    if (!program->interfaces[device->index]) {
      qcl_release(program);
      return nullptr;
    }
  }
  return program;
}

qcl_program* qcl_program_create_from_source(qcl_context& context, std::span<const char* const> strings,
                                            const size_t* lengths, qcl_status& status) {
  qcl_program* program = qcl_program_create(context);
  if (!program) {
    status = QCL_OUT_OF_HOST_MEMORY;
    return nullptr;
  }
  add_all_devices(*program);
  // A missing length array or a length of 0 means a null-terminated string: "abcdef" with length 3
  // and "gh" with 0 give abcgh, 5 characters in 6 bytes.
  auto length_of = [&](size_t at) { return lengths && lengths[at] ? lengths[at] : std::strlen(strings[at]); };
  uint64_t total = 0;
  for (size_t at = 0; at < strings.size(); ++at) total += length_of(at);
  program->source = static_cast<char*>(cmem_heap_alloc(heap_of(context), total + 1, 1));
  if (!program->source) {
    qcl_release(program);
    status = QCL_OUT_OF_HOST_MEMORY;
    return nullptr;
  }
  char* end = program->source;
  for (size_t at = 0; at < strings.size(); ++at) end = std::copy_n(strings[at], length_of(at), end);
  *end = '\0';
  program->source_length = total;
  status = QCL_SUCCESS;
  return program;
}

qcl_program* qcl_program_create_from_binary(qcl_context& context, std::span<qcl_device* const> devices,
                                            const size_t* lengths, const unsigned char* const* binaries,
                                            cl_int* binary_status, qcl_status& status) {
  qcl_program* program = qcl_program_create(context);
  if (!program) {
    status = QCL_OUT_OF_HOST_MEMORY;
    return nullptr;
  }
  if (binary_status) std::fill_n(binary_status, devices.size(), QCL_SUCCESS);
  auto mark = [&](size_t at, qcl_status entry) {
    if (binary_status) binary_status[at] = entry;
  };
  status = QCL_SUCCESS;
  for (size_t at = 0; at < devices.size(); ++at) {
    // The loop goes on after a bad entry so that later ones get their own verdict, though the
    // program is lost already.
    if (!binaries[at] || lengths[at] == 0) {
      status = QCL_INVALID_VALUE;
      mark(at, QCL_INVALID_VALUE);
      continue;
    }
    // A repeated device leaves status alone: its entry is marked, and if nothing else fails the
    // program is still made with the binary that came first.
    if (!program->devices.add(devices[at])) {
      qcl_context_notify(context, qcl_message_level::Warning, "Duplicate entries in device list");
      mark(at, QCL_INVALID_VALUE);
      continue;
    }
    qcl_compiler_interface& interface = program->interface(*devices[at]);
    const qcl_status loaded = interface.load_binary(binaries[at], lengths[at], interface.binary_type);
    if (loaded == QCL_INVALID_BINARY) {
      status = QCL_INVALID_BINARY;
      mark(at, QCL_INVALID_BINARY);
    } else if (loaded) {
      status = loaded;
      // Failures other than an invalid binary end the loop, and entries not reached are marked as
      // well: a failure at 1 of 3 marks 1 and 2 and leaves 0 as it was.
      for (size_t rest = at; rest < devices.size(); ++rest) mark(rest, QCL_INVALID_VALUE);
      break;
    }
  }
  if (status) {
    qcl_release(program);
    return nullptr;
  }
  return program;
}

qcl_program* qcl_program_create_from_il(qcl_context& context, const void* il, size_t length, qcl_status& status) {
  qcl_program* program = qcl_program_create(context);
  if (!program) {
    status = QCL_OUT_OF_HOST_MEMORY;
    return nullptr;
  }
  add_all_devices(*program);
  program->il = static_cast<uint8_t*>(cmem_heap_alloc(heap_of(context), length, 1));
  // Set ahead of the test, so a failed allocation needs no branch of its own.
  status = QCL_OUT_OF_HOST_MEMORY;
  if (program->il) {
    // The module is made from the program's own copy, which also answers CL_PROGRAM_IL, so the
    // application may free its bytes after the call.
    std::memcpy(program->il, il, length);
    program->il_length = length;
    status = static_cast<qcl_status>(clcc_spirv_create(&program->il_module, program->il, length));
  }
  if (status || !program->il_module) {
    qcl_release(program);
    return nullptr;
  }
  for (qcl_device* device : program->devices.list())
    program->interface(*device).binary_type = qcl_binary_type::Intermediate;
  return program;
}

qcl_status qcl_program_get_info(qcl_program& program, cl_program_info name, size_t size, void* value,
                                size_t* size_ret) {
  switch (name) {
    case CL_PROGRAM_REFERENCE_COUNT:
      return qcl_answer<cl_uint>(program.references.load(std::memory_order_acquire), size, value, size_ret);
    case CL_PROGRAM_CONTEXT: return qcl_answer(qcl_handle<cl_context>(program.context), size, value, size_ret);
    case CL_PROGRAM_NUM_DEVICES: return qcl_answer<cl_uint>(program.devices.count, size, value, size_ret);
    case CL_PROGRAM_DEVICES: {
      std::array<cl_device_id, kMaxDevices> handles{};
      for (size_t at = 0; at < program.devices.count; ++at)
        handles[at] = qcl_handle<cl_device_id>(program.devices.devices[at]);
      return qcl_answer_bytes(handles.data(), program.devices.count * sizeof(cl_device_id), size, value, size_ret);
    }
    case CL_PROGRAM_SOURCE:
      return qcl_answer_string({program.source ? program.source : "", program.source_length}, size, value, size_ret);
    case CL_PROGRAM_BINARY_SIZES: return answer_binary_sizes(program, size, value, size_ret);
    case CL_PROGRAM_BINARIES: return answer_binaries(program, size, value, size_ret);
    case CL_PROGRAM_NUM_KERNELS:
    case CL_PROGRAM_KERNEL_NAMES: return answer_kernels(program, name, size, value, size_ret);
    case CL_PROGRAM_IL: return qcl_answer_bytes(program.il, program.il_length, size, value, size_ret);
    default: return QCL_INVALID_VALUE;
  }
}

}  // namespace quor
