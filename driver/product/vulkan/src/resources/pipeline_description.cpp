/*
 * Translates a pipeline's binding tables and subpass into the layout record that the compiler
 * reads. The build first makes one table of YCbCr slot records for the samplers of all sets, then
 * describes each set by its slot values and sampler indices, pointing every set that has bindings
 * at that one table, and last adds the subpass's outputs and input attachments. The arrays lie in
 * the caller's scratch allocator and the layout points into the description itself, so both must
 * outlive the compile that uses them.
 */
#include "vulkan/src/resources/pipeline_description.h"

#include <memory>

#include "cutils/bits.h"
#include "vulkan/src/objects/descriptor_set.h"
#include "vulkan/src/resources/pipeline_compile.h"
#include "vulkan/src/resources/scratch_allocator.h"
#include "vulkan/src/resources/ycbcr_conversion.h"

namespace quor::vulkan {
namespace {

constexpr int32_t kNoConversion = -1;

// The slot record's swizzles are VkComponentSwizzle values.
uint32_t api_swizzle(uint8_t code) {
  // This relies on Vulkan numbering R, G, B and A in sequence: code 2 gives
  // VK_COMPONENT_SWIZZLE_B.
  if (code < 4) return VK_COMPONENT_SWIZZLE_R + code;
  if (code == kReadsZero) return VK_COMPONENT_SWIZZLE_ZERO;
  if (code == kReadsOne) return VK_COMPONENT_SWIZZLE_ONE;
  return VK_COMPONENT_SWIZZLE_IDENTITY;
}

cmpbep_descriptor_set::Conversion slot_record(const ycbcr_description& conversion) {
  const uint32_t words[8] = {
      conversion.model,
      conversion.narrow_range ? uint32_t{VK_SAMPLER_YCBCR_RANGE_ITU_NARROW} : uint32_t{VK_SAMPLER_YCBCR_RANGE_ITU_FULL},
      api_swizzle(conversion.swizzle[0]),
      api_swizzle(conversion.swizzle[1]),
      api_swizzle(conversion.swizzle[2]),
      api_swizzle(conversion.swizzle[3]),
      conversion.component_bits,
      0,
  };
  cmpbep_descriptor_set::Conversion record{};
  // Each 64-bit word takes two values, the even one in its low half: word 0 is the model with the
  // range above it, word 3 the bit depth with zero above it.
  for (unsigned i = 0; i < 4; ++i) record.words[i] = words[2 * i] | uint64_t{words[2 * i + 1]} << 32;
  return record;
}

template <typename T>
T* allocate_array(scratch_allocator& scratch, uint32_t count) {
  // The elements are value-initialised, so entries that a caller never fills read as zero. Null
  // when the allocator runs out.
  auto* array = static_cast<T*>(scratch.alloc(sizeof(T) * count, alignof(T)));
  if (array) std::uninitialized_value_construct_n(array, count);
  return array;
}

bool has_conversion(const pipeline_binding_set& record) {
  for (const binding_entry& entry : record.layout->binding_entries()) {
    if (entry.conversions) return true;
  }
  return false;
}

// The index of a binding's samplers in the sampler tables: its own for a sampler binding, that of its sampler entry
// for a combined image sampler.
int32_t sampler_index_of(const pipeline_binding_set& record, uint32_t binding) {
  const binding_entry& entry = record.layout->binding_entries()[binding];
  // A binding that is neither a sampler nor combined with one keeps kNoIndex, which leaves as -1.
  uint32_t index = kNoIndex;
  if (entry.cls == descriptor_class::sampler) index = record.slots[binding];
  if (entry.sampler_entry >= 0) index = record.references[binding];
  return index == kNoIndex ? kNoConversion : static_cast<int32_t>(index);
}

// The slot records of the whole table, indexed as samplers are; those of samplers without a conversion stay zero,
// which the compiler reads as an identity.
Result describe_conversions(const pipeline_binding_table& table, const cmpbep_descriptor_set::Conversion*& out,
                            scratch_allocator& scratch) {
  out = nullptr;
  bool any = false;
  for (unsigned set = 0; set < kBindableSets; ++set) any |= table.sets[set].layout && has_conversion(table.sets[set]);
  const uint32_t samplers = table.classes[to_underlying(descriptor_class::sampler)].total;
  // `out` stays null here, so a pipeline without conversions spends no scratch memory on them.
  if (!any || samplers == 0) return Result::Ok;
  auto* records = allocate_array<cmpbep_descriptor_set::Conversion>(scratch, samplers);
  if (!records) return Result::OutOfMemory;
  for (unsigned set = 0; set < kBindableSets; ++set) {
    const pipeline_binding_set& record = table.sets[set];
    if (!record.layout) continue;
    for (uint32_t binding = 0; binding < record.layout->binding_count; ++binding) {
      const binding_entry& entry = record.layout->binding_entries()[binding];
      const int32_t first = sampler_index_of(record, binding);
      if (!entry.conversions || first == kNoConversion) continue;
      // A binding's samplers lie in a row from `first`: with first 3 and count 2, its elements
      // fill records 3 and 4. The second test keeps writes inside the table.
      for (uint32_t element = 0; element < entry.count && first + element < samplers; ++element) {
        if (entry.conversions[element]) records[first + element] = slot_record(*entry.conversions[element]);
      }
    }
  }
  out = records;
  return Result::Ok;
}

Result describe_set(cmpbep_descriptor_set& out, const pipeline_binding_set& record,
                    const cmpbep_descriptor_set::Conversion* conversions, scratch_allocator& scratch) {
  out = {};
  if (!record.layout || record.layout->binding_count == 0) return Result::Ok;
  const uint32_t bindings = record.layout->binding_count;
  auto* addresses = allocate_array<uint32_t>(scratch, bindings);
  auto* samplers = allocate_array<int32_t>(scratch, bindings);
  if (!addresses || !samplers) return Result::OutOfMemory;
  for (uint32_t binding = 0; binding < bindings; ++binding) {
    addresses[binding] = record.slots[binding];
    // The tag goes above the index: block 5 becomes 0x40000005. An absent index is kept as it is,
    // so that it still compares equal to kNoIndex.
    if (record.layout->binding_entries()[binding].cls == descriptor_class::inline_block &&
        addresses[binding] != kNoIndex)
      addresses[binding] |= kInlineBlockTag << kSlotTagShift;
    samplers[binding] = sampler_index_of(record, binding);
  }
  out.binding_count = bindings;
  out.addresses = addresses;
  out.sampler_indices = samplers;
  // Every set shares the whole table, because its sampler indices are flat across sets and not
  // counted from its own first sampler.
  out.conversions = conversions;
  return Result::Ok;
}

void describe_subpass(pipeline_description& description, const subpass_compile_state& subpass,
                      const input_attachment_record* input_attachments) {
  description.colour_slots = subpass.colour_slots;
  description.layout.colour_slots = &description.colour_slots;
  if (!input_attachments) return;
  cmpbep_input_attachment_map& map = description.input_attachments;
  // Slots past the last listed attachment must read as the end mark, so the fill comes before the
  // entries.
  map.indices.fill(cmpbep_input_attachment_map::kEnd);
  for (unsigned i = 0; i < subpass.colour_formats.size(); ++i) map.formats[i] = subpass.colour_formats[i];
  unsigned listed = 0;
  for (unsigned i = 0; i < subpass_compile_state::kAttachments; ++i) {
    const input_attachment_record& record = input_attachments[i];
    if (record.attachment < 0) continue;
    // Entries are packed, skipping unused records: if only records 1 and 3 are in use, they land
    // at positions 0 and 1. The formats above are not packed, but keep the index of their render
    // target.
    map.indices[listed] = record.attachment;
    map.slots[listed] = record.slot;
    map.read_modifiers[listed] = record.read_modifier;
    ++listed;
  }
  // The map is linked only when something is listed.
  if (listed != 0) description.layout.input_attachments = &map;
}

}  // namespace

Result pipeline_description_build(pipeline_description& description, const pipeline_binding_table& table,
                                  const subpass_compile_state* subpass,
                                  const input_attachment_record* input_attachments, scratch_allocator& scratch) {
  const cmpbep_descriptor_set::Conversion* conversions = nullptr;
  TRY(describe_conversions(table, conversions, scratch));
  for (unsigned set = 0; set < kBindableSets; ++set)
    TRY(describe_set(description.sets[set], table.sets[set], conversions, scratch));
  description.layout.sets = description.sets.data();
  if (subpass) describe_subpass(description, *subpass, input_attachments);
  return Result::Ok;
}

}  // namespace quor::vulkan
