// Kernels, their arguments and their launches.
#include <CL/cl.h>

#include "cl/kernel.h"
#include "cl/kernel_launch.h"
#include "cl/program.h"
#include "cl/src/entry/enqueue_checks.h"
#include "cl/src/entry/entry.h"

using namespace quor;

namespace {

constexpr cl_uint kMaxWorkDim = 3;

// The entry's checks of a range: the first fault's code.
cl_int check_range(const qcl_command_queue& queue, const qcl_kernel& kernel, cl_uint work_dim, const size_t* global,
                   const size_t* local, cl_uint wait_count, const cl_event* wait_list) {
  // Comes first because work_dim is the number of entries that the loop below, and later
  // launches_nothing, read from the application's arrays; 0 and 4 are refused before either array
  // is touched.
  if (work_dim < 1 || work_dim > kMaxWorkDim) return CL_INVALID_WORK_DIMENSION;
  if (queue.context != kernel.context) return CL_INVALID_CONTEXT;
  RETURN_ON_FAULT(check_wait_list(queue, wait_count, wait_list));
  // The local size is optional, and a null one skips this. Where it is given, each axis must be at
  // least 1 and no more than the global size, if there is one: 64 over a global 32 fails. Whether
  // the global size is a multiple of the local one is not tested here.
  if (local)
    for (cl_uint axis = 0; axis < work_dim; ++axis)
      if (local[axis] == 0 || (global && local[axis] > global[axis])) return CL_INVALID_WORK_GROUP_SIZE;
  return CL_SUCCESS;
}

// The device of a query: the kernel's only one where none is named.
qcl_device* device_of(const qcl_kernel& kernel, cl_device_id handle) {
  // The cast gives null both when no device is named and when the handle is not a device, so the
  // fallback asks qcl_object_of instead of testing device. A wrong handle therefore stays null and
  // does not quietly become the kernel's only device. With two or more devices and none named
  // there is no choice to make, and the result is null too.
  qcl_device* device = qcl_cast<qcl_device>(handle);
  if (!qcl_object_of(handle) && kernel.devices.count == 1) device = kernel.devices.list().front();
  // A real device that the kernel does not have is refused as well, so callers get either one of
  // this kernel's devices or null, which they report as CL_INVALID_DEVICE.
  return device && kernel.devices.contains(device) ? device : nullptr;
}

// Stands behind both clGetKernelSubGroupInfo and clGetKernelSubGroupInfoKHR, so that the two names
// give the same answers. The kernel is checked before the device because device_of needs the
// kernel's device list.
cl_int qcl_kernel_get_sub_group_info(cl_kernel handle, cl_device_id device_handle, cl_kernel_sub_group_info param_name,
                                     size_t input_value_size, const void* input_value, size_t param_value_size,
                                     void* param_value, size_t* param_value_size_ret) {
  qcl_kernel* kernel = qcl_cast<qcl_kernel>(handle);
  if (!kernel) return CL_INVALID_KERNEL;
  qcl_device* device = device_of(*kernel, device_handle);
  if (!device) return CL_INVALID_DEVICE;
  return qcl_status_to_cl_error(qcl_kernel_answer_sub_group_info(*kernel, *device, param_name, input_value_size,
                                                                 input_value, param_value_size, param_value,
                                                                 param_value_size_ret));
}

// Only the axes within work_dim count: with work_dim 2, global sizes of {1024, 0} launch nothing,
// while {1024, 16, 0} do launch, as the third entry is not read. work_dim must already have passed
// check_range.
bool launches_nothing(cl_uint work_dim, const size_t* global) {
  if (!global) return true;
  for (cl_uint axis = 0; axis < work_dim; ++axis)
    if (global[axis] == 0) return true;
  return false;
}

}  // namespace

