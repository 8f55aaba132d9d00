// Building, compiling and linking programs: the guard against two at once, the step on each device, and what the
// application may ask afterwards.
#include <CL/cl_ext.h>

#include <algorithm>
#include <mutex>

#include "cctx/opencl_module.h"
#include "cl/info.h"
#include "cl/program.h"
#include "cmem/array.h"
#include "cmem/heap.h"

namespace quor {
namespace {

enum class StepKind { Build, Compile, Link };

// What a step works from besides the program: the headers of a compile, the inputs of a link.
struct StepInputs {
  qcl_header_record headers;
  std::span<qcl_program* const> programs;
  // Needed only by a link, which reserves room for every program beforehand, so run_compiler can
  // ignore what push_back returns.
  cmem_array<qcl_compiler_interface*>* interfaces = nullptr;  // Scratch for one device's.
};

// Indexed by the numeric value of qcl_binary_type with no bounds check, so the order must follow
// that enum and a new enumerator needs an entry in the same place.
constexpr cl_program_binary_type kReportedBinaryTypes[] = {
    CL_PROGRAM_BINARY_TYPE_NONE, CL_PROGRAM_BINARY_TYPE_COMPILED_OBJECT, CL_PROGRAM_BINARY_TYPE_LIBRARY,
    CL_PROGRAM_BINARY_TYPE_EXECUTABLE, CL_PROGRAM_BINARY_TYPE_INTERMEDIATE};

// Marks all the devices or none: the first loop only checks, so a refusal leaves nothing to undo.
// With device 0 free and device 1 already building, device 0 stays unmarked. A success must be
// paired with qcl_program_end for the same devices, or later builds on them are refused.
qcl_status qcl_program_begin(qcl_program& program, const qcl_device_set& devices) {
  std::scoped_lock lock(program.mutex);
  if (program.attached_kernels.load() != 0) {
    qcl_context_notify(*program.context, qcl_message_level::Error,
                       "Trying to build a program which has kernels attached");
    return QCL_INVALID_OPERATION;
  }
  for (qcl_device* device : devices.list())
    if (program.building.contains(device)) return QCL_INVALID_OPERATION;
  for (qcl_device* device : devices.list()) program.building.add(device);
  return QCL_SUCCESS;
}

void qcl_program_end(qcl_program& program, const qcl_device_set& devices) {
  std::scoped_lock lock(program.mutex);
  for (qcl_device* device : devices.list()) program.building.remove(device);
}

// Picks the compiler's entry point by the step and by whether the program holds an IL module or
// source text. The type of a build or a compile is known in advance, while a link has the compiler
// fill it in. After a failure the type means nothing, and step discards it.
qcl_status run_compiler(qcl_program& program, qcl_device& device, qcl_compiler_interface& interface,
                        const char* options, StepKind kind, const StepInputs& inputs, const char*& log,
                        qcl_binary_type& type) {
  switch (kind) {
    case StepKind::Build:
      type = qcl_binary_type::Executable;
      return program.il_module ? interface.build_il(program.il_module, program.il, program.il_length, options, log)
                               : interface.build(program.source, options, log);
    case StepKind::Compile:
      type = qcl_binary_type::CompiledObject;
      return program.il_module ? interface.compile_il(program.il_module, options, log)
                               : interface.compile(program.source, options, inputs.headers, log);
    case StepKind::Link: {
      // One scratch array serves every device of the link, so the previous device's interfaces
      // have to go first.
      inputs.interfaces->clear();
      for (qcl_program* input : inputs.programs)
        static_cast<void>(inputs.interfaces->push_back(&input->interface(device)));
      return interface.link(options, {inputs.interfaces->data(), inputs.interfaces->size()}, log, type);
    }
  }
  return QCL_FAILURE;
}

// Runs the compiler on one device, without the interface's lock, and records what came of it under the lock.
qcl_status step(qcl_program& program, qcl_device& device, qcl_string* options, StepKind kind,
                const StepInputs& inputs) {
  qcl_compiler_interface& interface = program.interface(device);
  qcl_status result = interface.reset();
  interface.status = qcl_build_status::InProgress;
  const char* log = nullptr;
  qcl_binary_type type = qcl_binary_type::None;
  // Null means that copying the options failed, not that the application gave none. This or a
  // failed reset skips the compiler, but the outcome is still recorded below.
  if (!options && !result) result = QCL_OUT_OF_HOST_MEMORY;
  if (!result) result = run_compiler(program, device, interface, options->text, kind, inputs, log, type);
  std::scoped_lock lock(interface.lock);
  qcl_string_release(std::exchange(interface.options, nullptr));
  interface.log = nullptr;
  interface.binary_type = result ? qcl_binary_type::None : type;
  interface.status = result ? qcl_build_status::Error : qcl_build_status::Success;
  // After a lack of memory neither the options nor the log is kept. Otherwise the interface takes
  // its own reference on the string, which the devices share, so the caller can release its copy
  // afterwards.
  if (result != QCL_OUT_OF_HOST_MEMORY) {
    qcl_string_retain(options);
    interface.options = options;
    interface.log = log;
  }
  return result;
}

// Every device's step; the last failure is the result, but a lack of memory stays the result once seen.
qcl_status step_all(qcl_program& program, const qcl_device_set& devices, qcl_string* options, StepKind kind,
                    const StepInputs& inputs) {
  qcl_status overall = QCL_SUCCESS;
  // A failure does not end the loop, so the remaining devices still get their own status. A
  // success never overwrites an earlier failure.
  for (qcl_device* device : devices.list()) {
    const qcl_status result = step(program, *device, options, kind, inputs);
    if (result && overall != QCL_OUT_OF_HOST_MEMORY) overall = result;
  }
  return overall;
}

qcl_string* copy_options(const qcl_program& program, const char* options) {
  return qcl_string_new(*program.context->device_context, options ? options : "");
}

// A program of binaries builds without the compiler. Only an executable binary can: a compiled object or a library
// would need a link that the application did not ask for.
qcl_status build_binaries(qcl_program& program, const qcl_device_set& devices, const qcl_string* options) {
  if (options && options->length)
    qcl_context_notify(*program.context, qcl_message_level::Warning,
                       "Passing options to a program created with binary will have no effect");
  qcl_status overall = QCL_SUCCESS;
  for (qcl_device* device : devices.list()) {
    qcl_compiler_interface& interface = program.interface(*device);
    std::scoped_lock lock(interface.lock);
    if (interface.binary_type == qcl_binary_type::Executable) {
      interface.status = qcl_build_status::Success;
      continue;
    }
    interface.status = qcl_build_status::Error;
    overall = QCL_INVALID_BINARY;
  }
  return overall;
}

}  // namespace

qcl_status qcl_program_build(qcl_program& program, const qcl_device_set& devices, const char* options,
                             qcl_program_notify notify, void* user_data) {
  qcl_string* copy = copy_options(program, options);
  // A refusal has marked nothing, so only the copy is released. Calling qcl_program_end here would
  // clear marks that belong to the build still in progress.
  if (qcl_status status = qcl_program_begin(program, devices)) {
    qcl_string_release(copy);
    return status;
  }
  const qcl_status status = program.source || program.il_module ? step_all(program, devices, copy, StepKind::Build, {})
                                                                : build_binaries(program, devices, copy);
  qcl_program_end(program, devices);
  // Comes after the marks are removed, so that a callback which builds the program again is not
  // refused because of this build. It runs for a failed build too, but not after a refusal by
  // qcl_program_begin.
  if (notify) notify(qcl_handle<cl_program>(&program), user_data);
  qcl_string_release(copy);
  return status;
}

qcl_status qcl_program_compile(qcl_program& program, const qcl_device_set& devices, const char* options,
                               std::span<qcl_program* const> headers, const char* const* header_names,
                               qcl_program_notify notify, void* user_data) {
  cmem_array<const char*> texts(program.context->opencl().heap);
  if (failed(texts.reserve(headers.size()))) return QCL_OUT_OF_HOST_MEMORY;
  // The array borrows the headers' texts, so those programs must live until step_all returns.
  // Entry n belongs to header_names[n].
  for (qcl_program* header : headers) static_cast<void>(texts.push_back(header->source));
  const StepInputs inputs{.headers = {static_cast<uint32_t>(headers.size()), texts.data(), header_names}};
  qcl_string* copy = copy_options(program, options);
  if (qcl_status status = qcl_program_begin(program, devices)) {
    qcl_string_release(copy);
    return status;
  }
  const qcl_status status = step_all(program, devices, copy, StepKind::Compile, inputs);
  qcl_program_end(program, devices);
  if (notify) notify(qcl_handle<cl_program>(&program), user_data);
  qcl_string_release(copy);
  return status;
}

qcl_program* qcl_program_link(qcl_context& context, const qcl_device_set& devices, const char* options,
                              std::span<qcl_program* const> inputs, qcl_program_notify notify, void* user_data,
                              qcl_status& status) {
  cmem_heap& heap = context.opencl().heap;
  qcl_string* copy = qcl_string_new(*context.device_context, options ? options : "");
  cmem_array<qcl_program*> distinct(heap);
  if (!copy || failed(distinct.reserve(inputs.size()))) {
    qcl_string_release(copy);
    status = QCL_OUT_OF_HOST_MEMORY;
    return nullptr;
  }
  // A program listed twice would be refused by its own mark at the second qcl_program_begin, so
  // the inputs A, B, A become A, B.
  for (qcl_program* input : inputs)
    if (std::ranges::find(distinct, input) == distinct.end()) static_cast<void>(distinct.push_back(input));
  size_t begun = 0;
  status = QCL_SUCCESS;
  for (; begun < distinct.size() && !status; ++begun) status = qcl_program_begin(*distinct[begun], devices);
  // The loop's increment also runs after a refusal, so the count steps back to cover only the
  // programs that were marked. If the second of three refuses, begun goes from 2 to 1 and only the
  // first is ended below.
  if (status) --begun;

  // A device takes part when its inputs are all compiled objects or libraries there.
  qcl_device_set linkable;
  bool refused = false;
  for (qcl_device* device : devices.list()) {
    bool some_linkable = false;
    bool some_refused = false;
    for (qcl_program* input : distinct) {
      const qcl_binary_type type = input->interface(*device).binary_type;
      const bool can_link = type == qcl_binary_type::CompiledObject || type == qcl_binary_type::Library;
      some_linkable |= can_link;
      some_refused |= !can_link;
    }
    if (some_linkable) linkable.add(device);
    // A device where no input can be linked is merely left out, but a mixed one refuses the whole
    // link. With two inputs compiled on device 0, device 1 is skipped if it has neither and causes
    // the refusal if it has just one.
    refused |= some_linkable && some_refused;
  }
  if (!status && (linkable.count == 0 || refused)) status = QCL_INVALID_OPERATION;

  qcl_program* program = nullptr;
  cmem_array<qcl_compiler_interface*> scratch(heap);
  if (!status) {
    // Reserving comes first, so that a failure there leaves no new program to release.
    program = failed(scratch.reserve(distinct.size())) ? nullptr : qcl_program_create(context);
    if (!program) status = QCL_OUT_OF_HOST_MEMORY;
  }
  if (program) {
    program->devices = linkable;
    const StepInputs step_inputs{.programs = {distinct.data(), distinct.size()}, .interfaces = &scratch};
    // A failed link still returns the program along with the error in status, so a non-null result
    // does not mean success.
    status = step_all(*program, linkable, copy, StepKind::Link, step_inputs);
  }
  // Uses the full device set that the inputs were begun with; the narrower linkable would leave
  // marks behind.
  for (size_t at = 0; at < begun; ++at) qcl_program_end(*distinct[at], devices);
  if (program && notify) notify(qcl_handle<cl_program>(program), user_data);
  qcl_string_release(copy);
  return program;
}

qcl_status qcl_program_get_build_info(qcl_program& program, qcl_device& device, cl_program_build_info name, size_t size,
                                      void* value, size_t* size_ret) {
  qcl_compiler_interface& interface = program.interface(device);
  const qcl_build_status status = interface.status.load();
  switch (name) {
    case CL_PROGRAM_BUILD_STATUS:
      // OpenCL's build statuses are zero or negative, CL_BUILD_ERROR being -2, so the enum has to
      // hold their magnitudes. The cast to a signed type comes before the negation.
      return qcl_answer<cl_build_status>(-static_cast<cl_build_status>(status), size, value, size_ret);
    case CL_PROGRAM_BUILD_OPTIONS: {
      // Held until the text is answered, because a step on this device swaps and releases the
      // options under the same lock.
      std::scoped_lock lock(interface.lock);
      const std::string_view text = interface.options ? interface.options->text : "";
      return qcl_answer_string(text, size, value, size_ret);
    }
    case CL_PROGRAM_BUILD_LOG: {
      std::scoped_lock lock(interface.lock);
      return qcl_answer_string(interface.log ? interface.log : "", size, value, size_ret);
    }
    case CL_PROGRAM_BINARY_TYPE: {
      std::scoped_lock lock(interface.lock);
      const auto type = kReportedBinaryTypes[static_cast<uint32_t>(interface.binary_type)];
      return qcl_answer<cl_program_binary_type>(type, size, value, size_ret);
    }
    case CL_PROGRAM_BUILD_GLOBAL_VARIABLE_TOTAL_SIZE: {
      if (status != qcl_build_status::Success) return QCL_INVALID_PROGRAM;
      std::scoped_lock lock(interface.lock);
      return qcl_answer<size_t>(interface.get_program_scope_size(), size, value, size_ret);
    }
    default: return QCL_INVALID_VALUE;
  }
}

}  // namespace quor
