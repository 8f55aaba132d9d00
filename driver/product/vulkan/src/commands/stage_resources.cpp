/*
 * Turns bound descriptor sets into the table addresses of a stage descriptor, in a fixed order.
 * stage_resources_request sizes the merge from the dirty bits, and stage_resources_merge consumes
 * those bits. uniform_table_build then gathers the slots into a table, from which
 * stage_descriptor_set_resources fills the push values. A changed slot or uniform-buffer class
 * clears `built`, which makes the last two steps run again. Tables are cut from the command
 * allocation by moving its `gpu` pointer past them, so the requests include room for alignment.
 */
#include "vulkan/src/commands/stage_resources.h"

#include <algorithm>
#include <cstring>

#include "cutils/bits.h"
#include "gpu/descriptors/attribute.h"
#include "vulkan/src/commands/push_values.h"
#include "vulkan/src/objects/descriptor_set.h"

namespace quor::vulkan {
namespace {

using gpu::UniformBuffer;

constexpr unsigned kSamplers = to_underlying(descriptor_class::sampler);
constexpr unsigned kUniformBuffers = to_underlying(descriptor_class::uniform_buffer);
constexpr unsigned kStorageBuffers = to_underlying(descriptor_class::storage_buffer);
constexpr unsigned kStorageImages = to_underlying(descriptor_class::storage_image);
constexpr unsigned kInlineBlocks = to_underlying(descriptor_class::inline_block);
constexpr uint32_t kStorageImageAttributes = to_underlying(storage_image_component::attribute);
constexpr uint64_t kDescriptorWordBytes = sizeof(uint64_t);
// Buffer slots that one storage image takes: image 3 of a table uses slots 6 and 7.
constexpr uint32_t kAttributeSlotsPerImage = 2;

// A component's place depends on how many descriptors the table holds, so a set's region and a
// merged table need their own counts here.
uint64_t array_offset(descriptor_class cls, unsigned component, uint32_t count) {
  return component_offset(cls, component, count);
}

uint64_t region_offset(const descriptor_set& set, unsigned cls) { return set.layout->table.regions[cls].offset; }
uint32_t region_count(const descriptor_set& set, unsigned cls) { return set.layout->table.regions[cls].count; }

// A set without a layout or without memory counts as unbound, so callers may read both once this
// is true.
bool is_bound(const bound_sets& sets, uint8_t set_number) {
  const descriptor_set* set = sets.sets[set_number];
  return set && set->layout && set->memory.address;
}

// Adds the set's dynamic offsets to its dynamic descriptors of the class, wherever the layout placed them among the
// `count` copied to `table`. `offsets` holds one offset for each descriptor of the class, at the same place.
void apply_dynamic_offsets(unsigned cls, uint8_t* table, uint32_t count, const uint32_t* offsets,
                           const descriptor_set_layout& layout) {
  if (!offsets) return;
  for (const binding_entry& entry : layout.binding_entries()) {
    if (unsigned(entry.cls) != cls || !entry.dynamic || entry.base < 0) continue;
    const uint32_t first = uint32_t(entry.base);
    // The range is cut to the descriptors that were copied: a binding at base 3 with 4
    // descriptors, in a table of 5, touches only places 3 and 4.
    for (uint32_t i = first; i < std::min(first + entry.count, count); ++i) {
      uint64_t word;
      std::memcpy(&word, table + i * kDescriptorWordBytes, sizeof(word));
      if (cls == kUniformBuffers) {
        // The descriptor holds its address in 16-byte units: the offset's low bits are lost.
        UniformBuffer descriptor = UniformBuffer::from_bits(word);
        // With 16-byte units, an offset of 256 adds 16, and an offset of 40 adds 2.
        descriptor.set(UniformBuffer::kAddressInUnits,
                       descriptor.get(UniformBuffer::kAddressInUnits) + offsets[i] / UniformBuffer::kUnit);
        word = descriptor.bits;
      } else {
        // The word of a storage buffer is a plain byte address, so the offset is added whole.
        word += offsets[i];
      }
      std::memcpy(table + i * kDescriptorWordBytes, &word, sizeof(word));
    }
  }
}

// Merges the class from its contributing sets into a table of the allocation.
void merge_class(stage_resource_table& record, const pipeline_binding_table& table, unsigned cls,
                 command_allocation& allocation, const bound_sets& sets) {
  const pipeline_binding_class& summary = table.classes[cls];
  const descriptor_class kind = descriptor_class(cls);
  // Some classes keep entries free ahead of the sets' descriptors; the total includes them because
  // the component arrays are laid out over all entries.
  const uint32_t total = summary.total + first_flat_index(kind);
  auto* merged = reinterpret_cast<uint8_t*>(align_up(gpu_address_of(allocation.gpu), region_alignment_of(kind)));
  // Claims the table, so that the next class starts behind it. The alignment step before it may
  // use up the padding that stage_resources_request added.
  allocation.gpu = merged + summary.merged_size;
  // Entries that no set fills must read as null: the reserved first ones, those of unbound sets,
  // and those that a set's layout lacks.
  std::memset(merged, 0, summary.merged_size);
  const std::span<const component_shape> shapes = components_of(kind);
  for (unsigned component = 0; component < shapes.size(); ++component) {
    const uint32_t entry_bytes = shapes[component].entry_bytes;
    uint8_t* array = merged + array_offset(kind, component, total);
    // Restarts for each component, so a descriptor has the same index in all arrays of its class.
    uint32_t next = first_flat_index(kind);
    for (uint8_t position = 0; position < summary.set_count; ++position) {
      const uint8_t set_number = summary.sets[position];
      const uint32_t count = table.sets[set_number].counts[cls];
      // An unbound set keeps its place.
      if (is_bound(sets, set_number)) {
        const descriptor_set& set = *sets.sets[set_number];
        // The pipeline's count and the bound set's own may differ; the smaller one keeps the copy
        // inside both the set's region and its place in the merged table.
        const uint32_t present = std::min(count, region_count(set, cls));
        const uint8_t* from =
            set.memory.address + region_offset(set, cls) + array_offset(kind, component, region_count(set, cls));
        // If set 0 has 2 descriptors and set 1 has 1, set 1's lands two entries after the first
        // free index, whether or not set 0 is bound.
        uint8_t* to = array + uint64_t{next} * entry_bytes;
        std::memcpy(to, from, uint64_t{present} * entry_bytes);
        if (component == 0 && cls == kUniformBuffers)
          apply_dynamic_offsets(cls, to, present, sets.dynamic_uniform_offsets[set_number], *set.layout);
        if (component == 0 && cls == kStorageBuffers)
          apply_dynamic_offsets(cls, to, present, sets.dynamic_storage_offsets[set_number], *set.layout);
        if (component == kStorageImageAttributes && cls == kStorageImages) {
          // Each image reads its own pair of attribute buffers of the merged table.
          for (uint32_t i = 0; i < present; ++i) {
            // The index must follow the image's place in the merged table, not in its set: with
            // `next` at 2, the set's second image gets buffer 2 * (2 + 1) = 6.
            gpu::Attribute attribute;
            std::memcpy(&attribute, to + i * entry_bytes, sizeof(attribute));
            attribute.set(gpu::Attribute::kBuffer, kAttributeSlotsPerImage * (next + i));
            std::memcpy(to + i * entry_bytes, &attribute, sizeof(attribute));
          }
        }
        record.used_sets |= 1u << set_number;
      }
      // Advances by the pipeline's count rather than by what was copied, since the shader's
      // indices rest on the pipeline's layout.
      next += count;
    }
  }
  stage_resources_set_class(record, kind, total, gpu_address_of(merged));
}

// The default table must be laid out like a sampler region of one descriptor: the sampler kinds
// are looked up at the place that a count of 1 gives.
void use_default_samplers(stage_resource_table& record, uint64_t default_samplers) {
  stage_resources_set_class(record, descriptor_class::sampler, 1, default_samplers);
}

}  // namespace

// The replaced set's classes are marked too, because the new set may lack them and the record
// would go on pointing into the old set's memory.
void stage_resources_mark_bound(stage_resource_table& record, const descriptor_set* bound,
                                const descriptor_set* replaced, uint32_t set_number) {
  for (const descriptor_set* set : {bound, replaced}) {
    if (set && set->layout) record.dirty_classes |= set->layout->table.classes_used;
  }
  // The bit returns when a merge next reads this set number.
  record.used_sets &= ~(1u << set_number);
}

command_memory_request stage_resources_request(const stage_resource_table& record,
                                               const pipeline_binding_table& table) {
  command_memory_request request{.gpu_alignment = kDescriptorWordBytes};
  for (unsigned cls = 0; cls < kDescriptorClassCount; ++cls) {
    // These conditions mirror the ones under which stage_resources_merge builds a table. If the
    // two diverge, the merge can run past its allocation.
    if (!(record.dirty_classes & (1u << cls)) || cls == kInlineBlocks) continue;
    const uint64_t merged = table.classes[cls].merged_size;
    if (merged == 0) continue;
    const uint32_t alignment = region_alignment_of(descriptor_class(cls));
    // Each table is aligned on its own, so each gets its alignment as padding: 100 bytes at an
    // alignment of 64 ask for 164.
    request.gpu_bytes += uint32_t(merged + alignment);
    request.gpu_alignment = std::max(request.gpu_alignment, alignment);
  }
  return request;
}

void stage_resources_merge(stage_resource_table& record, const pipeline_binding_table& table,
                           command_allocation& allocation, const bound_sets& sets, uint64_t default_samplers) {
  for (unsigned cls = 0; cls < kDescriptorClassCount; ++cls) {
    const descriptor_class kind = descriptor_class(cls);
    if (!(record.dirty_classes & (1u << cls))) {
      // A clean class keeps its tables, but a record that never had samplers still needs the
      // default one.
      if (cls == kSamplers && record.samplers == 0) use_default_samplers(record, default_samplers);
      continue;
    }
    record.dirty_classes &= ~(1u << cls);
    const pipeline_binding_class& summary = table.classes[cls];
    // No set of the pipeline supplies the class: samplers fall back to the default table, and the
    // others get a null address, which empties their fields and slots.
    if (summary.set_count == 0 || cls == kInlineBlocks) {
      if (cls == kSamplers)
        use_default_samplers(record, default_samplers);
      else
        stage_resources_set_class(record, kind, first_flat_index(kind), 0);
      continue;
    }
    // A merged size of zero means that the first set's memory is used in place. That path takes
    // nothing from the allocation, just as the request counted nothing for it.
    if (summary.merged_size != 0) {
      merge_class(record, table, cls, allocation, sets);
      continue;
    }
    const uint8_t set_number = summary.sets[0];
    if (!is_bound(sets, set_number)) {
      if (cls == kSamplers) use_default_samplers(record, default_samplers);
      continue;
    }
    const descriptor_set& set = *sets.sets[set_number];
    // The count is that of the set's own region, because its component arrays were placed by it.
    stage_resources_set_class(record, kind, region_count(set, cls),
                              gpu_address_of(set.memory.address + region_offset(set, cls)));
    record.used_sets |= 1u << set_number;
  }
}

void stage_resources_set_slot(stage_resource_table& record, unsigned slot, uint64_t address, uint64_t bytes) {
  const UniformBuffer descriptor = address ? UniformBuffer::make(address, bytes) : UniformBuffer();
  // The tables built over the slot as it stands stay.
  if (record.internal_slots[slot].bits == descriptor.bits) return;
  record.internal_slots[slot] = descriptor;
  // Clears the push-table bits together with the uniform table's: push values are read through
  // that table, so they may be stale as well.
  record.built = 0;
}

void stage_resources_set_class(stage_resource_table& record, descriptor_class cls, uint32_t count, uint64_t address) {
  // A null address stays null for every component instead of becoming a small offset, and
  // stage_resources_set_slot then writes an empty descriptor.
  const auto at = [&](unsigned component) { return address ? address + array_offset(cls, component, count) : 0; };
  const auto entries = [&](unsigned component) { return uint64_t{count} * components_of(cls)[component].entry_bytes; };
  const auto slot = [&](unsigned index, unsigned component) {
    stage_resources_set_slot(record, index, at(component), entries(component));
  };
  switch (cls) {
    case descriptor_class::sampler:
      record.samplers = at(to_underlying(sampler_component::descriptor));
      record.sampler_kinds = at(to_underlying(sampler_component::kind));
      slot(uniform_slot::kSamplerKinds, to_underlying(sampler_component::kind));
      break;
    case descriptor_class::image:
      record.textures = at(to_underlying(image_component::texture));
      record.texture_tables = {at(to_underlying(image_component::view_record)),
                               at(to_underlying(image_component::view_word)),
                               at(to_underlying(image_component::ycbcr))};
      record.texture_input_flags = at(to_underlying(image_component::input_attachment));
      slot(uniform_slot::kTextureViews, to_underlying(image_component::view_record));
      slot(uniform_slot::kTextureWords, to_underlying(image_component::view_word));
      slot(uniform_slot::kYcbcrMatrices, to_underlying(image_component::ycbcr));
      break;
    case descriptor_class::storage_image:
      record.storage_images = at(to_underlying(storage_image_component::descriptor));
      record.storage_image_views = at(to_underlying(storage_image_component::view_record));
      record.storage_image_attributes = at(to_underlying(storage_image_component::attribute));
      slot(uniform_slot::kStorageImageViews, to_underlying(storage_image_component::view_record));
      break;
    // This class has no internal slot; uniform_table_build copies its descriptors directly.
    case descriptor_class::uniform_buffer:
      // The uniform-buffer table holds copies of the descriptors.
      if (record.uniform_descriptors != address || record.uniform_count != count) record.built = 0;
      // Stored after the comparison above, which needs the previous values.
      record.uniform_descriptors = address;
      record.uniform_count = count;
      return;
    case descriptor_class::storage_buffer:
      record.storage_buffers = at(to_underlying(storage_buffer_component::address));
      record.storage_buffer_sizes = at(to_underlying(storage_buffer_component::size));
      slot(uniform_slot::kStorageBufferAddresses, to_underlying(storage_buffer_component::address));
      slot(uniform_slot::kStorageBufferSizes, to_underlying(storage_buffer_component::size));
      break;
    case descriptor_class::unused:
      record.internal = address;
      slot(uniform_slot::kInternal, 0);
      break;
    // Inline blocks end up here from stage_resources_merge: they have no field in the record.
    default: return;
  }
}

namespace {

// The program's push values, read from the uniform-buffer table at `uniforms`, in a table of the allocation.
uint64_t push_table_fill(const stage_program& program, command_allocation& allocation, uint64_t uniforms_address) {
  const uint64_t bytes = uint64_t{program.facts.push_slots} * kPushSlotBytes;
  auto* table = reinterpret_cast<uint8_t*>(align_up(gpu_address_of(allocation.gpu), kPushSlotBytes));
  allocation.gpu = table + bytes;
  std::memset(table, 0, bytes);
  // Baked values need no uniform buffers. The copy is clipped to the table: with 64 bytes of
  // slots, an offset of 48 and a size of 32, 16 bytes are copied, and an offset past the end
  // copies none.
  if (program.baked) {
    std::memcpy(table + program.baked_offset, program.baked,
                std::min<uint64_t>(program.baked_size, bytes - std::min<uint64_t>(program.baked_offset, bytes)));
    return gpu_address_of(table);
  }
  // Indexed by uniform slot. A slot without a buffer keeps its default entry, so positions stay
  // those that the push template refers to.
  std::array<push_source, gpu::RendererState::kUniformBufferCount.max() + 1> sources{};
  const auto* uniforms = reinterpret_cast<const UniformBuffer*>(uniforms_address);
  const uint32_t count = std::min<uint32_t>(program.facts.uniform_slots, sources.size());
  // A null table address leaves all sources at their defaults.
  for (uint32_t i = 0; i < count && uniforms; ++i) {
    if (uniforms[i].address() != 0)
      sources[i] = {reinterpret_cast<const uint8_t*>(uniforms[i].address()), uniforms[i].size()};
  }
  push_values_fill(program.facts.push_template, table, bytes, std::span(sources).first(count));
  return gpu_address_of(table);
}

}  // namespace

command_memory_request uniform_table_request(const stage_program& program) {
  // The extra slot of each kind covers alignment: 14 uniform slots ask for 15 * 8 = 120 bytes, of
  // which align_up may skip up to 7.
  return {.gpu_bytes = uint32_t((program.facts.uniform_slots + 1) * kDescriptorWordBytes +
                                (program.facts.push_slots + 1) * kPushSlotBytes),
          .gpu_alignment = kDescriptorWordBytes};
}

void uniform_table_build(stage_resource_table& record, command_allocation& allocation, const stage_program& program) {
  // The flag does not record the program: until something clears it, later programs get the table
  // at the width of the one that built it.
  if (record.built & stage_resource_table::uniform_table_built) return;
  record.built |= stage_resource_table::uniform_table_built;
  const uint32_t slots = program.facts.uniform_slots;
  auto* table = reinterpret_cast<UniformBuffer*>(align_up(gpu_address_of(allocation.gpu), kDescriptorWordBytes));
  allocation.gpu = reinterpret_cast<uint8_t*>(table + slots);
  // Slots past the class's count stay empty descriptors.
  std::fill_n(table, slots, UniformBuffer());
  // The smaller count matters for a program with fewer slots than the driver's internal ones,
  // whose table would otherwise be overrun.
  std::copy_n(record.internal_slots.begin(), std::min<uint32_t>(slots, kInternalUniformSlots), table);
  if (slots > kInternalUniformSlots && record.uniform_descriptors) {
    const auto* descriptors = reinterpret_cast<const UniformBuffer*>(record.uniform_descriptors);
    // The same index serves both tables, because the class table leaves its first
    // kInternalUniformSlots entries free.
    for (uint32_t slot = kInternalUniformSlots; slot < std::min(slots, record.uniform_count); ++slot)
      table[slot] = descriptors[slot];
  }
  record.uniform_table = gpu_address_of(table);
  record.uniform_table_slots = slots;
}

uint64_t uniform_table_copy_for_view(const stage_resource_table& record, command_allocation& allocation,
                                     uint64_t view_record) {
  const uint32_t slots = record.uniform_table_slots;
  auto* table = reinterpret_cast<UniformBuffer*>(align_up(gpu_address_of(allocation.gpu), kDescriptorWordBytes));
  allocation.gpu = reinterpret_cast<uint8_t*>(table + slots);
  // Copies the finished table, so uniform_table_build must have run for this record.
  std::copy_n(reinterpret_cast<const UniformBuffer*>(record.uniform_table), slots, table);
  // A table of 8 slots or fewer ends before the per-view slot and is copied unchanged.
  if (slots > uniform_slot::kPerView) table[uniform_slot::kPerView] = UniformBuffer::make(view_record, kPerViewBytes);
  return gpu_address_of(table);
}

void uniform_table_for_view(const stage_resource_table& record, command_allocation& allocation,
                            const stage_program& program, gpu::DrawDescriptor& descriptor, uint64_t view_table) {
  using gpu::DrawDescriptor;
  descriptor.set(DrawDescriptor::kUniformBuffers, view_table);
  // The descriptor's push field is left as it was for a program without push values.
  if (program.facts.push_slots == 0) return;
  // Baked values are the same in every view, so the table that stage_descriptor_set_resources
  // stored for this stage is reused, and that call must come first. Other values may come from the
  // per-view slot, hence a table per view.
  const uint64_t push = program.baked ? record.push_tables[to_underlying(program.facts.slot)]
                                      : push_table_fill(program, allocation, view_table);
  descriptor.set(DrawDescriptor::kPushUniforms, push);
}

// The copy has as many slots as the record's table, so `widest` must be the program that table was
// built for; the push part depends on `program` alone.
command_memory_request uniform_table_view_request(const stage_program& widest, const stage_program& program) {
  return {.gpu_bytes = uint32_t((widest.facts.uniform_slots + 1) * kDescriptorWordBytes +
                                (program.facts.push_slots + 1) * kPushSlotBytes),
          .gpu_alignment = kDescriptorWordBytes};
}

void stage_descriptor_set_resources(stage_resource_table& record, command_allocation& allocation,
                                    const stage_program& program, gpu::DrawDescriptor& descriptor) {
  using gpu::DrawDescriptor;
  const unsigned slot = to_underlying(program.facts.slot);
  const uint32_t built_bit = stage_resource_table::push_table_built(program.facts.slot);
  // Each stage has its own bit because the stages share one uniform table but not their push
  // values. The fill reads record.uniform_table, so that table must be built before this call.
  if (!(record.built & built_bit) && program.facts.push_slots != 0) {
    record.push_tables[slot] = push_table_fill(program, allocation, record.uniform_table);
    record.built |= built_bit;
  }
  // Written as zero for a program without push slots, since push_tables may still hold an address
  // from an earlier program of the same stage.
  descriptor.set(DrawDescriptor::kPushUniforms, program.facts.push_slots ? record.push_tables[slot] : 0)
      .set(DrawDescriptor::kUniformBuffers, record.uniform_table)
      .set(DrawDescriptor::kTextures, record.textures)
      .set(DrawDescriptor::kSamplers, record.samplers);
  const bool images_as_attributes =
      program.facts.slot == table_slot::compute || program.facts.slot == table_slot::fragment;
  if (images_as_attributes && record.storage_images) {
    descriptor.set(DrawDescriptor::kAttributeBuffers, record.storage_images)
        .set(DrawDescriptor::kAttributes, record.storage_image_attributes);
  } else if (program.facts.slot == table_slot::compute) {
    descriptor.set(DrawDescriptor::kAttributeBuffers, record.attribute_buffers)
        .set(DrawDescriptor::kAttributes, record.attributes);
  } else if (program.facts.slot == table_slot::fragment) {
    descriptor.set(DrawDescriptor::kVaryingBuffers, record.attribute_buffers)
        .set(DrawDescriptor::kVaryings, record.attributes);
  }
}

}  // namespace quor::vulkan
