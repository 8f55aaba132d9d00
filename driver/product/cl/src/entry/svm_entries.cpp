/*
 * Implements the OpenCL entry points that enqueue work on shared virtual memory: free, copy, fill,
 * map, unmap and migrate. They share one course: cast the queue, check the arguments, check the
 * wait list, then enqueue and translate the status. Because the enqueue comes last, a call refused
 * by these checks has queued nothing.
 */
#include <bit>

#include "cl/host_command.h"
#include "cl/queue.h"
#include "cl/src/entry/enqueue_checks.h"

using namespace quor;

namespace {

// Runs nothing itself: the enqueue call is its argument and has finished by the time this
// translates the status.
cl_int run(qcl_status status) { return qcl_status_to_cl_error(status); }

}  // namespace

extern "C" {

// Enqueues the release of a list of pointers. The callback and its user data go to the enqueue
// unchecked, and a null callback is not refused here.
CL_API_ENTRY cl_int CL_API_CALL clEnqueueSVMFree(cl_command_queue handle, cl_uint num_svm_pointers,
                                                 void* svm_pointers[], qcl_svm_free_callback pfn_free_func,
                                                 void* user_data, cl_uint num_events_in_wait_list,
                                                 const cl_event* event_wait_list, cl_event* event) {
  qcl_command_queue* queue = qcl_cast<qcl_command_queue>(handle);
  if (!queue) return CL_INVALID_COMMAND_QUEUE;
  if (num_svm_pointers == 0 || !svm_pointers) return CL_INVALID_VALUE;
  const std::span<void* const> pointers{svm_pointers, num_svm_pointers};
  // One null pointer refuses the whole list before anything is queued, so there is no partial
  // free.
  if (std::ranges::find(pointers, nullptr) != pointers.end()) return CL_INVALID_VALUE;
  if (cl_int code = check_wait_list(*queue, num_events_in_wait_list, event_wait_list)) return code;
  return run(qcl_command_queue_enqueue_svm_free(*queue, pointers, pfn_free_func, user_data, num_events_in_wait_list,
                                                event_wait_list, event));
}

CL_API_ENTRY cl_int CL_API_CALL clEnqueueSVMMemcpy(cl_command_queue handle, cl_bool blocking_copy, void* dst_ptr,
                                                   const void* src_ptr, size_t size, cl_uint num_events_in_wait_list,
                                                   const cl_event* event_wait_list, cl_event* event) {
  qcl_command_queue* queue = qcl_cast<qcl_command_queue>(handle);
  if (!queue) return CL_INVALID_COMMAND_QUEUE;
  // A copy of zero bytes is an error here, not an empty success.
  if (size == 0 || !dst_ptr || !src_ptr) return CL_INVALID_VALUE;
  const auto to = reinterpret_cast<uintptr_t>(dst_ptr);
  const auto from = reinterpret_cast<uintptr_t>(src_ptr);
  // Two ranges overlap when each starts before the other ends. With to 100, from 108 and size 16,
  // 100 < 124 and 108 < 116 hold, so the copy is refused. With size 8 the ranges only touch: 108 <
  // 108 is false and the copy goes on. The addresses are compared as integers because the pointers
  // may belong to unrelated objects.
  if (to < from + size && from < to + size) return CL_MEM_COPY_OVERLAP;
  if (cl_int code = check_wait_list(*queue, num_events_in_wait_list, event_wait_list)) return code;
  return run(qcl_command_queue_enqueue_svm_memcpy(*queue, blocking_copy != CL_FALSE, dst_ptr, src_ptr, size,
                                                  num_events_in_wait_list, event_wait_list, event));
}

CL_API_ENTRY cl_int CL_API_CALL clEnqueueSVMMemFill(cl_command_queue handle, void* svm_ptr, const void* pattern,
                                                    size_t pattern_size, size_t size, cl_uint num_events_in_wait_list,
                                                    const cl_event* event_wait_list, cl_event* event) {
  qcl_command_queue* queue = qcl_cast<qcl_command_queue>(handle);
  if (!queue) return CL_INVALID_COMMAND_QUEUE;
  // The pattern size must be a power of two up to kMaxPatternSize, and both the address and the
  // size must be multiples of it. With a pattern of 4, a size of 12 passes and a size of 10 is
  // refused, as 10 % 4 is 2; a pattern of 12 fails since it has two bits set. The zero test has to
  // stay ahead of the two remainders, which would divide by zero.
  if (!svm_ptr || !pattern || pattern_size == 0 || pattern_size > kMaxPatternSize ||
      !std::has_single_bit(pattern_size) || reinterpret_cast<uintptr_t>(svm_ptr) % pattern_size || size == 0 ||
      size % pattern_size)
    return CL_INVALID_VALUE;
  if (cl_int code = check_wait_list(*queue, num_events_in_wait_list, event_wait_list)) return code;
  return run(qcl_command_queue_enqueue_svm_fill(*queue, svm_ptr, pattern, static_cast<uint32_t>(pattern_size), size,
                                                num_events_in_wait_list, event_wait_list, event));
}

CL_API_ENTRY cl_int CL_API_CALL clEnqueueSVMMap(cl_command_queue handle, cl_bool blocking_map, cl_map_flags flags,
                                                void* svm_ptr, size_t size, cl_uint num_events_in_wait_list,
                                                const cl_event* event_wait_list, cl_event* event) {
  qcl_command_queue* queue = qcl_cast<qcl_command_queue>(handle);
  if (!queue) return CL_INVALID_COMMAND_QUEUE;
  // This entry and the unmap also require the queue to have a context, and they report its absence
  // before they look at the pointer.
  if (!queue->context) return CL_INVALID_CONTEXT;
  bool bad_flags = false;
  // Called for its verdict in bad_flags alone; the result is dropped and the flags are not passed
  // to the enqueue.
  qcl_svm_map_flags(flags, bad_flags);
  if (!svm_ptr || size == 0 || bad_flags) return CL_INVALID_VALUE;
  if (cl_int code = check_wait_list(*queue, num_events_in_wait_list, event_wait_list)) return code;
  // With blocking_map at CL_FALSE the enqueue gets false; any other value asks for a blocking map.
  return run(qcl_command_queue_enqueue_svm_map(*queue, blocking_map != CL_FALSE, svm_ptr, size, num_events_in_wait_list,
                                               event_wait_list, event));
}

CL_API_ENTRY cl_int CL_API_CALL clEnqueueSVMUnmap(cl_command_queue handle, void* svm_ptr,
                                                  cl_uint num_events_in_wait_list, const cl_event* event_wait_list,
                                                  cl_event* event) {
  qcl_command_queue* queue = qcl_cast<qcl_command_queue>(handle);
  if (!queue) return CL_INVALID_COMMAND_QUEUE;
  if (!queue->context) return CL_INVALID_CONTEXT;
  // No size is asked for: the region to unmap is named by its pointer only.
  if (!svm_ptr) return CL_INVALID_VALUE;
  if (cl_int code = check_wait_list(*queue, num_events_in_wait_list, event_wait_list)) return code;
  return run(qcl_command_queue_enqueue_svm_unmap(*queue, svm_ptr, num_events_in_wait_list, event_wait_list, event));
}

CL_API_ENTRY cl_int CL_API_CALL clEnqueueSVMMigrateMem(cl_command_queue handle, cl_uint num_svm_pointers,
                                                       const void** svm_pointers, const size_t* sizes,
                                                       cl_mem_migration_flags flags, cl_uint num_events_in_wait_list,
                                                       const cl_event* event_wait_list, cl_event* event) {
  qcl_command_queue* queue = qcl_cast<qcl_command_queue>(handle);
  if (!queue) return CL_INVALID_COMMAND_QUEUE;
  bool bad_flags = false;
  // As in the map entry, only the verdict on the flags is used.
  qcl_svm_migrate_flags(flags, bad_flags);
  if (num_svm_pointers == 0 || !svm_pointers || bad_flags) return CL_INVALID_VALUE;
  const std::span<const void* const> pointers{svm_pointers, num_svm_pointers};
  // The pointers are searched for null, but sizes is handed to the enqueue as it came, so a null
  // sizes array is not refused here.
  if (std::ranges::find(pointers, nullptr) != pointers.end()) return CL_INVALID_VALUE;
  if (cl_int code = check_wait_list(*queue, num_events_in_wait_list, event_wait_list)) return code;
  return run(
      qcl_command_queue_enqueue_svm_migrate(*queue, pointers, sizes, num_events_in_wait_list, event_wait_list, event));
}

}  // extern "C"
