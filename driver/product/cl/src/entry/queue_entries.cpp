/*
 * Implements the OpenCL entry points that create, query, change, flush and release command queues.
 * The creation variants all meet in create_queue, which reads a zero-ended property list into a
 * description and hands that to qcl_command_queue_create. The other entries cast the handle, check
 * the arguments and translate the status of one internal call. Releasing differs: it flushes the
 * queue before it gives up the reference.
 */
#include <CL/cl_ext.h>

#include <algorithm>
#include <array>

#include "cl/context.h"
#include "cl/queue.h"
#include "cl/src/entry/entry.h"

namespace quor {
namespace {

// Common path of all queue creation. A null device is refused first, then bad properties, and only
// then a device outside the context, so a foreign device with bad properties gets the property
// error.
cl_command_queue create_queue(cl_context context_handle, cl_device_id device_handle,
                              const cl_queue_properties* properties, cl_int* errcode_ret) {
  ErrorOut error(errcode_ret);
  qcl_context* context = qcl_cast<qcl_context>(context_handle);
  if (!context) return error.fail(CL_INVALID_CONTEXT);
  qcl_device* device = qcl_cast<qcl_device>(device_handle);
  if (!device) return error.fail(CL_INVALID_DEVICE);
  // The caller's list is read completely here; creation works from this description and does not
  // receive the list.
  qcl_queue_properties read;
  if (cl_int code = qcl_queue_read_properties(properties, read)) return error.fail(code);
  if (std::ranges::find(context->device_list(), device) == context->device_list().end())
    return error.fail(CL_INVALID_DEVICE);
  qcl_status status = QCL_SUCCESS;
  qcl_command_queue* queue = qcl_command_queue_create(*context, *device, read, status);
  return queue ? error.succeed(qcl_handle<cl_command_queue>(queue)) : error.fail(status);
}

}  // namespace

// Sits outside the unnamed namespace, so other code in the library can create a queue the same way
// as the entry point does.
cl_command_queue qcl_create_command_queue_with_properties(cl_context context, cl_device_id device,
                                                          const cl_queue_properties* properties, cl_int* errcode_ret) {
  return create_queue(context, device, properties, errcode_ret);
}

}  // namespace quor

using namespace quor;

