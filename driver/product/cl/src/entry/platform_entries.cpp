// The platform's and the device's entry points, and the lookup of extension functions.
#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include <CL/cl.h>
#include <CL/cl_egl.h>
#include <CL/cl_ext.h>

#include "cl/platform.h"
#include "cl/vendor.h"

namespace quor {
namespace {

// Used to refuse a device type in which no known bit is set, such as 0. CL_DEVICE_TYPE_ALL passes
// because its bits overlap these.
constexpr cl_device_type kKnownDeviceTypes = CL_DEVICE_TYPE_DEFAULT | CL_DEVICE_TYPE_CPU | CL_DEVICE_TYPE_GPU |
                                             CL_DEVICE_TYPE_ACCELERATOR | CL_DEVICE_TYPE_CUSTOM;
constexpr cl_platform_info kFirstPlatformInfo = CL_PLATFORM_PROFILE;
// The upper end of the range that clGetPlatformInfo accepts. A query with a higher value is
// refused there until this constant is raised or the name is listed apart.
constexpr cl_platform_info kLastPlatformInfo = CL_PLATFORM_EXTENSIONS_WITH_VERSION_KHR;
constexpr cl_device_info kFirstDeviceInfo = CL_DEVICE_TYPE;

// A row of the lookup table. The name is a view, so it must refer to text that outlives the table,
// as string literals do. The function's type is lost in the void pointer, and the caller has to
// cast it back to the right signature before calling.
struct ExtensionFunction {
  std::string_view name;
  void* function;
};

// What clGetExtensionFunctionAddress finds, by exact name.
const std::array<ExtensionFunction, 8> kExtensionFunctions = {{
    {"clCreateFromEGLImageKHR", reinterpret_cast<void*>(&clCreateFromEGLImageKHR)},
    {"clEnqueueAcquireEGLObjectsKHR", reinterpret_cast<void*>(&clEnqueueAcquireEGLObjectsKHR)},
    {"clEnqueueReleaseEGLObjectsKHR", reinterpret_cast<void*>(&clEnqueueReleaseEGLObjectsKHR)},
    {"clIcdGetPlatformIDsKHR", reinterpret_cast<void*>(&clIcdGetPlatformIDsKHR)},
    {"clImportMemoryOXU", reinterpret_cast<void*>(&clImportMemoryOXU)},
    {"clCreateCommandQueueWithPropertiesKHR", reinterpret_cast<void*>(&clCreateCommandQueueWithPropertiesKHR)},
    {"clGetKernelSubGroupInfoKHR", reinterpret_cast<void*>(&clGetKernelSubGroupInfoKHR)},
    {"clCreateProgramWithILKHR", reinterpret_cast<void*>(&clCreateProgramWithILKHR)},
}};

// name must not be null, because building the string_view reads up to the terminating zero; both
// callers test for it first. The search compares whole names including case, so a prefix finds
// nothing, and neither does a core function such as clCreateBuffer, which has no row.
void* find_extension_function(const char* name) {
  const std::string_view wanted(name);
  auto row = std::ranges::find(kExtensionFunctions, wanted, &ExtensionFunction::name);
  return row == kExtensionFunctions.end() ? nullptr : row->function;
}

}  // namespace
}  // namespace quor

using namespace quor;

