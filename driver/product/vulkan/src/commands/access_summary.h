// What the accesses of a barrier ask of the caches, summed over all of its barriers.
#pragma once

#include <cstdint>

#include "vulkan/src/api.h"

namespace quor::vulkan {

// The cache work that a barrier needs, one bit a direction.
enum class cache_flush : uint8_t {
  gpu_to_host = 1 << 0,  // The GPU wrote what the host reads.
  host_to_gpu = 1 << 1,  // The host wrote what the GPU reads.
  gpu_to_gpu = 1 << 2,   // One GPU stage wrote what another reads.
};

struct access_summary {
  uint8_t cache_bits = 0;     // Of cache_flush.
  bool shader_write = false;  // A shader or transform feedback wrote what a later stage reads.
  bool operator==(const access_summary&) const = default;
};

access_summary barrier_access_summary(uint32_t memory_count, const VkMemoryBarrier* memory, uint32_t image_count,
                                      const VkImageMemoryBarrier* images, uint32_t buffer_count,
                                      const VkBufferMemoryBarrier* buffers);

}  // namespace quor::vulkan
