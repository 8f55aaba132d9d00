// The binding tables of pipelines: how the descriptors of up to four bound sets are numbered for a shader. Each
// binding of a set gets a flat index within its descriptor class, counted across the sets in order, and each class
// knows which sets supply it, so that a draw can point a class straight at one set's memory or merge several into one
// table. Pipeline layouts build one table for all stages; the compiler is told the same numbering
// (pipeline_description.h), so that compiled code and draws agree.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "cutils/result.h"
#include "vulkan/src/resources/binding_table.h"

namespace quor::vulkan {

class scratch_allocator;
struct descriptor_set_layout;

// Set numbers 0 to kBindableSets - 1 may be bound; the table keeps one more record, for the driver's own set.
inline constexpr unsigned kBindableSets = 4;
inline constexpr unsigned kSetRecords = kBindableSets + 1;
// Slots 0 to 13 of every uniform-buffer table hold the driver's own tables, so the application's come after.
inline constexpr uint32_t kInternalUniformSlots = 14;
// The first flat index of a class within a table: uniform buffers come after the driver's own slots.
constexpr uint32_t first_flat_index(descriptor_class cls) {
  return cls == descriptor_class::uniform_buffer ? kInternalUniformSlots : 0;
}
inline constexpr uint32_t kNoIndex = ~uint32_t{0};
// A merged table holds one 8-byte descriptor for each inline uniform block.
inline constexpr uint32_t kInlineDescriptorBytes = 8;

// The numbering of one set within a table.
struct pipeline_binding_set {
  const descriptor_set_layout* layout = nullptr;
  uint32_t entry_count = 0;
  uint32_t* slots = nullptr;       // For each binding entry: its first flat index within its class, or kNoIndex.
  uint32_t* references = nullptr;  // For each entry: the flat index of the samplers of a combined image sampler.
  std::array<uint32_t, kDescriptorClassCount> counts{};      // Descriptors; inline blocks one each.
  std::array<uint32_t, kDescriptorClassCount> last_index{};  // Flat index of the set's last one, or kNoIndex.
};

struct pipeline_binding_class {
  std::array<uint8_t, kSetRecords> sets{};  // The sets that supply descriptors of the class, in the order given.
  uint8_t set_count = 0;
  uint32_t total = 0;
  uint64_t merged_size = 0;  // Bytes of the table that merges the sets; 0 when one set's memory serves.
};

struct pipeline_binding_table {
  static constexpr uint8_t kNotBuilt = 4;

  uint8_t mode = kNotBuilt;
  uint8_t value = 0;  // The caller's; pipeline layouts: whether push constants are declared.
  uint32_t class_mask = 0;
  uint32_t set_count = 0;
  uint32_t set_mask = 0;
  std::array<pipeline_binding_set, kSetRecords> sets{};
  std::array<pipeline_binding_class, kDescriptorClassCount> classes{};
  uint32_t inline_block_count = 0;
  uint64_t inline_table_size = 0;
};

// Numbers the entries of `layouts`, bound at `set_numbers` (each below kSetRecords). The per-entry arrays come from
// `scratch`; OutOfMemory when it runs out, and what was built stays with it.
Result binding_table_build(pipeline_binding_table& table, scratch_allocator& scratch,
                           std::span<const descriptor_set_layout* const> layouts, std::span<const uint8_t> set_numbers,
                           uint8_t value, uint8_t mode);

}  // namespace quor::vulkan
