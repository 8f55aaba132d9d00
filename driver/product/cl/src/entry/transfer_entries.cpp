/*
 * Validates the arguments of OpenCL's buffer read, write, fill and copy commands and passes the
 * accepted ones to the command queue. Handles are resolved to driver objects before anything reads
 * them; objects, wait list, ranges and rectangle layout are then checked in an order that differs
 * between commands. That order is visible to applications: when several arguments are wrong, the
 * first failing check picks the error code. Reads, writes and copies are described as a
 * qcl_transfer of two sides and a region and end in run(), while a fill has its own queue
 * function.
 */
#include <bit>

#include "cl/context.h"
#include "cl/host_command.h"
#include "cl/queue.h"
#include "cl/src/entry/enqueue_checks.h"

namespace quor {
namespace {

// Last step of the transfers: the queue answers with a qcl_status, which the API's callers must
// see as a cl_int error.
cl_int run(qcl_command_queue& queue, const qcl_transfer& transfer, cl_uint wait_count, const cl_event* wait_list,
           cl_event* event) {
  return qcl_status_to_cl_error(qcl_command_queue_enqueue_transfer(queue, transfer, wait_count, wait_list, event));
}

// Reads and writes between a buffer and host memory share their checks but for the direction of host access.
cl_int transfer_buffer(cl_command_queue queue_handle, cl_mem buffer_handle, bool to_host, cl_bool blocking,
                       size_t offset, size_t size, void* ptr, cl_uint wait_count, const cl_event* wait_list,
                       cl_event* event) {
  qcl_command_queue* queue = qcl_cast<qcl_command_queue>(queue_handle);
  if (!queue) return CL_INVALID_COMMAND_QUEUE;
  qcl_mem_object* buffer = as_buffer(buffer_handle);
  if (!buffer) return CL_INVALID_MEM_OBJECT;
  // The flag follows the direction, so a buffer that bars host reads is not refused here for a
  // write.
  RETURN_ON_FAULT(check_host_access(*buffer, to_host ? kHostReadBarred : kHostWriteBarred));
  if (!ptr) return CL_INVALID_VALUE;
  RETURN_ON_FAULT(check_no_egl_source(*buffer));
  RETURN_ON_FAULT(check_same_context(*queue, *buffer));
  RETURN_ON_FAULT(check_wait_list(*queue, wait_count, wait_list));
  RETURN_ON_FAULT(check_sub_buffer_alignment(*buffer));
  RETURN_ON_FAULT(check_range(*buffer, offset, size));
  // An empty transfer is reported but not refused: it goes on to the queue with region {0, 1, 1},
  // along with its wait list and event. clEnqueueCopyBuffer treats a size of 0 differently.
  if (size == 0)
    qcl_context_notify(*queue->context, qcl_message_level::Info,
                       to_host ? "Reading an area of 0 bytes (NOOP)" : "Writing an area of 0 bytes (NOOP)");
  // No pitches are given, since the region below is one row of one slice and a pitch counts only
  // from the second row or slice on. For 4096 bytes the region is {4096, 1, 1}. The offset applies
  // to the buffer alone; the host side starts at ptr itself.
  const qcl_transfer_side object{.memory = buffer, .offset = offset};
  const qcl_transfer_side host{.host = static_cast<uint8_t*>(ptr)};
  const qcl_transfer transfer{
      .type = to_host ? qcl_command_type::ReadBuffer : qcl_command_type::WriteBuffer,
      .blocking = blocking != CL_FALSE,
      .source = to_host ? object : host,
      .destination = to_host ? host : object,
      .region = {size, 1, 1},
  };
  return run(*queue, transfer, wait_count, wait_list, event);
}

// The pitches of one side of a rectangle: 0 takes the smallest. `checked` computes the slice's smallest size with an
// overflow check.
cl_int complete_pitches(const size_t* region, size_t& row_pitch, size_t& slice_pitch, bool checked) {
  // Both pitches are updated in place, so callers must compute offsets only after this returns.
  // With region {64, 4, 2} and both pitches 0, row_pitch becomes 64, smallest 4 * 64 = 256 and
  // slice_pitch 256; with a row_pitch of 100, smallest is 400.
  if (row_pitch == 0) row_pitch = region[0];
  // Rows may not run into each other: a pitch of 48 for rows of 64 bytes is refused.
  if (row_pitch < region[0]) return CL_INVALID_VALUE;
  size_t smallest = 0;
  if (__builtin_mul_overflow(region[1], row_pitch, &smallest)) {
    if (checked) return CL_INVALID_VALUE;
    smallest = region[1] * row_pitch;
  }
  // Has to follow the completion of the row pitch, because the default slice is built from the
  // final row_pitch and not from region[0].
  if (slice_pitch == 0) slice_pitch = smallest;
  if (slice_pitch < smallest && slice_pitch % row_pitch != 0) return CL_INVALID_VALUE;
  return CL_SUCCESS;
}

// Gives the position of a rectangle's first byte. origin[0] is in bytes, origin[1] in rows and
// origin[2] in slices: origin {16, 2, 1} with pitches 256 and 4096 gives 16 + 512 + 4096 = 4624.
// The pitches must have gone through complete_pitches, since a 0 left in place would drop the rows
// or slices from the sum.
uint64_t rect_offset(const size_t* origin, size_t row_pitch, size_t slice_pitch) {
  return origin[0] + origin[1] * row_pitch + origin[2] * slice_pitch;
}

// Rectangular counterpart of transfer_buffer, for both directions. The four pitches are by-value
// parameters that complete_pitches overwrites, so after those calls they hold the layout in effect
// and not what the application passed.
cl_int transfer_rect(cl_command_queue queue_handle, cl_mem buffer_handle, bool to_host, cl_bool blocking,
                     const size_t* buffer_origin, const size_t* host_origin, const size_t* region,
                     size_t buffer_row_pitch, size_t buffer_slice_pitch, size_t host_row_pitch, size_t host_slice_pitch,
                     void* ptr, cl_uint wait_count, const cl_event* wait_list, cl_event* event) {
  // Tested ahead of the handles, so a null origin yields CL_INVALID_VALUE even when the queue is
  // invalid as well.
  if (!buffer_origin || !host_origin) return CL_INVALID_VALUE;
  qcl_command_queue* queue = qcl_cast<qcl_command_queue>(queue_handle);
  if (!queue) return CL_INVALID_COMMAND_QUEUE;
  qcl_mem_object* buffer = as_buffer(buffer_handle);
  if (!buffer) return CL_INVALID_MEM_OBJECT;
  RETURN_ON_FAULT(check_no_egl_source(*buffer));
  RETURN_ON_FAULT(check_host_access(*buffer, to_host ? kHostReadBarred : kHostWriteBarred));
  if (!ptr) return CL_INVALID_VALUE;
  RETURN_ON_FAULT(check_same_context(*queue, *buffer));
  RETURN_ON_FAULT(check_wait_list(*queue, wait_count, wait_list));
  RETURN_ON_FAULT(check_sub_buffer_alignment(*buffer));
  // Must come before complete_pitches, which reads region[0] and region[1] without testing the
  // pointer.
  if (!region_is_valid(region)) return CL_INVALID_VALUE;
  RETURN_ON_FAULT(complete_pitches(region, buffer_row_pitch, buffer_slice_pitch, true));
  RETURN_ON_FAULT(complete_pitches(region, host_row_pitch, host_slice_pitch, true));
  const qcl_transfer_side object{.memory = buffer,
                                 .offset = rect_offset(buffer_origin, buffer_row_pitch, buffer_slice_pitch),
                                 .row_pitch = buffer_row_pitch,
                                 .slice_pitch = buffer_slice_pitch};
  const qcl_transfer_side host{.host = static_cast<uint8_t*>(ptr),
                               .offset = rect_offset(host_origin, host_row_pitch, host_slice_pitch),
                               .row_pitch = host_row_pitch,
                               .slice_pitch = host_slice_pitch};
  const qcl_transfer_region bytes = {region[0], region[1], region[2]};
  // Only the buffer's side goes through this check, as ptr comes with no length to check against.
  if (qcl_status status = qcl_transfer_check_rect(object, bytes)) return qcl_status_to_cl_error(status);
  const qcl_transfer transfer{
      .type = to_host ? qcl_command_type::ReadBufferRect : qcl_command_type::WriteBufferRect,
      .blocking = blocking != CL_FALSE,
      .source = to_host ? object : host,
      .destination = to_host ? host : object,
      .region = bytes,
  };
  return run(*queue, transfer, wait_count, wait_list, event);
}

// The queue and both buffers of a copy: valid, of one context, and open to the copy.
struct CopyPair {
  // All three pointers are borrowed: the pair takes no references, so it must not outlive the call
  // whose handles it was made from.
  qcl_command_queue* queue;
  qcl_mem_object* source;
  qcl_mem_object* destination;
};

// Fills pair and returns the first fault found. The pointers are stored before they are tested, so
// after an error some may be null and the pair must not be used.
cl_int check_copy_pair(cl_command_queue queue_handle, cl_mem source_handle, cl_mem destination_handle,
                       cl_uint wait_count, const cl_event* wait_list, CopyPair& pair) {
  pair = {qcl_cast<qcl_command_queue>(queue_handle), as_buffer(source_handle), as_buffer(destination_handle)};
  if (!pair.queue) return CL_INVALID_COMMAND_QUEUE;
  if (!pair.source || !pair.destination) return CL_INVALID_MEM_OBJECT;
  RETURN_ON_FAULT(check_same_context(*pair.queue, *pair.source));
  // The source has already been matched with the queue, so comparing the destination with the
  // source ties all three to one context.
  if (pair.destination->context != pair.source->context) return CL_INVALID_CONTEXT;
  RETURN_ON_FAULT(check_wait_list(*pair.queue, wait_count, wait_list));
  RETURN_ON_FAULT(check_no_egl_source(*pair.source));
  RETURN_ON_FAULT(check_no_egl_source(*pair.destination));
  RETURN_ON_FAULT(check_sub_buffer_alignment(*pair.source));
  return check_sub_buffer_alignment(*pair.destination);
}

}  // namespace
}  // namespace quor

