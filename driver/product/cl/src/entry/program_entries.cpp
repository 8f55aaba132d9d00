/*
 * Implements the OpenCL entry points for programs as a thin layer over the qcl_program functions.
 * An entry turns handles into objects with qcl_cast, checks the other arguments, makes the
 * internal call and translates its qcl_status into a cl code. Entries that return a program report
 * the code through an ErrorOut built on errcode_ret; the others return the code itself. The order
 * of the checks decides which error wins when several arguments are wrong, so moving one changes
 * what an application sees. Nothing is kept here between calls.
 */
#include <CL/cl_ext.h>

#include <algorithm>

#include "cl/context.h"
#include "cl/platform.h"
#include "cl/program.h"
#include "cl/src/entry/entry.h"

namespace quor {
namespace {

// Creation and link both convert through this helper, so the handle type is named in one place.
cl_program handle_of(qcl_program* program) { return qcl_handle<cl_program>(program); }

// Devices that the application lists: each a device, and each one of `allowed`. An empty list is all of `allowed`.
cl_int read_device_list(cl_uint count, const cl_device_id* list, std::span<qcl_device* const> allowed,
                        qcl_device_set& out) {
  // The list and its count must agree: null with 0 and a pointer with 3 pass, while null with 2 or
  // a pointer with 0 gives CL_INVALID_VALUE.
  if ((list == nullptr) != (count == 0)) return CL_INVALID_VALUE;
  // Whatever the caller's set held before is dropped, so the result depends on this list alone.
  out = {};
  if (!list) {
    for (qcl_device* device : allowed) out.add(device);
    return CL_SUCCESS;
  }
  std::array<qcl_device*, kMaxDevices * 2> seen{};
  size_t distinct = 0;
  for (cl_uint at = 0; at < count; ++at) {
    qcl_device* device = qcl_cast<qcl_device>(list[at]);
    if (!device) return CL_INVALID_DEVICE;
    if (distinct < seen.size()) seen[distinct++] = device;
  }
  // Membership is tested in a second pass, after the handles were cast. When a later device is
  // refused, out already holds the earlier ones, so callers use the set only after CL_SUCCESS.
  for (size_t at = 0; at < distinct; ++at) {
    if (std::ranges::find(allowed, seen[at]) == allowed.end()) return CL_INVALID_DEVICE;
    out.add(seen[at]);
  }
  return CL_SUCCESS;
}

// User data without a callback to receive it is refused. A callback with null user data is fine,
// and so is neither.
cl_int check_notify(qcl_program_notify notify, void* user_data) {
  return !notify && user_data ? CL_INVALID_VALUE : CL_SUCCESS;
}

// Shared by the core and the KHR entry, so both give the same errors in the same order.
cl_program create_from_il(cl_context context_handle, const void* il, size_t length, cl_int* errcode_ret) {
  ErrorOut error(errcode_ret);
  qcl_context* context = qcl_cast<qcl_context>(context_handle);
  if (!context) return error.fail(CL_INVALID_CONTEXT);
  if (!il || length == 0) return error.fail(CL_INVALID_VALUE);
  qcl_status status = QCL_SUCCESS;
  qcl_program* program = qcl_program_create_from_il(*context, il, length, status);
  // The pointer decides between success and failure; status is read only when no program came
  // back.
  return program ? error.succeed(handle_of(program)) : error.fail(status);
}

// The handles of a list of programs, each of the context.
cl_int read_programs(cl_uint count, const cl_program* list, const qcl_context* context, qcl_program** out) {
  // The caller must give out room for count entries. With a count of 0 the list is not touched, so
  // a null list is fine, as in a compile without headers.
  for (cl_uint at = 0; at < count; ++at) {
    out[at] = qcl_cast<qcl_program>(list[at]);
    if (!out[at]) return CL_INVALID_PROGRAM;
    // A real program that belongs to another context gets its own code, so this test has to follow
    // the null test, which also keeps the pointer valid here.
    if (out[at]->context != context) return CL_INVALID_CONTEXT;
  }
  return CL_SUCCESS;
}

}  // namespace
}  // namespace quor

using namespace quor;

