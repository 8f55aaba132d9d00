// The entry points of what this driver does not do yet. Each fails as an application can tell apart from a bad
// argument: the operation is not available.
#include <CL/cl.h>
#include <CL/cl_egl.h>
#include <CL/cl_ext.h>

#include "cl/vendor.h"

namespace {

constexpr cl_int kNotAvailable = CL_INVALID_OPERATION;

// For the entries that create an object.
std::nullptr_t refused(cl_int* errcode_ret) {
  if (errcode_ret) *errcode_ret = kNotAvailable;
  return nullptr;
}

}  // namespace

extern "C" {

CL_API_ENTRY cl_mem CL_API_CALL clCreateFromEGLImageKHR(cl_context, CLeglDisplayKHR, CLeglImageKHR, cl_mem_flags,
                                                        const cl_egl_image_properties_khr*, cl_int* errcode_ret) {
  return refused(errcode_ret);
}

CL_API_ENTRY cl_int CL_API_CALL clEnqueueAcquireEGLObjectsKHR(cl_command_queue, cl_uint, const cl_mem*, cl_uint,
                                                              const cl_event*, cl_event*) {
  return kNotAvailable;
}

CL_API_ENTRY cl_int CL_API_CALL clEnqueueReleaseEGLObjectsKHR(cl_command_queue, cl_uint, const cl_mem*, cl_uint,
                                                              const cl_event*, cl_event*) {
  return kNotAvailable;
}

}  // extern "C"