using namespace quor;

extern "C" {

CL_API_ENTRY cl_int CL_API_CALL clEnqueueReadBuffer(cl_command_queue queue, cl_mem buffer, cl_bool blocking_read,
                                                    size_t offset, size_t size, void* ptr,
                                                    cl_uint num_events_in_wait_list, const cl_event* event_wait_list,
                                                    cl_event* event) {
  return transfer_buffer(queue, buffer, true, blocking_read, offset, size, ptr, num_events_in_wait_list,
                         event_wait_list, event);
}

// The const of ptr is cast away because transfer_buffer serves both directions with one pointer
// type. With to_host false the pointer becomes the source side, which the transfer reads from.
CL_API_ENTRY cl_int CL_API_CALL clEnqueueWriteBuffer(cl_command_queue queue, cl_mem buffer, cl_bool blocking_write,
                                                     size_t offset, size_t size, const void* ptr,
                                                     cl_uint num_events_in_wait_list, const cl_event* event_wait_list,
                                                     cl_event* event) {
  return transfer_buffer(queue, buffer, false, blocking_write, offset, size, const_cast<void*>(ptr),
                         num_events_in_wait_list, event_wait_list, event);
}

// The buffer's origin and pitches go before the host's in the call below. Their types are equal,
// so swapping them would compile without complaint.
CL_API_ENTRY cl_int CL_API_CALL clEnqueueReadBufferRect(cl_command_queue queue, cl_mem buffer, cl_bool blocking_read,
                                                        const size_t* buffer_origin, const size_t* host_origin,
                                                        const size_t* region, size_t buffer_row_pitch,
                                                        size_t buffer_slice_pitch, size_t host_row_pitch,
                                                        size_t host_slice_pitch, void* ptr,
                                                        cl_uint num_events_in_wait_list,
                                                        const cl_event* event_wait_list, cl_event* event) {
  return transfer_rect(queue, buffer, true, blocking_read, buffer_origin, host_origin, region, buffer_row_pitch,
                       buffer_slice_pitch, host_row_pitch, host_slice_pitch, ptr, num_events_in_wait_list,
                       event_wait_list, event);
}

CL_API_ENTRY cl_int CL_API_CALL clEnqueueWriteBufferRect(cl_command_queue queue, cl_mem buffer, cl_bool blocking_write,
                                                         const size_t* buffer_origin, const size_t* host_origin,
                                                         const size_t* region, size_t buffer_row_pitch,
                                                         size_t buffer_slice_pitch, size_t host_row_pitch,
                                                         size_t host_slice_pitch, const void* ptr,
                                                         cl_uint num_events_in_wait_list,
                                                         const cl_event* event_wait_list, cl_event* event) {
  return transfer_rect(queue, buffer, false, blocking_write, buffer_origin, host_origin, region, buffer_row_pitch,
                       buffer_slice_pitch, host_row_pitch, host_slice_pitch, const_cast<void*>(ptr),
                       num_events_in_wait_list, event_wait_list, event);
}

// Pattern, offset and size go to the queue directly, without a qcl_transfer. The wait list is
// looked at last, so a bad pattern or range is reported ahead of a bad wait list.
CL_API_ENTRY cl_int CL_API_CALL clEnqueueFillBuffer(cl_command_queue queue_handle, cl_mem buffer_handle,
                                                    const void* pattern, size_t pattern_size, size_t offset,
                                                    size_t size, cl_uint num_events_in_wait_list,
                                                    const cl_event* event_wait_list, cl_event* event) {
  qcl_command_queue* queue = qcl_cast<qcl_command_queue>(queue_handle);
  if (!queue) return CL_INVALID_COMMAND_QUEUE;
  qcl_mem_object* buffer = as_buffer(buffer_handle);
  if (!buffer) return CL_INVALID_MEM_OBJECT;
  RETURN_ON_FAULT(check_no_egl_source(*buffer));
  RETURN_ON_FAULT(check_same_context(*queue, *buffer));
  RETURN_ON_FAULT(check_sub_buffer_alignment(*buffer));
  // Must stay ahead of the remainders below, which divide by pattern_size and cannot take a 0. A
  // power of two has a single bit set, so 8 passes that part of the test and 12 does not.
  const bool pattern_fits = pattern_size && pattern_size <= kMaxPatternSize && std::has_single_bit(pattern_size);
  if (!pattern || !pattern_fits) return CL_INVALID_VALUE;
  RETURN_ON_FAULT(check_range(*buffer, offset, size));
  // Offset and size must both be whole patterns: with a pattern of 4 bytes, offset 8 and size 12
  // pass, while size 10 leaves 2 and is refused.
  if (offset % pattern_size || size % pattern_size) return CL_INVALID_VALUE;
  RETURN_ON_FAULT(check_wait_list(*queue, num_events_in_wait_list, event_wait_list));
  return qcl_status_to_cl_error(qcl_command_queue_enqueue_fill_buffer(*queue, *buffer, pattern,
                                                                      static_cast<uint32_t>(pattern_size), offset, size,
                                                                      num_events_in_wait_list, event_wait_list, event));
}

CL_API_ENTRY cl_int CL_API_CALL clEnqueueCopyBuffer(cl_command_queue queue_handle, cl_mem src_buffer, cl_mem dst_buffer,
                                                    size_t src_offset, size_t dst_offset, size_t size,
                                                    cl_uint num_events_in_wait_list, const cl_event* event_wait_list,
                                                    cl_event* event) {
  CopyPair pair;
  RETURN_ON_FAULT(
      check_copy_pair(queue_handle, src_buffer, dst_buffer, num_events_in_wait_list, event_wait_list, pair));
  auto [queue, source, destination] = pair;
  RETURN_ON_FAULT(check_range(*source, src_offset, size));
  RETURN_ON_FAULT(check_range(*destination, dst_offset, size));
  // Unlike an empty read or write, an empty copy ends here with an error after the context has
  // been told, so nothing reaches the queue.
  if (size == 0) {
    qcl_context_notify(*queue->context, qcl_message_level::Info, "Copying an area of 0 bytes (NOOP).");
    return CL_INVALID_VALUE;
  }
  const qcl_transfer transfer{
      .type = qcl_command_type::CopyBuffer,
      .source = {.memory = source, .offset = src_offset},
      .destination = {.memory = destination, .offset = dst_offset},
      .region = {size, 1, 1},
  };
  if (qcl_status status = qcl_transfer_check_overlap(transfer)) return qcl_status_to_cl_error(status);
  return run(*queue, transfer, num_events_in_wait_list, event_wait_list, event);
}

CL_API_ENTRY cl_int CL_API_CALL clEnqueueCopyBufferRect(
    cl_command_queue queue_handle, cl_mem src_buffer, cl_mem dst_buffer, const size_t* src_origin,
    const size_t* dst_origin, const size_t* region, size_t src_row_pitch, size_t src_slice_pitch, size_t dst_row_pitch,
    size_t dst_slice_pitch, cl_uint num_events_in_wait_list, const cl_event* event_wait_list, cl_event* event) {
  if (!src_origin || !dst_origin) return CL_INVALID_VALUE;
  CopyPair pair;
  RETURN_ON_FAULT(
      check_copy_pair(queue_handle, src_buffer, dst_buffer, num_events_in_wait_list, event_wait_list, pair));
  auto [queue, source, destination] = pair;
  if (!region_is_valid(region)) return CL_INVALID_VALUE;
  RETURN_ON_FAULT(complete_pitches(region, src_row_pitch, src_slice_pitch, false));
  RETURN_ON_FAULT(complete_pitches(region, dst_row_pitch, dst_slice_pitch, false));
  // Compared after completion, so a 0 and the value it stands for count as equal: for rows of 64
  // bytes, pitches of 0 and 64 are both 64 by now. Two different objects may use different
  // layouts.
  if (source == destination && (src_row_pitch != dst_row_pitch || src_slice_pitch != dst_slice_pitch))
    return CL_INVALID_VALUE;
  const qcl_transfer transfer{
      .type = qcl_command_type::CopyBufferRect,
      .source = {.memory = source,
                 .offset = rect_offset(src_origin, src_row_pitch, src_slice_pitch),
                 .row_pitch = src_row_pitch,
                 .slice_pitch = src_slice_pitch},
      .destination = {.memory = destination,
                      .offset = rect_offset(dst_origin, dst_row_pitch, dst_slice_pitch),
                      .row_pitch = dst_row_pitch,
                      .slice_pitch = dst_slice_pitch},
      .region = {region[0], region[1], region[2]},
  };
  // The source is checked first, so its error wins when both rectangles are bad.
  for (const qcl_transfer_side* side : {&transfer.source, &transfer.destination})
    if (qcl_status status = qcl_transfer_check_rect(*side, transfer.region)) return qcl_status_to_cl_error(status);
  if (qcl_status status = qcl_transfer_check_overlap(transfer)) return qcl_status_to_cl_error(status);
  return run(*queue, transfer, num_events_in_wait_list, event_wait_list, event);
}

}  // extern "C"
