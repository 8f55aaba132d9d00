/*
 * Turns the OpenCL map, unmap and migrate calls into commands on a queue, after checking their
 * arguments. Handles are cast to internal objects first, then a chain of checks runs in which the
 * first nonzero code ends the call, so nothing is enqueued on bad input. The order of the checks
 * decides which error a caller sees when several apply, and it lets later checks dereference what
 * earlier ones proved non-null. The map calls return an address and report their code through
 * ErrorOut, while unmap and migrate return the code itself.
 */
#include "cl/host_command.h"
#include "cl/queue.h"
#include "cl/src/entry/enqueue_checks.h"
#include "cl/src/entry/entry.h"

using namespace quor;

namespace {

// No flags map for reading and writing. Invalidating a region stands alone.
cl_int check_map_flags(const qcl_mem_object& memory, cl_map_flags& flags) {
  // The barred flags restrict the host, which is what a mapping serves; kernel access flags play
  // no part here.
  const bool read_barred = memory.flags & kHostReadBarred;
  const bool write_barred = memory.flags & kHostWriteBarred;
  // A plain map needs both directions, so one barred direction is enough to refuse it. The default
  // is written back through the reference, so the caller goes on with explicit flags and not with
  // 0.
  if (flags == 0) {
    if (read_barred || write_barred) return CL_INVALID_OPERATION;
    flags = CL_MAP_READ | CL_MAP_WRITE;
    return CL_SUCCESS;
  }
  // Invalidation counts as writing, so only the write bar matters for it. Joined with another
  // flag, as in CL_MAP_READ | CL_MAP_WRITE_INVALIDATE_REGION, it gives CL_INVALID_VALUE even where
  // both directions are open.
  if (flags & CL_MAP_WRITE_INVALIDATE_REGION) {
    if (flags != CL_MAP_WRITE_INVALIDATE_REGION) return CL_INVALID_VALUE;
    return write_barred ? CL_INVALID_OPERATION : CL_SUCCESS;
  }
  // Two separate tests, since CL_MAP_READ | CL_MAP_WRITE has to pass both.
  if ((flags & CL_MAP_READ) && read_barred) return CL_INVALID_OPERATION;
  if ((flags & CL_MAP_WRITE) && write_barred) return CL_INVALID_OPERATION;
  return CL_SUCCESS;
}

// May change flags: on success a 0 has become CL_MAP_READ | CL_MAP_WRITE. The result is CL_SUCCESS
// only if every check passes, the range check being the last.
cl_int check_map_buffer(qcl_command_queue* queue, qcl_mem_object* buffer, cl_map_flags& flags, size_t offset,
                        size_t size, cl_uint wait_count, const cl_event* wait_list) {
  if (!queue) return CL_INVALID_COMMAND_QUEUE;
  if (!buffer) return CL_INVALID_MEM_OBJECT;
  // Unknown bits must be refused before check_map_flags, which looks only at the bits it knows and
  // would let a lone unknown bit through as a success.
  if (flags & ~kMapFlags) return CL_INVALID_VALUE;
  if (cl_int code = check_map_flags(*buffer, flags)) return code;
  if (cl_int code = check_same_context(*queue, *buffer)) return code;
  if (cl_int code = check_no_egl_source(*buffer)) return code;
  if (cl_int code = check_wait_list(*queue, wait_count, wait_list)) return code;
  if (cl_int code = check_sub_buffer_alignment(*buffer)) return code;
  return check_range(*buffer, offset, size);
}

}  // namespace

