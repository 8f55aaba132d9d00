// Sharing images with EGL.
#include <CL/cl_egl.h>

#include "cl/egl_sharing.h"
#include "cl/src/entry/enqueue_checks.h"
#include "cl/src/entry/entry.h"

using namespace quor;

namespace {

constexpr const char* kDeviceWithoutSharing =
    "CL memory objects created using the CL/EGL image sharing extension cannot be used with a CL device that does not "
    "support the extension";

using Transfer = qcl_status (*)(qcl_command_queue&, uint32_t, qcl_mem_object* const*, uint32_t, const cl_event*,
                                cl_event*);

// A handle from another context gets the same error as a handle that is no memory object. A memory
// object of this context that was not made from an EGL image gets the EGL error instead. The
// commands rely on this test when they use the interop record.
cl_int check_egl_object(const qcl_command_queue& queue, cl_mem handle, qcl_mem_object*& memory) {
  memory = qcl_cast<qcl_mem_object>(handle);
  if (!memory || memory->context != queue.context) return CL_INVALID_MEM_OBJECT;
  return memory->interop ? CL_SUCCESS : CL_INVALID_EGL_OBJECT_KHR;
}

cl_int enqueue_transfer(cl_command_queue handle, cl_uint count, const cl_mem* objects, cl_uint wait_count,
                        const cl_event* wait_list, cl_event* event, Transfer transfer) {
  qcl_command_queue* queue = qcl_cast<qcl_command_queue>(handle);
  if (!queue) return CL_INVALID_COMMAND_QUEUE;
  // The queue's device is tested before the arguments, so a device without sharing gives this
  // error and a message to the context even for an empty list.
  if (!(queue->device->capabilities & static_cast<uint32_t>(qcl_device_capability::EglImageSharing))) {
    qcl_context_notify(*queue->context, qcl_message_level::Error, kDeviceWithoutSharing);
    return CL_INVALID_OPERATION;
  }
  // Count and list must agree: zero with null passes and goes on as an empty transfer, while zero
  // with a list, or two with null, is an invalid value.
  if ((count == 0) != (objects == nullptr)) return CL_INVALID_VALUE;
  cmem_array<qcl_mem_object*> memory(queue->context->opencl().heap);
  // The array gets its full length here because the loop below writes by index.
  if (failed(memory.resize(count))) return CL_OUT_OF_HOST_MEMORY;
  // Every object is checked before anything is enqueued, so a bad third handle leaves the first
  // two untouched.
  for (cl_uint at = 0; at < count; ++at) RETURN_ON_FAULT(check_egl_object(*queue, objects[at], memory[at]));
  RETURN_ON_FAULT(check_wait_list(*queue, wait_count, wait_list));
  // The array only lends its pointers. The transfer copies them into its command and retains the
  // objects, so the array may go when this function returns.
  return qcl_status_to_cl_error(transfer(*queue, count, memory.data(), wait_count, wait_list, event));
}

}  // namespace

extern "C" {

CL_API_ENTRY cl_mem CL_API_CALL clCreateFromEGLImageKHR(cl_context context_handle, CLeglDisplayKHR display,
                                                        CLeglImageKHR image, cl_mem_flags flags,
                                                        const cl_egl_image_properties_khr* properties,
                                                        cl_int* errcode_ret) {
  ErrorOut error(errcode_ret);
  qcl_context* context = qcl_cast<qcl_context>(context_handle);
  if (!context) return error.fail(CL_INVALID_CONTEXT);
  // The pixels come from the EGL image, so flags that involve a host pointer are refused. A
  // property list may be null or empty, but its first word must be zero.
  if ((flags & kMemHostPointerFlags) || !qcl_mem_flags_are_valid(flags) || (properties && *properties))
    return error.fail(CL_INVALID_VALUE);
  qcl_status status = QCL_SUCCESS;
  qcl_mem_object* memory =
      qcl_mem_create_from_egl_image(*context, qcl_mem_flags_with_access(flags), display, image, status);
  if (!memory) return error.fail(status);
  return error.succeed(qcl_handle<cl_mem>(memory));
}

// Acquire and release differ only in the function they pass on, so both give the same errors in
// the same order.
CL_API_ENTRY cl_int CL_API_CALL clEnqueueAcquireEGLObjectsKHR(cl_command_queue queue, cl_uint num_objects,
                                                              const cl_mem* mem_objects,
                                                              cl_uint num_events_in_wait_list,
                                                              const cl_event* event_wait_list, cl_event* event) {
  return enqueue_transfer(queue, num_objects, mem_objects, num_events_in_wait_list, event_wait_list, event,
                          qcl_command_queue_acquire_egl_objects);
}

CL_API_ENTRY cl_int CL_API_CALL clEnqueueReleaseEGLObjectsKHR(cl_command_queue queue, cl_uint num_objects,
                                                              const cl_mem* mem_objects,
                                                              cl_uint num_events_in_wait_list,
                                                              const cl_event* event_wait_list, cl_event* event) {
  return enqueue_transfer(queue, num_objects, mem_objects, num_events_in_wait_list, event_wait_list, event,
                          qcl_command_queue_release_egl_objects);
}

}  // extern "C"