extern "C" {

CL_API_ENTRY cl_int CL_API_CALL clGetPlatformIDs(cl_uint num_entries, cl_platform_id* platforms,
                                                 cl_uint* num_platforms) {
  // Refuses an array said to have no room, and a call that asks for neither the handles nor the
  // count. num_entries is not read when platforms is null.
  if ((platforms && num_entries == 0) || (!platforms && !num_platforms)) return CL_INVALID_VALUE;
  if (platforms) {
    // Without a device the platform is null, which the other entry points take for the platform too.
    platforms[0] = qcl_handle<cl_platform_id>(qcl_platform_get_default());
  }
  // The count is the number of platforms there are, not the number written, so it is 1 even when
  // the caller passes no array.
  if (num_platforms) *num_platforms = 1;
  return CL_SUCCESS;
}

CL_API_ENTRY cl_int CL_API_CALL clIcdGetPlatformIDsKHR(cl_uint num_entries, cl_platform_id* platforms,
                                                       cl_uint* num_platforms) {
  return clGetPlatformIDs(num_entries, platforms, num_platforms);
}

CL_API_ENTRY cl_int CL_API_CALL clGetPlatformInfo(cl_platform_id platform_id, cl_platform_info param_name,
                                                  size_t param_value_size, void* param_value,
                                                  size_t* param_value_size_ret) {
  // Whether the handle is accepted is told by this flag and not by the pointer, since a null
  // handle can stand for the platform.
  bool is_platform = false;
  qcl_platform* platform = qcl_platform_from_handle(platform_id, is_platform);
  if (!is_platform) return CL_INVALID_PLATFORM;
  // CL_PLATFORM_ICD_SUFFIX_KHR lies outside the unbroken range of the other names, so it is
  // compared on its own.
  const bool known =
      (param_name >= kFirstPlatformInfo && param_name <= kLastPlatformInfo) || param_name == CL_PLATFORM_ICD_SUFFIX_KHR;
  if (!known) return CL_INVALID_VALUE;
  // Done after the checks, so a wrong handle or name is reported as such even where no device can
  // be had.
  if (qcl_status status = qcl_platform_ensure_device(*platform)) return qcl_status_to_cl_error(status);
  return qcl_status_to_cl_error(
      qcl_platform_get_info(*platform, param_name, param_value_size, param_value, param_value_size_ret));
}

CL_API_ENTRY cl_int CL_API_CALL clGetDeviceIDs(cl_platform_id platform_id, cl_device_type device_type,
                                               cl_uint num_entries, cl_device_id* devices, cl_uint* num_devices) {
  bool is_platform = false;
  qcl_platform* platform = qcl_platform_from_handle(platform_id, is_platform);
  if (!is_platform) return CL_INVALID_PLATFORM;
  // One known bit is enough. CL_DEVICE_TYPE_CPU passes here and ends below in CL_DEVICE_NOT_FOUND,
  // which tells a valid type without a device from an invalid type.
  if (!(device_type & kKnownDeviceTypes)) return CL_INVALID_DEVICE_TYPE;
  if ((devices && num_entries == 0) || (!devices && !num_devices)) return CL_INVALID_VALUE;
  if (qcl_status status = qcl_platform_ensure_device(*platform)) return qcl_status_to_cl_error(status);
  qcl_device* device = qcl_platform_available_device(*platform);
  // The one device answers as the default and as a GPU. A mask with several bits,
  // CL_DEVICE_TYPE_CPU | CL_DEVICE_TYPE_GPU for example, matches through its GPU bit.
  const bool matches = device && (device_type & (CL_DEVICE_TYPE_DEFAULT | CL_DEVICE_TYPE_GPU));
  if (!matches) {
    // The count is set even though the call fails, so a caller that reads only num_devices sees 0
    // and not an old value.
    if (num_devices) *num_devices = 0;
    return CL_DEVICE_NOT_FOUND;
  }
  if (devices) devices[0] = qcl_handle<cl_device_id>(device);
  if (num_devices) *num_devices = 1;
  return CL_SUCCESS;
}

CL_API_ENTRY cl_int CL_API_CALL clGetDeviceInfo(cl_device_id device_id, cl_device_info param_name,
                                                size_t param_value_size, void* param_value,
                                                size_t* param_value_size_ret) {
  qcl_device* device = qcl_cast<qcl_device>(device_id);
  if (!device) return CL_INVALID_DEVICE;
  // CL_DEVICE_IL_VERSION is let through by name, whatever qcl_device_info_is_supported says of it.
  if (param_name != CL_DEVICE_IL_VERSION && !qcl_device_info_is_supported(param_name)) return CL_INVALID_VALUE;
  static_assert(CL_DEVICE_IL_VERSION >= kFirstDeviceInfo);
  return qcl_status_to_cl_error(
      qcl_device_get_info(*device, param_name, param_value_size, param_value, param_value_size_ret));
}

// No call succeeds: a valid device gives CL_INVALID_VALUE, and the output parameters are left
// untouched.
CL_API_ENTRY cl_int CL_API_CALL clCreateSubDevices(cl_device_id in_device, const cl_device_partition_property*, cl_uint,
                                                   cl_device_id*, cl_uint*) {
  // The device cannot be partitioned.
  return qcl_cast<qcl_device>(in_device) ? CL_INVALID_VALUE : CL_INVALID_DEVICE;
}

// The device lives as long as the platform: its count does not change.
CL_API_ENTRY cl_int CL_API_CALL clRetainDevice(cl_device_id device) {
  return qcl_cast<qcl_device>(device) ? CL_SUCCESS : CL_INVALID_DEVICE;
}

// Only checks the handle, so releases need not balance retains and the device stays usable
// afterwards.
CL_API_ENTRY cl_int CL_API_CALL clReleaseDevice(cl_device_id device) {
  return qcl_cast<qcl_device>(device) ? CL_SUCCESS : CL_INVALID_DEVICE;
}

CL_API_ENTRY cl_int CL_API_CALL clGetDeviceAndHostTimer(cl_device_id device, cl_ulong* device_timestamp,
                                                        cl_ulong* host_timestamp) {
  if (!qcl_cast<qcl_device>(device)) return CL_INVALID_DEVICE;
  // Both outputs are required, and neither is written unless both are there. One reading of the
  // clock fills the two, so they are always equal.
  if (!device_timestamp || !host_timestamp) return CL_INVALID_VALUE;
  // The GPU's timestamps are read from the same clock.
  *device_timestamp = *host_timestamp = qcl_host_time_now();
  return CL_SUCCESS;
}

CL_API_ENTRY cl_int CL_API_CALL clGetHostTimer(cl_device_id device, cl_ulong* host_timestamp) {
  if (!qcl_cast<qcl_device>(device)) return CL_INVALID_DEVICE;
  if (!host_timestamp) return CL_INVALID_VALUE;
  *host_timestamp = qcl_host_time_now();
  return CL_SUCCESS;
}

CL_API_ENTRY void* CL_API_CALL clGetExtensionFunctionAddress(const char* func_name) {
  return func_name ? find_extension_function(func_name) : nullptr;
}

CL_API_ENTRY void* CL_API_CALL clGetExtensionFunctionAddressForPlatform(cl_platform_id platform,
                                                                        const char* func_name) {
  // Unlike the lookup without a platform, this one also needs a valid platform handle; a bad one
  // gives null even for a name in the table.
  if (!func_name || !qcl_cast<qcl_platform>(platform)) return nullptr;
  return find_extension_function(func_name);
}

}  // extern "C"
