/*
 * Turns captured vertex input into attribute descriptors by location and a list of the buffer
 * slots that they read. The build sizes and allocates the arrays, disables every location, and
 * then adds bindings, attributes and system values. That order matters: attributes look up the
 * slots that the bindings took, and system values take the slots after them. The finished counts
 * then tell how many bytes a draw must request for its tables.
 */
#include "vulkan/src/resources/vertex_input_template.h"

#include <memory>

#include "vulkan/src/resources/format_classes.h"
#include "vulkan/src/resources/scratch_allocator.h"

namespace quor::vulkan {
namespace {

constexpr unsigned kInstanceSlots = 2;  // The divisor's continuation follows.
constexpr uint8_t kNoSlot = 0xFF;
constexpr uint32_t kVertexTableAlignment = 32;  // Of the tables that a draw writes.

template <typename T>
T* allocate_array(scratch_allocator& scratch, uint32_t count) {
  // Null for a count of zero is no failure, so callers must test the count together with the
  // pointer.
  if (count == 0) return nullptr;
  auto* array = static_cast<T*>(scratch.alloc(sizeof(T) * count, alignof(T)));
  if (array) std::uninitialized_value_construct_n(array, count);
  return array;
}

gpu::Attribute vertex_attribute(uint8_t slot, uint32_t format, int32_t offset) {
  return gpu::Attribute::make(slot, format, offset).set(gpu::Attribute::kOffsetEnable, true);
}

uint8_t slot_of(const vertex_input_template& out, uint32_t binding) {
  // Internal slots carry binding 0 as a filler and are passed over, so that they are not mistaken
  // for the application's binding 0.
  for (uint32_t i = 0; i < out.binding_count; ++i) {
    if (!out.bindings[i].internal && out.bindings[i].binding == binding) return out.bindings[i].slot;
  }
  return kNoSlot;
}

// Counts with the same test that add_system_values applies. The two must agree, because this count
// sizes the bindings array that the other appends to.
uint32_t system_value_bindings(const vertex_system_values* values) {
  if (!values) return 0;
  uint32_t count = 0;
  for (unsigned i = 0; i < values->count && i < vertex_system_values::kMax; ++i)
    count += values->kinds[i] == vertex_system_values::kVertexIndex ||
             values->kinds[i] == vertex_system_values::kInstanceIndex;
  return count;
}

void add_bindings(vertex_input_template& out, const captured_vertex_input& input) {
  for (uint32_t i = 0; i < input.binding_count; ++i) {
    const vertex_binding_record& binding = input.bindings[i];
    vertex_binding_slot& slot = out.bindings[out.binding_count++];
    const bool per_instance = binding.input_rate == kPerInstanceInputRate;
    // Rounds up to an even slot. After one per-vertex binding slot_count is 1, so it becomes 2,
    // slots 2 and 3 are taken, and slot 1 stays empty; the next binding starts at 4.
    if (per_instance) out.slot_count += out.slot_count % 2;
    slot = {static_cast<uint8_t>(out.slot_count),
            per_instance ? gpu::AttributeBufferType::MagicDivisor : gpu::AttributeBufferType::Linear,
            false,
            static_cast<uint8_t>(binding.binding),
            binding.stride,
            static_cast<uint32_t>(binding.input_rate)};
    out.slot_count += per_instance ? kInstanceSlots : 1;
    out.offset_table |= per_instance;
  }
}

void add_attributes(vertex_input_template& out, const captured_vertex_input& input) {
  for (uint32_t i = 0; i < input.attribute_count; ++i) {
    const vertex_attribute_record& attribute = input.attributes[i];
    const uint8_t slot = slot_of(out, attribute.binding);
    // An attribute of a binding that was not described reads nothing.
    out.attributes[attribute.location] = slot == kNoSlot ? gpu::Attribute::disabled()
                                                         : vertex_attribute(slot, format_view_word(attribute.format),
                                                                            static_cast<int32_t>(attribute.offset));
    // The pair is recorded even when the attribute was disabled above, so attribute_count ends
    // equal to the input's count.
    out.attribute_pairs[out.attribute_count++] = {static_cast<uint8_t>(attribute.location),
                                                  static_cast<uint8_t>(attribute.binding)};
  }
}

void add_system_values(vertex_input_template& out, const vertex_system_values& values) {
  constexpr unsigned kScalar = 1;
  for (unsigned i = 0; i < values.count && i < vertex_system_values::kMax; ++i) {
    if (values.kinds[i] != vertex_system_values::kVertexIndex &&
        values.kinds[i] != vertex_system_values::kInstanceIndex)
      continue;
    const auto slot = static_cast<uint8_t>(out.slot_count++);
    // Marked internal, with zero for binding, stride and rate, as no vertex buffer stands behind
    // it.
    out.bindings[out.binding_count++] = {slot, gpu::AttributeBufferType::Linear, true, 0, 0, 0};
    out.attributes[values.locations[i]] = vertex_attribute(slot, uint32_view_word(kScalar), 0);
    out.system_values = true;
  }
}

}  // namespace

Result vertex_input_template_build(vertex_input_template& out, const captured_vertex_input& input,
                                   const vertex_system_values* system_values, scratch_allocator& scratch) {
  // The add steps append through the counts in `out`, so these must start at zero.
  out = {};
  const uint32_t internal = system_value_bindings(system_values);
  // The table is indexed by location and may have holes: attributes at 0 and 5 need six
  // descriptors, of which 1 to 4 stay disabled.
  for (uint32_t i = 0; i < input.attribute_count; ++i)
    out.location_count = std::max(out.location_count, input.attributes[i].location + 1);
  for (uint32_t i = 0; system_values && i < system_values->count && i < vertex_system_values::kMax; ++i)
    out.location_count = std::max(out.location_count, system_values->locations[i] + 1);

  out.bindings = allocate_array<vertex_binding_slot>(scratch, input.binding_count + internal);
  out.attribute_pairs = allocate_array<std::array<uint8_t, 2>>(scratch, input.attribute_count);
  out.attributes = allocate_array<gpu::Attribute>(scratch, out.location_count);
  if ((input.binding_count + internal && !out.bindings) || (input.attribute_count && !out.attribute_pairs) ||
      (out.location_count && !out.attributes))
    return Result::OutOfMemory;
  for (uint32_t location = 0; location < out.location_count; ++location)
    out.attributes[location] = gpu::Attribute::disabled();

  add_bindings(out, input);
  add_attributes(out, input);
  if (system_values) add_system_values(out, *system_values);
  return Result::Ok;
}

command_memory_request draw_vertex_input_request(const vertex_input_template& input) {
  // The added alignment leaves room to move the start of the tables up to an aligned address.
  uint32_t bytes = uint32_t(sizeof(gpu::AttributeBuffer) * input.slot_count + kVertexTableAlignment);
  bytes += uint32_t(sizeof(gpu::Attribute) * input.location_count + sizeof(gpu::Attribute));
  constexpr uint32_t kOffsetEntryBytes = 8;
  // The offset table is sized for the larger of the two counts and one entry more: 4 slots and 3
  // attributes give 8 * 4 + 8 = 40 bytes.
  if (input.offset_table)
    bytes += kOffsetEntryBytes * std::max(input.slot_count, input.attribute_count) + kOffsetEntryBytes;
  return {.gpu_bytes = bytes, .gpu_alignment = uint32_t(kVertexTableAlignment)};
}

}  // namespace quor::vulkan
