// The back-end of vkCmdDraw, vkCmdDrawIndexed and their indirect forms: one draw of the bound graphics pipeline
// inside the current subpass, as a vertex and a tiler job (or one indexed-vertex job) in the subpass's draw-job
// lists, with the draw's record in its draw group, which a job of a draw-group program completes on the GPU.
#pragma once

#include <cstdint>

#include "vulkan/src/commands/backend_command_buffer.h"

namespace quor::vulkan {

// The records that back a draw's built-in uniforms: the viewport transform, the blend constants and the depth range.
struct system_values_record {
  std::array<float, 8> viewport{};  // Scale x, y, z, y into x, offset x, y, z, x into y.
  std::array<float, 4> blend_constants{};
  std::array<float, 2> sample_position{0.0f, -0.0f};
  std::array<uint16_t, 4> orientation{};  // Half floats, twice.
  std::array<uint16_t, 4> orientation_copy{};
  std::array<uint16_t, 4> point_orientation{};
  std::array<float, 2> flip_offsets{};
  uint32_t rasterization = 0;
  uint32_t blend_value = 0;
  uint32_t patch_size = 0;             // The control points of each patch that the control stage reads,
  uint32_t evaluation_patch_size = 0;  // and of each patch that it writes, which the evaluation stage reads.
  // Which stage feeds the next: bits 0-15 (a 16-bit boolean) that the vertex stage feeds the fragment stage; bits
  // 16-23 that the evaluation stage feeds the geometry stage, bits 24-31 that it feeds the fragment stage.
  uint32_t stage_markers = 0;
  std::array<float, 3> depth_range{};  // Near, far, far - near.
  uint8_t unused_0x78[8] = {};
  uint16_t sample_buffers = 0;
  uint16_t samples = 1;
  uint16_t not_points = 0;
  uint8_t unused_0x86[10] = {};
};
static_assert(offsetof(system_values_record, blend_constants) == 0x20);
static_assert(offsetof(system_values_record, orientation) == 0x38 &&
              offsetof(system_values_record, flip_offsets) == 0x50);
static_assert(offsetof(system_values_record, patch_size) == 0x60 &&
              offsetof(system_values_record, evaluation_patch_size) == 0x64 &&
              offsetof(system_values_record, stage_markers) == 0x68);
inline constexpr uint32_t kVertexFeedsFragment = 0xffff;
inline constexpr uint32_t kEvaluationFeedsGeometry = 0x00ff << 16;
inline constexpr uint32_t kEvaluationFeedsFragment = 0xff00 << 16;
static_assert(offsetof(system_values_record, depth_range) == 0x6c && offsetof(system_values_record, samples) == 0x82);
static_assert(offsetof(system_values_record, not_points) == 0x84 && sizeof(system_values_record) == 0x90);

// The viewport's terms of the transform from clip to window coordinates, with depths in Vulkan's range [0, 1].
std::array<float, 8> viewport_transform(const viewport_desc& viewport);

// The draw-parameters record of a direct draw: its first vertex (or vertex offset) and first instance. The vertex and
// instance numbers that the shader sees add the first vertex that the draw shades and its first instance to those of
// the job, which count from 0: the draw-group program writes both bases, as only it knows the lowest index.
struct draw_parameters_record {
  uint32_t unused_front[20] = {};
  uint32_t vertex_base = 0;
  uint32_t instance_base = 0;
  int32_t first_vertex = 0;
  uint32_t first_instance = 0;
  uint32_t indirect_marker = 0;
  uint32_t unused_back[3] = {};
};
static_assert(sizeof(draw_parameters_record) == 112 && offsetof(draw_parameters_record, vertex_base) == 80 &&
              offsetof(draw_parameters_record, instance_base) == 84 &&
              offsetof(draw_parameters_record, first_vertex) == 88);

// The draw-group programs of the device, and what they read of the current subpass.
draw_group_context draw_group_context_of(const command_buffer_backend& backend);

// Where the command buffer's draw lists flush to inside a subpass: the batch of the pass's first view, or of a
// secondary that continues a render pass, whose closing jobs then have the subpass record linked.
struct draw_lists_target {
  job_batch& batch;
  draw_group_context context;
};
draw_lists_target draw_lists_target_of(command_buffer_backend& backend);

// Records one draw. BadInput outside a subpass, without a graphics pipeline, or without the program that completes
// the draw's group; the reservation's failure, with nothing recorded.
Result command_buffer_draw(command_buffer_backend& backend, const draw_desc& desc);

}  // namespace quor::vulkan
