// The blend block of a graphics pipeline: a blend state for each render target, built with the blend library from the
// pipeline's colour-blend state, and the 16-byte blend descriptors that draws copy. A target that the GPU cannot blend
// by fixed function gets a blend shader, which the block holds.
#pragma once

#include <array>
#include <cstdint>

#include "cblend/blend_state.h"
#include "vulkan/src/resources/format_table.h"
#include "vulkan/src/resources/pipeline_state.h"
#include "vulkan/src/resources/program_record.h"

namespace quor::vulkan {

struct pipeline_blend {
  std::array<cblend_state, kMaxColourSlots> states;
  bool initialised = false;
  std::array<gpu::BlendDescriptor, kMaxColourSlots> descriptors{};
  uint8_t colour_count = 0;
  uint8_t extra_count = 0;            // Targets of the render pass that are no colour attachment of the subpass.
  uint8_t extra_count2 = 0;           // Further descriptor entries of the render pass.
  uint8_t shader_targets = 0;         // Bit t: target t blends with a shader.
  uint8_t constant_targets = 0;       // Bit t: target t reads blend constants that draws set.
  uint8_t register_demand = 0;        // The most that a blend shader of the block needs.
  cblend_pipeline_analysis analysis;  // Of the built targets.
};

struct pipeline_blend_build_params {
  std::array<format_id, kMaxColourSlots> target_formats{};  // By render-target slot, 0 for none.
  uint8_t colour_count = 0;
  uint8_t extra_count = 0;
  uint8_t extra_count2 = 0;
  bool dynamic_blend_constants = false;
  const captured_graphics_state* state = nullptr;  // Colour blend and multisample state; null for none.
};

// The blend factors of the driver's blend library, by VkBlendFactor. Dual-source factors, which the device does not
// offer, read as zero.
BlendFactor blend_factor_of(uint8_t factor);
// Operations beyond VK_BLEND_OP_MAX, which the device does not offer, add.
BlendEquation blend_equation_of(uint8_t operation);
// Operations beyond VK_LOGIC_OP_SET copy.
LogicOp logic_op_of(uint8_t operation);

// The states start unbuilt, and every descriptor is the library's default.
void pipeline_blend_init(pipeline_blend& blend, cctx_context& context);
// Builds the state and descriptor of each colour target, at least one. A failure to build a blend shader is
// returned, and the states stay as they are for pipeline_blend_release.
Result pipeline_blend_build(pipeline_blend& blend, const pipeline_blend_build_params& params);
// Connects the blend shaders to the fragment program: each is built again, if need be, for the registers in which the
// program leaves its target's colour, and its address goes into the target's entry. Null `targets`, for a program
// without a fragment stage, does nothing. A failure to build a blend shader is returned.
Result pipeline_blend_connect(pipeline_blend& blend, fragment_target_entry* targets);

// Writes the fragment program's values into the descriptors of the targets that draws read: a descriptor that blends
// with a shader takes the shader's address and the continuation, one that blends by fixed function or only writes
// takes the register format, unless its conversion moves raw bits. `targets` holds kMaxColourSlots entries; null, for
// a program without a fragment stage, leaves the descriptors as they are.
void patch_blend_descriptors(pipeline_blend& blend, const fragment_target_entry* targets);
// The same for one descriptor, from the entry of its target.
void patch_blend_descriptor(gpu::BlendDescriptor& descriptor, const fragment_target_entry& entry);

// Gives an internal program's renderer state what the pipeline's blending implies: the two hints on what a source alpha
// of zero or one does, no alpha-to-coverage when the first target's alpha is sure to be one, and a register allocation
// wide enough for the blend shaders. Nothing for a block that was never set up.
void program_state_apply_blend(const pipeline_blend& blend, gpu::RendererState& state);

// Drops the states and the blend shaders that they hold.
void pipeline_blend_release(pipeline_blend& blend);
// Copies the descriptors that draws read, max(colour count, 1) plus the extra counts; the bytes written.
size_t pipeline_blend_copy(const pipeline_blend& blend, void* destination);

}  // namespace quor::vulkan
