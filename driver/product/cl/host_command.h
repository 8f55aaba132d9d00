// Host commands: the transfers that the CPU does when a command's waits have completed, on a utility worker.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "cl/event.h"
#include "cl/status.h"
#include "cmar/event.h"
#include "cmem/array.h"

namespace quor {

struct cctx_context;
struct cmar_worker;
struct qcl_context;
struct qcl_mem_object;

class qcl_backing;

// One side of a transfer: a memory object at an offset into its storage, memory of a backing (shared virtual memory)
// at an offset, or host memory. The pitches are in bytes.
struct qcl_transfer_side {
  qcl_mem_object* memory = nullptr;  // Holds a reference; null for host memory.
  qcl_backing* backing = nullptr;    // Holds a reference.
  uint8_t* host = nullptr;
  uint64_t offset = 0;
  uint64_t row_pitch = 0;
  uint64_t slice_pitch = 0;
};

// Bytes of a row, rows of a slice, slices.
using qcl_transfer_region = std::array<uint64_t, 3>;

struct qcl_host_command;
struct qcl_kernel_launch;
using qcl_host_function = qcl_status (*)(qcl_host_command& command);

using qcl_svm_free_callback = void(CL_CALLBACK*)(cl_command_queue queue, cl_uint count, void* pointers[],
                                                 void* user_data);

// What an SVM free command frees, or hands to the application's callback.
struct qcl_svm_free_work {
  qcl_context* context = nullptr;
  cl_command_queue queue = nullptr;
  qcl_svm_free_callback callback = nullptr;
  void* user_data = nullptr;
  cmem_array<void*> pointers;
};

inline constexpr size_t kMaxPatternSize = 128;

struct qcl_host_command {
  cctx_context* device_context = nullptr;
  qcl_host_function function = nullptr;  // Null for a command that only orders others.
  qcl_transfer_side source;
  qcl_transfer_side destination;
  qcl_transfer_region region{};
  std::array<uint8_t, kMaxPatternSize> pattern{};  // Of a fill, repeated over the destination's region.
  uint32_t pattern_size = 0;
  qcl_svm_free_work* svm_free = nullptr;  // Owned.
  qcl_kernel_launch* launch = nullptr;    // Owned: the GPU runs the command, not a worker.
  cmem_array<qcl_mem_object*> objects;    // With references: those that an EGL acquisition or release hands over.
  cmar_worker* worker = nullptr;          // While it runs.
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
// Repeats the pattern over the bytes of the destination's region.
qcl_status qcl_host_fill(qcl_host_command& command);

// The bytes from the first of a region to its last: width + (rows − 1) × row pitch + (slices − 1) × slice pitch.
// Nullopt when that does not fit in 64 bits.
std::optional<uint64_t> qcl_region_extent(const qcl_transfer_region& region, uint64_t row_pitch, uint64_t slice_pitch);

}  // namespace quor

namespace quor {

struct qcl_command_queue;

// Hands a host command to the queue, which owns it from then on; a blocking one returns once it has completed. The
// application's event is null after a failure.
qcl_status qcl_command_queue_enqueue_host(qcl_command_queue& queue, qcl_host_command* command, qcl_command_type type,
                                          bool blocking, uint32_t wait_count, const cl_event* wait_list,
                                          cl_event* event_out);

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
// Maps a region of an image; the pitches of the mapping go to `row_pitch` and, when given, `slice_pitch`.
uint8_t* qcl_command_queue_enqueue_map_image(qcl_command_queue& queue, qcl_mem_object& image, bool blocking,
                                             uint64_t map_flags, const size_t* origin, const size_t* region,
                                             size_t& row_pitch, size_t* slice_pitch, uint32_t wait_count,
                                             const cl_event* wait_list, cl_event* event_out, qcl_status& status);
// Ends a map; what the host wrote reaches the memory object.
qcl_status qcl_command_queue_enqueue_unmap(qcl_command_queue& queue, qcl_mem_object& memory, void* address,
                                           uint32_t wait_count, const cl_event* wait_list, cl_event* event_out);
// Shared virtual memory, as host commands. Addresses that lie in no allocation of the context, or ranges that run
// past one, give QCL_INVALID_VALUE.
qcl_status qcl_command_queue_enqueue_svm_free(qcl_command_queue& queue, std::span<void* const> pointers,
                                              qcl_svm_free_callback callback, void* user_data, uint32_t wait_count,
                                              const cl_event* wait_list, cl_event* event_out);
qcl_status qcl_command_queue_enqueue_svm_memcpy(qcl_command_queue& queue, bool blocking, void* destination,
                                                const void* source, uint64_t size, uint32_t wait_count,
                                                const cl_event* wait_list, cl_event* event_out);
qcl_status qcl_command_queue_enqueue_svm_fill(qcl_command_queue& queue, void* destination, const void* pattern,
                                              uint32_t pattern_size, uint64_t size, uint32_t wait_count,
                                              const cl_event* wait_list, cl_event* event_out);
qcl_status qcl_command_queue_enqueue_svm_map(qcl_command_queue& queue, bool blocking, void* address, uint64_t size,
                                             uint32_t wait_count, const cl_event* wait_list, cl_event* event_out);
qcl_status qcl_command_queue_enqueue_svm_unmap(qcl_command_queue& queue, void* address, uint32_t wait_count,
                                               const cl_event* wait_list, cl_event* event_out);
qcl_status qcl_command_queue_enqueue_svm_migrate(qcl_command_queue& queue, std::span<const void* const> pointers,
                                                 const size_t* sizes, uint32_t wait_count, const cl_event* wait_list,
                                                 cl_event* event_out);

// Repeats the pattern over `size` bytes of the buffer from `offset`, on the host.
qcl_status qcl_command_queue_enqueue_fill_buffer(qcl_command_queue& queue, qcl_mem_object& buffer, const void* pattern,
                                                 uint32_t pattern_size, uint64_t offset, uint64_t size,
                                                 uint32_t wait_count, const cl_event* wait_list, cl_event* event_out);

// Writes the colour (four floats, four 32-bit integers for an image of integer channels, or one float for a depth
// image) over the region, on the GPU. The statuses of a launch.
qcl_status qcl_command_queue_enqueue_fill_image(qcl_command_queue& queue, qcl_mem_object& image, const void* colour,
                                                const size_t* origin, const size_t* region, uint32_t wait_count,
                                                const cl_event* wait_list, cl_event* event_out);
// The colour conversions of fills that go through an alias of the image: components 0 to 2 from linear to sRGB, and
// the alpha moved to the first component.
std::array<float, 4> qcl_colour_linear_to_srgb(const std::array<float, 4>& colour);
std::array<float, 4> qcl_colour_alpha_to_red(const std::array<float, 4>& colour);

// A command that only orders: migration has nothing to move on this device.
qcl_status qcl_command_queue_enqueue_migrate(qcl_command_queue& queue, uint32_t wait_count, const cl_event* wait_list,
                                             cl_event* event_out);

// QCL_INVALID_VALUE when a rectangle of the side does not lie within its buffer.
qcl_status qcl_transfer_check_rect(const qcl_transfer_side& side, const qcl_transfer_region& region);
// QCL_MEM_COPY_OVERLAP when both sides share storage and their bytes meet.
qcl_status qcl_transfer_check_overlap(const qcl_transfer& transfer);

}  // namespace quor
