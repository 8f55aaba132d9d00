// Query pools: one block of GPU memory, mapped for the host, that the GPU writes query results into, and for each
// query the event of the last submitted work that writes it, so that a read can wait for that work.
//
// What each query takes of the block, little-endian:
//
//   occlusion            64 + 8 x cores bytes, rounded up to 64: availability at 8, one 64-bit sample counter per
//                        core from 64; the result is their sum
//   timestamp            8 bytes: the value, available once non-zero
//   transform feedback   24 bytes: primitives written, primitives needed, availability
//   other types          nothing of their own; they read as unavailable
#pragma once

#include <array>
#include <cstdint>
#include <mutex>

#include "cmar/event.h"
#include "cmem/gpu_heap.h"
#include "vulkan/src/allocation.h"
#include "vulkan/src/object.h"
#include "vulkan/src/resources/memory_object.h"

namespace quor::vulkan {

struct device_backend;

enum class query_type : uint32_t {
  occlusion = 0,
  pipeline_statistics = 2,
  timestamp = 3,
  transform_feedback_stream = 6,
  other = 8,
};

query_type query_type_of(VkQueryType type);
// The bytes of one query of the type, on a GPU of `cores` shader cores.
uint64_t query_stride(query_type type, uint32_t cores);
// The alignment of a pool's memory.
uint64_t query_pool_alignment(query_type type);

inline constexpr uint64_t kOcclusionAvailabilityOffset = 8;
inline constexpr uint64_t kOcclusionCountersOffset = 64;
// A stream query's primitives written and primitives needed, as 64-bit values, then its availability.
inline constexpr uint64_t kTransformFeedbackWrittenOffset = 0;
inline constexpr uint64_t kTransformFeedbackNeededOffset = 8;
inline constexpr uint64_t kTransformFeedbackAvailabilityOffset = 16;

class query_slot {
 public:
  // Takes a reference on `event`, which becomes what a wait for the query waits for.
  void set_pending(cmar_event* event);
  // Waits for the pending work, if any. BadInput when it failed.
  Result wait();
  // Whether the query is available, and its values: one, or two for a transform-feedback stream.
  bool read(std::array<uint64_t, 2>& values) const;

  query_type type = query_type::other;
  uint32_t cores = 0;             // Occlusion queries: the counters that are summed.
  const uint8_t* base = nullptr;  // Null for a type without memory.

 private:
  std::mutex lock_;  // Guards pending_.
  RefPtr<cmar_event> pending_;
};

struct query_pool {
  object_header header{object_type::query_pool};
  query_type type = query_type::other;
  uint32_t count = 0;
  query_slot* slots = nullptr;
  uint64_t stride = 0;
  allocation_callbacks callbacks;
  memory_object memory;
  cmem_mapping mapping;

  explicit query_pool(const allocation_callbacks& callbacks) : callbacks(callbacks) {}
};

// The shader cores of the device's GPU: the highest present one + 1.
uint32_t gpu_core_count(const device_backend& device);

// Failure when GPU memory ran out, OutOfMemory for host memory. query_pool_destroy undoes a partial set-up.
Result query_pool_init(query_pool& pool, device_backend& device, VkQueryType type, uint32_t count);
void query_pool_destroy(query_pool& pool);

// Clears the memory of `count` queries from `first`, which makes them unavailable.
void query_pool_reset(query_pool& pool, uint32_t first, uint32_t count);
// As vkGetQueryPoolResults: VK_NOT_READY when a query was left unwritten, VK_ERROR_DEVICE_LOST when a wait failed.
VkResult query_pool_get_results(query_pool& pool, uint32_t first, uint32_t count, void* data, VkDeviceSize stride,
                                VkQueryResultFlags flags);

}  // namespace quor::vulkan
