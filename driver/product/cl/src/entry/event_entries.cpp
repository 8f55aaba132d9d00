/*
 * Checks what an application passes about events, hands the call to the event code, and turns the
 * qcl_status that comes back into an OpenCL error code. The entries that take an event handle turn
 * it into a qcl_event first and answer CL_INVALID_EVENT where that fails. Retain and release go
 * through the templates that kernels use too. Nothing is kept here between calls; state lives in
 * the event objects.
 */
#include "cl/context.h"
#include "cl/event.h"
#include "cl/queue.h"
#include "cl/src/entry/entry.h"

using namespace quor;

extern "C" {

CL_API_ENTRY cl_int CL_API_CALL clWaitForEvents(cl_uint num_events, const cl_event* event_list) {
  if (num_events == 0 || !event_list) return CL_INVALID_VALUE;
  if (cl_int code = qcl_check_event_wait_list(num_events, event_list, nullptr)) return code;
  return qcl_status_to_cl_error(qcl_wait_for_events(num_events, event_list));
}

CL_API_ENTRY cl_int CL_API_CALL clGetEventInfo(cl_event handle, cl_event_info param_name, size_t param_value_size,
                                               void* param_value, size_t* param_value_size_ret) {
  qcl_event* event = qcl_cast<qcl_event>(handle);
  if (!event) return CL_INVALID_EVENT;
  if (param_name < CL_EVENT_COMMAND_QUEUE || param_name > CL_EVENT_CONTEXT) return CL_INVALID_VALUE;
  // The range test above lets the query go on as an index from zero: CL_EVENT_COMMAND_QUEUE gives
  // 0 and CL_EVENT_CONTEXT gives 4.
  return qcl_status_to_cl_error(qcl_event_get_info(*event, param_name - CL_EVENT_COMMAND_QUEUE, param_value_size,
                                                   param_value, param_value_size_ret));
}

CL_API_ENTRY cl_event CL_API_CALL clCreateUserEvent(cl_context context_handle, cl_int* errcode_ret) {
  // The application may pass a null errcode_ret; the code then goes to a word inside error, so no
  // return below needs a test.
  ErrorOut error(errcode_ret);
  qcl_context* context = qcl_cast<qcl_context>(context_handle);
  if (!context) return error.fail(CL_INVALID_CONTEXT);
  qcl_status status = QCL_SUCCESS;
  qcl_event* event = qcl_user_event_create(*context, status);
  return event ? error.succeed(qcl_handle<cl_event>(event)) : error.fail(status);
}

CL_API_ENTRY cl_int CL_API_CALL clRetainEvent(cl_event handle) {
  return retain_entry<qcl_event>(handle, CL_INVALID_EVENT);
}

CL_API_ENTRY cl_int CL_API_CALL clReleaseEvent(cl_event handle) {
  return release_entry<qcl_event>(handle, CL_INVALID_EVENT);
}

CL_API_ENTRY cl_int CL_API_CALL clSetUserEventStatus(cl_event handle, cl_int execution_status) {
  qcl_event* event = qcl_cast<qcl_event>(handle);
  // A command's own event is refused like a bad handle: only a user event takes its status from
  // the application.
  if (!event || event->command_type != qcl_command_type::User) return CL_INVALID_EVENT;
  // CL_COMPLETE is 0 and errors are negative, so 0 and -5 pass while CL_RUNNING, which is 1, does
  // not.
  if (execution_status > CL_COMPLETE) return CL_INVALID_VALUE;
  return qcl_status_to_cl_error(qcl_user_event_set_status(*event, execution_status));
}

CL_API_ENTRY cl_int CL_API_CALL clSetEventCallback(
    cl_event handle, cl_int command_exec_callback_type,
    void(CL_CALLBACK* pfn_notify)(cl_event event, cl_int event_command_status, void* user_data), void* user_data) {
  qcl_event* event = qcl_cast<qcl_event>(handle);
  if (!event) return CL_INVALID_EVENT;
  // The states run down from CL_SUBMITTED at 2 through CL_RUNNING to CL_COMPLETE at 0; CL_QUEUED,
  // at 3, is refused, and so is a negative code.
  if (!pfn_notify || command_exec_callback_type < CL_COMPLETE || command_exec_callback_type > CL_SUBMITTED)
    return CL_INVALID_VALUE;
  return qcl_status_to_cl_error(qcl_event_set_callback(*event, command_exec_callback_type, pfn_notify, user_data));
}

CL_API_ENTRY cl_int CL_API_CALL clGetEventProfilingInfo(cl_event handle, cl_profiling_info param_name,
                                                        size_t param_value_size, void* param_value,
                                                        size_t* param_value_size_ret) {
  qcl_event* event = qcl_cast<qcl_event>(handle);
  if (!event) return CL_INVALID_EVENT;
  if (param_name < CL_PROFILING_COMMAND_QUEUED || param_name > CL_PROFILING_COMMAND_END) return CL_INVALID_VALUE;
  return qcl_status_to_cl_error(qcl_event_get_profiling_info(*event, param_name - CL_PROFILING_COMMAND_QUEUED,
                                                             param_value_size, param_value, param_value_size_ret));
}

}  // extern "C"
