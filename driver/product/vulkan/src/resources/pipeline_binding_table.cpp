/*
 * Numbers the descriptors of a pipeline's sets and decides which classes need a merged table. The
 * build takes the sets in the order given and passes one running counter per class through
 * number_set, which reads the counters for the set's entries and then moves them past it. Inline
 * blocks are shifted behind the uniform buffers in a second pass, since their total is known only
 * after the last set. The class mask and the table sizes come last, from the per-class totals.
 */
#include "vulkan/src/resources/pipeline_binding_table.h"

#include "cutils/bits.h"
#include "vulkan/src/objects/descriptor_set.h"

namespace quor::vulkan {
namespace {

constexpr unsigned kUniformBuffers = to_underlying(descriptor_class::uniform_buffer);
constexpr unsigned kStorageBuffers = to_underlying(descriptor_class::storage_buffer);
constexpr unsigned kInlineBlocks = to_underlying(descriptor_class::inline_block);
constexpr uint64_t kInlineTableAlignment = 16;

// Uniform and storage buffers are always merged, so that dynamic offsets never change a set's memory.
bool always_merged(unsigned cls) { return cls == kUniformBuffers || cls == kStorageBuffers; }

// Descriptors of each class in a set; an inline block is one, whatever its size.
std::array<uint32_t, kDescriptorClassCount> class_counts(const descriptor_set_layout& layout) {
  std::array<uint32_t, kDescriptorClassCount> counts{};
  for (unsigned c = 0; c < kDescriptorClassCount; ++c) counts[c] = layout.table.regions[c].count;
  // Must match the one ordinal that number_set gives each inline block, or the next set's ordinals
  // would overlap.
  counts[kInlineBlocks] = layout.inline_bindings;
  return counts;
}

Result number_set(pipeline_binding_table& table, scratch_allocator& scratch, const descriptor_set_layout& layout,
                  uint8_t set, std::array<uint32_t, kDescriptorClassCount>& running) {
  pipeline_binding_set& record = table.sets[set];
  record.layout = &layout;
  record.last_index.fill(kNoIndex);
  record.entry_count = layout.entry_count;
  std::span<const binding_entry> entries = layout.binding_entries();
  if (!entries.empty()) {
    size_t bytes = sizeof(uint32_t) * entries.size();
    record.slots = static_cast<uint32_t*>(scratch.alloc(bytes, alignof(uint32_t)));
    record.references = static_cast<uint32_t*>(scratch.alloc(bytes, alignof(uint32_t)));
    if (!record.slots || !record.references) return Result::OutOfMemory;
  }
  uint32_t inline_ordinal = running[kInlineBlocks];
  for (size_t i = 0; i < entries.size(); ++i) {
    const binding_entry& entry = entries[i];
    // An entry without descriptors keeps its place in the arrays, so that index i still means the
    // layout's entry i.
    if (entry.cls >= descriptor_class::none || entry.base < 0 || entry.count == 0) {
      record.slots[i] = kNoIndex;
    } else if (entry.cls == descriptor_class::inline_block) {
      record.slots[i] = inline_ordinal++;
    } else {
      record.slots[i] = running[to_underlying(entry.cls)] + static_cast<uint32_t>(entry.base);
    }
  }
  // Runs after all slots are set, as an entry may refer to a sampler entry that comes later in the
  // list.
  for (size_t i = 0; i < entries.size(); ++i) {
    int32_t reference = entries[i].sampler_entry;
    record.references[i] = reference >= 0 && size_t(reference) < entries.size() ? record.slots[reference] : kNoIndex;
  }
  record.counts = class_counts(layout);
  for (unsigned c = 0; c < kDescriptorClassCount; ++c) {
    if (record.counts[c] == 0) continue;
    // For a first set with three uniform buffers the counter goes from 14 to 17, so the set's last
    // index is 16 and the next set starts at 17.
    running[c] += record.counts[c];
    record.last_index[c] = running[c] - 1;
    pipeline_binding_class& summary = table.classes[c];
    summary.total += record.counts[c];
    summary.sets[summary.set_count++] = set;
  }
  return Result::Ok;
}

}  // namespace

Result binding_table_build(pipeline_binding_table& table, scratch_allocator& scratch,
                           std::span<const descriptor_set_layout* const> layouts, std::span<const uint8_t> set_numbers,
                           uint8_t value, uint8_t mode) {
  table = pipeline_binding_table{};
  // Mode 1 is stored as 0, so readers of the table cannot tell the two apart.
  table.mode = mode == 1 ? 0 : mode;
  table.value = value;
  table.set_count = static_cast<uint32_t>(layouts.size());
  std::array<uint32_t, kDescriptorClassCount> running{};
  for (unsigned c = 0; c < kDescriptorClassCount; ++c) running[c] = first_flat_index(descriptor_class(c));
  for (size_t i = 0; i < layouts.size(); ++i) {
    table.set_mask |= 1u << set_numbers[i];
    TRY(number_set(table, scratch, *layouts[i], set_numbers[i], running));
  }

  // Inline blocks are addressed as uniform buffers, after all of those.
  for (pipeline_binding_set& record : table.sets) {
    if (!record.layout) continue;
    std::span<const binding_entry> entries = record.layout->binding_entries();
    for (size_t i = 0; i < entries.size(); ++i) {
      // With five uniform buffers in all the counter stands at 19, so the first inline block moves
      // from 0 to 19. The class's last_index is not shifted and still counts from 0.
      if (entries[i].cls == descriptor_class::inline_block && record.slots[i] != kNoIndex)
        record.slots[i] += running[kUniformBuffers];
    }
  }

  for (unsigned c = 0; c < kDescriptorClassCount; ++c) {
    pipeline_binding_class& summary = table.classes[c];
    if (summary.total == 0 || c == kInlineBlocks) continue;
    table.class_mask |= 1u << c;
    // The size covers the driver's leading slots too: five uniform buffers need room for 19
    // descriptors.
    if (summary.set_count > 1 || always_merged(c))
      summary.merged_size = region_bytes(descriptor_class(c), summary.total + first_flat_index(descriptor_class(c)));
  }
  table.inline_block_count = table.classes[kInlineBlocks].total;
  if (table.inline_block_count != 0) table.class_mask |= 1u << kInlineBlocks;
  // Three blocks take 24 bytes, rounded up to 32.
  table.inline_table_size =
      align_up(uint64_t{kInlineDescriptorBytes} * table.inline_block_count, kInlineTableAlignment);
  return Result::Ok;
}

}  // namespace quor::vulkan