extern "C" {

CL_API_ENTRY cl_program CL_API_CALL clCreateProgramWithSource(cl_context context_handle, cl_uint count,
                                                              const char** strings, const size_t* lengths,
                                                              cl_int* errcode_ret) {
  ErrorOut error(errcode_ret);
  qcl_context* context = qcl_cast<qcl_context>(context_handle);
  if (!context) return error.fail(CL_INVALID_CONTEXT);
  // std::find returns the end pointer when no string is null, so any other result means a null
  // entry. The count and array tests stand first because the search would otherwise walk a null
  // array.
  if (count == 0 || !strings || std::find(strings, strings + count, nullptr) != strings + count)
    return error.fail(CL_INVALID_VALUE);
  qcl_status status = QCL_SUCCESS;
  // The lengths array is passed on as it came, null included; the strings travel as a span of
  // count pointers.
  qcl_program* program = qcl_program_create_from_source(*context, {strings, count}, lengths, status);
  return program ? error.succeed(handle_of(program)) : error.fail(status);
}

// Creates a program from one binary per listed device. Device errors are reported before missing
// lengths or binaries, and binary_status is optional.
CL_API_ENTRY cl_program CL_API_CALL clCreateProgramWithBinary(cl_context context_handle, cl_uint num_devices,
                                                              const cl_device_id* device_list, const size_t* lengths,
                                                              const unsigned char** binaries, cl_int* binary_status,
                                                              cl_int* errcode_ret) {
  ErrorOut error(errcode_ret);
  qcl_context* context = qcl_cast<qcl_context>(context_handle);
  if (!context) return error.fail(CL_INVALID_CONTEXT);
  // Unlike a build or a link, an empty device list does not stand for all devices here, since the
  // binaries are matched to the list.
  if (num_devices == 0 || !device_list) return error.fail(CL_INVALID_VALUE);
  // An array rather than a qcl_device_set, because position matters: entry 1 of devices goes with
  // lengths[1], binaries[1] and binary_status[1]. A set would not have to keep that order.
  cmem_array<qcl_device*> devices(context->opencl().heap);
  if (failed(devices.reserve(num_devices))) return error.fail(CL_OUT_OF_HOST_MEMORY);
  for (cl_uint at = 0; at < num_devices; ++at) {
    qcl_device* device = qcl_cast<qcl_device>(device_list[at]);
    if (!device) return error.fail(CL_INVALID_DEVICE);
    // Room for num_devices entries was reserved above, so the result of the push is dropped.
    static_cast<void>(devices.push_back(device));
  }
  // Every device must also belong to the context. This runs after the whole list was cast, and
  // either failure gives CL_INVALID_DEVICE.
  for (qcl_device* device : devices)
    if (std::ranges::find(context->device_list(), device) == context->device_list().end())
      return error.fail(CL_INVALID_DEVICE);
  if (!lengths || !binaries) return error.fail(CL_INVALID_VALUE);
  qcl_status status = QCL_SUCCESS;
  qcl_program* program = qcl_program_create_from_binary(*context, {devices.data(), devices.size()}, lengths, binaries,
                                                        binary_status, status);
  // The caller's array passes through the creation call and is then translated in place from
  // internal statuses to cl codes. This also happens when creation failed, so it must stay ahead
  // of the return.
  if (binary_status)
    for (cl_uint at = 0; at < num_devices; ++at) binary_status[at] = qcl_status_to_cl_error(binary_status[at]);
  return program ? error.succeed(handle_of(program)) : error.fail(status);
}

CL_API_ENTRY cl_program CL_API_CALL clCreateProgramWithIL(cl_context context, const void* il, size_t length,
                                                          cl_int* errcode_ret) {
  return create_from_il(context, il, length, errcode_ret);
}

CL_API_ENTRY cl_program CL_API_CALL clCreateProgramWithILKHR(cl_context context, const void* il, size_t length,
                                                             cl_int* errcode_ret) {
  return create_from_il(context, il, length, errcode_ret);
}

// The platform offers no built-in kernels to applications.
CL_API_ENTRY cl_program CL_API_CALL clCreateProgramWithBuiltInKernels(cl_context context_handle, cl_uint num_devices,
                                                                      const cl_device_id* device_list, const char*,
                                                                      cl_int* errcode_ret) {
  ErrorOut error(errcode_ret);
  qcl_context* context = qcl_cast<qcl_context>(context_handle);
  if (!context) return error.fail(CL_INVALID_CONTEXT);
  // Tested before read_device_list, which would take a null list with a count of 0 as all devices
  // of the context.
  if (num_devices == 0 || !device_list) return error.fail(CL_INVALID_VALUE);
  qcl_device_set devices;
  // The set is filled only to have the devices checked, so that a wrong device gives
  // CL_INVALID_DEVICE rather than the general refusal below.
  if (cl_int code = read_device_list(num_devices, device_list, context->device_list(), devices))
    return error.fail(code);
  // Reached with a good context and good devices: any kernel names are refused, which is why the
  // names parameter has no name and is not read.
  return error.fail(CL_INVALID_VALUE);
}

CL_API_ENTRY cl_int CL_API_CALL clRetainProgram(cl_program handle) {
  return retain_entry<qcl_program>(handle, CL_INVALID_PROGRAM);
}

CL_API_ENTRY cl_int CL_API_CALL clReleaseProgram(cl_program handle) {
  return release_entry<qcl_program>(handle, CL_INVALID_PROGRAM);
}

CL_API_ENTRY cl_int CL_API_CALL clGetProgramInfo(cl_program handle, cl_program_info param_name, size_t param_value_size,
                                                 void* param_value, size_t* param_value_size_ret) {
  qcl_program* program = qcl_cast<qcl_program>(handle);
  if (!program) return CL_INVALID_PROGRAM;
  // The accepted names are one run of consecutive values, so two comparisons cover them. A name
  // added beyond CL_PROGRAM_IL is refused until this upper bound is raised.
  if (param_name < CL_PROGRAM_REFERENCE_COUNT || param_name > CL_PROGRAM_IL) return CL_INVALID_VALUE;
  return qcl_status_to_cl_error(
      qcl_program_get_info(*program, param_name, param_value_size, param_value, param_value_size_ret));
}

// Builds for the listed devices, or for all devices of the program when no list is given. The
// options string goes to the build unread.
CL_API_ENTRY cl_int CL_API_CALL clBuildProgram(cl_program handle, cl_uint num_devices, const cl_device_id* device_list,
                                               const char* options, qcl_program_notify pfn_notify, void* user_data) {
  qcl_program* program = qcl_cast<qcl_program>(handle);
  if (!program) return CL_INVALID_PROGRAM;
  qcl_device_set devices;
  // The allowed devices are those of the program, not of its context: a context device that the
  // program was not created for is refused.
  if (cl_int code = read_device_list(num_devices, device_list, program->devices.list(), devices)) return code;
  if (cl_int code = check_notify(pfn_notify, user_data)) return code;
  return qcl_status_to_cl_error(qcl_program_build(*program, devices, options, pfn_notify, user_data));
}

// Compiles without linking, with other programs serving as headers. header_include_names[n] goes
// with input_headers[n], so the order of the headers array must follow the caller's list.
CL_API_ENTRY cl_int CL_API_CALL clCompileProgram(cl_program handle, cl_uint num_devices,
                                                 const cl_device_id* device_list, const char* options,
                                                 cl_uint num_input_headers, const cl_program* input_headers,
                                                 const char** header_include_names, qcl_program_notify pfn_notify,
                                                 void* user_data) {
  qcl_program* program = qcl_cast<qcl_program>(handle);
  if (!program) return CL_INVALID_PROGRAM;
  qcl_device_set devices;
  if (cl_int code = read_device_list(num_devices, device_list, program->devices.list(), devices)) return code;
  // The two header arrays and their count stand or fall together: with a count of 0 both must be
  // null, and with any other count both must be given. Exactly one array present is therefore
  // refused under either count.
  if (num_input_headers == 0 && (input_headers || header_include_names)) return CL_INVALID_VALUE;
  if (num_input_headers != 0 && (!input_headers || !header_include_names)) return CL_INVALID_VALUE;
  cmem_array<qcl_program*> headers(program->context->opencl().heap);
  if (failed(headers.resize(num_input_headers))) return CL_OUT_OF_HOST_MEMORY;
  // The array was resized to num_input_headers just before, which is the room read_programs needs.
  // The context compared is that of the program being compiled.
  if (cl_int code = read_programs(num_input_headers, input_headers, program->context, headers.data())) return code;
  // A header is used as text, so a program that holds no source, such as one made from a binary,
  // cannot serve as one.
  for (qcl_program* header : headers)
    if (!header->source) return CL_INVALID_OPERATION;
  if (cl_int code = check_notify(pfn_notify, user_data)) return code;
  // The program itself may come from source or from IL; with neither there is nothing to compile.
  // This is tested last, so a wrong argument is reported ahead of it.
  if (!program->source && !program->il_module) return CL_INVALID_OPERATION;
  return qcl_status_to_cl_error(qcl_program_compile(*program, devices, options, {headers.data(), headers.size()},
                                                    header_include_names, pfn_notify, user_data));
}

CL_API_ENTRY cl_program CL_API_CALL clLinkProgram(cl_context context_handle, cl_uint num_devices,
                                                  const cl_device_id* device_list, const char* options,
                                                  cl_uint num_input_programs, const cl_program* input_programs,
                                                  qcl_program_notify pfn_notify, void* user_data, cl_int* errcode_ret) {
  ErrorOut error(errcode_ret);
  qcl_context* context = qcl_cast<qcl_context>(context_handle);
  if (!context) return error.fail(CL_INVALID_CONTEXT);
  qcl_device_set devices;
  // There is no program yet to take devices from, so the context's own devices are the ones
  // allowed, and an empty list means all of them.
  if (cl_int code = read_device_list(num_devices, device_list, context->device_list(), devices))
    return error.fail(code);
  // A link needs at least one input, unlike a compile, where no headers is a normal case.
  if (num_input_programs == 0 || !input_programs) return error.fail(CL_INVALID_VALUE);
  cmem_array<qcl_program*> inputs(context->opencl().heap);
  if (failed(inputs.resize(num_input_programs))) return error.fail(CL_OUT_OF_HOST_MEMORY);
  if (cl_int code = read_programs(num_input_programs, input_programs, context, inputs.data())) return error.fail(code);
  if (cl_int code = check_notify(pfn_notify, user_data)) return error.fail(code);
  qcl_status status = QCL_SUCCESS;
  qcl_program* program =
      qcl_program_link(*context, devices, options, {inputs.data(), inputs.size()}, pfn_notify, user_data, status);
  // The status decides here, not the pointer as in the creation entries. The link may hand back a
  // program along with a failure, and the application then gets both the error code and that
  // handle.
  if (status) {
    error.fail(status);
    return handle_of(program);
  }
  return error.succeed(handle_of(program));
}

CL_API_ENTRY cl_int CL_API_CALL clGetProgramBuildInfo(cl_program handle, cl_device_id device_handle,
                                                      cl_program_build_info param_name, size_t param_value_size,
                                                      void* param_value, size_t* param_value_size_ret) {
  qcl_program* program = qcl_cast<qcl_program>(handle);
  if (!program) return CL_INVALID_PROGRAM;
  qcl_device* device = qcl_cast<qcl_device>(device_handle);
  // A device can be genuine and still have no build of this program, so membership in the
  // program's set is needed as well. The null test must come first.
  if (!device || !program->devices.contains(device)) return CL_INVALID_DEVICE;
  // Build names form their own run of values, separate from the clGetProgramInfo names, so a name
  // of the other query ends here.
  if (param_name < CL_PROGRAM_BUILD_STATUS || param_name > CL_PROGRAM_BUILD_GLOBAL_VARIABLE_TOTAL_SIZE)
    return CL_INVALID_VALUE;
  return qcl_status_to_cl_error(
      qcl_program_get_build_info(*program, *device, param_name, param_value_size, param_value, param_value_size_ret));
}

// Only the platform handle is checked; nothing is unloaded.
CL_API_ENTRY cl_int CL_API_CALL clUnloadPlatformCompiler(cl_platform_id platform) {
  return qcl_cast<qcl_platform>(platform) ? CL_SUCCESS : CL_INVALID_PLATFORM;
}

// Has no argument to check and does nothing, so it cannot fail.
CL_API_ENTRY cl_int CL_API_CALL clUnloadCompiler() { return CL_SUCCESS; }

}  // extern "C"
