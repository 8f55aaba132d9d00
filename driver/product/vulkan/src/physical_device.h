// The one physical device, which lives inside its instance.
#pragma once

#include <array>
#include <cstdint>

#include "vulkan/src/object.h"

namespace quor::vulkan {

struct instance;

// What the reported extensions and features need of the GPU.
enum class gpu_feature : uint32_t {
  astc_decode_mode = 1 << 0,
  descriptor_indexing = 1 << 1,
  fragment_density_map = 1 << 2,
  sampler_filter_minmax = 1 << 3,  // No GPU of this driver has it.
  subgroup_ballot_and_vote = 1 << 4,
};

// Which sub-allocator of the device a memory type's allocations come from.
enum class memory_allocator_kind : uint8_t { coherent = 0, cached = 1, lazy = 2, protected_memory = 3 };

struct memory_type_record {
  uint32_t heap_index = 0;
  memory_allocator_kind kind = memory_allocator_kind::coherent;
  VkMemoryPropertyFlags property_flags = 0;
};

struct memory_heap_record {
  uint64_t size = 0;
  VkMemoryHeapFlags flags = 0;
};

// Types and heaps that the record holds; the last of each is never reported.
inline constexpr uint32_t kMemoryTypeSlots = 4;
inline constexpr uint32_t kMemoryHeapSlots = 2;

struct physical_device {
  dispatchable_header header{object_type::physical_device};
  bool has_sync_files = false;  // The kernel can make sync-fence streams: sync-fd fences and semaphores work.
  uint32_t gpu_id = 0;
  uint32_t max_workgroup_size = 0;
  uint32_t memory_type_count = 0;
  uint32_t memory_heap_count = 0;
  uint32_t driver_version = 0;
  vulkan::instance* instance = nullptr;
  std::array<uint8_t, VK_UUID_SIZE> driver_uuid{};
  std::array<uint8_t, VK_UUID_SIZE> pipeline_cache_uuid{};
  // What cache data begins with.
  VkPipelineCacheHeaderVersionOne pipeline_cache_header{};
  std::array<memory_type_record, kMemoryTypeSlots> memory_types{};
  std::array<memory_heap_record, kMemoryHeapSlots> memory_heaps{};
  std::array<char, VK_MAX_PHYSICAL_DEVICE_NAME_SIZE> device_name{};
  uint32_t gpu_features = 0;  // gpu_feature bits.

  bool has(gpu_feature feature) const { return (gpu_features & static_cast<uint32_t>(feature)) != 0; }
};

}  // namespace quor::vulkan
