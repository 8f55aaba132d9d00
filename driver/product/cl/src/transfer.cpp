/*
 * Queues work that moves bytes between buffers, images and host memory. Copies, maps, unmaps and
 * migrations are described as a qcl_transfer, a source side, a destination side and a region,
 * which enqueue_host turns into a host command and qcl_command_queue_enqueue_host puts on the
 * queue, waiting for it when the transfer blocks. A fill takes another path and launches a
 * built-in kernel. Mapping records the host address before the command is queued and takes the
 * record back if queueing fails; unmapping consumes that record to find what to copy back. The
 * bounds and overlap checks are separate calls that the enqueue functions do not make.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "cl/context.h"
#include "cl/host_command.h"
#include "cl/image.h"
#include "cl/kernel.h"
#include "cl/kernel_launch.h"
#include "cl/memory.h"
#include "cl/queue.h"

namespace quor {
namespace {

// The bytes from the first of a side's rectangle to its last, in its buffer: [first, last].
struct ByteSpan {
  uint64_t first;
  uint64_t last;
};

// Offset 16 with an extent of 100 bytes gives [16, 115]. An extent that cannot be computed, an
// empty one, or an end beyond 64 bits gives no span, so callers need no overflow check of their
// own.
std::optional<ByteSpan> bytes_of(const qcl_transfer_side& side, const qcl_transfer_region& region) {
  std::optional<uint64_t> extent = qcl_region_extent(region, side.row_pitch, side.slice_pitch);
  uint64_t last = 0;
  // The test for zero has to come before the subtraction, which would otherwise wrap to the
  // largest value.
  if (!extent || *extent == 0 || __builtin_add_overflow(side.offset, *extent - 1, &last)) return std::nullopt;
  return ByteSpan{side.offset, last};
}

// Where a side begins in the storage that it shares with others.
uint64_t storage_offset(const qcl_transfer_side& side) { return side.memory->origin + side.offset; }

// A null `function` still queues a command: it takes its place behind the wait list and yields an
// event, but copies nothing. Maps that need no copy, unmaps without writes and migrations rely on
// that.
qcl_status enqueue_host(qcl_command_queue& queue, const qcl_transfer& transfer, qcl_host_function function,
                        uint32_t wait_count, const cl_event* wait_list, cl_event* event_out) {
  if (event_out) *event_out = nullptr;
  qcl_host_command* command =
      qcl_host_command_create(*queue.context, function, transfer.source, transfer.destination, transfer.region);
  if (!command) return QCL_OUT_OF_HOST_MEMORY;
  return qcl_command_queue_enqueue_host(queue, command, transfer.type, transfer.blocking, wait_count, wait_list,
                                        event_out);
}

}  // namespace

// The event is cleared first, so a caller sees null on every failure. On success the caller owns
// the reference that it receives.
qcl_status qcl_command_queue_enqueue_host(qcl_command_queue& queue, qcl_host_command* command, qcl_command_type type,
                                          bool blocking, uint32_t wait_count, const cl_event* wait_list,
                                          cl_event* event_out) {
  if (event_out) *event_out = nullptr;
  cl_event event = nullptr;
  // A blocking call needs an event to wait on even when the caller asked for none.
  qcl_status status = qcl_command_queue_enqueue_command(queue, type, command, wait_count, wait_list,
                                                        blocking || event_out ? &event : nullptr);
  if (status) return status;
  if (blocking) status = qcl_command_queue_wait_event(*qcl_cast<qcl_event>(event));
  // The reference passes to the caller here, which is why this path returns before the release
  // below.
  if (event_out && !status) {
    *event_out = event;
    return QCL_SUCCESS;
  }
  // Reached with an event when a blocking caller wanted none, or when the wait failed; the
  // reference is then still ours to drop.
  if (event) qcl_release(qcl_cast<qcl_event>(event));
  return status;
}

// The last byte is inclusive, so it must lie below the size: in a buffer of 64 bytes, 4 bytes at
// offset 60 end at 63 and pass, while 5 bytes end at 64 and are refused. The side must have a
// memory object.
qcl_status qcl_transfer_check_rect(const qcl_transfer_side& side, const qcl_transfer_region& region) {
  std::optional<ByteSpan> bytes = bytes_of(side, region);
  if (!bytes || side.memory->size == 0 || bytes->last >= side.memory->size) return QCL_INVALID_VALUE;
  return QCL_SUCCESS;
}

// Whether a row of `width` bytes at `row` meets a row of the slice whose first row starts at `slice_start`.
bool meets_a_row_of(uint64_t row, uint64_t width, uint64_t slice_start, uint64_t row_pitch, uint64_t rows) {
  // The first row of the slice that ends after `row` begins, and whether it starts before `row` ends.
  const uint64_t lowest_start = row + 1 > width ? row + 1 - width : 0;
  uint64_t first = 0;
  // The division rounds up to the first row that ends late enough. Take rows of 10 bytes, 20
  // apart, from 50: for a row at 100, lowest_start is 91 and first is (41 + 19) / 20 = 3, which
  // starts at 110, just past the end, so they do not meet. For a row at 95, first is 2, which
  // starts at 90 and does.
  if (lowest_start > slice_start) first = (lowest_start - slice_start + row_pitch - 1) / row_pitch;
  return first < rows && slice_start + first * row_pitch < row + width;
}

// Two rectangles in one storage meet when a row of one overlaps a row of the other.
qcl_status qcl_transfer_check_overlap(const qcl_transfer& transfer) {
  const qcl_transfer_side& source = transfer.source;
  const qcl_transfer_side& destination = transfer.destination;
  const qcl_transfer_region& region = transfer.region;
  // A side in host memory has no memory object. Comparing roots rather than the objects themselves
  // catches two sub-buffers of one buffer.
  if (!source.memory || !destination.memory || &source.memory->root() != &destination.memory->root())
    return QCL_SUCCESS;
  // Spans that are empty or overflow count as no overlap here, since qcl_transfer_check_rect is
  // what refuses them.
  if (!bytes_of(source, region) || !bytes_of(destination, region)) return QCL_SUCCESS;
  // A plain run of bytes may leave its pitch at zero. Raising it to the row's width keeps the
  // division in meets_a_row_of from dividing by zero.
  const uint64_t row_pitch = std::max(destination.row_pitch, region[0]);
  // Destination rows are solved by arithmetic instead of a fourth loop: two slices of 1000 rows on
  // both sides take at most 2000 * 2 calls, not 2000 * 2000.
  for (uint64_t slice = 0; slice < region[2]; ++slice) {
    for (uint64_t row = 0; row < region[1]; ++row) {
      // Offsets are taken from the start of the shared storage, as those of two sub-buffers are
      // not comparable by themselves.
      const uint64_t start = storage_offset(source) + slice * source.slice_pitch + row * source.row_pitch;
      for (uint64_t other = 0; other < region[2]; ++other) {
        const uint64_t slice_start = storage_offset(destination) + other * destination.slice_pitch;
        if (meets_a_row_of(start, region[0], slice_start, row_pitch, region[1])) return QCL_MEM_COPY_OVERLAP;
      }
    }
  }
  return QCL_SUCCESS;
}

qcl_status qcl_command_queue_enqueue_transfer(qcl_command_queue& queue, const qcl_transfer& transfer,
                                              uint32_t wait_count, const cl_event* wait_list, cl_event* event_out) {
  return enqueue_host(queue, transfer, qcl_host_copy, wait_count, wait_list, event_out);
}

// The address is returned as soon as the command is queued. Unless `blocking` is set, its contents
// are ready only once that command has completed.
uint8_t* qcl_command_queue_enqueue_map_buffer(qcl_command_queue& queue, qcl_mem_object& buffer, bool blocking,
                                              uint64_t map_flags, uint64_t offset, uint64_t size, uint32_t wait_count,
                                              const cl_event* wait_list, cl_event* event_out, qcl_status& status) {
  if (event_out) *event_out = nullptr;
  // Subtracting avoids the overflow that offset + size could have. With 100 bytes and offset 90, a
  // size of 10 passes and 11 is refused.
  if (offset >= buffer.size || buffer.size - offset < size) {
    status = QCL_INVALID_VALUE;
    return nullptr;
  }
  uint8_t* address = qcl_mem_map(buffer, map_flags, offset, size, status);
  if (!address) return nullptr;
  // The storage is invalidated for the host in any case; only a buffer that copies on map moves the bytes.
  const qcl_transfer transfer{
      .type = qcl_command_type::MapBuffer,
      .blocking = blocking,
      .source = {.memory = &buffer, .offset = offset},
      .destination = {.host = address},
      .region = {size, 1, 1},
  };
  status = enqueue_host(queue, transfer, qcl_mem_copies_on_map(buffer) ? qcl_host_copy : nullptr, wait_count, wait_list,
                        event_out);
  if (!status) return address;
  // The map was recorded before the command was refused, so it is undone here. The record is not
  // needed, and `status` keeps the error of the enqueue.
  qcl_map_record record;
  qcl_mem_unmap(buffer, address, record);
  return nullptr;
}

// Two layouts meet here: `span` places the region in the image's storage, and the host pitches
// place it in what the application sees. They are the same unless the image copies on map.
uint8_t* qcl_command_queue_enqueue_map_image(qcl_command_queue& queue, qcl_mem_object& image, bool blocking,
                                             uint64_t map_flags, const size_t* origin, const size_t* region,
                                             size_t& row_pitch, size_t* slice_pitch, uint32_t wait_count,
                                             const cl_event* wait_list, cl_event* event_out, qcl_status& status) {
  if (event_out) *event_out = nullptr;
  const qcl_image_span span = qcl_image_span_of(image, origin, region);
  // An image over the application's memory maps into it, laid out as the application laid it out.
  const bool copies = qcl_mem_copies_on_map(image);
  const qcl_image_descriptor& descriptor = image.image;
  // A 1D array keeps its layer index in origin[1], and each layer is a single row, so the row
  // pitch also serves as the distance between layers.
  const bool layers_in_y = descriptor.kind == MemKind::Image1dArray;
  const uint64_t host_row = copies ? descriptor.row_pitch : span.row_pitch;
  const uint64_t host_slice = copies ? (layers_in_y ? descriptor.row_pitch : descriptor.slice_pitch) : span.slice_pitch;
  const uint64_t element = qcl_image_element_size(image.format);
  // With elements of 4 bytes, a row pitch of 256 and a slice pitch of 4096, origin {2, 3, 1} gives
  // 8 + 768 + 4096 = 4872. In a 1D array, origin {2, 3, 0} gives 8 + 3 * 256 = 776.
  const uint64_t host_offset = copies ? origin[0] * element + (layers_in_y ? 0 : origin[1] * host_row) +
                                            (layers_in_y ? origin[1] : origin[2]) * host_slice
                                      : span.offset;
  // Kept with the map, because the unmap receives just an address and needs both layouts to copy
  // the region back.
  const qcl_map_shape shape{span.bytes, span.offset, span.row_pitch, span.slice_pitch, host_row, host_slice};
  const uint64_t extent = qcl_region_extent(span.bytes, host_row, host_slice).value_or(0);
  uint8_t* address = qcl_mem_map(image, map_flags, host_offset, extent, status, shape);
  if (!address) return nullptr;
  const qcl_transfer transfer{
      .type = qcl_command_type::MapImage,
      .blocking = blocking,
      .source = {.memory = &image, .offset = span.offset, .row_pitch = span.row_pitch, .slice_pitch = span.slice_pitch},
      .destination = {.host = address, .row_pitch = host_row, .slice_pitch = host_slice},
      .region = span.bytes,
  };
  status = enqueue_host(queue, transfer, copies ? qcl_host_copy : nullptr, wait_count, wait_list, event_out);
  if (status) {
    qcl_map_record record;
    qcl_mem_unmap(image, address, record);
    return nullptr;
  }
  // The pitches are written on success alone; a failed map leaves the caller's variables as they
  // were.
  row_pitch = host_row;
  const bool has_slices =
      descriptor.kind == MemKind::Image3d || descriptor.kind == MemKind::Image2dArray || layers_in_y;
  if (slice_pitch) *slice_pitch = has_slices ? host_slice : 0;
  return address;
}

qcl_status qcl_command_queue_enqueue_unmap(qcl_command_queue& queue, qcl_mem_object& memory, void* address,
                                           uint32_t wait_count, const cl_event* wait_list, cl_event* event_out) {
  if (event_out) *event_out = nullptr;
  // Held for the whole call, as `memory` is still read after its map has been taken away.
  qcl_retain(memory);
  qcl_map_record record;
  qcl_status status = qcl_mem_unmap(memory, address, record);
  if (!status) {
    // What the host wrote is cleaned to the storage, and copied there first for a buffer that copies on map.
    qcl_mem_object& owner = memory.root();
    // For a map without writes the sides and the region stay empty, yet the command is queued, so
    // that the wait list and the event work as usual.
    qcl_transfer transfer{.type = qcl_command_type::UnmapMemObject};
    qcl_host_function function = nullptr;
    if (record.writing && memory.kind == MemKind::Buffer) {
      transfer.source = {.host = static_cast<uint8_t*>(address)};
      transfer.destination = {.memory = &owner, .offset = record.offset};
      transfer.region = {record.size, 1, 1};
    } else if (record.writing) {
      // The reverse of the map: the host layout is now the source and the storage layout the
      // destination.
      const qcl_map_shape& shape = record.shape;
      transfer.source = {.host = static_cast<uint8_t*>(address),
                         .row_pitch = shape.host_row_pitch,
                         .slice_pitch = shape.host_slice_pitch};
      transfer.destination = {.memory = &owner,
                              .offset = shape.storage_offset,
                              .row_pitch = shape.storage_row_pitch,
                              .slice_pitch = shape.storage_slice_pitch};
      transfer.region = shape.bytes;
    }
    if (record.writing && qcl_mem_copies_on_map(owner)) function = qcl_host_copy;
    status = enqueue_host(queue, transfer, function, wait_count, wait_list, event_out);
  }
  qcl_release(&memory);
  return status;
}

qcl_status qcl_command_queue_enqueue_migrate(qcl_command_queue& queue, uint32_t wait_count, const cl_event* wait_list,
                                             cl_event* event_out) {
  const qcl_transfer transfer{.type = qcl_command_type::MigrateMemObjects};
  const qcl_status status = enqueue_host(queue, transfer, nullptr, wait_count, wait_list, event_out);
  // Sent whether or not the enqueue succeeded, and after it, so `status` is unaffected.
  qcl_context_notify(*queue.context, qcl_message_level::Warning,
                     "Calls to clEnqueueMigrateMemObjects don't do anything on this platform.");
  return status;
}

qcl_status qcl_command_queue_enqueue_fill_buffer(qcl_command_queue& queue, qcl_mem_object& buffer, const void* pattern,
                                                 uint32_t pattern_size, uint64_t offset, uint64_t size,
                                                 uint32_t wait_count, const cl_event* wait_list, cl_event* event_out) {
  if (event_out) *event_out = nullptr;
  // Checked before the size becomes part of the kernel's name, whose array has room for three
  // digits and the terminator.
  if (pattern_size > kMaxPatternSize) return QCL_INVALID_VALUE;
  // One work-item a pattern, from the pattern at the offset.
  char name[sizeof "fill_buffer_" + 3];
  std::snprintf(name, sizeof name, "fill_buffer_%u", pattern_size);
  qcl_status status = QCL_SUCCESS;
  qcl_kernel* kernel = qcl_context_get_builtin_kernel(*queue.context, name, status);
  if (!kernel) return status;
  const cl_mem handle = qcl_handle<cl_mem>(&buffer);
  status = qcl_kernel_set_arg(*kernel, 0, sizeof handle, &handle);
  if (!status) status = qcl_kernel_set_arg(*kernel, 1, pattern_size, pattern);
  // Offset 32 and size 64 with a pattern of 16 bytes give work-items 2 to 5. Both values must be
  // multiples of the pattern size, as the division drops any remainder.
  const size_t first = offset / pattern_size, count = size / pattern_size;
  if (!status)
    status = qcl_command_queue_enqueue_kernel(queue, *kernel, qcl_command_type::FillBuffer, 1, &first, &count, nullptr,
                                              wait_count, wait_list, event_out);
  // Drops the reference from the lookup on success and failure alike.
  qcl_release(kernel);
  return status;
}

}  // namespace quor
