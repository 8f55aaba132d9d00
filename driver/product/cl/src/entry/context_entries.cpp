/*
 * Implements the OpenCL entry points that create, retain, release and query contexts. Both
 * creation calls check the property list first, then settle on the devices, one from the caller's
 * list and the other from a type mask and a platform, and meet in qcl_context_create. Handles that
 * come in are cast and tested for null before use, and new contexts go out as handles. Creation
 * reports its result through ErrorOut, while a query is answered by one switch whose internal
 * status is translated at the end.
 */
#include <algorithm>
#include <array>

#include "cl/context.h"
#include "cl/info.h"
#include "cl/src/entry/entry.h"

namespace quor {
namespace {

constexpr cl_device_type kKnownDeviceTypes = CL_DEVICE_TYPE_DEFAULT | CL_DEVICE_TYPE_CPU | CL_DEVICE_TYPE_GPU |
                                             CL_DEVICE_TYPE_ACCELERATOR | CL_DEVICE_TYPE_CUSTOM;

qcl_status get_context_info(qcl_context& context, cl_context_info name, size_t size, void* value, size_t* size_ret) {
  switch (name) {
    case CL_CONTEXT_REFERENCE_COUNT:
      return qcl_answer<cl_uint>(context.references.load(std::memory_order_acquire), size, value, size_ret);
    case CL_CONTEXT_DEVICES: {
      // The array has room for kMaxDevices, but only the first device_count handles are reported:
      // one device gives 8 bytes where pointers have 64 bits.
      std::array<cl_device_id, kMaxDevices> handles{};
      std::ranges::transform(context.device_list(), handles.begin(), qcl_handle<cl_device_id>);
      return qcl_answer_bytes(handles.data(), context.device_count * sizeof(cl_device_id), size, value, size_ret);
    }
    case CL_CONTEXT_PROPERTIES:
      // The size is counted in 64-bit words, so three stored words are answered as 24 bytes.
      return qcl_answer_bytes(context.properties.data(), context.property_word_count * sizeof(uint64_t), size, value,
                              size_ret);
    case CL_CONTEXT_NUM_DEVICES: return qcl_answer<cl_uint>(context.device_count, size, value, size_ret);
    default: return QCL_INVALID_VALUE;
  }
}

}  // namespace
}  // namespace quor

using namespace quor;

extern "C" {

CL_API_ENTRY cl_context CL_API_CALL clCreateContext(const cl_context_properties* properties, cl_uint num_devices,
                                                    const cl_device_id* devices, qcl_notify_callback pfn_notify,
                                                    void* user_data, cl_int* errcode_ret) {
  ErrorOut error(errcode_ret);
  if (cl_int code = qcl_context_check_properties(properties)) return error.fail(code);
  if (num_devices == 0 || !devices) return error.fail(CL_INVALID_VALUE);
  std::array<qcl_device*, kMaxDevices> unique{};
  size_t count = 0;
  for (cl_uint index = 0; index < num_devices; ++index) {
    // A single bad handle fails the whole call, even if the other entries are good.
    qcl_device* device = qcl_cast<qcl_device>(devices[index]);
    if (!device) return error.fail(CL_INVALID_DEVICE);
    // The platform has one device, so a list holds it once or many times.
    if (std::find(unique.begin(), unique.begin() + count, device) == unique.begin() + count) unique[count++] = device;
  }
  if (user_data && !pfn_notify) return error.fail(CL_INVALID_VALUE);
  qcl_status status = QCL_SUCCESS;
  qcl_context* context = qcl_context_create(properties, {unique.data(), count}, pfn_notify, user_data, status);
  return context ? error.succeed(qcl_handle<cl_context>(context)) : error.fail(status);
}

CL_API_ENTRY cl_context CL_API_CALL clCreateContextFromType(const cl_context_properties* properties,
                                                            cl_device_type device_type, qcl_notify_callback pfn_notify,
                                                            void* user_data, cl_int* errcode_ret) {
  ErrorOut error(errcode_ret);
  if (cl_int code = qcl_context_check_properties(properties)) return error.fail(code);
  // One known bit is enough to pass, so a mask of all ones is accepted and zero is not.
  // CL_DEVICE_TYPE_CPU alone passes here too, but ends below as device not found, since the device
  // answers only to the default and GPU bits.
  if (!(device_type & kKnownDeviceTypes)) return error.fail(CL_INVALID_DEVICE_TYPE);
  if (user_data && !pfn_notify) return error.fail(CL_INVALID_VALUE);
  uint64_t platform_handle = 0;
  // Without a platform property the default platform is used, and platform_handle is not read.
  qcl_platform* platform = qcl_property_find(CL_CONTEXT_PLATFORM, properties, &platform_handle)
                               ? qcl_cast<qcl_platform>(reinterpret_cast<void*>(platform_handle))
                               : qcl_platform_get_default();
  if (!platform) return error.fail(QCL_OUT_OF_HOST_MEMORY);
  // This comes before the device is asked for, so a failure here reaches the caller with its own
  // code and not as device not found.
  if (qcl_status status = qcl_platform_ensure_device(*platform)) return error.fail(status);
  qcl_device* device = qcl_platform_available_device(*platform);
  // The first device is the default one.
  if (!device || !(device_type & (CL_DEVICE_TYPE_DEFAULT | CL_DEVICE_TYPE_GPU)))
    return error.fail(QCL_DEVICE_NOT_FOUND);
  qcl_status status = QCL_SUCCESS;
  qcl_context* context = qcl_context_create(properties, {&device, 1}, pfn_notify, user_data, status);
  return context ? error.succeed(qcl_handle<cl_context>(context)) : error.fail(status);
}

CL_API_ENTRY cl_int CL_API_CALL clRetainContext(cl_context handle) {
  return retain_entry<qcl_context>(handle, CL_INVALID_CONTEXT);
}

CL_API_ENTRY cl_int CL_API_CALL clReleaseContext(cl_context handle) {
  return release_entry<qcl_context>(handle, CL_INVALID_CONTEXT);
}

CL_API_ENTRY cl_int CL_API_CALL clGetContextInfo(cl_context handle, cl_context_info param_name, size_t param_value_size,
                                                 void* param_value, size_t* param_value_size_ret) {
  qcl_context* context = qcl_cast<qcl_context>(handle);
  if (!context) return CL_INVALID_CONTEXT;
  // The query names are consecutive values, so two comparisons reject a foreign name before the
  // switch.
  if (param_name < CL_CONTEXT_REFERENCE_COUNT || param_name > CL_CONTEXT_NUM_DEVICES) return CL_INVALID_VALUE;
  return qcl_status_to_cl_error(
      get_context_info(*context, param_name, param_value_size, param_value, param_value_size_ret));
}

}  // extern "C"
