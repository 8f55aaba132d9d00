/*
 * Stores the results of Vulkan queries in one mapped block of coherent memory, a stride per query,
 * and reads them back on the host. Initialisation allocates the block and an array of slots that
 * each point at their part of it. Resetting zeroes the memory, which makes the queries read as
 * unavailable. Fetching results optionally waits for each slot's pending event, then reads the
 * slot. Query types with a stride of 0 have slots but no memory, and never become available.
 */
#include "vulkan/src/resources/query_pool.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

#include "cutils/bits.h"
#include "vulkan/src/resources/device_backend.h"

namespace quor::vulkan {
namespace {

constexpr uint64_t kOcclusionAlignment = 64;
constexpr uint64_t kOcclusionCounterBytes = 8;
constexpr uint64_t kTimestampBytes = 8;
// Two 64-bit values and a 64-bit availability word.
constexpr uint64_t kTransformFeedbackBytes = 24;
constexpr uint64_t kValueAlignment = 8;

uint64_t read_u64(const uint8_t* bytes) {
  uint64_t value;
  std::memcpy(&value, bytes, sizeof(value));
  return value;
}

// A 32-bit result saturates, as the value would not fit.
void write_element(uint8_t* out, unsigned index, uint64_t value, bool wide) {
  if (wide) {
    std::memcpy(out + index * sizeof(uint64_t), &value, sizeof(value));
    return;
  }
  const auto narrow = static_cast<uint32_t>(std::min<uint64_t>(value, UINT32_MAX));
  std::memcpy(out + index * sizeof(uint32_t), &narrow, sizeof(narrow));
}

// Also the index of the availability element, which follows the values in the caller's buffer.
unsigned value_count(query_type type) { return type == query_type::transform_feedback_stream ? 2 : 1; }

}  // namespace

query_type query_type_of(VkQueryType type) {
  switch (type) {
    case VK_QUERY_TYPE_OCCLUSION: return query_type::occlusion;
    case VK_QUERY_TYPE_PIPELINE_STATISTICS: return query_type::pipeline_statistics;
    case VK_QUERY_TYPE_TIMESTAMP: return query_type::timestamp;
    case VK_QUERY_TYPE_TRANSFORM_FEEDBACK_STREAM_EXT: return query_type::transform_feedback_stream;
    default: return query_type::other;
  }
}

// An occlusion query has one 8-byte counter for each core, rounded up to 64 bytes. A timestamp has
// no availability word, as a nonzero value serves for that.
uint64_t query_stride(query_type type, uint32_t cores) {
  switch (type) {
    case query_type::occlusion:
      return align_up(kOcclusionCountersOffset + kOcclusionCounterBytes * cores, kOcclusionAlignment);
    case query_type::timestamp: return kTimestampBytes;
    case query_type::transform_feedback_stream: return kTransformFeedbackBytes;
    case query_type::pipeline_statistics:
    case query_type::other: break;
  }
  return 0;
}

uint64_t query_pool_alignment(query_type type) {
  return type == query_type::occlusion ? kOcclusionAlignment : kValueAlignment;
}

uint32_t gpu_core_count(const device_backend& device) {
  // This is the position of the highest present core, not the number of cores: a mask of 0b1011
  // gives 4, so counters can be indexed by core number across gaps in the mask.
  return static_cast<uint32_t>(std::bit_width(device.context->gpu_properties.shader_present));
}

// `taken` is declared before the lock, so the previous event's reference is dropped after the lock
// is released.
void query_slot::set_pending(cmar_event* event) {
  RefPtr<cmar_event> taken(event);
  std::scoped_lock lock(lock_);
  std::swap(pending_, taken);
}

// The wait runs on a reference of its own, outside the lock, so set_pending is not blocked
// meanwhile and may replace the event. Without a pending event it returns Ok at once.
Result query_slot::wait() {
  RefPtr<cmar_event> pending;
  {
    std::scoped_lock lock(lock_);
    pending = pending_;
  }
  if (!pending) return Result::Ok;
  return is_error(cmar_event_wait(*pending)) ? Result::BadInput : Result::Ok;
}

// The values are filled in even when the result is false, which is what partial results rely on.
// Without memory they are zero.
bool query_slot::read(std::array<uint64_t, 2>& values) const {
  values = {};
  if (!base) return false;
  switch (type) {
    case query_type::occlusion:
      for (uint32_t core = 0; core < cores; ++core)
        values[0] += read_u64(base + kOcclusionCountersOffset + kOcclusionCounterBytes * core);
      return read_u64(base + kOcclusionAvailabilityOffset) != 0;
    case query_type::timestamp: values[0] = read_u64(base); return values[0] != 0;
    case query_type::transform_feedback_stream:
      values = {read_u64(base), read_u64(base + sizeof(uint64_t))};
      return read_u64(base + kTransformFeedbackAvailabilityOffset) != 0;
    case query_type::pipeline_statistics:
    case query_type::other: break;
  }
  return false;
}

// `pool.callbacks` must be set beforehand. A failure releases nothing here: what was already
// obtained stays in the pool for query_pool_destroy.
Result query_pool_init(query_pool& pool, device_backend& device, VkQueryType type, uint32_t count) {
  pool.type = query_type_of(type);
  pool.count = count;
  if (count == 0) return Result::Ok;
  const uint32_t cores = gpu_core_count(device);
  pool.stride = query_stride(pool.type, cores);
  if (pool.stride != 0) {
    const uint64_t alignment = query_pool_alignment(pool.type);
    TRY(device_memory_alloc(device, memory_allocator_kind::coherent, pool.stride * count, alignment, pool.memory));
    if (failed(memory_object_map(pool.memory, 0, pool.memory.size, pool.mapping)) || !pool.mapping.data)
      return Result::OutOfMemory;
  }
  pool.slots = static_cast<query_slot*>(allocate(pool.callbacks, sizeof(query_slot) * count, alignof(query_slot)));
  if (!pool.slots) return Result::OutOfMemory;
  // The storage is raw, so the slots must be constructed before they are assigned to;
  // query_pool_destroy ends their lifetimes explicitly in turn.
  std::uninitialized_default_construct_n(pool.slots, count);
  for (uint32_t i = 0; i < count; ++i) {
    query_slot& slot = pool.slots[i];
    slot.type = pool.type;
    slot.cores = cores;
    if (pool.stride != 0) slot.base = pool.mapping.data + pool.stride * i;
  }
  return Result::Ok;
}

void query_pool_destroy(query_pool& pool) {
  if (pool.slots) {
    std::destroy_n(pool.slots, pool.count);
    release(pool.callbacks, pool.slots);
    pool.slots = nullptr;
  }
  cmem_mapping_unmap(pool.mapping);
  memory_object_release(pool.memory);
}

void query_pool_reset(query_pool& pool, uint32_t first, uint32_t count) {
  if (pool.stride == 0 || first >= pool.count) return;
  // Resetting 5 queries from index 6 of a pool of 8 clears 2. The check above keeps the
  // subtraction from wrapping.
  count = std::min(count, pool.count - first);
  std::memset(pool.mapping.data + pool.stride * first, 0, pool.stride * count);
}

// The range is not clamped here, so `first + count` must lie within the pool. A 64-bit transform
// feedback result with availability has its values at bytes 0 and 8 and its availability at 16, so
// `stride` must be at least 24 to keep results apart.
VkResult query_pool_get_results(query_pool& pool, uint32_t first, uint32_t count, void* data, VkDeviceSize stride,
                                VkQueryResultFlags flags) {
  const bool wide = flags & VK_QUERY_RESULT_64_BIT;
  uint32_t written = 0;
  for (uint32_t i = 0; i < count; ++i) {
    query_slot& slot = pool.slots[first + i];
    auto* out = static_cast<uint8_t*>(data) + stride * i;
    // A failed wait ends the call at once, with the results of earlier queries already in `data`.
    if ((flags & VK_QUERY_RESULT_WAIT_BIT) && failed(slot.wait())) return VK_ERROR_DEVICE_LOST;
    std::array<uint64_t, 2> values;
    const bool available = slot.read(values);
    const unsigned values_written = value_count(slot.type);
    // An unavailable query leaves its value bytes untouched unless partial results were asked for,
    // in which case it also counts as written. Its availability element is written as 0 either
    // way, when requested.
    if (available || (flags & VK_QUERY_RESULT_PARTIAL_BIT)) {
      for (unsigned value = 0; value < values_written; ++value) write_element(out, value, values[value], wide);
      ++written;
    }
    if (flags & VK_QUERY_RESULT_WITH_AVAILABILITY_BIT) write_element(out, values_written, available, wide);
  }
  return written < count ? VK_NOT_READY : VK_SUCCESS;
}

}  // namespace quor::vulkan
