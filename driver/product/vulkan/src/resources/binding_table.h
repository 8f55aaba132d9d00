// How a descriptor set lies in GPU memory: one region for each class of descriptor, and in a region one array for each
// kind of data of the class. The shaders that the driver compiles read sets laid out so.
//
//   region 0 (samplers)  | sampler descriptors [N] | kind bytes [N] |
//   region 1 (images)    | texture descriptors [N] | view records [N] | view words [N] | YCbCr matrices [N] | flags [N]
//   ...
//
// Each array is N entries rounded up to its alignment; a region starts at its class's alignment.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "vulkan/src/api.h"

namespace quor::vulkan {

struct ycbcr_description;

enum class descriptor_class : uint8_t {
  sampler = 0,
  image = 1,
  storage_image = 2,
  uniform_buffer = 3,
  storage_buffer = 4,
  unused = 5,
  inline_block = 6,
  none = 7,  // Takes no memory.
};
inline constexpr unsigned kDescriptorClassCount = 7;
// Inline uniform blocks are counted in 16-byte units.
inline constexpr uint32_t kInlineUnitBytes = 16;

descriptor_class descriptor_class_of(VkDescriptorType type);
// Types 0 to 10 count as themselves, inline uniform blocks as 11.
inline constexpr unsigned kDescriptorTypeCounters = 12;
inline constexpr unsigned kInlineBlockCounter = 11;
int descriptor_type_counter(VkDescriptorType type);  // -1 for a type that is not counted.

// The arrays of each class.
enum class sampler_component : uint8_t { descriptor = 0, kind = 1 };
enum class image_component : uint8_t { texture = 0, view_record = 1, view_word = 2, ycbcr = 3, input_attachment = 4 };
enum class storage_image_component : uint8_t { descriptor = 0, view_record = 1, attribute = 2 };
enum class storage_buffer_component : uint8_t { address = 0, size = 1 };

struct component_shape {
  uint32_t entry_bytes;
  uint32_t array_alignment;
};
std::span<const component_shape> components_of(descriptor_class cls);
uint32_t region_alignment_of(descriptor_class cls);
// The bytes of a region of `count` descriptors (or 16-byte units) of the class.
uint32_t region_bytes(descriptor_class cls, uint32_t count);
// Where array `component` starts in a region of `count` descriptors of the class.
uint32_t component_offset(descriptor_class cls, unsigned component, uint32_t count);
// The bytes of one descriptor with each array rounded up on its own: what a pool reserves for it.
uint32_t descriptor_reserve_bytes(descriptor_class cls);

// One binding of a layout, or the sampler part of a combined image sampler binding.
struct binding_entry {
  int32_t base = -1;           // The first index in its class; -1 until the table is built.
  uint32_t count = 0;          // Descriptors, or for an inline block its reserved bytes.
  int32_t sampler_entry = -1;  // The entry of a combined image sampler's samplers.
  VkShaderStageFlags stages = 0;
  VkDescriptorType type = VK_DESCRIPTOR_TYPE_MAX_ENUM;
  descriptor_class cls = descriptor_class::none;
  bool dynamic = false;
  bool variable = false;
  const ycbcr_description** conversions = nullptr;  // Of its immutable samplers, when one has a conversion.

  // The indices that the entry takes in its class.
  uint32_t class_count() const;
};

struct binding_table {
  struct region {
    uint32_t offset = 0;
    uint32_t count = 0;  // Descriptors, or 16-byte units.
  };
  std::array<region, kDescriptorClassCount> regions{};
  uint32_t classes_used = 0;  // Bit c for class c.
  uint32_t size = 0;
  uint32_t alignment = 1;
  bool has_input_attachment = false;

  // The byte offset in a set of component `component` of descriptor `index` of a class.
  uint32_t offset_of(descriptor_class cls, unsigned component, uint32_t index) const;
  // The byte offset of an inline block binding's header.
  uint32_t inline_offset(const binding_entry& entry) const;
};

// Gives each entry its base index, in entry order within its class, and lays the regions out.
void binding_table_init(binding_table& table, std::span<binding_entry> entries, bool has_input_attachment);

}  // namespace quor::vulkan
