/*
 * Copies the parts of a Vulkan graphics pipeline description that the driver needs into a
 * captured_graphics_state, turning Vulkan enums into the driver's own small codes.
 * capture_graphics_state drives it: the dynamic-state mask comes first because later steps consult
 * it, then vertex input, topology, rasterisation and tessellation, and, unless rasterisation is
 * discarded, depth, multisampling, viewport and blending. Optional structures that are null leave
 * the matching members at their defaults. The encoders give values outside their known range a
 * separate "other" code instead of failing. disable_colour_writes changes an already captured
 * state afterwards.
 */
#include "vulkan/src/resources/pipeline_state.h"

#include <algorithm>

#include "vulkan/src/resources/pipeline_compile.h"
#include "vulkan/src/structure_chain.h"

namespace quor::vulkan {
namespace {

// One past the largest combination of cull bits, front and back together being 3. The compare and
// logic codes for other values follow the same pattern: 8 after operations 0 to 7, and 16 after 0
// to 15.
constexpr uint8_t kOtherCullMode = 4;
constexpr uint8_t kCounterClockwise = 1, kClockwise = 0, kOtherFrontFace = 2;
constexpr uint8_t kOtherCompareOp = 8;
// Indexed by the Vulkan value: VK_STENCIL_OP_ZERO (1) becomes 2 and VK_STENCIL_OP_REPLACE (2)
// becomes 1.
constexpr uint8_t kStencilOps[] = {0, 2, 1, 6, 7, 3, 4, 5};  // VkStencilOp 0 to 7.
constexpr uint8_t kOtherStencilOp = 8;
// The first of Vulkan's second-source factors, VK_BLEND_FACTOR_SRC1_COLOR. All factors from here
// up share this one code.
constexpr uint8_t kDualSourceFactor = 15;
constexpr uint8_t kOtherBlendOp = 20;
constexpr uint8_t kOtherLogicOp = 16;
constexpr uint8_t kWriteMaskBits = 0xF;
constexpr VkShaderStageFlags kTessellationStages =
    VK_SHADER_STAGE_TESSELLATION_CONTROL_BIT | VK_SHADER_STAGE_TESSELLATION_EVALUATION_BIT;

struct dynamic_row {
  VkDynamicState state;
  dynamic_state bit;
};
// A dynamic state without a row here sets no bit in the mask, so the rest of the capture does not
// see it.
constexpr dynamic_row kDynamicStates[] = {
    {VK_DYNAMIC_STATE_VIEWPORT, dynamic_state::viewport},
    {VK_DYNAMIC_STATE_SCISSOR, dynamic_state::scissor},
    {VK_DYNAMIC_STATE_DEPTH_BIAS, dynamic_state::depth_bias},
    {VK_DYNAMIC_STATE_STENCIL_COMPARE_MASK, dynamic_state::stencil_compare_mask},
    {VK_DYNAMIC_STATE_STENCIL_WRITE_MASK, dynamic_state::stencil_write_mask},
    {VK_DYNAMIC_STATE_STENCIL_REFERENCE, dynamic_state::stencil_reference},
    {VK_DYNAMIC_STATE_BLEND_CONSTANTS, dynamic_state::blend_constants},
};

bool is_line_topology(VkPrimitiveTopology topology) {
  return topology == VK_PRIMITIVE_TOPOLOGY_LINE_LIST || topology == VK_PRIMITIVE_TOPOLOGY_LINE_STRIP ||
         topology == VK_PRIMITIVE_TOPOLOGY_LINE_LIST_WITH_ADJACENCY ||
         topology == VK_PRIMITIVE_TOPOLOGY_LINE_STRIP_WITH_ADJACENCY;
}

// Attributes are first placed by location and then packed, so they come out in ascending order
// whatever order the application gave: locations 5 and 2 are stored as 2, 5. If a location is
// repeated, the later description replaces the earlier one and is counted once.
void capture_vertex_input(captured_vertex_input& out, const VkPipelineVertexInputStateCreateInfo* info) {
  if (!info) return;
  std::array<vertex_attribute_record, kMaxVertexAttributes> by_location{};
  uint64_t used_bindings = 0;
  for (uint32_t i = 0; i < info->vertexAttributeDescriptionCount; ++i) {
    const VkVertexInputAttributeDescription& attribute = info->pVertexAttributeDescriptions[i];
    // The limits also keep the array index and the two shifts below in range.
    if (attribute.location >= kMaxVertexAttributes || attribute.binding >= kMaxVertexBindings) continue;
    by_location[attribute.location] = {attribute.location, attribute.binding, format_id_of(attribute.format),
                                       attribute.offset};
    out.location_mask |= 1u << attribute.location;
    used_bindings |= uint64_t{1} << attribute.binding;
  }
  for (uint32_t location = 0; location < kMaxVertexAttributes; ++location) {
    if (out.location_mask & (1u << location)) out.attributes[out.attribute_count++] = by_location[location];
  }
  for (uint32_t i = 0; i < info->vertexBindingDescriptionCount; ++i) {
    const VkVertexInputBindingDescription& binding = info->pVertexBindingDescriptions[i];
    // Drops bindings that no accepted attribute reads. The ones kept stay in the application's
    // order, not sorted by number.
    if (binding.binding >= kMaxVertexBindings || !(used_bindings & (uint64_t{1} << binding.binding))) continue;
    out.bindings[out.binding_count++] = {binding.binding, binding.stride, encode_input_rate(binding.inputRate)};
  }
}

stencil_face capture_stencil(const VkStencilOpState& face) {
  return {encode_stencil_op(face.failOp),
          encode_stencil_op(face.passOp),
          encode_stencil_op(face.depthFailOp),
          encode_compare_op(face.compareOp),
          face.compareMask,
          face.writeMask,
          face.reference};
}

// Fills out.lines and out.rasterizer_discard, which capture_graphics_state reads afterwards to
// settle multisampling and whether to go on at all.
void capture_rasterization(captured_graphics_state& out, const VkGraphicsPipelineCreateInfo& info) {
  const VkPipelineRasterizationStateCreateInfo* raster = info.pRasterizationState;
  if (!raster) return;
  out.depth_clamp = raster->depthClampEnable;
  out.rasterizer_discard = raster->rasterizerDiscardEnable;
  out.cull_mode = encode_cull_mode(raster->cullMode);
  out.front_face = encode_front_face(raster->frontFace);
  out.depth_bias = raster->depthBiasEnable;
  out.depth_bias_constant = raster->depthBiasConstantFactor;
  out.depth_bias_clamp = raster->depthBiasClamp;
  out.depth_bias_slope = raster->depthBiasSlopeFactor;
  // Without this structure in the chain, out.lines keeps its default. With it, any mode other than
  // the two named is taken as rectangular.
  if (const auto* line = find_in_chain<VkPipelineRasterizationLineStateCreateInfoEXT>(
          raster, VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_LINE_STATE_CREATE_INFO_EXT)) {
    switch (line->lineRasterizationMode) {
      case VK_LINE_RASTERIZATION_MODE_RECTANGULAR_SMOOTH_EXT: out.lines = line_mode::rectangular_smooth; break;
      case VK_LINE_RASTERIZATION_MODE_BRESENHAM_EXT: out.lines = line_mode::bresenham; break;
      default: out.lines = line_mode::rectangular;
    }
  }
}

void capture_multisample(captured_graphics_state& out, const VkPipelineMultisampleStateCreateInfo* info,
                         bool bresenham_lines) {
  if (!info) return;
  out.sample_count = info->rasterizationSamples;
  // Vulkan's sample-count bits have the value of the count, so 4 samples compare as 4. Bresenham
  // lines turn multisampling off here while sample_count still records the count asked for.
  out.multisample = info->rasterizationSamples >= 2 && !bresenham_lines;
  out.alpha_to_coverage = info->alphaToCoverageEnable;
  // At one sample the request for sample shading is not copied and the default stays.
  if (info->rasterizationSamples >= 2) out.sample_shading = info->sampleShadingEnable;
  // A null mask means that every sample is covered. The first word holds 32 samples; later words
  // are not read.
  out.sample_mask = info->pSampleMask ? info->pSampleMask[0] : ~0u;
}

// Stores blend state by colour slot, not by attachment number, so that it lines up with the
// subpass's slots.
void capture_blend(captured_graphics_state& out, const VkPipelineColorBlendStateCreateInfo* info,
                   const subpass_info& subpass) {
  if (!info) return;
  out.logic_op_enable = info->logicOpEnable;
  out.logic_op = encode_logic_op(info->logicOp);
  // Limits the loop to entries that the blend state, the subpass and the slot table all have.
  uint32_t count = std::min({info->attachmentCount, subpass.colour_count, kMaxColourSlots});
  for (uint32_t i = 0; i < count; ++i) {
    int8_t slot = subpass.colour_slots[i];
    // A negative slot marks an attachment without a target. With slots {1, -1, 0}, attachment 0
    // fills target 1, attachment 1 is skipped and attachment 2 fills target 0.
    if (slot < 0 || slot >= static_cast<int8_t>(kMaxColourSlots)) continue;
    const VkPipelineColorBlendAttachmentState& attachment = info->pAttachments[i];
    out.targets[slot] = {attachment.blendEnable != VK_FALSE,
                         encode_blend_factor(attachment.srcColorBlendFactor),
                         encode_blend_factor(attachment.dstColorBlendFactor),
                         encode_blend_op(attachment.colorBlendOp),
                         encode_blend_factor(attachment.srcAlphaBlendFactor),
                         encode_blend_factor(attachment.dstAlphaBlendFactor),
                         encode_blend_op(attachment.alphaBlendOp),
                         static_cast<uint8_t>(attachment.colorWriteMask & kWriteMaskBits)};
  }
  // Dynamic constants are set while recording, so the values given here are left out of the
  // captured state.
  if (!(out.dynamic_mask & static_cast<uint8_t>(dynamic_state::blend_constants)))
    std::copy(std::begin(info->blendConstants), std::end(info->blendConstants), out.blend_constants.begin());
}

}  // namespace

uint8_t encode_cull_mode(VkCullModeFlags mode) { return mode <= VK_CULL_MODE_FRONT_AND_BACK ? mode : kOtherCullMode; }

// The codes are the reverse of Vulkan's numbers, where counter-clockwise is 0 and clockwise is 1,
// so a plain cast would swap the faces.
uint8_t encode_front_face(VkFrontFace face) {
  switch (face) {
    case VK_FRONT_FACE_COUNTER_CLOCKWISE: return kCounterClockwise;
    case VK_FRONT_FACE_CLOCKWISE: return kClockwise;
    default: return kOtherFrontFace;
  }
}

uint8_t encode_compare_op(VkCompareOp op) {
  return op <= VK_COMPARE_OP_ALWAYS ? static_cast<uint8_t>(op) : kOtherCompareOp;
}

// The cast to unsigned makes a negative value fail the bound as well, so the table is not read
// outside its eight entries.
uint8_t encode_stencil_op(VkStencilOp op) {
  return static_cast<uint32_t>(op) < std::size(kStencilOps) ? kStencilOps[op] : kOtherStencilOp;
}

// Factors 0 to 14 keep their Vulkan number; VK_BLEND_FACTOR_SRC1_ALPHA (17), for example, becomes
// 15.
uint8_t encode_blend_factor(VkBlendFactor factor) {
  return factor < kDualSourceFactor ? static_cast<uint8_t>(factor) : kDualSourceFactor;
}

uint8_t encode_blend_op(VkBlendOp op) { return op <= VK_BLEND_OP_MAX ? static_cast<uint8_t>(op) : kOtherBlendOp; }

uint8_t encode_logic_op(VkLogicOp op) { return op <= VK_LOGIC_OP_SET ? static_cast<uint8_t>(op) : kOtherLogicOp; }

int8_t encode_input_rate(VkVertexInputRate rate) {
  switch (rate) {
    case VK_VERTEX_INPUT_RATE_VERTEX: return kPerVertexInputRate;
    case VK_VERTEX_INPUT_RATE_INSTANCE: return kPerInstanceInputRate;
    default: return kOtherInputRate;
  }
}

// Null gives an empty mask, meaning that all state is fixed. Repeated states are harmless because
// the bits are combined with OR.
uint8_t dynamic_state_mask(const VkPipelineDynamicStateCreateInfo* info) {
  uint8_t mask = 0;
  if (!info) return mask;
  for (uint32_t i = 0; i < info->dynamicStateCount; ++i) {
    for (const dynamic_row& row : kDynamicStates) {
      if (info->pDynamicStates[i] == row.state) mask |= static_cast<uint8_t>(row.bit);
    }
  }
  return mask;
}

captured_graphics_state capture_graphics_state(const VkGraphicsPipelineCreateInfo& info, const subpass_info& subpass) {
  captured_graphics_state out;
  // Must be set before the viewport, scissor and blend steps, which test it to decide whether the
  // static values count.
  out.dynamic_mask = dynamic_state_mask(info.pDynamicState);
  VkShaderStageFlags stages = 0;
  for (uint32_t i = 0; i < info.stageCount; ++i) stages |= info.pStages[i].stage;
  // Either tessellation stage is enough to set this.
  out.has_tessellation = (stages & kTessellationStages) != 0;
  capture_vertex_input(out.vertex_input, info.pVertexInputState);

  // Without input-assembly state the pipeline is captured as a point list with restart off. The
  // Vulkan topology is kept in a local because the line test below needs it, not the class stored
  // in out.
  VkPrimitiveTopology topology =
      info.pInputAssemblyState ? info.pInputAssemblyState->topology : VK_PRIMITIVE_TOPOLOGY_POINT_LIST;
  out.topology = pipeline_primitive_class(topology);
  out.primitive_restart = info.pInputAssemblyState && info.pInputAssemblyState->primitiveRestartEnable;
  capture_rasterization(out, info);
  if (out.has_tessellation && info.pTessellationState) {
    out.patch_control_points = info.pTessellationState->patchControlPoints;
    if (const auto* origin = find_in_chain<VkPipelineTessellationDomainOriginStateCreateInfo>(
            info.pTessellationState, VK_STRUCTURE_TYPE_PIPELINE_TESSELLATION_DOMAIN_ORIGIN_STATE_CREATE_INFO))
      out.domain_origin_lower_left = origin->domainOrigin == VK_TESSELLATION_DOMAIN_ORIGIN_LOWER_LEFT;
  }
  // Vulkan ignores the viewport, multisample, depth and blend pointers when rasterisation is
  // discarded, so they may not be valid to read. Those members keep their defaults.
  if (out.rasterizer_discard) return out;

  // Depth and stencil state is taken only if the subpass has such an attachment; otherwise the
  // tests and writes stay at their defaults.
  if (subpass.has_depth_stencil && info.pDepthStencilState) {
    const VkPipelineDepthStencilStateCreateInfo& depth = *info.pDepthStencilState;
    out.depth_test = depth.depthTestEnable;
    out.depth_write = depth.depthWriteEnable;
    out.depth_compare = encode_compare_op(depth.depthCompareOp);
    out.stencil_test = depth.stencilTestEnable;
    out.front = capture_stencil(depth.front);
    out.back = capture_stencil(depth.back);
  }
  // The Bresenham mode takes effect only for line topologies, so a triangle pipeline that asks for
  // it keeps its multisampling.
  capture_multisample(out, info.pMultisampleState, out.lines == line_mode::bresenham && is_line_topology(topology));
  if (const VkPipelineViewportStateCreateInfo* viewport = info.pViewportState) {
    // For dynamic viewports Vulkan ignores the array pointer, so the mask is tested before the
    // array is read. The same holds for the scissor below. Only the first element of each is
    // captured.
    if (!(out.dynamic_mask & static_cast<uint8_t>(dynamic_state::viewport)) && viewport->pViewports)
      out.viewport = viewport->pViewports[0];
    if (!(out.dynamic_mask & static_cast<uint8_t>(dynamic_state::scissor)) && viewport->pScissors)
      out.scissor = viewport->pScissors[0];
  }
  if (subpass.has_colour) capture_blend(out, info.pColorBlendState, subpass);
  return out;
}

// Goes through the subpass's slots in the same way as capture_blend, so it clears exactly the
// targets that the subpass can write. The encoded factors, the logic operation and the blend
// constants stay as captured.
void disable_colour_writes(captured_graphics_state& state, const subpass_info& subpass) {
  for (uint32_t i = 0; i < std::min<uint32_t>(subpass.colour_count, kMaxColourSlots); ++i) {
    int8_t slot = subpass.colour_slots[i];
    if (slot < 0 || slot >= static_cast<int8_t>(kMaxColourSlots)) continue;
    state.targets[slot].blend_enable = false;
    state.targets[slot].write_mask = 0;
  }
}

}  // namespace quor::vulkan
