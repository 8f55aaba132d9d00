// The objects behind VkDescriptorSetLayout, VkDescriptorPool, VkDescriptorSet and VkDescriptorUpdateTemplate.
#pragma once

#include <array>
#include <atomic>
#include <span>

#include "gpu/descriptors/texture.h"
#include "vulkan/src/allocation.h"
#include "vulkan/src/object.h"
#include "vulkan/src/resources/binding_table.h"
#include "vulkan/src/resources/descriptor_pool_memory.h"
#include "vulkan/src/resources/scratch_allocator.h"

namespace quor::vulkan {

struct device;

inline constexpr VkDescriptorType kNoVariableBinding = VkDescriptorType(0x7FFFFFFF);

// The immutable samplers of one binding: they sit in `entry` of the layout from `first` on.
struct immutable_binding {
  uint32_t entry = 0;
  uint32_t first = 0;
  uint32_t count = 0;
};

struct binding_record {
  bool dynamic = false;
  int32_t first_immutable = -1;  // Index into the layout's immutable samplers.
};

// Shared: pipeline layouts and sets hold references, and the last one to go frees it.
struct descriptor_set_layout {
  object_header header{object_type::descriptor_set_layout};
  uint32_t types_used = 0;  // Bit t for the type of counter t.
  VkDescriptorType variable_type = kNoVariableBinding;
  uint32_t variable_count = 0;
  uint32_t inline_bindings = 0;
  uint32_t combined_bindings = 0;
  uint32_t immutable_bindings = 0;
  uint32_t immutable_sampler_count = 0;
  uint32_t dynamic_count = 0;
  uint32_t binding_count = 0;  // The highest binding number + 1.
  uint32_t entry_count = 0;    // Also one for the samplers of each combined image sampler binding.
  binding_entry* entries = nullptr;
  binding_record* bindings = nullptr;
  const gpu::SamplerDescriptor** immutable_samplers = nullptr;
  immutable_binding* immutables = nullptr;
  std::array<uint32_t, kDescriptorTypeCounters> type_counts{};
  binding_table table;
  std::atomic<uint32_t> references{1};
  allocation_callbacks callbacks;  // The device's own.
  scratch_allocator scratch;       // For the YCbCr conversions of immutable samplers.

  std::span<const binding_entry> binding_entries() const { return {entries, entry_count}; }
  bool has_samplers() const { return table.regions[0].count != 0; }
};

void descriptor_set_layout_retain(descriptor_set_layout& layout);
// Null is ignored. The last reference frees the layout.
void descriptor_set_layout_release(descriptor_set_layout* layout);

struct descriptor_set {
  object_header header{object_type::descriptor_set};
  uint32_t variable_count = 0;
  uint32_t dynamic_count = 0;
  descriptor_set_layout* layout = nullptr;  // Held while the set is allocated.
  descriptor_set_memory memory;
};

struct descriptor_pool {
  object_header header{object_type::descriptor_pool};
  uint32_t max_sets = 0;
  uint32_t fresh_sets = 0;  // Sets that needed a new block since the pool was last empty.
  uint32_t allocated_sets = 0;
  uint32_t highest_used = 0;      // The highest record index in use since the pool was empty, + 1.
  uint32_t* free_list = nullptr;  // The first allocated_sets entries are the records in use.
  uint32_t inline_bindings_total = 0;
  uint32_t inline_bindings_left = 0;
  uint64_t inline_bytes_total = 0;
  uint64_t inline_bytes_left = 0;
  vulkan::device* device = nullptr;
  descriptor_set* sets = nullptr;
  std::array<uint32_t, kDescriptorTypeCounters> remaining{};
  std::array<uint32_t, kDescriptorTypeCounters> initial{};
  allocation_callbacks callbacks;
  descriptor_pool_memory memory;
};

struct descriptor_update_template {
  object_header header{object_type::descriptor_update_template};
  uint32_t entry_count = 0;
  const descriptor_set_layout* layout = nullptr;
  VkDescriptorUpdateTemplateEntry* entries = nullptr;
  allocation_callbacks callbacks;  // Of the entries.
};

// The sampler kind byte that shaders read beside a sampler descriptor.
uint8_t sampler_kind_of(const gpu::SamplerDescriptor& sampler);

}  // namespace quor::vulkan