extern "C" {

CL_API_ENTRY void* CL_API_CALL clEnqueueMapBuffer(cl_command_queue queue_handle, cl_mem buffer_handle,
                                                  cl_bool blocking_map, cl_map_flags map_flags, size_t offset,
                                                  size_t size, cl_uint num_events_in_wait_list,
                                                  const cl_event* event_wait_list, cl_event* event,
                                                  cl_int* errcode_ret) {
  ErrorOut error(errcode_ret);
  qcl_command_queue* queue = qcl_cast<qcl_command_queue>(queue_handle);
  qcl_mem_object* buffer = as_buffer(buffer_handle);
  // map_flags is this function's own copy of the argument, and the check may fill it in; the
  // enqueue below has to use it after this call.
  if (cl_int code = check_map_buffer(queue, buffer, map_flags, offset, size, num_events_in_wait_list, event_wait_list))
    return error.fail(code);
  // A size of 0 that passed the checks is only reported to the context, not refused: the command
  // is still enqueued, so the wait list and the event go through the usual path. The queue can be
  // dereferenced because check_map_buffer has ruled out null.
  if (size == 0) qcl_context_notify(*queue->context, qcl_message_level::Info, "Mapping an area of 0 bytes (NOOP)");
  qcl_status status = QCL_SUCCESS;
  uint8_t* address =
      qcl_command_queue_enqueue_map_buffer(*queue, *buffer, blocking_map != CL_FALSE, map_flags, offset, size,
                                           num_events_in_wait_list, event_wait_list, event, status);
  // A null address is the sign of failure, and status is consulted only then.
  return address ? error.succeed(static_cast<void*>(address)) : error.fail(status);
}

CL_API_ENTRY void* CL_API_CALL clEnqueueMapImage(cl_command_queue queue_handle, cl_mem image_handle,
                                                 cl_bool blocking_map, cl_map_flags map_flags, const size_t* origin,
                                                 const size_t* region, size_t* image_row_pitch,
                                                 size_t* image_slice_pitch, cl_uint num_events_in_wait_list,
                                                 const cl_event* event_wait_list, cl_event* event,
                                                 cl_int* errcode_ret) {
  ErrorOut error(errcode_ret);
  // Tested ahead of the queue, so a null origin gives CL_INVALID_VALUE even when the queue handle
  // is bad as well.
  if (!origin) return error.fail(CL_INVALID_VALUE);
  qcl_command_queue* queue = qcl_cast<qcl_command_queue>(queue_handle);
  if (!queue) return error.fail(CL_INVALID_COMMAND_QUEUE);
  if (cl_int code = check_device_images(*queue)) return error.fail(code);
  qcl_mem_object* image = as_image(image_handle);
  if (!image) return error.fail(CL_INVALID_MEM_OBJECT);
  if (cl_int code = check_no_egl_source(*image)) return error.fail(code);
  if (map_flags & ~kMapFlags) return error.fail(CL_INVALID_VALUE);
  if (cl_int code = check_map_flags(*image, map_flags)) return error.fail(code);
  // A 1D array counts as having slices although each of its layers is a single row. For other
  // kinds, such as a plain 2D image, the caller may leave image_slice_pitch null.
  const bool has_slices =
      image->kind == MemKind::Image3d || image->kind == MemKind::Image2dArray || image->kind == MemKind::Image1dArray;
  // The row pitch is needed for every kind because it is dereferenced for the enqueue call below.
  // The slice pitch is handed on as a pointer, so it can stay null where there are no slices.
  if (!image_row_pitch || (has_slices && !image_slice_pitch)) return error.fail(CL_INVALID_VALUE);
  if (cl_int code = check_same_context(*queue, *image)) return error.fail(code);
  if (cl_int code = check_wait_list(*queue, num_events_in_wait_list, event_wait_list)) return error.fail(code);
  // The region has to be known as valid before check_limits measures it together with the origin.
  if (!region_is_valid(region)) return error.fail(CL_INVALID_VALUE);
  if (cl_int code = check_format(*queue, *image)) return error.fail(code);
  if (cl_int code = check_limits(*queue, *image, origin, region)) return error.fail(code);
  qcl_status status = QCL_SUCCESS;
  uint8_t* address = qcl_command_queue_enqueue_map_image(*queue, *image, blocking_map != CL_FALSE, map_flags, origin,
                                                         region, *image_row_pitch, image_slice_pitch,
                                                         num_events_in_wait_list, event_wait_list, event, status);
  return address ? error.succeed(static_cast<void*>(address)) : error.fail(status);
}

CL_API_ENTRY cl_int CL_API_CALL clEnqueueUnmapMemObject(cl_command_queue queue_handle, cl_mem memory_handle,
                                                        void* mapped_ptr, cl_uint num_events_in_wait_list,
                                                        const cl_event* event_wait_list, cl_event* event) {
  qcl_command_queue* queue = qcl_cast<qcl_command_queue>(queue_handle);
  if (!queue) return CL_INVALID_COMMAND_QUEUE;
  qcl_mem_object* memory = qcl_cast<qcl_mem_object>(memory_handle);
  // Buffers and images share this entry, so the handle is cast without asking for either kind;
  // only pipes are turned away.
  if (!memory || memory->kind == MemKind::Pipe) return CL_INVALID_MEM_OBJECT;
  if (cl_int code = check_same_context(*queue, *memory)) return code;
  if (cl_int code = check_wait_list(*queue, num_events_in_wait_list, event_wait_list)) return code;
  // Only null is caught here. The address itself goes to the enqueue call as given, and a failure
  // there comes back through the translated status.
  if (!mapped_ptr) return CL_INVALID_VALUE;
  if (cl_int code = check_no_egl_source(*memory)) return code;
  return qcl_status_to_cl_error(
      qcl_command_queue_enqueue_unmap(*queue, *memory, mapped_ptr, num_events_in_wait_list, event_wait_list, event));
}

CL_API_ENTRY cl_int CL_API_CALL clEnqueueMigrateMemObjects(cl_command_queue queue_handle, cl_uint num_mem_objects,
                                                           const cl_mem* mem_objects, cl_mem_migration_flags flags,
                                                           cl_uint num_events_in_wait_list,
                                                           const cl_event* event_wait_list, cl_event* event) {
  qcl_command_queue* queue = qcl_cast<qcl_command_queue>(queue_handle);
  if (!queue) return CL_INVALID_COMMAND_QUEUE;
  // Flags of 0 pass, since only bits outside kMigrationFlags are refused. An empty list is an
  // error and not a call without effect.
  if (num_mem_objects == 0 || !mem_objects || (flags & ~kMigrationFlags)) return CL_INVALID_VALUE;
  // The whole list is checked before the command is enqueued, so one bad handle at the end still
  // stops the call. The first bad entry decides the code.
  for (cl_uint at = 0; at < num_mem_objects; ++at) {
    qcl_mem_object* memory = qcl_cast<qcl_mem_object>(mem_objects[at]);
    if (!memory) return CL_INVALID_MEM_OBJECT;
    if (cl_int code = check_same_context(*queue, *memory)) return code;
  }
  if (cl_int code = check_wait_list(*queue, num_events_in_wait_list, event_wait_list)) return code;
  return qcl_status_to_cl_error(
      qcl_command_queue_enqueue_migrate(*queue, num_events_in_wait_list, event_wait_list, event));
}

}  // extern "C"