extern "C" {

CL_API_ENTRY cl_kernel CL_API_CALL clCreateKernel(cl_program handle, const char* kernel_name, cl_int* errcode_ret) {
  ErrorOut error(errcode_ret);
  qcl_program* program = qcl_cast<qcl_program>(handle);
  if (!program) return error.fail(CL_INVALID_PROGRAM);
  if (!kernel_name) return error.fail(CL_INVALID_VALUE);
  qcl_status status = QCL_SUCCESS;
  qcl_kernel* kernel = qcl_kernel_create(*program, kernel_name, status);
  // A null kernel is what marks failure; only then is status turned into the application's code.
  if (!kernel) return error.fail(status);
  return error.succeed(qcl_handle<cl_kernel>(kernel));
}

CL_API_ENTRY cl_int CL_API_CALL clCreateKernelsInProgram(cl_program handle, cl_uint num_kernels, cl_kernel* kernels,
                                                         cl_uint* num_kernels_ret) {
  qcl_program* program = qcl_cast<qcl_program>(handle);
  if (!program) return CL_INVALID_PROGRAM;
  // A null kernels passes with any num_kernels, so that an application can ask for the number
  // alone; a list with room for 0 is refused.
  if (kernels && num_kernels == 0) return CL_INVALID_VALUE;
  return qcl_status_to_cl_error(qcl_kernel_create_all(*program, num_kernels, kernels, num_kernels_ret));
}

CL_API_ENTRY cl_int CL_API_CALL clRetainKernel(cl_kernel kernel) {
  // The template checks the handle and answers with the code given here when it is not a kernel.
  return retain_entry<qcl_kernel>(kernel, CL_INVALID_KERNEL);
}

CL_API_ENTRY cl_int CL_API_CALL clReleaseKernel(cl_kernel kernel) {
  return release_entry<qcl_kernel>(kernel, CL_INVALID_KERNEL);
}

CL_API_ENTRY cl_int CL_API_CALL clSetKernelArg(cl_kernel handle, cl_uint arg_index, size_t arg_size,
                                               const void* arg_value) {
  qcl_kernel* kernel = qcl_cast<qcl_kernel>(handle);
  if (!kernel) return CL_INVALID_KERNEL;
  // The check gives an OpenCL code itself, and a refused argument returns before
  // qcl_kernel_set_arg is called. The setter gives a qcl_status, which still has to be turned into
  // such a code.
  RETURN_ON_FAULT(qcl_kernel_check_arg(*kernel, arg_index, arg_size, arg_value));
  return qcl_status_to_cl_error(qcl_kernel_set_arg(*kernel, arg_index, arg_size, arg_value));
}

CL_API_ENTRY cl_int CL_API_CALL clSetKernelArgSVMPointer(cl_kernel handle, cl_uint arg_index, const void* arg_value) {
  qcl_kernel* kernel = qcl_cast<qcl_kernel>(handle);
  if (!kernel) return CL_INVALID_KERNEL;
  // Indices start at 0, so a kernel with 3 arguments takes 0 to 2. The pointer itself is not
  // examined here.
  if (arg_index >= kernel->arguments.size()) return CL_INVALID_ARG_INDEX;
  return qcl_status_to_cl_error(qcl_kernel_set_arg_svm_pointer(*kernel, arg_index, arg_value));
}

CL_API_ENTRY cl_int CL_API_CALL clGetKernelInfo(cl_kernel handle, cl_kernel_info param_name, size_t param_value_size,
                                                void* param_value, size_t* param_value_size_ret) {
  qcl_kernel* kernel = qcl_cast<qcl_kernel>(handle);
  if (!kernel) return CL_INVALID_KERNEL;
  // param_name goes on without a range test, unlike in clGetKernelArgInfo, so qcl_kernel_get_info
  // has to deal with names it does not know.
  return qcl_status_to_cl_error(
      qcl_kernel_get_info(*kernel, param_name, param_value_size, param_value, param_value_size_ret));
}

CL_API_ENTRY cl_int CL_API_CALL clGetKernelArgInfo(cl_kernel handle, cl_uint arg_index, cl_kernel_arg_info param_name,
                                                   size_t param_value_size, void* param_value,
                                                   size_t* param_value_size_ret) {
  qcl_kernel* kernel = qcl_cast<qcl_kernel>(handle);
  if (!kernel) return CL_INVALID_KERNEL;
  // Only the query's name is tested here; arg_index goes on as the application gave it.
  if (param_name < CL_KERNEL_ARG_ADDRESS_QUALIFIER || param_name > CL_KERNEL_ARG_NAME) return CL_INVALID_VALUE;
  return qcl_status_to_cl_error(
      qcl_kernel_get_arg_info(*kernel, arg_index, param_name, param_value_size, param_value, param_value_size_ret));
}

CL_API_ENTRY cl_int CL_API_CALL clGetKernelWorkGroupInfo(cl_kernel handle, cl_device_id device_handle,
                                                         cl_kernel_work_group_info param_name, size_t param_value_size,
                                                         void* param_value, size_t* param_value_size_ret) {
  qcl_kernel* kernel = qcl_cast<qcl_kernel>(handle);
  if (!kernel) return CL_INVALID_KERNEL;
  // device_handle may be null for a kernel with one device; with more, a null handle ends as
  // CL_INVALID_DEVICE.
  qcl_device* device = device_of(*kernel, device_handle);
  if (!device) return CL_INVALID_DEVICE;
  return qcl_status_to_cl_error(qcl_kernel_get_work_group_info(*kernel, *device, param_name, param_value_size,
                                                               param_value, param_value_size_ret));
}

CL_API_ENTRY cl_int CL_API_CALL clEnqueueNDRangeKernel(cl_command_queue queue_handle, cl_kernel kernel_handle,
                                                       cl_uint work_dim, const size_t* global_work_offset,
                                                       const size_t* global_work_size, const size_t* local_work_size,
                                                       cl_uint num_events_in_wait_list, const cl_event* event_wait_list,
                                                       cl_event* event) {
  qcl_command_queue* queue = qcl_cast<qcl_command_queue>(queue_handle);
  if (!queue) return CL_INVALID_COMMAND_QUEUE;
  qcl_kernel* kernel = qcl_cast<qcl_kernel>(kernel_handle);
  if (!kernel) return CL_INVALID_KERNEL;
  // Runs before the test for an empty launch, so a launch of nothing must still name a valid
  // dimension, a kernel of the queue's context and a good wait list. launches_nothing also relies
  // on the dimension checked here.
  RETURN_ON_FAULT(check_range(*queue, *kernel, work_dim, global_work_size, local_work_size, num_events_in_wait_list,
                              event_wait_list));
  // An empty launch still has a wait list and perhaps an event to serve, so a marker takes its
  // place in the queue. This also keeps a null or zero global size away from
  // qcl_command_queue_enqueue_ndrange.
  if (launches_nothing(work_dim, global_work_size))
    return qcl_status_to_cl_error(qcl_command_queue_enqueue_marker(*queue, num_events_in_wait_list, event_wait_list,
                                                                   event, qcl_command_type::Marker));
  return qcl_status_to_cl_error(qcl_command_queue_enqueue_ndrange(*queue, *kernel, work_dim, global_work_offset,
                                                                  global_work_size, local_work_size,
                                                                  num_events_in_wait_list, event_wait_list, event));
}

CL_API_ENTRY cl_int CL_API_CALL clEnqueueTask(cl_command_queue queue_handle, cl_kernel kernel_handle,
                                              cl_uint num_events_in_wait_list, const cl_event* event_wait_list,
                                              cl_event* event) {
  qcl_command_queue* queue = qcl_cast<qcl_command_queue>(queue_handle);
  if (!queue) return CL_INVALID_COMMAND_QUEUE;
  qcl_kernel* kernel = qcl_cast<qcl_kernel>(kernel_handle);
  if (!kernel) return CL_INVALID_KERNEL;
  // A task has no range to check, so the context and wait list tests of check_range are made here
  // one by one, in the same order.
  if (queue->context != kernel->context) return CL_INVALID_CONTEXT;
  RETURN_ON_FAULT(check_wait_list(*queue, num_events_in_wait_list, event_wait_list));
  return qcl_status_to_cl_error(
      qcl_command_queue_enqueue_task(*queue, *kernel, num_events_in_wait_list, event_wait_list, event));
}

CL_API_ENTRY cl_int CL_API_CALL clGetKernelSubGroupInfo(cl_kernel kernel, cl_device_id device,
                                                        cl_kernel_sub_group_info param_name, size_t input_value_size,
                                                        const void* input_value, size_t param_value_size,
                                                        void* param_value, size_t* param_value_size_ret) {
  return qcl_kernel_get_sub_group_info(kernel, device, param_name, input_value_size, input_value, param_value_size,
                                       param_value, param_value_size_ret);
}

CL_API_ENTRY cl_int CL_API_CALL clGetKernelSubGroupInfoKHR(cl_kernel kernel, cl_device_id device,
                                                           cl_kernel_sub_group_info param_name, size_t input_value_size,
                                                           const void* input_value, size_t param_value_size,
                                                           void* param_value, size_t* param_value_size_ret) {
  return qcl_kernel_get_sub_group_info(kernel, device, param_name, input_value_size, input_value, param_value_size,
                                       param_value, param_value_size_ret);
}

CL_API_ENTRY cl_kernel CL_API_CALL clCloneKernel(cl_kernel source_kernel, cl_int* errcode_ret) {
  ErrorOut error(errcode_ret);
  qcl_kernel* source = qcl_cast<qcl_kernel>(source_kernel);
  if (!source) return error.fail(CL_INVALID_KERNEL);
  qcl_status status = QCL_SUCCESS;
  qcl_kernel* kernel = qcl_kernel_clone(*source, status);
  if (!kernel) return error.fail(status);
  return error.succeed(qcl_handle<cl_kernel>(kernel));
}

CL_API_ENTRY cl_int CL_API_CALL clSetKernelExecInfo(cl_kernel handle, cl_kernel_exec_info param_name,
                                                    size_t param_value_size, const void* param_value) {
  qcl_kernel* kernel = qcl_cast<qcl_kernel>(handle);
  if (!kernel) return CL_INVALID_KERNEL;
  // A size of 0 is refused whatever the name, so an empty list of SVM pointers cannot be passed
  // through this call.
  if (!param_value || !param_value_size) return CL_INVALID_VALUE;
  if (param_name != CL_KERNEL_EXEC_INFO_SVM_PTRS && param_name != CL_KERNEL_EXEC_INFO_SVM_FINE_GRAIN_SYSTEM)
    return CL_INVALID_VALUE;
  return qcl_status_to_cl_error(qcl_kernel_set_exec_info(*kernel, param_name, param_value_size, param_value));
}

// The device does not run native kernels: every call that passes its checks is refused.
CL_API_ENTRY cl_int CL_API_CALL clEnqueueNativeKernel(cl_command_queue queue_handle,
                                                      void(CL_CALLBACK* user_func)(void*), void* args, size_t cb_args,
                                                      cl_uint num_mem_objects, const cl_mem* mem_list,
                                                      const void** args_mem_loc, cl_uint num_events_in_wait_list,
                                                      const cl_event* event_wait_list, cl_event*) {
  qcl_command_queue* queue = qcl_cast<qcl_command_queue>(queue_handle);
  if (!queue) return CL_INVALID_COMMAND_QUEUE;
  // Arguments and their size come together: a null args goes with a cb_args of 0 and no memory
  // objects, and a given args needs a size above 0.
  if (!user_func || (!args && (cb_args || num_mem_objects)) || (args && !cb_args)) return CL_INVALID_VALUE;
  // The count and both lists must be present together or absent together: 2 objects with a null
  // args_mem_loc fail, and so do 0 objects with a mem_list.
  if ((num_mem_objects == 0) != (mem_list == nullptr) || (num_mem_objects == 0) != (args_mem_loc == nullptr))
    return CL_INVALID_VALUE;
  RETURN_ON_FAULT(check_wait_list(*queue, num_events_in_wait_list, event_wait_list));
  // Each handle must name a memory object of the queue's own context; one that does not gives
  // CL_INVALID_MEM_OBJECT rather than the refusal below.
  for (cl_uint at = 0; at < num_mem_objects; ++at) {
    const qcl_mem_object* memory = qcl_cast<qcl_mem_object>(mem_list[at]);
    if (!memory || memory->context != queue->context) return CL_INVALID_MEM_OBJECT;
  }
  // By now user_func has not been called and nothing has been enqueued. The event parameter has no
  // name because it is not written on any path.
  return CL_INVALID_OPERATION;
}

}  // extern "C"
