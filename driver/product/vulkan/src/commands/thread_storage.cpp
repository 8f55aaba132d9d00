/*
 * Sizes the stacks of a job's threads and finds their address in two steps that must be given the
 * same target, byte count and sharing flag, because the first sizes the memory from which the
 * second takes its area.
 */
#include "vulkan/src/commands/thread_storage.h"

#include "cutils/bits.h"
#include "vulkan/src/resources/job_state.h"

namespace quor::vulkan {
namespace {

constexpr uint64_t kUnitsMask = (uint64_t{1} << 28) - 1;

bool uses_shared(uint8_t size_class, bool shared_allowed) {
  return shared_allowed && size_class <= kLargestSharedClass;
}

}  // namespace

uint8_t thread_storage_class(uint32_t bytes) { return static_cast<uint8_t>(ceil_log2(bytes)); }

uint64_t thread_storage_bytes(const job_state& state, uint8_t size_class) {
  const uint64_t threads = uint64_t{state.core_count} * state.context->gpu_properties.thread_storage_slots;
  return ((threads << size_class) & kUnitsMask) * gpu::ThreadStorage::kStackUnit;
}

command_memory_request thread_storage_request(storage_target target, uint32_t bytes, const job_state& state,
                                              bool shared_allowed) {
  if (bytes == 0) return {};
  const uint8_t size_class = thread_storage_class(bytes);
  if (uses_shared(size_class, shared_allowed)) return {.size_class_mask = 1u << size_class};
  // The extra alignment covers what rounding the start up to 4096 may skip, at most 4095 bytes,
  // since what was placed before can end anywhere.
  const auto own = uint32_t(thread_storage_bytes(state, size_class) + kOwnStorageAlignment);
  if (target == storage_target::sticky) return {.sticky_bytes = own, .sticky_alignment = kOwnStorageAlignment};
  return {.heap_bytes = own, .heap_alignment = kOwnStorageAlignment};
}

uint64_t thread_storage_alloc(storage_target target, const command_allocation& allocation, uint64_t& used,
                              uint32_t bytes, const job_state& state, bool shared_allowed) {
  if (bytes == 0) return 0;
  const uint8_t size_class = thread_storage_class(bytes);
  if (uses_shared(size_class, shared_allowed)) return state.size_classes[size_class].address;
  const uint64_t base = target == storage_target::sticky ? allocation.sticky_address : allocation.heap_block.address;
  const uint64_t address = align_up(base + used, kOwnStorageAlignment);
  // Counted from the base, so skipped padding is included: with a base of 0x10000 and 0x10 used,
  // the area starts at 0x11000 and used becomes 0x1000 plus the area's size.
  used = address + thread_storage_bytes(state, size_class) - base;
  return address;
}

}  // namespace quor::vulkan