extern "C" {

CL_API_ENTRY cl_command_queue CL_API_CALL clCreateCommandQueue(cl_context context, cl_device_id device,
                                                               cl_command_queue_properties properties,
                                                               cl_int* errcode_ret) {
  // Rewrites the single bit field as a property list of one pair and a closing 0.
  // CL_QUEUE_PROFILING_ENABLE, which is 2, becomes {CL_QUEUE_PROPERTIES, 2, 0}. With properties 0
  // the value is 0 as well, but it stands in the value place, so it does not end the list early.
  const std::array<cl_queue_properties, 3> list = {CL_QUEUE_PROPERTIES, properties, 0};
  return create_queue(context, device, list.data(), errcode_ret);
}

CL_API_ENTRY cl_command_queue CL_API_CALL clCreateCommandQueueWithProperties(cl_context context, cl_device_id device,
                                                                             const cl_queue_properties* properties,
                                                                             cl_int* errcode_ret) {
  return qcl_create_command_queue_with_properties(context, device, properties, errcode_ret);
}

CL_API_ENTRY cl_command_queue CL_API_CALL clCreateCommandQueueWithPropertiesKHR(
    cl_context context, cl_device_id device, const cl_queue_properties_khr* properties, cl_int* errcode_ret) {
  return create_queue(context, device, properties, errcode_ret);
}

CL_API_ENTRY cl_int CL_API_CALL clRetainCommandQueue(cl_command_queue handle) {
  return retain_entry<qcl_command_queue>(handle, CL_INVALID_COMMAND_QUEUE);
}

// A queue whose flush fails keeps its reference.
CL_API_ENTRY cl_int CL_API_CALL clReleaseCommandQueue(cl_command_queue handle) {
  // The flush runs on each release, not just on the last one, and its failure is returned to the
  // application, which then still owns its reference.
  qcl_command_queue* queue = qcl_cast<qcl_command_queue>(handle);
  if (!queue) return CL_INVALID_COMMAND_QUEUE;
  if (qcl_status status = qcl_command_queue_flush(*queue)) return qcl_status_to_cl_error(status);
  // This may drop the last reference, so the queue must not be touched after this line.
  qcl_release(queue);
  return CL_SUCCESS;
}

CL_API_ENTRY cl_int CL_API_CALL clGetCommandQueueInfo(cl_command_queue handle, cl_command_queue_info param_name,
                                                      size_t param_value_size, void* param_value,
                                                      size_t* param_value_size_ret) {
  qcl_command_queue* queue = qcl_cast<qcl_command_queue>(handle);
  if (!queue) return CL_INVALID_COMMAND_QUEUE;
  // The range test has to come before the subtraction below, which is unsigned and would wrap for
  // a smaller name.
  if (param_name < CL_QUEUE_CONTEXT || param_name > CL_QUEUE_DEVICE_DEFAULT) return CL_INVALID_VALUE;
  // The internal query takes an offset from CL_QUEUE_CONTEXT instead of the cl name:
  // CL_QUEUE_CONTEXT becomes 0 and CL_QUEUE_DEVICE becomes 1.
  return qcl_status_to_cl_error(qcl_command_queue_get_info(*queue, param_name - CL_QUEUE_CONTEXT, param_value_size,
                                                           param_value, param_value_size_ret));
}

CL_API_ENTRY cl_int CL_API_CALL clSetCommandQueueProperty(cl_command_queue handle,
                                                          cl_command_queue_properties properties, cl_bool enable,
                                                          cl_command_queue_properties* old_properties) {
  qcl_command_queue* queue = qcl_cast<qcl_command_queue>(handle);
  if (!queue) return CL_INVALID_COMMAND_QUEUE;
  // Two different refusals: a bit outside kQueuePropertyMask is no property at all, while a bit
  // that passes this test but is outside kDeviceQueueProperties is a known one that is not
  // supported. The wider mask goes first so that an unknown bit gets CL_INVALID_VALUE.
  if (properties & ~kQueuePropertyMask) return CL_INVALID_VALUE;
  if (properties & ~kDeviceQueueProperties) return CL_INVALID_QUEUE_PROPERTIES;
  // Any value of enable other than CL_FALSE switches the properties on.
  return qcl_status_to_cl_error(qcl_command_queue_set_property(*queue, properties, enable != CL_FALSE, old_properties));
}

// Makes a queue the default on-device queue of a device. Here the device handle is checked before
// the context, so with both wrong the result is CL_INVALID_DEVICE.
CL_API_ENTRY cl_int CL_API_CALL clSetDefaultDeviceCommandQueue(cl_context context_handle, cl_device_id device_handle,
                                                               cl_command_queue queue_handle) {
  qcl_device* device = qcl_cast<qcl_device>(device_handle);
  if (!device) return CL_INVALID_DEVICE;
  qcl_context* context = qcl_cast<qcl_context>(context_handle);
  if (!context) return CL_INVALID_CONTEXT;
  if (std::ranges::find(context->device_list(), device) == context->device_list().end()) return CL_INVALID_DEVICE;
  qcl_command_queue* queue = qcl_cast<qcl_command_queue>(queue_handle);
  if (!queue) return CL_INVALID_COMMAND_QUEUE;
  // The queue must come from the same context that was passed, or the default would cross
  // contexts.
  if (queue->context != context) return CL_INVALID_CONTEXT;
  // A host queue is a good handle but cannot be a default device queue, so it gets the same code
  // as a bad handle.
  if (!queue->has(kQueueOnDevice)) return CL_INVALID_COMMAND_QUEUE;
  return qcl_status_to_cl_error(qcl_command_queue_set_default_device_queue(*context, *device, *queue));
}

CL_API_ENTRY cl_int CL_API_CALL clFlush(cl_command_queue handle) {
  qcl_command_queue* queue = qcl_cast<qcl_command_queue>(handle);
  if (!queue) return CL_INVALID_COMMAND_QUEUE;
  // The same flush that clReleaseCommandQueue runs before it lets go of its reference.
  return qcl_status_to_cl_error(qcl_command_queue_flush(*queue));
}

CL_API_ENTRY cl_int CL_API_CALL clFinish(cl_command_queue handle) {
  qcl_command_queue* queue = qcl_cast<qcl_command_queue>(handle);
  if (!queue) return CL_INVALID_COMMAND_QUEUE;
  return qcl_status_to_cl_error(qcl_command_queue_finish(*queue));
}

}  // extern "C"
