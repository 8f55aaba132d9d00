/*
 * Computes where each descriptor of a set lies in memory. Constant tables give each class its
 * arrays and alignment; the size and offset functions derive everything from them, so they agree
 * with each other. Building a table first counts the descriptors of each class and hands out base
 * indices, then places the non-empty regions in class order. Offsets may be asked for only after
 * that, because an array's position depends on the final count of its region.
 */
#include "vulkan/src/resources/binding_table.h"

#include <algorithm>

#include "cutils/bits.h"

namespace quor::vulkan {
namespace {

// Each pair is entry bytes, then array alignment, in the order of the class's component enum,
// whose values index these arrays.
constexpr component_shape kSamplerComponents[] = {{32, 32}, {1, 16}};
constexpr component_shape kImageComponents[] = {{32, 32}, {16, 16}, {4, 16}, {24, 16}, {1, 1}};
constexpr component_shape kStorageImageComponents[] = {{32, 32}, {16, 16}, {8, 8}};
constexpr component_shape kUniformBufferComponents[] = {{8, 8}};
constexpr component_shape kStorageBufferComponents[] = {{8, 16}, {4, 16}};
constexpr component_shape kUnusedComponents[] = {{8, 16}};
constexpr component_shape kInlineComponents[] = {{kInlineUnitBytes, kInlineUnitBytes}};

struct ClassShape {
  std::span<const component_shape> components;
  uint32_t region_alignment;
};
// Indexed by descriptor_class, so the order must follow that enum.
constexpr ClassShape kClasses[kDescriptorClassCount] = {
    {kSamplerComponents, 32},      {kImageComponents, 32},         {kStorageImageComponents, 32},
    {kUniformBufferComponents, 8}, {kStorageBufferComponents, 16}, {kUnusedComponents, 16},
    {kInlineComponents, 16},
};

// The array is rounded as a whole, not per entry: 3 one-byte sampler kinds take 16 bytes, not 48.
uint32_t array_bytes(const component_shape& shape, uint32_t count) {
  return align_up(count * shape.entry_bytes, shape.array_alignment);
}

}  // namespace

uint32_t region_bytes(descriptor_class cls, uint32_t count) {
  uint32_t bytes = 0;
  for (const component_shape& shape : components_of(cls)) bytes += array_bytes(shape, count);
  return bytes;
}

descriptor_class descriptor_class_of(VkDescriptorType type) {
  switch (type) {
    case VK_DESCRIPTOR_TYPE_SAMPLER: return descriptor_class::sampler;
    case VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER:
    case VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE:
    case VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER:
    case VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT: return descriptor_class::image;
    case VK_DESCRIPTOR_TYPE_STORAGE_IMAGE:
    case VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER: return descriptor_class::storage_image;
    case VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER:
    case VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC: return descriptor_class::uniform_buffer;
    case VK_DESCRIPTOR_TYPE_STORAGE_BUFFER:
    case VK_DESCRIPTOR_TYPE_STORAGE_BUFFER_DYNAMIC: return descriptor_class::storage_buffer;
    case VK_DESCRIPTOR_TYPE_INLINE_UNIFORM_BLOCK_EXT: return descriptor_class::inline_block;
    default: return descriptor_class::none;
  }
}

int descriptor_type_counter(VkDescriptorType type) {
  if (type == VK_DESCRIPTOR_TYPE_INLINE_UNIFORM_BLOCK_EXT) return kInlineBlockCounter;
  // Relies on the core types from sampler to input attachment being contiguous from 0.
  return type >= VK_DESCRIPTOR_TYPE_SAMPLER && type <= VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT ? int(type) : -1;
}

std::span<const component_shape> components_of(descriptor_class cls) {
  return cls < descriptor_class::none ? kClasses[to_underlying(cls)].components : std::span<const component_shape>{};
}

uint32_t region_alignment_of(descriptor_class cls) {
  return cls < descriptor_class::none ? kClasses[to_underlying(cls)].region_alignment : 1;
}

uint32_t descriptor_reserve_bytes(descriptor_class cls) {
  uint32_t bytes = 0;
  // Rounding each descriptor alone never gives less than the shared arrays need: three samplers
  // reserve 3 * 48 = 144 bytes, while their region takes 96 + 16 = 112.
  for (const component_shape& shape : components_of(cls)) bytes += align_up(shape.entry_bytes, shape.array_alignment);
  return bytes;
}

uint32_t binding_entry::class_count() const {
  // A 20-byte inline block takes 2 units.
  return cls == descriptor_class::inline_block ? div_round_up(count, kInlineUnitBytes) : count;
}

uint32_t component_offset(descriptor_class cls, unsigned component, uint32_t count) {
  std::span<const component_shape> shapes = components_of(cls);
  uint32_t offset = 0;
  // Skips the earlier arrays at their full length. For 3 images, component 2 starts at 96 + 48 =
  // 144.
  for (unsigned before = 0; before < component; ++before) offset += array_bytes(shapes[before], count);
  return offset;
}

uint32_t binding_table::offset_of(descriptor_class cls, unsigned component, uint32_t index) const {
  const region& area = regions[to_underlying(cls)];
  // In a region of 3 samplers at offset 0, the kind of sampler 2 is at 0 + 96 + 2 = 98. The class
  // must not be none, which has no region.
  return area.offset + component_offset(cls, component, area.count) + index * components_of(cls)[component].entry_bytes;
}

uint32_t binding_table::inline_offset(const binding_entry& entry) const {
  return regions[to_underlying(descriptor_class::inline_block)].offset + uint32_t(entry.base) * kInlineUnitBytes;
}

void binding_table_init(binding_table& table, std::span<binding_entry> entries, bool has_input_attachment) {
  table = {};
  table.has_input_attachment = has_input_attachment;
  for (binding_entry& entry : entries) {
    // Skipped entries keep the base they came with.
    if (entry.count == 0 || entry.cls >= descriptor_class::none) continue;
    binding_table::region& area = table.regions[to_underlying(entry.cls)];
    // The running count is the next free index: sampler bindings of 2 and 3 descriptors get bases
    // 0 and 2.
    entry.base = int32_t(area.count);
    area.count += entry.class_count();
    table.classes_used |= 1u << to_underlying(entry.cls);
  }
  uint32_t offset = 0;
  for (unsigned cls = 0; cls < kDescriptorClassCount; ++cls) {
    binding_table::region& area = table.regions[cls];
    if (area.count == 0) continue;
    const auto kind = descriptor_class(cls);
    // One sampler ends at byte 48, so an image region after it starts at 64.
    area.offset = align_up(offset, region_alignment_of(kind));
    offset = area.offset + region_bytes(kind, area.count);
    table.alignment = std::max(table.alignment, region_alignment_of(kind));
  }
  // The size is not rounded up to the table's alignment: a single image gives 97 bytes at
  // alignment 32.
  table.size = offset;
}

}  // namespace quor::vulkan
