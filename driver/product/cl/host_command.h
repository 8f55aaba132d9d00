// Host commands: the transfers that the CPU does when a command's waits have completed, on a utility worker.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "cl/event.h"
#include "cl/status.h"
#include "cmar/event.h"

namespace quor {

struct cctx_context;
struct cmar_worker;
struct qcl_context;
struct qcl_mem_object;

// One side of a transfer: a memory object at an offset into its storage, or host memory. The pitches are in bytes.
struct qcl_transfer_side {
  qcl_mem_object* memory = nullptr;  // Holds a reference; null for host memory.
  uint8_t* host = nullptr;
  uint64_t offset = 0;
  uint64_t row_pitch = 0;
  uint64_t slice_pitch = 0;
};

// Bytes of a row, rows of a slice, slices.
using qcl_transfer_region = std::array<uint64_t, 3>;

struct qcl_host_command;
using qcl_host_function = qcl_status (*)(qcl_host_command& command);

struct qcl_host_command {
  cctx_context* device_context = nullptr;
  qcl_host_function function = nullptr;  // Null for a command that only orders others.
  qcl_transfer_side source;
  qcl_transfer_side destination;
  qcl_transfer_region region{};
  cmar_worker* worker = nullptr;  // While it runs.
  EventStatus status = EventStatus::Complete;
  bool profiled = false;
  // When profiled: when it was handed to a worker, and when the function began and ended.
  uint64_t submitted_at = 0;
  uint64_t started_at = 0;
  uint64_t ended_at = 0;
};

// Null when memory ran out. The command takes a reference on the memory objects of its sides.
qcl_host_command* qcl_host_command_create(qcl_context& context, qcl_host_function function,
                                          const qcl_transfer_side& source, const qcl_transfer_side& destination,
                                          const qcl_transfer_region& region);
void qcl_host_command_destroy(qcl_host_command* command);

// Runs the function, with the cache maintenance of each side around it.
void qcl_host_command_run(qcl_host_command& command);

// Copies the region row by row between the sides.
qcl_status qcl_host_copy(qcl_host_command& command);

// The bytes from the first of a region to its last: width + (rows − 1) × row pitch + (slices − 1) × slice pitch.
// Nullopt when that does not fit in 64 bits.
std::optional<uint64_t> qcl_region_extent(const qcl_transfer_region& region, uint64_t row_pitch, uint64_t slice_pitch);

}  // namespace quor

namespace quor {

struct qcl_command_queue;

// Transfers between a buffer and host memory, or between two buffers, as host commands of a queue. A blocking one
// returns once the command has completed. The offsets of buffer sides count from the buffer's first byte.
struct qcl_transfer {
  qcl_command_type type;
  bool blocking = false;
  qcl_transfer_side source;
  qcl_transfer_side destination;
  qcl_transfer_region region{};
};
qcl_status qcl_command_queue_enqueue_transfer(qcl_command_queue& queue, const qcl_transfer& transfer,
                                              uint32_t wait_count, const cl_event* wait_list, cl_event* event_out);

// Maps a range of a buffer for the host, copying it there for a buffer that copies on map. Null with the status.
uint8_t* qcl_command_queue_enqueue_map_buffer(qcl_command_queue& queue, qcl_mem_object& buffer, bool blocking,
                                              uint64_t map_flags, uint64_t offset, uint64_t size, uint32_t wait_count,
                                              const cl_event* wait_list, cl_event* event_out, qcl_status& status);
// Ends a map; what the host wrote reaches the memory object.
qcl_status qcl_command_queue_enqueue_unmap(qcl_command_queue& queue, qcl_mem_object& memory, void* address,
                                           uint32_t wait_count, const cl_event* wait_list, cl_event* event_out);
// A command that only orders: migration has nothing to move on this device.
qcl_status qcl_command_queue_enqueue_migrate(qcl_command_queue& queue, uint32_t wait_count, const cl_event* wait_list,
                                             cl_event* event_out);

// QCL_INVALID_VALUE when a rectangle of the side does not lie within its buffer.
qcl_status qcl_transfer_check_rect(const qcl_transfer_side& side, const qcl_transfer_region& region);
// QCL_MEM_COPY_OVERLAP when both sides share storage and their bytes meet.
qcl_status qcl_transfer_check_overlap(const qcl_transfer& transfer);

}  // namespace quor
