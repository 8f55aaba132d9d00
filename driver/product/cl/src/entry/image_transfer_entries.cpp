/*
 * Checks and enqueues the commands that move pixels: reads, writes, fills, and copies between
 * images or between an image and a buffer. Apart from the fill, each command ends as one
 * qcl_transfer, with a source, a destination and a region in bytes, which run hands to the queue.
 * transfer_image serves reads and writes, copy_with_buffer both buffer copies, and a flag turns
 * the two sides round. The first failing check decides the code, and qcl_image_span_of is called
 * only after the region and the image's limits have been checked.
 */
#include "cl/host_command.h"
#include "cl/image.h"
#include "cl/platform.h"
#include "cl/queue.h"
#include "cl/src/entry/enqueue_checks.h"

namespace quor {
namespace {

// The host's pitches of a read or write, the smallest where none is given; all in 64 bits, checked.
cl_int complete_host_pitches(const qcl_mem_object& image, const size_t* region, size_t& row_pitch,
                             size_t& slice_pitch) {
  // One row of the region in bytes, 400 for 100 pixels of 4 bytes. A pitch of 0 becomes this, and
  // a given one may be larger but not smaller. The pitches are references, so the caller goes on
  // with the completed values.
  uint64_t smallest = 0;
  if (__builtin_mul_overflow(uint64_t{qcl_image_element_size(image.format)}, region[0], &smallest))
    return CL_INVALID_IMAGE_SIZE;
  if (row_pitch == 0) row_pitch = smallest;
  if (row_pitch < smallest) return CL_INVALID_IMAGE_SIZE;
  switch (image.kind) {
    case MemKind::Image2d:
    case MemKind::Image1d:
    // There are no slices to step over, so the application may give only 0, and 0 is what goes on
    // to the transfer.
    case MemKind::Image1dBuffer: return slice_pitch == 0 ? CL_SUCCESS : CL_INVALID_VALUE;
    case MemKind::Image3d:
    case MemKind::Image2dArray: {
      // Built on the completed row pitch, not the smallest: a region 50 rows high with a row pitch
      // of 512 needs 25600 bytes a slice, even where its pixels fill only 400 bytes of each row.
      uint64_t slice = 0;
      if (__builtin_mul_overflow(uint64_t{region[1]}, uint64_t{row_pitch}, &slice)) return CL_INVALID_IMAGE_SIZE;
      if (slice_pitch == 0) slice_pitch = slice;
      return slice_pitch < slice ? CL_INVALID_IMAGE_SIZE : CL_SUCCESS;
    }
    case MemKind::Image1dArray:
      // Each layer is one row, so the step between layers is the step between rows and no other
      // slice pitch is accepted.
      if (slice_pitch == 0) slice_pitch = row_pitch;
      return slice_pitch == row_pitch ? CL_SUCCESS : CL_INVALID_IMAGE_SIZE;
    default: return CL_INVALID_MEM_OBJECT;
  }
}

// Names the image as memory with an offset; the host's side of a transfer gives a host pointer
// instead.
qcl_transfer_side image_side(qcl_mem_object& image, const qcl_image_span& span) {
  return {.memory = &image, .offset = span.offset, .row_pitch = span.row_pitch, .slice_pitch = span.slice_pitch};
}

cl_int run(qcl_command_queue& queue, const qcl_transfer& transfer, cl_uint wait_count, const cl_event* wait_list,
           cl_event* event) {
  return qcl_status_to_cl_error(qcl_command_queue_enqueue_transfer(queue, transfer, wait_count, wait_list, event));
}

// Serves reads and writes, with to_host true for a read. Moving a check changes what an
// application sees: a null origin on a bad queue gives CL_INVALID_VALUE, not
// CL_INVALID_COMMAND_QUEUE, while a null ptr is noticed only after both handles have passed.
cl_int transfer_image(cl_command_queue queue_handle, cl_mem image_handle, bool to_host, cl_bool blocking,
                      const size_t* origin, const size_t* region, size_t row_pitch, size_t slice_pitch, void* ptr,
                      cl_uint wait_count, const cl_event* wait_list, cl_event* event) {
  if (!origin) return CL_INVALID_VALUE;
  qcl_command_queue* queue = qcl_cast<qcl_command_queue>(queue_handle);
  if (!queue) return CL_INVALID_COMMAND_QUEUE;
  qcl_mem_object* image = as_image(image_handle);
  if (!image) return CL_INVALID_MEM_OBJECT;
  RETURN_ON_FAULT(check_no_egl_source(*image));
  if (!ptr) return CL_INVALID_VALUE;
  RETURN_ON_FAULT(check_same_context(*queue, *image));
  RETURN_ON_FAULT(check_wait_list(*queue, wait_count, wait_list));
  RETURN_ON_FAULT(check_device_images(*queue));
  // Has to come before the pitches are completed, as complete_host_pitches reads region[0] and
  // region[1] without a test of its own.
  if (!region_is_valid(region)) return CL_INVALID_VALUE;
  RETURN_ON_FAULT(complete_host_pitches(*image, region, row_pitch, slice_pitch));
  RETURN_ON_FAULT(check_limits(*queue, *image, origin, region));
  RETURN_ON_FAULT(check_format(*queue, *image));
  // An image's host flags can bar one direction and leave the other open, so the mask follows the
  // direction. The copies below have no such test, as no host pointer takes part in them.
  RETURN_ON_FAULT(check_host_access(*image, to_host ? kHostReadBarred : kHostWriteBarred));
  const qcl_image_span span = qcl_image_span_of(*image, origin, region);
  const qcl_transfer_side object = image_side(*image, span);
  // A 1D array's layers are its slices on both sides.
  const qcl_transfer_side host{.host = static_cast<uint8_t*>(ptr), .row_pitch = row_pitch, .slice_pitch = slice_pitch};
  // The same two sides serve both directions and only change places. The region is in bytes, as
  // the span gives it, and any blocking value but CL_FALSE blocks.
  const qcl_transfer transfer{
      .type = to_host ? qcl_command_type::ReadImage : qcl_command_type::WriteImage,
      .blocking = blocking != CL_FALSE,
      .source = to_host ? object : host,
      .destination = to_host ? host : object,
      .region = span.bytes,
  };
  return run(*queue, transfer, wait_count, wait_list, event);
}

// Both ranges have the same length and exclude their end, so ranges that only touch do not meet:
// with a count of 10, starts 0 and 10 stay apart, while 0 and 9 meet.
bool ranges_meet(size_t first, size_t second, size_t count) { return first < second + count && second < first + count; }

// Copies between an image and a buffer, whose bytes lie packed row after row.
cl_int copy_with_buffer(cl_command_queue queue_handle, cl_mem image_handle, cl_mem buffer_handle, bool image_to_buffer,
                        const size_t* origin, const size_t* region, size_t offset, cl_uint wait_count,
                        const cl_event* wait_list, cl_event* event) {
  if (!origin) return CL_INVALID_VALUE;
  qcl_command_queue* queue = qcl_cast<qcl_command_queue>(queue_handle);
  if (!queue) return CL_INVALID_COMMAND_QUEUE;
  RETURN_ON_FAULT(check_device_images(*queue));
  qcl_mem_object* image = as_image(image_handle);
  qcl_mem_object* buffer = as_buffer(buffer_handle);
  if (!image || !buffer) return CL_INVALID_MEM_OBJECT;
  RETURN_ON_FAULT(check_no_egl_source(*image));
  RETURN_ON_FAULT(check_no_egl_source(*buffer));
  RETURN_ON_FAULT(check_same_context(*queue, *image));
  RETURN_ON_FAULT(check_same_context(*queue, *buffer));
  RETURN_ON_FAULT(check_wait_list(*queue, wait_count, wait_list));
  RETURN_ON_FAULT(check_sub_buffer_alignment(*buffer));
  if (!region_is_valid(region)) return CL_INVALID_VALUE;
  RETURN_ON_FAULT(check_limits(*queue, *image, origin, region));
  const qcl_image_span span = qcl_image_span_of(*image, origin, region);
  // The size of the whole packed region: 100 pixels of 4 bytes, 50 rows and 2 slices take 400 * 50
  // * 2, or 40000 bytes, and check_range holds that against the buffer from offset on.
  uint64_t bytes = 0;
  if (__builtin_mul_overflow(span.bytes[0] * span.bytes[1], span.bytes[2], &bytes)) return CL_INVALID_VALUE;
  RETURN_ON_FAULT(check_range(*buffer, offset, bytes));
  RETURN_ON_FAULT(check_format(*queue, *image));
  const qcl_transfer_side pixels = image_side(*image, span);
  // Pitches equal to the region's own sizes leave no gaps: in the example above, rows lie 400
  // bytes apart and slices 20000.
  const qcl_transfer_side packed{
      .memory = buffer, .offset = offset, .row_pitch = span.bytes[0], .slice_pitch = span.bytes[0] * span.bytes[1]};
  const qcl_transfer transfer{
      .type = image_to_buffer ? qcl_command_type::CopyImageToBuffer : qcl_command_type::CopyBufferToImage,
      .source = image_to_buffer ? pixels : packed,
      .destination = image_to_buffer ? packed : pixels,
      .region = span.bytes,
  };
  return run(*queue, transfer, wait_count, wait_list, event);
}

}  // namespace
}  // namespace quor

