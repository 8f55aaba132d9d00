/*
 * Runs transfers on the CPU: a qcl_host_command carries a function, two sides and a region, and
 * qcl_host_command_run surrounds the function with the cache maintenance that storage shared with
 * the GPU needs. Creation takes references on the memory and backing of both sides and destruction
 * gives them back, so the storage lives as long as the command. A side is a backing, a memory
 * object or a plain host pointer, looked for in that order.
 */
#include "cl/host_command.h"

#include <cstring>

#include "cctx/opencl_module.h"
#include "cl/context.h"
#include "cl/egl_sharing.h"
#include "cl/kernel_launch.h"
#include "cl/memory.h"
#include "cl/platform.h"
#include "cmem/heap.h"

namespace quor {
namespace {

// A host pointer has nothing to retain, so its memory must stay valid until the command has run.
void retain_side(const qcl_transfer_side& side) {
  if (side.memory) qcl_retain(*side.memory);
  if (side.backing) side.backing->retain();
}

void release_side(const qcl_transfer_side& side) {
  qcl_release(side.memory);
  if (side.backing) side.backing->release();
}

// Where the side's bytes are for the CPU, with the storage's offset of the memory object added.
uint8_t* address_of(const qcl_transfer_side& side) {
  if (side.backing) return side.backing->cpu_address() + side.offset;
  if (!side.memory) return side.host + side.offset;
  uint8_t* base = qcl_mem_cpu_address(*side.memory);
  return base ? base + side.offset : nullptr;
}

// The storage's range that the side covers, from the start of its backing.
struct StorageRange {
  // Borrowed from the side, whose references the command holds.
  qcl_backing* backing;
  uint64_t offset;
  uint64_t size;
};

std::optional<StorageRange> storage_range(const qcl_transfer_side& side, const qcl_transfer_region& region) {
  if (side.backing) {
    std::optional<uint64_t> extent = qcl_region_extent(region, side.row_pitch, side.slice_pitch);
    if (!extent) return std::nullopt;
    return StorageRange{side.backing, side.offset, *extent};
  }
  if (!side.memory) return std::nullopt;
  qcl_backing* backing = qcl_mem_get_backing(*side.memory);
  std::optional<uint64_t> extent = qcl_region_extent(region, side.row_pitch, side.slice_pitch);
  if (!backing || !extent) return std::nullopt;
  // Cache ranges count from the start of the backing, so the object's origin is added: origin 4096
  // and offset 256 start at 4352.
  return StorageRange{backing, side.memory->origin + side.offset, *extent};
}

}  // namespace

// Counts the bytes from the first to the last one touched, without padding behind the last row.
// Region {16, 4, 2} with pitches 64 and 256 gives 16 + 3 * 64 + 1 * 256 = 464. An empty region
// gives 0, an overflow nullopt.
std::optional<uint64_t> qcl_region_extent(const qcl_transfer_region& region, uint64_t row_pitch, uint64_t slice_pitch) {
  if (region[0] == 0 || region[1] == 0 || region[2] == 0) return 0;
  uint64_t rows = 0;
  uint64_t slices = 0;
  uint64_t extent = 0;
  if (__builtin_mul_overflow(region[1] - 1, row_pitch, &rows) ||
      __builtin_mul_overflow(region[2] - 1, slice_pitch, &slices) || __builtin_add_overflow(region[0], rows, &extent) ||
      __builtin_add_overflow(extent, slices, &extent))
    return std::nullopt;
  return extent;
}

qcl_host_command* qcl_host_command_create(qcl_context& context, qcl_host_function function,
                                          const qcl_transfer_side& source, const qcl_transfer_side& destination,
                                          const qcl_transfer_region& region) {
  auto* command = cmem_new<qcl_host_command>(context.opencl().heap);
  if (!command) return nullptr;
  command->device_context = context.device_context.get();
  command->function = function;
  command->source = source;
  command->destination = destination;
  command->region = region;
  retain_side(source);
  retain_side(destination);
  return command;
}

void qcl_host_command_destroy(qcl_host_command* command) {
  if (!command) return;
  release_side(command->source);
  release_side(command->destination);
  for (qcl_mem_object* memory : command->objects) qcl_release(memory);
  command->objects.clear();
  cmem_delete(command->svm_free);
  qcl_kernel_launch_destroy(command->launch);
  cmem_delete(command);
}

void qcl_host_command_run(qcl_host_command& command) {
  for (const qcl_transfer_side* side : {&command.source, &command.destination}) {
    if (side->memory && !qcl_egl_object_is_usable(*side->memory)) {
      // Ends the command before any cache maintenance, function call or timestamp, so the status
      // is all that it leaves.
      command.status = EventStatus::ResourceNotAcquired;
      return;
    }
  }
  // GPU writes to the source become visible before the CPU reads it; the CPU's writes to the destination after.
  std::optional<StorageRange> read = storage_range(command.source, command.region);
  if (read && read->size) read->backing->invalidate_range(read->offset, read->size);
  // Both timestamps lie between the cache operations, so they measure the function alone.
  if (command.profiled) command.started_at = qcl_host_time_now();
  const qcl_status status = command.function ? command.function(command) : QCL_SUCCESS;
  if (command.profiled) command.ended_at = qcl_host_time_now();
  std::optional<StorageRange> written = storage_range(command.destination, command.region);
  // Also done when the function failed, since it may have written part of the range by then.
  if (written && written->size) written->backing->flush_range(written->offset, written->size);
  command.status = status ? EventStatus::Failed : EventStatus::Complete;
}

qcl_status qcl_host_copy(qcl_host_command& command) {
  const qcl_transfer_region& region = command.region;
  // Placed ahead of the address test, so an empty copy succeeds even where no CPU address can be
  // had.
  if (region[0] == 0 || region[1] == 0 || region[2] == 0) return QCL_SUCCESS;
  const uint8_t* from = address_of(command.source);
  uint8_t* to = address_of(command.destination);
  if (!from || !to) return QCL_MEM_OBJECT_ALLOCATION_FAILURE;
  for (uint64_t slice = 0; slice < region[2]; ++slice) {
    for (uint64_t row = 0; row < region[1]; ++row) {
      const uint64_t source_at = slice * command.source.slice_pitch + row * command.source.row_pitch;
      const uint64_t destination_at = slice * command.destination.slice_pitch + row * command.destination.row_pitch;
      // memmove allows the two ranges of a row to overlap, which memcpy does not.
      std::memmove(to + destination_at, from + source_at, region[0]);
    }
  }
  return QCL_SUCCESS;
}

}  // namespace quor

namespace quor {

qcl_status qcl_host_fill(qcl_host_command& command) {
  uint8_t* to = address_of(command.destination);
  if (!to) return QCL_MEM_OBJECT_ALLOCATION_FAILURE;
  const qcl_transfer_region& region = command.region;
  for (uint64_t slice = 0; slice < region[2]; ++slice)
    for (uint64_t row = 0; row < region[1]; ++row) {
      uint8_t* line = to + slice * command.destination.slice_pitch + row * command.destination.row_pitch;
      // Writes whole patterns only: a row of 10 bytes with a pattern of 4 gets writes at 0 and 4,
      // and its last 2 bytes stay as they were. pattern_size must not be 0, or the loop would
      // never advance.
      for (uint64_t at = 0; at + command.pattern_size <= region[0]; at += command.pattern_size)
        std::memcpy(line + at, command.pattern.data(), command.pattern_size);
    }
  return QCL_SUCCESS;
}

}  // namespace quor
