// The vertex-input template of a graphics pipeline: which attribute-buffer slot each vertex binding takes and the
// attribute descriptor of each location, from which draws copy their vertex-input tables.
//
//   bindings (per-vertex 0, per-instance 1)   =>   slots 0 (per vertex), 2-3 (per instance and its continuation)
//
// A per-instance binding takes two slots, the first even, as its divisor needs a continuation slot.
#pragma once

#include <array>
#include <cstdint>

#include "cutils/result.h"
#include "gpu/descriptors/attribute.h"
#include "vulkan/src/commands/command_memory.h"
#include "vulkan/src/resources/pipeline_state.h"

namespace quor::vulkan {

class scratch_allocator;

// What the vertex shader reads through attributes of the driver's own: the vertex and instance numbers.
struct vertex_system_values {
  static constexpr unsigned kMax = 2;
  static constexpr uint8_t kVertexIndex = 0;
  static constexpr uint8_t kInstanceIndex = 1;

  uint8_t count = 0;
  std::array<uint8_t, kMax> kinds{};
  std::array<uint32_t, kMax> locations{};
};

struct vertex_binding_slot {
  uint8_t slot = 0;
  gpu::AttributeBufferType mode = gpu::AttributeBufferType::Linear;
  bool internal = false;  // No vertex buffer behind it: a system value.
  uint8_t binding = 0;
  uint32_t stride = 0;
  uint32_t input_rate = 0;  // encode_input_rate.
};

struct vertex_input_template {
  uint32_t attribute_count = 0;
  uint32_t binding_count = 0;  // Also the internal bindings.
  uint32_t location_count = 0;
  uint32_t slot_count = 0;
  bool offset_table = false;   // A per-instance binding exists.
  bool system_values = false;  // The shader reads system values through attributes.
  vertex_binding_slot* bindings = nullptr;
  std::array<uint8_t, 2>* attribute_pairs = nullptr;  // (location, binding) of each attribute.
  gpu::Attribute* attributes = nullptr;               // By location; a location without an attribute is disabled.
};

// The bytes of the vertex-input tables that a draw writes from the template, which the pipeline's request for each
// draw holds.
command_memory_request draw_vertex_input_request(const vertex_input_template& input);

// The arrays come from `scratch`: OutOfMemory when it runs out. `system_values` may be null.
Result vertex_input_template_build(vertex_input_template& out, const captured_vertex_input& input,
                                   const vertex_system_values* system_values, scratch_allocator& scratch);

}  // namespace quor::vulkan