using namespace quor;

extern "C" {

CL_API_ENTRY cl_int CL_API_CALL clEnqueueReadImage(cl_command_queue queue, cl_mem image, cl_bool blocking_read,
                                                   const size_t* origin, const size_t* region, size_t row_pitch,
                                                   size_t slice_pitch, void* ptr, cl_uint num_events_in_wait_list,
                                                   const cl_event* event_wait_list, cl_event* event) {
  return transfer_image(queue, image, true, blocking_read, origin, region, row_pitch, slice_pitch, ptr,
                        num_events_in_wait_list, event_wait_list, event);
}

CL_API_ENTRY cl_int CL_API_CALL clEnqueueWriteImage(cl_command_queue queue, cl_mem image, cl_bool blocking_write,
                                                    const size_t* origin, const size_t* region, size_t input_row_pitch,
                                                    size_t input_slice_pitch, const void* ptr,
                                                    cl_uint num_events_in_wait_list, const cl_event* event_wait_list,
                                                    cl_event* event) {
  // A write uses the pointer only as its source; the const goes because transfer_image shares one
  // pointer parameter with reads, which need to store through it.
  return transfer_image(queue, image, false, blocking_write, origin, region, input_row_pitch, input_slice_pitch,
                        const_cast<void*>(ptr), num_events_in_wait_list, event_wait_list, event);
}

CL_API_ENTRY cl_int CL_API_CALL clEnqueueFillImage(cl_command_queue queue_handle, cl_mem image_handle,
                                                   const void* fill_color, const size_t* origin, const size_t* region,
                                                   cl_uint num_events_in_wait_list, const cl_event* event_wait_list,
                                                   cl_event* event) {
  qcl_command_queue* queue = qcl_cast<qcl_command_queue>(queue_handle);
  if (!queue) return CL_INVALID_COMMAND_QUEUE;
  qcl_mem_object* image = as_image(image_handle);
  if (!image) return CL_INVALID_MEM_OBJECT;
  RETURN_ON_FAULT(check_no_egl_source(*image));
  RETURN_ON_FAULT(check_same_context(*queue, *image));
  RETURN_ON_FAULT(check_format(*queue, *image));
  if (!fill_color || !origin || !region_is_valid(region)) return CL_INVALID_VALUE;
  RETURN_ON_FAULT(check_limits(*queue, *image, origin, region));
  RETURN_ON_FAULT(check_wait_list(*queue, num_events_in_wait_list, event_wait_list));
  // Unlike the other commands here, a fill does not become a qcl_transfer: origin and region go on
  // in pixels, and the colour as the application gave it.
  return qcl_status_to_cl_error(qcl_command_queue_enqueue_fill_image(*queue, *image, fill_color, origin, region,
                                                                     num_events_in_wait_list, event_wait_list, event));
}

CL_API_ENTRY cl_int CL_API_CALL clEnqueueCopyImage(cl_command_queue queue_handle, cl_mem src_image, cl_mem dst_image,
                                                   const size_t* src_origin, const size_t* dst_origin,
                                                   const size_t* region, cl_uint num_events_in_wait_list,
                                                   const cl_event* event_wait_list, cl_event* event) {
  if (!src_origin || !dst_origin) return CL_INVALID_VALUE;
  qcl_command_queue* queue = qcl_cast<qcl_command_queue>(queue_handle);
  if (!queue) return CL_INVALID_COMMAND_QUEUE;
  RETURN_ON_FAULT(check_device_images(*queue));
  qcl_mem_object* source = as_image(src_image);
  qcl_mem_object* destination = as_image(dst_image);
  if (!source || !destination) return CL_INVALID_MEM_OBJECT;
  RETURN_ON_FAULT(check_no_egl_source(*source));
  RETURN_ON_FAULT(check_no_egl_source(*destination));
  RETURN_ON_FAULT(check_same_context(*queue, *source));
  RETURN_ON_FAULT(check_same_context(*queue, *destination));
  RETURN_ON_FAULT(check_wait_list(*queue, num_events_in_wait_list, event_wait_list));
  // The copy moves bytes without converting them, so the two formats must be equal.
  if (!(source->format == destination->format)) return CL_IMAGE_FORMAT_MISMATCH;
  if (!region_is_valid(region)) return CL_INVALID_VALUE;
  RETURN_ON_FAULT(check_limits(*queue, *source, src_origin, region));
  RETURN_ON_FAULT(check_limits(*queue, *destination, dst_origin, region));
  // Backings are compared, not handles, so two image objects over one backing are caught as well.
  // The boxes overlap only when they meet on all three axes: within one image, a region 64 wide
  // may be copied from x 0 to x 64 even on the same rows.
  if (source->surface_backing == destination->surface_backing && ranges_meet(src_origin[0], dst_origin[0], region[0]) &&
      ranges_meet(src_origin[1], dst_origin[1], region[1]) && ranges_meet(src_origin[2], dst_origin[2], region[2]))
    return CL_MEM_COPY_OVERLAP;
  RETURN_ON_FAULT(check_format(*queue, *source));
  RETURN_ON_FAULT(check_format(*queue, *destination));
  const qcl_image_span from = qcl_image_span_of(*source, src_origin, region);
  const qcl_image_span to = qcl_image_span_of(*destination, dst_origin, region);
  const qcl_transfer transfer{.type = qcl_command_type::CopyImage,
                              .source = image_side(*source, from),
                              .destination = image_side(*destination, to),
                              .region = from.bytes};
  return run(*queue, transfer, num_events_in_wait_list, event_wait_list, event);
}

CL_API_ENTRY cl_int CL_API_CALL clEnqueueCopyImageToBuffer(cl_command_queue queue, cl_mem src_image, cl_mem dst_buffer,
                                                           const size_t* src_origin, const size_t* region,
                                                           size_t dst_offset, cl_uint num_events_in_wait_list,
                                                           const cl_event* event_wait_list, cl_event* event) {
  return copy_with_buffer(queue, src_image, dst_buffer, true, src_origin, region, dst_offset, num_events_in_wait_list,
                          event_wait_list, event);
}

CL_API_ENTRY cl_int CL_API_CALL clEnqueueCopyBufferToImage(cl_command_queue queue, cl_mem src_buffer, cl_mem dst_image,
                                                           size_t src_offset, const size_t* dst_origin,
                                                           const size_t* region, cl_uint num_events_in_wait_list,
                                                           const cl_event* event_wait_list, cl_event* event) {
  // copy_with_buffer takes the image first whichever way the bytes go, so here the destination
  // comes before the source; the origin belongs to the image and the offset to the buffer.
  return copy_with_buffer(queue, dst_image, src_buffer, false, dst_origin, region, src_offset, num_events_in_wait_list,
                          event_wait_list, event);
}

}  // extern "C"
