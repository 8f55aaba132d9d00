/*
 * Implements the OpenCL entry points for markers and barriers, old and new. All of them end in
 * enqueue_marker, which makes one internal call and lets the command type tell the two apart; the
 * older entries only add the argument checks that their own signatures need.
 */
#include "cl/queue.h"
#include "cl/src/entry/enqueue_checks.h"

using namespace quor;

namespace {

// Casts the queue itself, so callers pass the raw handle. A wait count of 0 with a null list means
// that no events are named, and event may be null when the caller wants none back.
cl_int enqueue_marker(cl_command_queue handle, cl_uint wait_count, const cl_event* wait_list, cl_event* event,
                      qcl_command_type type) {
  qcl_command_queue* queue = qcl_cast<qcl_command_queue>(handle);
  if (!queue) return CL_INVALID_COMMAND_QUEUE;
  if (cl_int code = check_wait_list(*queue, wait_count, wait_list)) return code;
  return qcl_status_to_cl_error(qcl_command_queue_enqueue_marker(*queue, wait_count, wait_list, event, type));
}

}  // namespace

extern "C" {

CL_API_ENTRY cl_int CL_API_CALL clEnqueueMarkerWithWaitList(cl_command_queue queue, cl_uint num_events_in_wait_list,
                                                            const cl_event* event_wait_list, cl_event* event) {
  return enqueue_marker(queue, num_events_in_wait_list, event_wait_list, event, qcl_command_type::Marker);
}

CL_API_ENTRY cl_int CL_API_CALL clEnqueueBarrierWithWaitList(cl_command_queue queue, cl_uint num_events_in_wait_list,
                                                             const cl_event* event_wait_list, cl_event* event) {
  return enqueue_marker(queue, num_events_in_wait_list, event_wait_list, event, qcl_command_type::Barrier);
}

CL_API_ENTRY cl_int CL_API_CALL clEnqueueMarker(cl_command_queue queue, cl_event* event) {
  // The helper casts the handle again, but the test is needed here too: with a bad queue and a
  // null event, the queue error must win.
  if (!qcl_cast<qcl_command_queue>(queue)) return CL_INVALID_COMMAND_QUEUE;
  // The event is the only result of this older call, so it is required, unlike in
  // clEnqueueMarkerWithWaitList.
  if (!event) return CL_INVALID_VALUE;
  return enqueue_marker(queue, 0, nullptr, event, qcl_command_type::Marker);
}

// A barrier that waits for the listed events and returns no event.
CL_API_ENTRY cl_int CL_API_CALL clEnqueueWaitForEvents(cl_command_queue queue, cl_uint num_events,
                                                       const cl_event* event_list) {
  if (!qcl_cast<qcl_command_queue>(queue)) return CL_INVALID_COMMAND_QUEUE;
  // An empty list is refused here because enqueue_marker would take it as a barrier without named
  // events, which is what clEnqueueBarrier asks for.
  if (num_events == 0 || !event_list) return CL_INVALID_VALUE;
  return enqueue_marker(queue, num_events, event_list, nullptr, qcl_command_type::Barrier);
}

CL_API_ENTRY cl_int CL_API_CALL clEnqueueBarrier(cl_command_queue queue) {
  return enqueue_marker(queue, 0, nullptr, nullptr, qcl_command_type::Barrier);
}

}  // extern "C"
