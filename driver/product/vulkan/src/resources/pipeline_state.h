// The fixed-function state of a graphics pipeline, captured from its create info in the driver's own encodings, which
// the graphics-state builder turns into GPU words.
#pragma once

#include <array>
#include <cstdint>

#include "vulkan/src/api.h"
#include "vulkan/src/limits.h"
#include "vulkan/src/resources/format_table.h"

namespace quor::vulkan {

inline constexpr unsigned kMaxVertexAttributes = 32;
inline constexpr int8_t kUnusedSlot = -1;

// What a pipeline needs to know of its subpass.
struct subpass_info {
  bool has_depth_stencil = false;
  bool has_colour = false;
  uint32_t colour_count = 0;
  std::array<int8_t, kMaxColourSlots> colour_slots{};  // Render-target slot of each colour attachment, or kUnusedSlot.
  std::array<format_id, kMaxColourSlots> target_formats{};  // By render-target slot, 0 for none.
  uint8_t render_pass_targets = 0;  // Slots of the render pass that are no colour attachment of this subpass.
  uint8_t slot_count = 0;           // Render-target slots of the hardware pass, each with a blend descriptor.
  format_id depth_stencil_format = 0;
  bool depth_written = false;    // This subpass or a later one of its hardware pass writes depth or stencil.
  bool depth_from_tile = false;  // It reads the depth/stencil attachment from the tile.
  uint8_t view_mask = 0;
};

enum class dynamic_state : uint8_t {
  viewport = 1 << 0,
  scissor = 1 << 1,
  depth_bias = 1 << 2,
  stencil_compare_mask = 1 << 3,
  stencil_write_mask = 1 << 4,
  stencil_reference = 1 << 5,
  blend_constants = 1 << 6,
};

// The encodings: each maps the API's values in order, and anything else to its `other` value.
uint8_t encode_cull_mode(VkCullModeFlags mode);
uint8_t encode_front_face(VkFrontFace face);
uint8_t encode_compare_op(VkCompareOp op);
uint8_t encode_stencil_op(VkStencilOp op);
uint8_t encode_blend_factor(VkBlendFactor factor);
uint8_t encode_blend_op(VkBlendOp op);
uint8_t encode_logic_op(VkLogicOp op);
// The codes of encode_input_rate; any other VkVertexInputRate gives kOtherInputRate.
inline constexpr int8_t kPerVertexInputRate = 0;
inline constexpr int8_t kPerInstanceInputRate = 1;
inline constexpr int8_t kOtherInputRate = -1;
int8_t encode_input_rate(VkVertexInputRate rate);
uint8_t dynamic_state_mask(const VkPipelineDynamicStateCreateInfo* info);

// How lines are rasterised.
enum class line_mode : uint8_t { bresenham = 0, rectangular = 1, rectangular_smooth = 2 };

struct vertex_attribute_record {
  uint32_t location = 0;
  uint32_t binding = 0;
  format_id format = 0;
  uint32_t offset = 0;
};

struct vertex_binding_record {
  uint32_t binding = 0;
  uint32_t stride = 0;
  int8_t input_rate = 0;
};

struct captured_vertex_input {
  uint32_t location_mask = 0;
  uint32_t attribute_count = 0;
  uint32_t binding_count = 0;
  std::array<vertex_attribute_record, kMaxVertexAttributes> attributes{};  // In location order.
  std::array<vertex_binding_record, kMaxVertexBindings> bindings{};        // In description order.
};

struct stencil_face {
  uint8_t fail = 0, pass = 0, depth_fail = 0;  // Of encode_stencil_op; keep.
  uint8_t compare = VK_COMPARE_OP_ALWAYS;
  uint32_t compare_mask = 0xFF, write_mask = 0xFF, reference = 0;
};

struct colour_target_state {
  bool blend_enable = false;
  uint8_t source_colour = VK_BLEND_FACTOR_ONE, destination_colour = VK_BLEND_FACTOR_ZERO;
  uint8_t colour_op = VK_BLEND_OP_ADD;
  uint8_t source_alpha = VK_BLEND_FACTOR_ONE, destination_alpha = VK_BLEND_FACTOR_ZERO;
  uint8_t alpha_op = VK_BLEND_OP_ADD;
  uint8_t write_mask = 0xF;
};

struct captured_graphics_state {
  uint8_t dynamic_mask = 0;
  bool has_tessellation = false;
  captured_vertex_input vertex_input;
  uint8_t topology = 0;  // pipeline_primitive_class.
  bool primitive_restart = false;
  bool depth_clamp = false;
  bool rasterizer_discard = false;
  uint8_t cull_mode = 0;
  uint8_t front_face = 0;
  bool depth_bias = false;
  float depth_bias_constant = 0, depth_bias_clamp = 0, depth_bias_slope = 0;
  line_mode lines = line_mode::rectangular;
  bool depth_test = false, depth_write = false;
  uint8_t depth_compare = VK_COMPARE_OP_ALWAYS;
  bool stencil_test = false;
  stencil_face front, back;
  uint32_t sample_count = 1;
  bool multisample = false;
  bool alpha_to_coverage = false;
  bool sample_shading = false;
  uint32_t sample_mask = ~0u;
  VkViewport viewport{0, 0, 0, 0, 0, 1};
  VkRect2D scissor{};
  bool logic_op_enable = false;
  uint8_t logic_op = VK_LOGIC_OP_COPY;
  std::array<colour_target_state, kMaxColourSlots> targets{};  // By render-target slot.
  std::array<float, 4> blend_constants{};
  uint32_t patch_control_points = 0;
  bool domain_origin_lower_left = false;
};

// Captures what the create info says, leaving at its default the state that rasterizer discard or the subpass make
// unused. Stages are not looked at, except for whether one is a tessellation stage.
captured_graphics_state capture_graphics_state(const VkGraphicsPipelineCreateInfo& info, const subpass_info& subpass);

// A pipeline without a fragment stage writes no colour.
void disable_colour_writes(captured_graphics_state& state, const subpass_info& subpass);

}  // namespace quor::vulkan
